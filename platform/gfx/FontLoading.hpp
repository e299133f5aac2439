#pragma once

#include <cstddef>

#include "gfx/Text.hpp"

namespace gfx {

// Fonts the calling thread loaded to measure or draw text: each once for measuring and
// once per drawing scale. Pango keeps its fonts per thread, and loading one costs a
// fontconfig search and the start of two threads.
std::size_t fontsLoaded();
// Loads the font on the calling thread for measuring and for drawing at `scale`, so that
// the first text shown in it later finds it loaded.
void loadFont(const Font& font, double scale);

}  // namespace gfx
