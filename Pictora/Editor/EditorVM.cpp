/*
 * Drives the editor from the uploaded photo to the stack of applied filters. bind connects the job
 * client, whose sub-states become processState; a finished analysis builds the catalogue and puts
 * a base entry into history. Choosing a filter or variant ends in applySelectedFilter, which
 * answers from the image cache or starts a job whose download is recorded as a new action. The
 * newest history entry names the picture the next filter works on, so history, redoStack, the
 * cells' flags and editedImage have to change together. State is changed on the main queue, while
 * imageWork scales and encodes pictures.
 */
#include "Pictora/Editor/EditorVM.hpp"

#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/SessionManager.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "core/URL.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"
#include "ui/Resources.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace Pictora {

namespace {

// These spellings are compared with the gender text of a FaceDetail and, in checkDeeplinkGender,
// with the text core::toString gives for a Gender. All of them have to agree, capital letter
// included.
constexpr const char* kFemale = "Female";
constexpr const char* kMale = "Male";

// Turns an index outside the list into null, so the selected...Cell methods can be called at any
// time and their callers test the pointer instead of a range. With three items, 2 gives the last
// one, while 3 and -1 give null.
template <class T> std::shared_ptr<T> at(const std::vector<std::shared_ptr<T>>& list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return nullptr;
    return list[static_cast<std::size_t>(index)];
}

// Male is the fallback: no face, no gender and any text other than "Female" all end there.
Gender detectedGender(const std::optional<FaceDetail>& face) {
    return face && face->gender == kFemale ? Gender::Female : Gender::Male;
}

// PNG, else JPEG at 0.8; nothing when neither can be made.
std::optional<core::Data> cacheData(const gfx::Image& image) {
    // An empty buffer counts as a failure just as no buffer does, so the JPEG attempt still
    // follows.
    if (auto png = gfx::encodePNG(image); png && !png->empty())
        return core::Data(png->begin(), png->end());
    if (auto jpeg = gfx::encodeJPEG(image, 0.8); jpeg && !jpeg->empty())
        return core::Data(jpeg->begin(), jpeg->end());
    return std::nullopt;
}

// In memory at once, so undo, redo and a repeat find it before it is encoded;
// on disk once `work` has encoded it, after the old entry of the key is gone
// (the cache's disk work runs in order, so the removal cannot overtake the store).
void storeInCache(const dispatch::DispatchQueue& work, const std::shared_ptr<imagecache::ImageCache>& cache,
                  const gfx::Image& image, const std::string& key) {
    cache->store(image, std::nullopt, key, imagecache::ImageCacheType::memory);
    // Everything is captured by value, so the encoding does not depend on the view model still
    // being there.
    work.async([cache, image, key] {
        auto data = cacheData(image);
        // With nothing to store, the disk entry is left alone; the removal comes after this test
        // so that an old entry is not lost for no replacement.
        if (!data)
            return;
        cache->removeImage(key, imagecache::ImageCacheType::disk);
        cache->store(image, std::move(data), key, imagecache::ImageCacheType::disk);
    });
}

void logEvent(EventName event, const std::optional<Parameters>& params, int imageParams) {
    EventsModule::shared().log(event, params, imageParams, true);
}

// A selection the system made spends its flag; only the user's own is logged.
template <class Log> void logUnlessBySystem(bool& bySystem, Log log) {
    if (bySystem)
        bySystem = false;
    else
        log();
}

} // namespace

EditorVM::EditorVM() : EditorVM(std::make_unique<ZodadeZEV>()) {}

// Takes over the job client and keeps it for the view model's lifetime. The pointer must not be
// null, since the methods below use it without a test.
EditorVM::EditorVM(std::unique_ptr<ZodadeZEV> jobClient) : vuvavi_(std::move(jobClient)) {}

// Subscriptions go first, so no new sub-state is handled while the timer and the download are
// being stopped.
EditorVM::~EditorVM() {
    disposeBag.clear();
    if (applyTimer)
        applyTimer->invalidate();
    if (resultDownload_)
        resultDownload_->cancel();
}

// ---- fields, tips

EditorVM::NoFaceAction EditorVM::noFaceAction() const {
    // The camera flag wins over cameFrom, so a photo just taken leads back to the camera whatever
    // entry point is recorded.
    if (isCamera)
        return NoFaceAction::camera;
    if (cameFrom == EditorCameFrom::customGallery)
        return NoFaceAction::customGallery;
    if (cameFrom == EditorCameFrom::nativeGallery)
        return NoFaceAction::nativeGallery;
    return NoFaceAction::none;
}

// The undo tip has no memory and may show every time; the others show until their flag in
// GlobalKeeper is set. The multiselect tip also needs a selected subcategory that offers it and in
// which multiselect is still off.
bool EditorVM::shouldShowTip(TipType type) const {
    const auto& keeper = GlobalKeeper::shared();
    switch (type) {
    case TipType::undo:
        return true;
    case TipType::compare:
        return !keeper.isCompareTipShown;
    case TipType::genderSwitch:
        return !keeper.isGenderSwitchTipShown;
    case TipType::multiselect: {
        if (keeper.isMultiselectTipShown)
            return false;
        auto sub = selectedSubcategoryCell();
        return sub && sub->isMultiselectTipAvailable && !isMultiselectEnabledForSubcategory.value();
    }
    }
    return false;
}

// Sets two things: the flag in GlobalKeeper, which shouldShowTip reads, and the stored default of
// the same name, which outlasts this run. The undo tip returns early because it has neither, and
// the key would still be null at the final call.
void EditorVM::markTipShown(TipType type) {
    auto& keeper = GlobalKeeper::shared();
    const char* key = nullptr;
    switch (type) {
    case TipType::undo:
        return;
    case TipType::compare:
        keeper.isCompareTipShown = true;
        key = "isCompareTipShown";
        break;
    case TipType::genderSwitch:
        keeper.isGenderSwitchTipShown = true;
        key = "isGenderSwitchTipShown";
        break;
    case TipType::multiselect:
        keeper.isMultiselectTipShown = true;
        key = "isMultiselectTipShown";
        break;
    }
    core::UserDefaults::standard().set(key, true);
}

// ---- job road

void EditorVM::bind() {
    // The closures are kept by objects that this view model owns. A strong pointer in them would
    // make it own itself, and it would never be destroyed.
    std::weak_ptr<EditorVM> weak = weak_from_this();
    // The job client answers on the main queue; anything else is moved there.
    auto onMain = [](std::function<void()> work) {
        if (dispatch::isMainThread())
            work();
        else
            dispatch::DispatchQueue::main().async(std::move(work));
    };
    disposeBag.push_back(vuvavi_->subState.sink([weak, onMain](const std::optional<ContentSubState>& state) {
        onMain([weak, state] {
            if (auto self = weak.lock())
                self->handleSubState(state);
        });
    }));
    // An empty response leaves the last faceDetails in place. prepareEditing gives up without
    // details, so a response has to arrive here before FILTERS_READY is handled.
    disposeBag.push_back(vuvavi_->faceResponse.sink([weak, onMain](const std::optional<FaceResponse>& response) {
        if (!response)
            return;
        onMain([weak, details = response->face_details] {
            if (auto self = weak.lock())
                self->faceDetails = details;
        });
    }));
}

// The event fields are cleared and the new image id set before anything is logged, so the
// processingStart event cannot carry the previous photo's numbers. didCancelled has to be false
// before the job starts, because handleAnalysisSubState ignores everything while it is true.
void EditorVM::startProcess() {
    auto& events = EventsModule::shared();
    events.imgId.reset();
    events.faceCount.reset();
    events.femaleCount.reset();
    events.maleCount.reset();
    events.selectedFace.reset();
    events.imgId = SessionManager::shared().makeSessionId(0);
    didCancelled = false;
    vuvavi_->startProcess(sourceImage);
    logEvent(EventName::processingStart, std::nullopt, 2);
    editedImage = sourceImage;
}

// Both conditions are needed: the progress view is still up, and exitDialogAnswered has noted that
// the camera photo was saved. Unlike startProcess, it keeps the image id and logs no new start.
void EditorVM::restartProcessIfNeeded() {
    if (!showingProgressView || !didSavedCameraPhoto)
        return;
    // Once: a later appearance must not restart a job that is running.
    didSavedCameraPhoto = false;
    didCancelled = false;
    vuvavi_->startProcess(sourceImage);
}

// Both pictures are replaced before the job starts, so a quick answer already finds the new photo.
// The event fields keep their values, unlike in startProcess.
void EditorVM::replaceSourceImage(const gfx::Image& image) {
    sourceImage = image;
    editedImage = image;
    didCancelled = false;
    vuvavi_->startProcess(sourceImage);
}

