/*
 * Checks that a hosted window draws a frame just when something changed, that such a frame stays
 * within the changed area, and that the window put together from partial drawings equals one drawn
 * afresh. A test shows a screen through the driver, lets it settle, opens the host and asks once
 * for the shown image so that the first full drawing is out of the way before it measures. From
 * then on it turns the clock refresh by refresh or runs larger steps. Feed pictures come from the
 * fixture's own server, and without a display the tests skip.
 */
#include "ScreenSupport.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/BeforeAfterView.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"
#include "Pictora/Onboarding/OnboardingStoryboard.hpp"
#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/testing/HostedWindow.hpp"

#include "devserver/Server.hpp"
#include "devserver/services/HomeFeedContent.hpp"
#include "imagecache/ImageManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace Pictora;

namespace {

// Seconds per refresh at 60 a second, so 60 refreshes are one second on the driver's clock.
constexpr double tick = 1.0 / 60;

// The bundled home feed as a remote value, its pictures on the test's own server.
class FeedOn : public RemoteValues {
public:
    // The server is used during construction alone: its address is written into the feed's baseUrl
    // and the finished text is kept, so no reference to the server stays behind.
    explicit FeedOn(const devserver::Server& server) {
        auto document = core::Json::parse(devserver::withHomeFeedEntry("{}")).at("ios_pictora_feed_items");
        document["baseUrl"] = server.url(devserver::HomeFeedContent::kPrefix);
        feed_ = document.dump();
    }
    // Reporting loaded data and a fetch time of zero lets screens use the feed at once.
    bool isDataLoaded() const override { return true; }
    double fetchDuration() const override { return 0; }
    std::optional<std::string> text(const std::string& key) const override {
        return key == "ios_pictora_feed_items" ? std::optional(feed_) : std::nullopt;
    }

private:
    std::string feed_;
};

class WindowFramesTest : public screentest::ScreenTest {
protected:
    // The storyboards must be registered before a test instantiates a screen from them, and the
    // feed service before a screen asks for its pictures. The shared image manager gets a cache
    // under the test's own directory, so pictures stored elsewhere can't stand in for a download.
    void SetUp() override {
        ScreenTest::SetUp();
        registerMainStoryboard();
        registerOnboardingStoryboard();
        registerSettingsStoryboards();
        server.registerService(std::make_shared<devserver::HomeFeedContent>());
        RemoteConfigHelper::setRemoteValues(std::make_shared<FeedOn>(server));
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_ / "ImageCache"), std::make_shared<imagecache::ImageDownloader>()));
    }
    void TearDown() override {
        // The host was opened on the driver's window, so it is closed before the base class tears
        // its part down.
        hosted.reset();
        RemoteConfigHelper::setRemoteValues(nullptr);
        ScreenTest::TearDown();
        unregisterOnboardingStoryboard();
        unregisterMainStoryboard();
        unregisterSettingsStoryboards();
        imagecache::ImageManager::setShared(nullptr);
    }
    // The window through the desktop host at `scale`; false (the test skips) without a display.
    bool host(double scale = 1) {
        auto opened = ui::testing::HostedWindow::open(driver, scale);
        if (!opened) return false;
        hosted = std::move(*opened);
        return true;
    }
    // One display refresh: the clock turns and the host draws what is due, as its loop does.
    void refresh() {
        // The clock moves before the drawing, so the frame shows the state at the new time.
        driver.advance(tick);
        hosted->host().renderIfNeeded();
    }
    // Device pixels of a view's frame, grown by the reach of antialiasing.
    gfx::Rect device(const ui::View& view, double grow = 4) {
        const double s = hosted->host().scale();
        // Growing happens in points, before scaling. A view at 16,300 sized 358 by 213, grown by
        // 20 at scale 2, goes through -4,280 sized 398 by 253 to -8,560 sized 796 by 506 in device
        // pixels.
        const auto f = driver.frameInWindow(view).insetBy(-grow, -grow);
        return {f.minX() * s, f.minY() * s, f.width() * s, f.height() * s};
    }
    std::shared_ptr<DashboardVC> showDashboard() {
        GlobalKeeper::shared().showOnboarding = true;
        auto home = std::dynamic_pointer_cast<DashboardVC>(ui::Storyboard::instantiate("Dashboard", "DashboardVC"));
        driver.show(std::make_shared<ui::NavigationController>(home));
        driver.settle();
        return home;
    }

    // Until every picture and clip on screen has come from the server, so
    // none lands between the two drawings compared.
    void awaitMedia() {
        const auto bounds = driver.window()->bounds();
        // A view outside the window's bounds doesn't hold up the wait.
        auto onScreen = [&](const ui::View& view) {
            return ui::testing::Driver::isVisible(view) && driver.frameInWindow(view).intersects(bounds);
        };
        std::string missing;
        const bool in = waitFor([&] {
            // Emptied on every try; otherwise one early miss would keep the wait from ending.
            missing.clear();
            std::set<const ui::View*> unused;
            for (const auto& card : driver.findAll<FeedCollectionWideCell>()) {
                // A reveal shows its own two pictures over the card's, which stays empty.
                if (!card->beforeAfterView->isHidden())
                    unused.insert(card->imgView.get());
                // A clip counts as missing while its card has a player but the video view is still
                // hidden.
                if (onScreen(*card) && card->videoView->queuePlayer && card->videoView->isHidden())
                    missing = "a clip";
            }
            for (const auto& image : driver.findAll<ui::ImageView>())
                if (image->image().empty() && onScreen(*image) && !unused.contains(image.get()))
                    missing = "a picture in " + image->superview()->className();
            return missing.empty();
        });
        // An expectation rather than an assertion, so the drawings are still compared after a
        // time-out and the message names what was last found missing.
        EXPECT_TRUE(in) << "still waiting for " << missing;
    }

    devserver::Server server;
    std::unique_ptr<ui::testing::HostedWindow> hosted;
};

