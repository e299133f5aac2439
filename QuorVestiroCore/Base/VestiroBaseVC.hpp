#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include "rx/Cancellable.hpp"
#include "ui/NavigationController.hpp"
#include "ui/ViewController.hpp"

#include <concepts>
#include <memory>

namespace QuorVestiroCore {

enum class QuorWarning : int;
class QuorWarningModelData;
class QuorWarningDelegate;
class ForceUpdateDelegate;

// A screen's input record, set by whoever shows the screen before it does;
// each screen casts it to the record it expects.
class ViewModelData {
public:
    virtual ~ViewModelData() = default;
};

// A navigation controller that lets its visible screen decide the status bar.
class VestiroBaseNC : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;
    std::string className() const override { return "VestiroBaseNC"; }
    std::shared_ptr<ui::ViewController> childViewControllerForStatusBarStyle() const {
        return visibleViewController();
    }
};

// What every screen of the AI flows shares, whatever its view model type.
// Screens derive from VestiroBaseVC<VM> and are owned by shared pointers.
class VestiroBaseViewController : public ui::ViewController {
public:
    // Set by the presenter before the screen is shown.
    std::shared_ptr<ViewModelData> data;
    // Holds the state subscription; subclasses may add theirs.
    rx::DisposeBag disposeBag;

    // Every state the view model publishes, nothing excepted; each screen
    // overrides it (reaching the base's is a programming error).
    virtual void onStateChanged(const ViewState& state);
    // Runs once at the end of viewDidLoad.
    virtual void setupForLayoutDirection() {}
    // Opens the application's settings when the system can.
    virtual void openAppSettings();
    // Asks once per installation whether the user likes the application; after
    // a "Love it!" answer asks the store for a review (once per run).
    virtual void showRatingPrompt();

    // The standard warning over the visible screen of the application.
    virtual void showWarning(QuorWarning warning, std::shared_ptr<QuorWarningDelegate> delegate);
    // A ready model over this screen.
    virtual void showWarning(std::shared_ptr<QuorWarningModelData> model, std::shared_ptr<QuorWarningDelegate> delegate);
    // The forced-update screen over the visible screen of the application.
    virtual void showForceUpdate(std::shared_ptr<ForceUpdateDelegate> delegate);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The view model, as the base sees it.
    virtual VestiroBaseVM& baseViewModel() = 0;
};

template <class VM>
requires std::derived_from<VM, VestiroBaseVM>
class VestiroBaseVC : public VestiroBaseViewController {
public:
    using ViewModel = VM;

    // Made on the first read through VM's argument-less constructor, then the same one.
    const std::shared_ptr<VM>& viewModel() {
        if (!viewModel_)
            viewModel_ = std::make_shared<VM>();
        return viewModel_;
    }
    VestiroBaseVM& baseViewModel() override { return *viewModel(); }

private:
    std::shared_ptr<VM> viewModel_;
};

// Store review request: in the first foreground-active window scene, from
// the main queue; nothing when the application has none. True when asked.
bool requestStoreReview();

} // namespace QuorVestiroCore