void EditorVM::handleSubState(std::optional<ContentSubState> subState) {
    if (!subState)
        return;
    // A request limit can hit the analysis or a filter, so the sub-state alone does not say whose
    // failure it is. isFirstLoadingCompleted, which prepareEditing sets, decides, and this test
    // has to come before the general one below.
    if (core::toString(*subState) == core::toString(ContentSubState::REQUEST_LIMIT)) {
        if (isFirstLoadingCompleted)
            handleApplySubState(*subState);
        else
            handleAnalysisSubState(*subState);
        return;
    }
    if (vuvavi_->isFilterSubState(subState))
        handleApplySubState(*subState);
    else
        handleAnalysisSubState(*subState);
}

void EditorVM::handleAnalysisSubState(ContentSubState subState) {
    // After a cancel the job client may still report progress; dropping it here keeps a cancelled
    // analysis from bringing its progress or error states back.
    if (didCancelled)
        return;
    using enum ContentSubState;
    switch (subState) {
    case REQUEST_LIMIT:
        logAnalysisFailure(subState);
        processState = State::requestLimit;
        break;
    case STARTED:
        // Starts the clock that elapsedMilliseconds reads once and clears. Each of the closing
        // states below, success included, reports this time.
        startTime = dispatch::uptime();
        processState = State::preparingPhoto;
        break;
    case ANALYZING:
        processState = State::uploadingPhoto;
        break;
    case ANALYZING_CONTINUE:
        processState = State::analyzingPhoto;
        break;
    case FILTERS_READY: {
        vuvavi_->stopTimers();
        auto response = vuvavi_->faceResponse.value();
        // The order matters: prepareEditing builds the catalogue from fullModel, and
        // analysisComplete goes out last so that whoever reacts to it finds the catalogue, faces
        // and history in place.
        fullModel = response ? response->filtersAll : std::nullopt;
        prepareEditing();
        processState = State::analysisComplete;
        break;
    }
    case NO_FACE_FOUND:
        logEvent(EventName::processingServer,
            Parameters{{"result", "noFace"}, {"m_timeServer", elapsedMilliseconds()}}, 2);
        processState = State::faceNotFound;
        break;
    case NO_INTERNET:
        logAnalysisFailure(subState);
        processState = State::noInternet;
        break;
    case ANALYSIS_INCOMPLETE:
    case LAMBDA_ANALYSIS_INCOMPLETE:
        logAnalysisFailure(subState);
        processState = State::analysisFailed;
        break;
    default:
        break;
    }
    tagScreenLater("editProcess");
}

// Unlike the analysis handler it does not look at didCancelled, because the cancel of a filter is
// settled later, in downloadResultImage or handleResultImage, where its flags are also cleared.
void EditorVM::handleApplySubState(ContentSubState subState) {
    using enum ContentSubState;
    switch (subState) {
    case REQUEST_LIMIT:
        processState = State::requestLimit;
        logApplyFailure(subState);
        break;
    case STARTED_APPLYING:
        startTime = dispatch::uptime();
        processState = State::effectApplyInProgress;
        break;
    case PROCESS_COMPLETED:
        // The job is done but there is no picture yet. effectApplied marks that gap; the action is
        // recorded only when the download has finished and resultImageDownloaded follows.
        processState = State::effectApplied;
        vuvavi_->stopTimers();
        downloadResultImage();
        break;
    case LAMBDA_APPLYING_INCOMPLETE:
        processState = State::effectFailed;
        logApplyFailure(subState);
        break;
    case NO_INTERNET_APPLY:
        processState = State::noInternetApply;
        logApplyFailure(subState);
        break;
    default:
        break;
    }
    // Every sub-state but the start ends the watchdog, also those that the switch passes over,
    // since any of them shows that the job client has answered.
    if (subState != STARTED_APPLYING)
        invalidateApplyTimer();
}

// Folds the failures into three labels, with "other" for whatever is neither network nor limit.
// Reading the time also clears startTime, so a second call for the same failure would report 0.
void EditorVM::logAnalysisFailure(ContentSubState subState) {
    const char* result = subState == ContentSubState::NO_INTERNET     ? "network"
                         : subState == ContentSubState::REQUEST_LIMIT ? "proLimit"
                                                                      : "other";
    logEvent(EventName::processingServer, Parameters{{"result", result}, {"m_timeServer", elapsedMilliseconds()}}, 2);
}

void EditorVM::logApplyFailure(ContentSubState subState) {
    const char* result = subState == ContentSubState::NO_INTERNET_APPLY ? "network"
                         : subState == ContentSubState::REQUEST_LIMIT   ? "proLimit"
                                                                        : "400..500";
    logEvent(EventName::editServer, Parameters{{"result", result}, {"m_time", elapsedMilliseconds()}}, 2);
}

std::int64_t EditorVM::elapsedMilliseconds() {
    if (!startTime)
        return 0;
    auto ms = static_cast<std::int64_t>(std::trunc((dispatch::uptime() - *startTime) * 1000));
    startTime.reset();
    return ms;
}

void EditorVM::invalidateApplyTimer() {
    if (applyTimer)
        applyTimer->invalidate();
    applyTimer.reset();
}

// Tags on a later turn of the main queue, so the caller finishes its state changes first. Several
// tags queued in one turn go out in the order of the calls.
void EditorVM::tagScreenLater(const std::string& name) {
    dispatch::DispatchQueue::main().async([name] { QuorAnalytics::AnalyticsManager::tagScreen(name); });
}

void EditorVM::applySelectedFilter(const std::string& filterId, const std::string& variantId) {
    // A download of the previous choice must go first; otherwise it would arrive after the
    // selection has moved and be recorded under the new filter's ids.
    dropResultInFlight();
    // The cached result: the last download of this filter variant for this
    // face on this base that the image cache still holds. It is recorded once,
    // however often it was downloaded.
    const auto baseId = currentBaseImageId();
    const auto faceId = currentFaceId();
    std::optional<AppliedAction> hit;
    std::optional<gfx::Image> image;
    for (const auto& entry : allAppliedsHistory) {
        if (entry.filterId != filterId || entry.variantId != variantId || entry.originalImageId != baseId ||
            entry.faceId != faceId)
            continue;
        // The loop does not stop at a match, so the newest entry whose picture is still cached
        // wins. With entries 1 and 4 matching and both cached, 4 is used; if the picture of 4 is
        // gone, 1 is.
        if (auto cached = cachedResultImage(entry.signedUrl)) {
            hit = entry;
            image = std::move(cached);
        }
    }
    auto cell = selectedFilterCell();
    if (hit && cell) {
        // Has to run before the push, because it works on the entry that is newest at that moment
        // and is about to be covered.
        buryNewestAction(hit->subcategoryId, hit->superCategoryId);
        history.push_back(*hit);
        updateUndoControls();
        editedImage = *image;
        markApplied(cell);
        isVariantsHolderViewHidden = cell->isVariantsHidden;
        refreshNoneCellStates(std::nullopt);
        // The redo entries were made on top of the state that this choice has just changed, so
        // they no longer fit.
        redoStack.clear();
        isRedoButtonEnabled = false;
        notMultiselectPreviousAction.reset();
        processState = State::resultImageFromCache;
        return;
    }

    vuvavi_->setCanceling(false);
    // The watchdog is in place before the request, so a refusal the job client
    // reports at once ends it; the one it replaces is stopped, or its late
    // firing would turn a later cancel into a cancel of the whole job.
    invalidateApplyTimer();
    std::weak_ptr<EditorVM> weak = weak_from_this();
    // The timer does not cancel anything by itself. It sets didTimeout, and cancelProcessing reads
    // that flag to choose between ending the whole job and merely dropping this filter's result.
    applyTimer = dispatch::Timer::scheduledTimer(applyTimeout, false, std::function<void()>([weak] {
                                                     if (auto self = weak.lock())
                                                         self->didTimeout = true;
                                                 }));
    // Sends the base both as an id and, when it can still be found, as a picture. baseId was read
    // before any change to history, so it names the picture the filter goes on top of.
    vuvavi_->applyFilter(faceId, variantId, baseId, pictureOf(baseId));
}

// The old sub-state is cleared first so that the failure does not linger as the current value;
// handleSubState ignores the empty one. The selection is unchanged, so the same filter and variant
// are sent again.
void EditorVM::retryApply() {
    vuvavi_->subState = std::nullopt;
    auto filter = selectedFilterCell();
    applySelectedFilter(filter ? filter->id : "", selectedVariantId().value_or(""));
}

