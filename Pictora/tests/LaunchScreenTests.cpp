/*
 * Runs the launch screen inside a navigation root on the driver's clock and checks when, and to
 * what, it hands over. A test sets inherited inputs such as firstLaunch, startupCompleted and
 * forceUpdate, calls launch(), then advances the driver and looks at the navigation stack, the
 * topmost alert and the events in the sink. Inputs that the first appearance reads must be set
 * before launch(); forceUpdate may also change while the screen is up.
 */
#include "ScreenSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Shell/Launch/LaunchVC.hpp"
#include "core/NotificationCenter.hpp"
#include "media/VectorAnimation.hpp"
#include "ui/AlertController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Topmost.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ThemedScreenshots.hpp"

using namespace Pictora;
using screentest::ScreenTest;

namespace {

// Stands in for the home screen, found by its class name.
class DashboardVC : public ui::ViewController {};
// Registered under the scene name "DashboardVC" to show that the class of the created controller
// decides the hand-over, not the name it was registered with.
class NotTheDashboard : public ui::ViewController {};

class LaunchScreenTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        registerMainStoryboard();
    }
    void TearDown() override {
        // Some tests register their own "Dashboard" through a static call, which would outlast
        // them if it were not taken out here.
        ui::Storyboard::unregister("Dashboard");
        ScreenTest::TearDown();
        unregisterMainStoryboard();
    }

    // The application's first screen in the window; the timer starts as it appears.
    std::shared_ptr<LaunchVC> launch() {
        // The helpers below read navigation, and startupCompleted callbacks may read started, so
        // launch() comes before them. The result is null if the top controller is not a LaunchVC.
        navigation = makeMainRoot();
        driver.show(navigation);
        started = driver.time().now();
        return std::dynamic_pointer_cast<LaunchVC>(navigation->topViewController());
    }
    // Looks at the bottom of the stack, not the top: a screen pushed or presented over the launch
    // screen is no hand-over, its replacement at the root is. The stack must not be empty.
    bool handedOver() const { return !std::dynamic_pointer_cast<LaunchVC>(navigation->viewControllers().front()); }
    // Whole seconds after the screen appeared at which it handed over; 0: not within `limit`.
    int secondOfHandOver(int limit = 12) {
        // Looks after whole seconds, so a hand-over at 3.5 s would read as 4. The default limit
        // leaves two seconds beyond the tenth tick, the latest end of the wait.
        for (int second = 1; second <= limit; ++second) {
            driver.advance(1);
            if (handedOver())
                return second;
        }
        return 0;
    }
    // The alert on top, whichever screen presents it.
    std::shared_ptr<ui::AlertController> shownAlert() const {
        return std::dynamic_pointer_cast<ui::AlertController>(ui::topmostController());
    }
    int eventsNamed(const std::string& kind, const std::string& name) const {
        int count = 0;
        for (const auto& call : sink->of(kind))
            count += call.name == name;
        return count;
    }

    // Among the documented screenshots when PICTORA_UPDATE_SCREENSHOTS is set.
    static std::filesystem::path screenshotPath(const std::string& name) {
        // The variable counts as set whatever its value, even an empty one; otherwise the path
        // lies in the build folder.
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                          : std::filesystem::path(PICTORA_BINARY_DIR) / "screenshots") /
               name;
    }

    std::shared_ptr<ui::NavigationController> navigation;
    double started = 0;
};

} // namespace

TEST_F(LaunchScreenTest, TheApplicationStartsOnTheLaunchScreenInANavigationRoot) {
    auto screen = launch();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    // The view model refers back through a weak pointer, so it does not keep its screen alive;
    // lock() must give this very screen.
    EXPECT_EQ(screen->viewModel()->stateDelegation.lock(), std::shared_ptr<StateChanged>(screen));
    EXPECT_EQ(taggedScreens().front(), "LaunchVC");
}

