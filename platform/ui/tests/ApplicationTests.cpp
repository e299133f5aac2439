/*
 * Checks the application object around its windows: state changes, scenes, links, termination, the
 * life of view controllers, device profiles and permission prompts. Small recorders write down the
 * calls they get, and the tests compare those lists, so order and number of calls are checked
 * together. Answers that arrive through the main queue are seen only after the driver has run it.
 * Application, permissions, defaults and lifecycle state are shared by the process, so some tests
 * set or restore them by hand.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/UserDefaults.hpp"
#include "dispatch/QueueGate.hpp"
#include "dispatch/RunLoop.hpp"
#include "ui/Application.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/Termination.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

// Keeps one list for lifecycle calls and links alike, so that their order can be compared. openURL
// returns true to say the link was taken.
class Recorder : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    void willResignActive() override { calls.push_back("resign"); }
    void didEnterBackground() override { calls.push_back("background"); }
    void willEnterForeground() override { calls.push_back("foreground"); }
    void didBecomeActive() override { calls.push_back("active"); }
    void willTerminate() override { calls.push_back("terminate"); }
    bool openURL(const core::URL& url) override {
        calls.push_back("open " + url.absoluteString());
        return true;
    }
};

class Screenful : public ViewController {
public:
    std::vector<std::string> log;
    // The base class still has to run, since it makes the view; only the note is added.
    void loadView() override {
        log.push_back("loadView");
        ViewController::loadView();
    }
    void viewDidLoad() override { log.push_back("viewDidLoad"); }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewDidAppear(bool) override { log.push_back("didAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { log.push_back("didDisappear"); }
    void viewWillLayoutSubviews() override { log.push_back("willLayout"); }
    void viewDidLayoutSubviews() override { log.push_back("didLayout"); }
};

}  // namespace

TEST(Application, StateDelegateWindowsAndURLs) {
    Driver driver;
    auto delegate = std::make_shared<Recorder>();
    auto& app = Application::shared();
    app.setDelegate(delegate);
    // A known start: entering the background from active passes through resigning first, which the
    // expected list relies on.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground(true);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"resign", "background", "foreground", "active"}));
    EXPECT_EQ(app.applicationState(), core::lifecycle::ApplicationState::active);

    EXPECT_EQ(app.keyWindow(), nullptr);
    driver.show(std::make_shared<ViewController>());
    EXPECT_EQ(app.keyWindow(), driver.window());
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_TRUE(driver.window()->isKeyWindow());

    class Scenes : public SceneDelegate {
    public:
        int connects = 0, actives = 0;
        void willConnect(WindowScene&) override { ++connects; }
        void sceneDidBecomeActive(WindowScene&) override { ++actives; }
    };
    auto scene = std::make_shared<WindowScene>();
    auto sceneDelegate = std::make_shared<Scenes>();
    scene->setDelegate(sceneDelegate);
    app.connectScene(scene);
    // Connecting the same scene again does nothing, so its delegate hears of it once.
    app.connectScene(scene);
    EXPECT_EQ(sceneDelegate->connects, 1);
    core::lifecycle::resignActive();
    core::lifecycle::becomeActive();
    // One call, from becoming active again: connecting the scene did not count as becoming active,
    // though the application was active then.
    EXPECT_EQ(sceneDelegate->actives, 1);
    EXPECT_EQ(app.connectedScenes().front(), scene);
    // The window was shown before the scene was connected, and the scene lists it all the same.
    EXPECT_EQ(scene->windows().front(), driver.window());

    delegate->calls.clear();
    app.registerOwnScheme("pictora");
    // Schemes are compared without regard to case. A web address can be opened without being
    // registered, an unknown scheme cannot.
    EXPECT_TRUE(app.canOpenURL(*core::URL::parse("PICTORA://editor?id=1")));
    EXPECT_TRUE(app.canOpenURL(*core::URL::parse("https://example.com")));
    EXPECT_FALSE(app.canOpenURL(*core::URL::parse("unknown://x")));
    std::vector<bool> results;
    // A link of the application's own scheme goes to the delegate, one of a registered scheme to
    // its handler. The unknown one answers false and is left out of the opened links.
    app.open(*core::URL::parse("pictora://editor?id=1"), [&](bool ok) { results.push_back(ok); });
    app.open(*core::URL::parse("unknown://x"), [&](bool ok) { results.push_back(ok); });
    app.registerScheme("instagram", [](const core::URL&) { return true; });
    app.open(*core::URL::parse("instagram://share"), [&](bool ok) { results.push_back(ok); });
    driver.runUntilIdle();
    EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"open pictora://editor?id=1"}));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"pictora://editor?id=1", "instagram://share"}));
}

// A link may carry a picture of megabytes: it is read away from the main queue, which
// goes on meanwhile, and reaches its scheme's handler whole, links in the order handed over.
TEST(Application, AHandedOverLinkIsReadOffTheMainQueueAndReachesItsHandlerInOrder) {
    Driver driver;
    auto delegate = std::make_shared<Recorder>();
    auto& app = Application::shared();
    app.setDelegate(delegate);
    app.registerOwnScheme("pictora");
    std::vector<std::string> others;
    app.registerScheme("other", [&](const core::URL& url) {
        others.push_back(url.absoluteString());
        return true;
    });
    // One mebibyte of data, large enough that reading it on the main queue would matter.
    const std::string picture = "pictora://share?imageData=" + std::string(1 << 20, 'A');
    {
        // The gate holds the link queue for this scope. What is handed over waits there, while the
        // main queue is free to run.
        dispatch::testing::QueueGate reading(app.linkWork);
        EXPECT_TRUE(app.handOver(picture));
        // The answer depends on the scheme alone, given before the link is read. A known scheme
        // therefore gets true even here, and the broken link is dropped later.
        EXPECT_TRUE(app.handOver("pictora://not a link"));  // a space: no URL
        EXPECT_TRUE(app.handOver("OTHER://x?y=1"));
        EXPECT_FALSE(app.handOver("unknown://x"));
        EXPECT_FALSE(app.handOver("no scheme: x"));
        bool answered = false;
        dispatch::DispatchQueue::main().async([&] { answered = true; });
        driver.runUntilIdle();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(delegate->calls.empty()) << "a link was read on the main queue";
        EXPECT_TRUE(others.empty());
    }
    // The link waited for was handed over last, so in order of arrival the picture has reached the
    // delegate by then. The reading happens on a real thread, hence a limit in real time.
    ASSERT_TRUE(driver.runUntilAlongsideRealWork([&] { return !others.empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls.front().size(), ("open " + picture).size());
    // The handler was found without regard to case, yet it receives the link as it was written.
    EXPECT_EQ(others, std::vector<std::string>{"OTHER://x?y=1"});
    EXPECT_EQ(app.openedURLs().size(), 2u) << "the link that is no URL is dropped";
    // A picture's link is remembered by its start, and only the latest links are.
    EXPECT_LT(app.openedURLs().front().size(), 4096u);
    EXPECT_EQ(app.openedURLs().front().rfind("pictora://share?imageData=AAAA", 0), 0u);
    // 300 links against a memory of 100: the oldest are pushed out and n299 is the last.
    for (int i = 0; i < 300; ++i) app.open(*core::URL::parse("other://n" + std::to_string(i)));
    EXPECT_EQ(app.openedURLs().size(), 100u);
    EXPECT_EQ(app.openedURLs().back(), "other://n299");
}

TEST(Application, TerminationLeavesTheForegroundThenTellsTheDelegateOnce) {
    Driver driver;
    auto delegate = std::make_shared<Recorder>();
    Application::shared().setDelegate(delegate);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    terminateApplication();
    // The second call adds nothing to the list: the steps run once until the application is reset.
    terminateApplication();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"resign", "background", "terminate"}));
    EXPECT_TRUE(isTerminating());

    // From the background only the last word is left to say.
    Application::reset();
    // The reset lets termination run again and makes a fresh start, so the delegate is set once
    // more.
    Application::shared().setDelegate(delegate);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::background);
    delegate->calls.clear();
    std::thread([] { terminateApplication(); }).join();   // from another thread: on the main queue
    // The thread has ended but only posted its request. This thread has not run the main queue
    // yet, so nothing has been told.
    EXPECT_TRUE(delegate->calls.empty());
    driver.runUntilIdle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"terminate"}));
    // The lifecycle state is not part of this test's objects, so it is put back to active for the
    // tests that follow.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    Application::reset();
}

// In a process of its own: the stop signals stay blocked in every thread started after. A
// signal that comes while they are only held (a launch's work before any thread) is taken
// once they terminate.
TEST(ApplicationDeathTest, AStopSignalTerminatesOnTheMainQueue) {
    // In this style the child runs the test program anew instead of going on from a fork, so it
    // does not inherit the state of threads started earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool heldFirst : {false, true}) {
        // The child prints what its delegate heard on stderr and leaves with 0 only if it heard
        // something. The parent checks both the exit code and the text.
        EXPECT_EXIT(
            {
                if (heldFirst) {
                    // The signal sent next stays pending while it is held, and is taken when
                    // terminateOnSignals() is called after the driver exists.
                    holdStopSignals();
                    ::kill(::getpid(), SIGTERM);
                } else {
                    // The other order: the signals are taken from the start, and the kill follows
                    // once driver and delegate are ready.
                    terminateOnSignals();
                }
                // The driver starts the main queue afresh, dropping what was posted to it:
                // the held signal is taken only once the driver is there.
                Driver driver;
                auto delegate = std::make_shared<Recorder>();
                Application::shared().setDelegate(delegate);
                core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
                if (heldFirst)
                    terminateOnSignals();
                else
                    ::kill(::getpid(), SIGTERM);
                const bool heard = dispatch::RunLoop::main().runUntil([&] { return !delegate->calls.empty(); });
                std::string said;
                for (auto& call : delegate->calls) said += call + " ";
                std::fprintf(stderr, "%s%s\n", heard ? "heard: " : "nothing: ", said.c_str());
                std::_Exit(heard ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "heard: resign background terminate")
            << (heldFirst ? "held first" : "at once");
    }
}

TEST(Application, ViewControllerLifecycleInAWindow) {
    Driver driver({{390, 844}, 3, {47, 0, 34, 0}});
    auto screen = std::make_shared<Screenful>();
    // Making the controller does not load its view; showing it does.
    EXPECT_FALSE(screen->isViewLoaded());
    driver.show(screen);
    // Fatal, because the next check reads the first four entries. Layout may run more than once,
    // so between those and the last entry nothing is compared.
    ASSERT_GE(screen->log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(screen->log.begin(), screen->log.begin() + 4),
              (std::vector<std::string>{"loadView", "viewDidLoad", "willAppear", "willLayout"}));
    EXPECT_EQ(screen->log.back(), "didAppear");
    EXPECT_EQ(screen->view()->frame(), (gfx::Rect{0, 0, 390, 844}));
    EXPECT_EQ(screen->view()->viewController(), screen);
    EXPECT_EQ(screen->view()->safeAreaInsets(), (gfx::EdgeInsets{47, 0, 34, 0}));

    screen->log.clear();
    auto next = std::make_shared<Screenful>();
    driver.window()->setRootViewController(next);
    // The old controller is told at once, without the driver running, and no layout call slips in
    // between.
    EXPECT_EQ(screen->log, (std::vector<std::string>{"willDisappear", "didDisappear"}));
    EXPECT_EQ(next->appearanceState(), ViewController::Appearance::appeared);

    auto child = std::make_shared<ViewController>();
    next->addChild(child);
    EXPECT_EQ(child->parent(), next);
    next->setPresentedViewController(child);
    EXPECT_EQ(child->presentingViewController(), next);
    child->removeFromParent();
    EXPECT_TRUE(next->children().empty());

    // Dark mode reaches the views.
    next->setOverrideUserInterfaceStyle(UserInterfaceStyle::dark);
    EXPECT_EQ(next->view()->traitCollection().userInterfaceStyle, UserInterfaceStyle::dark);
    // The controller's own override is nearer to the view than the window's style, so dark stays.
    driver.window()->setWindowStyle(UserInterfaceStyle::light);
    EXPECT_EQ(next->view()->traitCollection().userInterfaceStyle, UserInterfaceStyle::dark);
}

TEST(Application, DeviceProfiles) {
    auto p = DeviceProfile::parse("375x667@2");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size, (gfx::Size{375, 667}));
    EXPECT_EQ(p->scale, 2);
    // After the colon come the insets as top, left, bottom and right.
    auto q = DeviceProfile::parse("390x844@3:47,0,34,0");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->safeAreaInsets, (gfx::EdgeInsets{47, 0, 34, 0}));
    // In turn: nothing at all, no scale, no width, a scale out of range, three insets instead of
    // four, insets of 500 + 500 on a height of 844, and text left over after the scale.
    for (const char* bad : {"", "390x844", "0x844@3", "390x844@9", "390x844@3:1,2,3", "390x844@3:500,0,500,0", "390x844@3x"})
        EXPECT_FALSE(DeviceProfile::parse(bad)) << bad;
    DeviceProfile d;
    EXPECT_EQ(d.size, (gfx::Size{390, 844}));
    EXPECT_EQ(d.scale, 3);
    EXPECT_EQ(d.idiom(), UserInterfaceIdiom::phone);
    // The last entry is the first one turned on its side: a pad stays a pad in landscape, so width
    // alone does not decide.
    for (const char* pad : {"1024x1366@2", "744x1133@2", "1366x1024@2"})
        EXPECT_EQ(DeviceProfile::parse(pad)->idiom(), UserInterfaceIdiom::pad) << pad;
    EXPECT_EQ(DeviceProfile::parse("430x932@3")->idiom(), UserInterfaceIdiom::phone);
}

TEST(Application, PermissionPromptsAreRemembered) {
    Driver driver;
    // The process id in the name keeps test runs going on at once from sharing a file. It is
    // removed first so that no earlier answer is found.
    auto file = std::filesystem::temp_directory_path() / ("ui-permissions-" + std::to_string(::getpid()) + ".plist");
    std::filesystem::remove(file);
    core::UserDefaults::setStandard(core::UserDefaults(file));
    auto& permissions = Permissions::shared();
    int prompts = 0;
    // The prompt only stores its answer function, so the test decides when the user replies and
    // can reply twice.
    std::function<void(bool)> pending;
    permissions.setPrompt([&](PermissionKind, std::function<void(bool)> answer) {
        ++prompts;
        pending = std::move(answer);
    });
    EXPECT_EQ(permissions.status(PermissionKind::camera), AuthorizationStatus::notDetermined);
    std::optional<bool> granted;
    permissions.request(PermissionKind::camera, [&](bool g) { granted = g; });
    EXPECT_EQ(prompts, 1);
    // This checks that the optional is still empty, meaning no answer yet, not that the answer was
    // no.
    EXPECT_FALSE(granted);
    pending(true);
    pending(false);   // a second answer is ignored
    driver.runUntilIdle();
    EXPECT_EQ(granted, true);
    EXPECT_EQ(permissions.status(PermissionKind::camera), AuthorizationStatus::authorized);

    // Decided: answered at once, on the caller's thread, without a prompt.
    permissions.setStatus(PermissionKind::tracking, AuthorizationStatus::denied);
    std::optional<bool> tracking;
    permissions.request(PermissionKind::tracking, [&](bool g) { tracking = g; });
    // No queue has run since the request, so the answer must have come inside the call.
    EXPECT_EQ(tracking, false);
    EXPECT_EQ(prompts, 1);
    // The prompt refers to locals of this test and the permissions object outlives them, so it is
    // taken out here.
    permissions.setPrompt(nullptr);
    core::UserDefaults::resetStandard();
    std::filesystem::remove(file);
}
