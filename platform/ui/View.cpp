/*
 * Gives views a backing layer, a place in a tree, block-based animation, inherited traits, hit
 * testing and constraint layout. An animation call pushes a context, runs the caller's block,
 * gathers the layer changes reported through recordLayerChange and turns them into animations with
 * one shared start time. Geometry and visual setters write to the layer, while the tree code keeps
 * subview order, layer order and window pointers in step. Layout requests set flags up to the
 * root, where layoutTree compares change counters and walks down with the root's single engine.
 * The animation stack, the disabled count and the system style are shared variables without locks,
 * so their users must stay on one thread.
 */
#include "ui/View.hpp"

#include <algorithm>
#include <atomic>
#include "ui/detail/ClassName.hpp"
#include <typeinfo>

#include "core/Locale.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutEngine.hpp"
#include "ui/Renderer.hpp"
#include "ui/Screen.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"

namespace ui {

// ---------------------------------------------------------------- animation blocks

namespace {
// Bumped when a constrained view is placed by hand: a whole pass puts it back.
std::atomic<std::uint64_t> layoutRequests{1};

// One layer property touched inside a block. The weak reference lets a layer die before the
// commit, which then skips it.
struct Change {
    std::weak_ptr<Layer> layer;
    std::string key;
    AnimationValue from;
    // Filled by addKeyframe only; plain blocks read the end value from the layer when they commit.
    std::optional<AnimationValue> to;   // keyframes: the value after the keyframe
    // Fractions of the block's duration, used for keyframes only.
    double relStart = 0, relDuration = 1;
};

// Settings and gathered changes of one running block. It lives on the stack of the animate call,
// and runBlock takes its pointer off the stack of contexts before that call returns.
struct Context {
    double duration = 0, delay = 0;
    unsigned options = 0;
    std::optional<double> damping;
    double velocity = 0;
    bool keyframes = false;
    // Start and duration of the keyframe whose closure is running; empty between keyframes, when
    // changes are not recorded.
    std::optional<std::pair<double, double>> currentKeyframe;
    std::vector<Change> changes;
};

// Innermost block last. A nested animate call gathers its own changes with its own duration, and
// the outer block goes on gathering once the inner one is popped.
std::vector<Context*>& contexts() {
    static std::vector<Context*> stack;
    return stack;
}
// A depth and not a flag, so nested performWithoutAnimation calls turn animations back on only
// when the outermost one ends.
int disabledDepth = 0;
UserInterfaceStyle systemStyle = UserInterfaceStyle::light;
std::optional<UserInterfaceLayoutDirection> forcedDirection;

TimingFunction curveOf(unsigned options) {
    // The curve is a two-bit number in bits 16 and 17, not a set of flags, so both bits are masked
    // out and compared as one value.
    switch (options & (3u << 16)) {
    case AnimationOptions::curveEaseIn: return TimingFunction::easeIn;
    case AnimationOptions::curveEaseOut: return TimingFunction::easeOut;
    case AnimationOptions::curveLinear: return TimingFunction::linear;
    default: return TimingFunction::easeInEaseOut;
    }
}

bool sameValue(const AnimationValue& a, const AnimationValue& b) {
    // The alternatives must match first: std::get below throws when b holds another type than a.
    if (a.index() != b.index()) return false;
    return std::visit([&](const auto& x) { return x == std::get<std::decay_t<decltype(x)>>(b); }, a);
}

// Counts the animations of one block and runs its completion once, when the last ends.
struct Group {
    View::Completion completion;
    int remaining = 0;
    bool finished = true;
    void done(bool ok) {
        // One interrupted animation makes the whole block report false.
        finished = finished && ok;
        if (--remaining == 0 && completion) {
            // Moved out and cleared before the call, so the closure is already detached from the
            // group while it runs.
            auto c = std::move(completion);
            completion = nullptr;
            c(finished);
        }
    }
};

// Used where no animation will report an end. The completion still arrives through the main queue,
// so callers see it after animate has returned, just as with a real animation.
void completeLater(View::Completion completion, double after) {
    if (!completion) return;
    auto run = [completion = std::move(completion)] { completion(true); };
    if (after > 0) dispatch::DispatchQueue::main().asyncAfter(after, run);
    else dispatch::DispatchQueue::main().async(run);
}

void commit(Context& ctx, View::Completion completion) {
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    double now = dispatch::uptime();
    struct Built {
        std::shared_ptr<Layer> layer;
        std::string key;
        std::shared_ptr<Animation> animation;
    };
    std::vector<Built> built;
    if (ctx.keyframes) {
        // One keyframe animation per layer and key.
        std::vector<std::pair<Layer*, std::string>> order;
        // The first change met for a layer and key gathers the later ones of the same pair; the
        // order list makes the loop skip those when it reaches them.
        for (const auto& c : ctx.changes) {
            auto layer = c.layer.lock();
            if (!layer) continue;
            std::pair<Layer*, std::string> id{layer.get(), c.key};
            if (std::find(order.begin(), order.end(), id) != order.end()) continue;
            order.push_back(id);
            std::vector<const Change*> frames;
            for (const auto& d : ctx.changes)
                if (d.layer.lock() == layer && d.key == c.key) frames.push_back(&d);
            // Keyframes may be added in any order. The stable sort keeps those with equal starts
            // in the order they were added.
            std::stable_sort(frames.begin(), frames.end(),
                             [](const Change* a, const Change* b) { return a->relStart < b->relStart; });
            // Builds the track from spans and holds. Keyframes at 0 for 0.25 and at 0.5 for 0.5,
            // ending at A and B, give the values from, A, A, B at the times 0, 0.25, 0.5, 1.
            auto anim = std::make_shared<KeyframeAnimation>(c.key);
            AnimationValue current = frames.front()->from;
            double time = 0;
            anim->values.push_back(current);
            anim->keyTimes.push_back(0);
            for (const Change* f : frames) {
                double start = std::clamp(f->relStart, 0.0, 1.0);
                // The end is held between the start and 1: a start of 0.8 with a duration of 0.5
                // ends at 1, not 1.3.
                double end = std::clamp(f->relStart + f->relDuration, start, 1.0);
                // A gap before this keyframe gets a second key with the old value, otherwise the
                // value would drift towards the next one during the gap.
                if (start > time) {
                    anim->values.push_back(current);
                    anim->keyTimes.push_back(start);
                }
                current = f->to.value_or(current);
                anim->values.push_back(current);
                anim->keyTimes.push_back(end);
                time = end;
            }
            built.push_back({layer, c.key, anim});
        }
    } else {
        for (const auto& c : ctx.changes) {
            auto layer = c.layer.lock();
            if (!layer) continue;
            // The block has finished, so the model value is the final one even if the property was
            // set several times. A property that went from 1 to 0.5 and back to 1 compares equal
            // and gets no animation.
            auto to = layer->modelValue(c.key);
            if (!to || sameValue(*to, c.from)) continue;
            std::shared_ptr<BasicAnimation> anim;
            // A spring takes its shape from damping and velocity, so the curve bits of the options
            // are not used for it.
            if (ctx.damping) {
                auto spring = std::make_shared<SpringAnimation>(c.key);
                spring->dampingRatio = *ctx.damping;
                spring->initialVelocity = ctx.velocity;
                anim = spring;
            } else {
                anim = std::make_shared<BasicAnimation>(c.key);
                anim->timingFunction = curveOf(ctx.options);
            }
            anim->fromValue = c.from;
            anim->toValue = *to;
            built.push_back({layer, c.key, anim});
        }
    }
    // Nothing to animate: the completion reports true on the next turn of the main queue instead
    // of waiting for the duration.
    if (built.empty()) {
        completeLater(std::move(group->completion), 0);
        return;
    }
    // Set to the full count before the first animation is added. Counting up in the loop could
    // reach zero early if an animation stopped while others were still to be added.
    group->remaining = static_cast<int>(built.size());
    for (auto& b : built) {
        auto& a = *b.animation;
        a.duration = ctx.duration;
        // One begin for the whole block: views moved against each other stay in step.
        a.beginTime = now + ctx.delay;
        // The model already holds the end value during the delay. Filling backwards shows the
        // start value instead: a fade from 1 to 0 with a delay of 2 stays at 1 for those two
        // seconds and does not vanish at once.
        if (ctx.delay > 0) a.fillMode = FillMode::backwards;
        if (ctx.options & AnimationOptions::repeat) a.repeatCount = repeatForever;
        a.autoreverses = (ctx.options & AnimationOptions::autoreverse) != 0;
        a.blocksUserInteraction = !(ctx.options & AnimationOptions::allowUserInteraction);
        // The closures share ownership of the group, which therefore lives until the last
        // animation lets go of it.
        a.didStop = [group](bool finished) { group->done(finished); };
        b.layer->addAnimation(b.animation, b.key);
    }
}

void runBlock(Context& ctx, const std::function<void()>& animations, View::Completion completion) {
    // No context is pushed here, so with animations enabled a block without duration and delay
    // inside another block has its changes recorded by the outer one. A delay alone is enough to
    // animate: the change then shows when the delay is over.
    if (disabledDepth > 0 || (ctx.duration <= 0 && ctx.delay <= 0)) {
        if (animations) animations();
        completeLater(std::move(completion), 0);
        return;
    }
    contexts().push_back(&ctx);
    try {
        // An exception must not leave a pointer to this context on the stack, since the context
        // dies with the caller's frame.
        if (animations) animations();
    } catch (...) {
        contexts().pop_back();
        throw;
    }
    contexts().pop_back();
    // Runs after the pop, so nothing done while adding the animations is recorded in this context.
    commit(ctx, std::move(completion));
}

}  // namespace

namespace detail {
// Must hold before recordLayerChange is called, which takes the innermost context without checking
// that there is one.
bool inAnimationBlock() { return !contexts().empty() && disabledDepth == 0; }
// `from` is the value before the change. Only the first change of a property in a block is kept,
// so setting it twice still animates from where it stood before the block.
void recordLayerChange(Layer& layer, const std::string& keyPath, const AnimationValue& from) {
    Context* ctx = contexts().back();
    auto self = layer.shared_from_this();
    if (ctx->keyframes) {
        // Inside a keyframe block but outside a keyframe, the change takes effect directly without
        // an animation.
        if (!ctx->currentKeyframe) return;
        // The start of the first keyframe of this key is the presentation value.
        for (const auto& c : ctx->changes) {
            // The span is part of the identity here: the same property may have one entry for each
            // keyframe, while repeated sets within one keyframe share an entry.
            if (c.layer.lock() == self && c.key == keyPath && c.relStart == ctx->currentKeyframe->first &&
                c.relDuration == ctx->currentKeyframe->second)
                return;
        }
        ctx->changes.push_back({self, keyPath, from, std::nullopt, ctx->currentKeyframe->first, ctx->currentKeyframe->second});
        return;
    }
    for (const auto& c : ctx->changes)
        if (c.layer.lock() == self && c.key == keyPath) return;
    ctx->changes.push_back({self, keyPath, from, std::nullopt, 0, 1});
}
}  // namespace detail

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                   Completion completion) {
    Context ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    ctx.options = options;
    runBlock(ctx, animations, std::move(completion));
}

