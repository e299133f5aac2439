#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Canvas.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Responder.hpp"

namespace ui {

class Window;
class ViewController;
class GestureRecognizer;
class LayoutEngine;

enum class UserInterfaceStyle { unspecified, light, dark };
enum class UserInterfaceLayoutDirection { leftToRight, rightToLeft };
enum class SemanticContentAttribute { unspecified, playback, spatial, forceLeftToRight, forceRightToLeft };

struct TraitCollection {
    UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::light;
    UserInterfaceLayoutDirection layoutDirection = UserInterfaceLayoutDirection::leftToRight;
    double displayScale = 1;
    gfx::Appearance appearance() const {
        return userInterfaceStyle == UserInterfaceStyle::dark ? gfx::Appearance::dark : gfx::Appearance::light;
    }
    bool operator==(const TraitCollection&) const = default;
};

// The layout direction of the application (from the locale unless set).
UserInterfaceLayoutDirection applicationLayoutDirection();
void setApplicationLayoutDirection(std::optional<UserInterfaceLayoutDirection> direction);
// The direction a semantic content attribute gives under the application's direction.
UserInterfaceLayoutDirection layoutDirectionFor(SemanticContentAttribute attribute);

// Light or dark for windows that do not choose (the desktop's preference stands in).
UserInterfaceStyle systemUserInterfaceStyle();
void setSystemUserInterfaceStyle(UserInterfaceStyle style);

inline constexpr double noIntrinsicMetric = -1;

struct AnimationOptions {
    enum : unsigned {
        none = 0,
        allowUserInteraction = 1u << 1,
        beginFromCurrentState = 1u << 2,
        repeat = 1u << 3,
        autoreverse = 1u << 4,
        curveEaseInOut = 0,
        curveEaseIn = 1u << 16,
        curveEaseOut = 2u << 16,
        curveLinear = 3u << 16,
        transitionCrossDissolve = 5u << 20,
    };
};

// Which parts of a view's frame follow a change of its superview's size
// (the platform's raw bits).
struct AutoresizingMask {
    enum : unsigned {
        none = 0,
        flexibleLeftMargin = 1,
        flexibleWidth = 2,
        flexibleRightMargin = 4,
        flexibleTopMargin = 8,
        flexibleHeight = 16,
        flexibleBottomMargin = 32,
    };
};

// A rectangle in a tree of views. Views are made with View::make<T>(...) (or
// std::make_shared) and owned by shared pointers: a superview owns its
// subviews, a subview knows its superview weakly. Geometry lives in the
// backing layer; animated changes show in the layer's presentation.
class View : public Responder, public LayoutItem {
public:
    View();
    explicit View(const gfx::Rect& frame);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // Constructs the view, then runs its didMake(): the one place a subclass can
    // build subviews through its overrides, which a constructor cannot reach.
    template <class T = View, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        auto view = std::make_shared<T>(std::forward<Args>(args)...);
        static_cast<View&>(*view).didMake();
        return view;
    }
    std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }
    std::weak_ptr<LayoutItem> weakItem() const override;
    View* layoutView() const override { return const_cast<View*>(this); }

    // Runs once, right after make() constructed the view.
    virtual void didMake() {}

    // Name of the dynamic class (for finders and logs); subclasses may override.
    virtual std::string className() const;

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Geometry (model values).
    gfx::Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const gfx::Rect& frame);
    gfx::Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const gfx::Rect& bounds);
    gfx::Point center() const { return layer_->position(); }
    void setCenter(gfx::Point center);
    gfx::AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const gfx::AffineTransform& transform);

    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha);
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden);
    std::optional<gfx::DynamicColor> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<gfx::DynamicColor> color);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    // Colour for template images and controls; inherited from the superview when unset.
    gfx::DynamicColor tintColor() const;
    void setTintColor(std::optional<gfx::DynamicColor> color);
    virtual void tintColorDidChange() {}

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // This view when its tag matches, else the first match depth-first.
    std::shared_ptr<View> viewWithTag(int tag);

    bool isUserInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouch_ = enabled; }

    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

    // Content left out of screenshots, share snapshots and recordings.
    bool isHiddenFromCapture() const { return layer_->isHiddenFromCapture(); }
    void setHiddenFromCapture(bool hidden) { layer_->setHiddenFromCapture(hidden); }

    // Direction and appearance.
    SemanticContentAttribute semanticContentAttribute() const { return semantic_; }
    void setSemanticContentAttribute(SemanticContentAttribute attribute);
    UserInterfaceLayoutDirection effectiveUserInterfaceLayoutDirection() const;
    UserInterfaceStyle overrideUserInterfaceStyle() const { return overrideStyle_; }
    void setOverrideUserInterfaceStyle(UserInterfaceStyle style);
    TraitCollection traitCollection() const;
    // The style of the trait collection alone (what drawing needs, without the rest).
    UserInterfaceStyle effectiveUserInterfaceStyle() const;
    // The style this view sets for itself and its subviews (its own, its controller's
    // or, for a window, the window's); unspecified when it follows its superview.
    UserInterfaceStyle chosenUserInterfaceStyle() const;
    virtual void traitCollectionDidChange(const TraitCollection& previous) { (void)previous; }

    // Tree.
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    Window* window() const;
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
    void insertSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling, bool above);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void exchangeSubviews(std::size_t a, std::size_t b);
    bool isDescendant(const View* of) const;
    virtual void didAddSubview(const std::shared_ptr<View>&) {}
    // A subview was hidden or shown (stack views collapse hidden ones).
    virtual void subviewDidChangeHidden(View&) {}
    virtual void willRemoveSubview(const std::shared_ptr<View>&) {}
    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window*) {}
    virtual void didMoveToWindow() {}
    // The view controller whose root view this is.
    std::shared_ptr<ViewController> viewController() const { return controller_.lock(); }

    // Hit testing, in this view's bounds coordinates.
    virtual bool pointInside(gfx::Point point, const Event* event = nullptr) const;
    virtual std::shared_ptr<View> hitTest(gfx::Point point, const Event* event = nullptr);
    // From this view's bounds space to `to`'s (the window's when null), and back.
    gfx::Point convert(gfx::Point point, const View* to) const;
    gfx::Point convertFrom(gfx::Point point, const View* from) const {
        return from ? from->convert(point, this) : convertFromWindow(point);
    }
    gfx::Rect convert(const gfx::Rect& rect, const View* to) const;
    gfx::Point convertToWindow(gfx::Point point) const;
    gfx::Point convertFromWindow(gfx::Point point) const;

    // Layout.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    // Places subviews that are laid out by constraints; overrides call it first.
    virtual void layoutSubviews();
    virtual gfx::Size intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }
    void invalidateIntrinsicContentSize();
    virtual gfx::Size sizeThatFits(gfx::Size size) const;
    void sizeToFit();
    // The smallest size its constraints allow (targetSize zero) or the size
    // closest to the target, solved apart from the tree.
    gfx::Size systemLayoutSizeFitting(gfx::Size target, float horizontalPriority = LayoutPriority::fittingSizeLevel,
                                      float verticalPriority = LayoutPriority::fittingSizeLevel);
    virtual void updateConstraints() {}

    // When the superview's size changes, the flexible parts of the frame (margins,
    // width, height) share the change in proportion to their sizes. The frame
    // follows from the superview's current size and the frame the view had when
    // last placed otherwise, whatever sizes (negative, zero) came in between.
    // Only for views not laid out by constraints.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) {
        autoresizingMask_ = mask & 63u;
        autoresizingBase_.reset();
    }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }

    // Constraints.
    bool translatesAutoresizingMaskIntoConstraints() const { return tamic_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value);
    float contentHuggingPriority(LayoutAxis axis) const { return hugging_[axis == LayoutAxis::vertical]; }
    void setContentHuggingPriority(float priority, LayoutAxis axis);
    float contentCompressionResistancePriority(LayoutAxis axis) const { return resistance_[axis == LayoutAxis::vertical]; }
    void setContentCompressionResistancePriority(float priority, LayoutAxis axis);
    // Active constraints naming this view or its guides, oldest first.
    std::vector<ConstraintPtr> constraints() const;
    std::shared_ptr<LayoutGuide> safeAreaLayoutGuide();
    gfx::EdgeInsets safeAreaInsets() const;
    virtual void safeAreaInsetsDidChange() {}
    std::shared_ptr<LayoutGuide> layoutMarginsGuide();
    gfx::EdgeInsets layoutMargins() const { return layoutMargins_; }
    void setLayoutMargins(gfx::EdgeInsets margins);
    void addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide);
    void removeLayoutGuide(const std::shared_ptr<LayoutGuide>& guide);
    const std::vector<std::shared_ptr<LayoutGuide>>& layoutGuides() const { return guides_; }

    // Custom drawing, in bounds coordinates, below the subviews.
    virtual void draw(gfx::Canvas& canvas, const gfx::Rect& rect) { (void)canvas; (void)rect; }
    // Where draw() can reach, in bounds coordinates (what changes is redrawn there).
    virtual gfx::Rect drawingExtent() const { return bounds(); }
    void setNeedsDisplay();

    // The view as it shows (presentation values) at `scale` (the screen's when 0).
    // `forCapture`: leave out what is hidden from capture.
    gfx::Image snapshot(double scale = 0, bool forCapture = true) const;

    // Gestures.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }

    std::shared_ptr<Responder> nextResponder() const override;

    // Block animations on the dispatch clock. Property changes made inside
    // `animations` take effect at once in the model and are animated in the
    // presentation; `completion` runs once, with false when interrupted.
    using Completion = std::function<void(bool finished)>;
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        Completion completion = nullptr);
    static void animate(double duration, const std::function<void()>& animations, Completion completion = nullptr) {
        animate(duration, 0, AnimationOptions::none, animations, std::move(completion));
    }
    static void animate(double duration, double delay, double dampingRatio, double initialVelocity, unsigned options,
                        const std::function<void()>& animations, Completion completion = nullptr);
    static void animateKeyframes(double duration, double delay, unsigned options, const std::function<void()>& animations,
                                 Completion completion = nullptr);
    // Inside animateKeyframes: changes made in `animations` run over the
    // relative part [start, start + duration] of the whole.
    static void addKeyframe(double relativeStart, double relativeDuration, const std::function<void()>& animations);
    static void transition(const std::shared_ptr<View>& view, double duration, unsigned options,
                           const std::function<void()>& animations, Completion completion = nullptr);
    static void performWithoutAnimation(const std::function<void()>& actions);
    static bool areAnimationsEnabled();
    // Animations of this view's layer (and not of its subviews).
    void removeAllAnimations() { layer_->removeAllAnimations(); }

    // Frame of the presentation layer in the superview.
    gfx::Rect presentationFrame() const { return layer_->presentation().frame(); }

