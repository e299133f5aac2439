/*
 * Runs two containers that show one child controller at a time: a stack under a navigation bar,
 * and a row of tabs. Stack changes made before the view is loaded are only recorded, and loadView
 * adopts them; later, a change of the top controller goes through transition, which swaps the
 * views, sends the appearance calls and refills the bar. The bar rebuilds itself from the
 * navigation item it shows whenever that item reports a change. Both containers pass their own
 * appearance callbacks on to the shown child, so every begin call needs its matching end.
 */
#include "ui/NavigationController.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch/DispatchQueue.hpp"
#include "ui/Presentation.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace ui {

// ---- view controller additions ----------------------------------------------

const std::shared_ptr<NavigationItem>& ViewController::navigationItem() {
    // Made on first use with the title of that moment. updateBar copies the controller's title
    // again as long as the item's own is empty.
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>();
        navigationItem_->setTitle(title());
    }
    return navigationItem_;
}

// The search starts at the parent, so a navigation controller asked for its own gets an outer one
// or null. The nearest one wins, and the returned pointer does not keep it alive.
NavigationController* ViewController::navigationController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto* n = dynamic_cast<NavigationController*>(p.get())) return n;
    return nullptr;
}

// Passes over containers of other kinds: a screen in a navigation controller that is itself a tab
// still finds the tab bar controller.
TabBarController* ViewController::tabBarController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto* t = dynamic_cast<TabBarController*>(p.get())) return t;
    return nullptr;
}

// ---- bar -------------------------------------------------------------------

NavigationBarAppearance NavigationBarAppearance::defaultBackground() {
    NavigationBarAppearance a;
    // The colours work in pairs with the title below: black text on 0.97 white, white text on
    // 0.11. Changing one half of a pair calls for a look at the other.
    a.backgroundColor = gfx::DynamicColor(gfx::Color::white(0.97), gfx::Color::white(0.11));
    a.titleFont = gfx::Font::system(17, 600);
    a.titleColor = gfx::DynamicColor(gfx::Color::black(), gfx::Color::whiteColor());
    a.shadowColor = gfx::DynamicColor(gfx::Color::white(0, 0.3));
    return a;
}

NavigationBarAppearance NavigationBarAppearance::transparentBackground() {
    NavigationBarAppearance a = defaultBackground();
    a.backgroundColor = gfx::Color::clear();
    // With no shadow colour, draw leaves out the hairline; title font and colour stay those of the
    // default look.
    a.shadowColor.reset();
    return a;
}

NavigationBar::NavigationBar() {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setTextAlignment(gfx::TextAlignment::center);
    back_ = std::make_shared<Button>(ButtonType::system);
    back_->setAccessibilityIdentifier("navigation.back");
    back_->keyEquivalent = KeyCode::escape;
    // The bar owns the button and the button its handler, so a shared pointer to the bar in here
    // would be a cycle. onBack is looked up at the tap, so it can be set after construction.
    back_->addTarget(ControlEvent::touchUpInside, [this] {
        if (onBack) onBack();
    });
}

void NavigationBar::show(const std::shared_ptr<NavigationItem>& item, std::optional<std::string> backTitle) {
    // The previous item lets go of the bar, so a controller no longer on top cannot refresh it. An
    // item has a single onChange, which means it can serve only one bar at a time. Showing the
    // same item again still refreshes, as the back title may differ.
    if (item_ && item_ != item) item_->onChange = nullptr;
    item_ = item;
    backTitle_ = std::move(backTitle);
    if (item_) item_->onChange = [this] { refresh(); };
    refresh();
}

// A custom view is used as it is; otherwise each refresh makes a new button. An image takes the
// place of the title, which then remains only as the accessibility label.
std::shared_ptr<View> NavigationBar::viewFor(const std::shared_ptr<BarButtonItem>& item) {
    std::shared_ptr<View> v = item->customView;
    if (!v) {
        auto b = std::make_shared<Button>(ButtonType::system);
        if (item->image) b->setImage(*item->image);
        else b->setTitle(item->title.value_or(""));
        if (item->style == BarButtonItemStyle::done) b->titleLabel()->setFont(gfx::Font::system(17, 600));
        b->setEnabled(item->isEnabled);
        b->setAccessibilityLabel(item->title.value_or(""));
        // The button does not keep its item alive, and a tap after the item is gone does nothing.
        // While the action runs the locked pointer holds the item, even if the action replaces the
        // bar's items.
        std::weak_ptr<BarButtonItem> weak = item;
        b->addTarget(ControlEvent::touchUpInside, [weak] {
            if (auto i = weak.lock(); i && i->action) i->action();
        });
        v = b;
    }
    if (item->tintColor) v->setTintColor(*item->tintColor);
    item->view_ = v;
    return v;
}