// A cancel that came while the job was still running ends here: the result is not fetched, and
// both cancel flags are reset so that the next filter is not taken for a cancelled one.
void EditorVM::downloadResultImage() {
    if (didCancelled || !vuvavi_->finalSignedUrl) {
        didCancelled = false;
        vuvavi_->manualCancelling = false;
        return;
    }
    auto url = core::URL::parse(*vuvavi_->finalSignedUrl);
    std::weak_ptr<EditorVM> weak = weak_from_this();
    if (resultDownload_)
        resultDownload_->cancel();
    // Each download gets its own number. If this one is 4 and a later choice calls
    // dropResultInFlight, the counter moves to 5, and a delivery still carrying 4 is thrown away
    // by the comparison below.
    const auto generation = ++resultGeneration_;
    // Back on the main queue with the picture as the editor shows it, unless a
    // later choice dropped it meanwhile.
    auto deliver = [weak, url, generation](std::optional<gfx::Image> image, bool error, bool finished) {
        auto self = weak.lock();
        if (!self || self->resultGeneration_ != generation)
            return;
        // Once the download has ended the handle is dropped, which is how dropResultInFlight knows
        // that nothing is on its way.
        if (finished || error)
            self->resultDownload_.reset();
        self->handleResultImage(std::move(image), error, finished, url);
    };
    resultDownload_ = imagecache::ImageManager::shared().imageDownloader().downloadImage(
        url, [weak, deliver](std::optional<gfx::Image> image, std::optional<core::Data>,
                             std::optional<imagecache::ImageError> error, bool finished) {
            auto self = weak.lock();
            if (!self)
                return;
            // Failures and partial progress have no picture worth preparing, so they skip the
            // scaling and go straight on. Only a complete picture without an error reaches
            // imageWork.
            if (!image || error || !finished) {
                deliver(std::move(image), error.has_value(), finished);
                return;
            }
            // Scaling and turning the picture would hold up the interface, so they run on
            // imageWork. The result goes back to the main queue because deliver changes the view
            // model's state.
            self->imageWork.async([deliver, image = std::move(*image)] {
                auto shown = normalizedOrientation(downscaledForEditor(image));
                dispatch::DispatchQueue::main().async(
                    [deliver, shown = std::move(shown)] { deliver(shown, false, true); });
            });
        });
}

// Without a running download it changes nothing, not even the cancel flag. Cancelling alone would
// not be enough: the picture may already be in work on imageWork, beyond the download's reach, and
// raising the number makes that late delivery count for nothing.
void EditorVM::dropResultInFlight() {
    if (!resultDownload_)
        return;
    resultDownload_->cancel();
    resultDownload_.reset();
    ++resultGeneration_;
    // Its job has answered already: no result of it is left for the job client to drop.
    vuvavi_->manualCancelling = false;
}

// The tests run in a fixed order: error, cancel, unfinished, success. The first two put back the
// action that was taken off to make room for this one, so the user returns to the look from before
// the attempt. An unfinished call changes nothing.
void EditorVM::handleResultImage(std::optional<gfx::Image> image, bool error, bool finished,
                                 const std::optional<core::URL>& url) {
    if (error) {
        processState = State::effectFailed;
        restoreKeptPreviousAction();
        return;
    }
    if (didCancelled) {
        didCancelled = false;
        vuvavi_->manualCancelling = false;
        restoreKeptPreviousAction();
        return;
    }
    if (!finished)
        return;
    // Recorded while the selection still belongs to this job, since the action's ids are read from
    // the selected cells. The address kept in it is what later leads back to the cached picture.
    recordAppliedResult(url ? url->absoluteString() : "");
    if (image && !image->empty()) {
        editedImage = *image;
        if (url) {
            auto& manager = imagecache::ImageManager::shared();
            // The key is derived in the same way as in cachedResultImage. If the two ever
            // differed, undo, redo and repeated choices would no longer find the picture.
            storeInCache(imageWork, manager.imageCacheHandle(), *image,
                         manager.cacheKey(url).value_or(url->absoluteString()));
        }
    }
    notMultiselectPreviousAction.reset();
    auto cell = selectedFilterCell();
    isVariantsHolderViewHidden = cell ? cell->isVariantsHidden : true;
    auto parameters = currentSelectionEventParameters();
    logEvent(EventName::editItemView, parameters, 2);
    parameters["result"] = "ok";
    // The time runs from STARTED_APPLYING to this point, so it covers the job, the download and
    // the scaling.
    parameters["m_time"] = elapsedMilliseconds();
    logEvent(EventName::editServer, parameters, 2);
    processState = State::resultImageDownloaded;
}

// With jobEnded the job has already failed or finished, so only the selection is put back.
// Otherwise a timed-out job is ended as a whole, while a job within its time keeps running and is
// marked so that its result will be dropped.
void EditorVM::cancelProcessing(bool jobEnded, bool noPreviousSelection) {
    if (!jobEnded) {
        if (didTimeout) {
            didTimeout = false;
            vuvavi_->cancelProcess();
        } else {
            didCancelled = true;
            vuvavi_->manualCancelling = true;
            // Face, variant and base are noted before the selection is rolled back below;
            // afterwards these calls would describe the earlier filter instead of the cancelled
            // one.
            vuvavi_->cancelledItem =
                ZodadeZEV::CancelledItem{currentFaceId(), selectedVariantId().value_or(""), currentBaseImageId()};
        }
        invalidateApplyTimer();
        logEvent(EventName::editProcessingCancel, currentSelectionEventParameters(), 2);
    }
    // Puts back the action that undo(false) or dropActionReplacedByVariant set aside for the
    // attempt. When none was set aside, this does nothing.
    restoreAction(notMultiselectPreviousAction, false);
    refreshNoneCellSelection();
    selectedVariantIndex = history.empty() ? 0 : history.back().variantIndex;
    storeSelectedVariantIndex();
    if (!noPreviousSelection) {
        // Selection follows the newest action if it belongs to the shown row and goes to 0
        // otherwise. The variants are refreshed next, because their number decides whether the
        // variants view is hidden.
        selectedFilterIndex = filterIndexOfNewestAction();
        refreshFilterSelection();
        isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
        setLastActionDeselectable(true);
        refreshNoneCellStates(std::nullopt);
    }
    // One history entry is just the base photo, so it takes a second one to count as a change.
    // Actions saved for earlier faces and steps waiting for redo count too.
    isThereUnsavedChanges = history.size() > 1 || !totalAppliedAction.actions.empty() || !redoStack.empty();
    notMultiselectPreviousAction.reset();
}

void EditorVM::exitEditor(bool endJob) {
    if (!isThereUnsavedChanges)
        logEvent(EventName::editExitNoSave, std::nullopt, 2);
    if (endJob) {
        // Set before the job is ended, so analysis states that still arrive on the way out are
        // ignored.
        didCancelled = true;
        vuvavi_->cancelProcess();
    }
    DeeplinkRouter::shared().exitDeeplink(isFirstLoadingCompleted ? DeeplinkExitReason::editorBack
                                                                  : DeeplinkExitReason::processBack);
}

// Button 0 is the answer without saving. The exit dialog only logs the answer; saving in the
// camera dialog sets the flag that restartProcessIfNeeded later uses up.
void EditorVM::exitDialogAnswered(int button, ExitAlertDialog::Changes state) {
    const bool save = button != 0;
    if (state == ExitAlertDialog::Changes::exit)
        logEvent(save ? EventName::editExit : EventName::editExitNoSave, std::nullopt, 2);
    else if (state == ExitAlertDialog::Changes::exit_camera && save)
        didSavedCameraPhoto = true;
}

void EditorVM::logNoFaceErrorClick(const std::string& button) {
    logEvent(EventName::faceProcessErrorClick, Parameters{{"btn", button}, {"reason", "noFace"}}, 2);
}

void EditorVM::logFailedErrorClick(const std::string& button) {
    logEvent(EventName::faceProcessErrorClick, Parameters{{"btn", button}, {"reason", "failed"}}, 2);
}

// ---- analysis ready

void EditorVM::prepareEditing() {
    // The two lists are parallel: entry i of the owners says which face rectangle i belongs to, so
    // they have to be cleared and filled together.
    faceRects.clear();
    faceRectOwners.clear();
    static thread_local std::mt19937 random{std::random_device{}()};
    // Gives a key of eight digits: the draw runs from 0 to 89999999, so the sum lies between
    // 10000000 and 99999999. The base entry of history carries it as its signedUrl, and the source
    // photo is cached under it.
    firstImageKey = std::to_string(10000000 + std::uniform_int_distribution<int>(0, 89999999)(random));
    // Set before the test for face details, so from here on a request limit counts as a failed
    // filter even if the rest of this method is skipped.
    isFirstLoadingCompleted = true;
    if (!faceDetails)
        return;
    auto& events = EventsModule::shared();
    const auto& faces = *faceDetails;
    events.faceCount = static_cast<std::int64_t>(faces.size());
    if (faces.size() <= 1) {
        selectedFaceIndex = 0;
        events.selectedFace = 0;
        selectedGender = detectedGender(faces.empty() ? std::nullopt : std::optional(faces.front()));
        if (fullModel) {
            // The gender has to be known by now, because it filters the tabs. Then the indexes are
            // preselected, and only after that the selection runs and the layouts are told to
            // update.
            superCategoryItemModels = makeSuperCategoryItemModels(fullModel->superCategories, fullModel->urlPrefix);
            preselectDeeplinkFilter();
            selectSuperCategoryBySystem();
            cvLayoutsNeedsUpdate.send();
        }
        const bool male = selectedGender.value() == Gender::Male;
        events.maleCount = male ? 1 : 0;
        events.femaleCount = male ? 0 : 1;
        isSelectFacesButtonHidden = true;
        isBottomContentsViewHidden = false;
        isGenderSelectionViewHidden = false;
        tagScreenLater("edit");
        checkDeeplinkGender();
    } else {
        isSelectFacesButtonHidden = false;
        const auto size = sourceImage.size();
        for (std::size_t i = 0; i < faces.size(); ++i) {
            // A face without a box gets no rectangle, so rectangle and face numbers can drift
            // apart. With three faces of which the middle one has no box, the owners are 0 and 2,
            // and rectangle 1 belongs to face 2.
            if (!faces[i].bounding_box)
                continue;
            const auto& box = *faces[i].bounding_box;
            // The box is given in fractions of the picture. On a photo 800 wide, a left of 0.25
            // and a width of 0.5 become x 200 and width 400.
            faceRects.push_back(gfx::Rect(box.left * size.width, box.top * size.height, box.width * size.width,
                                          box.height * size.height));
            faceRectOwners.push_back(static_cast<int>(i));
        }
        // Both indexes start on the same face, so continuing without a tap confirms the
        // preselected one. The catalogue is not built in this branch; that waits for
        // confirmFaceSelection, when the gender is settled.
        selectedFaceIndex = tempFaceIndex = initialFaceIndex();
        events.selectedFace = selectedFaceIndex;
        events.maleCount = std::count_if(faces.begin(), faces.end(), [](const auto& f) { return f.gender == kMale; });
        events.femaleCount =
            std::count_if(faces.begin(), faces.end(), [](const auto& f) { return f.gender == kFemale; });
        isFaceSelectionViewHidden = false;
    }
    // Comes after both branches because the base entry stores the id of the face they selected.
    startFaceHistory();
    logAnalysisReady();
}

