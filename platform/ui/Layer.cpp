/*
 * Keeps a tree of layers whose setters change a model state at once, and works out the animated
 * look from it on demand. The setters here move the layer's display version and a process-wide
 * generation; those that can animate also hand an open animation block the value shown before the
 * change. An added animation is copied, listed under its key and given a scheduled end, and
 * presentation() replays the list over a copy of the model at animationTime(). A running animation
 * ends through stop(), which settles its schedule entry, the running count and didStop. Gradient
 * and shape layers draw from the state passed to them.
 */
#include "ui/Layer.hpp"

#include <algorithm>
#include <limits>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/RunLoop.hpp"
#include "ui/Renderer.hpp"
#include "ui/Screen.hpp"
#include "ui/View.hpp"
#include "ui/Window.hpp"
#include "ui/WindowHost.hpp"

namespace ui {

namespace detail {
bool inAnimationBlock();
void recordLayerChange(Layer& layer, const std::string& keyPath, const AnimationValue& from);
}  // namespace detail

namespace {
// The counters use relaxed order because they just tell that something changed; no other data is
// published through them.
std::atomic<std::uint64_t> generation{1};
std::atomic<std::uint64_t> everywhere{1};
// Raised once in addAnimation() and lowered once in stop(), so a new way of ending an animation
// has to go through stop().
std::atomic<std::size_t> running{0};
// Starts at 1 because id 0 marks a finished animation that stays in the list to fill.
std::atomic<std::uint64_t> nextAnimationId{1};
// The scheduled end of each running animation (deadline and schedule entry), taken
// back when the animation goes before it: a bar fed a new animation at every small
// step leaves no wake-up behind for each one it replaced. Main thread only.
std::unordered_map<std::uint64_t, std::pair<double, std::uint64_t>>& scheduledEnds() {
    // Never deleted, so a layer destroyed during static destruction can still look up its entries.
    static auto* ends = new std::unordered_map<std::uint64_t, std::pair<double, std::uint64_t>>();
    return *ends;
}
std::atomic<std::uint64_t> nextLayerId{1};
// Main thread only, as layers are.
std::optional<double> frozenTime;
// Counts nested FrozenTime guards; the time stays frozen until the outermost one goes.
int frozenDepth = 0;

// What the handle from watchChanges() points to, with its type hidden behind shared_ptr<void>.
struct ChangeWatch {
    std::function<void()> changed;
};
// Holds weak references, so dropping the handle ends the watch. Dead entries stay until the next
// posted check sweeps them out.
std::vector<std::weak_ptr<ChangeWatch>> changeWatches;
// Lives while a check is posted; a loop that drops its work (a test's) lets it go.
std::weak_ptr<void> changeCheck;

// Merges a run of changes into one call. The posted block holds the token that changeCheck
// watches, so ten changes in a row post one block, and the nine later ones return at the first
// line.
void tellWatchers() {
    if (!changeCheck.expired()) return;
    auto posted = std::make_shared<char>();
    changeCheck = posted;
    dispatch::DispatchQueue::main().async([posted] {
        // Cleared before the watchers run, so a change made by a watcher posts a new check.
        // Otherwise the token this block still holds would swallow it.
        changeCheck.reset();
        std::erase_if(changeWatches, [](const auto& watch) { return watch.expired(); });
        // A watcher may drop itself or add another.
        const auto watches = changeWatches;
        // The locked pointer keeps a watch alive through its own call, even when the callback
        // drops the handle.
        for (const auto& weak : watches)
            if (auto watch = weak.lock()) watch->changed();
    });
}
}  // namespace

// Places the size around the anchor point, then moves it to the position. With size 100x40, anchor
// (0.5, 0.5) and position (200, 100), local is (-50, -20, 100, 40) and the frame (150, 80, 100,
// 40). The bounds origin plays no part here.
gfx::Rect LayerState::frame() const {
    gfx::Rect local{-anchorPoint.x * bounds.size.width, -anchorPoint.y * bounds.size.height, bounds.size.width,
                    bounds.size.height};
    if (transform.isIdentity()) return local.offsetBy(position.x, position.y);
    return local.applying(transform).offsetBy(position.x, position.y);
}

// Unlike frame(), this takes off the bounds origin, so moving that origin shifts the sublayers.
// With bounds (0, 30, 100, 40), a centred anchor and position (200, 100), the point (0, 30) goes
// to (-50, -20) and then to (150, 80).
gfx::AffineTransform LayerState::toSuperlayer() const {
    // bounds point -> anchor-relative -> transformed -> positioned.
    auto t = gfx::AffineTransform::makeTranslation(-bounds.origin.x - anchorPoint.x * bounds.size.width,
                                                   -bounds.origin.y - anchorPoint.y * bounds.size.height);
    // The transform stands between the two translations so that it turns and scales about the
    // anchor point.
    return t.concatenating(transform).concatenating(gfx::AffineTransform::makeTranslation(position.x, position.y));
}

Layer::Layer() : identifier_(nextLayerId.fetch_add(1, std::memory_order_relaxed)) { contentsScale_ = 1; }

// Running animations report their end with finished = false. The list is moved out first, so a
// didStop callback that still reaches this layer finds no animations in it.
Layer::~Layer() {
    auto list = std::move(animations_);
    for (auto& r : list) {
        if (r.id) stop(std::move(r), false);
    }
}

// The version tells which layer changed, the generation tells hosts to look at all, and the
// watchers hear of it later on the main queue.
void Layer::setNeedsDisplay() {
    ++displayVersion_;
    generation.fetch_add(1, std::memory_order_relaxed);
    if (!changeWatches.empty()) tellWatchers();
}

// The returned pointer is the sole strong reference to the watch; a caller that ignores it ends
// the watch at once.
std::shared_ptr<void> Layer::watchChanges(std::function<void()> changed) {
    auto watch = std::make_shared<ChangeWatch>(ChangeWatch{std::move(changed)});
    changeWatches.push_back(watch);
    return watch;
}
// Moves both counters, so a reader that polls displayGeneration() notices. No layer's
// displayVersion() moves, so such a reader must compare everywhereGeneration() too.
void Layer::setNeedsDisplayEverywhere() {
    everywhere.fetch_add(1, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_relaxed);
}
void Layer::setNeedsUpdate() { generation.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t Layer::displayGeneration() { return generation.load(std::memory_order_relaxed); }
std::uint64_t Layer::everywhereGeneration() { return everywhere.load(std::memory_order_relaxed); }

double Layer::animationTime() { return frozenTime ? *frozenTime : dispatch::uptime(); }
Layer::FrozenTime::FrozenTime() {
    // A nested guard keeps the time the outer one took, so all of them see the same instant.
    if (frozenDepth++ == 0) frozenTime = dispatch::uptime();
}
Layer::FrozenTime::~FrozenTime() {
    if (--frozenDepth == 0) frozenTime.reset();
}

bool Layer::hasRunningAnimations() const {
    return transition_ || std::any_of(animations_.begin(), animations_.end(), [](const Running& r) { return r.id != 0; });
}

// Works in each animation's own time and adds its begin back. With begin 100 and now 101,
// nextChange(1) returning 3 gives 103. The earliest of these wins, and a transition always answers
// now.
double Layer::nextPresentationChange() const {
    const double now = animationTime();
    if (transition_) return now;
    double next = std::numeric_limits<double>::infinity();
    for (const auto& r : animations_)
        if (r.id != 0) next = std::min(next, r.begin + r.animation->nextChange(now - r.begin));
    return next;
}

// The contents image is placed by its gravity and can reach past the bounds, hence the union
// rather than the bounds alone.
gfx::Rect Layer::drawnExtent(const LayerState& state) const {
    gfx::Rect extent = state.bounds;
    if (!contents_.empty())
        extent = extent.unionWith(Renderer::contentsRect(state.bounds, contents_.size(), contentsGravity_));
    if (view_) extent = extent.unionWith(view_->drawingExtent());
    return extent;
}
std::size_t Layer::runningAnimationCount() { return running.load(std::memory_order_relaxed); }

void Layer::changed(const std::string& keyPath, const LayerState& before) {
    (void)keyPath;
    (void)before;
    setNeedsDisplay();
}

#define LAYER_MUTATE(KEY, BODY)                                                   \
    do {                                                                          \
        std::optional<AnimationValue> from_;                                      \
        if (view_ && detail::inAnimationBlock()) from_ = value(presentation(), KEY); \
        BODY;                                                                     \
        setNeedsDisplay();                                                        \
        if (from_) detail::recordLayerChange(*this, KEY, *from_);                 \
    } while (0)

// Turns a frame into bounds size and position, keeping the bounds origin. With anchor (0.5, 0.5),
// the frame (10, 20, 100, 40) gives size 100x40 and position (60, 40). The transform is not
// divided out, so frame() reads back the same rectangle while the transform is the identity.
void Layer::setFrame(const gfx::Rect& f) {
    gfx::Rect r = f.standardized();
    if (r.isNull()) return;
    gfx::Rect b = model_.bounds;
    b.size = r.size;
    setBounds(b);
    setPosition({r.origin.x + model_.anchorPoint.x * r.size.width, r.origin.y + model_.anchorPoint.y * r.size.height});
}

void Layer::setBounds(const gfx::Rect& bounds) {
    // An equal value returns before anything is marked, so it costs no redraw and records no
    // animation.
    if (bounds == model_.bounds) return;
    LAYER_MUTATE("bounds", model_.bounds = bounds);
}

void Layer::setPosition(gfx::Point position) {
    if (position == model_.position) return;
    LAYER_MUTATE("position", model_.position = position);
}

// The position stays, so the frame moves. For a layer 100 wide at position x 60, going from anchor
// x 0.5 to 0 takes its left edge from 10 to 60. The change is not recorded for an animation block.
void Layer::setAnchorPoint(gfx::Point anchor) {
    model_.anchorPoint = anchor;
    setNeedsDisplay();
}

void Layer::setAffineTransform(const gfx::AffineTransform& transform) {
    if (transform == model_.transform) return;
    LAYER_MUTATE("transform", model_.transform = transform);
}

void Layer::setZPosition(double z) {
    zPosition_ = z;
    setNeedsDisplay();
}

void Layer::setOpacity(double opacity) {
    // Clamped before the comparison, so setting 1.5 on an opaque layer counts as no change.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == model_.opacity) return;
    LAYER_MUTATE("opacity", model_.opacity = opacity);
}

// Takes effect at once even in an animation block; value() has no key for it.
void Layer::setHidden(bool hidden) {
    model_.hidden = hidden;
    setNeedsDisplay();
}

void Layer::setBackgroundColor(std::optional<gfx::DynamicColor> color) {
    if (view_ && detail::inAnimationBlock()) {
        // Animate from and to clear when one side has no colour.
        gfx::DynamicColor clear{gfx::Color::clear()};
        // Read before the model changes, as in LAYER_MUTATE, so that the animation starts from the
        // colour on screen.
        auto from = presentation().backgroundColor.value_or(clear);
        model_.backgroundColor = color;
        setNeedsDisplay();
        detail::recordLayerChange(*this, "backgroundColor", from);
        return;
    }
    model_.backgroundColor = color;
    setNeedsDisplay();
}

// This setter and the border and shadow ones below have no test for an equal value: setting the
// same value again still marks the layer and, in an animation block, records a change.
void Layer::setCornerRadius(double radius) { LAYER_MUTATE("cornerRadius", model_.cornerRadius = std::max(0.0, radius)); }
void Layer::setMaskedCorners(unsigned corners) {
    // Bits that stand for no corner are dropped.
    maskedCorners_ = corners & layerAllCorners;
    setNeedsDisplay();
}
void Layer::setBorderWidth(double width) { LAYER_MUTATE("borderWidth", model_.borderWidth = std::max(0.0, width)); }
void Layer::setBorderColor(gfx::DynamicColor color) { LAYER_MUTATE("borderColor", model_.borderColor = color); }
void Layer::setShadowColor(gfx::DynamicColor color) { LAYER_MUTATE("shadowColor", model_.shadowColor = color); }
void Layer::setShadowOpacity(double opacity) {
    LAYER_MUTATE("shadowOpacity", model_.shadowOpacity = std::clamp(opacity, 0.0, 1.0));
}
void Layer::setShadowOffset(gfx::Size offset) { LAYER_MUTATE("shadowOffset", model_.shadowOffset = offset); }
void Layer::setShadowRadius(double radius) { LAYER_MUTATE("shadowRadius", model_.shadowRadius = std::max(0.0, radius)); }
// The path lies outside LayerState, so no key path reaches it and it changes without animation.
void Layer::setShadowPath(std::optional<gfx::Path> path) {
    shadowPath_ = std::move(path);
    setNeedsDisplay();
}
void Layer::setMasksToBounds(bool masks) {
    masksToBounds_ = masks;
    setNeedsDisplay();
}
void Layer::setContents(gfx::Image image) {
    contents_ = std::move(image);
    setNeedsDisplay();
}
void Layer::setContentsGravity(ContentsGravity gravity) {
    contentsGravity_ = gravity;
    setNeedsDisplay();
}
void Layer::setBackdropBlurRadius(double radius) {
    backdropBlur_ = std::max(0.0, radius);
    setNeedsDisplay();
}

void Layer::setHiddenFromCapture(bool hidden) {
    hiddenFromCapture_ = hidden;
    setNeedsDisplay();
}

// Walks up to the root, carrying what is left of the bounds from one layer's space to the next.
// Model values are used, so a layer that is still fading out to opacity 0 already counts as not
// shown.
std::optional<bool> Layer::isShownInWindow() const {
    bool shown = true;
    // What is left of the bounds, in the space of the layer reached.
    gfx::Rect visible = model_.bounds;
    const Layer* layer = this;
    for (;;) {
        // The walk goes on after a hidden layer is found, because the root must still be reached
        // to tell false from nothing.
        if (layer->model_.hidden || layer->model_.opacity <= 0.001 || layer->covered_) shown = false;
        auto parent = layer->superlayer();
        if (!parent) break;
        // Convert first, clip second: the parent's bounds are in the parent's space. For a rotated
        // layer this carries the bounding box, so the answer can be true when just a corner of
        // that box is inside.
        visible = visible.applying(layer->model_.toSuperlayer());
        layer = parent.get();
        if (layer->masksToBounds()) visible = visible.intersection(layer->model_.bounds);
    }
    // A root without a view gives a null pointer here, which the cast passes on, so the result is
    // nothing.
    if (!dynamic_cast<const Window*>(layer->delegateView())) return std::nullopt;
    visible = visible.intersection(layer->model_.bounds);
    return shown && !visible.isNull() && !visible.isEmpty();
}

void Layer::setCovered(bool covered) {
    if (covered == covered_) return;
    covered_ = covered;
    setNeedsDisplay();
}

// A key or value type that setValue() refuses leaves the model as it was, yet the layer is still
// marked as changed.
void Layer::setModelValue(const std::string& keyPath, const AnimationValue& v) {
    LAYER_MUTATE(keyPath, setValue(model_, keyPath, v));
}

// --- tree ---

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

// Adds the layer or moves it, so that it stands in one superlayer's list at a time. Null and the
// layer itself are ignored, and an index past the end appends.
void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    // The index counts places before the move, so it drops by one when the layer leaves an earlier
    // place. Moving A to index 2 in [A, B, C] erases A, lowers the index to 1 and gives [B, A, C].
    if (layer->superlayer().get() == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        std::size_t old = static_cast<std::size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        if (index > old) --index;
    } else {
        layer->removeFromSuperlayer();
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->superlayer_ = weak_from_this();
    // What the superlayer draws itself is the same; the layer is drawn in its new place.
    layer->setNeedsDisplay();
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling, bool above) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    if (it == sublayers_.end()) {
        // With an unknown sibling the layer goes to the very front or back of the list: last for
        // above, first for below.
        insertSublayer(layer, above ? sublayers_.size() : 0);
        return;
    }
    // Counted with the layer still in its old place, which is what the index overload expects.
    std::size_t index = static_cast<std::size_t>(it - sublayers_.begin()) + (above ? 1 : 0);
    insertSublayer(layer, index);
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    if (!parent) return;
    // The superlayer's list may hold the last strong reference, so this one keeps the layer alive
    // until the function is done.
    auto self = shared_from_this();
    auto& list = parent->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superlayer_.reset();
    setNeedsDisplay();
}

// The mask is kept apart from the sublayers and gets no superlayer, so walks up the tree from it
// end at the mask itself.
void Layer::setMask(std::shared_ptr<Layer> mask) {
    mask_ = std::move(mask);
    setNeedsDisplay();
}

// Multiplies the steps from this layer up to the root's bounds space. The root's own position and
// transform are left out, so the root itself gives the identity.
gfx::AffineTransform Layer::transformToRoot(bool presentationValues) const {
    gfx::AffineTransform t;
    for (const Layer* l = this; l;) {
        auto parent = l->superlayer();
        if (!parent) break;
        t = t.concatenating(presentationValues ? l->presentation().toSuperlayer() : l->model_.toSuperlayer());
        l = parent.get();
    }
    return t;
}

// Goes up to the root and down again through the inverse of the target's path. Without a target
// the result stays in root space. Model values are used, so running animations don't move the
// result.
gfx::Point Layer::convert(gfx::Point point, const Layer* to) const {
    auto root = transformToRoot().apply(point);
    if (!to) return root;
    return to->transformToRoot().inverted().apply(root);
}

// --- animations ---

namespace {
// Pixels per point the layer's window is drawn at; the screen's out of a window.
double drawingScaleOf(const Layer& layer) {
    // The nearest layer upwards whose view is in a window decides, so a standalone layer inside a
    // view's layer gets that window's scale.
    for (const Layer* l = &layer; l; l = l->superlayer().get())
        if (auto* view = l->delegateView(); view && view->window())
            return WindowHost::drawingScale(*view->window()).value_or(Screen::main().scale());
    return Screen::main().scale();
}
}  // namespace

// The order matters: the old look is pictured before anything changes, then an animation under the
// same key is stopped, and after that the new one is listed and its end scheduled.
void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key) {
    if (!animation) return;
    // The layer keeps its own copy, from which stop() later takes didStop, so the caller's object
    // keeps its callback.
    auto anim = animation->copy();
    double now = dispatch::uptime();
    // A positive beginTime is a point on the dispatch clock; zero or less means now.
    Running r{key, anim, anim->beginTime > 0 ? anim->beginTime : now, nextAnimationId++};
    if (auto* transition = dynamic_cast<Transition*>(anim.get())) {
        // The picture of the old state, without the layer's own opacity: the
        // renderer mixes it with the new content, then applies the opacity once.
        double scale = drawingScaleOf(*this);
        auto state = model_;
        gfx::ImageRenderer renderer(state.bounds.size, scale);
        auto image = renderer.image([&](gfx::Canvas& canvas) {
            // Brings the bounds origin to the picture's corner: with bounds starting at (0, 30),
            // the content at (0, 30) lands at (0, 0).
            canvas.translateBy(-state.bounds.origin.x, -state.bounds.origin.y);
            Renderer::Options options;
            options.ownOpacity = false;
            Renderer::renderContent(canvas, *this, options);
        });
        (void)transition;
        // Set before the old animation under this key is stopped. stop() clears the snapshot if it
        // belongs to the animation being stopped, and by now it belongs to the new one.
        transition_ = TransitionSnapshot{image, anim, r.begin};
    }
    if (!key.empty()) {
        auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Running& x) { return x.key == key; });
        if (it != animations_.end()) {
            // Taken out of the list before stop(), because didStop may change animations_ and
            // would leave the iterator dangling.
            Running old = std::move(*it);
            animations_.erase(it);
            stop(std::move(old), false);
        }
    }
    // Later entries are applied on top of earlier ones in presentation(), so the place in the list
    // decides who wins on a shared key path.
    animations_.push_back(r);
    running.fetch_add(1);
    setNeedsDisplay();
    double end = r.begin + anim->activeDuration();
    // An animation that repeats for ever has no end to schedule; it stays until it is removed,
    // replaced or the layer goes.
    if (std::isfinite(end)) {
        std::weak_ptr<Layer> weak = weak_from_this();
        // The end is matched by id and not by key, since a newer animation may hold the same key
        // by then.
        auto id = r.id;
        auto entry = dispatch::scheduleMainAt(end, [weak, id] {
            // The locked pointer in this block also keeps the layer alive while didStop runs.
            dispatch::DispatchQueue::main().async([weak, id] {
                if (auto self = weak.lock()) self->finishAnimation(id);
            });
        });
        scheduledEnds()[id] = {end, entry};
    }
}

