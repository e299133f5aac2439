#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"

namespace gfx {

namespace FontWeight {
inline constexpr int ultraLight = 100, thin = 200, light = 300, regular = 400, medium = 500,
                     semibold = 600, bold = 700, heavy = 800, black = 900;
}

// A font by family, size in points and weight (100...900). A family that is
// not installed falls back to the closest one fontconfig knows.
struct Font {
    std::string family = "Inter";
    double size = 17;
    int weight = FontWeight::regular;
    bool italic = false;

    static Font system(double size, int weight = FontWeight::regular) { return {"Inter", size, weight, false}; }
    bool operator==(const Font&) const = default;
};

// True when fontconfig has the family itself (not a fallback).
bool fontFamilyAvailable(std::string_view family);
// Has fontconfig read its configuration and font caches on a worker, so that a window's first
// text does not wait for it (tens of milliseconds).
void prepareFonts();

enum class TextAlignment { natural, left, center, right, justified };
enum class LineBreakMode { byWordWrapping, byCharWrapping, byClipping, byTruncatingHead, byTruncatingTail, byTruncatingMiddle };

struct TextStyle {
    Font font;
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::natural;
    LineBreakMode lineBreak = LineBreakMode::byWordWrapping;
    int maxLines = 0;           // 0: as many as fit
    double lineSpacing = 0;     // extra points between lines
};

// The size the text takes when wrapped to `maxWidth` (unbounded when
// infinite), counting at most `style.maxLines` lines. Logical extents, in points.
Size measureText(std::string_view text, const TextStyle& style,
                 double maxWidth = std::numeric_limits<double>::infinity());

}  // namespace gfx
