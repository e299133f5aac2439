#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include "core/NotificationCenter.hpp"
#include "core/Startup.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"
#include "ui/Application.hpp"
#include "ui/Termination.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/WindowHost.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/VirtualDisplay.hpp"
#include "SampleTree.hpp"

using namespace ui;

TEST(WindowHost, AFadeTransitionsPictureIsTakenAtTheScaleTheWindowIsDrawnAt) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 3, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto view = View::make(gfx::Rect{0, 0, 80, 40});
    controller->view()->addSubview(view);
    auto snapshotPixels = [&] {
        View::transition(view, 1.0, AnimationOptions::transitionCrossDissolve, [] {});
        const auto& snapshot = view->layer()->transitionSnapshot();
        auto pixels = snapshot ? std::pair{snapshot->image.bitmap().width(), snapshot->image.bitmap().height()}
                               : std::pair{0, 0};
        view->layer()->removeAllAnimations();
        return pixels;
    };
    EXPECT_EQ(snapshotPixels(), (std::pair{240, 120})) << "headless: the screen's scale";
    {
        auto host = WindowHost::open(driver.window(), {"Pictora test", 1.125, true});
        if (!host) GTEST_SKIP() << "no display: " << host.error();
        EXPECT_EQ(snapshotPixels(), (std::pair{90, 45})) << "not the scale the window is drawn at";
    }
    EXPECT_EQ(snapshotPixels(), (std::pair{240, 120}));
}

TEST(WindowHost, ShowsTheTreeAndTurnsTheMouseIntoTouches) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 2, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto card = sample::build(*controller->view());
    int taps = 0;
    card->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));

    auto host = WindowHost::open(driver.window(), {"Pictora test", 2, false});
    if (!host) GTEST_SKIP() << "no display: " << host.error();
    EXPECT_TRUE((*host)->renderIfNeeded());
    EXPECT_FALSE((*host)->renderIfNeeded());   // nothing changed
    auto shown = (*host)->readPixels();
    ASSERT_EQ(shown.pixelWidth(), 320);
    ASSERT_EQ(shown.pixelHeight(), 240);
    auto expected = driver.render(2);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{210, 120}, std::pair{80, 80}, std::pair{22, 42}, std::pair{150, 205}}) {
        auto a = shown.bitmap().colorAt(x, y).value();
        auto b = expected.bitmap().colorAt(x, y).value();
        EXPECT_NEAR(a.red, b.red, 0.02) << x << "," << y;
        EXPECT_NEAR(a.green, b.green, 0.02) << x << "," << y;
        EXPECT_NEAR(a.blue, b.blue, 0.02) << x << "," << y;
    }

    EXPECT_GT(shown.bitmap().colorAt(210, 120)->blue, 0.95);   // the drawn ellipse shows on the desktop
    // A click in the card's middle (desktop pixels) is a tap.
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = 160;
    down.button.y = 120;
    down.button.clicks = 1;
    SDL_PushEvent(&down);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&up);
    EXPECT_TRUE((*host)->pumpEvents());
    driver.runUntilIdle();
    EXPECT_EQ(taps, 1);

    card->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    EXPECT_TRUE((*host)->renderIfNeeded());
    EXPECT_GT((*host)->readPixels().bitmap().colorAt(160, 120)->red, 0.95);

    // Minimised: the application goes to the background, and comes back.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    SDL_Event minimised{};
    minimised.type = SDL_WINDOWEVENT;
    minimised.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_PushEvent(&minimised);
    (*host)->pumpEvents();
    driver.runUntilIdle();
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::background);
    SDL_Event restored = minimised;
    restored.window.event = SDL_WINDOWEVENT_RESTORED;
    SDL_PushEvent(&restored);
    (*host)->pumpEvents();
    driver.runUntilIdle();
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::active);

    // Unmapped and mapped again by the X server: still in the foreground.
    SDL_Event hidden = minimised;
    hidden.window.event = SDL_WINDOWEVENT_HIDDEN;
    SDL_PushEvent(&hidden);
    (*host)->pumpEvents();
    driver.runUntilIdle();
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::active);
    SDL_Event mapped = minimised;
    mapped.window.event = SDL_WINDOWEVENT_SHOWN;
    SDL_PushEvent(&mapped);
    (*host)->pumpEvents();
    driver.runUntilIdle();
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::active);
    host->reset();
}