// Tabs that do not suit the gender are left out, so a tab index counts positions in this filtered
// list, not in the server's. Each call makes new cell objects, and marks set on the earlier ones
// do not carry over.
std::vector<std::shared_ptr<SuperCategoryCellVM>>
EditorVM::makeSuperCategoryItemModels(const std::vector<SuperCategory>& superCategories,
                                      const std::optional<std::string>& urlPrefix) const {
    std::vector<std::shared_ptr<SuperCategoryCellVM>> models;
    const auto gender = selectedGender.value();
    for (const auto& tab : superCategories)
        if (showsForGender(tab.gender, gender == Gender::Male))
            models.push_back(std::make_shared<SuperCategoryCellVM>(tab, gender, urlPrefix.value_or("")));
    return models;
}

void EditorVM::preselectDeeplinkFilter() {
    auto& router = DeeplinkRouter::shared();
    if (!router.isDeeplinkActive) {
        selectDefaultCatalogueItems();
        return;
    }
    // A link names a filter per gender: the one for the face being edited.
    deeplinkFilterParameters = router.linkedFilter(selectedGender.value() == Gender::Male);
    // The link's tab and subcategory are searched by id, and each falls back to the first item
    // when it is not found. The linked filter itself is not applied; its id is kept for
    // checkDeeplinkFilterSelection.
    const auto& tabs = superCategoryItemModels.value();
    selectedSuperCategoryIndex = 0;
    if (deeplinkFilterParameters)
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (deeplinkFilterParameters->superCategoryId == tabs[i]->id) {
                selectedSuperCategoryIndex = static_cast<int>(i);
                break;
            }
    auto tab = selectedSuperCategoryCell();
    visibleSubcategoryItemModels = tab ? tab->itemModels : std::vector<std::shared_ptr<SubcategoryCellVM>>{};
    selectedSubcategoryIndex = 0;
    if (tab && deeplinkFilterParameters)
        for (std::size_t i = 0; i < tab->itemModels.size(); ++i)
            if (deeplinkFilterParameters->subCategoryId == tab->itemModels[i]->id) {
                selectedSubcategoryIndex = static_cast<int>(i);
                break;
            }
    // This also writes the row into the tab's selectedItemIndex. selectSuperCategoryBySystem runs
    // next and reads the row from there, so without this step the linked subcategory would be
    // lost.
    refreshSubcategorySelection();
}

// Both flags are raised before either call, because each selection method uses up its own. Neither
// selection is then logged as a click by the user.
void EditorVM::selectSuperCategoryBySystem() {
    selectionBySystemSuper = true;
    selectionBySystemSub = true;
    didSelectSuperCategory(selectedSuperCategoryIndex);
    didSelectSubcategory(selectedSubcategoryIndex);
}

// Returns a face index, not a rectangle index. A link for one gender narrows the choice to faces
// of that gender; if there are none, the snack is shown, the link ends and all faces stay in the
// running. With no rectangle at all the answer is 0.
int EditorVM::initialFaceIndex() {
    auto& router = DeeplinkRouter::shared();
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < faceRects.size(); ++i)
        candidates.push_back(i);
    auto female = router.singleGenderIsFemale();
    if (router.isDeeplinkActive && router.sourceUrlString && female && faceDetails) {
        const std::string wanted = *female ? kFemale : kMale;
        std::vector<std::size_t> matching;
        for (auto i : candidates) {
            auto owner = static_cast<std::size_t>(faceRectOwners[i]);
            if (owner < faceDetails->size() && (*faceDetails)[owner].gender == wanted)
                matching.push_back(i);
        }
        if (matching.empty()) {
            isDeeplinkSnackViewHidden = false;
            router.exitDeeplink(DeeplinkExitReason::genderMismatch);
        } else {
            candidates = std::move(matching);
        }
    }
    if (candidates.empty())
        return 0;
    // The tallest candidate: a face of the other gender with the same height is no candidate.
    auto tallest = *std::max_element(candidates.begin(), candidates.end(), [&](auto a, auto b) {
        // Of equal heights the first one wins: for 120, 200 and 200 the second rectangle is taken.
        return faceRects[a].size.height < faceRects[b].size.height;
    });
    return faceRectOwners[tallest];
}

// Puts the unedited photo at the bottom of history, so that undo has a state to return to. Its
// filter ids are empty and its filterIndex is -1, which is how other methods tell it from a
// filter. A history that already has entries is left as it is.
void EditorVM::startFaceHistory() {
    cacheBaseImage(sourceImage);
    if (!firstImageKey || !history.empty())
        return;
    AppliedAction base;
    base.faceId = currentFaceId();
    base.originalImageId = base.editedImageId = currentBaseImageId();
    base.signedUrl = *firstImageKey;
    base.filterIndex = -1;
    history.push_back(base);
    updateUndoControls();
}

void EditorVM::cacheBaseImage(const gfx::Image& image) {
    if (!firstImageKey)
        return;
    auto cache = imagecache::ImageManager::shared().imageCacheHandle();
    // Waits on imageWork, so the encoding does not compete with the opening of the editor. The key
    // is copied now, and a later analysis that draws a new key does not redirect this picture.
    imageWork.asyncAfter(baseImageCacheDelay, [work = imageWork, cache, image, key = *firstImageKey] {
        storeInCache(work, cache, image, key);
    });
}

void EditorVM::logAnalysisReady() {
    // This reading uses up the time since STARTED, so it has to be the one place that reports a
    // successful analysis.
    logEvent(EventName::processingServer, Parameters{{"result", "ok"}, {"m_timeServer", elapsedMilliseconds()}}, 2);
    logEvent(EventName::editOpen, std::nullopt, 2);
    logEvent(EventName::appEdit, deeplinkEventParameters(), 0);
}

std::optional<Parameters> EditorVM::deeplinkEventParameters() const {
    const auto& link = DeeplinkRouter::shared().deeplinkParamaters;
    if (!link)
        return std::nullopt;
    Parameters parameters;
    if (link->superCategoryId)
        parameters["supCatId"] = *link->superCategoryId;
    if (link->subCategoryId)
        parameters["subCatId"] = *link->subCategoryId;
    if (link->filterId)
        parameters["filterId"] = *link->filterId;
    return parameters;
}

// ---- catalogue selection

std::shared_ptr<SuperCategoryCellVM> EditorVM::selectedSuperCategoryCell() const {
    return at(superCategoryItemModels.value(), selectedSuperCategoryIndex);
}

std::shared_ptr<SubcategoryCellVM> EditorVM::selectedSubcategoryCell() const {
    return at(visibleSubcategoryItemModels.value(), selectedSubcategoryIndex);
}

std::shared_ptr<FilterCellVM> EditorVM::selectedFilterCell() const {
    return at(visibleFilterItemModels.value(), selectedFilterIndex);
}

std::shared_ptr<VariantCellVM> EditorVM::selectedVariantCell() const {
    return at(visibleVariantItemModels.value(), selectedVariantIndex);
}

// A filter without variants is sent under its own id in place of a variant id. The none cell has
// no id to send, and a filter that does have variants but no valid index gives nothing either, so
// no request is made for them.
std::optional<std::string> EditorVM::selectedVariantId() const {
    if (auto variant = selectedVariantCell())
        return variant->id;
    auto filter = selectedFilterCell();
    if (filter && filter->type != FilterType::none && filter->itemModels.empty() && !filter->id.empty())
        return filter->id;
    return std::nullopt;
}

