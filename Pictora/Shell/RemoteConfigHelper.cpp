/*
 * Turns fetched remote values, which arrive as text, into typed settings for the application. The
 * launch screen calls applyFetchedConfig once its wait ends: loaded values are spread over this
 * helper, GlobalKeeper and the user defaults, while values that are not loaded only lead to a
 * report of the timeout. Most settings fall back to a default when their text is missing or
 * unreadable, and the home feed falls back to a bundled file. One mutex guards the slots for the
 * helper and the value source, but not the helper's own fields.
 */
#include "Pictora/Shell/RemoteConfigHelper.hpp"

#include "Pictora/App/Settings.hpp"

#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/Bundle.hpp"
#include "core/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace Pictora {

namespace {
std::mutex helperMutex;
std::unique_ptr<RemoteConfigHelper>& helperSlot() {
    static std::unique_ptr<RemoteConfigHelper> helper;
    return helper;
}
std::shared_ptr<RemoteValues>& valuesSlot() {
    static std::shared_ptr<RemoteValues> values;
    return values;
}

// Empty and undecodable data both give nothing, so loadHomeFeed treats them alike and tries its
// next source.
std::optional<PictoraFeedData> decodeFeed(const core::Data& data) {
    if (data.empty())
        return std::nullopt;
    auto feed = core::JSONDecoder{}.decode<PictoraFeedData>(data);
    if (!feed)
        return std::nullopt;
    return *feed;
}

// An absent value removes the key, so params never keeps a name from an earlier fill.
void setOrRemove(Parameters& params, const char* key, const std::optional<std::string>& value) {
    if (value)
        params[key] = *value;
    else
        params.erase(key);
}
} // namespace

core::Data RemoteValues::dataValue(const std::string& key) const {
    auto value = text(key);
    return value ? core::dataFromString(*value) : core::Data{};
}

bool RemoteValues::boolValue(const std::string& key) const {
    auto value = text(key);
    if (!value)
        return false;
    std::string lower = *value;
    // The unsigned char parameter matters: passing tolower a negative char, as a non-ASCII byte
    // can be, is undefined.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "1" || lower == "true" || lower == "t" || lower == "yes" || lower == "y" || lower == "on";
}

std::optional<std::string> RemoteValues::stringValue(const std::string& key) const { return text(key); }

