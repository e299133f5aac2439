#include "QuorAnalytics/AppConfig/AppConfig.hpp"

#include "core/Locale.hpp"

#include <charconv>
#include <vector>

namespace QuorAnalytics {

core::Decoded<AppConfigData> AppConfigData::decode(const core::JsonReader& r) {
    AppConfigData d;
    r.read("country", d.country);
    r.read("region", d.region);
    r.read("country_latitude", d.country_latitude);
    r.read("country_longitude", d.country_longitude);
    r.read("is_user_reviewer", d.is_user_reviewer);
    r.read("is_force_update_required", d.is_force_update_required);
    return r.result(std::move(d));
}

void AppConfigData::encode(core::JsonWriter& w) const {
    w.write("country", country);
    w.write("region", region);
    w.write("country_latitude", country_latitude);
    w.write("country_longitude", country_longitude);
    w.write("is_user_reviewer", is_user_reviewer);
    w.write("is_force_update_required", is_force_update_required);
}

core::Decoded<AppConfig> AppConfig::decode(const core::JsonReader& r) {
    AppConfig c;
    r.read("data", c.data);
    return r.result(std::move(c));
}

void AppConfig::encode(core::JsonWriter& w) const {
    w.write("data", data);
}

AppConfig AppConfig::placeholder() {
    AppConfig c;
    c.data.country = core::Locale::current().regionCode().value_or("US");
    return c;
}

std::int64_t appVersionCode(std::string_view version) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto dot = version.find('.', start);
        pieces.push_back(
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    auto number = [&](std::size_t i) -> std::int64_t {
        if (i >= pieces.size())
            return 0;
        std::string_view piece = pieces[i];
        // A leading "+" is accepted as well as "-", but not both.
        if (!piece.empty() && piece.front() == '+') {
            piece.remove_prefix(1);
            if (!piece.empty() && piece.front() == '-')
                return 0;
        }
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size())
            return 0;
        return value;
    };
    // Pieces so large that the code overflows give 0 rather than a wrapped number.
    std::int64_t major = 0, minor = 0, code = 0;
    if (__builtin_mul_overflow(number(0), 10000, &major) || __builtin_mul_overflow(number(1), 100, &minor) ||
        __builtin_add_overflow(major, minor, &code) || __builtin_add_overflow(code, number(2), &code))
        return 0;
    return code;
}

} // namespace QuorAnalytics
