/*
 * Hosts one view and sets the zoom range from the scale at which it fits.
 */
#include "Pictora/Views/ScrollableView.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace Pictora {

ScrollableView::ScrollableView() : ScrollableView(gfx::Rect{}) {}

ScrollableView::ScrollableView(const gfx::Rect& frame) : QuorUtils::ZoomingScrollView(frame) {}

void ScrollableView::setContent(const std::shared_ptr<ui::View>& view) {
    hostContent(view);
    // The queued refit holds the view weakly, so it does nothing once the view is gone.
    auto weak = std::weak_ptr<ui::View>(shared());
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            static_cast<ScrollableView&>(*self).fitZoomScale();
    });
    layoutIfNeeded();
}

void ScrollableView::fitZoomScale() {
    layoutIfNeeded();
    if (!contentView())
        return;
    const double fit = fitting().scale();
    // A fit of 0.5 allows zooming from 0.5 to 1.5. The limits are set before the scale, which
    // starts at the minimum.
    setMinimumZoomScale(fit);
    setMaximumZoomScale(fit * 3);
    setZoomScale(minimumZoomScale());
    publishZoomScale();
    centerContent();
}

} // namespace Pictora
