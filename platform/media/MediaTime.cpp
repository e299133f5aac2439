/*
 * Converts seconds to whole ticks, prints times and compares them exactly, also across different
 * timescales.
 */
#include "media/MediaTime.hpp"

#include <cmath>
#include <cstdio>

namespace media {

// At timescale 600, 0.0334 seconds is 20.04 ticks and becomes 20. Infinite or NaN seconds and a
// timescale below 1 give the invalid time.
MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    return {static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

std::string MediaTime::description() const {
    if (!valid)
        return "invalid";
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%lld/%d = %.3f", static_cast<long long>(value), timescale,
                  seconds());
    return buffer;
}

bool operator==(const MediaTime& a, const MediaTime& b) {
    if (a.valid != b.valid)
        return false;
    if (!a.valid)
        return true;
    // The products can need more than 64 bits. 1/2 equals 300/600, as both products are 600.
    return static_cast<__int128>(a.value) * b.timescale == static_cast<__int128>(b.value) * a.timescale;
}

bool operator<(const MediaTime& a, const MediaTime& b) {
    return static_cast<__int128>(a.value) * b.timescale < static_cast<__int128>(b.value) * a.timescale;
}

MediaTime MediaTimeRange::end() const {
    // With one timescale the sum is exact; mixed ones go through floating point and round to the
    // finer scale.
    if (start.timescale == duration.timescale)
        return {start.value + duration.value, start.timescale, start.valid && duration.valid};
    return MediaTime::fromSeconds(start.seconds() + duration.seconds(),
                                  std::max(start.timescale, duration.timescale));
}

} // namespace media
