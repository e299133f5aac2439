#include "QuorUtils/Security/Obfuscator.hpp"

#include "core/Data.hpp"
#include "crypto/Crypto.hpp"

#include <cstdio>
#include <iostream>

namespace QuorUtils {

namespace {

std::string makeSalt(const std::vector<std::string_view>& types) {
    std::string joined;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0)
            joined += '-';
        joined += types[i];
    }
    return core::upperHexString(crypto::sha1(joined));
}

} // namespace

Obfuscator::Obfuscator(std::initializer_list<std::string_view> saltTypes)
    : salt_(makeSalt(std::vector<std::string_view>(saltTypes))) {}

Obfuscator::Obfuscator(const std::vector<std::string>& saltTypes)
    : salt_(makeSalt(std::vector<std::string_view>(saltTypes.begin(), saltTypes.end()))) {}

std::string Obfuscator::transform(std::string_view text) const {
    std::string out(text);
    // The salt wraps round: its 40 digits cover indexes 0 to 39, and index 40 uses salt_[0] again.
    // SHA-1 gives 40 digits even for an empty list of names, so the modulo never divides by zero.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ salt_[i % salt_.size()]);
    return out;
}

std::string Obfuscator::reveal(const std::vector<std::uint8_t>& bytes) const {
    return reveal(bytes.data(), bytes.size());
}

std::string Obfuscator::reveal(const std::uint8_t* pointer, std::size_t length) const {
    // An empty vector may pass a null pointer, which is not touched here.
    if (length == 0)
        return {};
    return transform(std::string_view(reinterpret_cast<const char*>(pointer), length));
}

std::pair<std::string, std::size_t> Obfuscator::obfuscatedBytesText(std::string_view text) const {
    const std::string scrambled = transform(text);
    std::string out;
    char buffer[8];
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        if (i > 0)
            out += ", ";
        // Going through unsigned char stops sign extension: the byte 0xAB held in a signed char
        // would otherwise print as 0xFFFFFFAB.
        std::snprintf(buffer, sizeof buffer, "0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(scrambled[i])));
        out += buffer;
    }
    return {out, scrambled.size()};
}

void Obfuscator::printObfuscatedBytes(std::string_view text, std::string_view name) const {
    const auto [bytes, count] = obfuscatedBytesText(text);
    std::cout << "static constexpr std::uint8_t " << name << "[" << count << "] = {" << bytes << "};"
              << std::endl;
}

} // namespace QuorUtils