void View::animate(double duration, double delay, double dampingRatio, double initialVelocity, unsigned options,
                   const std::function<void()>& animations, Completion completion) {
    Context ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    ctx.options = options;
    ctx.damping = dampingRatio;
    ctx.velocity = initialVelocity;
    runBlock(ctx, animations, std::move(completion));
}

void View::animateKeyframes(double duration, double delay, unsigned options, const std::function<void()>& animations,
                            Completion completion) {
    Context ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    ctx.options = options;
    ctx.keyframes = true;
    runBlock(ctx, animations, std::move(completion));
}

void View::addKeyframe(double relativeStart, double relativeDuration, const std::function<void()>& animations) {
    // Outside a keyframe block the closure simply runs; its changes then belong to whichever plain
    // block is open, if any.
    if (contexts().empty() || !contexts().back()->keyframes) {
        if (animations) animations();
        return;
    }
    Context* ctx = contexts().back();
    // Entries from this index on belong to this keyframe; those before it come from earlier ones.
    std::size_t first = ctx->changes.size();
    ctx->currentKeyframe = {relativeStart, relativeDuration};
    if (animations) animations();
    ctx->currentKeyframe.reset();
    for (std::size_t i = first; i < ctx->changes.size(); ++i) {
        auto& c = ctx->changes[i];
        // Read now, because the next keyframe overwrites the model value and commit could no
        // longer find this end point.
        if (auto layer = c.layer.lock()) c.to = layer->modelValue(c.key);
    }
    // A later keyframe of the same key starts from where this one ended.
    for (std::size_t i = first; i < ctx->changes.size(); ++i) {
        auto& c = ctx->changes[i];
        // Takes the start value of the earliest entry for the property, as commit reads `from`
        // only on the keyframe that sorts first. If 0 to 10 is added at 0.5 and then 10 to 20 at
        // 0, the second entry gets 0 in place of 10, so the track starts from the value before the
        // block.
        for (std::size_t j = 0; j < first; ++j) {
            auto& d = ctx->changes[j];
            if (d.key == c.key && d.layer.lock() == c.layer.lock()) {
                c.from = d.from;
                break;
            }
        }
    }
}