// At a scale that leaves a fraction of a pixel at the edges, the window is no
// wider than what the tree covers: its last column and row match their neighbours.
TEST(WindowHost, TheLastColumnAndRowAreDrawnLikeTheirNeighbours) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    controller->view()->setBackgroundColor(gfx::Color::whiteColor());
    for (double scale : {160.6 / 160, 1.5 + 0.4 / 120}) {
        auto host = WindowHost::open(driver.window(), {"Pictora test", scale, true});
        if (!host) GTEST_SKIP() << "no display: " << host.error();
        (*host)->renderIfNeeded();
        auto shown = (*host)->readPixels();
        const auto& bitmap = shown.bitmap();
        const int w = bitmap.width(), h = bitmap.height();
        ASSERT_GT(w, 2);
        for (int y : {0, h / 2, h - 1}) EXPECT_GT(bitmap.colorAt(w - 1, y)->red, 0.99) << scale << " at " << w - 1 << "," << y;
        for (int x : {0, w / 2, w - 1}) EXPECT_GT(bitmap.colorAt(x, h - 1)->red, 0.99) << scale << " at " << x << "," << h - 1;
        host->reset();
    }
}

namespace {
// Counts the terminations it hears.
struct Ends : ApplicationDelegate {
    int terminations = 0;
    void willTerminate() override { ++terminations; }
};
}  // namespace

TEST(WindowHost, ClosingTheWindowOrTerminatingEndsTheRun) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    auto delegate = std::make_shared<Ends>();
    Application::shared().setDelegate(delegate);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);

    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    if (!host) GTEST_SKIP() << "no display: " << host.error();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    (*host)->run();
    EXPECT_EQ(delegate->terminations, 1);
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::background);
    host->reset();

    // Terminated from elsewhere (a stop signal): the run ends without a close.
    Application::reset();
    Application::shared().setDelegate(delegate);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    auto again = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    ASSERT_TRUE(again) << again.error();
    dispatch::DispatchQueue::main().async(terminateApplication);
    (*again)->run();
    EXPECT_EQ(delegate->terminations, 2);
    again->reset();
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    Application::reset();
}

// Destroyed by another client with no window manager about: the host hears it as a close,
// which ends the run and the application, and lets it go without a word to the display about
// it. Run alone: SDL keeps what it held for that window until the process ends.
TEST(WindowHost, AWindowDestroyedFromOutsideEndsTheRunAsAClose) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone());
        return;
    }
    const auto display = ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    auto delegate = std::make_shared<Ends>();
    Application::shared().setDelegate(delegate);
    for (bool heard : {true, false}) {
        SCOPED_TRACE(heard ? "heard" : "gone before a word came");
        auto host = WindowHost::open(driver.window(), {"Pictora destroyed", 1, false});
        if (!host) GTEST_SKIP() << "no display: " << host.error();
        EXPECT_TRUE((*host)->renderIfNeeded());
        Display* other = XOpenDisplay(display.c_str());
        ASSERT_TRUE(other);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0, destroyed = 0;
        XQueryTree(other, DefaultRootWindow(other), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            char* title = nullptr;
            if (XFetchName(other, children[i], &title) && title && std::string(title) == "Pictora destroyed") {
                XDestroyWindow(other, children[i]);
                ++destroyed;
            }
            if (title) XFree(title);
        }
        if (children) XFree(children);
        XCloseDisplay(other);
        ASSERT_EQ(destroyed, 1u);
        if (heard) {
            bool open = true;
            for (auto end = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
                 open && std::chrono::steady_clock::now() < end;
                 std::this_thread::sleep_for(std::chrono::milliseconds(10)))
                open = (*host)->pumpEvents();
            ASSERT_FALSE(open) << "still open long after its window was destroyed";
            (*host)->run();
            EXPECT_EQ(delegate->terminations, 1);
        }
        host->reset();
    }
    Application::reset();
}

