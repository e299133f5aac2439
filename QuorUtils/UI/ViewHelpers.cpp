/*
 * Collects free functions that configure views and view controllers: finding and presenting
 * screens, pinning with constraints, styling layers, and attaching tap actions and spinners. The
 * functions keep no state of their own; what has to outlast a call, such as a tap action or a
 * spinner, is stored on the view as an associated value under a private key. The layout helpers
 * build on one another: addSubview goes through insertSubview to pinEdges, and the aspect-fit
 * helper starts from the centred one. Several styling helpers read the view's bounds at the moment
 * of the call, so they need layout to have run first. Deferred blocks and tap handlers hold the
 * view weakly and do nothing once it is gone.
 */
#include "QuorUtils/UI/ViewHelpers.hpp"

#include <cfloat>
#include <numbers>

#include "QuorUtils/Extensions/AssociatedValues.hpp"
#include "QuorUtils/UI/ScreenshotInvincibleContainer.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Path.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"

namespace QuorUtils {

namespace {
// Only the addresses of these three serve as keys, so each must remain a separate object; the
// value 0 is not read.
const char tapActionKey = 0;
const char tapRecognizerKey = 0;
const char activityIndicatorKey = 0;
} // namespace

// One shared instance, built on first use. Its edges are set to 0, which is not the same as unset:
// pinEdges makes a constraint for each of them.
const LayoutEdgeInsets& LayoutEdgeInsets::zero() {
    static const LayoutEdgeInsets value{0.0, 0.0, 0.0, 0.0};
    return value;
}

// Both sides are set, so setSize with this value forces the view to 0 by 0 instead of leaving its
// size free.
const LayoutSize& LayoutSize::zero() {
    static const LayoutSize value{0.0, 0.0};
    return value;
}

// ---------------------------------------------------------------- screens

std::shared_ptr<ui::ViewController> topViewController(const std::shared_ptr<ui::ViewController>& from) {
    // A null start gives null, so the recursive calls need no check of their own. Presented
    // controllers are tried before containers, because a modal screen covers the whole container
    // beneath it.
    if (!from)
        return nullptr;
    // A screen on its way out is no longer on top: what it uncovers is.
    if (auto presented = from->presentedViewController(); presented && !ui::isBeingDismissed(*presented))
        return topViewController(presented);
    // An empty navigation stack has no visible controller; the search then falls through and the
    // navigation controller itself is the answer. The same goes for a tab bar controller with
    // nothing selected.
    if (auto* navigation = dynamic_cast<ui::NavigationController*>(from.get()))
        if (auto visible = navigation->visibleViewController())
            return topViewController(visible);
    if (auto* tabs = dynamic_cast<ui::TabBarController*>(from.get()))
        if (auto selected = tabs->selectedViewController())
            return topViewController(selected);
    return from;
}

std::shared_ptr<ui::ViewController> topViewController() {
    auto root = rootViewController();
    if (!root)
        fatalProgrammingError("topViewController needs a window with a root view controller");
    return topViewController(root);
}

// Climbs towards the root: a controller leads to its navigation controller, and a presented
// navigation controller leads to whoever presented it. The loop ends at a navigation controller
// that nobody presented, or at one of the two returns below.
std::shared_ptr<ui::NavigationController> rootNavigationController(const std::shared_ptr<ui::ViewController>& of) {
    auto c = of;
    while (c) {
        if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(c)) {
            auto presenting = navigation->presentingViewController();
            if (!presenting)
                return navigation;
            c = presenting;
        } else if (auto* navigation = c->navigationController()) {
            // The next pass takes the first branch with this navigation controller and looks at
            // who presented it.
            c = navigation->sharedController();
        } else if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(c)) {
            // Reached only for a tab bar controller outside any navigation controller. The cast
            // gives null when the selected tab is not itself a navigation controller.
            return std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController());
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

void pushWithFade(ui::NavigationController& navigationController,
                  const std::shared_ptr<ui::ViewController>& controller) {
    auto fade = std::make_shared<ui::Transition>();
    fade->type = ui::TransitionType::fade;
    fade->duration = 0.25;
    navigationController.view()->layer()->addAnimation(fade);
    // The push's own animation is switched off, so the fade added to the container's layer just
    // before is what shows the change.
    navigationController.pushViewController(controller, false);
}

void presentFullScreen(const std::shared_ptr<ui::ViewController>& presenter,
                       const std::shared_ptr<ui::ViewController>& controller, bool animated,
                       std::function<void()> completion) {
    // The style has to be set before presenting, since the presentation is carried out according
    // to it.
    controller->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    ui::present(presenter, controller, animated, std::move(completion));
}

void presentOverCurrentContext(const std::shared_ptr<ui::ViewController>& presenter,
                               const std::shared_ptr<ui::ViewController>& controller, bool animated,
                               std::function<void()> completion) {
    controller->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    controller->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
    ui::present(presenter, controller, animated, std::move(completion));
}

// ---------------------------------------------------------------- layout

void addSubview(ui::View& view, const std::shared_ptr<ui::View>& subview, const LayoutEdgeInsets& insets) {
    // Inserting at an index equal to the current count appends, which puts the subview in front of
    // its siblings.
    insertSubview(view, subview, view.subviews().size(), insets);
}

void insertSubview(ui::View& view, const std::shared_ptr<ui::View>& subview, std::size_t index,
                   const LayoutEdgeInsets& insets) {
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The subview must be in the hierarchy before it is pinned: a constraint between two views can
    // be activated only when they share an ancestor.
    view.insertSubview(subview, index);
    pinEdges(*subview, view, insets, ui::LayoutPriority::required);
}

void pinEdges(ui::View& view, ui::View& other, const LayoutEdgeInsets& insets, float priority) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    // The test is whether the edge is set, not whether it is nonzero, so 0 still pins. The outer
    // view comes first, hence the signs: left 16 gives other.leading = view.leading - 16, so the
    // view starts 16 inside, and right 16 gives other.trailing = view.trailing + 16, so it ends 16
    // before the edge.
    if (insets.left)
        equal(other.leadingAnchor(), view.leadingAnchor(), -*insets.left, priority);
    if (insets.right)
        equal(other.trailingAnchor(), view.trailingAnchor(), *insets.right, priority);
    if (insets.top)
        equal(other.topAnchor(), view.topAnchor(), -*insets.top, priority);
    if (insets.bottom)
        equal(other.bottomAnchor(), view.bottomAnchor(), *insets.bottom, priority);
}