// Pixels whose channels differ by more than rounding; the first is reported.
int differing(const gfx::Image& a, const gfx::Image& b) {
    const auto& x = a.bitmap();
    const auto& y = b.bitmap();
    // Different sizes can't be walked together without reading past the smaller one. The -1 also
    // fails callers that expect zero.
    if (x.width() != y.width() || x.height() != y.height()) {
        ADD_FAILURE() << "sizes differ";
        return -1;
    }
    // The inner index runs over channel bytes, four to a pixel, and a difference of up to 2 of 255
    // is let through.
    int count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i)
            if (std::abs(int(x.row(row)[i]) - int(y.row(row)[i])) > 2) {
                if (count++ == 0) ADD_FAILURE() << "first at " << i / 4 << "," << row;
                // Jumps to the pixel's last byte so that a pixel is counted once. At byte 9, the
                // second channel of pixel 2, this adds 2, and the loop's own step goes on to byte
                // 12, the start of pixel 3.
                i += 3 - i % 4;
            }
    return count;
}

} // namespace

TEST_F(WindowFramesTest, AStaticScreenPresentsNoFrameWhileTheClockTurns) {
    auto settings = makeScreen<SettingsVC>();
    driver.show(std::make_shared<ui::NavigationController>(settings));
    // Two seconds let the animations of showing the screen end, so that they aren't counted as
    // frames.
    driver.advance(2);
    if (!host()) GTEST_SKIP() << "no display";
    hosted->shown();
    const int first = hosted->host().framesDrawn();
    EXPECT_GE(first, 1);
    // Three seconds of refreshes with nothing to draw.
    for (int i = 0; i < 180; ++i) refresh();
    EXPECT_EQ(hosted->host().framesDrawn(), first);
    // A change is drawn once, then rest again.
    settings->view()->setBackgroundColor(gfx::Color::rgba(0.2, 0.3, 0.4));
    for (int i = 0; i < 60; ++i) refresh();
    EXPECT_EQ(hosted->host().framesDrawn(), first + 1);
}

