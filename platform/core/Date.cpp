/*
 * Converts a point in time to and from ISO-8601 text, and counts calendar days between two of
 * them. Text is read and written in UTC through timegm and gmtime_r, so TZ has no part in it,
 * while the day count works on local time through localtime_r and mktime. The C time functions
 * take whole seconds, so the fraction is split off with floor first and handled apart from them.
 */
#include "core/Date.hpp"

#include "dispatch/Clock.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace core {

Date Date::now() {
    return Date(dispatch::wallTime());
}

namespace {

// Reads a field of fixed width, taking no sign or space. On failure `out` is left untouched.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<Date> Date::fromISO8601(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test stands before the first s[4], so the fixed positions up to 18 exist when
    // they are indexed.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 admits a leap second, which timegm carries over: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        double scale = 0.1;
        std::size_t start = pos;
        // ".25" adds 2 * 0.1 and 5 * 0.01. A dot without digits is refused below.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(s, pos + 1, 2, oh))
            return std::nullopt;
        // The colon is optional: "+02:00" has its minutes at pos + 4, "-0530" at pos + 3.
        std::size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':')
            ++mpos;
        if (!digits(s, mpos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t t = timegm(&tm);
    // Local text is ahead of UTC by the offset, so it is subtracted: 03:04:05-05:30 has offset
    // -19800 and gives 08:34:05Z.
    return Date(static_cast<double>(t) - offset + fraction);
}

std::string Date::iso8601String(bool fractionalSeconds) const {
    double whole = std::floor(seconds_);
    int millis = static_cast<int>(std::lround((seconds_ - whole) * 1000.0));
    // Rounding can reach a full second: 1.9996 becomes 2.000. The carry also applies when
    // milliseconds are not printed.
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    if (fractionalSeconds)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

namespace {

// The local broken-down time of whole seconds, and the fraction left over.
bool localTime(double seconds, std::tm& out, double& fraction) {
    double whole = std::floor(seconds);
    // Converting a double that time_t cannot hold is undefined, so NaN, infinities and huge values
    // stop here.
    if (!std::isfinite(whole) || whole < -9.2e15 || whole > 9.2e15)
        return false;
    auto t = static_cast<std::time_t>(whole);
    fraction = seconds - whole;
    return localtime_r(&t, &out) != nullptr;
}

// Numbers the calendar date alone, without time of day, so 23- or 25-hour days do not disturb the
// difference of two dates.
std::int64_t civilDay(const std::tm& t) {
    using namespace std::chrono;
    auto date = year{t.tm_year + 1900} / month{static_cast<unsigned>(t.tm_mon + 1)} / day{static_cast<unsigned>(t.tm_mday)};
    return sys_days(date).time_since_epoch().count();
}

} // namespace

std::optional<std::int64_t> calendarDaysBetween(Date from, Date to) {
    // Follow TZ as it is now, as the platform's current calendar does.
    tzset();
    std::tm start{}, end{};
    double startFraction = 0, endFraction = 0;
    if (!localTime(from.timeIntervalSince1970(), start, startFraction) ||
        !localTime(to.timeIntervalSince1970(), end, endFraction))
        return std::nullopt;
    std::int64_t days = civilDay(end) - civilDay(start);
    if (days == 0)
        return 0;
    // Keeps the cast to int and the addition to tm_mday from overflowing.
    if (days > std::numeric_limits<int>::max() / 2 || days < std::numeric_limits<int>::min() / 2)
        return std::nullopt;
    // `from` moved by that many calendar days, at its own wall-clock time.
    std::tm moved = start;
    moved.tm_mday += static_cast<int>(days);
    // Lets mktime work out daylight saving for the day landed on instead of keeping that of
    // `from`.
    moved.tm_isdst = -1;
    double landed = static_cast<double>(std::mktime(&moved)) + startFraction;
    double target = to.timeIntervalSince1970();
    // Monday 18:00 to Wednesday 09:00 is 2 dates apart, but lands on Wednesday 18:00, past the
    // target, so 1 day.
    if (days > 0 && landed > target)
        --days;
    else if (days < 0 && landed < target)
        ++days;
    return days;
}

} // namespace core
