#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// A point in time: seconds since 1970-01-01 00:00:00 UTC.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, the platform's reference date.
    static constexpr double kReferenceOffset = 978'307'200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    // The process clock's wall time (a manual clock in tests).
    static Date now();
    static constexpr Date fromMillisecondsSince1970(double ms) { return Date(ms / 1000.0); }
    static constexpr Date fromSecondsSinceReferenceDate(double s) { return Date(s + kReferenceOffset); }
    // "2024-01-02T03:04:05Z", with optional fractional seconds and a numeric
    // offset ("+02:00", "-0530") in place of "Z"; nothing on anything else.
    static std::optional<Date> fromISO8601(std::string_view text);

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double millisecondsSince1970() const { return seconds_ * 1000.0; }
    constexpr double timeIntervalSinceReferenceDate() const { return seconds_ - kReferenceOffset; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double s) const { return Date(seconds_ + s); }

    // UTC, whole seconds: "2024-01-02T03:04:05Z"; with fractionalSeconds,
    // milliseconds are added ("2024-01-02T03:04:05.120Z").
    std::string iso8601String(bool fractionalSeconds = false) const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

// Whole days from one date to another as the local calendar counts them (the
// time zone of TZ, else the system's): the largest number of days that can be
// added to `from` at its wall-clock time without passing `to` (negative when
// `to` comes first). A day across a daylight-saving change is 23 or 25 hours.
// Nothing for dates the system's time functions cannot represent.
std::optional<std::int64_t> calendarDaysBetween(Date from, Date to);

} // namespace core
