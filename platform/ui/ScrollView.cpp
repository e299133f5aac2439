/*
 * Scrolls by moving the origin of the view's own bounds, which serves as the content offset, so
 * offset changes end in setBounds(), where the delegate is told. Drags, wheel steps and
 * timer-driven motions all feed that offset. A drag or a wheel gesture finishes in endDrag(),
 * which picks a resting place and may start a decelerating motion. Zooming scales the view the
 * delegate names and sizes the content to match. Animations and deceleration share a single motion
 * timer.
 */
#include "ui/ScrollView.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch/Clock.hpp"

namespace ui {

namespace {
constexpr double frameInterval = 1.0 / 60;
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }
// Past an edge a drag moves the content half as far.
double rubberBand(double v, double lo, double hi) {
    // With lo = 0, a drag to -40 shows the content at -20.
    if (v < lo) return lo - (lo - v) * 0.5;
    if (v > hi) return hi + (v - hi) * 0.5;
    return v;
}
}  // namespace

ScrollView::ScrollView() { setup(); }
ScrollView::ScrollView(const gfx::Rect& frame) : View(frame) { setup(); }
ScrollView::~ScrollView() {
    // Both timer callbacks use a plain this, so neither timer may outlive the view.
    if (motion_) motion_->invalidate();
    if (wheelEnd_) wheelEnd_->invalidate();
}

void ScrollView::setup() {
    setClipsToBounds(true);
    pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
    pan_->cancelsTouchesInView = true;
    pan_->delaysTouchesEnded = false;
    addGestureRecognizer(pan_);
}

// Uses a plain pointer, as an object cannot outlive itself. The cast gives null when the subclass
// is not a ScrollViewDelegate, and then there is no delegate at all.
void ScrollView::setDelegateToSelf() {
    delegate_.reset();
    self_ = dynamic_cast<ScrollViewDelegate*>(this);
}

ScrollViewDelegate* ScrollView::delegate() const {
    if (self_) return self_;
    if (auto d = delegate_.lock()) return d.get();
    return nullptr;
}

void ScrollView::setContentSize(gfx::Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    insetsMaybeChanged();
}

void ScrollView::setBounds(const gfx::Rect& b) {
    const gfx::Rect before = bounds();
    View::setBounds(b);
    // The size is dealt with first, because it can decide which axes scroll and so which safe area
    // insets apply; the delegate then hears of the scroll with the insets up to date.
    if (before.size != b.size) insetsMaybeChanged();
    if (before.origin != b.origin)
        if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

// Neither clamps nor stops a running motion: runMotion() calls this on every tick. The overload
// with `animated` stops the motion first, even when `animated` is false.
void ScrollView::setContentOffset(gfx::Point offset) {
    auto b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
}

void ScrollView::setContentOffset(gfx::Point offset, bool animated) {
    stopMotion();
    // Already being there starts no timer, so scrollViewDidEndScrollingAnimation() is not called
    // either.
    if (!animated || offset == contentOffset()) {
        setContentOffset(offset);
        return;
    }
    runMotion(offset, 0.3, false);
}

void ScrollView::setContentInset(gfx::EdgeInsets insets) {
    contentInset_ = insets;
    insetsMaybeChanged();
}

void ScrollView::setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior) {
    adjustment_ = behavior;
    insetsMaybeChanged();
}

// Measures with the plain contentInset_: adjustedContentInset() asks this method which axes
// scroll, so using the adjusted insets here would recurse without end.
bool ScrollView::scrollsHorizontally() const {
    return alwaysBounceHorizontal || contentSize_.width + contentInset_.left + contentInset_.right > bounds().width();
}
bool ScrollView::scrollsVertically() const {
    return alwaysBounceVertical || contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().height();
}

