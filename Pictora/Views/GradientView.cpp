/*
 * Draws a gradient by making the view's own layer a gradient layer, so no separate sublayer has to
 * be resized. The colour setters and setGradientInt() update the layer at once. The layout pass
 * applies points and colours again, which also picks up values assigned directly to the public
 * fields.
 */
#include "Pictora/Views/GradientView.hpp"

namespace Pictora {

// The rising direction runs from (0, 0.75) to (1, 0.25), a shallower slope than the
// corner-to-corner diagonals.
std::pair<gfx::Point, gfx::Point> points(GradientPoint direction) {
    switch (direction) {
    case GradientPoint::leftToRight:
        return {{0, 0.5}, {1, 0.5}};
    case GradientPoint::rightToLeft:
        return {{1, 0.5}, {0, 0.5}};
    case GradientPoint::topToBottom:
        return {{0.5, 0}, {0.5, 1}};
    case GradientPoint::bottomToTop:
        return {{0.5, 1}, {0.5, 0}};
    case GradientPoint::topLeftToBottomRight:
        return {{0, 0}, {1, 1}};
    case GradientPoint::bottomRightToTopLeft:
        return {{1, 1}, {0, 0}};
    case GradientPoint::topRightToBottomLeft:
        return {{1, 0}, {0, 1}};
    case GradientPoint::bottomLeftToTopRight:
        return {{0, 1}, {1, 0}};
    case GradientPoint::leftToRightRising:
        return {{0, 0.75}, {1, 0.25}};
    }
    // Reached only by a value cast from outside the enumeration.
    return {{0.5, 0}, {0.5, 1}};
}

GradientView::GradientView() {
    setUp();
}
GradientView::GradientView(const gfx::Rect& frame) : ui::View(frame) {
    setUp();
}

// Both constructors run this first, because gradientLayer() casts the layer without checking its
// type.
void GradientView::setUp() {
    setLayer(ui::GradientLayer::make());
}

ui::GradientLayer& GradientView::gradientLayer() const {
    return static_cast<ui::GradientLayer&>(*layer());
}

void GradientView::setStartColor(gfx::Color color) {
    startColor_ = color;
    updateColors();
}

void GradientView::setEndColor(gfx::Color color) {
    endColor_ = color;
    updateColors();
}

// 8 gives leftToRightRising; 9 gives topToBottom, while gradientInt() still returns 9.
void GradientView::setGradientInt(int value) {
    gradientInt_ = value;
    direction = value >= 0 && value <= 8 ? static_cast<GradientPoint>(value) : GradientPoint::topToBottom;
    updatePoints();
}

void GradientView::updatePoints() {
    const auto [start, end] = points(direction);
    gradientLayer().setStartPoint(start);
    gradientLayer().setEndPoint(end);
}

void GradientView::updateColors() {
    gradientLayer().setColors(colorsWithoutIB ? *colorsWithoutIB
                                              : std::vector<gfx::Color>{startColor_, endColor_});
}

// Assigning direction or colorsWithoutIB does not touch the layer; the change shows after this
// pass or an explicit update call.
void GradientView::layoutSubviews() {
    ui::View::layoutSubviews();
    updatePoints();
    updateColors();
}

} // namespace Pictora
