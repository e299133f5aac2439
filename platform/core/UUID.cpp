/*
 * Fills identifiers with bytes from the kernel's random source and converts them to and from
 * 36-character text. Parsing strips the hyphens and hands the remaining hex to dataFromHex;
 * printing reads the stored bytes directly.
 */
#include "core/UUID.hpp"

#include "core/Data.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace core {

void systemRandomBytes(void* buffer, std::size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // advances by what arrived and retries on EINTR.
        ssize_t n = getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

UUID::UUID() {
    systemRandomBytes(bytes_.data(), bytes_.size());
    // Only the high bits are overwritten, as RFC 4122 lays out: 0xAB here becomes 0x4B, and 0xFF
    // in byte 8 becomes 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0f) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3f) | 0x80);
}

std::optional<UUID> UUID::fromString(std::string_view s) {
    if (s.size() != 36)
        return std::nullopt;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < 36; ++i) {
        // Hyphens must sit exactly here, leaving 32 digits for 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                return std::nullopt;
            continue;
        }
        digits.push_back(s[i]);
    }
    auto data = dataFromHex(digits);
    if (!data)
        return std::nullopt;
    Bytes b{};
    std::copy(data->begin(), data->end(), b.begin());
    return UUID(b);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0f]);
    }
    return out;
}

} // namespace core