TEST_F(LaunchScreenTest, TheWaitFollowsTheTickRules) {
    struct Case {
        const char* name;
        bool firstLaunch;
        double doneAfter; // seconds after the screen appeared; negative: never
        int expected;
    };
    // Ticks come once a second. A first launch waits for at least five, so being done after 2 s
    // still gives 5; a later one goes on at the first tick that finds startup done, 3.5 s giving
    // tick 4. Without completion both go on at tick 10.
    const Case cases[] = {
        {"first launch, done after 2 s", true, 2, 5},
        {"first launch, never done", true, -1, 10},
        {"later launch, done before the first tick", false, 0, 1},
        {"later launch, done after 3.5 s", false, 3.5, 4},
        {"later launch, never done", false, -1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch = c.firstLaunch;
        // Captures the case by value, because the callback is stored in the fixture and outlives
        // the local table. The start time is read through this at call time, since launch() sets
        // it later.
        startupCompleted = [this, c] { return c.doneAfter >= 0 && driver.time().now() - started >= c.doneAfter; };
        // Held weakly: a shared pointer here would itself keep the screen alive, and the expiry
        // check below could not pass.
        std::weak_ptr<LaunchVC> screen = launch();
        EXPECT_EQ(secondOfHandOver(), c.expected);
        EXPECT_TRUE(screen.expired()) << "the launch screen is released once handed over";
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(LaunchScreenTest, GoingOnAppliesTheRemoteValuesAndHandsOverToTheRegisteredHomeScreen) {
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return std::make_shared<DashboardVC>(); });
    EventsModule::shared().configFetchParams.reset();
    startupCompleted = [] { return true; };
    launch();
    EXPECT_EQ(secondOfHandOver(), 1);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<DashboardVC>(navigation->topViewController()), nullptr);
    // Nothing was fetched: the fetch is logged as not loaded.
    EXPECT_TRUE(EventsModule::shared().configFetchParams.has_value());
}

TEST_F(LaunchScreenTest, AHomeSceneOfAnotherClassIsNotHandedOverTo) {
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return std::make_shared<NotTheDashboard>(); });
    auto screen = launch();
    EXPECT_EQ(secondOfHandOver(), 0);
    // Twelve seconds have passed by now, so a count of 10 shows that ticking ended with the wait
    // even though no home screen took over.
    EXPECT_EQ(screen->tickCount, 10) << "the timer stops when the screen goes on";
    EXPECT_EQ(navigation->topViewController(), screen);
}

TEST_F(LaunchScreenTest, TheApplicationsStoryboardHandsOverToItsHomeScreen) {
    GlobalKeeper::shared().showOnboarding = true;
    startupCompleted = [] { return true; };
    launch();
    EXPECT_EQ(secondOfHandOver(), 1);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    // The class name matches but the cast to the test's own DashboardVC fails: the screen comes
    // from the application's storyboard, not from a scene registered here.
    EXPECT_EQ(navigation->topViewController()->className(), "DashboardVC");
    EXPECT_FALSE(std::dynamic_pointer_cast<DashboardVC>(navigation->topViewController()));
}

TEST_F(LaunchScreenTest, AReturnToTheForegroundGoesOnAtOnceAndTicksMissedInTheBackgroundDoNotCount) {
    auto screen = launch();
    driver.advance(3);
    EXPECT_EQ(screen->tickCount, 3);
    core::lifecycle::enterBackground();
    driver.advance(5);
    EXPECT_EQ(screen->tickCount, 3);
    EXPECT_FALSE(handedOver());
    core::lifecycle::enterForeground();
    // The tick comes within the call, before the driver runs again; the hand-over itself needs
    // runUntilIdle(). It happens at tick 4, well before 10, so the return alone ends the wait.
    EXPECT_EQ(screen->tickCount, 4) << "the timer ticks at once on return";
    driver.runUntilIdle();
    EXPECT_TRUE(handedOver());
}