// Carries a changed row down through everything that depends on it: the tab's memory, the
// multiselect controls, the filter list and finally filter and variant. The filter list has to be
// published before refreshFilterSelection, which looks the selected cell up in it.
void EditorVM::refreshSubcategorySelection() {
    auto tab = selectedSuperCategoryCell();
    if (tab)
        tab->selectedItemIndex = selectedSubcategoryIndex;
    auto row = selectedSubcategoryCell();
    isMultiselectButtonHidden = !(row && row->isAvailableForMultiselect);
    multiselectFeedbackText = ui::localizedFormat("multiselectFeedback", row ? row->titleText : std::string());
    isMultiselectEnabledForSubcategory = row && row->isMultiselectActivated;
    // Without a row nothing is selected: the old row's filters must not stay.
    visibleFilterItemModels = row ? row->itemModels : std::vector<std::shared_ptr<FilterCellVM>>{};
    selectedFilterIndex = 0;
    // The newest action is shown as selected only in its own row. Both ids are compared, so a
    // subcategory with the same id under another tab does not light up.
    if (!history.empty() && row && tab && history.back().subcategoryId == row->id &&
        history.back().superCategoryId == tab->id)
        selectedFilterIndex = history.back().filterIndex;
    refreshFilterSelection();
    // A single variant leaves nothing to choose, so the view needs at least two.
    isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
}

// The row remembers its filter and the filter remembers its variant, so coming back to either
// restores the last choice. An index without a cell clears the variants, so those of the previous
// filter do not stay on screen.
void EditorVM::refreshFilterSelection() {
    if (auto row = selectedSubcategoryCell())
        row->selectedItemIndex = selectedFilterIndex;
    auto filter = selectedFilterCell();
    if (!filter) {
        visibleVariantItemModels = std::vector<std::shared_ptr<VariantCellVM>>{};
        selectedVariantIndex = 0;
        return;
    }
    visibleVariantItemModels = filter->itemModels;
    selectedVariantIndex = filter->selectedItemIndex;
    storeSelectedVariantIndex();
}

// Kept on the cell because selectedVariantIndex is shared by all filters; refreshFilterSelection
// reads it back when this filter is selected again.
void EditorVM::storeSelectedVariantIndex() {
    if (auto filter = selectedFilterCell())
        filter->selectedItemIndex = selectedVariantIndex;
}

void EditorVM::selectDefaultCatalogueItems() {
    selectedSuperCategoryIndex = 0;
    auto tab = selectedSuperCategoryCell();
    visibleSubcategoryItemModels = tab ? tab->itemModels : std::vector<std::shared_ptr<SubcategoryCellVM>>{};
    selectedSubcategoryIndex = 0;
    refreshSubcategorySelection();
    // Repeated on purpose: refreshSubcategorySelection may have taken the index from the newest
    // action, as history is not always empty here. The default has to be the first cell
    // regardless.
    selectedFilterIndex = 0;
    refreshFilterSelection();
}

void EditorVM::didSelectSuperCategory(int index) {
    isVariantsHolderViewHidden = true;
    auto tab = at(superCategoryItemModels.value(), index);
    if (!tab) {
        // Nothing to select (no tab for the gender); the system's flag is spent all the same.
        selectionBySystemSuper = false;
        return;
    }
    selectedSuperCategoryIndex = index;
    visibleSubcategoryItemModels = tab->itemModels;
    // Each tab remembers its own row, so returning to a tab opens the subcategory last used there.
    selectedSubcategoryIndex = tab->selectedItemIndex;
    refreshSubcategorySelection();
    logUnlessBySystem(selectionBySystemSuper, [this] { logSuperCategoryClick(); });
}

// The index needs no check of its own: for one without a row, refreshSubcategorySelection empties
// the filter list and falls back to index 0.
void EditorVM::didSelectSubcategory(int index) {
    isVariantsHolderViewHidden = true;
    selectedSubcategoryIndex = index;
    refreshSubcategorySelection();
    logUnlessBySystem(selectionBySystemSub, [this] { logSubcategoryClick(); });
}

void EditorVM::didSelectFilter(int index) {
    // The first cell takes filters off instead of applying one. It clears the whole run of this
    // row's actions on top of history, but only while isDeselectable says that no other row's
    // action lies in between.
    if (index == 0) {
        auto list = visibleFilterItemModels.value();
        if (selectedFilterIndex == 0 || list.empty())
            return;
        if (list.front()->isDeselectable) {
            list.front()->isSelected = true;
            removeSubcategoryActions();
        }
        return;
    }
    // A row outside the list changes nothing, so it leaves no changes to discard.
    if (index < 0 || static_cast<std::size_t>(index) >= visibleFilterItemModels.value().size())
        return;
    // The first real filter choice ends the time for switching gender, and the undo and redo
    // buttons take over from the gender control.
    if (!isGenderSelectionViewHidden.value()) {
        isGenderSelectionViewHidden = true;
        isUndoRedoButtonViewHidden = false;
    }
    isThereUnsavedChanges = true;
    didCancelled = false;
    // A second tap on the selected filter takes it off, provided that it is the newest action. The
    // action goes straight off the stack and does not become a redo step.
    if (index == selectedFilterIndex) {
        auto cell = selectedFilterCell();
        const bool newest = (history.empty() && !cell) || (!history.empty() && cell && history.back().filterId == cell->id);
        if (newest) {
            popLastAction(false);
            isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
            setLastActionDeselectable(true);
        }
        return;
    }
    selectedFilterIndex = index;
    refreshFilterSelection();
    // Checked as soon as the choice is made, before any request, so a link is settled by what was
    // chosen and not by whether the job succeeds.
    checkDeeplinkFilterSelection();
    auto filter = selectedFilterCell();
    auto variant = selectedVariantId();
    if (filter && variant) {
        isVariantsButtonHidden = filter->isVariantsHidden;
        applySelectedFilter(filter->id, *variant);
    }
}

// The old variant's action has to leave history before the request, since the newest entry names
// the base. With base and variant 1 on the stack, choosing variant 2 removes variant 1, and the
// job then works on the base picture rather than on variant 1's result.
void EditorVM::didSelectVariant(int index) {
    if (index == selectedVariantIndex)
        return;
    selectedVariantIndex = index;
    storeSelectedVariantIndex();
    dropActionReplacedByVariant();
    auto filter = selectedFilterCell();
    auto variant = selectedVariantCell();
    if (filter && variant) {
        didCancelled = false;
        applySelectedFilter(filter->id, variant->id);
    }
}

// The published flag and the one on the row are flipped together; refreshSubcategorySelection
// later copies the row's flag back, so they have to agree. Logging comes last and so reports the
// new setting.
void EditorVM::toggleMultiselect() {
    isMultiselectEnabledForSubcategory = !isMultiselectEnabledForSubcategory.value();
    if (auto row = selectedSubcategoryCell())
        row->isMultiselectActivated = !row->isMultiselectActivated;
    refreshSelectOptionMarks();
    logMultiselectClick();
}

// The cells are updated before the reload is announced, so the list redraws with the new marks.
void EditorVM::refreshSelectOptionMarks() {
    const bool multiselect = isMultiselectEnabledForSubcategory.value();
    for (const auto& cell : visibleFilterItemModels.value())
        cell->updateSelectOptionView(multiselect);
    filterCVNeedsReload.send();
}

bool EditorVM::isFilterApplied(int index) const {
    auto cell = at(visibleFilterItemModels.value(), index);
    return cell && cell->isApplied;
}

// Acts only on the newest action, as anything deeper has later results built on it. The click is
// logged before undo, because the log reads the filter from the end of history.
void EditorVM::deselectAppliedFilter(int index, bool recordRedo) {
    if (index != selectedFilterIndex)
        return;
    auto cell = selectedFilterCell();
    const bool newest = (history.empty() && !cell) || (!history.empty() && cell && history.back().filterId == cell->id);
    if (!newest)
        return;
    if (recordRedo)
        logUndoRedoClick("deselect");
    undo(recordRedo);
}

// Walks back from the newest action and stops at the first one from another row, then turns the
// list round to oldest first. For history X:a, Y:b, X:c, X:d with row X shown, the result holds c
// and d but not a.
std::vector<ui::IndexPath> EditorVM::appliedFilterIndexPaths() const {
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    std::vector<ui::IndexPath> paths;
    if (!row || !tab)
        return paths;
    const auto& cells = visibleFilterItemModels.value();
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->subcategoryId != row->id || it->superCategoryId != tab->id)
            break;
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i]->id == it->filterId)
                paths.push_back(ui::IndexPath::forRow(static_cast<int>(i), 0));
    }
    std::reverse(paths.begin(), paths.end());
    return paths;
}

// The first filter chosen while a link is active decides its fate: the linked one counts as
// success, and any other, or a link without a filter id, ends it.
void EditorVM::checkDeeplinkFilterSelection() {
    auto& router = DeeplinkRouter::shared();
    if (!router.isDeeplinkActive || !deeplinkFilterParameters)
        return;
    auto cell = selectedFilterCell();
    if (!cell)
        return;
    if (deeplinkFilterParameters->filterId && *deeplinkFilterParameters->filterId == cell->id)
        router.deeplinkSucceeded();
    else
        router.exitDeeplink(DeeplinkExitReason::filterApply);
}