void addSubviewCentered(ui::View& view, const std::shared_ptr<ui::View>& subview) {
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    view.addSubview(subview);
    ui::LayoutConstraint::activate({view.centerXAnchor().constraintEqualTo(subview->centerXAnchor()),
                                    view.centerYAnchor().constraintEqualTo(subview->centerYAnchor())});
}

void addSubviewAspectFit(ui::View& view, const std::shared_ptr<ui::View>& subview, double aspectRatio) {
    addSubviewCentered(view, subview);
    // The ratio multiplies the height: 2 makes the subview twice as wide as it is high.
    subview->widthAnchor().constraintEqualTo(subview->heightAnchor(), aspectRatio, 0)->setActive(true);
    // These low-priority pins pull the subview outwards to fill the view and give way where the
    // ratio forbids it. In a 300 by 200 view, ratio 1 ends at 200 by 200 and ratio 2 at 300 by
    // 150.
    pinEdges(*subview, view, LayoutEdgeInsets::zero(), ui::LayoutPriority::defaultLow);
    // Required limits that keep the subview inside. Without them the pull to fill the longer side
    // could be met by overflowing the shorter one, such as 300 by 300 in a 300 by 200 view.
    ui::LayoutConstraint::activate(
        {subview->leadingAnchor().constraintGreaterThanOrEqualTo(view.leadingAnchor()),
         view.trailingAnchor().constraintGreaterThanOrEqualTo(subview->trailingAnchor()),
         subview->topAnchor().constraintGreaterThanOrEqualTo(view.topAnchor()),
         view.bottomAnchor().constraintGreaterThanOrEqualTo(subview->bottomAnchor())});
}