gfx::EdgeInsets ScrollView::adjustedContentInset() const {
    gfx::EdgeInsets r = contentInset_;
    gfx::EdgeInsets safe = safeAreaInsets();
    bool vertical = false, horizontal = false;
    switch (adjustment_) {
    case ContentInsetAdjustmentBehavior::never: break;
    case ContentInsetAdjustmentBehavior::always: vertical = horizontal = true; break;
    case ContentInsetAdjustmentBehavior::automatic:
        // The top and bottom safe area count even when the content is too short to scroll; the
        // sides count only when it scrolls sideways. A top inset of 10 with a safe area of 47
        // gives 57.
        vertical = true;
        horizontal = scrollsHorizontally();
        break;
    case ContentInsetAdjustmentBehavior::scrollableAxes:
        vertical = scrollsVertically();
        horizontal = scrollsHorizontally();
        break;
    }
    if (vertical) { r.top += safe.top; r.bottom += safe.bottom; }
    if (horizontal) { r.left += safe.left; r.right += safe.right; }
    return r;
}

void ScrollView::insetsMaybeChanged() {
    auto now = adjustedContentInset();
    if (now == lastAdjusted_) return;
    // Stored before the hook and the delegate run, so a nested call that finds the same insets
    // returns at once.
    lastAdjusted_ = now;
    adjustedContentInsetDidChange();
    if (auto d = delegate()) d->scrollViewDidChangeAdjustedContentInset(*this);
}

gfx::Point ScrollView::minimumContentOffset() const {
    auto in = adjustedContentInset();
    return {-in.left, -in.top};
}

gfx::Point ScrollView::maximumContentOffset() const {
    auto in = adjustedContentInset();
    auto lo = minimumContentOffset();
    // Content 1000 high in bounds of 800, with insets of 47 and 34, scrolls from -47 to 234.
    // Content 300 high would give -466, so the lower limit wins and the range shrinks to the
    // single offset -47.
    return {std::max(lo.x, contentSize_.width + in.right - bounds().width()),
            std::max(lo.y, contentSize_.height + in.bottom - bounds().height())};
}

gfx::Point ScrollView::clamp(gfx::Point p) const {
    auto lo = minimumContentOffset(), hi = maximumContentOffset();
    return {clampTo(p.x, lo.x, hi.x), clampTo(p.y, lo.y, hi.y)};
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    pan_->setEnabled(enabled);
}

void ScrollView::setMinimumZoomScale(double scale) {
    minZoom_ = scale;
    // The pinch recognizer is made once, when the limits first differ, and stays from then on. The
    // current zoom is not pulled into new limits here; that waits for the next zoom.
    if (minZoom_ != maxZoom_ && !pinch_) {
        pinch_ = std::make_shared<PinchGestureRecognizer>([this](GestureRecognizer& g) { handlePinch(static_cast<PinchGestureRecognizer&>(g)); });
        addGestureRecognizer(pinch_);
    }
}

void ScrollView::setMaximumZoomScale(double scale) {
    maxZoom_ = scale;
    // Runs the check for the pinch recognizer again with the new maximum.
    setMinimumZoomScale(minZoom_);
}

void ScrollView::setZoomScale(double scale, bool animated) {
    if (!std::isfinite(scale)) return;
    // The inner max keeps the range valid when the maximum lies below the minimum: limits of 2 and
    // 1 allow just 2.
    scale = clampTo(scale, minZoom_, std::max(minZoom_, maxZoom_));
    if (animated) {
        stopMotion();
        runMotion(contentOffset(), 0.3, false, scale);
        return;
    }
    applyZoom(scale, std::nullopt, std::nullopt);
}

void ScrollView::setZoomScale(double scale, gfx::Point offset, bool animated) {
    if (!std::isfinite(scale)) return;
    scale = clampTo(scale, minZoom_, std::max(minZoom_, maxZoom_));
    stopMotion();
    if (animated) {
        runMotion(offset, 0.3, false, scale);
        return;
    }
    applyZoom(scale, std::nullopt, std::nullopt);
    setContentOffset(offset);
}

