#pragma once

#include <memory>

#include "QuorUtils/Views/ZoomingScrollView.hpp"

namespace Pictora {

// A zoomable container for a photo and its overlays: fits the hosted view,
// allows zooming in to three times the fit, centres it while it is smaller
// than the view and publishes the zoom scale. Refits as soon as the hosted
// view's size changes. Use on the main thread.
class ScrollableView : public QuorUtils::ZoomingScrollView {
public:
    ScrollableView();
    explicit ScrollableView(const gfx::Rect& frame);
    std::string className() const override { return "ScrollableView"; }

    // Replaces the hosted view; a refit follows at once and again from the main queue.
    void setContent(const std::shared_ptr<ui::View>& view);
    void fitZoomScale();

protected:
    void contentBoundsChanged() override { fitZoomScale(); }
};

} // namespace Pictora