// Ties the view's width to its own height, so the view is the item on both sides. Unlike setSize,
// this leaves the autoresizing translation as it finds it. The returned constraint lets the caller
// deactivate it later.
ui::ConstraintPtr setAspectRatio(ui::View& view, double ratio) {
    auto item = std::static_pointer_cast<ui::LayoutItem>(view.shared());
    auto c = makeConstraint(item, ui::LayoutAttribute::width, ui::LayoutRelation::equal, item,
                            ui::LayoutAttribute::height, ratio, 0);
    c->setActive(true);
    return c;
}

// The pair is width first, then height; the pointer for an unset side is null, so check it before
// use.
std::pair<ui::ConstraintPtr, ui::ConstraintPtr> setSize(ui::View& view, const LayoutSize& size,
                                                        float priority) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    ui::ConstraintPtr w, h;
    if (size.width)
        w = equal(view.widthAnchor(), *size.width, priority);
    if (size.height)
        h = equal(view.heightAnchor(), *size.height, priority);
    return {w, h};
}

// ---------------------------------------------------------------- appearance

void setCornerRadius(ui::View& view, std::optional<double> radius, std::optional<unsigned> corners) {
    // The default is computed once: a view 40 high gets radius 20 and keeps it when resized, and a
    // view not yet laid out, with height 0, gets 0.
    view.layer()->setCornerRadius(radius.value_or(view.bounds().height() / 2));
    view.setClipsToBounds(true);
    // Without corners the layer's present corner mask stays as it was; it is not reset to all
    // four.
    if (corners)
        view.layer()->setMaskedCorners(*corners);
}

void setBorder(ui::View& view, gfx::Color color, double width, double cornerRadius) {
    view.layer()->setBorderWidth(width);
    view.layer()->setBorderColor(color);
    view.layer()->setCornerRadius(cornerRadius);
    view.setClipsToBounds(true);
}

void setShadow(ui::View& view, gfx::Color color, float opacity, double radius, gfx::Size offset) {
    auto& layer = *view.layer();
    // A shadow falls outside the layer's bounds, so masking must be off for it to show.
    layer.setMasksToBounds(false);
    layer.setShadowRadius(radius);
    layer.setShadowOpacity(opacity);
    layer.setShadowOffset(offset);
    layer.setShadowColor(color);
}

std::shared_ptr<ui::GradientLayer> addGradient(ui::View& view, const std::vector<gfx::Color>& colors,
                                               gfx::Point startPoint, gfx::Point endPoint) {
    auto gradient = makeGradientLayer(colors, startPoint, endPoint);
    // The frame is a copy of the present bounds and does not follow later size changes; the
    // returned layer lets the caller update it. Index 0 puts the gradient behind the view's other
    // sublayers.
    gradient->setFrame(view.bounds());
    view.layer()->insertSublayer(gradient, 0);
    return gradient;
}

std::shared_ptr<ui::GradientLayer> addGradientBorder(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor, double cornerRadius,
                                                     double lineWidth, gfx::Point startPoint,
                                                     gfx::Point endPoint) {
    const gfx::Rect b = view.bounds();
    auto gradient = makeGradientLayer({startColor, endColor}, startPoint, endPoint);
    gradient->setFrame(b);
    auto shape = ui::ShapeLayer::make();
    shape->setLineWidth(lineWidth);
    // As a mask only opacity counts: the opaque stroke lets the gradient through along the border,
    // and the clear fill hides it in the middle.
    shape->setStrokeColor(gfx::Color::black());
    shape->setFillColor(gfx::Color::clear());
    // A stroke is centred on its path, so the path is inset by half the line width to keep the
    // outer half from being clipped. With width 4 on a 100 by 50 view the path is 96 by 46,
    // starting at (2, 2), and the stroke covers the outer 4 points.
    shape->setPath(gfx::Path::roundedRect(
        {b.minX() + lineWidth / 2, b.minY() + lineWidth / 2, b.width() - lineWidth, b.height() - lineWidth},
        cornerRadius));
    gradient->setMask(shape);
    view.layer()->addSublayer(gradient);
    view.layer()->setBorderColor(gfx::Color::clear());
    view.layer()->setCornerRadius(cornerRadius);
    view.setClipsToBounds(true);
    return gradient;
}