protected:
    Window* responderWindow() const override { return window(); }
    // After the constraint solution was applied to the subviews (scroll views re-place their zooming view).
    virtual void didApplyEngineFrames() {}
    // Replaces the backing layer kind (before use); for subclasses backed by a gradient or shape layer.
    void setLayer(std::shared_ptr<Layer> layer);

private:
    friend class Window;
    friend class ViewController;
    friend class LayoutEngine;
    friend class Layer;
    void moveToWindow(Window* window);
    void notifyTraitChange(const TraitCollection& previous);
    void layoutTree();
    // After a change of this view's place or size: passes lay out again, and the
    // solver learns of it when it uses the view's frame.
    void frameChanged();
    // `whole`: every view takes the engine's frames again; otherwise only the
    // views that asked for layout, and the way down to them, are visited.
    void layoutPass(LayoutEngine& engine, bool whole = true);
    void applyEngineFrames(LayoutEngine& engine);
    gfx::Size intrinsicCacheOrCompute();
    LayoutEngine& engine();
    void detachEngine();
    void insertAt(const std::shared_ptr<View>& view, std::size_t index);
    void resizeSubviews(gfx::Size oldSize);
    void resizeWithOldSuperviewSize(gfx::Size oldSize, gfx::Size newSize);

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    Window* window_ = nullptr;
    std::weak_ptr<ViewController> controller_;
    bool opaque_ = false;
    std::optional<gfx::DynamicColor> tint_;
    int tag_ = 0;
    bool userInteraction_ = true;
    bool exclusiveTouch_ = false;
    bool multipleTouch_ = false;
    std::string accessibilityIdentifier_, accessibilityLabel_;
    SemanticContentAttribute semantic_ = SemanticContentAttribute::unspecified;
    UserInterfaceStyle overrideStyle_ = UserInterfaceStyle::unspecified;
    bool needsLayout_ = true;
    // This view or one below it asked for layout since a pass went through it.
    bool subtreeNeedsLayout_ = true;
    bool tamic_ = true;
    unsigned autoresizingMask_ = AutoresizingMask::none;
    bool autoresizesSubviews_ = true;
    // What autoresizing starts from: the untransformed frame and the superview's
    // size when the view was last placed by other means; and what autoresizing
    // last gave, so that a placing since then is seen and becomes the new start.
    struct AutoresizingBase {
        gfx::Rect frame;
        gfx::Size superviewSize;
        gfx::Rect given;
        gfx::Size givenFor;
    };
    std::optional<AutoresizingBase> autoresizingBase_;
    float hugging_[2] = {LayoutPriority::defaultLow, LayoutPriority::defaultLow};
    float resistance_[2] = {LayoutPriority::defaultHigh, LayoutPriority::defaultHigh};
    std::optional<gfx::Size> intrinsicCache_;
    std::vector<std::shared_ptr<LayoutGuide>> guides_;
    std::shared_ptr<LayoutGuide> safeArea_, margins_;
    gfx::EdgeInsets layoutMargins_{8, 8, 8, 8};
    gfx::EdgeInsets safeAreaInsets_;
    std::shared_ptr<LayoutEngine> engine_;
    // The solver's and the hand-placed constrained views' counts a whole pass of this tree last started from.
    std::pair<std::uint64_t, std::uint64_t> laidOut_{0, 0};
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    bool inLayout_ = false;
    bool inPass_ = false;
};

using ViewPtr = std::shared_ptr<View>;

}  // namespace ui
