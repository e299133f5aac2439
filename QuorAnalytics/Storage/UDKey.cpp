#include "QuorAnalytics/Storage/UDKey.hpp"

#include "core/UUID.hpp"

namespace QuorAnalytics {

std::string Utils::randomString(std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        unsigned char byte = 0;
        core::systemRandomBytes(&byte, 1);
        // 248 is the largest multiple of 62 that fits a byte: rejecting the
        // rest keeps every character equally likely.
        if (byte < 248)
            out += alphabet[byte % alphabet.size()];
    }
    return out;
}

} // namespace QuorAnalytics