// Takes everything out and builds it up again, since items may have changed in number, order or
// kind. The old views must leave before the two lists are cleared, because the lists are what
// finds them.
void NavigationBar::refresh() {
    const auto& a = standardAppearance;
    if (a.titleFont) titleLabel_->setFont(*a.titleFont);
    if (a.titleColor) titleLabel_->setTextColor(*a.titleColor);
    for (auto& v : leftViews_) v->removeFromSuperview();
    for (auto& v : rightViews_) v->removeFromSuperview();
    leftViews_.clear();
    rightViews_.clear();
    titleLabel_->removeFromSuperview();
    back_->removeFromSuperview();
    if (item_) {
        // The title view is kept in leftViews_ so that the next refresh removes it; layoutSubviews
        // skips it there and centres it instead.
        if (auto tv = item_->titleView()) leftViews_.push_back(tv), addSubview(tv);
        else {
            titleLabel_->setText(item_->title());
            addSubview(titleLabel_);
        }
        // Left items take the place of the back button. It also needs a back title, which
        // updateBar gives only when there is a controller underneath.
        if (item_->leftBarButtonItems().empty() && backTitle_ && !item_->hidesBackButton()) {
            back_->setTitle("\u2039 " + *backTitle_);
            back_->setAccessibilityLabel(*backTitle_);
            addSubview(back_);
        }
        for (auto& i : item_->leftBarButtonItems()) {
            auto v = viewFor(i);
            leftViews_.push_back(v);
            addSubview(v);
        }
        for (auto& i : item_->rightBarButtonItems()) {
            auto v = viewFor(i);
            rightViews_.push_back(v);
            addSubview(v);
        }
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void NavigationBar::layoutSubviews() {
    View::layoutSubviews();
    // The bar also covers the top safe area, and its contents sit in the lowest part: a bar 20
    // taller than `height` has top at 20.
    const double top = bounds().height() - height;
    // A negative intrinsic size means the view has none, so its present size is used; such a
    // custom view must be sized beforehand. Height is capped to the bar, width is not.
    auto fit = [](View& v) {
        auto s = v.intrinsicContentSize();
        if (s.width < 0 || s.height < 0) s = v.bounds().size;
        return gfx::Size{std::max(0.0, s.width), std::min(height, std::max(0.0, s.height))};
    };
    double x = 8;
    std::shared_ptr<View> titleView = item_ ? item_->titleView() : nullptr;
    if (back_->superview().get() == this) {
        auto s = fit(*back_);
        back_->setFrame({x, top + (height - s.height) / 2, s.width, s.height});
        x += s.width + 8;
    }
    for (auto& v : leftViews_) {
        if (v == titleView) continue;
        auto s = fit(*v);
        v->setFrame({x, top + (height - s.height) / 2, s.width, s.height});
        x += s.width + 8;
    }
    // The right side fills from the edge inwards, so the first right item ends up outermost.
    double r = bounds().width() - 8;
    for (auto& v : rightViews_) {
        auto s = fit(*v);
        r -= s.width;
        v->setFrame({r, top + (height - s.height) / 2, s.width, s.height});
        r -= 8;
    }
    // The wider side sets the margin on both, which keeps the title in the middle of the bar. In a
    // bar 320 wide, a 52-wide left item gives x = 68 and a 42-wide right item gives r = 262, thus
    // 58 on the right; side is 68 and w is 184. When the items leave no room, w is 0.
    const double side = std::max(x, bounds().width() - r);
    const double w = std::max(0.0, bounds().width() - 2 * side);
    if (titleView) {
        // A title view narrower than the free strip keeps its width and is centred; a wider one is
        // cut to w.
        auto s = fit(*titleView);
        titleView->setFrame({(bounds().width() - std::min(w, s.width)) / 2, top + (height - s.height) / 2, std::min(w, s.width), s.height});
    }
    titleLabel_->setFrame({side, top, w, height});
}

void NavigationBar::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto appearance = traitCollection().appearance();
    // barTintColor goes before the appearance's background; with neither set, nothing is filled.
    auto bg = barTintColor ? barTintColor : standardAppearance.backgroundColor;
    if (bg) {
        canvas.setFillColor(bg->resolved(appearance));
        canvas.fillRect(bounds());
    }
    if (standardAppearance.shadowColor) {
        // One device pixel: 0.5 at a display scale of 2. The lower bound of 1 avoids dividing by a
        // scale of zero.
        const double hairline = 1.0 / std::max(1.0, traitCollection().displayScale);
        canvas.setFillColor(standardAppearance.shadowColor->resolved(appearance));
        canvas.fillRect({0, bounds().height() - hairline, bounds().width(), hairline});
    }
}

// ---- navigation controller --------------------------------------------------

NavigationController::NavigationController() = default;

// The root is only stored here; loadView makes it a child. A null root leaves the stack empty.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) stack_.push_back(std::move(root));
}