TEST_F(LaunchScreenTest, AForcedUpdateBlocksTheLaunchBehindItsAlert) {
    forceUpdate = true;
    startupCompleted = [] { return true; };
    auto screen = launch();
    EXPECT_EQ(shownAlert(), nullptr);
    // Half a second lies before the first tick, so this first alert does not depend on the wait
    // having ended.
    driver.advance(0.5);
    auto first = shownAlert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->alertTitle, std::optional<std::string>("Pictora needs an update"));
    ASSERT_EQ(first->actions().size(), 1u);
    EXPECT_EQ(first->actions().front()->title, "Update");
    EXPECT_EQ(first->actions().front()->style, ui::AlertActionStyle::defaultStyle);

    // The wait ends: the alert is shown again, the home screen never.
    driver.advance(2);
    EXPECT_FALSE(handedOver());
    auto second = shownAlert();
    ASSERT_NE(second, nullptr);
    // A different object proves that the alert was presented anew and not just left standing; the
    // second forceUpdateOpen event confirms it.
    EXPECT_NE(second, first);
    waitFor([&] { return eventsNamed("event", "forceUpdateOpen") == 2; });
    EXPECT_EQ(eventsNamed("event", "forceUpdateOpen"), 2);

    // Without a forced update this return would hand over at once, whatever the tick count; here
    // it must not.
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground();
    driver.advance(1);
    EXPECT_FALSE(handedOver());
    EXPECT_NE(shownAlert(), nullptr);
    EXPECT_EQ(navigation->topViewController(), screen);
}

TEST_F(LaunchScreenTest, AForcedUpdateArrivingUnderAnotherScreenStillBlocksTheHandOver) {
    auto screen = launch();
    auto other = std::make_shared<ui::ViewController>();
    ui::present(navigation, other, false);
    driver.settle();
    forceUpdate = true;
    // The flag follows forceUpdate without the clock moving, in both directions: true here, false
    // again at the end.
    EXPECT_TRUE(screen->shouldShowForceUpdatePopup);
    driver.advance(0.5);
    EXPECT_NE(shownAlert(), nullptr) << "the screen on top was dismissed for the alert";
    // Together with the half second this passes the tenth tick, so without the block a hand-over
    // would have happened by now.
    driver.advance(10);
    EXPECT_FALSE(handedOver());

    forceUpdate = false;
    EXPECT_FALSE(screen->shouldShowForceUpdatePopup);
}

TEST_F(LaunchScreenTest, TheUpdateActionOpensTheStorePageAndTheAlertComesBack) {
    core::Bundle::main().setInfoValue("AppStoreID", "1234567890");
    ui::Application::shared().registerScheme("itms-apps", [](const core::URL&) { return true; });
    forceUpdate = true;
    launch();
    driver.advance(0.5);
    auto alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    auto button = alert->buttonFor("Update");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(driver.tap(*button));
    driver.advance(1);
    const auto& opened = ui::Application::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened.front().find("/app/id"), std::string::npos);
    waitFor([&] { return eventsNamed("event", "forceUpdateBtnClick") == 1; });
    EXPECT_EQ(eventsNamed("event", "forceUpdateBtnClick"), 1);
    EXPECT_NE(shownAlert(), nullptr);
    // Another object than the tapped one: pressing Update does not lift the block.
    EXPECT_NE(shownAlert(), alert);
}

TEST_F(LaunchScreenTest, TheSplashAnimatesUntilTheOnboardingWasSeen) {
    auto screen = launch();
    EXPECT_TRUE(screen->imgView->isHidden());
    EXPECT_TRUE(screen->splashAnimationView()->isAnimationPlaying());
    driver.window()->setRootViewController(nullptr);
    driver.runUntilIdle();

    GlobalKeeper::shared().showOnboarding = true;
    screen = launch();
    EXPECT_FALSE(screen->imgView->isHidden());
    EXPECT_FALSE(screen->splashAnimationView()->isAnimationPlaying());
    EXPECT_DOUBLE_EQ(screen->splashAnimationView()->currentFrame(), 0);
}

