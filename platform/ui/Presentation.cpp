/*
 * Puts a view controller's view over its presenter in the same window and takes it away again, at
 * once or with a slide or a fade. present() picks a frame, links the two controllers, opens their
 * appearance transitions and adds the view; the end of the animation closes those transitions.
 * dismiss() mirrors this and then clears the link. The presented controller's
 * PopoverPresentationController holds the state both share: the dimming view, the swipe
 * recognizer, the leaving flag and the presentations that wait for the leave to end. Taps outside,
 * swipes and Escape all end in dismiss().
 */
#include "ui/Presentation.hpp"
#include "ui/Topmost.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>

#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Window.hpp"

namespace ui {

namespace {

// Decides whether the presenter goes through its own disappearing and reappearing transition. The
// styles listed leave some of it in view and give false; the rest, currentContext among them, give
// true. present() and dismiss() each ask, and must get the same answer for the presenter's begin
// and end calls to pair up, so the style must not change while the screen is up.
bool coversPresenter(ModalPresentationStyle style) {
    switch (style) {
    case ModalPresentationStyle::overFullScreen:
    case ModalPresentationStyle::overCurrentContext:
    case ModalPresentationStyle::pageSheet:
    case ModalPresentationStyle::formSheet:
    case ModalPresentationStyle::popover: return false;
    default: return true;
    }
}

// Puts the popover below or above its anchor and records the side in arrowDirection. Without a
// positive preferred size it is 320 by 400; without an anchor it points at the centre of the
// window.
gfx::Rect popoverFrame(ViewController& presented, Window& window) {
    auto& pop = *presented.popoverPresentationController();
    const gfx::Rect bounds = window.bounds();
    const double margin = 8;
    gfx::Size size = presented.preferredContentSize;
    if (size.width <= 0 || size.height <= 0) size = {320, 400};
    size.width = std::min(size.width, bounds.width() - 2 * margin);
    auto anchor = pop.anchorInWindow().value_or(gfx::Rect{bounds.midX(), bounds.midY(), 0, 0});
    const double below = bounds.height() - anchor.maxY() - margin, above = anchor.minY() - margin;
    double y;
    // An arrow pointing up means the popover hangs below the anchor. That side needs permission,
    // and then either enough room, no less room than above, or no permission for above. In an 800
    // high window with an anchor from 500 to 540 there is 252 below and 492 above: a 400 high
    // popover goes above, at y = 100, and a 200 high one below, at y = 540.
    if ((pop.permittedArrowDirections & arrowUp) && (below >= size.height || below >= above || !(pop.permittedArrowDirections & arrowDown))) {
        // An anchor near or past the window's edge can leave negative room; the height then stops
        // at 0.
        size.height = std::min(size.height, std::max(0.0, below));
        y = anchor.maxY();
        pop.arrowDirection = arrowUp;
    } else {
        size.height = std::min(size.height, std::max(0.0, above));
        y = anchor.minY() - size.height;
        pop.arrowDirection = arrowDown;
    }
    // std::clamp needs its upper bound to be no less than its lower one, which the inner max
    // ensures. In a 400 wide window a 320 wide popover centred on x = 380 would start at 220 and
    // is held at 400 - 8 - 320 = 72.
    double x = std::clamp(anchor.midX() - size.width / 2, margin, std::max(margin, bounds.width() - margin - size.width));
    return {x, y, size.width, size.height};
}

// The outermost container of the presenter, whose view a covering presentation covers.
std::shared_ptr<View> contextView(const ViewController& presenter) {
    // The climb stops below the first parent whose view is not loaded. The result is null when
    // even the presenter has no view yet.
    const ViewController* context = &presenter;
    while (auto parent = context->parent()) {
        if (!parent->viewIfLoaded()) break;
        context = parent.get();
    }
    return context->viewIfLoaded();
}

// Once shown, an opaque screen over the whole of the presenter's context leaves
// it out of drawing (the platform takes it out of the window); it is back as
// soon as the screen starts to go.
void coverContext(const ViewController& presenter, const ViewController& presented, bool covered) {
    auto context = contextView(presenter);
    auto view = presented.viewIfLoaded();
    if (!context || !view) return;
    // Opaque over the whole rectangle: the view, or a view in it (a container's screen).
    std::function<bool(const View&, const gfx::Rect&, int)> opaqueOver = [&](const View& v, const gfx::Rect& area, int depth) {
        // Rounded corners let what lies under them show.
        if (v.isHidden() || v.alpha() < 1 || v.layer()->cornerRadius() > 0 || !v.convert(v.bounds(), nullptr).contains(area))
            return false;
        // Both appearances must be opaque, so that a switch between light and dark while the
        // screen is up cannot make a covered context show through.
        const auto background = v.backgroundColor();
        if (background && background->light.alpha >= 1 && background->dark.alpha >= 1) return true;
        // The search goes at most four levels below the presented view. Finding nothing by then
        // counts as not opaque, which costs some drawing but never hides a context that should be
        // seen.
        if (depth == 0) return false;
        for (const auto& sub : v.subviews())
            if (opaqueOver(*sub, area, depth - 1)) return true;
        return false;
    };
    // The test applies to covering alone. Uncovering goes through whatever the screen looks like
    // by now, or a background changed meanwhile could leave the presenter undrawn.
    if (covered && !opaqueOver(*view, context->convert(context->bounds(), nullptr), 4)) return;
    context->layer()->setCovered(covered);
}

// Gives the frame, in window coordinates, for each style but a popover that has its arrow. The
// presenter's view must be loaded: present() has checked that it is in a window, so the context
// view used below is not null.
gfx::Rect targetFrame(const ViewController& presenter, const ViewController& presented, Window& window) {
    const auto style = presented.modalPresentationStyle;
    if (style == ModalPresentationStyle::overCurrentContext || style == ModalPresentationStyle::currentContext) {
        // The context is the outermost container of the presenter, as no
        // controller here defines a narrower one: a screen in a navigation
        // stack is covered with its bars.
        auto v = contextView(presenter);
        return v->convert(v->bounds(), nullptr);
    }
    const gfx::Rect b = window.bounds();
    if (style == ModalPresentationStyle::pageSheet) {
        // The sheet leaves the top safe area and 10 more points free: with an inset of 47 in an
        // 844 high window it starts at 57 and is 787 high.
        const double top = window.screenSafeAreaInsets().top + 10;
        return {0, top, b.width(), b.height() - top};
    }
    if (style == ModalPresentationStyle::formSheet) {
        gfx::Size size = presented.preferredContentSize;
        if (size.width <= 0 || size.height <= 0) size = {540, 620};
        // A form sheet that would fill the width takes a page sheet's frame. The default 540 by
        // 620 does so in a 390 wide window; in one of 1024 by 768 it is centred at x = 242, y =
        // 74.
        if (size.width >= b.width()) {
            const double top = window.screenSafeAreaInsets().top + 10;
            return {0, top, b.width(), b.height() - top};
        }
        size.height = std::min(size.height, b.height());
        return {(b.width() - size.width) / 2, (b.height() - size.height) / 2, size.width, size.height};
    }
    return b;
}

}  // namespace

// Starts at the key window's root controller and at each step follows a presented screen first,
// then the top of a navigation stack, until neither leads further. Null without a key window or a
// root controller.
std::shared_ptr<ViewController> topmostController() {
    auto window = Application::shared().keyWindow();
    auto top = window ? window->rootViewController() : nullptr;
    while (top) {
        // A screen on its way out is no longer on top: what it uncovers is.
        if (auto presented = top->presentedViewController(); presented && !isBeingDismissed(*presented)) {
            top = presented;
            continue;
        }
        if (auto* navigation = dynamic_cast<NavigationController*>(top.get())) {
            auto visible = navigation->topViewController();
            if (visible && visible != top) {
                top = visible;
                continue;
            }
        }
        break;
    }
    return top;
}

// Each refusal comes before the controllers or the window are changed, so a false result leaves
// nothing to undo. True can also mean that the request was put off until a leaving screen has
// gone.
bool present(const std::shared_ptr<ViewController>& presenter, const std::shared_ptr<ViewController>& presented,
             bool animated, std::function<void()> completion) {
    if (!presenter || !presented) return false;
    auto presenterView = presenter->viewIfLoaded();
    Window* window = presenterView ? presenterView->window() : nullptr;
    if (!window) {
        std::cerr << "ui: cannot present " << presented->className() << " from " << presenter->className()
                  << ", whose view is not in a window\n";
        return false;
    }
    if (auto current = presenter->presentedViewController()) {
        if (isBeingDismissed(*current)) {
            // Shown once the leaving screen has gone: a click made as it fades
            // asks for something that must not be lost.
            current->popoverPresentationController()->afterLeaving_.push_back(
                [weak = std::weak_ptr<ViewController>(presenter), presented, animated, completion = std::move(completion)] {
                    if (auto p = weak.lock()) present(p, presented, animated, completion);
                });
            // The request now waits with the leaving screen's controller. It holds its presenter
            // weakly, so it lapses if the presenter goes first, and the new screen strongly, since
            // nothing else may own that yet.
            return true;
        }
        std::cerr << "ui: " << presenter->className() << " already presents " << current->className() << "\n";
        return false;
    }
    const bool covers = coversPresenter(presented->modalPresentationStyle);
    bool popover = presented->modalPresentationStyle == ModalPresentationStyle::popover;
    gfx::Rect frame;
    if (popover && !presented->popoverPresentationController()->anchorInWindow() && window->bounds().width() < 600) {
        // A phone shows a popover with nothing to point at as a page sheet.
        popover = false;
        const double top = window->screenSafeAreaInsets().top + 10;
        frame = {0, top, window->bounds().width(), window->bounds().height() - top};
    } else {
        frame = popover ? popoverFrame(*presented, *window) : targetFrame(*presenter, *presented, *window);
    }
    auto& view = presented->view();
    // The link is set before the appearance transitions begin, so a present() made from inside one
    // of their callbacks finds the presenter busy.
    presenter->setPresentedViewController(presented);
    if (covers) presenter->beginAppearanceTransition(false, animated);
    presented->beginAppearanceTransition(true, animated);
    if (popover) {
        // A tap outside the popover closes it.
        auto pop = presented->popoverPresentationController();
        // The dimming view fills the window and is added before the popover's own view, so it lies
        // under the popover and over the rest, where it catches the taps outside.
        auto dimming = std::make_shared<View>(window->bounds());
        // The recognizer belongs to the dimming view, which the controller reaches through its
        // popover object. A strong pointer here would close that circle and keep them all alive.
        std::weak_ptr<ViewController> weak = presented;
        dimming->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& g) {
            auto p = weak.lock();
            if (!p || g.state() != GestureState::recognized) return;
            auto pc = p->popoverPresentationController();
            if (pc->shouldDismissPopover && !pc->shouldDismissPopover()) return;
            dismiss(p, true, [pc] {
                if (pc->didDismissPopover) pc->didDismissPopover();
            });
        }));
        pop->dimming_ = dimming;
        window->addSubview(dimming);
    }
    // A popover shown as a page sheet closes as one.
    const bool pointless = presented->modalPresentationStyle == ModalPresentationStyle::popover && !popover;
    if (presented->modalPresentationStyle == ModalPresentationStyle::pageSheet ||
        presented->modalPresentationStyle == ModalPresentationStyle::formSheet || pointless) {
        // A swipe down that starts in the sheet's top band closes it.
        auto pc = presented->popoverPresentationController();
        // A controller can be presented again with the same view, so the recognizer of the last
        // time is taken off; otherwise one more would pile up with each presentation.
        if (pc->swipe_) view->removeGestureRecognizer(pc->swipe_);
        std::weak_ptr<ViewController> weak = presented;
        auto swipe = std::make_shared<SwipeGestureRecognizer>([weak](GestureRecognizer& g) {
            if (g.state() == GestureState::recognized) swipeAwaySheet(weak.lock());
        });
        swipe->direction = swipeDown;
        swipe->shouldReceiveTouch = [weak](GestureRecognizer&, const Touch& touch) {
            auto p = weak.lock();
            auto v = p ? p->viewIfLoaded() : nullptr;
            // The position is measured in the sheet's own view, so the band moves with the sheet:
            // a touch at y = 30 may start the swipe, one at y = 60 is left to the content.
            return v && touch.location(v.get()).y <= sheetGrabBand;
        };
        // Buttons in the top band keep receiving their touches while the swipe is being watched
        // for.
        swipe->cancelsTouchesInView = false;
        view->addGestureRecognizer(swipe);
        pc->swipe_ = swipe;
    }
    window->addSubview(view);
    // The final frame is set and laid out before any animation begins, so the transition moves or
    // fades a finished layout.
    view->setFrame(frame);
    view->layoutIfNeeded();
    // The animation that runs this is held by the presented view's layer: strong
    // controllers here would keep that view alive for as long as it never ends.
    auto finish = [weakPresenter = std::weak_ptr<ViewController>(presenter),
                   weakPresented = std::weak_ptr<ViewController>(presented), covers,
                   completion = std::move(completion)](bool) {
        // The presented screen ends its transition before the presenter does. The context is
        // covered only if the link still stands, as a dismissal may have ended before this runs.
        auto shown = weakPresented.lock();
        if (shown) shown->endAppearanceTransition();
        if (auto p = weakPresenter.lock(); p && covers) {
            p->endAppearanceTransition();
            if (shown && p->presentedViewController() == shown) coverContext(*p, *shown, true);
        }
        if (completion) completion();
    };
    if (!animated) {
        // Without animation the transitions end and the completion runs before present() returns.
        finish(true);
        return true;
    }
    // Touches in the window are held from here on and released first thing at the end, so that the
    // completion already finds the window answering.
    auto done = [release = window->holdTouchesDuringTransition(), finish = std::move(finish)](bool f) {
        release();
        finish(f);
    };
    if (presented->modalTransitionStyle == ModalTransitionStyle::crossDissolve) {
        View::performWithoutAnimation([&] { view->setAlpha(0); });
        View::animate(presentationDuration, [view] { view->setAlpha(1); }, done);
    } else {
        // The slide starts one window height further down: a sheet bound for y = 57 in an 844 high
        // window starts at 901.
        View::performWithoutAnimation([&] { view->setFrame(frame.offsetBy(0, window->bounds().height())); });
        View::animate(presentationDuration, [view, frame] { view->setFrame(frame); }, done);
    }
    return true;
}