void NavigationController::loadView() {
    ViewController::loadView();
    auto& v = *viewIfLoaded();
    bar_ = std::make_shared<NavigationBar>();
    bar_->onBack = [this] {
        // A second pop during a running transition would start another over it, so the button, and
        // with it the Escape key, is ignored until then.
        if (!transitioning_) popViewController(true);
    };
    v.addSubview(bar_);
    popGesture_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer& g) { handlePopGesture(static_cast<PanGestureRecognizer&>(g)); });
    // The pan is recognised only after some movement, so the translation is taken off to find
    // where it began: at x = 42 after moving 15 it began at 27, within the 30 allowed at the left
    // edge. It must also move to the right and have something to pop.
    popGesture_->shouldBegin = [this](GestureRecognizer& g) {
        auto& pan = static_cast<PanGestureRecognizer&>(g);
        auto start = pan.location(viewIfLoaded().get());
        start.x -= pan.translation(viewIfLoaded().get()).x;
        return stack_.size() > 1 && !transitioning_ && start.x < 30 && pan.translation(nullptr).x > 0;
    };
    v.addGestureRecognizer(popGesture_);
    // The controllers given before the view existed.
    auto initial = stack_;
    // The loop runs over a copy and puts each controller back once it has been told of its parent.
    stack_.clear();
    for (auto& c : initial) {
        addChild(c);
        c->didMoveToParent(this);
        stack_.push_back(c);
    }
    // No transition runs for the first top controller; its appearance calls come from
    // viewWillAppear and viewDidAppear.
    if (auto top = topViewController()) {
        top->view()->setFrame(contentFrame());
        v.insertSubview(top->view(), bar_, false);
    }
    updateBar();
}

// Appearing counts too: by then the top controller has been told it will appear, so a change of
// top has to send calls of its own.
bool NavigationController::onScreen() const {
    return appearanceState() == Appearance::appeared || appearanceState() == Appearance::appearing;
}

// Empty before the view is loaded. With a top inset of 20 the content starts at 20 plus the bar's
// height; with the bar hidden it starts at 0, under the inset.
gfx::Rect NavigationController::contentFrame() const {
    auto v = viewIfLoaded();
    if (!v) return {};
    const double top = barHidden_ ? 0 : v->safeAreaInsets().top + NavigationBar::height;
    return {0, top, v->bounds().width(), std::max(0.0, v->bounds().height() - top)};
}

void NavigationController::viewDidLayoutSubviews() {
    auto v = viewIfLoaded();
    bar_->setFrame({0, 0, v->bounds().width(), v->safeAreaInsets().top + NavigationBar::height});
    bar_->setHidden(barHidden_);
    // During a transition the frames belong to the animation, and a layout pass here would pull
    // the top view to its end position. The transition sets the final frame itself.
    if (!transitioning_)
        if (auto top = topViewController(); top && top->isViewLoaded()) top->viewIfLoaded()->setFrame(contentFrame());
}