TEST_F(LaunchScreenTest, TheFirstAppearanceRecordsTheOpeningAndLogsTheLaunchEvents) {
    // These are set before launch(), because the first appearance reads them: the session id comes
    // back in mEvent and the fetch parameters, unchanged, in configFetch.
    creatingResult = "avatars/creating";
    GlobalKeeper::shared().session_id = "s-1";
    EventsModule::shared().configFetchParams = Parameters{{"loaded", true}};
    launch();
    EXPECT_TRUE(GlobalKeeper::shared().appOpenedBefore);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("appOpenedBefore"));
    EXPECT_TRUE(GlobalKeeper::shared().shouldShowDotOnHistory);

    // An ASSERT, since the entries are indexed below; their order, mEvent before configFetch, is
    // part of the check.
    ASSERT_TRUE(waitFor([&] { return sink->of("recording").size() == 2; }));
    auto recorded = sink->of("recording");
    EXPECT_EQ(recorded[0].name, "mEvent");
    EXPECT_EQ(recorded[0].parameters, (Parameters{{"mSessionId", "s-1"}}));
    EXPECT_EQ(recorded[1].name, "configFetch");
    EXPECT_EQ(recorded[1].parameters, (Parameters{{"loaded", true}}));
}

TEST_F(LaunchScreenTest, TheSplashShowsTheLogoOnTheThemeBackground) {
    launch();
    driver.advance(2); // the animation has ended
    auto image = driver.render(1);
    auto background = palette(ThemePalette::Background).resolved(driver.window()->traitCollection().appearance());
    auto at = [&](int x, int y) { return image.bitmap().colorAt(x, y).value_or(gfx::Color::clear()); };
    auto near = [](gfx::Color a, gfx::Color b) {
        return std::abs(a.red - b.red) < 0.02 && std::abs(a.green - b.green) < 0.02 && std::abs(a.blue - b.blue) < 0.02;
    };
    EXPECT_TRUE(near(at(10, 10), background));
    EXPECT_TRUE(near(at(10, 834), background));
    // The tile's gradient, violet to blue, fills the centre's upper left.
    auto tile = at(150, 380);
    EXPECT_GT(tile.blue, 0.8);
    EXPECT_LT(tile.green, 0.6);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotPath("launch-screen.png")));
}

// The still is the animation's last frame drawn at the density it is shown at, not a larger
// picture scaled down.
TEST_F(LaunchScreenTest, TheStillSplashIsTheAnimationsEndDrawnAtTheWindowsDensity) {
    GlobalKeeper::shared().showOnboarding = true;
    auto screen = launch();
    ASSERT_FALSE(screen->imgView->isHidden());
    // Hidden so that the picture rendered below can come from the still alone.
    screen->splashAnimationView()->setHidden(true);
    const double scale = 2;
    auto image = driver.render(scale);
    const auto frame = screen->imgView->convert(screen->imgView->bounds(), nullptr);
    const auto& animation = screen->splashAnimationView()->animation();
    // Square, fitted into the view and centred.
    const int side = static_cast<int>(std::min(frame.width(), frame.height()) * scale);
    const int left = static_cast<int>(frame.midX() * scale) - side / 2, top = static_cast<int>(frame.midY() * scale) - side / 2;
    auto expected = animation->render(animation->endFrame(), side, side).bitmap();
    int opaque = 0, differing = 0;
    // Samples every third pixel in both directions, one in nine, and skips those not fully opaque,
    // because the background shows through them and changes their colour in the window. The limit
    // of 0.03 is the sum over three channels, about 7 steps of 255 together.
    for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) {
            auto want = expected.colorAt(x, y).value_or(gfx::Color::clear());
            if (want.alpha < 1)
                continue;
            ++opaque;
            auto got = image.bitmap().colorAt(left + x, top + y).value_or(gfx::Color::clear());
            differing += std::abs(got.red - want.red) + std::abs(got.green - want.green) + std::abs(got.blue - want.blue) > 0.03;
        }
    // Guards against a comparison that passes because hardly anything was compared.
    EXPECT_GT(opaque, 100) << "the last frame shows little";
    EXPECT_EQ(differing, 0);
}