// ---- applied actions, undo and redo

std::string EditorVM::currentFaceId() const {
    // Gives an empty string when there is no valid face or the face has no id, so callers get a
    // plain value in either case.
    auto face = selectedFace();
    return face && face->face_id ? *face->face_id : std::string();
}

std::optional<FaceDetail> EditorVM::selectedFace() const {
    if (!faceDetails || selectedFaceIndex < 0 || static_cast<std::size_t>(selectedFaceIndex) >= faceDetails->size())
        return std::nullopt;
    return (*faceDetails)[static_cast<std::size_t>(selectedFaceIndex)];
}

// Filters stack because each job starts from the last result: with results e1 and e2 in history
// the base is e2, and after an undo it is e1. Before there is any history, the uploaded original
// is used.
std::string EditorVM::currentBaseImageId() const {
    if (!history.empty())
        return history.back().editedImageId;
    return GlobalKeeper::shared().originalImageId.value_or("");
}

// The base entry is not a step. Three entries show "2" with the button enabled; one entry shows no
// text and disables it. Call this after each change to the length of history.
void EditorVM::updateUndoControls() {
    undoButtonCountText = history.size() >= 2 ? std::to_string(history.size() - 1) : std::string();
    isUndoButtonEnabled = history.size() > 1;
}

void EditorVM::markApplied(const std::shared_ptr<FilterCellVM>& cell) {
    cell->isApplied = true;
    cell->isAppliedTickIsHidden = false;
    cell->isDeselectable = true;
    cell->updateUndeselectableView();
}

// Call it before pushing a new action. If the new one belongs to another row, the none cell of the
// old row is locked, because actions are removed from the top only. The last step also logs
// editApply for the covered action.
void EditorVM::buryNewestAction(const std::string& subcategoryId, const std::string& superCategoryId) {
    if (!history.empty()) {
        const auto& newest = history.back();
        if (newest.subcategoryId != subcategoryId || newest.superCategoryId != superCategoryId)
            if (auto none = noneCell(newest)) {
                none->isDeselectable = false;
                none->updateUndeselectableView();
            }
    }
    setLastActionDeselectable(false);
}

void EditorVM::recordAppliedResult(const std::string& signedUrl) {
    auto filter = selectedFilterCell();
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    const auto& keeper = GlobalKeeper::shared();
    AppliedAction action;
    action.faceId = currentFaceId();
    action.filterId = filter ? filter->id : "";
    action.variantId = selectedVariantId().value_or("");
    action.subcategoryId = row ? row->id : "";
    action.superCategoryId = tab ? tab->id : "";
    // Both ids are read before the push: the base is still the previous entry's result, and the
    // new result's id comes from GlobalKeeper, with the original id when there is none.
    action.originalImageId = currentBaseImageId();
    action.editedImageId = keeper.overImageId ? *keeper.overImageId : keeper.originalImageId.value_or("");
    action.signedUrl = signedUrl;
    action.filterType = filter ? std::string(core::toString(filter->type)) : "";
    action.variantIndex = selectedVariantIndex;
    action.filterIndex = selectedFilterIndex;
    action.isMultiselect = isMultiselectEnabledForSubcategory.value();

    buryNewestAction(action.subcategoryId, action.superCategoryId);
    history.push_back(action);
    updateUndoControls();
    // This second list is not shortened by undo. It lets applySelectedFilter and pictureOf find a
    // result again after its action has left history.
    allAppliedsHistory.push_back(action);
    if (filter)
        markApplied(filter);
    redoStack.clear();
    isRedoButtonEnabled = false;
    refreshNoneCellStates(std::nullopt);
    notMultiselectPreviousAction.reset();
    isVariantsHolderViewHidden = filter ? filter->isVariantsHidden : true;
}

// The base entry has no cell, so nothing happens when it is on top. Locking also logs editApply,
// since an action that gets covered counts as applied; unlocking logs nothing.
void EditorVM::setLastActionDeselectable(bool deselectable) {
    if (history.empty())
        return;
    auto action = history.back();
    auto cell = filterCell(action);
    if (!cell)
        return;
    cell->isDeselectable = deselectable;
    cell->updateUndeselectableView();
    if (!deselectable)
        logEvent(EventName::editApply, eventParameters(action), 2);
}

void EditorVM::undo(bool recordRedo) {
    if (history.empty())
        return;
    // Copied before the pop, which destroys the entry. With recordRedo it goes to the redo stack;
    // without it, it is set aside so that a failed or cancelled replacement can bring it back.
    auto removed = history.back();
    popLastAction(true);
    setLastActionDeselectable(true);
    if (recordRedo) {
        redoStack.push_back(removed);
        isRedoButtonEnabled = true;
        isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
    } else {
        notMultiselectPreviousAction = removed;
    }
    isThereUnsavedChanges = history.size() >= 2 || !totalAppliedAction.actions.empty() || !redoStack.empty();
}

// Takes the newest entry off and brings picture, cell marks and selection back in line with what
// is left. It stores the removed entry nowhere; a caller that needs it has to copy it first.
void EditorVM::popLastAction(bool markPoppedSubcategory) {
    if (history.empty()) {
        updateUndoControls();
        return;
    }
    auto removed = history.back();
    history.pop_back();
    updateUndoControls();
    std::optional<gfx::Image> shown;
    if (!history.empty())
        shown = cachedResultImage(history.back().signedUrl);
    // The picture below comes from the cache. The source photo is shown when no entry is left or
    // the cache no longer has that picture.
    editedImage = shown ? *shown : sourceImage;
    if (auto row = subcategoryCell(removed.superCategoryId, removed.subcategoryId))
        if (auto cell = filterCell(removed)) {
            cell->isApplied = false;
            cell->isAppliedTickIsHidden = true;
            cell->isDeselectable = true;
            cell->updateUndeselectableView();
            // The cell's select mark depends on its own row's multiselect setting, which need not
            // be the row on screen; that is why the row is looked up first.
            cell->updateSelectOptionView(row->isMultiselectActivated);
        }
    selectedFilterIndex = filterIndexOfNewestAction();
    refreshFilterSelection();
    // The popped action's row may no longer own the newest entry. Passing the action on makes sure
    // that its none cell is selected again once the row has no actions left.
    refreshNoneCellStates(markPoppedSubcategory ? std::optional(removed) : std::nullopt);
}

void EditorVM::redo() {
    if (redoStack.empty())
        return;
    auto action = redoStack.back();
    redoStack.pop_back();
    isRedoButtonEnabled = !redoStack.empty();
    // Locks the entry that is newest now; after restoreAction has pushed, the call would lock the
    // restored one instead.
    setLastActionDeselectable(false);
    restoreAction(action, true);
}

// Needs both the cached picture and a cell in the present catalogue, and changes nothing without
// them. A base entry has no cell and is therefore not restored here.
void EditorVM::restoreAction(const std::optional<AppliedAction>& action, bool asRedo) {
    if (!action)
        return;
    auto image = cachedResultImage(action->signedUrl);
    auto cell = filterCell(action);
    if (!image || !cell)
        return;
    editedImage = *image;
    markApplied(cell);
    if (asRedo && !history.empty()) {
        const auto& newest = history.back();
        if (newest.subcategoryId != action->subcategoryId || newest.superCategoryId != action->superCategoryId)
            if (auto none = noneCell(newest)) {
                none->isDeselectable = false;
                none->updateUndeselectableView();
            }
    }
    history.push_back(*action);
    updateUndoControls();
    // The selection moves to the restored filter only if its row is the one on screen; in other
    // rows the first cell is selected.
    selectedFilterIndex = filterIndexOfNewestAction();
    refreshFilterSelection();
    refreshNoneCellStates(std::nullopt);
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    if (row && tab && row->id == action->subcategoryId && tab->id == action->superCategoryId && selectedFilterCell())
        isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
    isThereUnsavedChanges = true;
}

// Moving from an optional does not empty it, so the reset is what marks the action as used.
// Without it a second failure could restore the same action again.
void EditorVM::restoreKeptPreviousAction() {
    auto kept = std::move(notMultiselectPreviousAction);
    notMultiselectPreviousAction.reset();
    restoreAction(kept, false);
}

// Strips actions from the top until one of another row appears. With base, Y:b, X:c and X:d and
// row X selected, base and Y:b remain. The base entry ends the loop as well, because its ids are
// empty. The redo steps go too, as they built on the removed results.
void EditorVM::removeSubcategoryActions() {
    for (;;) {
        auto row = selectedSubcategoryCell();
        auto tab = selectedSuperCategoryCell();
        if (history.empty() || !row || !tab || history.back().subcategoryId != row->id ||
            history.back().superCategoryId != tab->id)
            break;
        popLastAction(false);
    }
    setLastActionDeselectable(true);
    refreshNoneCellStates(std::nullopt);
    isVariantsHolderViewHidden = visibleVariantItemModels.value().size() < 2;
    redoStack.clear();
    isRedoButtonEnabled = false;
    updateUnsavedChangesAfterEdit();
}

