/*
 * Hosts one view inside a scroll view, reports changes of its bounds, and supplies the fitting,
 * centring and zoom publishing that subclasses build on. hostContent places the view in an inner
 * ContentView, whose layout calls lead to contentBoundsChanged. Zooming by the user arrives in
 * scrollViewDidZoom, which publishes the scale and centres the content again.
 */
#include "QuorUtils/Views/ZoomingScrollView.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "QuorUtils/UI/ViewHelpers.hpp"

namespace QuorUtils {

// Tells its owner when the hosted view's bounds change.
class ZoomingScrollView::ContentView : public ui::View {
public:
    void didApplyEngineFrames() override { check(); }
    void layoutSubviews() override {
        ui::View::layoutSubviews();
        check();
    }
    void check() {
        std::optional<gfx::Rect> now;
        if (!subviews().empty())
            now = subviews().front()->bounds();
        if (now == last_)
            return;
        // Stored before the callback, so a layout caused by it finds equal bounds and does not
        // call again.
        last_ = now;
        if (onChange)
            onChange();
    }
    std::function<void()> onChange;
    std::optional<gfx::Rect> last_;
};

ZoomingScrollView::ZoomingScrollView(const gfx::Rect& frame) : ui::ScrollView(frame) {
    showsHorizontalScrollIndicator = false;
    showsVerticalScrollIndicator = false;
    setClipsToBounds(false);
    setDelegateToSelf();
}

void ZoomingScrollView::setupView() {
    // Needs a shared owner, so it cannot run in the constructor; layoutSubviews and hostContent
    // call it, and only the first successful call builds anything.
    if (contentView_ || weak_from_this().expired())
        return;
    auto content = std::make_shared<ContentView>();
    // The scroll view owns the content view, so a strong pointer in its callback would form a
    // cycle and keep both alive.
    std::weak_ptr<ui::View> weak = shared();
    content->onChange = [weak] {
        if (auto self = weak.lock())
            static_cast<ZoomingScrollView&>(*self).contentBoundsChanged();
    };
    contentView_ = content;
    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(contentView_);
    // Pinned at the content's origin: the zoom places it and the hosted view
    // sizes it, so the scroll view's own size never stretches it.
    contentView_->topAnchor().constraintEqualTo(topAnchor())->setActive(true);
    contentView_->leadingAnchor().constraintEqualTo(leadingAnchor())->setActive(true);
}

void ZoomingScrollView::layoutSubviews() {
    setupView();
    ui::ScrollView::layoutSubviews();
}

void ZoomingScrollView::hostContent(const std::shared_ptr<ui::View>& view) {
    setupView();
    if (!contentView_)
        return;
    if (!contentView_->subviews().empty())
        contentView_->subviews().front()->removeFromSuperview();
    // Forgets the old bounds, so a new view of exactly the same size is still reported.
    static_cast<ContentView&>(*contentView_).last_.reset();
    if (view)
        QuorUtils::addSubview(*contentView_, view, LayoutEdgeInsets::zero());
}

ZoomingScrollView::Fit ZoomingScrollView::fitting() const {
    const gfx::Size content = contentView_ ? contentView_->bounds().size : gfx::Size{};
    // A 400 by 800 view with content of 1000 by 1000 gives 0.4 and 0.8.
    return {bounds().width() / content.width, bounds().height() / content.height};
}

bool ZoomingScrollView::publishZoomScale() {
    // Zero, infinite and NaN scales are not published; scrollViewDidZoom then leaves the insets
    // alone too.
    if (!std::isnormal(zoomScale()))
        return false;
    zoomScalePublisher.send(zoomScale());
    return true;
}

void ZoomingScrollView::centerContent() {
    // Content 400 high in a view of 800 gets 200 above and below; content larger than the view
    // gets 0.
    const double vertical = std::max(0.0, (bounds().height() - contentSize().height) * 0.5);
    const double horizontal = std::max(0.0, (bounds().width() - contentSize().width) * 0.5);
    setContentInset({vertical, horizontal, vertical, horizontal});
}

void ZoomingScrollView::scrollViewDidZoom(ui::ScrollView&) {
    if (publishZoomScale())
        centerContent();
}

} // namespace QuorUtils
