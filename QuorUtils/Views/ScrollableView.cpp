/*
 * Fits hosted content to the visible area, restores a saved position once, and turns scroll
 * delegate calls into publisher events. setContent lays the content out; the resulting bounds
 * change reaches contentBoundsChanged, which queues updateZoomScales on the main queue. The zoom
 * is therefore not yet in place when setContent returns.
 */
#include "QuorUtils/Views/ScrollableView.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch/DispatchQueue.hpp"

namespace QuorUtils {

ScrollViewParams::ScrollViewParams(const ui::ScrollView& scrollView)
    : zoomScale(scrollView.zoomScale()),
      contentOffset(scrollView.contentOffset()),
      contentInset(scrollView.contentInset()),
      contentSize(scrollView.contentSize()) {}

ScrollableView::ScrollableView() : ScrollableView(gfx::Rect{}) {}

ScrollableView::ScrollableView(const gfx::Rect& frame) : ZoomingScrollView(frame) {}

bool ScrollableView::isPinchZoomEnabled() const { return pinchGestureRecognizer() && pinchGestureRecognizer()->isEnabled(); }

void ScrollableView::setPinchZoomEnabled(bool enabled) {
    if (auto& p = pinchGestureRecognizer()) p->setEnabled(enabled);
}

void ScrollableView::setContent(const std::shared_ptr<ui::View>& view, std::optional<ScrollViewParams> initialScrollViewParams) {
    // Stored before the layout that sets off the refit, which uses it up.
    initial_ = std::move(initialScrollViewParams);
    hostContent(view);
    layoutIfNeeded();
}

void ScrollableView::contentBoundsChanged() {
    auto weak = std::weak_ptr<ui::View>(shared());
    // The call can come from within a layout pass, and the refit itself forces layout and changes
    // the zoom, so it waits for a later turn of the queue.
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) static_cast<ScrollableView&>(*self).updateZoomScales();
    });
}

void ScrollableView::updateZoomScales() {
    layoutIfNeeded();
    if (!contentView()) return;
    const Fit fit = fitting();
    // The extra zoom-out applies only when the width is not the tighter side; a ratio of 2 then
    // allows half the fitting scale.
    const double divisor = fit.widthRatio < fit.heightRatio ? 1 : overZoomOutRatio;
    setMinimumZoomScale(fit.scale() / divisor);
    setMaximumZoomScale(fit.scale() * 8);
    if (!initial_) {
        setZoomScale(fit.scale());
    } else {
        setZoomScale(initial_->zoomScale);
        setContentOffset(initial_->contentOffset);
        // Used once, so later refits go back to the fitting scale.
        initial_.reset();
    }
    publishZoomScale();
    centerContent();
}

void ScrollableView::zoom(const gfx::Rect& r, bool animated) {
    const auto b = bounds();
    const double current = zoomScale();
    const gfx::Size size = contentSize();
    const double scale = std::min(b.height() / r.height(), b.width() / r.width());
    // For a 400 by 800 view and a 200 by 200 rectangle, the scale is min(4, 2) = 2 and the target
    // 1.5, if the limits allow it: the rectangle then takes 300 of the 400 points.
    const double target = std::max(minimumZoomScale(), std::min(maximumZoomScale(), scale) * 0.75);
    // contentSize includes the current zoom, so dividing by it gives the unscaled size first.
    const double heightAt = target * (size.height / current);
    const double widthAt = target * (size.width / current);
    const double vInset = std::max(0.0, (b.height() - heightAt) * 0.5);
    const double hInset = std::max(0.0, (b.width() - widthAt) * 0.5);
    const double wantedY = std::max(-vInset, target * (r.minY() - (b.height() / target - r.height()) * 0.5));
    const double wantedX = std::max(-hInset, target * (r.minX() - (b.width() / target - r.width()) * 0.5));
    // Keeps the offset within the content. When 300 points of content sit in a width of 400, both
    // bounds are -50, which centres it.
    const gfx::Point offset{std::min(wantedX, hInset + widthAt - b.width()), std::min(wantedY, vInset + heightAt - b.height())};
    setZoomScale(target, offset, animated);
}

void ScrollableView::scrollViewDidScroll(ui::ScrollView&) { contentOffsetPublisher.send(contentOffset()); }
void ScrollableView::scrollViewWillBeginDragging(ui::ScrollView&) { scrollBeginPublisher.send(); }
void ScrollableView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    // When the view goes on gliding, scrollViewDidEndDecelerating sends the end instead, so each
    // drag ends once.
    if (!willDecelerate) scrollEndPublisher.send();
}
void ScrollableView::scrollViewDidEndDecelerating(ui::ScrollView&) { scrollEndPublisher.send(); }
void ScrollableView::scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) { zoomBeginPublisher.send(); }
void ScrollableView::scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) { zoomEndPublisher.send(); }

}  // namespace QuorUtils
