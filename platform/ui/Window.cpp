/*
 * Runs a window: it shows the root controller's view, keeps keyboard focus with its docked
 * accessory bar, and routes touches, keys and scrolls. A touch event enters at sendEvent(), which
 * either queues it during a transition or passes it to dispatchEvent(). There recognisers see it
 * first and views second, and a touch's end may wait in deferred_ until the recognisers decide.
 * Keys climb the responder chain before Escape and Return fall back to controls and the front
 * screen. Code that calls out to views or controllers often holds a strong reference to the window
 * first, because a callback may drop the last other one.
 */
#include "ui/Window.hpp"

#include <algorithm>

#include "dispatch/DispatchQueue.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutEngine.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/detail/WindowList.hpp"
#include "ui/ScrollView.hpp"
#include "ui/ViewController.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

namespace detail {
void arenaJoin(const std::shared_ptr<GestureRecognizer>& recognizer);
void arenaSettle();

// Windows with entries in deferred_. A window is added once per deferred end, so it can appear
// several times; flushDeferredTouches() removes all its entries together once nothing is left
// waiting.
std::vector<std::weak_ptr<Window>>& windowsWithDeferredTouches() {
    static std::vector<std::weak_ptr<Window>> list;
    return list;
}

// Flushes on a later turn of the main queue, not inside the recogniser's own state change. The
// loop walks a copy because flushDeferredTouches() erases from the registry.
void gestureStateChanged() {
    dispatch::DispatchQueue::main().async([] {
        auto list = windowsWithDeferredTouches();
        for (auto& w : list)
            if (auto window = w.lock()) window->flushDeferredTouches();
    });
}
}  // namespace detail

namespace {
// True while at least one live recogniser that delays touch ends is pending or still in the
// possible state; the view's touchesEnded must then wait.
bool undecided(const Touch& touch) {
    for (const auto& w : touch.gestureRecognizers) {
        auto r = w.lock();
        if (r && r->delaysTouchesEnded && (r->isPending() || r->state() == GestureState::possible)) return true;
    }
    return false;
}

// True once a recogniser that cancels touches in views has begun, changed or ended; the view then
// gets a cancel in place of an end.
bool taken(const Touch& touch) {
    for (const auto& w : touch.gestureRecognizers) {
        auto r = w.lock();
        if (!r || !r->cancelsTouchesInView) continue;
        auto s = r->state();
        if (s == GestureState::began || s == GestureState::changed || s == GestureState::ended) return true;
    }
    return false;
}
}  // namespace

// Walks a copy of deferred_, since the entries are erased on the way and view callbacks may change
// the list. An end goes out when none of its recognisers is undecided, or at once when one of them
// has taken the touch, even if others still wait.
void Window::flushDeferredTouches() {
    auto keep = shared();
    auto list = deferred_;
    for (auto& d : list) {
        bool waiting = false;
        // A recogniser counts as waiting only while its sequence_ equals the number noted at
        // deferral. If 4 was noted and it now stands at 5, it is busy with something later and no
        // longer holds this touch back.
        for (const auto& [w, seq] : d.waitingOn) {
            auto r = w.lock();
            if (r && r->sequence_ == seq && (r->isPending() || r->state() == GestureState::possible)) waiting = true;
        }
        if (waiting && !taken(*d.touch)) continue;
        // Removed before the view is called, so a nested flush from the callback does not find the
        // same end in deferred_ again.
        deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(), [&](const Deferred& x) { return x.touch == d.touch; }),
                        deferred_.end());
        auto view = d.touch->view.lock();
        if (!view) continue;
        Touches one{d.touch};
        if (taken(*d.touch)) view->touchesCancelled(one, d.event);
        else view->touchesEnded(one, d.event);
    }
    if (deferred_.empty()) {
        auto& reg = detail::windowsWithDeferredTouches();
        reg.erase(std::remove_if(reg.begin(), reg.end(), [&](const auto& w) { auto s = w.lock(); return !s || s.get() == this; }),
                  reg.end());
    }
}

Window::Window() : Window(Screen::main().bounds()) {}

Window::Window(const gfx::Rect& frame) : View(frame) {
    // A window is its own window. The destructor clears the pointer again before the View base is
    // torn down.
    window_ = this;
    safeInsets_ = Screen::main().safeAreaInsets();
    setBackgroundColor(std::nullopt);
}

