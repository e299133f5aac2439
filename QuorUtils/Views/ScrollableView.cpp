#include "QuorUtils/Views/ScrollableView.hpp"

#include <algorithm>
#include <cmath>

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorUtils {

ScrollViewParams::ScrollViewParams(const ui::ScrollView& scrollView)
    : zoomScale(scrollView.zoomScale()),
      contentOffset(scrollView.contentOffset()),
      contentInset(scrollView.contentInset()),
      contentSize(scrollView.contentSize()) {}

// The zooming view; tells its owner when the hosted content's bounds change.
class ScrollableView::ContentView : public ui::View {
public:
    explicit ContentView(ScrollableView* owner) : owner_(owner) {}
    void didApplyEngineFrames() override { check(); }
    void layoutSubviews() override {
        ui::View::layoutSubviews();
        check();
    }
    void check() {
        std::optional<gfx::Rect> now;
        if (!subviews().empty()) now = subviews().front()->bounds();
        if (now == last_) return;
        last_ = now;
        if (owner_) owner_->contentBoundsChanged();
    }
    void reset() { last_.reset(); }
    ScrollableView* owner_;
    std::optional<gfx::Rect> last_;
};

ScrollableView::ScrollableView() : ScrollableView(gfx::Rect{}) {}

ScrollableView::ScrollableView(const gfx::Rect& frame) : ui::ScrollView(frame) {
    showsHorizontalScrollIndicator = false;
    showsVerticalScrollIndicator = false;
    setClipsToBounds(false);
    setDelegateToSelf();
}

ScrollableView::~ScrollableView() {
    *alive_ = false;
    if (auto* c = dynamic_cast<ContentView*>(contentView_.get())) c->owner_ = nullptr;
}

void ScrollableView::setupView() {
    if (setUp_ || weak_from_this().expired()) return;
    setUp_ = true;
    contentView_ = std::make_shared<ContentView>(this);
    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(contentView_);
    // Pinned at the content's origin; the zoom places it, its content sizes it.
    contentView_->topAnchor().constraintEqualTo(topAnchor())->setActive(true);
    contentView_->leadingAnchor().constraintEqualTo(leadingAnchor())->setActive(true);
}

bool ScrollableView::isPinchZoomEnabled() const { return pinchGestureRecognizer() && pinchGestureRecognizer()->isEnabled(); }

void ScrollableView::setPinchZoomEnabled(bool enabled) {
    if (auto& p = pinchGestureRecognizer()) p->setEnabled(enabled);
}

void ScrollableView::setContent(const std::shared_ptr<ui::View>& view, std::optional<ScrollViewParams> initialScrollViewParams) {
    setupView();
    initial_ = std::move(initialScrollViewParams);
    if (contentView_ && !contentView_->subviews().empty()) contentView_->subviews().front()->removeFromSuperview();
    if (auto* c = dynamic_cast<ContentView*>(contentView_.get())) c->reset();
    if (contentView_ && view) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        contentView_->insertSubview(view, contentView_->subviews().size());
        pinEdges(*view, *contentView_, LayoutEdgeInsets::zero());
    }
    layoutIfNeeded();
}

void ScrollableView::contentBoundsChanged() {
    std::weak_ptr<bool> alive = alive_;
    auto weak = std::weak_ptr<ui::View>(shared());
    dispatch::DispatchQueue::main().async([weak, alive, this] {
        auto keep = weak.lock();
        if (keep && !alive.expired()) updateZoomScales();
    });
}

void ScrollableView::layoutSubviews() {
    setupView();
    ui::ScrollView::layoutSubviews();
}

void ScrollableView::updateZoomScales() {
    layoutIfNeeded();
    if (!contentView_) return;
    const double widthRatio = bounds().width() / contentView_->bounds().width();
    const double heightRatio = bounds().height() / contentView_->bounds().height();
    const double fit = std::min(widthRatio, heightRatio);
    const double divisor = widthRatio < heightRatio ? 1 : overZoomOutRatio;
    setMinimumZoomScale(fit / divisor);
    setMaximumZoomScale(fit * 8);
    if (!initial_) {
        setZoomScale(fit);
    } else {
        setZoomScale(initial_->zoomScale);
        setContentOffset(initial_->contentOffset);
        initial_.reset();
    }
    if (std::isnormal(zoomScale())) zoomScalePublisher.send(zoomScale());
    centre();
}

void ScrollableView::centre() {
    const double vertical = std::max(0.0, (bounds().height() - contentSize().height) * 0.5);
    const double horizontal = std::max(0.0, (bounds().width() - contentSize().width) * 0.5);
    setContentInset({vertical, horizontal, vertical, horizontal});
}

void ScrollableView::zoom(const gfx::Rect& r, bool animated) {
    const auto b = bounds();
    const double current = zoomScale();
    const gfx::Size size = contentSize();
    const double scale = std::min(b.height() / r.height(), b.width() / r.width());
    const double target = std::max(minimumZoomScale(), std::min(maximumZoomScale(), scale) * 0.75);
    const double heightAt = target * (size.height / current);
    const double widthAt = target * (size.width / current);
    const double vInset = std::max(0.0, (b.height() - heightAt) * 0.5);
    const double hInset = std::max(0.0, (b.width() - widthAt) * 0.5);
    const double wantedY = std::max(-vInset, target * (r.minY() - (b.height() / target - r.height()) * 0.5));
    const double wantedX = std::max(-hInset, target * (r.minX() - (b.width() / target - r.width()) * 0.5));
    const gfx::Point offset{std::min(wantedX, hInset + widthAt - b.width()), std::min(wantedY, vInset + heightAt - b.height())};
    setZoomScale(target, offset, animated);
}

void ScrollableView::scrollViewDidZoom(ui::ScrollView&) {
    if (!std::isnormal(zoomScale())) return;
    zoomScalePublisher.send(zoomScale());
    centre();
}

void ScrollableView::scrollViewDidScroll(ui::ScrollView&) { contentOffsetPublisher.send(contentOffset()); }
void ScrollableView::scrollViewWillBeginDragging(ui::ScrollView&) { scrollBeginPublisher.send(); }
void ScrollableView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    if (!willDecelerate) scrollEndPublisher.send();
}
void ScrollableView::scrollViewDidEndDecelerating(ui::ScrollView&) { scrollEndPublisher.send(); }
void ScrollableView::scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) { zoomBeginPublisher.send(); }
void ScrollableView::scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) { zoomEndPublisher.send(); }

}  // namespace QuorUtils
