/*
 * Converts byte buffers to and from plain text, hexadecimal and base64. The public encoders share
 * small helpers and digit tables, and the base64 decoding table is derived from the encoding
 * alphabet at compile time, so the two cannot drift apart. Decoding is all or nothing: one bad
 * character or length gives no value, while empty input gives empty data. There is no changing
 * shared state, so calls need no order or lock.
 */
#include "core/Data.hpp"

#include <array>
#include <cstdio>

namespace core {

Data dataFromString(std::string_view text) {
    return Data(text.begin(), text.end());
}

std::string stringFromData(const Data& data) {
    return std::string(data.begin(), data.end());
}

namespace {

// `digits` must hold 16 characters, as each half of a byte indexes it. The high half goes first:
// 0x4a becomes "4a".
std::string hexWith(const Data& data, const char* digits) {
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Has an entry for each of the 256 byte values, so a lookup needs no range check once the
// character is cast to unsigned char. Characters outside the alphabet, "=" among them, map to -1.
constexpr std::array<int, 256> makeBase64Table() {
    std::array<int, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kBase64[i])] = i;
    return table;
}

constexpr auto kBase64Table = makeBase64Table();

} // namespace

std::string hexString(const Data& data) {
    return hexWith(data, "0123456789abcdef");
}

std::string upperHexString(const Data& data) {
    return hexWith(data, "0123456789ABCDEF");
}

// The format must take exactly one unsigned int, as "%02x" does, which turns 10 into "0a". Text
// for one byte is cut at 63 characters by the buffer.
std::vector<std::string> hexStrings(const Data& data, const char* format) {
    std::vector<std::string> out;
    out.reserve(data.size());
    char buf[64];
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(b));
        out.emplace_back(buf);
    }
    return out;
}

std::optional<Data> dataFromHex(std::string_view hex) {
    // Two digits make a byte, so an odd length cannot be whole. The check also keeps hex[i + 1]
    // within the text.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Data out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string base64Encoded(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    // Three bytes form 24 bits, cut into four 6-bit indexes. "Man" is 0x4d616e, which gives 19,
    // 22, 5 and 46, or "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out.push_back(kBase64[n >> 6 & 63]);
        out.push_back(kBase64[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // Leftover bytes stay in the high positions, with zero bits below them. "M" gives 19 and 16,
    // so "TQ==", and "Ma" gives "TWE=".
    if (rest == 1) {
        std::uint32_t n = byte(i) << 16;
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out.push_back(kBase64[n >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64Encoded(const Data& data) {
    return base64Encoded(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<Data> base64Decoded(std::string_view text) {
    // Padding is required, so "TQ" is refused where "TQ==" is accepted.
    if (text.size() % 4 != 0)
        return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only at the end of the last group. An "=" elsewhere reaches the table,
        // where -1 rejects the whole text.
        if (last) {
            if (text[i + 3] == '=')
                pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding still shifts in six zero bits, so the real bytes land in the same positions
            // as in a full group. "TWE=" gives 0x4d6100; with one pad, the first two bytes are
            // kept and the third is dropped.
            if (k >= 4 - pad) {
                n <<= 6;
                continue;
            }
            int v = kBase64Table[static_cast<unsigned char>(text[i + k])];
            if (v < 0)
                return std::nullopt;
            n = n << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace core
