#pragma once

#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/Home/FeedData.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "core/Data.hpp"
#include "core/Json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Pictora {

// The remote-configuration values as fetched by the start-up services.
class RemoteValues {
public:
    virtual ~RemoteValues() = default;
    virtual bool isDataLoaded() const = 0;
    virtual double fetchDuration() const = 0;
    // The value's text; nothing when the key has no value.
    virtual std::optional<std::string> text(const std::string& key) const = 0;

    core::Data dataValue(const std::string& key) const;
    // "1", "true", "t", "yes", "y", "on" in any case.
    bool boolValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    // The number read as an integer; 0 when there is none.
    std::int64_t integerValue(const std::string& key) const;
};

// A signed 64-bit decimal with an optional sign; nothing for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text);

class RemoteConfigHelper {
public:
    static constexpr std::int64_t kDefaultOnboardingType = 9;
    static constexpr std::int64_t kOnboardingTypeCount = 22;

    static RemoteConfigHelper& shared();
    static void resetShared();
    // Where the helper reads remote values; none reads as "nothing fetched".
    static void setRemoteValues(std::shared_ptr<RemoteValues> values);

    // The filter catalogue of the remote configuration.
    std::optional<Editor> cacheEditorModel;
    std::optional<std::int64_t> ab_test_key;
    std::optional<std::int64_t> ab_edit_test_key;
    // The onboarding kind's raw value (0 to 21).
    std::int64_t onboardingType = kDefaultOnboardingType;
    std::optional<PictoraFeedData> homeFeedData;
    bool isVPNCheckEnabled = false;
    bool sentEvent = false;
    Parameters params;

    void applyFetchedConfig();
    void applyValues();
    void decodeEditorData(const core::Data& data, bool save);
    void logConfigFetch();
    void loadHomeFeed();

private:
    RemoteValues* values() const;
};

} // namespace Pictora