void View::transition(const std::shared_ptr<View>& view, double duration, unsigned options,
                      const std::function<void()>& animations, Completion completion) {
    if (!view || duration <= 0 || disabledDepth > 0) {
        if (animations) animations();
        completeLater(std::move(completion), 0);
        return;
    }
    auto t = std::make_shared<Transition>();
    t->duration = duration;
    t->timingFunction = curveOf(options);
    t->blocksUserInteraction = !(options & AnimationOptions::allowUserInteraction);
    t->didStop = [completion = std::move(completion)](bool finished) {
        if (completion) completion(finished);
    };
    view->layer()->addAnimation(t, "transition");
    // The closure runs with animations off, so an enclosing animate block does not record its
    // changes on top of the transition.
    performWithoutAnimation(animations);
}

// The depth is restored on exceptions too; otherwise one throwing closure would leave animations
// off for good.
void View::performWithoutAnimation(const std::function<void()>& actions) {
    ++disabledDepth;
    try {
        if (actions) actions();
    } catch (...) {
        --disabledDepth;
        throw;
    }
    --disabledDepth;
}

bool View::areAnimationsEnabled() { return disabledDepth == 0; }

// ---------------------------------------------------------------- traits

UserInterfaceStyle systemUserInterfaceStyle() { return systemStyle; }
void setSystemUserInterfaceStyle(UserInterfaceStyle style) {
    // Unspecified is stored as light, so the walk in effectiveUserInterfaceStyle, which ends at
    // this value, has a definite answer.
    systemStyle = style == UserInterfaceStyle::unspecified ? UserInterfaceStyle::light : style;
    Layer::setNeedsDisplayEverywhere();
}

UserInterfaceLayoutDirection applicationLayoutDirection() {
    // A forced direction wins over the languages; setting it to nothing returns to them.
    if (forcedDirection) return *forcedDirection;
    auto languages = core::Locale::preferredLanguages();
    if (!languages.empty()) {
        // Cuts the region or script off the first preferred language: "ar-EG" becomes "ar".
        // Without a separator the search gives npos and the whole string is kept.
        std::string code = languages.front().substr(0, languages.front().find_first_of("-_"));
        if (core::Locale::isRightToLeft(code)) return UserInterfaceLayoutDirection::rightToLeft;
    }
    return UserInterfaceLayoutDirection::leftToRight;
}

void setApplicationLayoutDirection(std::optional<UserInterfaceLayoutDirection> direction) {
    forcedDirection = direction;
    layoutChanged();
}

UserInterfaceLayoutDirection layoutDirectionFor(SemanticContentAttribute attribute) {
    switch (attribute) {
    // Playback controls and spatial content keep their left-to-right order even in a right-to-left
    // application.
    case SemanticContentAttribute::forceLeftToRight:
    case SemanticContentAttribute::playback:
    case SemanticContentAttribute::spatial: return UserInterfaceLayoutDirection::leftToRight;
    case SemanticContentAttribute::forceRightToLeft: return UserInterfaceLayoutDirection::rightToLeft;
    case SemanticContentAttribute::unspecified: break;
    }
    return applicationLayoutDirection();
}

// ---------------------------------------------------------------- view

View::View() : layer_(std::make_shared<Layer>()) { layer_->view_ = this; }

View::View(const gfx::Rect& frame) : View() { layer_->setFrame(frame); }

// Layers, recognizers and subviews can outlive the view through other owners, so their links back
// to it are cut here. The layer is cleared only if it still points to this view.
View::~View() {
    if (layer_ && layer_->view_ == this) layer_->view_ = nullptr;
    for (auto& r : recognizers_) r->view_ = nullptr;
    for (auto& s : subviews_) {
        s->superview_.reset();
        if (s->layer_) s->layer_->superlayer_.reset();
    }
}

