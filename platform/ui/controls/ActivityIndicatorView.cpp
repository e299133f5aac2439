/*
 * Draws a still ring of fading spokes and leaves the turning to a repeating layer animation, so
 * the drawing code knows nothing of time. Starting and stopping add and remove that animation
 * under one shared key and switch visibility along with it. The animating_ flag guards both, so a
 * repeated start or stop does nothing.
 */
#include "ui/controls/ActivityIndicatorView.hpp"

#include <cmath>
#include <numbers>

#include "gfx/Canvas.hpp"
#include "gfx/Path.hpp"

namespace ui {

namespace {
const char* const spinKey = "activityIndicatorSpin";
}

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style) : style_(style) {
    setUserInteractionEnabled(false);
    const gfx::Size s = intrinsicContentSize();
    setFrame({0, 0, s.width, s.height});
    // A new spinner is not animating and hidesWhenStopped_ defaults to true, so it has to begin
    // hidden.
    setHidden(true);
}

// The frame stays as it is; only the intrinsic size is marked stale, so resizing is left to layout
// or the caller.
void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
    style_ = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While animating the view stays visible whatever the flag says; stopAnimating() reads the
    // flag later.
    if (!animating_)
        setHidden(hides);
}

gfx::Size ActivityIndicatorView::intrinsicContentSize() const {
    const double d = style_ == ActivityIndicatorStyle::large ? 37 : 20;
    return {d, d};
}

void ActivityIndicatorView::startAnimating() {
    if (animating_)
        return;
    animating_ = true;
    setHidden(false);
    // One spoke's step at a time, as the platform's spinner turns.
    auto spin = std::make_shared<KeyframeAnimation>("transform.rotation.z");
    // The bound is inclusive: eight spokes give nine angles, 0, π/4, π/2 and so on up to 2π, which
    // looks the same as 0.
    for (int i = 0; i <= spokes; ++i)
        spin->values.push_back(2 * std::numbers::pi * i / spokes);
    spin->calculationMode = KeyframeAnimation::CalculationMode::discrete;
    spin->duration = period;
    spin->repeatCount = repeatForever;
    layer()->addAnimation(spin, spinKey);
}

void ActivityIndicatorView::stopAnimating() {
    if (!animating_)
        return;
    animating_ = false;
    layer()->removeAnimation(spinKey);
    if (hidesWhenStopped_)
        setHidden(true);
}

void ActivityIndicatorView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const gfx::Rect b = bounds();
    const double r = std::min(b.width(), b.height()) / 2;
    const double cx = b.midX(), cy = b.midY();
    const double width = r * 0.22;
    const gfx::Color c = color_.resolved(traitCollection().appearance());
    canvas.setLineCap(gfx::LineCap::round);
    canvas.setLineWidth(width);
    for (int i = 0; i < spokes; ++i) {
        // Alpha climbs with i: spoke 0 gets 1 - 0.8 * 7/7 = 0.2 of the colour's alpha and spoke 7
        // gets all of it.
        const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / spokes;
        // The leading spoke is darkest; the trail fades.
        canvas.setStrokeColor(c.withAlpha(c.alpha * (1.0 - 0.8 * (spokes - 1 - i) / (spokes - 1))));
        gfx::Path p;
        p.moveTo({cx + std::cos(angle) * r * 0.45, cy + std::sin(angle) * r * 0.45});
        // The round cap adds half the line width beyond the end point, so the line stops short by
        // that much. At size 20, r is 10 and the width 2.2: the line ends at 8.9 and its cap
        // reaches 10.
        p.lineTo({cx + std::cos(angle) * (r - width / 2), cy + std::sin(angle) * (r - width / 2)});
        canvas.strokePath(p);
    }
}

} // namespace ui
