#pragma once

#include "Pictora/Editor/Models/Editor.hpp"
#include "core/Data.hpp"
#include "core/Date.hpp"
#include "core/Json.hpp"
#include "core/UserDefaults.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// Cross-screen state of the main module. Persisted values are read from the
// standard user defaults when the shared instance is made; writers save their
// own keys, except the setters below, which write through.
class GlobalKeeper {
public:
    static GlobalKeeper& shared();
    // Drops the shared instance so the next access makes a new one (tests).
    static void resetShared();
    // The analytics gateway's session counter; without one the first-session
    // rule is not applied.
    static void setSessionCountSource(std::function<std::int64_t()> source);

    std::optional<std::string> session_id;
    std::optional<std::string> attIdfa;
    // Set from the notification-settings queue, read on the main thread.
    std::atomic<bool> openNotificationSettings{false};
    bool waitForDeeplinkFirebase = false;
    std::optional<std::int32_t> assetRequestId;
    std::optional<std::string> correlation_id;
    std::optional<std::string> originalImageId;
    std::optional<std::string> overImageId;
    bool appOpenedBefore = false;
    bool showOnboarding = false;
    std::optional<core::Date> firstInstallDate;
    bool firstSave = false;
    std::optional<std::map<std::string, bool>> assetDict;
    std::int64_t promotionTypeInt = 0;
    std::optional<std::string> currentTheme;
    bool firstThemeChange = false;
    std::int64_t uxCamUserNumber = 0;
    std::optional<std::string> customUserId;
    // The last filter catalogue the image-process job loaded.
    std::optional<Editor> editorFilters;
    std::int64_t savedPhotoNumber = 0;
    std::int64_t draftPhotoNumber = 0;
    std::optional<bool> uxCamEnabled;
    bool cloudPermission = false;
    std::optional<core::Data> configEditorData;
    bool isGenderSwitchTipShown = false;
    bool isCompareTipShown = false;
    bool isMultiselectTipShown = false;
    bool didShowReviewDialog = false;
    bool shouldShowDotOnHistory = false;

    // Write-through values: setting one stores it at once (nothing removes the key).
    const std::optional<std::string>& configName() const { return configName_; }
    void setConfigName(std::optional<std::string> value);
    const std::optional<std::string>& configGroupName() const { return configGroupName_; }
    void setConfigGroupName(std::optional<std::string> value);
    const std::optional<std::string>& previousConfig() const { return previousConfig_; }
    void setPreviousConfig(std::optional<std::string> value);
    const std::optional<std::string>& previousGroup() const { return previousGroup_; }
    void setPreviousGroup(std::optional<std::string> value);
    // The current name becomes the previous one, both stored in one write.
    void changeConfig(std::string name);
    void changeGroup(std::string name);
    const std::optional<std::string>& ombreloCrossPromoGroup() const { return ombreloCrossPromoGroup_; }
    void setOmbreloCrossPromoGroup(std::optional<std::string> value);
    const std::optional<std::string>& questionnaireGender() const { return questionnaireGender_; }
    void setQuestionnaireGender(std::optional<std::string> value);
    const std::optional<std::string>& questionnaireAge() const { return questionnaireAge_; }
    void setQuestionnaireAge(std::optional<std::string> value);
    const std::optional<std::string>& questionnaireInterest() const { return questionnaireInterest_; }
    void setQuestionnaireInterest(std::optional<std::string> value);
    const std::optional<std::string>& questionnaireFrequency() const { return questionnaireFrequency_; }
    void setQuestionnaireFrequency(std::optional<std::string> value);

    // Acts on the notification permission: undetermined asks (logging the
    // prompt and the answer), granted registers for remote notifications,
    // refused or denied sets openNotificationSettings; provisional and
    // ephemeral do nothing. The completion, when the status is decided or
    // answered, gets whether notifications are allowed, on the settings queue.
    void requestPushPermission(std::function<void(bool authorized)> completion = nullptr);

    GlobalKeeper();

private:
    std::optional<std::string> configName_;
    std::optional<std::string> configGroupName_;
    std::optional<std::string> previousConfig_;
    std::optional<std::string> previousGroup_;
    std::optional<std::string> ombreloCrossPromoGroup_;
    std::optional<std::string> questionnaireGender_;
    std::optional<std::string> questionnaireAge_;
    std::optional<std::string> questionnaireInterest_;
    std::optional<std::string> questionnaireFrequency_;
};

// Plain JSON in the standard user defaults: dates as seconds since 2001, data
// as base64 text, nothing as null. A value that is absent, not data or not
// decodable loads as nothing; an encoding failure stores nothing.
template <class T> std::optional<T> loadJSON(std::string_view key) {
    auto data = core::UserDefaults::standard().data(key);
    if (!data)
        return std::nullopt;
    auto value = core::JSONDecoder{}.decode<std::optional<T>>(*data);
    if (!value)
        return std::nullopt;
    return *value;
}

template <class T> void persistJSON(const std::optional<T>& value, std::string_view key) {
    auto data = core::JSONEncoder{}.encode(value);
    if (data)
        core::UserDefaults::standard().set(key, *data);
}

// Arabic and Hebrew lay out right to left.
bool isRightToLeftLanguage();
// The "X-Language" header of catalogue downloads: "en" without a language code,
// "zh-TW" for a locale with "zh-Hant", "zh-CN" for other "zh-" locales, else the
// language code. The second form is the current locale's.
std::string headerLanguageCode(const std::string& localeIdentifier, const std::optional<std::string>& languageCode);
std::string headerLanguageCode();
// Uniform picks from the alphabet (rejection sampling).
std::string randomString(std::size_t length,
                         std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789");

} // namespace Pictora