void ScrollView::zoom(const gfx::Rect& rect, bool animated) {
    auto d = delegate();
    auto zv = d ? d->viewForZooming(*this) : nullptr;
    if (!zv || rect.width() <= 0 || rect.height() <= 0) return;
    // `rect` is in the zoomed view's own unscaled coordinates, and the smaller ratio keeps all of
    // it visible. For bounds of 400x800, the rect at (100, 200) sized 100x100 gives min(4, 8) = 4;
    // its centre (150, 250) then leads to the offset (400, 600).
    double scale = std::min(bounds().width() / rect.width(), bounds().height() / rect.height());
    scale = clampTo(scale, minZoom_, std::max(minZoom_, maxZoom_));
    const gfx::Size content{zv->bounds().width() * scale, zv->bounds().height() * scale};
    gfx::Point offset{rect.midX() * scale - bounds().width() / 2, rect.midY() * scale - bounds().height() / 2};
    auto in = adjustedContentInset();
    // The limits are worked out here from the coming scale, because maximumContentOffset() still
    // uses the content size of the present zoom.
    offset.x = clampTo(offset.x, -in.left, std::max(-in.left, content.width + in.right - bounds().width()));
    offset.y = clampTo(offset.y, -in.top, std::max(-in.top, content.height + in.bottom - bounds().height()));
    stopMotion();
    if (animated) {
        runMotion(offset, 0.3, false, scale);
    } else {
        applyZoom(scale, std::nullopt, std::nullopt);
        setContentOffset(offset);
    }
}

void ScrollView::applyZoom(double scale, std::optional<gfx::Point> anchorInZoomView, std::optional<gfx::Point> anchorInBounds) {
    auto d = delegate();
    auto zv = d ? d->viewForZooming(*this) : nullptr;
    if (!zv) return;
    zoom_ = scale;
    zv->setTransform(gfx::AffineTransform::makeScale(scale, scale));
    // Sets the new content size before the offset moves, so delegates told of the scroll see both
    // at the same scale.
    placeZoomView();
    // The bounds anchor includes the current offset, so the origin is taken off to get its place
    // on screen. Point 100 of the view at scale 2 lies at 200; with the fingers 50 from the left
    // edge the offset becomes 150.
    if (anchorInZoomView && anchorInBounds) {
        // Keep the pinched point under the fingers.
        gfx::Point offset{anchorInZoomView->x * scale - (anchorInBounds->x - bounds().origin.x),
                          anchorInZoomView->y * scale - (anchorInBounds->y - bounds().origin.y)};
        setContentOffset(offset);
    }
    if (d) d->scrollViewDidZoom(*this);
}

void ScrollView::placeZoomView() {
    auto d = delegate();
    auto zv = d ? d->viewForZooming(*this) : nullptr;
    // A view that is not a direct subview is left where it is, and the content size with it.
    if (!zv || zv->superview().get() != this) return;
    const gfx::Size size{zv->bounds().width() * zoom_, zv->bounds().height() * zoom_};
    auto anchor = zv->layer()->anchorPoint();
    // The layer scales around its anchor point, so the position has to grow with the zoom to keep
    // the top left corner at the content's origin. A 100 point side with anchor 0.5 at zoom 2 gets
    // position 100 and covers 0 to 200.
    zv->layer()->setPosition({anchor.x * size.width, anchor.y * size.height});
    setContentSize(size);
}

void ScrollView::didApplyEngineFrames() { placeZoomView(); }

void ScrollView::layoutSubviews() {
    View::layoutSubviews();
    placeZoomView();
    insetsMaybeChanged();
}

// Halts at the current offset without jumping to the end. A cut-off deceleration is still reported
// as ended, while a cut-off animation gets no closing call.
void ScrollView::stopMotion() {
    if (!motion_) return;
    motion_->invalidate();
    motion_.reset();
    if (decelerating_) {
        decelerating_ = false;
        if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
    }
}

