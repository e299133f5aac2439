/*
 * Draws a translucent tint over the backdrop blur its layer provides, and keeps one content view
 * stretched over its bounds. The content view is made at construction but added as a subview only
 * when contentView() is first called, by a caller, by layout or on joining a superview.
 */
#include "ui/controls/VisualEffectView.hpp"

#include "gfx/Canvas.hpp"

namespace ui {

VisualEffectView::VisualEffectView(BlurEffectStyle style) : style_(style) {
    content_ = View::make();
    layer()->setBackdropBlurRadius(blurRadius);
}

const std::shared_ptr<View>& VisualEffectView::contentView() {
    if (!installed_) {
        // Set before addSubview so that a call coming back here meanwhile does not add the view
        // twice.
        installed_ = true;
        content_->setFrame(bounds());
        addSubview(content_);
    }
    return content_;
}

void VisualEffectView::layoutSubviews() {
    (void)contentView();
    View::layoutSubviews();
    // Done last, so the content fills the bounds whatever the base layout did.
    content_->setFrame(bounds());
}

gfx::Color VisualEffectView::tint(gfx::Appearance appearance) const {
    const bool dark = appearance == gfx::Appearance::dark;
    switch (style_) {
    case BlurEffectStyle::extraLight:
        return gfx::Color::white(0.97, 0.82);
    case BlurEffectStyle::light:
        return gfx::Color::white(1, 0.3);
    case BlurEffectStyle::dark:
        return gfx::Color::white(0.11, 0.73);
    case BlurEffectStyle::prominent:
        return dark ? gfx::Color::white(0.1, 0.8) : gfx::Color::white(1, 0.65);
    case BlurEffectStyle::systemThinMaterial:
        return dark ? gfx::Color::white(0.15, 0.7) : gfx::Color::white(0.97, 0.7);
    case BlurEffectStyle::regular:
        // Regular shares the return below the switch.
        break;
    }
    return dark ? gfx::Color::white(0.1, 0.6) : gfx::Color::white(1, 0.45);
}

void VisualEffectView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    canvas.setFillColor(tint(traitCollection().appearance()));
    canvas.fillRect(bounds());
}

} // namespace ui
