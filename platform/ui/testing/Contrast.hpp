#pragma once

#include <string>
#include <vector>

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "ui/Window.hpp"

namespace ui::testing {

// How one visible label, icon or control stands out from what it is drawn on.
struct ContrastReading {
    std::string what;   // kind, accessibility identifier or text, and the view's class path
    gfx::Rect frame;    // in window points
    double ratio = 1;   // WCAG contrast ratio, 1 (none) to 21
    double required = 4.5;
    bool passes() const { return ratio >= required; }
};

// Measures, in `frame` (a picture of the whole window at its scale), each
// visible label, text field, icon and control on the front screen (the top
// presentation when one shows) against the pixels it is drawn on: the same
// spot drawn again without the view's glyphs (text, icons) or without the
// view (controls). Text needs 4.5:1, icons and controls 3:1. Views covered by
// others (or under a veil at least half opaque), mostly clipped away, or inside
// disabled controls are not measured.
std::vector<ContrastReading> measureContrast(Window& window, const gfx::Image& frame);

// The WCAG contrast ratio of two opaque sRGB colours.
double contrastRatio(gfx::Color a, gfx::Color b);

}  // namespace ui::testing
