/*
 * Takes the application from splash to home screen. Loading the view stacks a still picture under
 * the animation, appearing starts the timer, and onTick waits for start-up to complete or for the
 * bound, applies the fetched configuration and calls proceed. Returning to the foreground calls
 * proceed as well. Alongside, the force-update subscription keeps shouldShowForceUpdatePopup
 * current, and proceed reads it to choose between the alert and the dashboard. Callbacks that need
 * the screen hold it weakly and do nothing once it is gone.
 */
#include "Pictora/Shell/Launch/LaunchVC.hpp"

#include "Pictora/Shell/AppUpdate.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "media/VectorAnimation.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Notices.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"

#include <cstdio>

namespace Pictora {

namespace {

// Callbacks kept by queues, the timer or the notification centre capture this instead of the
// screen, so they don't prolong its life. The controller must already be owned by a shared
// pointer.
std::weak_ptr<LaunchVC> weakSelf(LaunchVC& screen) {
    return std::static_pointer_cast<LaunchVC>(screen.sharedController());
}

} // namespace

LaunchVC::LaunchVC() = default;

LaunchVC::~LaunchVC() {
    if (foregroundObserver_)
        core::NotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
}

const std::shared_ptr<media::LottieAnimationView>& LaunchVC::splashAnimationView() {
    // loadView makes the first call, because the still picture is drawn from the same loaded
    // animation. A missing animation is treated as a programming error, not as a splash to skip.
    if (!splashAnimationView_) {
        auto animation = media::LottieAnimation::named("Splash");
        if (!animation)
            QuorUtils::fatalProgrammingError("the splash animation \"Splash.json\" is missing from the application");
        splashAnimationView_ = ui::View::make<media::LottieAnimationView>(animation);
        splashAnimationView_->setContentMode(media::LottieContentMode::scaleAspectFit);
        splashAnimationView_->setLoopMode(media::LottieLoopMode::playOnce);
        splashAnimationView_->setAccessibilityIdentifier("splashAnimation");
    }
    return splashAnimationView_;
}

void LaunchVC::loadView() {
    ui::ViewController::loadView();
    view()->setBackgroundColor(palette(ThemePalette::Background));

    // The still splash is the animation's end, drawn when shown at the size and density it is
    // shown at: a launch spends nothing on pixels it would scale down.
    const auto& animation = splashAnimationView()->animation();
    imgView = ui::View::make<media::LottieAnimationView>(animation);
    imgView->setContentMode(media::LottieContentMode::scaleAspectFit);
    imgView->setCurrentFrame(animation->endFrame());
    imgView->setAccessibilityIdentifier("splashImage");
    QuorUtils::addSubview(*view(), imgView, QuorUtils::LayoutEdgeInsets::zero());
}

void LaunchVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    QuorUtils::addSubview(*view(), splashAnimationView(), QuorUtils::LayoutEdgeInsets::zero());
    // Queued, so the splash starts only after viewDidLoad has returned and the rest of its set-up
    // is done.
    dispatch::DispatchQueue::main().async([weak = weakSelf(*this)] {
        if (auto self = weak.lock())
            self->startSplash();
    });
    observeForceUpdate();
    // Once the avatar store has read its lists, off the main thread.
    QuorAITrainedFlow::AITrainedFlowKeeper::shared().whenLoaded([] {
        const auto& find = LaunchEnvironment::current().findCreatingResult;
        // An unset closure counts as no job, so the dot is then cleared.
        GlobalKeeper::shared().shouldShowDotOnHistory = find && find().has_value();
    });
}

void LaunchVC::startSplash() {
    // When onboarding is due the animation is not played and the still picture stays visible.
    // Otherwise the still is hidden first, so that it doesn't show through behind the moving
    // frames.
    if (GlobalKeeper::shared().showOnboarding) {
        imgView->setHidden(false);
        return;
    }
    imgView->setHidden(true);
    splashAnimationView()->play();
}

void LaunchVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    auto& keeper = GlobalKeeper::shared();
    // Set in the keeper for this run and in the user defaults for later ones.
    if (!keeper.appOpenedBefore) {
        keeper.appOpenedBefore = true;
        core::UserDefaults::standard().set("appOpenedBefore", true);
    }
    // One registration however often the screen appears.
    auto& center = core::NotificationCenter::defaultCenter();
    if (foregroundObserver_)
        center.removeObserver(foregroundObserver_);
    foregroundObserver_ = center.addObserver(core::UIApplicationWillEnterForegroundNotification, nullptr,
                                             [weak = weakSelf(*this)](const core::Notification&) {
                                                 if (auto self = weak.lock())
                                                     self->appDidEnterForeground();
                                             });
}

void LaunchVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    // Each appearance replaces the timer, but tickCount carries on from its earlier value.
    timer = std::make_unique<QRVTimer>(
        true,
        [weak = weakSelf(*this)] {
            if (auto self = weak.lock())
                self->onTick();
        },
        1.0);
    timer->start(false);
    logLaunchEvents();
}