std::int64_t RemoteValues::integerValue(const std::string& key) const {
    auto value = text(key);
    if (!value)
        return 0;
    // Whole numbers are tried first because a double can't hold every 64-bit integer exactly. Text
    // such as "12.7" then goes through strtod and is cut to 12, "1e3" gives 1000, and "12abc"
    // gives 0 because characters are left over.
    if (auto integer = parseInteger(*value))
        return *integer;
    char* end = nullptr;
    double number = std::strtod(value->c_str(), &end);
    // The bound lies just under the 64-bit maximum of about 9.223e18, since casting a double
    // outside the range is undefined.
    if (end == value->c_str() || *end != '\0' || !std::isfinite(number) || std::abs(number) > 9.2e18)
        return 0;
    return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars doesn't accept a leading plus, so it is removed here: "+5" gives 5. A second sign
    // is refused, or "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used and must fit: "12 " and "9223372036854775808" both give nothing.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

RemoteConfigHelper& RemoteConfigHelper::shared() {
    // The lock covers making the helper, not using it. A reference must not be kept across
    // resetShared, which destroys the object.
    std::lock_guard lock(helperMutex);
    auto& slot = helperSlot();
    if (!slot)
        slot = std::make_unique<RemoteConfigHelper>();
    return *slot;
}

void RemoteConfigHelper::resetShared() {
    std::lock_guard lock(helperMutex);
    helperSlot().reset();
}

void RemoteConfigHelper::setRemoteValues(std::shared_ptr<RemoteValues> values) {
    std::lock_guard lock(helperMutex);
    valuesSlot() = std::move(values);
}

RemoteValues* RemoteConfigHelper::values() const {
    std::lock_guard lock(helperMutex);
    // The caller gets a plain pointer without a share in ownership, so the source must not be
    // replaced while the pointer is in use.
    return valuesSlot().get();
}

void RemoteConfigHelper::applyFetchedConfig() {
    auto* remote = values();
    if (remote && remote->isDataLoaded()) {
        applyValues();
        std::fprintf(stderr, "Config was fetched in: %g seconds\n", remote->fetchDuration());
    } else {
        logConfigFetch();
        EventsModule::shared().remoteConfigParameters();
    }
}

void RemoteConfigHelper::applyValues() {
    auto* remote = values();
    if (!remote)
        return;
    auto& keeper = GlobalKeeper::shared();
    auto defaults = core::UserDefaults::standard();

    decodeEditorData(remote->dataValue("editor_data"), true);

    keeper.uxCamEnabled = remote->boolValue("uxcam_enabled_ios");
    persistJSON(keeper.uxCamEnabled, "uxCamEnabled");

    // A missing key, "2" and "abc" all end as 2.
    keeper.promotionTypeInt = parseInteger(remote->stringValue("cross_promotion_type_ios").value_or("2")).value_or(2);
    defaults.set("promotionTypeInt", keeper.promotionTypeInt);

    loadHomeFeed();

    auto configName = remote->stringValue("configName").value_or("No Config");
    // Compared first, so fetching the same name again is not treated as a change of configuration.
    if (keeper.configName() != configName)
        keeper.changeConfig(configName);
    auto groupName = remote->stringValue("groupName").value_or("No Group");
    if (keeper.configGroupName() != groupName)
        keeper.changeGroup(groupName);

    // Both test keys hold a number from here on; missing or unreadable text gives 0.
    ab_test_key = parseInteger(remote->stringValue("feed_test").value_or("0")).value_or(0);
    ab_edit_test_key = parseInteger(remote->stringValue("editor_test").value_or("0")).value_or(0);

    auto onboarding = remote->integerValue("onboarding_type");
    // Values 0 to 21 are kept, while -1 and 22 become 9. A missing key reads as 0, which is in
    // range, so it gives 0 and not the default.
    onboardingType = onboarding >= 0 && onboarding < kOnboardingTypeCount ? onboarding : kDefaultOnboardingType;

    // Logged after the configuration and group are updated, because the event reads their names
    // from the keeper.
    logConfigFetch();
    EventsModule::shared().remoteConfigParameters();

    isVPNCheckEnabled = remote->boolValue("isVPNCheckEnabled");
}

void RemoteConfigHelper::decodeEditorData(const core::Data& data, bool save) {
    if (data.empty())
        return;
    auto editor = core::JSONDecoder{}.decode<Editor>(data);
    // A failed decode is recorded, and the catalogue already cached and the saved data both stay
    // as they were.
    if (!editor) {
        auto problem = editor.error().description();
        AnalyticsSink::shared().recordError("RemoteConfigHelper.editor_data", problem);
        std::fprintf(stderr, "Fetch filters error: %s\n", problem.c_str());
        return;
    }
    cacheEditorModel = std::move(*editor);
    if (save) {
        auto& keeper = GlobalKeeper::shared();
        // The bytes are saved as received, and only after they have decoded, so a broken catalogue
        // is never stored.
        keeper.configEditorData = data;
        persistJSON(keeper.configEditorData, "configEditorData");
    }
}

void RemoteConfigHelper::logConfigFetch() {
    // The event goes out once in the life of this helper; later calls leave params untouched.
    if (sentEvent)
        return;
    auto* remote = values();
    if (!remote || !remote->isDataLoaded())
        params["result"] = "timeout";
    auto& keeper = GlobalKeeper::shared();
    setOrRemove(params, "configName", keeper.configName());
    setOrRemove(params, "groupName", keeper.configGroupName());
    setOrRemove(params, "previousConfig", keeper.previousConfig());
    setOrRemove(params, "previousGroup", keeper.previousGroup());
    params["m_time"] = remote ? remote->fetchDuration() : 0.0;
    // Kept so that LaunchVC::logLaunchEvents can send the same parameters to product analytics
    // when the launch screen next appears.
    EventsModule::shared().configFetchParams = params;
    EventsModule::shared().log(EventName::configFetch, params, 0, true);
    sentEvent = true;
}

void RemoteConfigHelper::loadHomeFeed() {
    auto* remote = values();
    std::optional<PictoraFeedData> feed;
    if (remote)
        feed = decodeFeed(remote->dataValue("ios_pictora_feed_items"));
    // The bundled file serves when the remote feed is absent or broken. If it fails too,
    // homeFeedData keeps its earlier content.
    if (!feed) {
        auto path = core::Bundle::main().path("home_feed_items", "json");
        if (!path)
            return;
        std::ifstream in(*path, std::ios::binary);
        if (!in)
            return;
        std::stringstream text;
        text << in.rdbuf();
        // The bundled feed names its pictures on the configured server.
        feed = decodeFeed(core::dataFromString(Settings::current().expanded(text.str())));
        if (!feed)
            return;
    }
    homeFeedData = std::move(feed);
}

} // namespace Pictora