// If the controller presents something, that screen goes and the controller stays. Otherwise the
// climb through its parents finds the nearest one that was presented. With neither there is no
// presenter, and the result is false.
bool dismiss(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion) {
    if (!controller) return false;
    std::shared_ptr<ViewController> presenter = controller, presented = controller->presentedViewController();
    if (!presented) {
        // A screen inside a presented container (a navigation stack) closes
        // the container, as the nearest presented ancestor.
        presented = controller;
        while (!presented->presentingViewController() && presented->parent())
            presented = presented->parent();
        presenter = presented->presentingViewController();
    }
    if (!presenter) return false;
    const bool covers = coversPresenter(presented->modalPresentationStyle);
    if (covers) coverContext(*presenter, *presented, false);
    presented->beginAppearanceTransition(false, animated);
    if (covers) presenter->beginAppearanceTransition(true, animated);
    auto view = presented->viewIfLoaded();
    // Weak for the same reason as in present(): the animation lives in the view's layer.
    auto finish = [weakPresenter = std::weak_ptr<ViewController>(presenter),
                   weakPresented = std::weak_ptr<ViewController>(presented), covers,
                   weakView = std::weak_ptr<View>(view), completion = std::move(completion)](bool) {
        if (auto v = weakView.lock()) v->removeFromSuperview();
        auto presented = weakPresented.lock();
        auto presenter = weakPresenter.lock();
        if (presented && presented->modalPresentationStyle == ModalPresentationStyle::popover) {
            auto pop = presented->popoverPresentationController();
            if (pop->dimming_) pop->dimming_->removeFromSuperview();
            pop->dimming_.reset();
        }
        // The link goes before the transitions end and the completion runs, so either may present
        // something new from the same presenter. One that already points at another screen is left
        // alone.
        if (presenter && presented && presenter->presentedViewController() == presented)
            presenter->setPresentedViewController(nullptr);
        if (presented) presented->endAppearanceTransition();
        if (presenter && covers) presenter->endAppearanceTransition();
        if (completion) completion();
        // The waiting presentations come after the completion, so one that the completion makes
        // itself goes first. The queue is swapped out before it is walked, as an entry may add to
        // it. Once one entry is shown, later ones for the same presenter are refused.
        if (presented) {
            const auto& pc = presented->popoverPresentationController();
            pc->leaving_ = false;
            for (auto& next : std::exchange(pc->afterLeaving_, {})) next();
        }
    };
    // With no view in a window there is nothing to animate, so everything above runs at once and
    // the leaving flag is never raised.
    if (!animated || !view || !view->window()) {
        finish(true);
        return true;
    }
    // The window keeps answering while a screen leaves: the leaving view is out
    // of reach (its animation blocks it), and a click meant for the screen it
    // uncovers, made as it fades, is not lost.
    const bool answered = view->isUserInteractionEnabled();
    view->setUserInteractionEnabled(false);
    presented->popoverPresentationController()->leaving_ = true;
    if (presented->modalPresentationStyle == ModalPresentationStyle::popover)
        if (const auto& dimming = presented->popoverPresentationController()->dimming_)
            dimming->setUserInteractionEnabled(false);
    // The view gets back the interaction setting it had before, as the controller may be presented
    // again.
    auto done = [weakView = std::weak_ptr<View>(view), answered, finish = std::move(finish)](bool f) {
        if (auto v = weakView.lock()) v->setUserInteractionEnabled(answered);
        finish(f);
    };
    if (presented->modalTransitionStyle == ModalTransitionStyle::crossDissolve)
        View::animate(presentationDuration, [view] { view->setAlpha(0); }, done);
    else
        View::animate(presentationDuration, [view] { view->setFrame(view->frame().offsetBy(0, view->window()->bounds().height())); }, done);
    return true;
}