// Swaps the backing layer in place. Frame, background colour and sublayers are carried over; other
// state, such as opacity, the hidden flag and running animations, is not copied here.
void View::setLayer(std::shared_ptr<Layer> layer) {
    if (!layer) return;
    auto old = layer_;
    layer->setFrame(old->frame());
    layer->setBackgroundColor(old->backgroundColor());
    for (const auto& sub : old->sublayers()) layer->addSublayer(sub);
    if (auto parent = old->superlayer()) {
        // The new layer goes directly above the old one before that is removed, which keeps its
        // position among the siblings.
        parent->insertSublayer(layer, old, true);
        old->removeFromSuperlayer();
    }
    old->view_ = nullptr;
    layer_ = std::move(layer);
    layer_->view_ = this;
}

// The result shares the view's own reference count but points to its LayoutItem part. It is empty
// while no shared pointer owns the view, as during construction.
std::weak_ptr<LayoutItem> View::weakItem() const {
    auto self = std::const_pointer_cast<Responder>(weak_from_this().lock());
    if (!self) return {};
    return std::shared_ptr<LayoutItem>(self, static_cast<LayoutItem*>(const_cast<View*>(this)));
}

std::string View::className() const {
    return detail::shortClassName(typeid(*this));
}

void View::setFrame(const gfx::Rect& frame) {
    gfx::Size before = bounds().size;
    gfx::Point oldCenter = center();
    // With a transform, the centre and the untransformed size are set instead, and the bounds
    // origin is kept.
    if (transform().isIdentity()) {
        layer_->setFrame(frame);
    } else {
        auto r = frame.standardized();
        setCenter({r.midX(), r.midY()});
        auto b = bounds();
        b.size = r.size;
        layer_->setBounds(b);
    }
    // Subviews are resized only for a new size; a pure move leaves them alone, since their frames
    // are relative to this view.
    if (bounds().size != before) {
        setNeedsLayout();
        resizeSubviews(before);
    }
    if (bounds().size != before || center() != oldCenter) frameChanged();
}

void View::setBounds(const gfx::Rect& bounds) {
    gfx::Size before = this->bounds().size;
    layer_->setBounds(bounds.standardized());
    // A new bounds origin alone, as when scrolling, asks for no layout and does not count as a
    // frame change.
    if (this->bounds().size != before) {
        setNeedsLayout();
        frameChanged();
        resizeSubviews(before);
    }
}

namespace {
// New origin and length on one axis of a span that went from `oldSpan` to
// `newSpan`: the flexible parts take the change in proportion to their sizes,
// evenly when they are all empty.
std::pair<double, double> resizeAxis(double origin, double length, double oldSpan, double newSpan, bool lead, bool size,
                                     bool trail) {
    double delta = newSpan - oldSpan;
    int count = int(lead) + int(size) + int(trail);
    if (delta == 0 || count == 0) return {origin, length};
    // Margins and length count only where flexible, and negative ones count as empty. Origin 20
    // and length 50 in a span growing from 100 to 160, with both margins flexible, has parts 20
    // and 30: the origin takes 24 of the 60 and becomes 44, the length stays 50.
    double parts[3] = {lead ? std::max(0.0, origin) : 0, size ? std::max(0.0, length) : 0,
                       trail ? std::max(0.0, oldSpan - origin - length) : 0};
    double total = parts[0] + parts[1] + parts[2];
    auto share = [&](int i, bool flexible) {
        if (!flexible) return 0.0;
        return total > 0 ? delta * parts[i] / total : delta / count;
    };
    // The trailing margin is not returned: it is whatever the new span leaves over.
    return {origin + share(0, lead), std::max(0.0, length + share(1, size))};
}
}  // namespace

void View::resizeSubviews(gfx::Size oldSize) {
    if (!autoresizesSubviews_) return;
    gfx::Size now = bounds().size;
    // Works on a copy, since resizing can run code that changes the list; the superview check
    // below skips views that have left meanwhile. Constrained views are skipped because the engine
    // places them.
    auto subs = subviews_;
    for (auto& s : subs)
        if (s->tamic_ && s->autoresizingMask_ != AutoresizingMask::none && s->superview().get() == this)
            s->resizeWithOldSuperviewSize(oldSize, now);
}

void View::resizeWithOldSuperviewSize(gfx::Size oldSize, gfx::Size newSize) {
    // On the untransformed frame (centre and bounds), so a transform stays as it is.
    using M = AutoresizingMask;
    auto untransformed = [this] {
        gfx::Size size = bounds().size;
        gfx::Point anchor = layer_->anchorPoint();
        gfx::Point c = center();
        return gfx::Rect{c.x - anchor.x * size.width, c.y - anchor.y * size.height, size.width, size.height};
    };
    // Each step is taken from the start, not from the last step: a size clamped
    // at zero on the way would otherwise lose what the margins were.
    const gfx::Rect now = untransformed();
    // The base holds while the view is where the last step put it and the superview had the size
    // of that step. With x 20 and a flexible width of 60 in a superview going from 100 to 30 and
    // back, the width is clamped to 0 and returns to 60; counted from the last step it would
    // become 70.
    if (!autoresizingBase_ || autoresizingBase_->given != now || autoresizingBase_->givenFor != oldSize)
        autoresizingBase_ = AutoresizingBase{now, oldSize, now, oldSize};
    const auto& from = *autoresizingBase_;
    unsigned m = autoresizingMask_;
    auto [x, w] = resizeAxis(from.frame.origin.x, from.frame.size.width, from.superviewSize.width, newSize.width,
                             m & M::flexibleLeftMargin, m & M::flexibleWidth, m & M::flexibleRightMargin);
    auto [y, h] = resizeAxis(from.frame.origin.y, from.frame.size.height, from.superviewSize.height, newSize.height,
                             m & M::flexibleTopMargin, m & M::flexibleHeight, m & M::flexibleBottomMargin);
    gfx::Point anchor = layer_->anchorPoint();
    auto b = bounds();
    b.size = {w, h};
    setBounds(b);
    setCenter({x + anchor.x * w, y + anchor.y * h});
    // Tested again because the setters above may have run other code. The frame is read back from
    // the layer, so the comparison in the next step sees exactly the stored numbers.
    if (autoresizingBase_) {
        autoresizingBase_->given = untransformed();
        autoresizingBase_->givenFor = newSize;
    }
}

