#pragma once

#include "core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text is UTF-8; "characters" are Unicode code points and positions are byte
// offsets into the UTF-8 text.
namespace QuorUtils {

// Leading and trailing Unicode white space and newlines removed.
std::string trimmed(std::string_view text);
std::vector<std::uint8_t> utf8Bytes(std::string_view text);
// SHA-1 of the text's bytes as 40 upper-case hexadecimal digits.
std::string sha1(std::string_view text);
// The text parsed as JSON; nothing when it is not JSON.
std::optional<core::Json> jsonObject(std::string_view text);
// Every character outside the Unicode decimal digits removed.
std::string digitsOnly(std::string_view text);
// The byte offset `characters` characters after the start (the text's size
// when it has fewer).
std::size_t indexAt(std::string_view text, std::size_t characters);
// `length` characters from `from` characters after the start.
std::string substring(std::string_view text, std::size_t from, std::size_t length);
// The first character in title case, the rest unchanged.
std::string capitalizingFirstLetter(std::string_view text);
// Upper case under the rules of the language ("tr" and "az" upper-case a
// dotted i to İ); other languages use the Unicode default mapping. Invalid
// UTF-8 comes back unchanged.
std::string uppercased(std::string_view text, const std::optional<std::string>& languageCode);
// `length` characters drawn uniformly from a-z, A-Z and 0-9.
std::string randomString(std::size_t length);

// The byte ranges [begin, end) where `target` occurs in `text`, compared
// ignoring case and diacritics, left to right and never overlapping. An empty
// target matches nothing.
std::vector<std::pair<std::size_t, std::size_t>> occurrences(std::string_view text, std::string_view target);

} // namespace QuorUtils
