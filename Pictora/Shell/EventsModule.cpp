/*
 * Turns app events and user properties into calls on the shared AnalyticsSink. An event takes two
 * hops: log() copies the module on the calling thread, build() merges that copy with the caller's
 * parameters on a serial queue, and the result is posted to the main queue for delivery. What an
 * event carries therefore depends on the fields set before it was logged. The photo counters and
 * config names live in GlobalKeeper, and the methods that report them call the sink directly on
 * the caller's thread.
 */
#include "Pictora/Shell/EventsModule.hpp"

#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <array>
#include <mutex>

namespace Pictora {

namespace {
// Indexed by the enum's numeric value, so a new event needs its name at the same position as its
// case. Too many names fail to compile, but a forgotten one still builds: the names after the gap
// shift by one and the last entry is empty.
constexpr std::array<std::string_view, kEventNameCount> kEventNames = {
    "appSave", "myFirstOpen", "forceUpdateOpen", "forceUpdateBtnClick", "onbStart", "onbView", "onbNext",
    "qOnbContinue", "qOnbBack", "qOnbComplete", "qOnbProcessView", "photoAccessView", "camAccessView",
    "photoAccessAnswer", "feedAccessAnswer", "feedCamAccessAnswer", "camAccessAnswer", "attPermView",
    "pushPermView", "prePushPermAnswer", "pushPermAnswer", "attPermAnswer", "attStatusCheck",
    "feedSliderClick", "feedGalleryClick", "feedCameraClick", "feedCardClick", "feedAlbumClick",
    "feedAllowClick", "feedAccessView", "feedCamAccessView", "feedView", "feedBannerCardClick",
    "feedAiMixClick", "homeSelected", "crossPromoClick", "myGalleryView", "photosPhotoClick",
    "photosCameraClick", "photosAlbumClick", "photosAllowClick", "photosAlbumListClick",
    "photosSelectMoreClick", "photosChangeSetClick", "photosSettingsClick", "faceAnalyzeStart", "tuneView",
    "tuneUsed", "tuneAction", "tuneClick", "shareClick", "firstSave", "shareBack", "shareHome", "shareView",
    "exploreClick", "shareEditNew", "homeSttOpen", "settingOpen", "settingClick", "editOpen", "app_edit",
    "editItemView", "faceProcessErrorClick", "editChangeFaceContinue", "editChangeFaceDialog",
    "editGenderChanged", "editChangeGenderExit", "editChangeGenderClick", "editProcessingCancel",
    "editUndoRedoClick", "editServer", "editServerErrorClick", "editApply", "editExit", "editExitNoSave",
    "appSavedFilter", "editDisabledBack", "requestLimitAnswer", "processingStart", "processingCancel",
    "processingServer", "editChangeFaceClick", "supCatClick", "subCatClick", "multiSelectClick", "catClick",
    "editChangeFaceDialogView", "mEvent", "questionnaireOnboardingWelcome", "questionnaireOnboardingGender",
    "questionnaireOnboardingAge", "questionnaireOnboardingInterest", "questionnaireOnboardingFrequency",
    "configFetch", "app_convert", "deeplinkStart", "deeplinkExit", "deeplinkSuccess", "shareWithOpen",
    "genderApply",
};
// genderApply is the last case with value 100, and 100 + 1 gives the count of 101. A case appended
// after it has to take its place in this check.
static_assert(static_cast<std::size_t>(EventName::genderApply) + 1 == kEventNameCount);

std::mutex eventsMutex;
std::unique_ptr<EventsModule>& eventsSlot() {
    static std::unique_ptr<EventsModule> module;
    return module;
}

// An absent value leaves the key alone, so whatever the caller passed under it survives; a present
// one overwrites it.
template <class T> void setIfPresent(Parameters& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}
// Counts travel as decimal text: 3 goes out as "3".
void setCount(Parameters& out, const char* key, const std::optional<std::int64_t>& value) {
    if (value)
        out[key] = std::to_string(*value);
}
} // namespace

std::string_view analyticsName(EventName event) { return kEventNames[static_cast<std::size_t>(event)]; }

std::string_view toString(EventsModule::PhotoSource source) {
    switch (source) {
    case EventsModule::PhotoSource::camera: return "camera";
    case EventsModule::PhotoSource::customGallery: return "customGallery";
    case EventsModule::PhotoSource::deviceGallery: return "deviceGallery";
    case EventsModule::PhotoSource::external: return "external";
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // source is added without a name.
    return {};
}

// The lock covers creation and lookup, not later use of the reference. Creating the module also
// calls GlobalKeeper::shared() with this lock held, so the keeper's constructor must not call back
// here: the thread would wait for itself.
EventsModule& EventsModule::shared() {
    std::lock_guard lock(eventsMutex);
    auto& slot = eventsSlot();
    if (!slot)
        slot = std::make_unique<EventsModule>();
    return *slot;
}

// References taken from shared() earlier are invalid after this. Events already queued are
// unaffected, since each holds its own copy of the module.
void EventsModule::resetShared() {
    std::lock_guard lock(eventsMutex);
    eventsSlot().reset();
}

namespace {
// One serial queue, so events reach the analytics in the order they were logged.
const dispatch::DispatchQueue& eventsQueue() {
    // Allocated once and never deleted, so static destruction at exit does not take the queue away
    // from late events.
    static const auto* queue = new dispatch::DispatchQueue("pictora.events");
    return *queue;
}
} // namespace

// The queue is serial, so the empty block runs only after all blocks queued before it. Called from
// a block on that same queue, this would wait forever.
void EventsModule::drain() { eventsQueue().sync([] {}); }

// The session id is copied once; a later change in the keeper does not reach an existing module.
EventsModule::EventsModule() : session_id(GlobalKeeper::shared().session_id) {}

void EventsModule::log(EventName event, const std::optional<Parameters>& params, int imageParams,
                       bool userParams) {
    // A copy of the context travels with the event: the properties belong to
    // the main thread and must not be read while a screen writes them.
    auto context = std::make_shared<const EventsModule>(*this);
    // Read here, not in the block, so that build() has no need to touch the keeper from the events
    // queue.
    auto attIdfa = GlobalKeeper::shared().attIdfa;
    eventsQueue().async([context, attIdfa, event, params, imageParams, userParams] {
        auto built = context->build(params, imageParams, userParams, attIdfa);
        // Posting from the serial queue keeps the main queue's deliveries in logging order too.
        dispatch::DispatchQueue::main().async([event, built = std::move(built)] {
            AnalyticsSink::shared().logEvent(std::string(analyticsName(event)), built, false);
        });
    });
}

// Runs the same merge as log(), but at once on the caller's thread with the live fields, and sends
// nothing.
Parameters EventsModule::buildParameters(const std::optional<Parameters>& params, int imageParams,
                                         bool userParams) const {
    return build(params, imageParams, userParams, GlobalKeeper::shared().attIdfa);
}

// Later steps win over earlier ones: caller's parameters, path, image fields, user fields. With
// imageParams 1, imgId "b" and no faceCount, a caller's {imgId "a", faceCnt "9"} becomes {imgId
// "b", faceCnt "9"}.
Parameters EventsModule::build(const std::optional<Parameters>& params, int imageParams, bool userParams,
                               const std::optional<std::string>& attIdfa) const {
    Parameters out = params.value_or(Parameters{});
    // The module alone decides this key: a caller's "path" is replaced, or removed when the module
    // has none.
    if (path)
        out["path"] = std::string(toString(*path));
    else
        out.erase("path");
    // 1 and 2 act alike here; any other value, such as the default 0, adds no image fields.
    if (imageParams == 1 || imageParams == 2) {
        setIfPresent(out, "imgId", imgId);
        if (imgSrc)
            out["imgSrc"] = std::string(toString(*imgSrc));
        setIfPresent(out, "imgFrom", imgFrom);
        setCount(out, "faceCnt", faceCount);
        setCount(out, "maleCnt", maleCount);
        setCount(out, "femaleCnt", femaleCount);
        setCount(out, "selectedFace", selectedFace);
    }
    if (userParams)
        for (auto& [k, v] : userParameters(attIdfa))
            out[k] = std::move(v);
    return out;
}

Parameters EventsModule::userParameters() const { return userParameters(GlobalKeeper::shared().attIdfa); }

// Takes attIdfa as an argument so it can run on the events queue without reading the keeper.
Parameters EventsModule::userParameters(const std::optional<std::string>& attIdfa) const {
    Parameters out;
    setIfPresent(out, "apiUserId", apiUserId);
    setIfPresent(out, "myAdId", attIdfa);
    setIfPresent(out, "attStatus", attStatus);
    return out;
}

void EventsModule::logProductAnalytics(EventName event, const std::optional<Parameters>& params) {
    // Uses the same two queues as log(), so both kinds of event keep one common order. No module
    // field is read, so no copy of the module is needed.
    eventsQueue().async([event, params] {
        Parameters copy = params.value_or(Parameters{});
        dispatch::DispatchQueue::main().async([event, copy = std::move(copy)] {
            AnalyticsSink::shared().logSessionRecordingEvent(std::string(analyticsName(event)), copy);
        });
    });
}

// With 2 drafts, the keeper, the stored value and the user property all end at 3.
void EventsModule::increaseDraftPhotoNumber() {
    auto& keeper = GlobalKeeper::shared();
    keeper.draftPhotoNumber += 1;
    core::UserDefaults::standard().set("draftPhotoNumber", keeper.draftPhotoNumber);
    AnalyticsSink::shared().setUserProperty("draftPhotoNumber", std::to_string(keeper.draftPhotoNumber));
}

// With 3 drafts and 4 saved photos, the counts become 0 and 5.
void EventsModule::photoSaved() {
    auto& keeper = GlobalKeeper::shared();
    keeper.draftPhotoNumber = 0;
    keeper.savedPhotoNumber += 1;
    // Both counts in one write: the drafts are emptied only with the save counted.
    core::UserDefaults::standard().setValues({{"draftPhotoNumber", core::PlistValue(keeper.draftPhotoNumber)},
                                              {"savedPhotoNumber", core::PlistValue(keeper.savedPhotoNumber)}});
    AnalyticsSink::shared().setUserProperty("draftPhotoNumber", "0");
    AnalyticsSink::shared().setUserProperty("savedPhotoNumber", std::to_string(keeper.savedPhotoNumber));
}

// Reports both totals again without changing or storing them.
void EventsModule::sendPhotoNumberProperties() {
    auto& keeper = GlobalKeeper::shared();
    AnalyticsSink::shared().setUserProperty("draftPhotoNumber", std::to_string(keeper.draftPhotoNumber));
    AnalyticsSink::shared().setUserProperty("savedPhotoNumber", std::to_string(keeper.savedPhotoNumber));
}

void EventsModule::remoteConfigParameters() {
    auto& keeper = GlobalKeeper::shared();
    // The keeper's constructor fills missing names with placeholders, so the fallback applies only
    // after a setter was given nothing.
    AnalyticsSink::shared().setUserProperty("configName", keeper.configName().value_or(""));
    AnalyticsSink::shared().setUserProperty("groupName", keeper.configGroupName().value_or(""));
}

} // namespace Pictora
