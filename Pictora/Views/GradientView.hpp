#pragma once

#include <optional>
#include <vector>

#include "gfx/Color.hpp"
#include "ui/View.hpp"

namespace Pictora {

// Directions of a gradient view (raw values 0...8).
enum class GradientPoint {
    leftToRight = 0,
    rightToLeft,
    topToBottom,
    bottomToTop,
    topLeftToBottomRight,
    bottomRightToTopLeft,
    topRightToBottomLeft,
    bottomLeftToTopRight,
    leftToRightRising,
};
// Start and end point of a direction, unit coordinates with y downwards.
std::pair<gfx::Point, gfx::Point> points(GradientPoint direction);

// A view whose layer is a gradient of two colours (or of colorsWithoutIB).
class GradientView : public ui::View {
public:
    GradientView();
    explicit GradientView(const gfx::Rect& frame);
    std::string className() const override { return "GradientView"; }

    gfx::Color startColor() const { return startColor_; }
    void setStartColor(gfx::Color color);
    gfx::Color endColor() const { return endColor_; }
    void setEndColor(gfx::Color color);
    // When set, replaces the two colours.
    std::optional<std::vector<gfx::Color>> colorsWithoutIB;
    GradientPoint direction = GradientPoint::topToBottom;
    int gradientInt() const { return gradientInt_; }
    // 0...8 picks the direction; anything else top to bottom (the number is kept).
    void setGradientInt(int value);

    void updatePoints();
    void updateColors();
    void layoutSubviews() override;
    ui::GradientLayer& gradientLayer() const;

private:
    void setUp();
    gfx::Color startColor_ = gfx::Color::black();
    gfx::Color endColor_ = gfx::Color::whiteColor();
    int gradientInt_ = 2;
};

} // namespace Pictora