Window::~Window() {
    window_ = nullptr;
    detail::forgetWindow(this);
}

void Window::setScreenSafeAreaInsets(gfx::EdgeInsets insets) {
    safeInsets_ = insets;
    layoutChanged();
    setNeedsLayout();
}

void Window::setWindowStyle(UserInterfaceStyle style) {
    if (style == style_) return;
    // Read before style_ changes, so the notification carries the old traits.
    auto previous = traitCollection();
    style_ = style;
    notifyTraitChange(previous);
}

// A root view laid out by its own constraints keeps its frame; only one that translates its
// autoresizing mask is stretched to the bounds.
void Window::placeRootView() {
    if (!root_) return;
    auto& view = root_->view();
    if (view->translatesAutoresizingMaskIntoConstraints()) view->setFrame(bounds());
}

// Swaps the root screen. The old view leaves the tree between the begin and end of its
// disappearance, and the new one is laid out before its appearance ends. In a window not yet
// visible no appearance calls are made here; makeKeyAndVisible() makes them later. Null just
// removes the old screen.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == root_) return;
    auto old = root_;
    if (old) {
        if (visible_) old->beginAppearanceTransition(false, false);
        if (auto v = old->viewIfLoaded()) v->removeFromSuperview();
        if (visible_) old->endAppearanceTransition();
    }
    root_ = std::move(controller);
    if (!root_) return;
    auto& view = root_->view();
    if (visible_) root_->beginAppearanceTransition(true, false);
    // Index 0 puts the root view behind other subviews such as the docked accessory.
    insertSubview(view, 0);
    placeRootView();
    if (visible_) {
        layoutIfNeeded();
        root_->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible() {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    Application::shared().setKeyWindow(self);
    // Repeated calls only make the window key again, so the root controller is not told twice that
    // it appears.
    if (visible_) return;
    visible_ = true;
    setHidden(false);
    if (root_) root_->beginAppearanceTransition(true, false);
    layoutIfNeeded();
    if (root_) root_->endAppearanceTransition();
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::layoutSubviews() {
    View::layoutSubviews();
    // The accessory is placed last, after the root view has its frame.
    placeRootView();
    placeInputAccessory();
}

// Finds the accessory for the current focus, taking the nearest one up the responder chain, and
// swaps the docked bar if it differs. With no focus, or no accessory in the chain, the bar goes
// away.
void Window::updateInputAccessory() {
    auto current = firstResponder();
    std::shared_ptr<View> wanted;
    // Focus moving into the docked bar (its text field) keeps the bar.
    if (auto view = std::dynamic_pointer_cast<View>(current); view && accessory_ && view->isDescendant(accessory_.get()))
        wanted = accessory_;
    for (auto r = current; r && !wanted; r = r->nextResponder())
        wanted = r->inputAccessoryView();
    if (wanted == accessory_) {
        placeInputAccessory();
        return;
    }
    // The bar is removed only if it still sits in this window; something else may have taken it
    // over meanwhile.
    if (accessory_ && accessory_->superview().get() == this) accessory_->removeFromSuperview();
    accessory_ = wanted;
    if (accessory_) {
        accessory_->removeFromSuperview();
        addSubview(accessory_);
        placeInputAccessory();
    }
}

void Window::placeInputAccessory() {
    if (!accessory_) return;
    if (subviews().empty() || subviews().back() != accessory_) bringSubviewToFront(accessory_);
    const gfx::Rect b = bounds();
    // A negative intrinsic height means the view has none, so it is measured at the window's width
    // instead. The bar then ends at the bottom safe area: with bounds 800 high, an inset of 34 and
    // a bar of 50, its y is 800 - 34 - 50 = 716.
    double height = accessory_->intrinsicContentSize().height;
    if (height < 0) height = accessory_->sizeThatFits({b.width(), 0}).height;
    const gfx::Rect frame{0, b.height() - safeInsets_.bottom - height, b.width(), height};
    // This runs in every layout pass, so an unchanged frame is left alone.
    if (accessory_->frame() != frame) accessory_->setFrame(frame);
}

// Moves the focus; null clears it. Returns false, with nothing changed, when the current responder
// refuses to resign. Asking for the responder that already has the focus succeeds without
// callbacks.
bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
    auto current = firstResponder();
    if (current == responder) return true;
    if (current && !current->canResignFirstResponder()) return false;
    // Set before both callbacks, so they already see the new focus when they ask for it.
    firstResponder_ = responder;
    if (current) current->didResignFirstResponder();
    if (responder) responder->didBecomeFirstResponder();
    updateInputAccessory();
    return true;
}

bool Window::sendText(const std::string& text) {
    for (auto r = firstResponder(); r; r = r->nextResponder())
        if (r->insertText(text)) return true;
    return false;
}

namespace {
// The last screen presented over `controller` or any child on show in it.
std::shared_ptr<ViewController> presentedWithin(const std::shared_ptr<ViewController>& controller) {
    if (!controller) return nullptr;
    // A screen on its way out is out of reach: keys go to the one it uncovers.
    if (auto presented = controller->presentedViewController(); presented && !isBeingDismissed(*presented)) {
        auto deeper = presentedWithin(presented);
        return deeper ? deeper : presented;
    }
    // Later children are searched first, and a child whose view is not in a window is skipped with
    // everything it presents. If the root presents A and A presents B, the result is B; once B is
    // being dismissed, it is A.
    const auto& children = controller->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto view = (*it)->viewIfLoaded();
        if (!view || !view->window()) continue;
        if (auto presented = presentedWithin(*it)) return presented;
    }
    return nullptr;
}

std::shared_ptr<ViewController> topPresented(const std::shared_ptr<ViewController>& root) {
    auto presented = presentedWithin(root);
    return presented ? presented : root;
}

// The screen the user looks at: the topmost presented one, down through the
// containers that show one child at a time.
std::shared_ptr<ViewController> frontController(const std::shared_ptr<ViewController>& root) {
    auto top = topPresented(root);
    // Repeats because containers nest: a tab bar whose selected tab is a navigation controller
    // leads on to that controller's top screen. An empty container is itself the answer.
    for (;;) {
        if (auto* nav = dynamic_cast<NavigationController*>(top.get()); nav && nav->topViewController())
            top = nav->topViewController();
        else if (auto* tabs = dynamic_cast<TabBarController*>(top.get()); tabs && tabs->selectedViewController())
            top = tabs->selectedViewController();
        else
            return top;
    }
}

// Checks the view and all its ancestors. The walk below starts at `area`, so this is what catches
// a hidden ancestor above it, and interaction disabled at either level.
bool showsOnScreen(const View& view) {
    if (!view.window()) return false;
    for (const View* v = &view; v; v = v->superview().get())
        if (v->isHidden() || v->alpha() <= 0.01 || !v->isUserInteractionEnabled()) return false;
    return true;
}

// The topmost control on show that answers `key`, depth first in drawing order.
std::shared_ptr<Control> keyEquivalentControl(const std::shared_ptr<View>& area, KeyCode key) {
    std::shared_ptr<Control> found;
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& v) {
        if (v->isHidden() || v->alpha() <= 0.01) return;
        // Each later match replaces the earlier one, and later subviews draw on top. Of two
        // enabled close buttons in sibling views, the one in the last sibling wins.
        if (auto c = std::dynamic_pointer_cast<Control>(v); c && c->keyEquivalent == key && c->isEnabled() && showsOnScreen(*c))
            found = c;
        for (const auto& s : v->subviews()) walk(s);
    };
    walk(area);
    return found;
}
}  // namespace

