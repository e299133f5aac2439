#pragma once

#include <string>

namespace ui {

// A link or file the desktop could not open, as the failure shows it: a long
// one by its first 100 bytes at most, cut between characters, and "…".
std::string shownOpenTarget(const std::string& target);

} // namespace ui