// This and the next three pass the container's appearance on to the top controller: each "will"
// begins a transition that the matching "did" ends.
void NavigationController::viewWillAppear(bool animated) {
    if (auto t = topViewController()) t->beginAppearanceTransition(true, animated);
}
void NavigationController::viewDidAppear(bool) {
    if (auto t = topViewController()) t->endAppearanceTransition();
}
void NavigationController::viewWillDisappear(bool animated) {
    if (auto t = topViewController()) t->beginAppearanceTransition(false, animated);
}
void NavigationController::viewDidDisappear(bool) {
    if (auto t = topViewController()) t->endAppearanceTransition();
}

// An empty stack gives null even while something is presented.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    if (!top) return nullptr;
    auto p = presentedViewController();
    return p ? p : top;
}

void NavigationController::updateBar() {
    // Until loadView has made the bar there is nothing to fill; loadView calls this again at its
    // end.
    if (!bar_) return;
    auto top = topViewController();
    if (!top) {
        bar_->show(nullptr, std::nullopt);
        return;
    }
    std::optional<std::string> back;
    // The back title belongs to the controller underneath. Its back item's title comes first, then
    // backButtonTitle, then its own title, then "Back": with Inbox under Message the button reads
    // "‹ Inbox".
    if (stack_.size() > 1) {
        auto& prev = stack_[stack_.size() - 2];
        auto& item = prev->navigationItem();
        if (item->backBarButtonItem && item->backBarButtonItem->title) back = *item->backBarButtonItem->title;
        else if (item->backButtonTitle) back = *item->backButtonTitle;
        else if (!item->title().empty()) back = item->title();
        else back = "Back";
    }
    auto& item = top->navigationItem();
    // Fills only an empty title, so one set on the item itself stays.
    if (item->title().empty() && !top->title().empty()) item->setTitle(top->title());
    bar_->show(item, back);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    // A controller has one view and one parent, so it cannot stand in the stack twice; a repeated
    // push is dropped.
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
    auto from = topViewController();
    stack_.push_back(controller);
    // Without a view the push is only recorded, and loadView adopts the controller later.
    if (!isViewLoaded()) return;
    // The matching didMoveToParent comes from the end of the transition, when the view is in
    // place.
    addChild(controller);
    transition(from, controller, true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (stack_.size() < 2) return nullptr;
    // The target is the second from the top, so exactly one controller leaves. With only the root
    // left there is nothing to pop and the result is null.
    auto popped = popToViewController(stack_[stack_.size() - 2], animated);
    return popped.empty() ? nullptr : popped.front();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                                       bool animated) {
    // `controller` may refer to an element of stack_ itself, as in the two methods above. Only
    // elements after it are erased, so the reference stays valid. A controller that is not in the
    // stack, or is already on top, changes nothing.
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    // Kept in stack order: going from A, B, C, D to B returns C, D.
    std::vector<std::shared_ptr<ViewController>> removed(it + 1, stack_.end());
    auto from = topViewController();
    stack_.erase(it + 1, stack_.end());
    if (!isViewLoaded()) return removed;
    // Announced now, while removeFromParent waits for the end of the transition, when the views
    // have left.
    for (auto& r : removed) r->willMoveToParent(nullptr);
    transition(from, controller, false, animated, removed);
    return removed;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    auto from = topViewController();
    std::vector<std::shared_ptr<ViewController>> removed;
    for (auto& c : stack_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) removed.push_back(c);
    // Decides the direction of the slide and needs the old stack, so it comes before the
    // assignment. From A, B to A, C is a push, as C is new; from A, B to A is a pop.
    const bool push = !controllers.empty() && std::find(stack_.begin(), stack_.end(), controllers.back()) == stack_.end();
    stack_ = std::move(controllers);
    if (!isViewLoaded()) return;
    for (auto& r : removed) r->willMoveToParent(nullptr);
    for (auto& c : stack_)
        if (c->parent().get() != this) addChild(c);
    auto to = topViewController();
    // With the same top there is nothing to slide, but the controllers below may have changed, and
    // with them the back title.
    if (to == from) {
        for (auto& r : removed) r->removeFromParent();
        updateBar();
        return;
    }
    transition(from, to, push, animated, removed);
}

// Called after stack_ has changed, since updateBar reads the new stack. The first part puts the
// new view in and sends the begin calls; `finish` does the rest, at once or when the animation
// ends.
void NavigationController::transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool push,
                                      bool animated, std::vector<std::shared_ptr<ViewController>> removed) {
    auto self = std::static_pointer_cast<NavigationController>(sharedController());
    const bool live = onScreen();
    // An animation needs both controllers and a window; otherwise the same steps run through
    // without one.
    animated = animated && live && from && to && viewIfLoaded()->window();
    // Set before the new view goes in, so that a layout pass leaves the frames alone and neither
    // the back button nor the edge pan can pop.
    transitioning_ = true;
    std::shared_ptr<View> toView;
    if (to) {
        toView = to->view();
        toView->setFrame(contentFrame());
        viewIfLoaded()->insertSubview(toView, bar_, false);
    }
    // The end calls in `finish` use this same stored `live`, so begins and ends match even if the
    // container's own appearance changes during the animation.
    if (live) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    if (willShow && to) willShow(*this, *to, animated);
    updateBar();
    // Laid out before the animation block, so the contents already have their places when the view
    // starts to slide.
    if (toView) toView->layoutIfNeeded();
    // The animation that runs this lives in the layers of the views it moves, which
    // their controllers own: held weakly, so a transition that never ends (its
    // clock dropped) does not keep the stack and its views alive in a cycle.
    std::weak_ptr<NavigationController> weakSelf = self;
    std::weak_ptr<ViewController> weakFrom = from, weakTo = to;
    // Left empty when both are the same controller, whose view must not be taken out at the end.
    std::weak_ptr<View> weakFromView = from && from != to ? from->viewIfLoaded() : nullptr;
    std::vector<std::weak_ptr<ViewController>> weakRemoved(removed.begin(), removed.end());
    auto finish = [weakSelf, weakFrom, weakTo, weakFromView, push, live, animated, weakRemoved](bool) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto from = weakFrom.lock();
        auto to = weakTo.lock();
        auto frame = self->contentFrame();
        // A controller popped during the animation may be gone; its view still leaves.
        if (auto fv = weakFromView.lock(); fv && (!from || from->viewIfLoaded() == fv)) {
            fv->removeFromSuperview();
            View::performWithoutAnimation([&] { fv->setFrame(frame); });
        }
        if (to) View::performWithoutAnimation([&] { to->view()->setFrame(frame); });
        if (live) {
            if (from) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        // Controllers leave their parent only after their view is out and the end calls are sent.
        for (auto& weak : weakRemoved)
            if (auto r = weak.lock()) r->removeFromParent();
        if (push && to) to->didMoveToParent(self.get());
        // Cleared before didShow, so that a handler which goes on to push or pop finds the
        // container ready.
        self->transitioning_ = false;
        if (self->didShow && to) self->didShow(*self, *to, animated);
    };
    if (!animated) {
        finish(true);
        return;
    }
    const auto frame = contentFrame();
    const double w = frame.width();
    auto fromView = from->viewIfLoaded();
    // The new view starts outside its final place: with w = 400 a push brings it from 400 to 0
    // while the old one goes to -120, and a pop brings it from -120 while the old one leaves to
    // 400.
    View::performWithoutAnimation([&] { toView->setFrame(frame.offsetBy(push ? w : -w * 0.3, 0)); });
    // In a pop the old view slides away over the new one, so it goes to the front. The bar must
    // come after it to stay above both.
    if (!push && fromView) viewIfLoaded()->bringSubviewToFront(fromView), viewIfLoaded()->bringSubviewToFront(bar_);
    // Starts as an empty function so the completion can call it without a window.
    std::function<void()> release = [] {};
    if (auto* window = viewIfLoaded()->window()) release = window->holdTouchesDuringTransition();
    View::animate(transitionDuration, 0, AnimationOptions::curveEaseInOut, [=] {
        toView->setFrame(frame);
        if (fromView) fromView->setFrame(frame.offsetBy(push ? -w * 0.3 : w, 0));
    }, [release, finish](bool f) {
        // Touches are let through before `finish`, which may call didShow and so start the next
        // transition.
        release();
        finish(f);
    });
    // Controllers leaving the stack stay until the animation is over, held by the
    // run loop's schedule (released right after the animation's own end) rather
    // than by the animation.
    std::vector<std::shared_ptr<ViewController>> leaving = std::move(removed);
    // After a push the old top is still in the stack, but a replaced stack may hold it no longer,
    // so it is added here too.
    if (from && from != to) leaving.push_back(from);
    dispatch::DispatchQueue::main().asyncAfter(transitionDuration, [leaving = std::move(leaving)] {});
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (hidden == barHidden_) return;
    barHidden_ = hidden;
    if (!isViewLoaded()) return;
    auto v = viewIfLoaded();
    // The bar's visibility and the content frame are both worked out in viewDidLayoutSubviews.
    // Forcing the layout inside the block makes the frame change part of the animation.
    auto apply = [this, v] {
        v->setNeedsLayout();
        v->layoutIfNeeded();
    };
    if (animated) View::animate(0.2, apply);
    else apply();
}