void View::setCenter(gfx::Point center) {
    // An unchanged centre must not reach frameChanged, which would trigger needless layout.
    if (center == layer_->position()) return;
    layer_->setPosition(center);
    frameChanged();
}

void View::setTransform(const gfx::AffineTransform& transform) { layer_->setAffineTransform(transform); }
void View::setAlpha(double alpha) { layer_->setOpacity(alpha); }
void View::setHidden(bool hidden) {
    if (hidden == isHidden()) return;
    layer_->setHidden(hidden);
    // Tells the superview, whose arrangement may depend on which subviews are visible.
    if (auto s = superview()) s->subviewDidChangeHidden(*this);
}
void View::setBackgroundColor(std::optional<gfx::DynamicColor> color) { layer_->setBackgroundColor(color); }

gfx::DynamicColor View::tintColor() const {
    // The nearest tint wins, starting with the view itself; without one up to the root, a fixed
    // blue pair is used.
    for (const View* v = this; v; v = v->superview().get())
        if (v->tint_) return *v->tint_;
    return gfx::DynamicColor{gfx::Color::hex(0x007AFF), gfx::Color::hex(0x0A84FF)};
}

void View::setTintColor(std::optional<gfx::DynamicColor> color) {
    tint_ = color;
    std::function<void(View*)> notify = [&](View* v) {
        v->tintColorDidChange();
        v->setNeedsDisplay();
        // A subview with its own tint shields its whole subtree, since nothing below it inherits
        // the changed colour.
        for (auto& s : v->subviews_)
            if (!s->tint_) notify(s.get());
    };
    notify(this);
}

// Depth first, with the view itself tested before its subviews; of several equal tags the first
// found wins.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return shared();
    for (auto& s : subviews_)
        if (auto found = s->viewWithTag(tag)) return found;
    return nullptr;
}

void View::setSemanticContentAttribute(SemanticContentAttribute attribute) {
    if (attribute == semantic_) return;
    semantic_ = attribute;
    layoutChanged();
    setNeedsLayout();
}

UserInterfaceLayoutDirection View::effectiveUserInterfaceLayoutDirection() const {
    // The attribute is inherited here: the nearest view with a specified one decides for its
    // descendants, and only then does the application's direction count.
    for (const View* v = this; v; v = v->superview().get())
        if (v->semantic_ != SemanticContentAttribute::unspecified) return layoutDirectionFor(v->semantic_);
    return applicationLayoutDirection();
}

void View::setOverrideUserInterfaceStyle(UserInterfaceStyle style) {
    if (style == overrideStyle_) return;
    // Traits are computed on demand, so the old ones must be taken before the override changes.
    auto previous = traitCollection();
    overrideStyle_ = style;
    notifyTraitChange(previous);
}

void View::notifyTraitChange(const TraitCollection& previous) {
    auto now = traitCollection();
    setNeedsDisplay();
    // If nothing changed here the walk stops, though the redraw above has been requested by then.
    if (now == previous) return;
    traitCollectionDidChange(previous);
    if (auto vc = controller_.lock()) vc->traitCollectionDidChange(previous);
    for (auto& s : subviews_) {
        TraitCollection p = previous;
        // A subview with its own style override is left out together with its subtree.
        if (s->overrideStyle_ != UserInterfaceStyle::unspecified) continue;
        s->notifyTraitChange(p);
    }
}

TraitCollection View::traitCollection() const {
    TraitCollection t;
    t.layoutDirection = effectiveUserInterfaceLayoutDirection();
    t.displayScale = Screen::main().scale();
    t.userInterfaceStyle = effectiveUserInterfaceStyle();
    return t;
}

UserInterfaceStyle View::chosenUserInterfaceStyle() const {
    // The view's own override comes before its controller's, and that before the window's style.
    // Unspecified means that the superview is asked next.
    if (overrideStyle_ != UserInterfaceStyle::unspecified) return overrideStyle_;
    if (auto vc = controller_.lock(); vc && vc->overrideUserInterfaceStyle() != UserInterfaceStyle::unspecified)
        return vc->overrideUserInterfaceStyle();
    if (auto* w = dynamic_cast<const Window*>(this); w && w->windowStyle() != UserInterfaceStyle::unspecified)
        return w->windowStyle();
    return UserInterfaceStyle::unspecified;
}

UserInterfaceStyle View::effectiveUserInterfaceStyle() const {
    for (const View* v = this; v; v = v->superview().get())
        if (auto style = v->chosenUserInterfaceStyle(); style != UserInterfaceStyle::unspecified) return style;
    return systemStyle;
}

// ---------------------------------------------------------------- tree

Window* View::window() const { return window_; }

// A view counts as its own descendant; insertAt and the constraint check in removeFromSuperview
// rely on that.
bool View::isDescendant(const View* of) const {
    for (const View* v = this; v; v = v->superview().get())
        if (v == of) return true;
    return false;
}

