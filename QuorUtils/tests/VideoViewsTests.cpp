/*
 * Exercises VideoPlayerView and GradientView with time moved by hand. The fixture writes a
 * half-second clip to a temporary directory, sets the application state to active and puts views
 * in a window, so a test can start playback, advance the clock past the clip's end and count what
 * happened. The playback tests also go to the background and back, to see which views start again.
 * The gradient test needs neither clip nor clock.
 */
#include "QuorUtils/Views/VideoPlayerView.hpp"
#include "Support.hpp"
#include "dispatch/Testing.hpp"
#include "media/testing/Clips.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

using namespace QuorUtils;
using core::lifecycle::ApplicationState;

namespace {

using media::testing::writeBlankClip;

class VideoViewTest : public ::testing::Test {
protected:
    VideoViewTest() {
        core::lifecycle::setApplicationState(ApplicationState::active);
        EXPECT_TRUE(writeBlankClip(dir.path() / "clip.mp4", 5)); // half a second
    }
    // The application state is set through a free function and outlives the fixture, so it is put
    // back to active for the test that runs next.
    ~VideoViewTest() override { core::lifecycle::setApplicationState(ApplicationState::active); }
    // Frames are decoded only for a view that can be seen.
    std::shared_ptr<VideoPlayerView> shown(std::shared_ptr<VideoPlayerView> view) {
        window->addSubview(view);
        return view;
    }
    bool playing(VideoPlayerView& view) {
        return view.queuePlayer->timeControlStatus() == media::TimeControlStatus::playing;
    }
    // Members are destroyed in reverse order: the window goes first, then the directory, and the
    // manual time last.
    dispatch::testing::ManualTime time;
    TempDir dir;
    std::shared_ptr<ui::Window> window = ui::Window::make({0, 0, 200, 200});
};

} // namespace

TEST_F(VideoViewTest, AOneShotViewEndsOnceAndStaysStoppedAfterTheBackground) {
    int ends = 0;
    auto view = shown(ui::View::make<VideoPlayerView>(core::URL::fileURL(dir.path() / "clip.mp4"), [&] { ++ends; }));
    view->play();
    ASSERT_TRUE(time.runUntil([&] { return playing(*view); }));
    // 0.6 s runs past the clip's 0.5 s, so one end is due. The further second shows that it is not
    // reported again.
    time.advance(0.6);
    EXPECT_EQ(ends, 1);
    time.advance(1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(playing(*view));

    // The view had finished before the background, so the return must not start it.
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground();
    time.runUntilIdle();
    EXPECT_FALSE(view->wasPlaying);
    EXPECT_FALSE(playing(*view));

    // Played again from the start, it ends again.
    view->stop();
    view->play();
    time.advance(0.6);
    EXPECT_EQ(ends, 2);
}

TEST_F(VideoViewTest, ALoopingViewResumesOnReturnEvenWhenPaused) {
    auto view = shown(ui::View::make<VideoPlayerView>(core::URL::fileURL(dir.path() / "clip.mp4")));
    view->play();
    ASSERT_TRUE(time.runUntil([&] { return playing(*view); }));
    // 1.3 s over a 0.5 s clip is 2.6 passes, hence two completed loops and a view still playing.
    time.advance(1.3);
    EXPECT_TRUE(playing(*view));
    EXPECT_EQ(view->playbackLooper->loopCount(), 2);
    // The pause does not survive the round trip: a looping view plays again on return.
    view->pause();
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground();
    time.runUntilIdle();
    EXPECT_TRUE(playing(*view));

    view->setFrame({0, 0, 120, 80});
    view->layoutIfNeeded();
    EXPECT_EQ(view->playerLayer->frame(), view->bounds());
    view->removePlayer();
    view->play(); // nothing left to play
    EXPECT_FALSE(view->queuePlayer);
    EXPECT_TRUE(view->layer()->sublayers().empty());
}

TEST(GradientViewTests, ColoursReachTheLayerAtTheNextLayout) {
    GradientView view({0, 0, 10, 10});
    view.layoutIfNeeded();
    EXPECT_EQ(view.gradientLayer()->colors(),
              (std::vector<gfx::Color>{gfx::Color::black(), gfx::Color::clear()}));
    EXPECT_EQ(view.gradientLayer()->startPoint(), (gfx::Point{0.5, 0}));
    // Assigning the colour leaves the layer as it was. Only a requested layout, run below, copies
    // it over.
    view.bottomColor = gfx::Color::rgba(1, 0, 0);
    EXPECT_EQ(view.gradientLayer()->colors()[1], gfx::Color::clear());
    view.setNeedsLayout();
    view.layoutIfNeeded();
    EXPECT_EQ(view.gradientLayer()->colors()[1], gfx::Color::rgba(1, 0, 0));
}