void ScrollView::runMotion(gfx::Point to, double duration, bool decelerating, std::optional<double> toScale) {
    const gfx::Point from = contentOffset();
    const double fromScale = zoom_;
    // Progress comes from elapsed time, not from counted ticks, so late ticks skip ahead and the
    // duration holds.
    const double start = dispatch::uptime();
    decelerating_ = decelerating;
    auto weak = std::weak_ptr<View>(shared());
    motion_ = dispatch::Timer::scheduledTimer(frameInterval, true, [=, this](dispatch::Timer& timer) {
        // Keeps the view alive for the whole tick, as the delegate calls below may drop its last
        // owner.
        auto keep = weak.lock();
        if (!keep) {
            timer.invalidate();
            return;
        }
        // Halfway through, a deceleration has covered 1 - 0.125 = 0.875 of the way and an
        // animation 0.75.
        double t = std::min(1.0, (dispatch::uptime() - start) / duration);
        // Decelerating: the remaining distance shrinks like the velocity; animated: ease out.
        double k = decelerating ? 1 - std::pow(1 - t, 3) : 1 - (1 - t) * (1 - t);
        if (toScale) applyZoom(fromScale + (*toScale - fromScale) * k, std::nullopt, std::nullopt);
        setContentOffset({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
        if (t < 1) return;
        // The timer is dropped before the delegate is told, so a motion started from that call is
        // not cleared afterwards.
        timer.invalidate();
        motion_.reset();
        auto d = delegate();
        if (decelerating_) {
            decelerating_ = false;
            if (d) d->scrollViewDidEndDecelerating(*this);
        } else if (toScale) {
            if (d) d->scrollViewDidEndZooming(*this, d->viewForZooming(*this).get(), zoom_);
        } else if (d) {
            d->scrollViewDidEndScrollingAnimation(*this);
        }
    });
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    auto d = delegate();
    switch (pan.state()) {
    case GestureState::began:
        stopMotion();
        tracking_ = dragging_ = true;
        panStart_ = contentOffset();
        if (d) d->scrollViewWillBeginDragging(*this);
        [[fallthrough]];
    case GestureState::changed: {
        // While a pinch is active it sets the offset itself.
        if (zooming_) return;
        auto tr = pan.translation(this);
        // translation() is in this view's bounds space, which moves with the offset.
        auto lo = minimumContentOffset(), hi = maximumContentOffset();
        // Each step is computed from the offset at the start of the drag, so steps do not add up
        // errors and the rubber band eases back when the finger returns. An axis that does not
        // scroll keeps its starting offset.
        gfx::Point p = panStart_;
        if (scrollsHorizontally()) {
            double x = panStart_.x - tr.x;
            p.x = bounces ? rubberBand(x, lo.x, hi.x) : clampTo(x, lo.x, hi.x);
        }
        if (scrollsVertically()) {
            double y = panStart_.y - tr.y;
            p.y = bounces ? rubberBand(y, lo.y, hi.y) : clampTo(y, lo.y, hi.y);
        }
        setContentOffset(p);
        break;
    }
    case GestureState::ended:
    case GestureState::cancelled: {
        tracking_ = dragging_ = false;
        auto v = pan.velocity(nullptr);
        // In points per millisecond, with the sign turned because the offset moves against the
        // finger.
        gfx::Point velocity{scrollsHorizontally() ? -v.x / 1000 : 0, scrollsVertically() ? -v.y / 1000 : 0};
        if (pan.state() == GestureState::cancelled) velocity = {};
        // The sum of r + r² + r³ and so on, the distance covered when the velocity shrinks by r
        // each millisecond. A rate of 0.998 gives about 499, so 1 point per millisecond carries
        // about 499 points.
        const double projection = decelerationRate / (1 - decelerationRate);
        gfx::Point target{contentOffset().x + velocity.x * projection, contentOffset().y + velocity.y * projection};
        if (isPagingEnabled && bounds().width() > 0 && bounds().height() > 0) {
            // Moves at most one page from where the drag began, whatever the speed. With pages of
            // 400 and a start at 400, letting go at 500 without speed returns to 400, while a
            // velocity of 0.1 goes on to 800. endDrag() clamps a page beyond either end.
            auto page = [](double start, double pos, double v, double size) {
                double base = std::round(start / size);
                double moved = (pos - start) / size;
                if (v > 0.05 || moved > 0.5) return (base + 1) * size;
                if (v < -0.05 || moved < -0.5) return (base - 1) * size;
                return base * size;
            };
            target = {page(panStart_.x, contentOffset().x, velocity.x, bounds().width()),
                      page(panStart_.y, contentOffset().y, velocity.y, bounds().height())};
        }
        endDrag(target, velocity);
        break;
    }
    default: break;
    }
}

void ScrollView::endDrag(gfx::Point target, gfx::Point velocity, std::optional<double> duration) {
    auto d = delegate();
    // restingContentOffset() can replace the projected target before the delegate sees it. The
    // target is clamped again after that call in case it was moved out of range.
    target = clamp(restingContentOffset(target, velocity));
    if (d) d->scrollViewWillEndDragging(*this, velocity, target);
    target = clamp(target);
    // A target less than half a point away counts as reached, and no motion starts.
    const bool decelerate = std::hypot(target.x - contentOffset().x, target.y - contentOffset().y) >= 0.5;
    if (d) d->scrollViewDidEndDragging(*this, decelerate);
    if (decelerate) {
        if (d) d->scrollViewWillBeginDecelerating(*this);
        double speed = std::hypot(velocity.x, velocity.y) * 1000;
        double distance = std::hypot(target.x - contentOffset().x, target.y - contentOffset().y);
        // The cubic curve in runMotion() starts at 3 * distance / duration, so this duration makes
        // the motion leave at the finger's speed: 300 points at 900 points per second take 1
        // second. A nearly still release has no speed to match and takes 0.35.
        if (!duration) duration = speed > 1 ? clampTo(3 * distance / speed, 0.25, 2.0) : 0.35;
        runMotion(target, *duration, true);
    }
}

bool ScrollView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != pan_.get()) return View::gestureRecognizerShouldBegin(recognizer);
    const bool horizontal = scrollsHorizontally(), vertical = scrollsVertically();
    // With both axes scrolling, or neither, no direction is preferred.
    if (horizontal == vertical) return true;
    // The direction is decided here, once: a drag across the only axis this
    // view scrolls belongs to the view around it (a page around a carousel).
    const auto moved = pan_->translation(nullptr);
    return horizontal ? std::abs(moved.x) >= std::abs(moved.y) : std::abs(moved.y) >= std::abs(moved.x);
}

