#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core {

// Bytes, as the platform's data type holds them.
using Data = std::vector<std::uint8_t>;

Data dataFromString(std::string_view text);
std::string stringFromData(const Data& data);

// Two lower-case hexadecimal digits per byte, no separator ("0aff").
std::string hexString(const Data& data);
// Two upper-case hexadecimal digits per byte, no separator ("0AFF").
std::string upperHexString(const Data& data);
// One string per byte, each formatted with a printf format taking one
// unsigned int ("%02X" when none is given).
std::vector<std::string> hexStrings(const Data& data, const char* format = "%02X");
// Hexadecimal text of either case, two digits per byte; nothing on an odd
// length or a character that is not a hexadecimal digit.
std::optional<Data> dataFromHex(std::string_view hex);

// Standard Base64 with padding and no line breaks.
std::string base64Encoded(const Data& data);
std::string base64Encoded(std::string_view bytes);
// Strict: the standard alphabet only, a length that is a multiple of four,
// and padding only at the end; no white space.
std::optional<Data> base64Decoded(std::string_view text);

// The bytes read as whole values of a plain numeric type; trailing bytes that
// do not fill a value are ignored.
template <class T> std::vector<T> toArray(const Data& data) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<T> out(data.size() / sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), data.data(), out.size() * sizeof(T));
    return out;
}

} // namespace core
