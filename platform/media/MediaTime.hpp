#pragma once

#include <cstdint>
#include <string>

namespace media {

// A point or span of media time as value / timescale seconds, so that frame
// times stay exact (frame i at i/fps) instead of accumulating rounding.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    bool valid = true;

    static MediaTime zero() { return {0, 1}; }
    static MediaTime invalid() { return {0, 1, false}; }
    // `seconds` rounded to the nearest tick of `timescale`.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);
    double seconds() const { return valid && timescale > 0 ? static_cast<double>(value) / timescale : 0; }
    std::string description() const; // "value/timescale = seconds"

    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend bool operator<(const MediaTime& a, const MediaTime& b);
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;
    MediaTime end() const;
};

} // namespace media