void View::addSubview(const std::shared_ptr<View>& view) { insertAt(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) { insertAt(view, index); }

void View::insertSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling, bool above) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // An unknown sibling is no error: the view goes on top.
    if (it == subviews_.end()) {
        addSubview(view);
        return;
    }
    std::size_t index = static_cast<std::size_t>(it - subviews_.begin());
    if (view && view->superview().get() == this) {
        auto cur = std::find(subviews_.begin(), subviews_.end(), view);
        if (cur < it) --index;
    }
    insertAt(view, index + (above ? 1 : 0));
}

// The common path of the add and insert calls and of bringSubviewToFront. Inserting a view into
// itself or into its own descendant would close a loop in the tree and is ignored.
void View::insertAt(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view || view.get() == this || isDescendant(view.get())) return;
    auto keep = view;
    if (view->superview().get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts positions before the removal. Bringing A to the front of A, B, C asks
        // for index 3, which becomes 2 once A is out, and gives B, C, A.
        if (index > old) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    } else {
        // Leaves the old tree completely first. A view moved between two parents of one window is
        // therefore told of losing the window and then of getting it again.
        view->removeFromSuperview();
        view->willMoveToSuperview(this);
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
        view->superview_ = std::static_pointer_cast<View>(shared_from_this());
        // A former root may have an engine of its own; from now on engine() finds the new root's
        // one.
        view->engine_.reset();
    }
    // Keep the layer order in step with the subview order.
    if (index + 1 < subviews_.size()) layer_->insertSublayer(view->layer_, subviews_[index + 1]->layer_, false);
    else if (index > 0) layer_->insertSublayer(view->layer_, subviews_[index - 1]->layer_, true);
    else layer_->addSublayer(view->layer_);
    layoutChanged();
    setNeedsLayout();
    if (view->window_ != window_) view->moveToWindow(window_);
    // Also reached by a mere reordering, so these two hooks can run although the superview is the
    // same.
    view->didMoveToSuperview();
    didAddSubview(view);
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The superview's list may hold the last reference; this one keeps the view alive to the end
    // of the method.
    auto self = shared();
    if (window_) {
        // Focus is given up while the view is still in its window. The first responder may be a
        // view or a controller, and a controller counts through its view if that is loaded.
        if (auto fr = window_->firstResponder()) {
            auto frView = std::dynamic_pointer_cast<View>(fr);
            auto frVc = std::dynamic_pointer_cast<ViewController>(fr);
            View* target = frView ? frView.get() : frVc && frVc->viewIfLoaded() ? frVc->viewIfLoaded().get() : nullptr;
            if (target && target->isDescendant(this)) fr->resignFirstResponder();
        }
    }
    parent->willRemoveSubview(self);
    willMoveToSuperview(nullptr);
    // Constraints that tie the subtree to views outside it go, as on the platform.
    std::vector<ConstraintPtr> outward;
    // Gathers first and deactivates in one call afterwards, so the constraint lists are not
    // changed while they are walked. Constraints wholly inside the subtree stay active and move
    // along with it.
    std::function<void(View*)> collectOutward = [&](View* v) {
        auto check = [&](const LayoutItem& item) {
            for (const auto& c : item.involvedConstraints()) {
                for (auto other : {c->firstItem(), c->secondItem()}) {
                    if (!other) continue;
                    View* ov = other->layoutView();
                    if (ov && !ov->isDescendant(this) && std::find(outward.begin(), outward.end(), c) == outward.end())
                        outward.push_back(c);
                }
            }
        };
        check(*v);
        for (const auto& g : v->guides_) check(*g);
        for (const auto& sub : v->subviews_) collectOutward(sub.get());
    };
    collectOutward(this);
    LayoutConstraint::deactivate(outward);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    layer_->removeFromSuperlayer();
    superview_.reset();
    layoutChanged();
    parent->setNeedsLayout();
    if (window_) moveToWindow(nullptr);
    // Comes last, when both the superview and the window are already gone.
    didMoveToSuperview();
}

void View::moveToWindow(Window* window) {
    if (window_ == window) return;
    willMoveToWindow(window);
    window_ = window;
    // Subviews are told between this view's will and did calls, so didMoveToWindow finds the
    // subtree already moved.
    for (auto& s : subviews_) s->moveToWindow(window);
    didMoveToWindow();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    if (!view || view->superview().get() != this) return;
    insertAt(view, subviews_.size());
}

// Changes the stacking only: unlike bringSubviewToFront it requests no layout and runs no
// superview hooks.
void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    if (!view || view->superview().get() != this) return;
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
    subviews_.insert(subviews_.begin(), view);
    layer_->insertSublayer(view->layer_, 0);
}

void View::exchangeSubviews(std::size_t a, std::size_t b) {
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    std::swap(subviews_[a], subviews_[b]);
    auto& la = subviews_[a]->layer_;
    auto& lb = subviews_[b]->layer_;
    // Only the two layers trade places, so sublayers that belong to no view keep their positions.
    auto& subs = layer_->sublayers_;
    auto ia = std::find(subs.begin(), subs.end(), la), ib = std::find(subs.begin(), subs.end(), lb);
    if (ia != subs.end() && ib != subs.end()) std::iter_swap(ia, ib);
    la->setNeedsDisplay();
    lb->setNeedsDisplay();
}

std::shared_ptr<Responder> View::nextResponder() const {
    if (auto vc = controller_.lock()) return vc;
    return superview();
}

// ---------------------------------------------------------------- hit testing

bool View::pointInside(gfx::Point point, const Event*) const {
    auto b = bounds();
    // The far edges are excluded: of two views side by side that meet at x = 100, only the right
    // one contains that point.
    return point.x >= b.minX() && point.x < b.maxX() && point.y >= b.minY() && point.y < b.maxY();
}

