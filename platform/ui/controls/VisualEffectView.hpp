#pragma once

#include <memory>

#include "ui/View.hpp"

namespace ui {

enum class BlurEffectStyle { extraLight = 0, light = 1, dark = 2, regular = 4, prominent = 5 };

// Shows what lies behind it blurred (a gaussian blur of the tree drawn up
// to this view) under a tint of its style, with its own content on top.
// The blurred backdrop always leaves out what is hidden from capture, so
// protected content never leaks into a screenshot through a blur.
class VisualEffectView : public View {
public:
    explicit VisualEffectView(BlurEffectStyle style = BlurEffectStyle::regular);
    std::string className() const override { return "UIVisualEffectView"; }

    BlurEffectStyle style() const { return style_; }
    void setStyle(BlurEffectStyle style) { style_ = style; setNeedsDisplay(); }
    // Standard deviation of the blur, in points.
    static constexpr double blurSigma = 10;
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

}  // namespace ui