void Layer::finishAnimation(std::uint64_t id) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Running& x) { return x.id == id; });
    // The animation may have been removed between the timer and the queued block, and its end
    // reported then.
    if (it == animations_.end()) return;
    if (transition_ && transition_->animation == it->animation) transition_.reset();
    if (it->animation->removedOnCompletion) {
        // Moved out and erased first, as didStop may add or remove animations.
        Running r = std::move(*it);
        animations_.erase(it);
        stop(std::move(r), true);
    } else {
        // Stays (filling) until removed; its end is reported now.
        Running copy = *it;
        // The entry in the list becomes a finished one before didStop can look at it, while the
        // copy carries the real id, without which stop() would return at once. The iterator must
        // not be used after stop().
        it->id = 0;
        stop(std::move(copy), true);
    }
    setNeedsDisplay();
}

// Ends the accounting of one animation that the caller has already taken out of the list or marked
// with id 0. An entry with id 0 was counted and reported before, so nothing happens for it.
void Layer::stop(Running r, bool finished) {
    if (r.id == 0) return;
    if (auto end = scheduledEnds().find(r.id); end != scheduledEnds().end()) {
        // A finished animation's entry has already fired, so there is nothing to cancel and it is
        // just forgotten.
        if (!finished) dispatch::RunLoop::main().cancelScheduled(end->second.first, end->second.second);
        scheduledEnds().erase(end);
    }
    running.fetch_sub(1);
    if (transition_ && transition_->animation == r.animation) transition_.reset();
    if (r.animation->didStop) {
        // Moved out before the call so that it runs once at most. The call comes last because the
        // callback may change the layer's animations, and by then the map, the count and the
        // snapshot are settled.
        auto callback = std::move(r.animation->didStop);
        r.animation->didStop = nullptr;
        callback(finished);
    }
}