void EditorVM::updateUnsavedChangesAfterEdit() {
    isThereUnsavedChanges = history.size() >= 2 || !totalAppliedAction.actions.empty();
}

// Acts only when the newest action is the same filter with another variant. The action is set
// aside for a cancel or failure. The cell's marks stay, unlike in popLastAction, because the
// filter remains the chosen one and only its variant changes.
void EditorVM::dropActionReplacedByVariant() {
    auto filter = selectedFilterCell();
    auto variant = selectedVariantCell();
    if (history.empty() || !filter || !variant)
        return;
    if (history.back().filterId == filter->id && history.back().variantId != variant->id) {
        notMultiselectPreviousAction = history.back();
        history.pop_back();
        updateUndoControls();
        std::optional<gfx::Image> shown;
        if (!history.empty())
            shown = cachedResultImage(history.back().signedUrl);
        editedImage = shown ? *shown : sourceImage;
    }
    updateUnsavedChangesAfterEdit();
}

// Collects the finished face's actions before history is cleared. Base entries have no filter and
// are passed over, and the search for an equal action keeps a repeated call from adding one twice.
void EditorVM::commitAppliedActions() {
    for (const auto& action : history) {
        if (action.filterId.empty())
            continue;
        auto& actions = totalAppliedAction.actions;
        if (std::find(actions.begin(), actions.end(), action) == actions.end())
            actions.push_back(action);
    }
}

// Starts a fresh history on an existing picture: it keeps the picture's ids and address but no
// filter, so undo stops here and the next filter builds on that picture.
void EditorVM::pushBaseAction(const AppliedAction& from) {
    AppliedAction base;
    base.faceId = currentFaceId();
    base.originalImageId = from.originalImageId;
    base.editedImageId = from.editedImageId;
    base.signedUrl = from.signedUrl;
    base.filterIndex = -1;
    history.push_back(base);
    updateUndoControls();
}

// 0 is the none cell's place, so a row that does not own the newest action shows "no filter" as
// selected.
int EditorVM::filterIndexOfNewestAction() const {
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    if (!history.empty() && row && tab && history.back().subcategoryId == row->id &&
        history.back().superCategoryId == tab->id)
        return history.back().filterIndex;
    return 0;
}

std::shared_ptr<SubcategoryCellVM> EditorVM::subcategoryCell(const std::string& superCategoryId,
                                                             const std::string& subcategoryId) const {
    for (const auto& tab : superCategoryItemModels.value())
        if (tab->id == superCategoryId)
            for (const auto& row : tab->itemModels)
                if (row->id == subcategoryId)
                    return row;
    return nullptr;
}

// All four ids have to fit: tab, row, filter and a variant listed in the cell. An action without a
// filter id, such as the base entry, has no cell.
std::shared_ptr<FilterCellVM> EditorVM::filterCell(const std::optional<AppliedAction>& action) const {
    if (!action || action->filterId.empty())
        return nullptr;
    for (const auto& tab : superCategoryItemModels.value()) {
        if (tab->id != action->superCategoryId)
            continue;
        for (const auto& row : tab->itemModels) {
            if (row->id != action->subcategoryId)
                continue;
            for (const auto& cell : row->itemModels)
                if (cell->id == action->filterId &&
                    std::any_of(cell->itemModels.begin(), cell->itemModels.end(),
                                [&](const auto& v) { return v->id == action->variantId; }))
                    return cell;
        }
    }
    return nullptr;
}

// Finds the cell that stands for "no filter" in the action's row. It must be the row's first cell
// and of type none, and the row must really contain the action's filter; a row that does not is
// passed over.
std::shared_ptr<FilterCellVM> EditorVM::noneCell(const std::optional<AppliedAction>& action) const {
    if (!action)
        return nullptr;
    for (const auto& tab : superCategoryItemModels.value()) {
        if (tab->id != action->superCategoryId)
            continue;
        for (const auto& row : tab->itemModels) {
            if (row->id != action->subcategoryId)
                continue;
            const auto& cells = row->itemModels;
            if (std::none_of(cells.begin(), cells.end(), [&](const auto& c) { return c->id == action->filterId; }))
                continue;
            if (!cells.empty() && cells.front()->type == FilterType::none)
                return cells.front();
            return nullptr;
        }
    }
    return nullptr;
}

// Without an argument it looks at the newest action, and with one at that action's row, which
// matters after a pop. If only a base entry is on top, all rows are reset at once.
void EditorVM::refreshNoneCellStates(const std::optional<AppliedAction>& action) {
    if (!action && !history.empty() && history.back().subcategoryId.empty()) {
        resetNoneCells();
        return;
    }
    auto sameRow = [](const AppliedAction& a, const AppliedAction& b) {
        return a.subcategoryId == b.subcategoryId && a.superCategoryId == b.superCategoryId;
    };
    std::optional<AppliedAction> target = action;
    if (!target && !history.empty())
        target = history.back();
    // The none cell is selected exactly when no action of its row is left anywhere in history, not
    // just at the top.
    if (target && !(target->subcategoryId.empty() && target->superCategoryId.empty()))
        if (auto none = noneCell(target))
            none->isSelected =
                std::none_of(history.begin(), history.end(), [&](const auto& a) { return sameRow(a, *target); });
    if (history.empty())
        return;
    const auto newest = history.back();
    if (auto none = noneCell(newest)) {
        auto first = std::find_if(history.begin(), history.end(), [&](const auto& a) { return sameRow(a, newest); });
        // The row can be cleared only if its actions form one unbroken run up to the top, because
        // removal starts there. For X, X the answer is true; for X, Y, X the Y in between makes it
        // false.
        none->isDeselectable = std::all_of(first, history.end(), [&](const auto& a) { return sameRow(a, newest); });
        none->updateUndeselectableView();
    }
}

// Looks at the row on screen, whereas refreshNoneCellStates follows an action. cancelProcessing
// needs this one because the shown row may have no action at all.
void EditorVM::refreshNoneCellSelection() {
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    if (!row || !tab || row->itemModels.empty())
        return;
    row->itemModels.front()->isSelected = std::none_of(history.begin(), history.end(), [&](const auto& a) {
        return a.subcategoryId == row->id && a.superCategoryId == tab->id;
    });
}

// Goes through all rows, including those not on screen, since any of them may have been marked
// while history was longer.
void EditorVM::resetNoneCells() {
    for (const auto& tab : superCategoryItemModels.value())
        for (const auto& row : tab->itemModels)
            if (!row->itemModels.empty() && row->itemModels.front()->type == FilterType::none) {
                auto& none = row->itemModels.front();
                none->isSelected = true;
                none->isDeselectable = true;
                none->isUndeselectableViewHidden = false;
            }
}

// The original id means the source photo in memory. Other ids are searched from the newest
// download back, and a picture the cache has dropped does not end the search. The caller gets
// nothing when no copy is left.
std::optional<gfx::Image> EditorVM::pictureOf(const std::string& imageId) const {
    if (imageId.empty())
        return std::nullopt;
    if (imageId == GlobalKeeper::shared().originalImageId.value_or(""))
        return sourceImage;
    for (auto it = allAppliedsHistory.rbegin(); it != allAppliedsHistory.rend(); ++it)
        if (it->editedImageId == imageId)
            if (auto picture = cachedResultImage(it->signedUrl))
                return picture;
    return std::nullopt;
}

std::optional<gfx::Image> EditorVM::cachedResultImage(const std::string& signedUrl) const {
    if (signedUrl.empty())
        return std::nullopt;
    auto& manager = imagecache::ImageManager::shared();
    // Uses the string itself when no key can be derived from it, matching the fallback used when
    // results are stored.
    auto key = manager.cacheKey(core::URL::parse(signedUrl)).value_or(signedUrl);
    return manager.imageCache().imageFromCache(key);
}

// ---- events

std::optional<Parameters> EditorVM::eventParameters(const std::optional<AppliedAction>& action) const {
    // The placement counts from 1, so filterIndex 2 is reported as "3". Base entries give nothing,
    // which tells callers that there is no filter to report.
    if (!action || action->filterId.empty())
        return std::nullopt;
    return Parameters{
        {"filterId", action->filterId},
        {"variantId", action->variantId},
        {"subCatId", action->subcategoryId},
        {"supCatId", action->superCategoryId},
        {"filterType", action->filterType},
        {"multiselect", action->isMultiselect ? "true" : "false"},
        {"filterPlacement", std::to_string(action->filterIndex + 1)},
    };
}

