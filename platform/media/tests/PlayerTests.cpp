#include "MediaTestSupport.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/Testing.hpp"
#include "devserver/Server.hpp"
#include "media/Player.hpp"
#include "net/TransferDeadline.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace media;
using mediatest::TempDir;

namespace {

// The frame index shown, read back from the counting clip's grey level.
int shownFrame(const gfx::Image& image, int frames) {
    if (image.empty())
        return -1;
    return static_cast<int>(std::lround(mediatest::greyAt(image, 8, 8) * (frames - 1)));
}

struct PlayerFixture {
    PlayerFixture() {
        // A player in the background draws nothing, whatever an earlier test left.
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
        EXPECT_TRUE(mediatest::writeCountingClip(dir.path() / "ten.mp4", 10, 10, 32, 32)); // 1 s
        EXPECT_TRUE(mediatest::writeCountingClip(dir.path() / "five.mp4", 5, 10, 32, 32)); // 0.5 s
        token = core::NotificationCenter::defaultCenter().addObserver(
            PlayerItemDidPlayToEndTimeNotification, nullptr,
            [this](const core::Notification& n) { ends.push_back(n.object); });
    }
    ~PlayerFixture() { core::NotificationCenter::defaultCenter().removeObserver(token); }
    bool ready(const std::shared_ptr<PlayerItem>& item) {
        return time.runUntil([&] { return item->status() != PlayerItemStatus::unknown; }) &&
               item->status() == PlayerItemStatus::readyToPlay;
    }
    // The frame asked for last, once its decoding has come back.
    int shown(const std::shared_ptr<QueuePlayer>& player, int frames) {
        auto item = player->currentItem();
        EXPECT_TRUE(item && time.runUntil([&] { return !item->isDecoding(); }));
        return shownFrame(player->currentImage(), frames);
    }

    struct Shown {
        std::shared_ptr<QueuePlayer> player;
        std::shared_ptr<PlayerLayer> layer;
        std::shared_ptr<ui::Window> window;
    };
    // A player of `item`, ready and playing into a layer shown in a window, at its third frame.
    Shown playingInAWindow(const std::shared_ptr<PlayerItem>& item) {
        Shown shown{QueuePlayer::make(item), nullptr, ui::Window::make({0, 0, 64, 64})};
        shown.layer = PlayerLayer::make(shown.player);
        shown.layer->setFrame({0, 0, 32, 32});
        shown.window->layer()->addSublayer(shown.layer);
        shown.player->play();
        EXPECT_TRUE(ready(item));
        time.advance(0.25);
        EXPECT_EQ(this->shown(shown.player, 10), 2);
        EXPECT_EQ(shownFrame(shown.layer->contents(), 10), 2);
        return shown;
    }

    dispatch::testing::ManualTime time;
    TempDir dir;
    core::ObserverToken token;
    std::vector<const void*> ends;
};

// Advances the clock by `seconds` one timed wake-up of the main loop at a time; returns their number.
int wakeUps(dispatch::testing::ManualTime& time, double seconds) {
    const double until = time.now() + seconds;
    int count = 0;
    for (double due; count < 1000 && (due = dispatch::nextMainDeadline()) <= until; ++count)
        time.advance(due - time.now());
    time.advance(until - time.now());
    return count;
}

} // namespace

TEST(PlayerTests, ALoopingPlayerShowsFramesAtTheClocksPaceAndStartsOver) {
    PlayerFixture f;
    auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto player = QueuePlayer::make(item);
    player->setMuted(true);
    auto looper = PlayerLooper::make(player, item);
    auto layer = PlayerLayer::make(player);
    layer->setFrame({0, 0, 32, 32});
    auto window = ui::Window::make({0, 0, 64, 64});
    window->layer()->addSublayer(layer);
    player->play();
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
    ASSERT_TRUE(f.ready(item));
    EXPECT_EQ(looper->status(), PlayerLooper::Status::ready);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::playing);
    EXPECT_EQ(item->presentationSize().width, 32);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 0);

    f.time.advance(0.35);
    EXPECT_EQ(f.shown(player, 10), 3);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 3);
    EXPECT_TRUE(f.ends.empty());

    // Past the end: the notice, and the clip starts over.
    f.time.advance(0.75);
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0], item.get());
    EXPECT_EQ(looper->loopCount(), 1);
    EXPECT_LE(f.shown(player, 10), 1);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::playing);

    // Paused, nothing moves.
    player->pause();
    auto frame = f.shown(player, 10);
    f.time.advance(0.5);
    EXPECT_EQ(f.shown(player, 10), frame);

    // Without looping it plays once more to the end and stops on the last frame.
    looper->disableLooping();
    player->play();
    f.time.advance(2);
    EXPECT_EQ(f.ends.size(), 2u);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::paused);
    EXPECT_EQ(f.shown(player, 10), 9);
    player->seek(MediaTime::zero());
    EXPECT_EQ(f.shown(player, 10), 0);
}

