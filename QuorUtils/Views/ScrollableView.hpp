#pragma once

#include <memory>
#include <optional>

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
class ScrollableView : public ui::ScrollView, public ui::ScrollViewDelegate {
public:
    ScrollableView();
    explicit ScrollableView(const gfx::Rect& frame);
    ~ScrollableView() override;

    rx::CurrentValueSubject<double> zoomScalePublisher{1.0};
    rx::CurrentValueSubject<gfx::Point> contentOffsetPublisher{gfx::Point{}};
    rx::PassthroughSubject<rx::Void> scrollBeginPublisher, scrollEndPublisher, zoomBeginPublisher, zoomEndPublisher;
    // How far below the fitting scale a person may zoom out.
    double overZoomOutRatio = 1.0;

    const std::shared_ptr<ui::View>& contentView() { setupView(); return contentView_; }
    const std::optional<ScrollViewParams>& initialScrollViewParams() const { return initial_; }

    bool isPinchZoomEnabled() const;
    void setPinchZoomEnabled(bool enabled);

    void setContent(const std::shared_ptr<ui::View>& view, std::optional<ScrollViewParams> initialScrollViewParams = std::nullopt);
    void updateZoomScales();
    void refreshZoom() { updateZoomScales(); }
    // Shows `rect` (content coordinates) at three quarters of the view, within the limits.
    void zoom(const gfx::Rect& rect, bool animated) override;

    // Delegate of itself.
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override { return contentView_; }
    void scrollViewDidZoom(ui::ScrollView&) override;
    void scrollViewDidScroll(ui::ScrollView&) override;
    void scrollViewWillBeginDragging(ui::ScrollView&) override;
    void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;
    void scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) override;
    void scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) override;

    void layoutSubviews() override;
    void didMoveToSuperview() override { setupView(); }

private:
    class ContentView;
    // Subviews join once the view is owned, so setup runs on first use.
    void setupView();
    void centre();
    void contentBoundsChanged();
    bool setUp_ = false;
    std::shared_ptr<ui::View> contentView_;
    std::optional<ScrollViewParams> initial_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace QuorUtils
