#pragma once

#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Utilities/QRVTimer.hpp"
#include "core/NotificationCenter.hpp"
#include "rx/Cancellable.hpp"

#include <memory>

namespace ui {
class AlertAction;
} // namespace ui

namespace media {
class LottieAnimationView;
}

namespace Pictora {

class LaunchViewModel : public BaseViewModel {};

// The first screen: a splash while the start-up services finish, waited for
// by a one-second tick with an upper bound; then either the forced-update
// alert or the home screen as the only screen of the navigation stack.
class LaunchVC : public BaseVC<LaunchViewModel> {
public:
    LaunchVC();
    ~LaunchVC() override;

    // The still splash (the animation's last frame).
    std::shared_ptr<media::LottieAnimationView> imgView;
    rx::DisposeBag disposeBag;
    bool shouldShowForceUpdatePopup = false;
    static constexpr int maxWaitDuration = 10;
    std::unique_ptr<QRVTimer> timer;
    int tickCount = 0;
    // Plays "Splash.json" of the main bundle; made on first use.
    const std::shared_ptr<media::LottieAnimationView>& splashAnimationView();

    bool hidesNavigationBar() const override { return true; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void onTick();
    void proceed();
    void appDidEnterForeground();
    void showDashboard();
    void observeForceUpdate();
    void showForceUpdate();
    void presentForceUpdateAlert(const std::shared_ptr<ui::AlertAction>& action);
    void openAppStore();
    void startSplash();
    void logLaunchEvents();

private:
    std::shared_ptr<media::LottieAnimationView> splashAnimationView_;
    core::ObserverToken foregroundObserver_;
};

} // namespace Pictora