TEST(PlayerTests, FramesAreDecodedOffTheMainThreadAndShownOnlyWhenNew) {
    PlayerFixture f;
    auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto [player, layer, window] = f.playingInAWindow(item);
    int shownFrames = 0;
    player->addFrameObserver([&] { ++shownFrames; });
    const auto onMain = decodedVideoFramesOnThisThread();
    // Five ticks, a new frame each, decoded elsewhere and shown here once each.
    for (int tick = 0; tick < 5; ++tick) {
        f.time.advance(0.1);
        EXPECT_EQ(f.shown(player, 10), 3 + tick);
    }
    EXPECT_EQ(decodedVideoFramesOnThisThread(), onMain);
    EXPECT_EQ(shownFrames, 5);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 7);
    // Paused, its ticks stop and nothing is shown again.
    player->pause();
    f.time.advance(0.5);
    EXPECT_EQ(f.shown(player, 10), 7);
    EXPECT_EQ(shownFrames, 5);
}

TEST(PlayerTests, ReplacingTheItemPlaysTheNewClipAndFailuresAreAStatus) {
    PlayerFixture f;
    auto first = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto player = QueuePlayer::make(first);
    ASSERT_TRUE(f.ready(first));
    player->play();
    f.time.advance(0.2);

    auto second = PlayerItem::make(f.dir.path() / "five.mp4");
    player->replaceCurrentItem(second);
    EXPECT_EQ(player->currentItem(), second);
    ASSERT_TRUE(f.ready(second));
    f.time.advance(0.6);
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0], second.get());
    EXPECT_EQ(f.shown(player, 5), 4);

    std::ofstream(f.dir.path() / "junk.mp4") << "not a clip";
    for (auto path : {f.dir.path() / "junk.mp4", f.dir.path() / "absent.mp4"}) {
        auto broken = PlayerItem::make(path);
        std::vector<PlayerItemStatus> seen;
        broken->addStatusObserver([&](PlayerItemStatus s) { seen.push_back(s); });
        ASSERT_TRUE(f.time.runUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(seen, std::vector<PlayerItemStatus>{PlayerItemStatus::failed});
        EXPECT_TRUE(broken->error());
        player->replaceCurrentItem(broken);
        player->play();
        EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
        EXPECT_TRUE(player->currentImage().empty());
    }
}

TEST(PlayerTests, FramesOfALayerHiddenInItsWindowAreNotDecodedUntilItShowsAgain) {
    PlayerFixture f;
    auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto [player, layer, window] = f.playingInAWindow(item);
    // Covered in its window: the frame stays.
    window->layer()->setCovered(true);
    f.time.advance(0.3);
    EXPECT_EQ(f.shown(player, 10), 2);
    // Seen again: the frame the clock has reached.
    window->layer()->setCovered(false);
    f.time.advance(0.1);
    EXPECT_EQ(f.shown(player, 10), 6);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 6);
}