std::shared_ptr<View> View::hitTest(gfx::Point point, const Event* event) {
    // Such a view takes its whole subtree out of hit testing, as does a point outside its bounds,
    // even where a subview sticks out.
    if (isHidden() || !userInteraction_ || alpha() < 0.01 || layer_->blocksUserInteraction()) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    // Back to front in the list means front to back on screen, so the topmost subview is asked
    // first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        auto sub = *it;
        gfx::Point local = convert(point, sub.get());
        if (auto hit = sub->hitTest(local, event)) return hit;
    }
    return shared();
}

gfx::Point View::convertToWindow(gfx::Point point) const { return layer_->transformToRoot().apply(point); }

gfx::Point View::convertFromWindow(gfx::Point point) const {
    return layer_->transformToRoot().inverted().apply(point);
}

gfx::Point View::convert(gfx::Point point, const View* to) const {
    gfx::Point root = convertToWindow(point);
    // Goes through root coordinates; without a target the root coordinates are the answer.
    return to ? to->convertFromWindow(root) : root;
}

gfx::Rect View::convert(const gfx::Rect& rect, const View* to) const {
    auto t = layer_->transformToRoot();
    // Order matters: first from this view to the root, then from the root into the target.
    if (to) t = t.concatenating(to->layer_->transformToRoot().inverted());
    return rect.applying(t);
}

// ---------------------------------------------------------------- layout

void View::setNeedsDisplay() { layer_->setNeedsDisplay(); }

void View::setNeedsLayout() {
    needsLayout_ = true;
    // Marks the path up to the root, because the pass starts there and goes down only into marked
    // subtrees unless it is a whole one.
    for (View* v = this; v; v = v->superview().get()) v->subtreeNeedsLayout_ = true;
    Layer::setNeedsUpdate();
}

