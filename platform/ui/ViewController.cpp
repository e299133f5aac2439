/*
 * Runs a controller's view lifecycle and its links to parent, children and presented controller.
 * The view is made on first demand through view(), and the controller and its view then point at
 * each other, the view weakly. Appearance changes come as a begin and end pair that steps a
 * four-state value and passes on to the children unless forwarding is turned off. Traits and the
 * responder chain are looked up through the view first, then through the controller links.
 */
#include "ui/ViewController.hpp"

#include <algorithm>
#include "ui/detail/ClassName.hpp"
#include <typeinfo>

#include "dispatch/DispatchQueue.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"

#include <memory>
#include <mutex>
#include <malloc.h>

namespace ui {

namespace {

// A screen that goes frees its views and pictures, but the allocator keeps the
// freed pages for later use. They go back to the system once, a moment after a
// screen goes, not on every frame; screens going meanwhile share that moment.
constexpr double kTrimDelay = 0.5;

void releaseFreedMemorySoon() {
    // Never destroyed: screens may still go while the process exits.
    struct Pending {
        std::mutex mutex;
        std::weak_ptr<int> trim;  // alive while a trim waits (a loop that goes drops it)
    };
    static auto* pending = new Pending;
    auto token = std::make_shared<int>();
    {
        std::lock_guard lock(pending->mutex);
        // Screens going at 0 s and 0.3 s share the trim due at 0.5 s; one going after that block
        // is gone schedules another.
        if (!pending->trim.expired()) return;
        pending->trim = token;
    }
    dispatch::DispatchQueue::main().asyncAfter(dispatch::DispatchTime::now() + kTrimDelay,
                                               [token = std::move(token)] { ::malloc_trim(0); });
}

}  // namespace

ViewController::ViewController() = default;
ViewController::~ViewController() {
    if (view_) releaseFreedMemorySoon();
}

std::string ViewController::className() const {
    return detail::shortClassName(typeid(*this));
}

const std::shared_ptr<View>& ViewController::view() {
    if (!view_) {
        loadView();
        // A loadView() override that sets nothing still yields a plain view, so viewDidLoad() and
        // callers find one. An override must call setView() before it asks for view(), or loading
        // starts again without end.
        if (!view_) setView(std::make_shared<View>());
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_) view_->controller_.reset();
    view_ = std::move(view);
    // shared_from_this() needs a controller already owned by a shared pointer, so a view cannot be
    // set from a constructor.
    if (view_) view_->controller_ = std::static_pointer_cast<ViewController>(shared_from_this());
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::main().bounds())); }

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // Only a repeat is dropped: appearing while still disappearing turns the transition round,
        // and viewDidDisappear() is then not called for it.
        if (appearance_ == Appearance::appeared || appearance_ == Appearance::appearing) return;
        // Appearance callbacks may touch what loadView makes: a screen shown
        // before anything asked for its view loads it first.
        loadViewIfNeeded();
        appearance_ = Appearance::appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::disappeared || appearance_ == Appearance::disappearing) return;
        appearance_ = Appearance::disappearing;
        viewWillDisappear(animated);
    }
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : children_) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::appearing) {
        appearance_ = Appearance::appeared;
        viewDidAppear(false);
    } else if (appearance_ == Appearance::disappearing) {
        appearance_ = Appearance::disappeared;
        viewDidDisappear(false);
    } else {
        // An end without a matching begin stops here, and the children are not told.
        return;
    }
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : children_) c->endAppearanceTransition();
}

void ViewController::addChild(const std::shared_ptr<ViewController>& child) {
    if (!child || child.get() == this) return;
    if (auto p = child->parent(); p.get() == this) return;
    // Leaving the old parent first keeps the child in one list; its didMoveToParent(nullptr)
    // therefore runs before willMoveToParent().
    child->removeFromParent();
    child->willMoveToParent(this);
    children_.push_back(child);
    child->parent_ = sharedController();
}

void ViewController::removeFromParent() {
    auto p = parent();
    if (!p) return;
    // Keeps this controller alive, since the parent's list may hold the last owning reference.
    auto self = sharedController();
    auto& list = p->children_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent_.reset();
    didMoveToParent(nullptr);
}

void ViewController::setPresentedViewController(const std::shared_ptr<ViewController>& presented) {
    if (presented_ && presented_ != presented) presented_->presenting_.reset();
    presented_ = presented;
    if (presented_) presented_->presenting_ = sharedController();
}

TraitCollection ViewController::traitCollection() const {
    if (view_) return view_->traitCollection();
    TraitCollection t;
    if (overrideStyle_ != UserInterfaceStyle::unspecified) t.userInterfaceStyle = overrideStyle_;
    else if (auto p = parent()) t = p->traitCollection();
    else t.userInterfaceStyle = systemUserInterfaceStyle();
    return t;
}

void ViewController::setOverrideUserInterfaceStyle(UserInterfaceStyle style) {
    if (style == overrideStyle_) return;
    // Must be read before the style changes, so that views can compare old with new.
    auto previous = traitCollection();
    overrideStyle_ = style;
    if (view_) view_->notifyTraitChange(previous);
}

std::shared_ptr<Responder> ViewController::nextResponder() const {
    if (view_) {
        if (auto s = view_->superview()) return s;
    }
    if (auto p = parent()) return p;
    return presenting_.lock();
}

}  // namespace ui