TEST_F(WindowFramesTest, TheRevealRedrawsOnlyItselfWhileItMovesAndNothingWhileItHolds) {
    auto screen = std::make_shared<ui::ViewController>();
    driver.show(screen);
    auto reveal = ui::View::make<BeforeAfterView>(gfx::Rect{16, 300, 358, 213});
    screen->view()->addSubview(reveal);
    reveal->prepareView();
    reveal->viewPrepared = true;
    reveal->imgViewBack->setImage(*ui::Image::named("side1"));
    reveal->imgViewFront->setImage(*ui::Image::named("side2"));
    driver.settle();
    // At scale 2 the rectangles the host reports are device pixels, which is why the allowed area
    // is converted before the comparison.
    if (!host(2)) GTEST_SKIP() << "no display";
    hosted->shown();
    reveal->startRevealAnimation();
    // Its sweeping container reaches a little past its sides (its size and place move on one curve each).
    const auto within = device(*reveal, 20);
    // One cycle of five seconds: sweeps at 0.5-1.25, 2-3.5 and 4.25-5 s.
    auto holding = [](double t) { return (t > 0.05 && t < 0.45) || (t > 1.3 && t < 1.95) || (t > 3.55 && t < 4.2); };
    int frames = 0;
    // 300 refreshes are five seconds, one full cycle.
    for (int i = 1; i <= 300; ++i) {
        const int before = hosted->host().framesDrawn();
        refresh();
        // A refresh without a new frame has nothing to check; the last drawn rectangles would
        // still be those of an earlier frame.
        if (hosted->host().framesDrawn() == before) continue;
        ++frames;
        // The hold windows leave about 0.05 s around each sweep, so a frame on the boundary
        // between moving and resting isn't held against the view.
        EXPECT_FALSE(holding(i * tick)) << "drawn at " << i * tick << " s while the reveal holds";
        for (const auto& r : hosted->host().lastDrawn())
            EXPECT_TRUE(within.contains(r)) << "drawn outside the reveal at " << i * tick << " s: " << r.minX() << ","
                                            << r.minY() << " " << r.width() << "x" << r.height();
        // Refresh 150 is at 2.5 s, inside the long sweep from 2 to 3.5 s, where partial drawing
        // has the most to get wrong.
        if (i == 150) {
            EXPECT_EQ(differing(hosted->shown(), hosted->frame()), 0) << "mid-sweep";
        }
    }
    // The sweeps last 0.75, 1.5 and 0.75 s, 3 s together or about 180 frames. The lower bound
    // shows that the reveal moved, the upper one that the holds were not drawn.
    EXPECT_GT(frames, 60);
    EXPECT_LT(frames, 200) << "the holds draw nothing";
}

TEST_F(WindowFramesTest, WhatChangedDrawnAloneMatchesTheWholeWindowDrawnAfresh) {
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // These live outside the functions that build the screen, because the returned steps run after
    // those functions have ended and reach the controllers by reference.
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<ui::NavigationController> questions;
    auto top = [&]() { return questions->topViewController(); };
    // Each entry is a function, so a screen is built when its turn comes, after the one before it
    // has been taken down.
    const std::vector<std::pair<const char*, std::function<std::vector<Step>()>>> screens{
        {"home",
         [&]() -> std::vector<Step> {
             auto home = showDashboard();
             // The steps copy the home pointer into their closures, which keeps the controller
             // alive beyond this function.
             return {{"settled", [&] { driver.advance(1); }},
                     {"scrolled", [&, home] {
                          auto offset = home->collectionView->contentOffset();
                          home->collectionView->setContentOffset({offset.x, offset.y + 240}, false);
                          driver.advance(0.3);
                      }},
                     {"scrolled back partly", [&, home] {
                          auto offset = home->collectionView->contentOffset();
                          // Going back 97 after 240 leaves the list 143 from its start, so part of
                          // the earlier content comes into view again.
                          home->collectionView->setContentOffset({offset.x, offset.y - 97}, false);
                          driver.advance(0.3);
                      }}};
         }},
        {"questionnaire",
         [&]() -> std::vector<Step> {
             root = std::make_shared<ui::ViewController>();
             driver.show(root);
             auto welcome = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireWelcomeVC>();
             questions = std::make_shared<ui::NavigationController>(welcome);
             questions->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
             EXPECT_TRUE(ui::present(root, questions, false));
             driver.settle();
             return {{"pushed, halfway", [&, welcome] {
                          driver.tap(*welcome->btnContinue);
                          // Stops the clock during the push, so both screens are still moving when
                          // the drawings are compared.
                          driver.advance(0.15);
                      }},
                     {"pushed", [&] { driver.advance(1); }},
                     {"a row chosen", [&] {
                          auto row = driver.find<QuestionnaireOptionView>();
                          ASSERT_TRUE(row) << top()->className();
                          driver.tap(*row);
                          driver.advance(0.1);
                      }},
                     {"settled", [&] { driver.advance(1); }}};
         }},
    };
    for (const auto& [name, start] : screens) {
        SCOPED_TRACE(name);
        auto steps = start();
        if (!host(2)) GTEST_SKIP() << "no display";
        // Gets the first full drawing done, so what the steps change is drawn on top of kept
        // content.
        hosted->shown();
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            awaitMedia();
            // Taken before the fresh drawing, this is what the window has gathered from its
            // partial frames.
            const auto kept = hosted->shown();
            EXPECT_EQ(differing(kept, hosted->frame()), 0);
        }
        // Closing the host, dropping the root and running to idle keep the work of one screen out
        // of the next one's frames.
        hosted.reset();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
    EXPECT_GT(server.requestCount(), 0u) << "the feed's pictures come from the test's own server";
}