void View::frameChanged() {
    // The solver sets the frame of a constrained view and does not read it, so nothing has to be
    // solved again; the counter just makes the next pass whole.
    if (!tamic_) {
        layoutRequests.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    View* root = this;
    while (auto s = root->superview()) root = s.get();
    // For other views the frame is an input of the solver, unless the engine says that it ignores
    // this view.
    if (root->engine_ && root->engine_->ignores(this)) return;
    layoutChanged();
}

LayoutEngine& View::engine() {
    View* root = this;
    while (auto s = root->superview()) root = s.get();
    // Created on first use and kept on the root, so views of one tree share one solver.
    if (!root->engine_) root->engine_ = std::make_shared<LayoutEngine>(root);
    return *root->engine_;
}

void View::layoutIfNeeded() {
    View* root = this;
    while (auto s = root->superview()) root = s.get();
    if (root->inLayout_) {
        // Asked from inside a layout pass: lay out this subtree now.
        if (!inPass_) layoutPass(engine());
        return;
    }
    root->layoutTree();
}

void View::layoutTree() {
    if (inLayout_) return;
    // Without a change the solver or a hand-placed constrained view would see, only
    // the views that asked for layout are laid out; with none, nothing is walked.
    const std::pair stamp{layoutGeneration(), layoutRequests.load(std::memory_order_relaxed)};
    bool whole = stamp != laidOut_;
    if (!whole && !subtreeNeedsLayout_) return;
    // Stored from before the pass: a change made while it runs gives another stamp, and the next
    // call starts a whole pass.
    laidOut_ = stamp;
    inLayout_ = true;
    // Layout callbacks may drop the last outside reference to the root.
    auto keep = weak_from_this().lock();
    try {
        // A pass can move views so that their safe areas no longer fit the solution. It is then
        // repeated as a whole pass, at most four rounds in all, so a layout that never settles
        // still ends.
        for (int round = 0; round < 4; ++round, whole = true) {
            LayoutEngine& e = engine();
            layoutPass(e, whole);
            if (!e.safeAreaStale()) break;
            layoutChanged();
        }
    } catch (...) {
        inLayout_ = false;
        // The request counter starts at 1, so this zeroed stamp cannot match and the next call
        // does a whole pass.
        laidOut_ = {};
        throw;
    }
    inLayout_ = false;
}

void View::applyEngineFrames(LayoutEngine& e) {
    e.update();
    auto mine = e.rect(this);
    if (!mine) return;
    for (auto& s : subviews_) {
        if (s->tamic_) continue;
        auto r = e.rect(s.get());
        if (!r) continue;
        // Engine rectangles share one space, so this view's origin is subtracted. With this view
        // at (10, 20) and a subview at (30, 50), the subview's frame starts at (20, 30).
        gfx::Rect frame{r->origin.x - mine->origin.x, r->origin.y - mine->origin.y, r->size.width, r->size.height};
        gfx::Size before = s->bounds().size;
        auto b = s->bounds();
        b.size = frame.size;
        // Written straight to the layer: the view's own setters would call frameChanged, which
        // would make each following pass a whole one.
        s->layer_->setBounds(b);
        auto anchor = s->layer_->anchorPoint();
        // The position is where the anchor point lies. A frame at (20, 30) of 100 by 40 with the
        // anchor in the middle gives (70, 50).
        s->layer_->setPosition({frame.origin.x + anchor.x * frame.size.width, frame.origin.y + anchor.y * frame.size.height});
        if (s->bounds().size != before) {
            // Set directly without marking the superviews, because the running pass looks at this
            // flag when it comes to the subviews.
            s->needsLayout_ = true;
            s->resizeSubviews(before);
        }
    }
    didApplyEngineFrames();
}

void View::layoutPass(LayoutEngine& e, bool whole) {
    auto keep = weak_from_this().lock();
    // Both flags are cleared before the work they stand for, so a request made during
    // layoutSubviews survives for a later pass.
    subtreeNeedsLayout_ = false;
    // Solved frames come first, so layoutSubviews and the controller's hooks already see them.
    if (whole || needsLayout_) applyEngineFrames(e);
    if (needsLayout_) {
        needsLayout_ = false;
        inPass_ = true;
        auto vc = controller_.lock();
        try {
            if (vc) vc->viewWillLayoutSubviews();
            layoutSubviews();
            if (vc) vc->viewDidLayoutSubviews();
        } catch (...) {
            inPass_ = false;
            throw;
        }
        inPass_ = false;
    }
    // Layout callbacks may add or remove subviews, hence the copy and the superview check in the
    // loop.
    auto subs = subviews_;
    for (auto& s : subs) {
        if (s->superview().get() == this && (whole || s->needsLayout_ || s->subtreeNeedsLayout_)) s->layoutPass(e, whole);
    }
}

// Applies the frames again after layoutPass did, which picks up constraints changed in
// viewWillLayoutSubviews.
void View::layoutSubviews() { applyEngineFrames(engine()); }

gfx::Size View::intrinsicCacheOrCompute() {
    // Computed once and kept until invalidateIntrinsicContentSize. A view whose content changes
    // must call that, or the old size stays in use.
    if (!intrinsicCache_) intrinsicCache_ = intrinsicContentSize();
    return *intrinsicCache_;
}

void View::invalidateIntrinsicContentSize() {
    intrinsicCache_.reset();
    layoutChanged();
    setNeedsLayout();
    // The superview places this view, so it needs a pass as well.
    if (auto s = superview()) s->setNeedsLayout();
}

// By default the current size already fits, so sizeToFit changes nothing unless a subclass
// overrides this.
gfx::Size View::sizeThatFits(gfx::Size) const { return bounds().size; }

void View::sizeToFit() {
    auto b = bounds();
    b.size = sizeThatFits(b.size);
    setBounds(b);
}

gfx::Size View::systemLayoutSizeFitting(gfx::Size target, float horizontalPriority, float verticalPriority) {
    // A temporary engine rooted at this view solves for the target size. Its result is only read,
    // and if it has none for this view the current size is returned.
    LayoutEngine fitting(this, std::make_pair(target, std::make_pair(horizontalPriority, verticalPriority)));
    fitting.update();
    auto r = fitting.rect(this);
    return r ? r->size : bounds().size;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool value) {
    if (value == tamic_) return;
    tamic_ = value;
    layoutChanged();
    // The superview's pass applies the engine frames of its constrained subviews, so the request
    // goes there and not to this view.
    if (auto s = superview()) s->setNeedsLayout();
}

void View::setContentHuggingPriority(float priority, LayoutAxis axis) {
    // Index 0 is horizontal and 1 vertical.
    hugging_[axis == LayoutAxis::vertical] = priority;
    layoutChanged();
}

void View::setContentCompressionResistancePriority(float priority, LayoutAxis axis) {
    resistance_[axis == LayoutAxis::vertical] = priority;
    layoutChanged();
}

// Lists the active constraints that involve this view or one of its guides, each once, also when
// the other item belongs to another view.
std::vector<ConstraintPtr> View::constraints() const {
    std::vector<ConstraintPtr> out;
    auto add = [&](const LayoutItem& item) {
        for (const auto& c : item.involvedConstraints())
            if (c && c->isActive() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    };
    add(*this);
    for (const auto& g : guides_) add(*g);
    return out;
}

std::shared_ptr<LayoutGuide> View::safeAreaLayoutGuide() {
    // Made on first request, so asking for the guide can itself change the layout input. The flag
    // is set before the guide is added, because adding it already reports a layout change.
    if (!safeArea_) {
        safeArea_ = std::make_shared<LayoutGuide>();
        safeArea_->identifier = "UIViewSafeAreaLayoutGuide";
        safeArea_->followsSafeArea_ = true;
        addLayoutGuide(safeArea_);
    }
    return safeArea_;
}

gfx::EdgeInsets View::safeAreaInsets() const { return LayoutEngine::computeSafeArea(*this); }

std::shared_ptr<LayoutGuide> View::layoutMarginsGuide() {
    if (!margins_) {
        margins_ = std::make_shared<LayoutGuide>();
        margins_->identifier = "UIViewLayoutMarginsGuide";
        addLayoutGuide(margins_);
    }
    return margins_;
}

void View::setLayoutMargins(gfx::EdgeInsets margins) {
    layoutMargins_ = margins;
    layoutChanged();
    setNeedsLayout();
}

void View::addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide) {
    if (!guide || guide->owner_ == this) return;
    // A guide has one owner at a time; adding it elsewhere takes it out of the former owner's
    // list.
    if (guide->owner_) guide->owner_->removeLayoutGuide(guide);
    guide->owner_ = this;
    guides_.push_back(guide);
    layoutChanged();
}

void View::removeLayoutGuide(const std::shared_ptr<LayoutGuide>& guide) {
    auto it = std::find(guides_.begin(), guides_.end(), guide);
    if (it == guides_.end()) return;
    guide->owner_ = nullptr;
    guides_.erase(it);
    layoutChanged();
}

// ---------------------------------------------------------------- snapshots & gestures

gfx::Image View::snapshot(double scale, bool forCapture) const {
    // A scale of zero or less means the main screen's scale.
    return Renderer::image(*this, scale > 0 ? scale : Screen::main().scale(), forCapture);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer serves one view, so adding it here takes it from the former one. Adding it
    // twice to the same view has no effect.
    if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(recognizer);
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
    recognizer->view_ = this;
    recognizers_.push_back(recognizer);
}

// The recognizer is reset while it still knows its view, and only then detached and dropped from
// the list. One that is not attached here is left untouched.
void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) return;
    (*it)->reset();
    (*it)->view_ = nullptr;
    recognizers_.erase(it);
}

}  // namespace ui