// Describes the cells selected now and not an entry of history, so it also works for a filter that
// is still loading or has failed. Read it before the selection is rolled back.
Parameters EditorVM::currentSelectionEventParameters() const {
    auto filter = selectedFilterCell();
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    return Parameters{
        {"filterId", filter ? filter->id : ""},
        {"variantId", selectedVariantId().value_or("")},
        {"subCatId", row ? row->id : ""},
        {"supCatId", tab ? tab->id : ""},
        {"filterType", filter ? std::string(core::toString(filter->type)) : std::string("free")},
        {"multiselect", isMultiselectEnabledForSubcategory.value() ? "true" : "false"},
        {"filterPlacement", std::to_string(selectedFilterIndex + 1)},
    };
}

// Has to be called before the step itself, since it reads the action from the end of history for
// undo and deselect, or of redoStack for redo. Nothing is logged for a base entry, an empty stack
// or another button name.
void EditorVM::logUndoRedoClick(const std::string& button) {
    std::optional<AppliedAction> action;
    if (button == "undo" || button == "deselect") {
        if (!history.empty())
            action = history.back();
    } else if (button == "redo") {
        if (!redoStack.empty())
            action = redoStack.back();
    } else {
        return;
    }
    auto parameters = eventParameters(action);
    if (!parameters)
        return;
    (*parameters)["button"] = button;
    if (auto count = undoButtonCountText.value())
        (*parameters)["undoCount"] = *count;
    logEvent(EventName::editUndoRedoClick, parameters, 2);
}

void EditorVM::logMultiselectClick() {
    auto filter = selectedFilterCell();
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    logEvent(EventName::multiSelectClick,
        Parameters{{"multiselect", isMultiselectEnabledForSubcategory.value() ? "true" : "false"},
                   {"supCatId", tab ? tab->id : ""},
                   {"subCatId", row ? row->id : ""},
                   {"filterId", filter ? filter->id : ""}},
        0);
}

void EditorVM::logGenderChanged() {
    logEvent(EventName::editGenderChanged,
        Parameters{{"btn", selectedGender.value() == Gender::Female ? "female" : "male"}}, 2);
    EventsModule::shared().logProductAnalytics(EventName::editGenderChanged);
}

// The "from" value uses the same flag as handleSubState, so the answer is logged under the phase
// in which the limit was handled.
void EditorVM::logRequestLimitAnswer(const std::string& result) {
    logEvent(EventName::requestLimitAnswer,
        Parameters{{"result", result}, {"from", isFirstLoadingCompleted ? "filterApply" : "processing"}}, 2);
}

void EditorVM::logServerErrorClick(const std::string& button) {
    auto parameters = currentSelectionEventParameters();
    parameters["button"] = button;
    logEvent(EventName::editServerErrorClick, parameters, 2);
}

void EditorVM::logSuperCategoryClick() {
    if (auto tab = selectedSuperCategoryCell())
        logEvent(EventName::supCatClick, Parameters{{"supCatId", tab->id}}, 0);
}

void EditorVM::logSubcategoryClick() {
    auto row = selectedSubcategoryCell();
    auto tab = selectedSuperCategoryCell();
    if (!row || !tab)
        return;
    logEvent(EventName::subCatClick, Parameters{{"subCatId", row->id}, {"supCatId", tab->id}}, 0);
    EventsModule::shared().logProductAnalytics(EventName::subCatClick, Parameters{{"cat", row->id}});
}

// ---- faces and gender

void EditorVM::setSelectedGender(Gender gender) {
    // The gender is set first because the rebuild filters the tabs by it.
    selectedGender = gender;
    rebuildCatalogueForGender();
}

// Runs the same steps as prepareEditing in the same order: models, preselection, selection,
// layout. Without a model from the server there is nothing to build and the lists stay as they
// are.
void EditorVM::rebuildCatalogueForGender() {
    if (!fullModel)
        return;
    superCategoryItemModels = makeSuperCategoryItemModels(fullModel->superCategories, fullModel->urlPrefix);
    preselectDeeplinkFilter();
    selectSuperCategoryBySystem();
    cvLayoutsNeedsUpdate.send();
}

// The tap is only provisional: tempFaceIndex becomes the selected face in confirmFaceSelection. A
// face that does not fit a link for one gender brings up the snack, but the link stays active
// until the choice is confirmed.
void EditorVM::didTapFace(int index) {
    tempFaceIndex = index;
    auto& router = DeeplinkRouter::shared();
    auto female = router.singleGenderIsFemale();
    if (!router.isDeeplinkActive || !router.hasSingleGenderFilter() || !female)
        return;
    if (faceDetails && index >= 0 && static_cast<std::size_t>(index) < faceDetails->size() &&
        (*faceDetails)[static_cast<std::size_t>(index)].gender != (*female ? kFemale : kMale))
        isDeeplinkSnackViewHidden = false;
}

// The flag is flipped first, so the branch below tests the new state. Closing rebuilds the
// catalogue for the face that is still selected; opening hides the editing controls and ends an
// active link.
void EditorVM::toggleFaceSelection() {
    isFaceSelectionViewHidden = !isFaceSelectionViewHidden.value();
    if (isFaceSelectionViewHidden.value()) {
        auto row = selectedSubcategoryCell();
        isMultiselectButtonHidden = !(row && row->isAvailableForMultiselect);
        isBottomContentsViewHidden = false;
        applyGenderOfSelectedFace();
        QuorAnalytics::AnalyticsManager::tagScreen("edit");
    } else {
        isBottomContentsViewHidden = true;
        isVariantsHolderViewHidden = true;
        isMultiselectButtonHidden = true;
        isUndoRedoButtonViewHidden = true;
        isGenderSelectionViewHidden = true;
        DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::faceSwap);
        logEvent(EventName::editChangeFaceClick, std::nullopt, 2);
        tagScreenLater("editFaceSelection");
    }
}

// The face index has to be set first, since gender, catalogue and event all follow from it. The
// undo buttons appear only when the gender control is hidden, as the two are shown in turn, and
// the state goes out last, when everything is ready.
void EditorVM::confirmFaceSelection(bool fromContinueButton) {
    selectedFaceIndex = tempFaceIndex;
    isFaceSelectionViewHidden = true;
    isBottomContentsViewHidden = false;
    applyGenderOfSelectedFace();
    isUndoRedoButtonViewHidden = !isGenderSelectionViewHidden.value();
    faceSelectContTapCount += 1;
    EventsModule::shared().selectedFace = selectedFaceIndex;
    checkDeeplinkGender();
    if (fromContinueButton)
        logEvent(EventName::editChangeFaceContinue, Parameters{{"btnCount", faceSelectContTapCount}}, 2);
    else
        logEvent(EventName::editChangeFaceClick, std::nullopt, 2);
    tagScreenLater("edit");
    processState = State::analysisCompleteMultiFace;
}

void EditorVM::resolveFaceChange(bool discard) {
    std::optional<AppliedAction> kept;
    // Taken before history is cleared. With base, A and B on the stack, discarding keeps the base
    // and saving keeps B.
    if (!history.empty())
        kept = discard ? history.front() : history.back();
    if (discard) {
        editedImage = sourceImage;
    } else {
        // Saving makes the edited picture the new source, so the next face is edited on top of it.
        // The gender used is remembered for this face, and its actions are committed while history
        // still holds them.
        if (auto edited = editedImage.value())
            sourceImage = *edited;
        changedFaceGenders[selectedFaceIndex] = selectedGender.value();
        commitAppliedActions();
    }
    logEvent(EventName::editChangeFaceClick, Parameters{{"btn", discard ? "discard" : "save"}}, 2);
    selectDefaultCatalogueItems();
    resetNoneCells();
    history.clear();
    updateUndoControls();
    redoStack.clear();
    isRedoButtonEnabled = false;
    // The new history starts from the kept picture: after saving, its base has B's edited id, and
    // the next filter builds on B. The undo count is empty again, so the previous face's steps
    // cannot be undone.
    if (kept)
        pushBaseAction(*kept);
    // The key has stayed the same while the source may have changed, so the cached copy has to be
    // written again.
    cacheBaseImage(sourceImage);
    isThereUnsavedChanges = !totalAppliedAction.actions.empty();
    toggleFaceSelection();
}

void EditorVM::applyGenderOfSelectedFace() {
    // A face whose edits were saved keeps the gender they were made with, and the gender control
    // stays hidden for it. Other faces start from the detected gender and can still be switched.
    if (auto it = changedFaceGenders.find(selectedFaceIndex); it != changedFaceGenders.end()) {
        isGenderSelectionViewHidden = true;
        setSelectedGender(it->second);
        return;
    }
    setSelectedGender(detectedGender(selectedFace()));
    isGenderSelectionViewHidden = false;
}

// Compares the link with the gender now selected, so call it after that gender is set. A mismatch
// ends the link, and the snack is hidden in either case because the choice of face is settled.
void EditorVM::checkDeeplinkGender() {
    auto& router = DeeplinkRouter::shared();
    if (router.isDeeplinkActive && router.sourceUrlString)
        if (auto female = router.singleGenderIsFemale())
            if (core::toString(selectedGender.value()) != (*female ? kFemale : kMale))
                router.exitDeeplink(DeeplinkExitReason::genderMismatch);
    isDeeplinkSnackViewHidden = true;
}

} // namespace Pictora
