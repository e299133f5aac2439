#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QuorAnalytics {

// The remote application configuration, as downloaded and as stored.
struct AppConfigData {
    std::string country;
    std::optional<std::string> region;
    double country_latitude = 0;
    double country_longitude = 0;
    bool is_user_reviewer = true;
    bool is_force_update_required = false;

    static core::Decoded<AppConfigData> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const AppConfigData&) const = default;
};

struct AppConfig {
    AppConfigData data;

    static core::Decoded<AppConfig> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const AppConfig&) const = default;

    // What stands in until a download succeeds: the current locale's region
    // ("US" without one), no region, coordinates 0, a reviewer, no forced
    // update.
    static AppConfig placeholder();
};

// The version text as a number: first * 10000 + second * 100 + third, a
// piece that is missing or no 64-bit decimal integer counting 0.
std::int64_t appVersionCode(std::string_view version);

} // namespace QuorAnalytics
