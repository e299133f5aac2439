#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QuorUtils {

// A reversible byte scrambler that keeps a secret out of a program's plain
// text: every byte is XORed with the salt, so the same call hides and reveals.
class Obfuscator {
public:
    // The salt is the SHA-1 (40 upper-case hex digits) of the type names
    // joined with "-".
    explicit Obfuscator(std::initializer_list<std::string_view> saltTypes);
    explicit Obfuscator(const std::vector<std::string>& saltTypes);

    const std::string& salt() const { return salt_; }

    std::string transform(std::string_view text) const;
    std::string reveal(const std::vector<std::uint8_t>& bytes) const;
    std::string reveal(const std::uint8_t* pointer, std::size_t length) const;

    // The transformed text's bytes as "0xAB, 0xCD", and its length.
    std::pair<std::string, std::size_t> obfuscatedBytesText(std::string_view text) const;
    // Development aid: prints a declaration of `name` holding the obfuscated
    // bytes of `text`, ready to paste into source. Only the scrambled bytes
    // are printed, never the text itself.
    void printObfuscatedBytes(std::string_view text, std::string_view name) const;

private:
    std::string salt_;
};

} // namespace QuorUtils
