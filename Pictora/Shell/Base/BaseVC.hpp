#pragma once

#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "gfx/Color.hpp"
#include "rx/Cancellable.hpp"
#include "ui/NavigationController.hpp"
#include "ui/ViewController.hpp"

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace Pictora {

// What every screen of the module shares: the themed navigation bar with its
// title font, a back button that pops (swipe-back off), the session-recording
// tag, and two presentation helpers. Screens derive from BaseVC<VM>.
class BaseViewController : public ui::ViewController, public StateChanged {
public:
    // The screen's input record, set by whoever shows the screen.
    std::shared_ptr<ViewModelData> data;
    std::shared_ptr<ui::BarButtonItem> backButton;
    // One subscription slot for subclasses; cancelled with the screen.
    rx::AnyCancellable cancellable;

    virtual bool hidesNavigationBar() const { return false; }
    // The screen's reaction to its view model's state; nothing in the base.
    void stateChanged(const ViewState& state) override { (void)state; }

    // Without an action, a plain item with an empty title. With one, the
    // "arrow-back" icon (template, mirrored right to left) in a 29 × 34 box
    // that runs the action on a tap.
    static std::shared_ptr<ui::BarButtonItem> makeBackButton(std::function<void()> action);
    virtual void setupBackButton(std::function<void()> action);
    virtual void setupNavigationBar(const gfx::DynamicColor& backgroundColor, const gfx::DynamicColor& tintColor);
    // Presents over this screen (over the current context, cross-dissolve)
    // from the main queue, always after the current pass of the run loop.
    virtual void presentOnMain(std::shared_ptr<ui::ViewController> controller, bool animated);
    // The correlation-id dialog; its first button copies the id.
    virtual void presentCorrId();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Escape runs the back button's action while the button shows.
    bool keyPressed(ui::KeyCode key) override;

    // Runs once when the screen is made (makeScreen): the screen is owned by
    // then, so its view model can know it.
    virtual void awake() {}

private:
    std::function<void()> backAction_;
};

template <class VM>
requires std::derived_from<VM, BaseViewModel>
class BaseVC : public BaseViewController {
public:
    // Made on the first read, then the same object.
    const std::shared_ptr<VM>& viewModel() {
        if (!viewModel_)
            viewModel_ = std::make_shared<VM>();
        return viewModel_;
    }

    void awake() override {
        auto self = std::static_pointer_cast<BaseViewController>(sharedController());
        viewModel()->stateDelegation = std::shared_ptr<StateChanged>(self);
    }

private:
    std::shared_ptr<VM> viewModel_;
};

// How the module's screens are made (what decoding a storyboard scene does):
// the screen, then its view model, which knows the screen weakly.
template <class Screen, class... Args>
requires std::derived_from<Screen, BaseViewController>
std::shared_ptr<Screen> makeScreen(Args&&... args) {
    auto screen = std::make_shared<Screen>(std::forward<Args>(args)...);
    screen->awake();
    return screen;
}

// The navigation bar's title font ("Prompt-Medium" 18, drawn with Inter where
// Prompt is not installed).
gfx::Font navigationTitleFont();

} // namespace Pictora