// The look falls back to the model at once, and didStop hears false. An entry that had finished
// and stayed to fill goes without a second call.
void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Running& x) { return x.key == key; });
    if (it == animations_.end()) return;
    Running r = std::move(*it);
    animations_.erase(it);
    stop(std::move(r), false);
    setNeedsDisplay();
}

void Layer::removeAllAnimations() {
    // Callbacks run on a list of their own, so an animation added by one of them doesn't disturb
    // the loop and stays on the layer.
    auto list = std::move(animations_);
    animations_.clear();
    for (auto& r : list) stop(std::move(r), false);
    transition_.reset();
    setNeedsDisplay();
}

bool Layer::blocksUserInteraction() const {
    // Finished animations that stay to fill (id 0) no longer count.
    return std::any_of(animations_.begin(), animations_.end(),
                       [](const Running& r) { return r.id != 0 && r.animation->blocksUserInteraction; });
}

// Returns the layer's own copy, not the object given to addAnimation().
std::shared_ptr<Animation> Layer::animation(const std::string& key) const {
    for (const auto& r : animations_)
        if (r.key == key) return r.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : animations_)
        if (!r.key.empty()) keys.push_back(r.key);
    return keys;
}

// Applies the animations in list order to a copy of the model, each one starting from the result
// of those before it.
LayerState Layer::presentation() const {
    LayerState state = model_;
    if (animations_.empty()) return state;
    double now = animationTime();
    for (const auto& r : animations_) {
        const Animation& a = *r.animation;
        // A transition changes no value of the state; the renderer mixes its snapshot in instead.
        if (dynamic_cast<const Transition*>(&a)) continue;
        double elapsed = now - r.begin;
        int iteration = 0;
        std::optional<double> p = a.progressAt(elapsed, &iteration);
        if (!p) {
            // No progress means the time lies outside the animation, so the fill mode decides:
            // hold the start before it, hold the end after it, or else leave the value alone.
            bool before = elapsed < 0;
            if (before && (a.fillMode == FillMode::backwards || a.fillMode == FillMode::both)) {
                p = 0;
            } else if (!before && !a.removedOnCompletion &&
                       (a.fillMode == FillMode::forwards || a.fillMode == FillMode::both)) {
                // An animation that reverses ends where it began, so it is held at 0. The pass
                // held is the last one, counted from zero: a repeat count of 2.5 gives ceil(2.5) -
                // 1 = 2, and a count of 0 is taken as 1 and gives 0.
                p = a.autoreverses ? 0.0 : 1.0;
                double reps = a.repeatCount > 0 ? a.repeatCount : 1;
                iteration = std::max(0, static_cast<int>(std::ceil(reps)) - 1);
            } else {
                continue;
            }
        }
        auto current = value(state, a.keyPath);
        if (!current) continue;
        auto v = a.valueAt(a.timed(*p), *current);
        if (!v) continue;
        // Each finished pass adds the end value once. Running evenly from 0 to 10, halfway through
        // the third pass (iteration 2) gives 5 + 10 + 10 = 25. The cap of 1000 bounds the work per
        // frame for endless repeats.
        if (a.cumulative && iteration > 0) {
            if (auto end = a.endValue(*current)) {
                for (int i = 0; i < std::min(iteration, 1000); ++i) v = addValues(*v, *end);
            }
        }
        setValue(state, a.keyPath, *v);
    }
    return state;
}

