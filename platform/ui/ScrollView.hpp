#pragma once

#include <functional>
#include <memory>

#include "dispatch/Timer.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/View.hpp"

namespace ui {

class ScrollView;

// Callbacks of a scroll view, in the order the platform sends them: will
// begin dragging, did scroll..., will end dragging (the target offset may be
// changed), did end dragging (decelerate or not), will begin decelerating,
// did scroll..., did end decelerating; zooming: will begin zooming, did
// zoom..., did end zooming.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // `velocity` in points per millisecond; `targetContentOffset` may be changed.
    virtual void scrollViewWillEndDragging(ScrollView&, gfx::Point velocity, gfx::Point& targetContentOffset) {
        (void)velocity; (void)targetContentOffset;
    }
    virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) { (void)willDecelerate; }
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual std::shared_ptr<View> viewForZooming(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* view) { (void)view; }
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View* view, double scale) { (void)view; (void)scale; }
    virtual void scrollViewDidChangeAdjustedContentInset(ScrollView&) {}
};

enum class ContentInsetAdjustmentBehavior { automatic, scrollableAxes, never, always };

// A view whose bounds origin is the content offset: dragging scrolls it,
// a pinch zooms the delegate's view for zooming, and a released drag
// decelerates on the dispatch clock.
class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const gfx::Rect& frame);
    ~ScrollView() override;
    std::string className() const override { return "UIScrollView"; }

    // Weakly held; setDelegateToSelf() for a scroll view that is its own delegate.
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); self_ = nullptr; }
    void setDelegateToSelf();
    ScrollViewDelegate* delegate() const;

    gfx::Size contentSize() const { return contentSize_; }
    void setContentSize(gfx::Size size);
    gfx::Point contentOffset() const { return bounds().origin; }
    void setContentOffset(gfx::Point offset);
    // Animated on the dispatch clock; ends with did end scrolling animation.
    void setContentOffset(gfx::Point offset, bool animated);
    gfx::EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(gfx::EdgeInsets insets);
    ContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return adjustment_; }
    void setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior);
    // The content inset plus the safe area the behaviour adds.
    gfx::EdgeInsets adjustedContentInset() const;
    virtual void adjustedContentInsetDidChange() {}
    // Smallest and largest offsets of the content.
    gfx::Point minimumContentOffset() const;
    gfx::Point maximumContentOffset() const;

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled = false;
    bool bounces = true;
    bool bouncesZoom = true;
    bool alwaysBounceVertical = false;
    bool alwaysBounceHorizontal = false;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    // Fraction of velocity kept per millisecond.
    double decelerationRate = 0.998;
    static constexpr double normalDecelerationRate = 0.998;
    static constexpr double fastDecelerationRate = 0.99;

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }
    bool isZoomBouncing() const { return false; }

    // Zoom.
    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double scale);
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double scale);
    double zoomScale() const { return zoom_; }
    void setZoomScale(double scale, bool animated = false);
    // Shows `rect` (in the zooming view's coordinates) as large as the limits allow.
    virtual void zoom(const gfx::Rect& rect, bool animated);
    // Both at once (one animation when animated).
    void setZoomScale(double scale, gfx::Point offset, bool animated);

    // A wheel or touchpad scroll over `hit`: each axis of `delta` (points, positive
    // towards the content's end) moves the innermost enclosing scroll view that
    // scrolls along it and has room left that way; the rest goes to its parents.
    // Delegates hear it as a drag; a pause ends it (paging scroll views settle on
    // a page). False when nothing moved.
    static bool scrollByWheel(View& hit, gfx::Point delta);

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    // Present once the zoom limits differ.
    const std::shared_ptr<PinchGestureRecognizer>& pinchGestureRecognizer() const { return pinch_; }

    void setBounds(const gfx::Rect& bounds) override;
    void layoutSubviews() override;

    // A drag that starts across the only axis this view scrolls is left to the views around it.
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

protected:
    void didApplyEngineFrames() override;
    // Where a released drag comes to rest before the delegate may change it (collection layouts override).
    virtual gfx::Point restingContentOffset(gfx::Point proposed, gfx::Point velocity) const { (void)velocity; return proposed; }

private:
    void setup();
    void handlePan(PanGestureRecognizer& pan);
    void handlePinch(PinchGestureRecognizer& pinch);
    void placeZoomView();
    void applyZoom(double scale, std::optional<gfx::Point> anchorInZoomView, std::optional<gfx::Point> anchorInBounds);
    void stopMotion();
    void runMotion(gfx::Point to, double duration, bool decelerating, std::optional<double> toScale = std::nullopt);
    bool scrollsHorizontally() const;
    bool scrollsVertically() const;
    gfx::Point clamp(gfx::Point p) const;
    void insetsMaybeChanged();
    bool canScroll(bool horizontal, double delta) const;
    void wheel(gfx::Point delta);
    void endWheel();
    // Where a released drag goes, as the delegate may change it, and the motion there.
    void endDrag(gfx::Point target, gfx::Point velocity, std::optional<double> duration = std::nullopt);

    std::weak_ptr<ScrollViewDelegate> delegate_;
    ScrollViewDelegate* self_ = nullptr;
    gfx::Size contentSize_;
    gfx::EdgeInsets contentInset_;
    gfx::EdgeInsets lastAdjusted_;
    ContentInsetAdjustmentBehavior adjustment_ = ContentInsetAdjustmentBehavior::automatic;
    bool scrollEnabled_ = true;
    bool tracking_ = false, dragging_ = false, decelerating_ = false, zooming_ = false;
    double minZoom_ = 1, maxZoom_ = 1, zoom_ = 1;
    gfx::Point panStart_;
    double pinchStartScale_ = 1;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    std::shared_ptr<dispatch::Timer> motion_;
    std::shared_ptr<dispatch::Timer> wheelEnd_;
    gfx::Point wheelStart_;
};

}  // namespace ui
