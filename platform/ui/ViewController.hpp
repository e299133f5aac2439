/*
 * Declares a screen's controller, which creates its view on demand and takes that view's
 * appearance and layout callbacks. Subclasses build the tree in loadView() and hook into the empty
 * virtual callbacks. Controllers form two structures: a parent with its children, and a presenting
 * screen with the one it presents. In both, the link downwards owns and the link upwards is weak.
 * An appearance change runs as a pair, beginAppearanceTransition() and then
 * endAppearanceTransition(), with the state readable in between.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/Responder.hpp"
#include "ui/View.hpp"

namespace ui {

enum class ModalPresentationStyle { automatic, fullScreen, pageSheet, formSheet, currentContext, overFullScreen, overCurrentContext };
enum class ModalTransitionStyle { coverVertical, crossDissolve };

// A screen: owns a view made lazily by loadView() and receives the
// appearance and layout callbacks of it. Navigation and modal presentation
// build on the parent and presentation slots.
class ViewController : public Responder {
public:
    ViewController();
    ~ViewController() override;
    // Needs a controller already held by a shared_ptr: shared_from_this() throws std::bad_weak_ptr
    // otherwise, so don't call this from a constructor.
    std::shared_ptr<ViewController> sharedController() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }
    virtual std::string className() const;

    // Loads the view on first use.
    const std::shared_ptr<View>& view();
    // Never triggers loading, unlike view(); null until a view exists. Use it where merely asking
    // must not build a screen, as Window does when it searches children.
    std::shared_ptr<View> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);
    void loadViewIfNeeded() { (void)view(); }

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void traitCollectionDidChange(const TraitCollection& previous) { (void)previous; }

    // Sends will/did appear or disappear to this controller and its children.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    // The two -ing states cover the time between the begin and end calls of a transition.
    enum class Appearance { disappeared, appearing, appeared, disappearing };
    Appearance appearanceState() const { return appearance_; }

    const std::string& title() const { return title_; }
    virtual void setTitle(std::string title) { title_ = std::move(title); }

    // Containment.
    std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    void addChild(const std::shared_ptr<ViewController>& child);
    void removeFromParent();
    virtual void willMoveToParent(ViewController*) {}
    virtual void didMoveToParent(ViewController*) {}

    // Presentation slots; the presenting machinery sets them.
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    void setPresentedViewController(const std::shared_ptr<ViewController>& presented);
    // How ui::present shows this controller.
    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::automatic;
    ModalTransitionStyle modalTransitionStyle = ModalTransitionStyle::coverVertical;

    TraitCollection traitCollection() const;
    UserInterfaceStyle overrideUserInterfaceStyle() const { return overrideStyle_; }
    void setOverrideUserInterfaceStyle(UserInterfaceStyle style);

    std::shared_ptr<Responder> nextResponder() const override;

protected:
    // Null while the view is not loaded, so asking for the window does not load it.
    Window* responderWindow() const override { return view_ ? view_->window() : nullptr; }

private:
    std::shared_ptr<View> view_;
    std::string title_;
    // Weak because the parent's children_ already owns this controller; a strong link back would
    // keep both alive for ever.
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    // Weak for the same reason: the presenting controller owns this one through presented_.
    std::weak_ptr<ViewController> presenting_;
    UserInterfaceStyle overrideStyle_ = UserInterfaceStyle::unspecified;
    Appearance appearance_ = Appearance::disappeared;
};

using ViewControllerPtr = std::shared_ptr<ViewController>;

}  // namespace ui