std::shared_ptr<ui::GradientLayer> addMaskedGradient(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor,
                                                     const std::shared_ptr<ui::View>& mask,
                                                     double cornerRadius, gfx::Point startPoint,
                                                     gfx::Point endPoint) {
    auto gradient = makeGradientLayer({startColor, endColor}, startPoint, endPoint);
    gradient->setFrame(view.bounds());
    // Without a mask the gradient covers the whole view, in front of the sublayers present so far.
    if (mask)
        gradient->setMask(mask->layer());
    view.layer()->addSublayer(gradient);
    view.layer()->setBorderColor(gfx::Color::clear());
    view.layer()->setCornerRadius(cornerRadius);
    view.setClipsToBounds(true);
    return gradient;
}

std::shared_ptr<ui::View> addBottomLine(ui::View& view, double x) {
    const auto& screen = ui::Screen::main();
    // Placed by frame from the current height: a view 44 high gets its line at y 43, and the line
    // stays there if the height changes.
    auto line =
        ui::View::make(gfx::Rect{x, view.bounds().height() - 1, screen.bounds().width() * screen.scale(), 1});
    view.addSubview(line);
    return line;
}

bool isRightToLeft(const ui::View& view) {
    return ui::layoutDirectionFor(view.semanticContentAttribute()) ==
           ui::UserInterfaceLayoutDirection::rightToLeft;
}

void removeAllSubviews(ui::View& view) {
    // Iterates over a copy, because each removal changes the view's own list.
    auto subviews = view.subviews();
    for (const auto& s : subviews)
        s->removeFromSuperview();
}

// ---------------------------------------------------------------- behaviour

void addTapAction(const std::shared_ptr<ui::View>& view, std::function<void()> action) {
    view->setUserInteractionEnabled(true);
    // The action is stored before the recogniser check, so a repeated call replaces it even when
    // it returns early below.
    setAssociatedValue(std::move(action), view, &tapActionKey);
    // One recogniser per view, running whatever action is stored now.
    auto existing = associatedValue<std::weak_ptr<ui::GestureRecognizer>>(view, &tapRecognizerKey);
    // The stored recogniser may have been destroyed or taken off the view since. It is reused only
    // while still attached; otherwise a new one is made.
    if (existing) {
        auto recognizer = existing->lock();
        const auto& all = view->gestureRecognizers();
        if (recognizer && std::find(all.begin(), all.end(), recognizer) != all.end())
            return;
    }
    // The view owns the recogniser, so a strong reference in its handler would form a cycle and
    // keep both alive.
    std::weak_ptr<ui::View> weak = view;
    auto recognizer = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        auto v = weak.lock();
        if (!v)
            return;
        // The action is looked up at tap time, which is how a replacement takes effect. An empty
        // one makes the tap do nothing.
        if (auto stored = associatedValue<std::function<void()>>(v, &tapActionKey); stored && *stored)
            (*stored)();
    });
    view->addGestureRecognizer(recognizer);
    setAssociatedValue(std::weak_ptr<ui::GestureRecognizer>(recognizer), view, &tapRecognizerKey);
}