// A throw out of the loop leaves nothing that reaches the host once it is gone (run under
// AddressSanitizer, a termination heard by a forgotten observer is a use after free).
TEST(WindowHost, AThrowOutOfTheRunLeavesNothingHoldingTheHost) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    if (!host) GTEST_SKIP() << "no display: " << host.error();
    dispatch::DispatchQueue::main().async([] { throw std::runtime_error("a task failed"); });
    EXPECT_THROW((*host)->run(), std::runtime_error);
    host->reset();
    core::NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
    // Work posted from another thread still reaches the main loop.
    bool ran = false;
    std::thread([&] { dispatch::DispatchQueue::main().async([&] { ran = true; }); }).join();
    dispatch::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(WindowHost, ChangesWhileAnAnimationRunsJoinItsFramesAtTheDisplaysPace) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto moving = std::make_shared<View>(gfx::Rect{0, 0, 20, 20});
    auto blinking = std::make_shared<View>(gfx::Rect{40, 40, 20, 20});
    controller->view()->addSubview(moving);
    controller->view()->addSubview(blinking);
    View::animate(1000, [&] { moving->setFrame({100, 80, 20, 20}); });
    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    if (!host) GTEST_SKIP() << "no display: " << host.error();

    // Another thread changes the window far more often than a display shows frames.
    std::atomic<bool> done{false};
    std::thread changes([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            dispatch::DispatchQueue::main().async([&, i] {
                blinking->setBackgroundColor(i % 2 ? gfx::Color::black() : gfx::Color::whiteColor());
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        dispatch::DispatchQueue::main().async([&] { (*host)->stop(); });
        done = true;
    });
    (*host)->run();
    changes.join();
    EXPECT_TRUE(done);
    EXPECT_GE((*host)->framesDrawn(), 2);
    // 400 ms at 60 frames a second, and the first frame and a late one besides.
    EXPECT_LE((*host)->framesDrawn(), 26);
}

// A library that starts a session bus on the fly forks this threaded process, and a sanitized
// child can hang on an allocator lock another thread held: a test window forks nothing.
TEST(WindowHost, ATestWindowWithoutASessionBusForksNothing) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone());
        return;
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ui::testing::ensureDisplay();
    static std::atomic<int> forks{0};
    pthread_atfork([] { ++forks; }, nullptr, nullptr);
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    if (!host) GTEST_SKIP() << "no display: " << host.error();
    EXPECT_EQ(forks.load(), 0);
    host->reset();
}

// Helper threads of a launch hold their library loads until the window's first frame.
TEST(WindowHost, ItsFirstFrameLetsHeldLoadsGoOn) {
    ui::testing::ensureDisplay();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    core::startup::deferLoadingUntilFirstFrame();
    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    if (!host) {
        core::startup::firstFrameShown();
        GTEST_SKIP() << "no display: " << host.error();
    }
    EXPECT_TRUE(core::startup::loadingDeferred());
    EXPECT_TRUE((*host)->renderIfNeeded());
    EXPECT_FALSE(core::startup::loadingDeferred());
}

// The display connected ahead is the host's own: closing the host lets it go.
TEST(WindowHost, AHostTakesOverTheDisplayConnectedAhead) {
    ui::testing::ensureDisplay();
    const Uint32 before = SDL_WasInit(SDL_INIT_VIDEO);
    WindowHost::connectDisplay();
    if (!SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
    ui::testing::Driver driver({{160, 120}, 1, {}});
    driver.show(std::make_shared<ViewController>());
    auto host = WindowHost::open(driver.window(), {"Pictora test", 1, true});
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE((*host)->renderIfNeeded());
    host->reset();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), before);
}