// Offers a key in turn to the focus chain, to a control with that key equivalent, to the front
// screen's chain and, for Escape alone, to the presented screen as a request to close. Keys other
// than Escape and Return stop after the focus chain. The result tells whether something took the
// key.
bool Window::sendKey(KeyCode key) {
    for (auto r = firstResponder(); r; r = r->nextResponder())
        if (r->keyPressed(key)) return true;
    if (key != KeyCode::escape && key != KeyCode::returnKey) return false;
    // No focused responder took it: the topmost control that stands for the key
    // (a close or back button, a dialog's default button), then the front screen.
    auto self = shared();
    auto presented = topPresented(root_);
    // With a screen presented, only its view is searched, so Return cannot press a button beneath
    // a dialog. The whole window is searched when nothing is presented or that view is not loaded.
    std::shared_ptr<View> area = presented && presented != root_ ? presented->viewIfLoaded() : nullptr;
    if (auto control = keyEquivalentControl(area ? area : self, key)) {
        control->performPrimaryAction();
        return true;
    }
    for (std::shared_ptr<Responder> r = frontController(root_); r; r = r->nextResponder())
        if (r->keyPressed(key)) return true;
    if (key != KeyCode::escape || !presented || presented == root_) return false;
    // A sheet, popover or dialog without a close button closes as a swipe or a tap outside would.
    return closeOnEscape(presented);
}