namespace {
// Closes a presented screen as the user did, animated; its delegate hears it.
bool dismissByUser(const std::shared_ptr<ViewController>& presented) {
    auto pc = presented->popoverPresentationController();
    if (pc->isModalInPresentation) return false;
    // The delegate is looked up when the dismissal ends, so one that has gone by then is not
    // called. The controller is held weakly for the same reason.
    return dismiss(presented, true, [weak = std::weak_ptr<ViewController>(presented), pc] {
        auto p = weak.lock();
        if (auto d = pc->delegate.lock(); d && p) d->presentationControllerDidDismiss(*p);
    });
}
}  // namespace

bool swipeAwaySheet(const std::shared_ptr<ViewController>& presented) {
    if (!presented || !presented->presentingViewController()) return false;
    const auto style = presented->modalPresentationStyle;
    auto pc = presented->popoverPresentationController();
    // A popover counts as a sheet when it has a swipe recognizer, which present() installs when it
    // shows a popover without an anchor as a page sheet.
    const bool sheet = style == ModalPresentationStyle::pageSheet || style == ModalPresentationStyle::formSheet ||
                       (style == ModalPresentationStyle::popover && pc->swipe_);
    if (!sheet) return false;
    return dismissByUser(presented);
}

bool closeOnEscape(const std::shared_ptr<ViewController>& presented) {
    if (!presented || !presented->presentingViewController() || isBeingDismissed(*presented)) return false;
    auto pc = presented->popoverPresentationController();
    switch (presented->modalPresentationStyle) {
    case ModalPresentationStyle::popover:
        // Besides isModalInPresentation, a popover's own shouldDismissPopover can refuse; left
        // unset, it allows the closing.
        if (pc->isModalInPresentation || (pc->shouldDismissPopover && !pc->shouldDismissPopover())) return false;
        return dismiss(presented, true, [pc] {
            if (pc->didDismissPopover) pc->didDismissPopover();
        });
    case ModalPresentationStyle::pageSheet:
    case ModalPresentationStyle::formSheet: return swipeAwaySheet(presented);
    case ModalPresentationStyle::overFullScreen:
    case ModalPresentationStyle::overCurrentContext: return dismissByUser(presented);
    default: return false;
    }
}