// presentation() reads through this and writes back through setValue() under the same key, so a
// new key has to go into both, with the same value type. An unknown key gives nothing.
std::optional<AnimationValue> Layer::value(const LayerState& s, const std::string& k) {
    if (k == "opacity") return s.opacity;
    if (k == "position") return s.position;
    if (k == "position.x") return s.position.x;
    if (k == "position.y") return s.position.y;
    if (k == "bounds") return s.bounds;
    if (k == "bounds.size") return s.bounds.size;
    if (k == "bounds.origin") return s.bounds.origin;
    if (k == "anchorPoint") return s.anchorPoint;
    if (k == "transform") return s.transform;
    // Angle and scale are read from where the x axis goes. With a = 0 and b = 2 the rotation is a
    // quarter turn and the scale is 2.
    if (k == "transform.rotation.z" || k == "transform.rotation") return std::atan2(s.transform.b, s.transform.a);
    if (k == "transform.scale") return std::hypot(s.transform.a, s.transform.b);
    if (k == "transform.translation.x") return s.transform.tx;
    if (k == "transform.translation.y") return s.transform.ty;
    // A missing colour reads as clear, so that there is a value to blend with.
    if (k == "backgroundColor") return s.backgroundColor.value_or(gfx::DynamicColor{gfx::Color::clear()});
    if (k == "cornerRadius") return s.cornerRadius;
    if (k == "borderWidth") return s.borderWidth;
    if (k == "borderColor") return s.borderColor;
    if (k == "shadowColor") return s.shadowColor;
    if (k == "shadowOpacity") return s.shadowOpacity;
    if (k == "shadowOffset") return s.shadowOffset;
    if (k == "shadowRadius") return s.shadowRadius;
    if (k == "strokeStart") return s.strokeStart;
    if (k == "strokeEnd") return s.strokeEnd;
    if (k == "colors") return s.colors;
    if (k == "locations") return s.locations;
    return std::nullopt;
}

