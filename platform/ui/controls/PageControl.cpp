#include "ui/controls/PageControl.hpp"

#include <algorithm>

#include "gfx/Canvas.hpp"

namespace ui {

PageControl::PageControl() {
    sendsPrimaryActionOnTouchUp_ = false;
}
PageControl::PageControl(const gfx::Rect& frame) : Control(frame) {
    sendsPrimaryActionOnTouchUp_ = false;
}

void PageControl::setNumberOfPages(int pages) {
    pages_ = std::max(0, pages);
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    invalidateIntrinsicContentSize();
    updateVisibility();
    setNeedsDisplay();
}

void PageControl::setCurrentPage(int page) {
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
    hidesForSinglePage_ = hides;
    updateVisibility();
}

void PageControl::updateVisibility() {
    const bool hide = hidesForSinglePage_ && pages_ <= 1;
    // Only undo a hiding of our own.
    if (hide != hiddenForSinglePage_) {
        hiddenForSinglePage_ = hide;
        setHidden(hide);
    }
}

gfx::Size PageControl::sizeForNumberOfPages(int pages) const {
    if (pages <= 0)
        return {0, height};
    return {pages * dotSize + (pages - 1) * dotSpacing + 2 * dotSpacing, height};
}

gfx::Point PageControl::dotCenter(int page) const {
    const gfx::Rect b = bounds();
    const double total = pages_ * dotSize + std::max(0, pages_ - 1) * dotSpacing;
    int slot = page;
    if (effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        slot = pages_ - 1 - page;
    return {b.midX() - total / 2 + slot * (dotSize + dotSpacing) + dotSize / 2, b.midY()};
}

void PageControl::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto appearance = traitCollection().appearance();
    const gfx::Color other =
        pageTint_.value_or(gfx::DynamicColor{gfx::Color::white(0, 0.25), gfx::Color::white(1, 0.3)})
            .resolved(appearance);
    const gfx::Color current =
        currentTint_.value_or(gfx::DynamicColor{gfx::Color::black(), gfx::Color::whiteColor()})
            .resolved(appearance);
    for (int i = 0; i < pages_; ++i) {
        const gfx::Point c = dotCenter(i);
        canvas.setFillColor(i == current_ ? current : other);
        canvas.fillEllipse({c.x - dotSize / 2, c.y - dotSize / 2, dotSize, dotSize});
    }
}

void PageControl::endTracking(const Touch* touch, const Event*) {
    if (!touch || pages_ <= 1 || !nearBounds(touch->location(this)))
        return;
    const gfx::Point p = touch->location(this);
    const gfx::Point currentDot = dotCenter(current_);
    bool forward = p.x > currentDot.x;
    if (effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        forward = !forward;
    const int next = std::clamp(current_ + (forward ? 1 : -1), 0, pages_ - 1);
    if (next == current_)
        return;
    setCurrentPage(next);
    sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
}

} // namespace ui
