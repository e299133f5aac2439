/*
 * Holds the state that screens share, loaded from the standard user defaults when the single
 * instance is first requested. Public fields are stored by whoever changes them, while the private
 * ones are stored by their setters. Construction runs under the instance's lock and also fills in
 * first-launch values that are missing. The push-permission flow works through system callbacks,
 * which look the instance up again and report through EventsModule on the main queue. Free helpers
 * for language codes and random strings complete the file.
 */
#include "Pictora/Shell/GlobalKeeper.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/SessionManager.hpp"
#include "core/Locale.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Application.hpp"
#include "ui/UserNotifications.hpp"

#include <mutex>
#include <random>
#include <utility>

namespace Pictora {

namespace {
std::mutex keeperMutex;
std::unique_ptr<GlobalKeeper>& keeperSlot() {
    static std::unique_ptr<GlobalKeeper> keeper;
    return keeper;
}
// Empty until setSessionCountSource() is called, which the constructor checks before using it.
std::function<std::int64_t()>& sessionCountSource() {
    static std::function<std::int64_t()> source;
    return source;
}

core::UserDefaults defaults() { return core::UserDefaults::standard(); }

void storeString(std::string_view key, const std::optional<std::string>& value) {
    defaults().set(key, value);
}

constexpr std::string_view kNoConfig = "No Config";
constexpr std::string_view kNoGroup = "No Group";
} // namespace

// The constructor runs with this non-recursive mutex held, so nothing it calls, the session count
// source included, may call shared() again: the thread would block on itself.
GlobalKeeper& GlobalKeeper::shared() {
    std::lock_guard lock(keeperMutex);
    auto& slot = keeperSlot();
    if (!slot)
        slot = std::make_unique<GlobalKeeper>();
    return *slot;
}

// Fields that were not stored are lost, and references from shared() become invalid.
void GlobalKeeper::resetShared() {
    std::lock_guard lock(keeperMutex);
    keeperSlot().reset();
}

// Read only during construction, so it has to be set before the first shared() call to have an
// effect on that instance. The assignment takes no lock and must not overlap with a keeper being
// created on another thread.
void GlobalKeeper::setSessionCountSource(std::function<std::int64_t()> source) {
    sessionCountSource() = std::move(source);
}

// Keys read through loadJSON hold encoded JSON, the others plain defaults values. A writer has to
// store each key in the form it is read here, or the value is lost at the next launch.
GlobalKeeper::GlobalKeeper() {
    auto ud = defaults();
    firstInstallDate = loadJSON<core::Date>("firstInstallDate");
    appOpenedBefore = ud.boolValue("appOpenedBefore");
    showOnboarding = ud.boolValue("showOnboarding");
    assetDict = loadJSON<std::map<std::string, bool>>("assetDictNew");
    firstSave = ud.boolValue("firstSave");
    promotionTypeInt = ud.integer("promotionTypeInt").value_or(0);
    session_id = SessionManager::shared().makeSessionId(0);
    currentTheme = ud.string("currentTheme");
    firstThemeChange = ud.boolValue("firstThemeChange");
    uxCamUserNumber = ud.integer("uxCamUserNumber").value_or(0);
    customUserId = ud.string("customUserId");
    editorFilters = loadJSON<Editor>("editorFilters");
    savedPhotoNumber = ud.integer("savedPhotoNumber").value_or(0);
    draftPhotoNumber = ud.integer("draftPhotoNumber").value_or(0);
    // Kept as an optional, so a choice never made stays distinct from false.
    uxCamEnabled = loadJSON<bool>("uxCamEnabled");
    cloudPermission = ud.boolValue("cloudPermission");
    configName_ = ud.string("configName");
    configGroupName_ = ud.string("groupName");
    previousConfig_ = ud.string("previousConfig");
    previousGroup_ = ud.string("previousGroup");
    isGenderSwitchTipShown = ud.boolValue("isGenderSwitchTipShown");
    isCompareTipShown = ud.boolValue("isCompareTipShown");
    isMultiselectTipShown = ud.boolValue("isMultiselectTipShown");
    ombreloCrossPromoGroup_ = ud.string("ombreloCrossPromoGroup");
    questionnaireGender_ = ud.string("questionnaireGender");
    questionnaireAge_ = ud.string("questionnaireAge");
    questionnaireInterest_ = ud.string("questionnaireInterest");
    questionnaireFrequency_ = ud.string("questionnaireFrequency");
    didShowReviewDialog = ud.boolValue("didShowReviewDialog");

    // Each new keeper gives the session manager a fresh 20-character id; it is not stored here.
    SessionManager::shared().uid = randomString(20);

    // Recorded once and kept on later launches. A stored date that cannot be decoded also loads as
    // nothing and is replaced by the current time.
    if (!firstInstallDate) {
        firstInstallDate = core::Date::now();
        persistJSON(firstInstallDate, "firstInstallDate");
    }
    // Only a count of 1 switches this on; otherwise the loaded value stands. The source is tested
    // first because calling an empty std::function throws.
    if (auto& count = sessionCountSource(); count && count() == 1) {
        uxCamEnabled = true;
        persistJSON(uxCamEnabled, "uxCamEnabled");
    }
    // Using the setters stores the placeholder as well, so the next launch finds the key. After
    // these four checks, every config and group name has a value until a setter is given nothing.
    if (!configName_)
        setConfigName(std::string(kNoConfig));
    if (!previousConfig_)
        setPreviousConfig(std::string(kNoConfig));
    if (!configGroupName_)
        setConfigGroupName(std::string(kNoGroup));
    if (!previousGroup_)
        setPreviousGroup(std::string(kNoGroup));
}

// Clearing the name lasts only until the next construction, which puts the placeholder back.
void GlobalKeeper::setConfigName(std::optional<std::string> value) {
    configName_ = std::move(value);
    storeString("configName", configName_);
}
void GlobalKeeper::setConfigGroupName(std::optional<std::string> value) {
    configGroupName_ = std::move(value);
    storeString("groupName", configGroupName_);
}
void GlobalKeeper::setPreviousConfig(std::optional<std::string> value) {
    previousConfig_ = std::move(value);
    storeString("previousConfig", previousConfig_);
}
void GlobalKeeper::setPreviousGroup(std::optional<std::string> value) {
    previousGroup_ = std::move(value);
    storeString("previousGroup", previousGroup_);
}

// std::exchange hands out the old name as the new one goes in. From "No Config", changing to "A"
// and then "B" leaves "A" as previous and "B" as current. Equal names are not filtered: changing
// to "B" again makes both "B".
void GlobalKeeper::changeConfig(std::string name) {
    previousConfig_ = std::exchange(configName_, std::move(name));
    defaults().setValues({{"previousConfig", previousConfig_}, {"configName", configName_}});
}
// Shifts the group pair in the same way, leaving the config pair untouched.
void GlobalKeeper::changeGroup(std::string name) {
    previousGroup_ = std::exchange(configGroupName_, std::move(name));
    defaults().setValues({{"previousGroup", previousGroup_}, {"groupName", configGroupName_}});
}
void GlobalKeeper::setOmbreloCrossPromoGroup(std::optional<std::string> value) {
    ombreloCrossPromoGroup_ = std::move(value);
    storeString("ombreloCrossPromoGroup", ombreloCrossPromoGroup_);
}
// The questionnaire answers have no placeholder, so an unanswered question stays absent across
// launches.
void GlobalKeeper::setQuestionnaireGender(std::optional<std::string> value) {
    questionnaireGender_ = std::move(value);
    storeString("questionnaireGender", questionnaireGender_);
}
void GlobalKeeper::setQuestionnaireAge(std::optional<std::string> value) {
    questionnaireAge_ = std::move(value);
    storeString("questionnaireAge", questionnaireAge_);
}
void GlobalKeeper::setQuestionnaireInterest(std::optional<std::string> value) {
    questionnaireInterest_ = std::move(value);
    storeString("questionnaireInterest", questionnaireInterest_);
}
void GlobalKeeper::setQuestionnaireFrequency(std::optional<std::string> value) {
    questionnaireFrequency_ = std::move(value);
    storeString("questionnaireFrequency", questionnaireFrequency_);
}

namespace {
void registerForRemoteNotifications() {
    dispatch::DispatchQueue::main().async([] { ui::Application::shared().registerForRemoteNotifications(); });
}
// The events module belongs to the main thread.
void logOnMain(EventName event, std::optional<Parameters> params) {
    // The parameters are captured by value because the block runs after this function returns.
    // Passing 0 and true leaves out the image fields and adds the user fields.
    dispatch::DispatchQueue::main().async([event, params] { EventsModule::shared().log(event, params, 0, true); });
}
} // namespace

void GlobalKeeper::requestPushPermission(std::function<void(bool)> completion) {
    // The callbacks use the shared instance: the one asking may be gone by then.
    ui::UserNotificationCenter::current().getNotificationSettings([completion](ui::NotificationSettings settings) {
        using Status = ui::NotificationAuthorizationStatus;
        switch (settings.authorizationStatus) {
        case Status::notDetermined:
            // Posted before the prompt is requested, so this event is queued ahead of its answer.
            logOnMain(EventName::pushPermView, std::nullopt);
            ui::UserNotificationCenter::current().requestAuthorization(
                ui::notificationAlert | ui::notificationBadge | ui::notificationSound,
                [completion](bool granted) {
                    if (granted)
                        registerForRemoteNotifications();
                    else
                        GlobalKeeper::shared().openNotificationSettings = true;
                    logOnMain(EventName::pushPermAnswer, Parameters{{"result", granted}});
                    // The default argument is an empty function, and calling one would throw.
                    if (completion)
                        completion(granted);
                });
            break;
        case Status::denied:
            // The system does not prompt again after a refusal, so only the flag is set and
            // neither prompt event is logged.
            GlobalKeeper::shared().openNotificationSettings = true;
            if (completion)
                completion(false);
            break;
        case Status::authorized:
            registerForRemoteNotifications();
            if (completion)
                completion(true);
            break;
        case Status::provisional:
        case Status::ephemeral:
            break;
        }
    });
}

// The region plays no part, and a locale without a language code counts as left to right.
bool isRightToLeftLanguage() {
    auto language = core::Locale::current().languageCode();
    return language && (*language == "ar" || *language == "he");
}

std::string headerLanguageCode(const std::string& localeIdentifier, const std::optional<std::string>& languageCode) {
    if (!languageCode || languageCode->empty())
        return "en";
    // Must come before the prefix test: "zh-Hant_TW" also starts with "zh-" and would otherwise
    // yield "zh-CN".
    if (localeIdentifier.find("zh-Hant") != std::string::npos)
        return "zh-TW";
    // The hyphen matters: "zh-Hans_CN" yields "zh-CN", while "zh_CN" with code "zh" falls through
    // and yields "zh".
    if (localeIdentifier.starts_with("zh-"))
        return "zh-CN";
    return *languageCode;
}

std::string headerLanguageCode() {
    auto locale = core::Locale::current();
    return headerLanguageCode(locale.identifier(), locale.languageCode());
}

std::string randomString(std::size_t length, std::string_view alphabet) {
    // One device per thread, so concurrent calls do not share it.
    static thread_local std::random_device device;
    std::string out;
    // Must precede the range below, where size() - 1 would wrap to the largest size_t for an empty
    // alphabet. The default 36 characters give indexes 0 to 35.
    if (alphabet.empty())
        return out;
    // uniform_int_distribution rejects out-of-range draws, so no modulo bias.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[pick(device)];
    return out;
}

} // namespace Pictora