void NavigationController::handlePopGesture(PanGestureRecognizer& g) {
    // Nothing follows the finger; the choice is made on release. With a width of 390 a drag of
    // more than 130 pops, and so does a shorter one that is fast enough.
    if (g.state() != GestureState::ended) return;
    auto v = viewIfLoaded();
    const double dx = g.translation(v.get()).x;
    if (dx > v->bounds().width() / 3 || g.velocity(v.get()).x > 500) popViewController(true);
}

// ---- tab bar controller ------------------------------------------------------

void TabBarController::loadView() {
    ViewController::loadView();
    bar_ = std::make_shared<View>();
    bar_->setBackgroundColor(gfx::DynamicColor(gfx::Color::white(0.97), gfx::Color::white(0.11)));
    viewIfLoaded()->addSubview(bar_);
    // Tabs set before the view existed go through setViewControllers as if new. tabs_ is emptied
    // first so that none counts as already shown. That call selects the first tab, and the
    // remembered index is applied after it.
    auto tabs = std::move(tabs_);
    tabs_.clear();
    int sel = selected_;
    selected_ = -1;
    setViewControllers(std::move(tabs));
    if (sel >= 0) setSelectedIndex(sel);
}

// The buttons stand in the same order as tabs_, which the layout and setSelectedIndex rely on to
// match them by index. Titles are read here, so a later change shows only after another rebuild.
void TabBarController::rebuildBar() {
    if (!bar_) return;
    for (auto s : bar_->subviews()) s->removeFromSuperview();
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        auto b = std::make_shared<Button>(ButtonType::system);
        b->setTitle(tabs_[i]->title());
        b->setAccessibilityIdentifier("tab." + std::to_string(i));
        b->setSelected(static_cast<int>(i) == selected_);
        b->addTarget(ControlEvent::touchUpInside, [this, i] { userSelect(static_cast<int>(i)); });
        bar_->addSubview(b);
    }
    viewIfLoaded()->setNeedsLayout();
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    if (!isViewLoaded()) {
        tabs_ = std::move(controllers);
        // The first tab becomes the selection unless an index was chosen before.
        if (selected_ < 0 && !tabs_.empty()) selected_ = 0;
        return;
    }
    // Held by pointer, because its index may mean another tab once the list is replaced.
    auto old = selectedViewController();
    const bool live = appearanceState() == Appearance::appeared || appearanceState() == Appearance::appearing;
    for (auto& c : tabs_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
            // Only the selected tab has its view in place, so only it needs the view taken out and
            // appearance calls sent.
            if (c == old) {
                if (live) c->beginAppearanceTransition(false, false);
                if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
                if (live) c->endAppearanceTransition();
            }
            c->willMoveToParent(nullptr);
            c->removeFromParent();
        }
    tabs_ = std::move(controllers);
    for (auto& c : tabs_)
        if (c->parent().get() != this) {
            addChild(c);
            c->didMoveToParent(this);
        }
    int index = -1;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i] == old) index = static_cast<int>(i);
    // Reset because setSelectedIndex returns early for an equal index. If the old selection is
    // still there, it just gets its new index: with B shown, going from A, B, C to B, C turns 1
    // into 0 and sends no calls. If it is gone, the first tab is selected with nothing to leave,
    // as the old view is already out.
    selected_ = -1;
    if (index < 0 && !tabs_.empty()) index = 0;
    if (index >= 0) {
        if (tabs_[index] == old) selected_ = index;
        else setSelectedIndex(index);
    }
    rebuildBar();
}

