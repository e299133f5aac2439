/*
 * Shows a row of page dots or images and moves one page at a time when tapped. Control's touch
 * handling calls endTracking, which picks the direction, changes the page and sends the events;
 * setting the page from code sends none. Drawing and tap handling share dotCenter, so both follow
 * the same layout, right to left included.
 */
#include "ui/controls/PageControl.hpp"

#include <algorithm>

#include "gfx/Canvas.hpp"

namespace ui {

PageControl::PageControl() {
    // endTracking sends primaryActionTriggered itself; left true, performPrimaryAction would send
    // it a second time for the same tap.
    sendsPrimaryActionOnTouchUp_ = false;
}
PageControl::PageControl(const gfx::Rect& frame) : Control(frame) {
    sendsPrimaryActionOnTouchUp_ = false;
}

void PageControl::setNumberOfPages(int pages) {
    pages_ = std::max(0, pages);
    // Shrinking from 5 pages to 3 moves current page 4 to 2. The inner max holds the upper limit
    // at 0 when there are no pages, as std::clamp needs its limits in order.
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

std::optional<Image> PageControl::indicatorImage(int page) const {
    auto found = indicatorImages_.find(page);
    if (found == indicatorImages_.end())
        return std::nullopt;
    return found->second;
}

void PageControl::setIndicatorImage(std::optional<Image> image, int page) {
    if (image && !image->empty())
        indicatorImages_[page] = std::move(*image);
    else
        indicatorImages_.erase(page);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

double PageControl::slotWidth(int page) const {
    auto found = indicatorImages_.find(page);
    return found == indicatorImages_.end() ? dotSize : std::max(dotSize, found->second.size().width);
}

double PageControl::rowWidth() const {
    double total = std::max(0, pages_ - 1) * dotSpacing;
    for (int page = 0; page < pages_; ++page)
        total += slotWidth(page);
    return total;
}

gfx::Size PageControl::sizeForNumberOfPages(int pages) const {
    if (pages <= 0)
        return {0, height};
    // Images widen only the row on show; for another count the size assumes plain dots. Both forms
    // add one dotSpacing of margin at each end.
    if (pages == pages_ && !indicatorImages_.empty())
        return {rowWidth() + 2 * dotSpacing, height};
    return {pages * dotSize + (pages - 1) * dotSpacing + 2 * dotSpacing, height};
}

gfx::Point PageControl::dotCenter(int page) const {
    const gfx::Rect b = bounds();
    const bool rightToLeft = effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft;
    double x = b.midX() - rowWidth() / 2;
    // Slots are laid out leading to trailing; right to left walks them backwards.
    for (int slot = 0; slot < pages_; ++slot) {
        // With 3 pages right to left, the slots hold pages 2, 1, 0, so page 0 ends up rightmost
        // while x still grows.
        const int at = rightToLeft ? pages_ - 1 - slot : slot;
        if (at == page)
            return {x + slotWidth(at) / 2, b.midY()};
        x += slotWidth(at) + dotSpacing;
    }
    return {x, b.midY()};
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
        const gfx::Color tint = i == current_ ? current : other;
        if (auto found = indicatorImages_.find(i); found != indicatorImages_.end()) {
            const gfx::Size size = found->second.size();
            // Drawn as a template so that the tint marks the current page on images too, whatever
            // their own rendering mode.
            found->second.withRenderingMode(ImageRenderingMode::alwaysTemplate)
                .draw(canvas, {c.x - size.width / 2, c.y - size.height / 2, size.width, size.height}, tint);
            continue;
        }
        canvas.setFillColor(tint);
        canvas.fillEllipse({c.x - dotSize / 2, c.y - dotSize / 2, dotSize, dotSize});
    }
}

void PageControl::endTracking(const Touch* touch, const Event*) {
    if (!touch || pages_ <= 1 || !nearBounds(touch->location(this)))
        return;
    const gfx::Point p = touch->location(this);
    const gfx::Point currentDot = dotCenter(current_);
    // Only the side of the current dot matters, not which dot was hit: with 5 pages and current_
    // at 1, a tap far to the right goes to 2. A tap exactly on the dot's centre counts as left.
    bool forward = p.x > currentDot.x;
    if (effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        forward = !forward;
    const int next = std::clamp(current_ + (forward ? 1 : -1), 0, pages_ - 1);
    if (next == current_)
        return;
    // The page changes before the events go out so that actions read the new one.
    setCurrentPage(next);
    sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
}

} // namespace ui