TEST_F(LaunchScreenTest, ANotificationTapFromTheBackgroundPutsAFreshLaunchScreenAtTheRoot) {
    startupCompleted = [] { return true; };
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return std::make_shared<DashboardVC>(); });
    launch();
    ASSERT_EQ(secondOfHandOver(), 1);
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();

    std::vector<std::string> links;
    // Links are recorded instead of routed, while the reset is the standard one, so the real
    // navigation stack is rebuilt.
    LaunchServices services;
    services.handleLink = [&](std::shared_ptr<const std::string> link, bool) { links.push_back(*link); };
    services.resetToLaunchScreen = LaunchServices::standard().resetToLaunchScreen;
    auto settings = Settings::loadFile(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
    ASSERT_TRUE(settings.has_value());
    AppDelegate delegate(*settings, services);

    // A tap that opens the application from the background arrives while it is inactive; this
    // state sets it apart from the foreground tap tested further down, which brings no new launch
    // screen.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
    bool completed = false;
    delegate.handleNotificationResponse({{"link", "pictora://home"}}, [&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(links, std::vector<std::string>{"pictora://home"});
    driver.settle();
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    auto fresh = std::dynamic_pointer_cast<LaunchVC>(navigation->topViewController());
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    EXPECT_EQ(secondOfHandOver(), 1) << "the launch rule runs again";
}

TEST_F(LaunchScreenTest, TheNotificationPromptIsADialogOverTheScreen) {
    core::Bundle::main().setInfoValue("CFBundleDisplayName", "Pictora");
    launch();
    std::optional<bool> authorized;
    GlobalKeeper::shared().requestPushPermission([&](bool a) {
        // Passes the answer on through the main queue, so authorized is written there whichever
        // thread calls back; it stays empty until then, which the wait below relies on.
        dispatch::DispatchQueue::main().async([&authorized, a] { authorized = a; });
    });
    ASSERT_TRUE(driver.time().runUntil([&] { return shownAlert() != nullptr; }));
    driver.advance(0.5);
    auto alert = shownAlert();
    EXPECT_EQ(alert->alertTitle, "\u201cPictora\u201d Would Like to Send You Notifications");
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotPath("notification-permission.png")));
    auto allow = alert->buttonFor("Allow");
    ASSERT_TRUE(allow && driver.tap(*allow));
    driver.advance(0.5);
    ASSERT_TRUE(driver.time().runUntil([&] { return authorized.has_value(); }));
    EXPECT_TRUE(*authorized);
    EXPECT_EQ(ui::Permissions::shared().notificationStatus(), ui::NotificationAuthorizationStatus::authorized);
    EXPECT_FALSE(shownAlert());
}

TEST_F(LaunchScreenTest, AMessagePushedInTheForegroundShowsAsABannerWhoseTapRoutesItsLink) {
    auto settings = *Settings::loadFile(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
    std::vector<std::string> links;
    LaunchServices services;
    services.handleLink = [&](std::shared_ptr<const std::string> link, bool) { links.push_back(*link); };
    auto delegate = std::make_shared<AppDelegate>(settings, services);
    ui::Application::shared().setDelegate(delegate);
    ui::UserNotificationCenter::current().setDelegate(delegate);
    // Permission is granted directly, so the pushed message can show as a banner without a prompt
    // being answered first.
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::authorized);
    launch();

    ui::Application::shared().didReceiveRemoteNotification(
        {{"aps", {{"alert", {{"title", "Your photo is ready"}, {"body", "Tap to see the result of your filter."}}},
                  {"sound", "default"}}},
         {"link", "com.pictora.editor://pictora?showResult"}});
    auto banner = ui::UserNotificationCenter::current().banner();
    ASSERT_TRUE(banner);
    driver.advance(0.5);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotPath("notification-banner.png")));
    EXPECT_EQ(ui::UserNotificationCenter::current().playedSounds().size(), 1u);
    ASSERT_TRUE(driver.tap(*banner));
    driver.runUntilIdle();
    EXPECT_EQ(links, std::vector<std::string>{"com.pictora.editor://pictora?showResult"});
    // Tapped in the foreground: the results flag, not a new launch screen.
    EXPECT_TRUE(DeeplinkRouter::shared().aiShowResultDeeplinked);
    EXPECT_FALSE(ui::UserNotificationCenter::current().banner());
    // The center is a shared object on which this test set a delegate and raised a banner, so it
    // is reset for the tests that follow.
    ui::UserNotificationCenter::reset();
}
