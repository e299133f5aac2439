#pragma once

#include <memory>
#include <optional>

#include "QuorUtils/Views/ZoomingScrollView.hpp"
#include "rx/Subjects.hpp"
#include "ui/ScrollView.hpp"

namespace QuorUtils {

// A scroll view's zoom and position, to bring it back later.
struct ScrollViewParams {
    double zoomScale = 1;
    gfx::Point contentOffset;
    gfx::EdgeInsets contentInset;
    gfx::Size contentSize;
    ScrollViewParams() = default;
    explicit ScrollViewParams(const ui::ScrollView& scrollView);
};

// Hosts one view, fits it to the visible area and keeps it centred while it
// is smaller than the view; publishes zoom, offset and the ends of gestures.
class ScrollableView : public ZoomingScrollView {
public:
    ScrollableView();
    explicit ScrollableView(const gfx::Rect& frame);

    rx::CurrentValueSubject<gfx::Point> contentOffsetPublisher{gfx::Point{}};
    rx::PassthroughSubject<rx::Void> scrollBeginPublisher, scrollEndPublisher, zoomBeginPublisher, zoomEndPublisher;
    // How far below the fitting scale a person may zoom out.
    double overZoomOutRatio = 1.0;

    const std::optional<ScrollViewParams>& initialScrollViewParams() const { return initial_; }

    bool isPinchZoomEnabled() const;
    void setPinchZoomEnabled(bool enabled);

    void setContent(const std::shared_ptr<ui::View>& view, std::optional<ScrollViewParams> initialScrollViewParams = std::nullopt);
    void updateZoomScales();
    void refreshZoom() { updateZoomScales(); }
    // Shows `rect` (content coordinates) at three quarters of the view, within the limits.
    void zoom(const gfx::Rect& rect, bool animated) override;

    // Delegate of itself.
    void scrollViewDidScroll(ui::ScrollView&) override;
    void scrollViewWillBeginDragging(ui::ScrollView&) override;
    void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;
    void scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) override;
    void scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) override;

protected:
    // Refits on the main queue.
    void contentBoundsChanged() override;

private:
    std::optional<ScrollViewParams> initial_;
};

}  // namespace QuorUtils
