#include "ui/controls/VisualEffectView.hpp"

#include "gfx/Canvas.hpp"
#include "gfx/ImageOps.hpp"
#include "ui/Renderer.hpp"

namespace ui {

VisualEffectView::VisualEffectView(BlurEffectStyle style) : style_(style) { content_ = View::make(); }

const std::shared_ptr<View>& VisualEffectView::contentView() {
    if (!installed_) {
        installed_ = true;
        content_->setFrame(bounds());
        addSubview(content_);
    }
    return content_;
}

void VisualEffectView::layoutSubviews() {
    (void)contentView();
    View::layoutSubviews();
    content_->setFrame(bounds());
}

gfx::Color VisualEffectView::tint(gfx::Appearance appearance) const {
    const bool dark = appearance == gfx::Appearance::dark;
    switch (style_) {
    case BlurEffectStyle::extraLight: return gfx::Color::white(0.97, 0.82);
    case BlurEffectStyle::light: return gfx::Color::white(1, 0.3);
    case BlurEffectStyle::dark: return gfx::Color::white(0.11, 0.73);
    case BlurEffectStyle::prominent: return dark ? gfx::Color::white(0.1, 0.8) : gfx::Color::white(1, 0.65);
    case BlurEffectStyle::regular: break;
    }
    return dark ? gfx::Color::white(0.1, 0.6) : gfx::Color::white(1, 0.45);
}

void VisualEffectView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const gfx::Rect b = bounds();
    if (b.width() <= 0 || b.height() <= 0) return;
    const View* root = this;
    while (auto s = root->superview()) root = s.get();
    const auto appearance = traitCollection().appearance();
    if (root != this) {
        // The tree behind this view, in this view's bounds space.
        const gfx::Point origin = convert(b.origin, root);
        const double margin = blurSigma * 3;
        gfx::ImageRenderer renderer({b.width() + 2 * margin, b.height() + 2 * margin}, canvas.scale());
        gfx::Image behind = renderer.image([&](gfx::Canvas& c) {
            c.translateBy(margin - origin.x, margin - origin.y);
            bool reached = false;
            Renderer::Options o;
            o.forCapture = true;
            o.appearance = appearance;
            o.stopAt = layer().get();
            o.reached = &reached;
            Renderer::renderContent(c, *root->layer(), o);
        });
        gfx::Image blurred = gfx::gaussianBlur(behind, blurSigma * canvas.scale());
        canvas.saveGState();
        canvas.clipToRect(b);
        canvas.drawImage(blurred, {b.minX() - margin, b.minY() - margin, b.width() + 2 * margin, b.height() + 2 * margin});
        canvas.restoreGState();
    }
    canvas.setFillColor(tint(appearance));
    canvas.fillRect(b);
}

}  // namespace ui