TEST(PlayerTests, AnUnseenPlayerSleepsUntilShownAgainAndThenShowsTheFrameItsClockReached) {
    using Shown = PlayerFixture::Shown;
    struct Way {
        const char* name;
        std::function<void(Shown&, bool)> hide;
    };
    const Way ways[] = {
        {"under a covering screen", [](Shown& s, bool hide) { s.window->layer()->setCovered(hide); }},
        {"hidden", [](Shown& s, bool hide) { s.layer->setHidden(hide); }},
        {"off screen", [](Shown& s, bool hide) { s.layer->setFrame({hide ? 64.0 : 0.0, 0, 32, 32}); }},
        {"window not drawn",
         [](Shown&, bool hide) { hide ? core::lifecycle::enterBackground() : core::lifecycle::enterForeground(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        PlayerFixture f;
        auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
        auto shown = f.playingInAWindow(item);
        way.hide(shown, true);
        // The one tick that finds it unseen; its clock runs on.
        EXPECT_LE(wakeUps(f.time, 0.5), 1);
        EXPECT_EQ(shownFrame(shown.layer->contents(), 10), 2);
        EXPECT_EQ(shown.player->timeControlStatus(), TimeControlStatus::playing);
        EXPECT_NEAR(shown.player->currentTime().seconds(), 0.75, 1e-6);
        way.hide(shown, false);
        f.time.runUntilIdle();
        EXPECT_EQ(f.shown(shown.player, 10), 7);
        EXPECT_EQ(shownFrame(shown.layer->contents(), 10), 7);
        f.time.advance(0.1);
        EXPECT_EQ(f.shown(shown.player, 10), 8);
        EXPECT_EQ(shownFrame(shown.layer->contents(), 10), 8);
    }

    // Paused while unseen, it shows where its clock stopped once seen again.
    PlayerFixture f;
    auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto [player, layer, window] = f.playingInAWindow(item);
    layer->setHidden(true);
    f.time.advance(0.4);
    player->pause();
    layer->setHidden(false);
    f.time.advance(0.5);
    EXPECT_EQ(f.shown(player, 10), 6);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 6);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::paused);
}

TEST(PlayerTests, AClipOutOfEveryWindowDecodesNothingButItsClockLoopsAndEndsOnTime) {
    PlayerFixture f;
    auto item = PlayerItem::make(f.dir.path() / "ten.mp4");
    auto [player, layer, window] = f.playingInAWindow(item);
    auto looper = PlayerLooper::make(player, item);

    // Out of the window (a screen pushed over its own): past the end, the notice and the
    // loop come on time, and not one frame is decoded.
    layer->removeFromSuperlayer();
    const auto decoded = decodedVideoFrames();
    f.time.advance(1.4);
    EXPECT_EQ(decodedVideoFrames(), decoded);
    EXPECT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(looper->loopCount(), 1);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 2);
    EXPECT_NEAR(player->currentTime().seconds(), 0.65, 0.11);

    // Back in: the frame the clock has reached, its way decoded but only it converted.
    window->layer()->addSublayer(layer);
    f.time.advance(0.1);
    const int due = static_cast<int>(player->currentTime().seconds() * 10 + 1e-6);
    EXPECT_EQ(f.shown(player, 10), due);
    EXPECT_EQ(shownFrame(layer->contents(), 10), due);
    EXPECT_LE(decodedVideoFrames() - decoded, static_cast<std::uint64_t>(due + 2));
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::playing);

    // Played once and ending unseen: the end is told on time and its last frame is the one shown.
    looper->disableLooping();
    layer->removeFromSuperlayer();
    f.time.advance(1.5);
    EXPECT_EQ(f.ends.size(), 2u);
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::paused);
    EXPECT_EQ(f.shown(player, 10), 9);
    EXPECT_EQ(shownFrame(layer->contents(), 10), 9);
}

TEST(PlayerTests, AClipFromTheNetworkPlaysWhenServedAndFailsInSecondsWhenTrickled) {
    using namespace std::chrono_literals;
    PlayerFixture f;
    devserver::Server server;
    std::ifstream in(f.dir.path() / "ten.mp4", std::ios::binary);
    server.serveStatic("/clips/ten.mp4", std::string(std::istreambuf_iterator<char>(in), {}), "video/mp4");
    EXPECT_TRUE(f.ready(PlayerItem::make(*core::URL::parse(server.url("/clips/ten.mp4")))));

    // A byte every 50 ms against a deadline shortened to 0.4 s.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    server.addFault("GET", "/clips/ten.mp4", devserver::Fault::trickle(std::string(200'000, 'v'), 50ms, "video/mp4"));
    auto trickled = PlayerItem::make(*core::URL::parse(server.url("/clips/ten.mp4")));
    EXPECT_FALSE(f.ready(trickled));
    EXPECT_EQ(trickled->status(), PlayerItemStatus::failed);
    EXPECT_TRUE(trickled->error());
}