// The range check also covers -1, which stands for no selection.
std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ >= 0 && selected_ < static_cast<int>(tabs_.size()) ? tabs_[selected_] : nullptr;
}

// A controller that is not among the tabs changes nothing.
void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i] == controller) setSelectedIndex(static_cast<int>(i));
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    if (!isViewLoaded()) {
        // Before the view is loaded the index is only noted, and loadView applies it.
        selected_ = index;
        return;
    }
    if (index == selected_) return;
    auto from = selectedViewController();
    auto to = tabs_[index];
    // Changed before the layout below, which gives its frame to whichever controller is selected
    // by then.
    selected_ = index;
    to->loadViewIfNeeded();
    const bool live = appearanceState() == Appearance::appeared || appearanceState() == Appearance::appearing;
    // The switch is not animated, so the begin and end calls both fall within this method, around
    // the exchange of views.
    if (live) {
        if (from) from->beginAppearanceTransition(false, false);
        to->beginAppearanceTransition(true, false);
    }
    if (from)
        if (auto v = from->viewIfLoaded()) v->removeFromSuperview();
    viewIfLoaded()->insertSubview(to->view(), bar_, false);
    viewIfLoaded()->setNeedsLayout();
    viewIfLoaded()->layoutIfNeeded();
    if (live) {
        if (from) from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
    // When called from setViewControllers the bar may still hold the old buttons; the rebuild that
    // follows puts them right.
    for (std::size_t i = 0; i < bar_->subviews().size(); ++i)
        if (auto b = std::dynamic_pointer_cast<Button>(bar_->subviews()[i])) b->setSelected(static_cast<int>(i) == selected_);
}