// True just during an animated dismissal, since one without animation never raises the flag.
// Asking creates the controller's popover object if there is none yet.
bool isBeingDismissed(ViewController& presented) { return presented.popoverPresentationController()->leaving_; }

// A bar item wins over a source view, and either counts only while its view is in a window. An
// item whose view is not in one falls through to the source view.
std::optional<gfx::Rect> PopoverPresentationController::anchorInWindow() const {
    if (auto item = barButtonItem.lock())
        if (auto v = item->view(); v && v->window()) return v->convert(v->bounds(), nullptr);
    if (auto v = sourceView.lock(); v && v->window()) {
        gfx::Rect r = sourceRect;
        // A source rectangle left at zero size and zero origin stands for the whole source view.
        // An empty one with another origin is kept as a point to aim at.
        if (r.width() == 0 && r.height() == 0 && r.origin == gfx::Point{}) r = v->bounds();
        return v->convert(r, nullptr);
    }
    return std::nullopt;
}

// Made on first use for any style, not just popovers, so callbacks and anchors set before
// present() are there when it runs, and callers need no null check.
const std::shared_ptr<PopoverPresentationController>& ViewController::popoverPresentationController() {
    if (!popover_) popover_ = std::make_shared<PopoverPresentationController>();
    return popover_;
}

}  // namespace ui