bool Window::sendScroll(gfx::Point location, gfx::Point delta) {
    if (isHoldingTouches()) return false;
    auto hit = hitTest(convertFromWindow(location));
    return hit && ScrollView::scrollByWheel(*hit, delta);
}

// Each call adds one hold and returns the function that releases it. Two overlapping transitions
// count to 2; the first release leaves 1 and touches stay held, and the second reaches 0 and
// schedules delivery.
std::function<void()> Window::holdTouchesDuringTransition() {
    ++holdingTouches_;
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(shared());
    // Shared by all copies of the returned function, so calling several of them still releases
    // just one hold.
    auto ended = std::make_shared<bool>(false);
    return [weak, ended] {
        if (*ended) return;
        *ended = true;
        auto w = weak.lock();
        if (!w || --w->holdingTouches_ > 0 || w->held_.empty()) return;
        // On the next turn: the transition's own completion runs first.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto window = weak.lock()) window->deliverHeldTouches();
        });
    };
}

// An event is held if one of its touches already has events queued, or begins now during a
// transition. A touch already tracked when the transition started goes on being delivered, so its
// view still gets the end.
bool Window::holds(const Event& event) const {
    for (const auto& touch : event.allTouches) {
        // A touch with events waiting keeps its order.
        for (const auto& h : held_)
            for (const auto& t : h.touches)
                if (t.touch == touch) return true;
        if (isHoldingTouches() && touch->phase == TouchPhase::began &&
            std::none_of(tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.touch == touch; }))
            return true;
    }
    return false;
}

void Window::deliverHeldTouches() {
    auto keep = shared();
    // A held click may start another transition: what follows it waits for that one.
    while (!held_.empty() && !isHoldingTouches()) {
        // Taken off the queue before dispatch, because the handlers may send further events or
        // start a hold.
        auto next = std::move(held_.front());
        held_.erase(held_.begin());
        for (const auto& t : next.touches) {
            // Several queued events can share one Touch object, which by now carries its latest
            // state. For a click held whole, the object says ended; restoring the saved phase lets
            // the first event arrive as began.
            t.touch->phase = t.phase;
            t.touch->windowLocation = t.location;
            t.touch->previousWindowLocation = t.previousLocation;
            t.touch->timestamp = t.timestamp;
            t.touch->tapCount = t.tapCount;
        }
        // Goes past sendEvent() on purpose: with later events of the same touch still queued,
        // holds() would put this one back behind them.
        dispatchEvent(next.event);
    }
}

void Window::sendEvent(const Event& event) {
    if (holds(event)) {
        HeldEvent held{event, {}};
        for (const auto& touch : event.allTouches)
            held.touches.push_back({touch, touch->phase, touch->windowLocation, touch->previousWindowLocation,
                                    touch->timestamp, touch->tapCount});
        held_.push_back(std::move(held));
        return;
    }
    dispatchEvent(event);
}

