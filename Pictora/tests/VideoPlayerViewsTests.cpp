/*
 * Checks the two video views with small real clips and a manual clock. Each test writes its clips
 * to a temporary folder, builds a view on them and runs the main loop until the player reaches the
 * wanted state. It then moves the clock a little past a clip's end to see whether playback stops
 * or loops. The clips must outlive the view that plays them, so they are declared first.
 */
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "dispatch/Testing.hpp"
#include "media/VideoWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace Pictora;

namespace {

// Owns its folder: the destructor removes it with all its files, and the error code keeps a failed
// removal from throwing there.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("pictora-views-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Frame i is stamped i/10 s, so 5 frames make 0.5 s and 10 make 1 s. Writing must be started
// first, the writer must be ready before each frame, and the clip is complete only after the
// finish. The first step that fails returns false.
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

// The members are built before the constructor's body runs, so the folder exists when the clips
// are written. A constructor can't use ASSERT, which returns from the function, so a failed write
// is reported and the test goes on.
struct Clips {
    Clips() {
        EXPECT_TRUE(writeClip(dir.path() / "a.mp4", 5));  // 0.5 s
        EXPECT_TRUE(writeClip(dir.path() / "b.mp4", 10)); // 1 s
    }
    std::vector<core::URL> urls() const {
        return {core::URL::fileURL(dir.path() / "a.mp4"), core::URL::fileURL(dir.path() / "b.mp4")};
    }
    dispatch::testing::ManualTime time;
    TempFolder dir;
};

// Only the playing status counts, so a player that is still waiting gives false. The player must
// not be null.
bool playing(const std::shared_ptr<media::QueuePlayer>& player) {
    return player->timeControlStatus() == media::TimeControlStatus::playing;
}

} // namespace

TEST(PictoraVideoPlayerViewTests, SwitchingClipsMovesEndHandlingToTheNewClip) {
    Clips clips;
    int ends = 0;
    auto view = ui::View::make<VideoPlayerView>(clips.urls(), [&] { ++ends; });
    auto first = view->queuePlayer->currentItem();
    // The indices just outside the valid range 0 to 1 must leave the current item alone.
    for (std::ptrdiff_t bad : {-1, 2}) {
        view->play(bad);
        EXPECT_EQ(view->queuePlayer->currentItem(), first);
    }
    view->stop();
    view->play(1);
    view->play();
    auto second = view->queuePlayer->currentItem();
    EXPECT_NE(second, first);
    // The looper has to be rebuilt around the new item; otherwise the end of the second clip would
    // go unnoticed.
    EXPECT_EQ(view->playbackLooper->templateItem(), second);
    ASSERT_TRUE(clips.time.runUntil([&] { return playing(view->queuePlayer); }));
    // The second clip lasts 1 s, so 1.1 s passes its end once: one call of the handler, and then
    // the player stands still.
    clips.time.advance(1.1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(playing(view->queuePlayer));
}

TEST(PictoraVideoPlayerViewTests, WithoutAnEndHandlerTheNewClipLoops) {
    Clips clips;
    auto view = ui::View::make<VideoPlayerView>(clips.urls());
    view->play(1);
    view->play();
    ASSERT_TRUE(clips.time.runUntil([&] { return playing(view->queuePlayer); }));
    // With a 1 s clip, 2.05 s passes the ends at 1 s and 2 s, which makes two loops and leaves the
    // third pass running.
    clips.time.advance(2.05);
    EXPECT_TRUE(playing(view->queuePlayer));
    EXPECT_EQ(view->playbackLooper->loopCount(), 2);

    auto empty = ui::View::make<VideoPlayerView>(std::vector<core::URL>{});
    // Without clips no player is made, and both kinds of play below must cope with that.
    EXPECT_FALSE(empty->queuePlayer);
    empty->play(0);
    empty->play();
}

TEST(VideoPlayerView2Tests, ReadyIsToldOnlyForAClipThatCanPlay) {
    Clips clips;
    auto view = ui::View::make<VideoPlayerView2>(gfx::Rect{0, 0, 40, 40});
    int ready = 0;
    view->configure(clips.urls()[0], true, [&] { ++ready; });
    EXPECT_TRUE(view->videoIsready);
    EXPECT_TRUE(view->queuePlayer->isMuted());
    EXPECT_EQ(view->playerLayer->videoGravity(), media::VideoGravity::resizeAspectFill);
    // The ready callback is awaited on the main loop, whereas the flag and the player's settings
    // above are already set when configure returns.
    ASSERT_TRUE(clips.time.runUntil([&] { return ready == 1; }));
    view->play();
    // The clip lasts 0.5 s, so its end is passed twice by now.
    clips.time.advance(1.2);
    EXPECT_TRUE(playing(view->queuePlayer)); // always loops

    view->tearDown();
    EXPECT_TRUE(view->layer()->sublayers().empty());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // view opens it.
    std::ofstream(clips.dir.path() / "bad.mp4") << "no clip";
    view->configure(core::URL::fileURL(clips.dir.path() / "bad.mp4"), false, [&] { ++ready; });
    auto item = view->queuePlayer->currentItem();
    // Once the status is known, the loop is drained as well, so a late ready callback would be
    // counted. The count staying at 1 shows that the broken clip sent none.
    ASSERT_TRUE(clips.time.runUntil([&] { return item->status() != media::PlayerItemStatus::unknown; }));
    clips.time.runUntilIdle();
    EXPECT_EQ(ready, 1);

    view->addPanGesture();
    EXPECT_EQ(view->gestureRecognizers().size(), 1u);
    view->setFrame({0, 0, 60, 30});
    // The player's layer must follow the new 60 by 30 bounds when the view is laid out.
    view->layoutSubviews();
    EXPECT_EQ(view->playerLayer->frame(), view->bounds());
}
