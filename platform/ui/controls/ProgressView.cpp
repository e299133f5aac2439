/*
 * Shows progress as the width of one bar view laid over the view's own background, which serves as
 * the track. Construction creates and colours the bar, install() attaches it later, and both
 * setProgress() and layoutSubviews() size it through barFrame().
 */
#include "ui/controls/ProgressView.hpp"

#include <algorithm>

namespace ui {

ProgressView::ProgressView() {
    setUp();
}
ProgressView::ProgressView(const gfx::Rect& frame) : View(frame) {
    setUp();
}

void ProgressView::setUp() {
    setUserInteractionEnabled(false);
    setClipsToBounds(true);
    bar_ = View::make();
    refreshColors();
}

// Runs after construction, when the view has an owner and can take subviews; repeated calls do
// nothing.
void ProgressView::install() {
    if (installed_)
        return;
    installed_ = true;
    addSubview(bar_);
}

void ProgressView::refreshColors() {
    setBackgroundColor(
        trackTint_.value_or(gfx::DynamicColor{gfx::Color::white(0.88), gfx::Color::white(0.3)}));
    bar_->setBackgroundColor(progressTint_.value_or(tintColor()));
}

void ProgressView::setProgressTintColor(std::optional<gfx::DynamicColor> c) {
    progressTint_ = c;
    refreshColors();
}
void ProgressView::setTrackTintColor(std::optional<gfx::DynamicColor> c) {
    trackTint_ = c;
    refreshColors();
}

// The filled part hugs the leading edge: at progress 0.25 in bounds 200 wide starting at 0, it
// covers 0 to 50, or 150 to 200 right to left.
gfx::Rect ProgressView::barFrame() const {
    const gfx::Rect b = bounds();
    const double w = b.width() * progress_;
    const bool rtl = effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft;
    return {rtl ? b.maxX() - w : b.minX(), b.minY(), w, b.height()};
}

void ProgressView::setProgress(float progress, bool animated) {
    progress_ = std::clamp(progress, 0.0f, 1.0f);
    // Linear, so that a bar fed small steps faster than the animation lasts
    // follows them instead of restarting from a standstill at every step.
    if (animated)
        View::animate(0.25, 0, AnimationOptions::curveLinear, [this] { bar_->setFrame(barFrame()); });
    else
        bar_->setFrame(barFrame());
}

void ProgressView::layoutSubviews() {
    install();
    View::layoutSubviews();
    // A layout during an animated change leaves the frame alone, so the running animation is not
    // overridden.
    if (!bar_->layer()->hasAnimations())
        bar_->setFrame(barFrame());
}

} // namespace ui
