#pragma once

// Fonts and pictures a screen will show, loaded while the person is elsewhere, so that
// the turn that makes the screen does not load them.

#include <string>
#include <vector>

#include "gfx/Text.hpp"

namespace ui {

// Loads the fonts for measuring and for drawing at the key window's scale on the main
// thread (pango keeps fonts per thread), one font a turn, from `delay` seconds on.
void loadFontsAhead(std::vector<gfx::Font> fonts, double delay = 0.5);
// Reads the named pictures into Image::named's keeping on a worker.
void loadImagesAhead(std::vector<std::string> names);

}  // namespace ui