// Returns false and leaves the state alone when the key is unknown or the value has the wrong
// type. Values are limited as in the setters, so an animation that overshoots can't push opacity
// past 1 or a radius below 0.
bool Layer::setValue(LayerState& s, const std::string& k, const AnimationValue& v) {
    auto num = std::get_if<double>(&v);
    auto point = std::get_if<gfx::Point>(&v);
    auto size = std::get_if<gfx::Size>(&v);
    if (k == "opacity" && num) s.opacity = std::clamp(*num, 0.0, 1.0);
    else if (k == "position" && point) s.position = *point;
    else if (k == "position.x" && num) s.position.x = *num;
    else if (k == "position.y" && num) s.position.y = *num;
    else if (k == "bounds" && std::holds_alternative<gfx::Rect>(v)) s.bounds = std::get<gfx::Rect>(v);
    else if (k == "bounds.size" && size) s.bounds.size = *size;
    else if (k == "bounds.origin" && point) s.bounds.origin = *point;
    else if (k == "anchorPoint" && point) s.anchorPoint = *point;
    else if (k == "transform" && std::holds_alternative<gfx::AffineTransform>(v)) s.transform = std::get<gfx::AffineTransform>(v);
    else if ((k == "transform.rotation.z" || k == "transform.rotation") && num) {
        // Replaces the angle but keeps both axis scales and the translation; shear is lost.
        // Dividing the determinant by sx keeps the sign of sy, so a mirrored layer stays mirrored.
        // With a = 2, d = 3 and a quarter turn, sx = 2, sy = 3 and the matrix becomes {0, 2, -3,
        // 0}.
        auto& m = s.transform;
        double sx = std::hypot(m.a, m.b);
        double sy = sx != 0 ? (m.a * m.d - m.b * m.c) / sx : std::hypot(m.c, m.d);
        double c = std::cos(*num), sn = std::sin(*num);
        m = {sx * c, sx * sn, -sy * sn, sy * c, m.tx, m.ty};
    } else if (k == "transform.scale" && num) {
        // Keeps the angle and gives both axes the same scale, so {2, 0, 0, 3} set to 5 becomes {5,
        // 0, 0, 5}. Once the scale has been 0 the angle can't be read back and comes out as 0.
        auto& m = s.transform;
        double angle = std::atan2(m.b, m.a);
        double c = std::cos(angle), sn = std::sin(angle);
        m = {*num * c, *num * sn, -*num * sn, *num * c, m.tx, m.ty};
    } else if (k == "transform.translation.x" && num) s.transform.tx = *num;
    else if (k == "transform.translation.y" && num) s.transform.ty = *num;
    else if (k == "backgroundColor" && std::holds_alternative<gfx::DynamicColor>(v)) s.backgroundColor = std::get<gfx::DynamicColor>(v);
    else if (k == "cornerRadius" && num) s.cornerRadius = std::max(0.0, *num);
    else if (k == "borderWidth" && num) s.borderWidth = std::max(0.0, *num);
    else if (k == "borderColor" && std::holds_alternative<gfx::DynamicColor>(v)) s.borderColor = std::get<gfx::DynamicColor>(v);
    else if (k == "shadowColor" && std::holds_alternative<gfx::DynamicColor>(v)) s.shadowColor = std::get<gfx::DynamicColor>(v);
    else if (k == "shadowOpacity" && num) s.shadowOpacity = std::clamp(*num, 0.0, 1.0);
    else if (k == "shadowOffset" && size) s.shadowOffset = *size;
    else if (k == "shadowRadius" && num) s.shadowRadius = std::max(0.0, *num);
    else if (k == "strokeStart" && num) s.strokeStart = std::clamp(*num, 0.0, 1.0);
    else if (k == "strokeEnd" && num) s.strokeEnd = std::clamp(*num, 0.0, 1.0);
    else if (k == "colors" && std::holds_alternative<std::vector<gfx::Color>>(v)) s.colors = std::get<std::vector<gfx::Color>>(v);
    else if (k == "locations" && std::holds_alternative<std::vector<double>>(v)) s.locations = std::get<std::vector<double>>(v);
    else return false;
    return true;
}

