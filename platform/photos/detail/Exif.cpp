/*
 * Finds the capture date and lens model in the first bytes of a JPEG. The segments are walked up
 * to the Exif one, whose TIFF block is then read through a small bounds-checking view: the first
 * directory points to the Exif directory, which holds the wanted tags. Offsets inside the block
 * count from its own start, not from the start of the file. Damaged input ends the walk and leaves
 * the facts not yet found empty.
 */
#include "photos/detail/Exif.hpp"

#include <cstring>
#include <ctime>
#include <string_view>

namespace photos::detail {

namespace {

// A view that does not own its bytes. u16() and u32() check no bounds, so has() must come first,
// as entries() does for the 12 bytes of each entry.
struct Tiff {
    const std::uint8_t* data;
    std::size_t size;
    bool big;
    // Subtracts rather than adds, so a huge n cannot wrap around: with size 100, at 96 and n 8,
    // the test is 8 <= 4 and fails.
    bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    std::uint16_t u16(std::size_t at) const {
        return big ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                   : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const {
        return big ? (std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                      std::uint32_t(data[at + 2]) << 8 | data[at + 3])
                   : (std::uint32_t(data[at + 3]) << 24 | std::uint32_t(data[at + 2]) << 16 |
                      std::uint32_t(data[at + 1]) << 8 | data[at]);
    }
    // An ASCII value of an IFD entry at `entry`.
    std::string ascii(std::size_t entry) const {
        // An entry holds its tag at 0, type at 2, count at 4 and value at 8; type 2 is ASCII.
        if (u16(entry + 2) != 2)
            return {};
        std::uint32_t count = u32(entry + 4);
        // Up to four bytes sit in the entry itself; a longer text, such as a 20-byte date, is
        // stored elsewhere and the entry holds its offset.
        std::size_t at = count <= 4 ? entry + 8 : u32(entry + 8);
        if (count == 0 || !has(at, count))
            return {};
        std::string text(reinterpret_cast<const char*>(data + at), count);
        if (auto nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        return text;
    }
    // Calls f(tag, entryOffset) for each entry of the IFD at `ifd`.
    template <class F> void entries(std::size_t ifd, F f) const {
        if (!has(ifd, 2))
            return;
        std::size_t n = u16(ifd);
        for (std::size_t i = 0; i < n; ++i) {
            // The count comes from the data and may promise more entries than there are; those
            // before the end are still reported.
            std::size_t e = ifd + 2 + i * 12;
            if (!has(e, 12))
                return;
            f(u16(e), e);
        }
    }
};

std::optional<double> parseDate(const std::string& text, const std::string& offset) {
    int Y, M, D, h, m, s;
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &Y, &M, &D, &h, &m, &s) != 6)
        return std::nullopt;
    if (Y < 1900 || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    double t = static_cast<double>(timegm(&tm));
    int oh, om;
    char sign;
    // The text is local time, so the offset is taken away to get UTC: 12:00 at "+02:00" loses 7200
    // seconds and becomes 10:00. An empty offset matches nothing and leaves the time as UTC.
    if (std::sscanf(offset.c_str(), "%c%d:%d", &sign, &oh, &om) == 3 && (sign == '+' || sign == '-'))
        t -= (sign == '+' ? 1 : -1) * (oh * 3600.0 + om * 60.0);
    return t;
}

ExifFacts parseTiff(const Tiff& tiff) {
    ExifFacts facts;
    if (!tiff.has(0, 8) || tiff.u16(2) != 42)
        return facts;
    std::size_t exifIfd = 0;
    tiff.entries(tiff.u32(4), [&](std::uint16_t tag, std::size_t e) {
        if (tag == 0x8769)
            exifIfd = tiff.u32(e + 8);
    });
    if (!exifIfd)
        return facts;
    std::string date, offset;
    // Date and offset are only gathered here and joined after the walk, so their order in the
    // directory does not matter.
    tiff.entries(exifIfd, [&](std::uint16_t tag, std::size_t e) {
        if (tag == 0x9003)
            date = tiff.ascii(e);
        else if (tag == 0x9011)
            offset = tiff.ascii(e);
        else if (tag == 0xA434)
            facts.lensModel = tiff.ascii(e);
    });
    if (!date.empty())
        facts.dateTimeOriginal = parseDate(date, offset);
    return facts;
}

} // namespace

ExifFacts readJpegExif(std::span<const std::uint8_t> head) {
    const std::uint8_t* p = head.data();
    std::size_t n = head.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return {};
    std::size_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return {};
        std::uint8_t marker = p[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data begins: no more metadata
            return {};
        // The length counts its own two bytes but not the marker, so the next segment starts at 2
        // + length.
        std::size_t length = std::size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            return {};
        // 16 is the least that can be read: 2 bytes of length, 6 of "Exif" signature and 8 of TIFF
        // header. Other APP1 segments are stepped over.
        if (marker == 0xE1 && length >= 16 && std::memcmp(p + at + 4, "Exif\0\0", 6) == 0) {
            const std::uint8_t* tiff = p + at + 10;
            std::size_t size = length - 8;
            bool big = tiff[0] == 'M' && tiff[1] == 'M';
            if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
                return {};
            return parseTiff(Tiff{tiff, size, big});
        }
        at += 2 + length;
    }
    return {};
}

} // namespace photos::detail