std::shared_ptr<ui::ActivityIndicatorView> activityIndicator(const std::shared_ptr<ui::View>& view) {
    if (auto stored =
            associatedValue<std::shared_ptr<ui::ActivityIndicatorView>>(view, &activityIndicatorKey);
        stored && *stored)
        return *stored;
    auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::medium);
    spinner->setHidesWhenStopped(true);
    spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->addSubview(spinner);
    ui::LayoutConstraint::activate({spinner->centerXAnchor().constraintEqualTo(view->centerXAnchor()),
                                    spinner->centerYAnchor().constraintEqualTo(view->centerYAnchor())});
    setAssociatedValue(spinner, view, &activityIndicatorKey);
    return spinner;
}

void startActivityIndicator(const std::shared_ptr<ui::View>& view) {
    activityIndicator(view)->startAnimating();
}
// Goes through the same lookup as starting, so stopping a view that has no spinner yet creates
// one, which hides itself while stopped.
void stopActivityIndicator(const std::shared_ptr<ui::View>& view) {
    activityIndicator(view)->stopAnimating();
}

void disableInteraction(const std::shared_ptr<ui::View>& view, double seconds) {
    view->setUserInteractionEnabled(false);
    std::weak_ptr<ui::View> weak = view;
    // Each call schedules its own re-enabling and cancels no earlier one, so with overlapping
    // calls the first to come due lets touches through again.
    dispatch::DispatchQueue::main().asyncAfter(seconds, [weak] {
        if (auto v = weak.lock())
            v->setUserInteractionEnabled(true);
    });
}

// Starts from the current alpha and does not set it to 0 first, so a view that is already opaque
// shows no change.
void fadeIn(const std::shared_ptr<ui::View>& view, double duration, std::function<void(bool)> completion) {
    std::weak_ptr<ui::View> weak = view;
    ui::View::animate(
        duration,
        [weak] {
            if (auto v = weak.lock())
                v->setAlpha(1);
        },
        std::move(completion));
}

void fadeOut(const std::shared_ptr<ui::View>& view, double duration, double delay,
             std::function<void(bool)> completion) {
    std::weak_ptr<ui::View> weak = view;
    ui::View::animate(
        duration, delay, ui::AnimationOptions::none,
        [weak] {
            // The view ends transparent but stays in its superview, neither hidden nor removed.
            if (auto v = weak.lock())
                v->setAlpha(0);
        },
        std::move(completion));
}

void startRotating(ui::View& view) {
    auto rotation = std::make_shared<ui::BasicAnimation>("transform.rotation.z");
    // A full turn in radians over one second; being cumulative, each repeat carries on from where
    // the last ended.
    rotation->toValue = 2 * std::numbers::pi;
    rotation->duration = 1;
    rotation->cumulative = true;
    // The largest float serves as a repeat count that is never reached in practice.
    rotation->repeatCount = FLT_MAX;
    view.layer()->addAnimation(rotation, "rotationAnimation");
}

gfx::Image snapshot(ui::View& view) {
    view.layoutIfNeeded();
    return view.snapshot(0, true);
}
gfx::Image snapshotAtUnitScale(ui::View& view) {
    view.layoutIfNeeded();
    return view.snapshot(1, true);
}

void protectFromScreenCapture(const std::shared_ptr<ui::View>& view) {
    // The superview must be read before the view is removed, as the container goes there. A view
    // without one is left untouched.
    auto superview = view->superview();
    if (!superview)
        return;
    view->removeFromSuperview();
    auto container = ScreenshotInvincibleContainer::make(view);
    container->setSecureTextEntry(true);
    // The container is added in front of the remaining siblings, whatever position the view had
    // among them.
    addSubview(*superview, container, LayoutEdgeInsets::zero());
}

// ---------------------------------------------------------------- URL

std::optional<std::string> queryValue(const core::URL& url, std::string_view name) {
    // A URL without a query and a query without the name both give nothing. For a=1&a=2 the name
    // "a" gives "1", and "A" does not match.
    auto items = core::URLComponents(url).queryItems();
    if (!items)
        return std::nullopt;
    for (const auto& item : *items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

} // namespace QuorUtils