bool ScrollView::canScroll(bool horizontal, double delta) const {
    if (!scrollEnabled_ || delta == 0 || !isUserInteractionEnabled()) return false;
    if (horizontal ? !scrollsHorizontally() : !scrollsVertically()) return false;
    const double at = horizontal ? contentOffset().x : contentOffset().y;
    const double lo = horizontal ? minimumContentOffset().x : minimumContentOffset().y;
    const double hi = horizontal ? maximumContentOffset().x : maximumContentOffset().y;
    // The slack absorbs rounding, so a view resting at its edge counts as finished and the wheel
    // reaches the scroll view around it.
    return delta > 0 ? at < hi - 0.01 : at > lo + 0.01;
}

namespace {
// Axis the current wheel gesture keeps when its axes would move different views.
struct WheelGesture {
    double lastTime = -1;
    bool horizontal = false;
};
// Shared by all scroll views, since one wheel gesture may pass over several of them.
WheelGesture wheelGesture;
constexpr double wheelPause = 0.15;
}  // namespace

bool ScrollView::scrollByWheel(View& hit, gfx::Point delta) {
    const double now = dispatch::uptime();
    // The main axis is chosen on the first event after a pause and then kept, so a slight slant
    // midway does not switch views.
    if (wheelGesture.lastTime < 0 || now - wheelGesture.lastTime > wheelPause)
        wheelGesture.horizontal = std::abs(delta.x) > std::abs(delta.y);
    wheelGesture.lastTime = now;
    // The innermost scroll view, from the hit view upwards, that can still move along this axis in
    // this direction.
    auto target = [&](bool horizontal, double d) -> ScrollView* {
        for (View* v = &hit; v; v = v->superview().get())
            if (auto* sv = dynamic_cast<ScrollView*>(v); sv && sv->canScroll(horizontal, d)) return sv;
        return nullptr;
    };
    ScrollView* x = target(true, delta.x);
    ScrollView* y = target(false, delta.y);
    // Two different views would move at once, so the one on the minor axis is dropped: a mostly
    // vertical wheel over a carousel moves just the page.
    if (x && y && x != y) (wheelGesture.horizontal ? y : x) = nullptr;
    if (!x && !y) return false;
    // Holds both views while they scroll, since delegate calls may remove them.
    auto keepX = x ? x->shared() : nullptr, keepY = y ? y->shared() : nullptr;
    if (x == y) {
        x->wheel(delta);
    } else {
        if (x) x->wheel({delta.x, 0});
        if (y) y->wheel({0, delta.y});
    }
    return true;
}

