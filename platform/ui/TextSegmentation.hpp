#pragma once

#include <cstddef>
#include <string_view>

namespace ui {

// User-perceived characters (grapheme clusters) in UTF-8 text: an emoji with
// its modifiers, or a letter with its combining marks, counts once. Invalid
// bytes count as one character each.
std::size_t graphemeCount(std::string_view utf8);

} // namespace ui