void Layer::drawContents(gfx::Canvas&, const LayerState&, gfx::Appearance) const {}

// --- gradient ---

void GradientLayer::setColors(std::vector<gfx::Color> colors) {
    // Written straight into the model, so an animation block records nothing; the change animates
    // through an explicit animation on "colors".
    mutableModel().colors = std::move(colors);
    setNeedsDisplay();
}
void GradientLayer::setLocations(std::vector<double> locations) {
    mutableModel().locations = std::move(locations);
    setNeedsDisplay();
}
// Kept outside LayerState, as are the end point and the type, so no key path can animate them.
void GradientLayer::setStartPoint(gfx::Point p) {
    start_ = p;
    setNeedsDisplay();
}
void GradientLayer::setEndPoint(gfx::Point p) {
    end_ = p;
    setNeedsDisplay();
}
void GradientLayer::setType(GradientType type) {
    type_ = type;
    setNeedsDisplay();
}

void GradientLayer::drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance) const {
    if (state.colors.empty()) return;
    gfx::Gradient g;
    g.colors = state.colors;
    // A single colour is doubled, giving the gradient two equal ends and so a flat fill.
    if (state.colors.size() == 1) g.colors.push_back(state.colors.front());
    // Locations are used when there is one for each colour, the doubled one included; three
    // colours with two locations are drawn without them.
    if (state.locations.size() == g.colors.size()) g.locations = state.locations;
    const auto& b = state.bounds;
    // From unit to bounds coordinates: in bounds (0, 0, 200, 100) the default start (0.5, 0)
    // becomes (100, 0).
    gfx::Point s{b.origin.x + start_.x * b.size.width, b.origin.y + start_.y * b.size.height};
    gfx::Point e{b.origin.x + end_.x * b.size.width, b.origin.y + end_.y * b.size.height};
    canvas.saveGState();
    // The gradient fills the layer's shape, rounded corners included.
    if (state.cornerRadius > 0) canvas.clip(gfx::Path::roundedRect(b, state.cornerRadius, maskedCorners()));
    else canvas.clipToRect(b);
    if (type_ == GradientType::radial) {
        // The radius is the distance from start to end in points: from (0.5, 0.5) to (1, 0.5) in
        // 200x100 bounds it is 100.
        double radius = std::hypot((end_.x - start_.x) * b.size.width, (end_.y - start_.y) * b.size.height);
        canvas.drawRadialGradient(g, s, 0, s, radius, {true, true});
    } else {
        canvas.drawLinearGradient(g, s, e, {true, true});
    }
    canvas.restoreGState();
}