// Only taps come this way, so shouldSelect and didSelect are not asked or told when code sets the
// index. didSelect also runs for a tap on the tab already shown.
void TabBarController::userSelect(int index) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    if (shouldSelect && !shouldSelect(*this, *tabs_[index])) return;
    setSelectedIndex(index);
    if (didSelect) didSelect(*this, *tabs_[index]);
}

void TabBarController::viewDidLayoutSubviews() {
    auto v = viewIfLoaded();
    // The bar reaches down through the bottom inset, while the buttons fill only its upper
    // tabBarHeight. Three tabs in a width of 390 get 130 each; with no tabs the loop, and so the
    // division, does not run.
    const double h = tabBarHeight + v->safeAreaInsets().bottom;
    bar_->setFrame({0, v->bounds().height() - h, v->bounds().width(), h});
    const auto n = bar_->subviews().size();
    for (std::size_t i = 0; i < n; ++i) {
        const double w = v->bounds().width() / static_cast<double>(n);
        bar_->subviews()[i]->setFrame({w * static_cast<double>(i), 0, w, tabBarHeight});
    }
    // The content ends where the bar begins, unlike a view that runs on beneath it.
    if (auto s = selectedViewController(); s && s->isViewLoaded())
        s->viewIfLoaded()->setFrame({0, 0, v->bounds().width(), v->bounds().height() - h});
}

// As in the navigation controller, the container's four appearance callbacks go on to the shown
// child, a begin for each "will" and an end for each "did".
void TabBarController::viewWillAppear(bool animated) {
    if (auto s = selectedViewController()) s->beginAppearanceTransition(true, animated);
}
void TabBarController::viewDidAppear(bool) {
    if (auto s = selectedViewController()) s->endAppearanceTransition();
}
void TabBarController::viewWillDisappear(bool animated) {
    if (auto s = selectedViewController()) s->beginAppearanceTransition(false, animated);
}
void TabBarController::viewDidDisappear(bool) {
    if (auto s = selectedViewController()) s->endAppearanceTransition();
}

}  // namespace ui
