#include "QuorUtils/Views/VideoPlayerView.hpp"
#include "Support.hpp"
#include "dispatch/Testing.hpp"
#include "media/VideoWriter.hpp"

#include <gtest/gtest.h>

using namespace QuorUtils;
using core::lifecycle::ApplicationState;

namespace {

bool writeClip(const std::filesystem::path& p, int frames) {
    auto writer = media::VideoWriter::create(p, {16, 16, 10});
    if (!writer || !(*writer)->startWriting())
        return false;
    for (int i = 0; i < frames; ++i) {
        gfx::Bitmap b(16, 16, gfx::PixelLayout::bgra8Premultiplied);
        if (!(*writer)->waitUntilReadyForMoreMediaData() || !(*writer)->append(std::move(b), {i, 10}))
            return false;
    }
    return (*writer)->finishWritingAndWait();
}

class VideoViewTest : public ::testing::Test {
protected:
    VideoViewTest() {
        core::lifecycle::setApplicationState(ApplicationState::active);
        EXPECT_TRUE(writeClip(dir.path() / "clip.mp4", 5)); // half a second
    }
    ~VideoViewTest() override { core::lifecycle::setApplicationState(ApplicationState::active); }
    bool playing(VideoPlayerView& view) {
        return view.queuePlayer->timeControlStatus() == media::TimeControlStatus::playing;
    }
    dispatch::testing::ManualTime time;
    TempDir dir;
};

} // namespace

TEST_F(VideoViewTest, AOneShotViewEndsOnceAndStaysStoppedAfterTheBackground) {
    int ends = 0;
    auto view = ui::View::make<VideoPlayerView>(core::URL::fileURL(dir.path() / "clip.mp4"), [&] { ++ends; });
    view->play();
    ASSERT_TRUE(time.runUntil([&] { return playing(*view); }));
    time.advance(0.6);
    EXPECT_EQ(ends, 1);
    time.advance(1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(playing(*view));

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
    auto view = ui::View::make<VideoPlayerView>(core::URL::fileURL(dir.path() / "clip.mp4"));
    view->play();
    ASSERT_TRUE(time.runUntil([&] { return playing(*view); }));
    time.advance(1.3);
    EXPECT_TRUE(playing(*view));
    EXPECT_EQ(view->playbackLooper->loopCount(), 2);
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
    view.bottomColor = gfx::Color::rgba(1, 0, 0);
    EXPECT_EQ(view.gradientLayer()->colors()[1], gfx::Color::clear());
    view.setNeedsLayout();
    view.layoutIfNeeded();
    EXPECT_EQ(view.gradientLayer()->colors()[1], gfx::Color::rgba(1, 0, 0));
}
