#pragma once

#include <memory>

#include "rx/Subjects.hpp"
#include "ui/ScrollView.hpp"

namespace QuorUtils {

// What the zoomable scroll views have in common: a scroll view that is its own
// delegate, zooms one view holding the hosted content, publishes every normal
// zoom scale and keeps content smaller than itself centred. Subclasses decide
// how the content is fitted.
class ZoomingScrollView : public ui::ScrollView, public ui::ScrollViewDelegate {
public:
    rx::CurrentValueSubject<double> zoomScalePublisher{1.0};

    // The zooming view; the hosted content lives inside it.
    const std::shared_ptr<ui::View>& contentView() {
        setupView();
        return contentView_;
    }
    // Insets that centre content smaller than the view.
    void centerContent();

    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override { return contentView_; }
    // Publishes and centres, for a normal zoom scale only.
    void scrollViewDidZoom(ui::ScrollView&) override;

    void layoutSubviews() override;
    void didMoveToSuperview() override { setupView(); }

protected:
    explicit ZoomingScrollView(const gfx::Rect& frame);

    // The scale at which the zooming view fits the visible area, and the two
    // ratios it is the smaller of.
    struct Fit {
        double widthRatio = 0, heightRatio = 0;
        double scale() const { return widthRatio < heightRatio ? widthRatio : heightRatio; }
    };
    Fit fitting() const;
    // Sends the zoom scale when it is a normal number; tells whether it did.
    bool publishZoomScale();
    // Replaces the hosted view; the new one is pinned to the zooming view's edges.
    void hostContent(const std::shared_ptr<ui::View>& view);
    // The hosted view's bounds changed (first seen after hosting, too); runs
    // inside the layout pass that changed them.
    virtual void contentBoundsChanged() = 0;

private:
    class ContentView;
    // Subviews join once the view is owned, so setup runs on first use.
    void setupView();
    std::shared_ptr<ui::View> contentView_;
};

} // namespace QuorUtils