// Works in three passes: bind new touches to a view and recognisers, feed the recognisers, then
// feed the views. The order matters, as the last pass reads the recogniser states that the second
// one has just produced.
void Window::dispatchEvent(const Event& event) {
    auto self = shared();
    // Touches that begin now find their view and recognisers.
    for (const auto& touch : event.allTouches) {
        if (touch->phase != TouchPhase::began) continue;
        auto it = std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.touch == touch; });
        if (it != tracked_.end()) continue;
        touch->window = std::static_pointer_cast<Window>(self);
        auto hit = hitTest(convertFromWindow(touch->windowLocation), &event);
        // An exclusive view shares the window with no other touch, whether it holds the earlier
        // touch or is hit by the new one. A blocked touch is never tracked, so the view pass also
        // skips its later moves and its end.
        bool blocked = false;
        for (const auto& t : tracked_) {
            auto v = t.touch->view.lock();
            if ((v && v->isExclusiveTouch()) || (hit && hit->isExclusiveTouch())) blocked = true;
        }
        if (blocked) continue;
        touch->view = hit;
        touch->gestureRecognizers.clear();
        // Collects recognisers from the hit view up to the window, so the innermost come first.
        // The list is fixed here for the life of the touch.
        for (View* v = hit.get(); v; v = v->superview().get()) {
            for (const auto& r : v->gestureRecognizers()) {
                if (!r->isEnabled()) continue;
                if (r->shouldReceiveTouch && !r->shouldReceiveTouch(*r, *touch)) continue;
                r->hitView_ = hit;
                touch->gestureRecognizers.push_back(r);
                detail::arenaJoin(r);
            }
        }
        // Tracked even when nothing was hit, so that its later events are not mistaken for a new
        // touch.
        tracked_.push_back({touch, false, false});
    }

    // Recognisers first, grouped by phase.
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
    for (const auto& touch : event.allTouches) {
        for (const auto& w : touch->gestureRecognizers)
            if (auto r = w.lock(); r && std::find(recognizers.begin(), recognizers.end(), r) == recognizers.end())
                recognizers.push_back(r);
    }
    for (const auto& r : recognizers) {
        Touches began, moved, ended, cancelled;
        for (const auto& touch : event.allTouches) {
            bool mine = std::any_of(touch->gestureRecognizers.begin(), touch->gestureRecognizers.end(),
                                    [&](const auto& w) { return w.lock() == r; });
            if (!mine) continue;
            switch (touch->phase) {
            case TouchPhase::began: began.push_back(touch); break;
            case TouchPhase::moved:
            case TouchPhase::stationary: moved.push_back(touch); break;
            case TouchPhase::ended: ended.push_back(touch); break;
            case TouchPhase::cancelled: cancelled.push_back(touch); break;
            }
        }
        // Asked again before each call, since one call can make the recogniser end or fail and it
        // must then get no more.
        auto live = [&] {
            auto s = r->state();
            return s == GestureState::possible || s == GestureState::began || s == GestureState::changed;
        };
        if (!began.empty() && live()) r->touchesBegan(began, event);
        if (!moved.empty() && live()) r->touchesMoved(moved, event);
        if (!ended.empty() && live()) r->touchesEnded(ended, event);
        if (!cancelled.empty() && live()) r->touchesCancelled(cancelled, event);
    }

    // Then the views, unless a recogniser took the touch.
    for (const auto& touch : event.allTouches) {
        auto it = std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.touch == touch; });
        if (it == tracked_.end()) continue;
        auto view = touch->view.lock();
        bool taken = false;
        for (const auto& w : touch->gestureRecognizers) {
            auto r = w.lock();
            if (!r || !r->cancelsTouchesInView) continue;
            auto s = r->state();
            if (s == GestureState::began || s == GestureState::changed || s == GestureState::ended) taken = true;
        }
        Touches one{touch};
        if (view && !it->cancelledForView) {
            // The view hears of a cancel once at most, and only if it saw the touch begin. When a
            // recogniser takes the touch right at touch down, the view gets no call for it at all.
            if (taken) {
                it->cancelledForView = true;
                if (it->viewBegan) view->touchesCancelled(one, event);
            } else {
                switch (touch->phase) {
                case TouchPhase::began:
                    it->viewBegan = true;
                    view->touchesBegan(one, event);
                    break;
                case TouchPhase::moved:
                case TouchPhase::stationary:
                    if (it->viewBegan) view->touchesMoved(one, event);
                    break;
                case TouchPhase::ended:
                    if (!it->viewBegan) break;
                    if (undecided(*touch)) {
                        // The end is stored with each live recogniser and its current sequence_;
                        // flushDeferredTouches() compares these numbers later. The touch still
                        // leaves tracked_ below, and the deferred entry keeps it alive.
                        Deferred d{touch, event, {}};
                        for (const auto& w : touch->gestureRecognizers)
                            if (auto r = w.lock()) d.waitingOn.emplace_back(r, r->sequence_);
                        deferred_.push_back(std::move(d));
                        detail::windowsWithDeferredTouches().push_back(std::static_pointer_cast<Window>(self));
                    } else {
                        view->touchesEnded(one, event);
                    }
                    break;
                case TouchPhase::cancelled:
                    if (it->viewBegan) view->touchesCancelled(one, event);
                    break;
                }
            }
        }
        if (touch->phase == TouchPhase::ended || touch->phase == TouchPhase::cancelled) tracked_.erase(it);
    }
    // Settles only when the last tracked touch is gone, so one finger lifting does not settle it
    // while another is still down.
    if (tracked_.empty()) detail::arenaSettle();
}

}  // namespace ui