// --- shape ---

void ShapeLayer::setPath(gfx::Path path) {
    path_ = std::move(path);
    setNeedsDisplay();
}
void ShapeLayer::setFillColor(std::optional<gfx::DynamicColor> color) {
    fill_ = color;
    setNeedsDisplay();
}
void ShapeLayer::setStrokeColor(std::optional<gfx::DynamicColor> color) {
    stroke_ = color;
    setNeedsDisplay();
}
void ShapeLayer::setLineWidth(double width) {
    // A width of 0 turns the stroke off in drawContents().
    lineWidth_ = std::max(0.0, width);
    setNeedsDisplay();
}
void ShapeLayer::setLineDashPattern(std::vector<double> pattern) {
    dash_ = std::move(pattern);
    setNeedsDisplay();
}
void ShapeLayer::setLineDashPhase(double phase) {
    dashPhase_ = phase;
    setNeedsDisplay();
}
void ShapeLayer::setLineCap(gfx::LineCap cap) {
    cap_ = cap;
    setNeedsDisplay();
}
void ShapeLayer::setLineJoin(gfx::LineJoin join) {
    join_ = join;
    setNeedsDisplay();
}
void ShapeLayer::setFillRule(gfx::FillRule rule) {
    fillRule_ = rule;
    setNeedsDisplay();
}

