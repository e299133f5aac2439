#pragma once

#include <memory>

#include "ui/View.hpp"

namespace ui {

// The platform's raw values; the material follows the light or dark style.
enum class BlurEffectStyle { extraLight = 0, light = 1, dark = 2, regular = 4, prominent = 5, systemThinMaterial = 7 };

// Shows what lies behind it blurred (a gaussian blur of the pixels drawn
// before it, through its layer's backdrop blur) under a tint of its style,
// with its own content on top.
class VisualEffectView : public View {
public:
    explicit VisualEffectView(BlurEffectStyle style = BlurEffectStyle::regular);
    std::string className() const override { return "UIVisualEffectView"; }

    BlurEffectStyle style() const { return style_; }
    void setStyle(BlurEffectStyle style) {
        style_ = style;
        setNeedsDisplay();
    }
    // Blur radius of the backdrop, in points.
    static constexpr double blurRadius = 20;
    // Subviews go here.
    const std::shared_ptr<View>& contentView();
    void layoutSubviews() override;
    void didMoveToSuperview() override { (void)contentView(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    // The tint laid over the blur.
    gfx::Color tint(gfx::Appearance appearance) const;

private:
    BlurEffectStyle style_;
    std::shared_ptr<View> content_;
    bool installed_ = false;
};

} // namespace ui