void LaunchVC::logLaunchEvents() {
    dispatch::DispatchQueue::main().async([] { QuorAnalytics::AnalyticsManager::tagScreen("LaunchVC"); });
    auto& events = EventsModule::shared();
    events.logProductAnalytics(EventName::mEvent,
                               Parameters{{"mSessionId", GlobalKeeper::shared().session_id.value_or("")}});
    // These parameters are filled by RemoteConfigHelper::logConfigFetch, so nothing is sent here
    // until that has run.
    if (events.configFetchParams)
        events.logProductAnalytics(EventName::configFetch, *events.configFetchParams);
}

// On a first launch ticks 1 to 4 return without asking whether start-up is complete, so tick 5 is
// the earliest that can go on; on later launches tick 1 can. At tick 10 the screen goes on
// whatever the answer.
void LaunchVC::onTick() {
    ++tickCount;
    const auto& environment = LaunchEnvironment::current();
    bool firstLaunch = environment.isFirstLaunch && environment.isFirstLaunch();
    bool completed = false;
    if (!firstLaunch || tickCount >= 5)
        completed = environment.isStartupOperationsCompleted && environment.isStartupOperationsCompleted();
    // At or past the bound: a screen that appears again after it keeps counting.
    if (!completed && tickCount < maxWaitDuration)
        return;
    // Stopped before going on, so a later tick can't apply the configuration and proceed a second
    // time.
    if (timer)
        timer->stop();
    // Must come before proceed, so that the home screen is built after the remote values, or their
    // fallbacks, are in place. After a timeout this call still reports the failed fetch.
    RemoteConfigHelper::shared().applyFetchedConfig();
    proceed();
}

void LaunchVC::proceed() {
    // While an update is required the stack is left alone, and each call brings the alert up
    // again.
    if (shouldShowForceUpdatePopup) {
        showForceUpdate();
        return;
    }
    dispatch::DispatchQueue::main().async([weak = weakSelf(*this)] {
        if (auto self = weak.lock())
            self->showDashboard();
    });
}

void LaunchVC::appDidEnterForeground() { proceed(); }

void LaunchVC::showDashboard() {
    auto home = ui::Storyboard::instantiate("Dashboard", "DashboardVC");
    auto* navigation = navigationController();
    // If the scene is missing, has another class, or there is no navigation controller, the stack
    // stays as it was and the first screen is not announced.
    if (!home || home->className() != "DashboardVC" || !navigation)
        return;
    // Replaces the whole stack instead of pushing, so there is no way back to the splash.
    navigation->setViewControllers({home}, false);
    // What the launch met (a settings file that could not be read) is told over this screen
    // (or the onboarding it shows first), not over the splash that goes.
    ui::firstScreenStands();
}

void LaunchVC::observeForceUpdate() {
    const auto& source = LaunchEnvironment::current().isForceUpdateRequired;
    if (!source)
        return;
    // Blocked whatever shows on top: going on to the home screen behind the
    // alert would let an outdated application be used.
    source()
        .removeDuplicates()
        .sink(weakSelf(*this),
              [](LaunchVC& self, bool required) {
                  // Stored before the alert is requested, because proceed and openAppStore read it
                  // later. A change back to false is stored too, which lets proceed reach the
                  // dashboard again.
                  self.shouldShowForceUpdatePopup = required;
                  if (required)
                      self.showForceUpdate();
              })
        .store(disposeBag);
}

void LaunchVC::showForceUpdate() {
    auto weak = weakSelf(*this);
    auto action = ui::AlertAction::make(ui::localized("update"), ui::AlertActionStyle::defaultStyle,
                                        [weak](ui::AlertAction&) {
                                            // Deferred to a later turn of the main queue, so the
                                            // store opens after the alert's own button handling
                                            // has returned.
                                            dispatch::DispatchQueue::main().async([weak] {
                                                if (auto self = weak.lock())
                                                    self->openAppStore();
                                            });
                                        });
    dispatch::DispatchQueue::main().asyncAfter(0.1, [weak, action] {
        if (auto self = weak.lock())
            self->presentForceUpdateAlert(action);
    });
}

void LaunchVC::presentForceUpdateAlert(const std::shared_ptr<ui::AlertAction>& action) {
    auto alert = ui::AlertController::make(ui::localized("pictora needs an update"),
                                           ui::localized("to use this app, download the latest version"),
                                           ui::AlertControllerStyle::alert);
    alert->addAction(action);

    // Presented from the window's root and not from this screen, so the alert doesn't depend on
    // this screen being the visible one.
    auto window = ui::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root)
        return;
    auto show = [root, alert] {
        ui::present(root, alert, true);
        EventsModule::shared().log(EventName::forceUpdateOpen, std::nullopt, 0, true);
    };
    // Whatever the root already presents, an earlier update alert included, is dismissed first and
    // the new alert is shown from the completion. This way alerts replace one another instead of
    // piling up.
    if (root->presentedViewController())
        ui::dismiss(root, false, show);
    else
        show();
}

void LaunchVC::openAppStore() {
    // Without a store address nothing is opened and no click is logged, yet the alert below still
    // returns.
    if (const auto& url = appStoreURL()) {
        ui::Application::shared().open(*url);
        EventsModule::shared().log(EventName::forceUpdateBtnClick, std::nullopt, 0, true);
    }
    // The alert dismissed itself; a desktop application is not sent to the
    // background by the store, so the alert comes back at once.
    if (shouldShowForceUpdatePopup)
        showForceUpdate();
}

} // namespace Pictora