void ScrollView::wheel(gfx::Point delta) {
    auto d = delegate();
    // A pending end timer marks a wheel gesture in progress. Without one this is the first step,
    // reported as the start of a drag; later steps just push the end back.
    if (!wheelEnd_) {
        stopMotion();
        if (zooming_ || dragging_) return;
        wheelStart_ = contentOffset();
        if (d) d->scrollViewWillBeginDragging(*this);
    } else {
        wheelEnd_->invalidate();
    }
    // Clamped outright, so the wheel never stretches past an edge as a drag can.
    setContentOffset(clamp({contentOffset().x + delta.x, contentOffset().y + delta.y}));
    auto weak = std::weak_ptr<View>(shared());
    wheelEnd_ = dispatch::Timer::scheduledTimer(wheelPause, false, [weak, this](dispatch::Timer&) {
        if (auto keep = weak.lock()) endWheel();
    });
}

void ScrollView::endWheel() {
    // Cleared first, so a wheel step from here on begins a new gesture.
    wheelEnd_.reset();
    const gfx::Point at = contentOffset();
    gfx::Point target = at;
    if (isPagingEnabled && bounds().width() > 0 && bounds().height() > 0) {
        // A wheel turns pages the way it moved, however little.
        auto page = [](double start, double pos, double size) {
            // With pages of 400 and a start at 400, stopping at 430 turns to 800 and stopping at
            // 370 turns to 0.
            if (pos > start + 0.5) return std::ceil(pos / size) * size;
            if (pos < start - 0.5) return std::floor(pos / size) * size;
            return std::round(pos / size) * size;
        };
        target = {page(wheelStart_.x, at.x, bounds().width()), page(wheelStart_.y, at.y, bounds().height())};
    }
    // A slow drag in the wheel's direction, for layouts that snap.
    auto sign = [](double v) { return v > 0.5 ? 0.01 : v < -0.5 ? -0.01 : 0.0; };
    // The tiny velocity carries just a direction, so the duration is passed in rather than worked
    // out from it.
    endDrag(target, {sign(at.x - wheelStart_.x), sign(at.y - wheelStart_.y)}, 0.25);
}

void ScrollView::handlePinch(PinchGestureRecognizer& pinch) {
    auto d = delegate();
    auto zv = d ? d->viewForZooming(*this) : nullptr;
    if (!zv) return;
    switch (pinch.state()) {
    case GestureState::began:
        stopMotion();
        zooming_ = true;
        pinchStartScale_ = zoom_;
        d->scrollViewWillBeginZooming(*this, zv.get());
        [[fallthrough]];
    case GestureState::changed: {
        double s = pinchStartScale_ * pinch.scale;
        double lo = minZoom_, hi = std::max(minZoom_, maxZoom_);
        // Past a limit the excess counts by its square root: with a maximum of 4, a pinch asking
        // for 9 shows 6.
        if (!bouncesZoom) s = clampTo(s, lo, hi);
        else if (s < lo) s = lo * std::pow(s / lo, 0.5);
        else if (s > hi) s = hi * std::pow(s / hi, 0.5);
        gfx::Point inBounds = pinch.location(this);
        // Must be taken before applyZoom() changes zoom_, to find the point of the view now under
        // the fingers. It relies on placeZoomView() keeping that view at the content's origin.
        gfx::Point inZoom{inBounds.x / zoom_, inBounds.y / zoom_};
        applyZoom(s, inZoom, inBounds);
        break;
    }
    case GestureState::ended:
    case GestureState::cancelled: {
        zooming_ = false;
        double s = clampTo(zoom_, minZoom_, std::max(minZoom_, maxZoom_));
        // Returns from a stretched zoom at once. The offset is clamped afterwards, because the
        // allowed range depends on the final content size.
        if (s != zoom_) applyZoom(s, std::nullopt, std::nullopt);
        setContentOffset(clamp(contentOffset()));
        // Fetched again, as the calls above may have changed the delegate.
        d = delegate();
        if (d) d->scrollViewDidEndZooming(*this, zv.get(), zoom_);
        break;
    }
    default: break;
    }
}

}  // namespace ui