namespace {
// Length of the path's outline, curves flattened.
double pathLength(const gfx::Path& path) {
    double length = 0;
    gfx::Point current, start;
    for (const auto& e : path.elements()) {
        switch (e.op) {
        // A move starts a new subpath and adds no length; its point is remembered for a later
        // close.
        case gfx::Path::Op::move: current = start = e.points[0]; break;
        case gfx::Path::Op::line:
            length += std::hypot(e.points[0].x - current.x, e.points[0].y - current.y);
            current = e.points[0];
            break;
        case gfx::Path::Op::curve: {
            gfx::Point prev = current;
            // Sums 16 chords of the cubic, which comes out equal to or slightly below the true
            // length. current stays at the curve's start throughout, since each point is computed
            // from it.
            for (int i = 1; i <= 16; ++i) {
                double t = i / 16.0, u = 1 - t;
                gfx::Point p{u * u * u * current.x + 3 * u * u * t * e.points[0].x + 3 * u * t * t * e.points[1].x + t * t * t * e.points[2].x,
                             u * u * u * current.y + 3 * u * u * t * e.points[0].y + 3 * u * t * t * e.points[1].y + t * t * t * e.points[2].y};
                length += std::hypot(p.x - prev.x, p.y - prev.y);
                prev = p;
            }
            current = e.points[2];
            break;
        }
        case gfx::Path::Op::close:
            // Closing draws a line back to the subpath's start, which counts too.
            length += std::hypot(start.x - current.x, start.y - current.y);
            current = start;
            break;
        }
    }
    return length;
}
}  // namespace

gfx::Rect ShapeLayer::drawnExtent(const LayerState& state) const {
    gfx::Rect extent = Layer::drawnExtent(state);
    if (path_.empty()) return extent;
    gfx::Rect box = path_.boundingBox();
    if (box.isNull()) return extent;
    // A stroke reaches half its width out, and a miter join up to the miter limit (10) times that.
    double reach = stroke_ && lineWidth_ > 0 ? lineWidth_ / 2 * (join_ == gfx::LineJoin::miter ? 10 : 1.5) : 0;
    // The negative inset grows the box, with one more point as margin: a miter stroke 4 wide
    // reaches 20 and grows it by 21 on each side. For other joins the factor 1.5 still covers the
    // corner of a square cap, about 1.41 half widths out.
    return extent.unionWith(box.insetBy(-reach - 1, -reach - 1));
}

// The fill goes first so that the stroke lies over its edge. strokeStart and strokeEnd come from
// the passed state, so they can animate, and they leave the fill alone.
void ShapeLayer::drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance appearance) const {
    if (path_.empty()) return;
    if (fill_) {
        canvas.setFillColor(fill_->resolved(appearance));
        canvas.fillPath(path_, fillRule_);
    }
    // An end at or before the start leaves nothing to stroke.
    if (stroke_ && lineWidth_ > 0 && state.strokeEnd > state.strokeStart) {
        canvas.setStrokeColor(stroke_->resolved(appearance));
        canvas.setLineWidth(lineWidth_);
        canvas.setLineCap(cap_);
        canvas.setLineJoin(join_);
        if (state.strokeStart > 0 || state.strokeEnd < 1) {
            // Only the part between the two fractions of the outline.
            double length = pathLength(path_);
            // Shows one stretch by way of a dash: nothing on, a gap up to the start, the wanted
            // part on, then a gap longer than the outline so that the pattern can't come round
            // again. With length 100 and fractions 0.25 and 0.75 this is {0, 25, 50, 201}, drawing
            // from 25 to 75. The layer's own dash pattern is not applied in this case.
            canvas.setLineDash(0, {0, state.strokeStart * length, (state.strokeEnd - state.strokeStart) * length, 2 * length + 1});
        } else {
            canvas.setLineDash(dashPhase_, dash_);
        }
        canvas.strokePath(path_);
        // Put back to a solid line so that later strokes on this canvas aren't dashed.
        canvas.setLineDash(0, {});
    }
}

}  // namespace ui
