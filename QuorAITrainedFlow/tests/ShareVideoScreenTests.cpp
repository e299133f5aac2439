// The result video over a clip made by the local AI platform: the box sizes,
// download, loop, pause and resume, save and share with their events, the tag,
// a dropped download and a share that waits for the file.

#include "QuorAITrainedFlow/results/video/ShareVideoVC.hpp"
#include "QuorAITrainedFlow/tests/ShareScreenSupport.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/FileLocations.hpp"
#include "core/NotificationCenter.hpp"
#include "media/AudioSession.hpp"
#include "media/Player.hpp"
#include "ui/AlertController.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroPathType;
using QuorVestiroCore::VestiroSessionKeeper;

// Pushes the result video screen and works its buttons, then reads back the player, the warnings,
// the share sheet and the logged events. Tests that play a clip get their record from
// videoRecord(), which runs a job on the local platform; the box and tag tests need no clip and
// skip that work. Downloads and animations take time, so a test waits with until() or advances the
// driver before it looks. The configuration and the tap hint flag belong to the whole process, so
// the fixture sets them before each test.
class ShareVideoScreenTest : public ShareScreenTest {
protected:
    // The tag set here is the one the screen falls back to when no collection has its own. The
    // hint flag is cleared because a tap on the video sets it, and a later test would then start
    // without the hint.
    ShareVideoScreenTest() {
        QuorVestiroCore::VestiroConfig config;
        config.app_title = "Pictora";
        config.share_tag = QuorVestiroCore::VestiroShareTag{};
        config.share_tag->animateDiff_tag = "#PictoraMotion";
        QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
        VestiroSessionKeeper::shared().videoTapInfoSeen.set(false);
    }
    // These values outlive the fixture, so they are cleared here, where an assertion that ends a
    // test early cannot skip it. Only the tag test sets allPathsConfig.
    ~ShareVideoScreenTest() override {
        QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
        VestiroSessionKeeper::shared().allPathsConfig.set(std::nullopt);
    }

    // The job runs once for a fixture object, however many records are asked for, since its
    // address stays in clip_; each call still makes a new record. Null means the job gave no
    // results, so callers assert on it before they push the screen.
    std::shared_ptr<ShareVideoVMData> videoRecord() {
        if (!clip_) {
            auto job = finishedJob(VestiroPathType::animateDiff, std::nullopt, &UploadPhotoVM::checkAnimateDiffResult);
            if (!job || !job->results || job->results->empty())
                return nullptr;
            const auto& category = job->results->front();
            // A result without a video address of its own takes the first of its image addresses.
            clip_ = category.video_url ? category.video_url : category.image_urls.value_or(std::vector<std::string>{""}).front();
        }
        auto record = std::make_shared<ShareVideoVMData>();
        record->pathName = "animateDiff";
        record->urlStr = clip_;
        return record;
    }

    // Both the download checks and the source of the save request are compared with this one path.
    std::filesystem::path videoFile() const { return core::documentsDirectory() / "PictoraVideo.mp4"; }

    // True only for a visible player view whose queue player has a rate above zero. False
    // therefore covers a paused clip as well as one that was never loaded, and tests tell the two
    // apart with videoPaused or isVideoDownloaded.
    bool playing(ShareVideoVC& screen) {
        auto player = screen.videoPlayerView.lock();
        return player && !player->isHidden() && player->queuePlayer && player->queuePlayer->rate() > 0;
    }

    // Null also when something other than a share sheet is presented, such as a warning.
    std::shared_ptr<ui::ActivityViewController> sheet() const {
        return std::dynamic_pointer_cast<ui::ActivityViewController>(presented());
    }

    std::optional<std::string> clip_;
};

TEST_F(ShareVideoScreenTest, TheBoxIsPortraitThreeByFourWithinTheScreen) {
    // On the first screen the width decides: 390 less 32 is 358, and 4/3 of that is 477.33 high.
    // On the second, 320 less 32 would be 288 wide and 384 high, but the expected box is only 272
    // high, so there the height decides and the width follows as 272 * 3/4 = 204.
    const struct {
        gfx::Size screen;
        double top, bottom;
        gfx::Size box;
    } cases[] = {
        {{390, 844}, 47, 34, {358, 358 * 4.0 / 3}},
        {{320, 568}, 20, 0, {204, 272}},
    };
    for (const auto& c : cases) {
        const auto box = ShareVideoVC::videoBoxSize(c.screen, c.top, c.bottom);
        EXPECT_DOUBLE_EQ(box.width, c.box.width) << c.screen.width;
        EXPECT_DOUBLE_EQ(box.height, c.box.height) << c.screen.width;
    }
}

// One screen is taken through its whole life, and the steps build on each other: the pause needs a
// playing clip, the save needs the downloaded file, and the event on leaving reports the save made
// before it.
TEST_F(ShareVideoScreenTest, TheClipIsDownloadedLoopedPausedByATapAndSaved) {
    auto record = videoRecord();
    ASSERT_TRUE(record);
    auto screen = push<ShareVideoVC>(kShareVideoScene, record);
    ASSERT_TRUE(screen);
    // The device's box: 390 less 32 wide, 4:3 of that high.
    EXPECT_DOUBLE_EQ(screen->videoViewWidthConstraint, 358);
    EXPECT_NEAR(screen->videoContainerView.lock()->frame().height(), 477.33, 0.01);
    // The clip plays only after its download, so the file, the flag and the looper can be checked
    // below without a wait of their own.
    ASSERT_TRUE(until([&] { return playing(*screen); }));
    EXPECT_TRUE(std::filesystem::exists(videoFile()));
    EXPECT_TRUE(screen->viewModel()->isVideoDownloaded);
    EXPECT_TRUE(screen->videoPlayerView.lock()->playbackLooper);
    // The hint is there because the constructor cleared videoTapInfoSeen.
    EXPECT_FALSE(screen->viewTapInfoContainer.lock()->isHidden());
    EXPECT_EQ(screen->lblTag.lock()->text(), "#PictoraMotion");
    EXPECT_EQ(loggedEvents("shareOpen").size(), 1u);
    // Looping: still playing well past the clip's end.
    driver.advance(10);
    EXPECT_TRUE(playing(*screen));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-video.png")));

    // A change of the output volume switches the sound to playback.
    auto& audio = media::AudioSession::sharedInstance();
    EXPECT_TRUE(audio.isActive());
    // Set to ambient first, so that the playback category found below must come from the change of
    // volume.
    audio.setCategory(media::AudioSessionCategory::ambient);
    // The new volume lies on the other side of one half, so it differs from the old one whatever
    // that was: 0.8 becomes 0.25, and 0.5 becomes 0.75.
    audio.setOutputVolume(audio.outputVolume() > 0.5f ? 0.25f : 0.75f);
    EXPECT_EQ(audio.category(), media::AudioSessionCategory::playback);

    // A tap pauses and hides the hint for good; another resumes.
    ASSERT_TRUE(driver.tap(*screen->videoContainerView.lock()));
    driver.advance(0.7);
    EXPECT_TRUE(screen->videoPaused);
    EXPECT_FALSE(playing(*screen));
    EXPECT_TRUE(screen->viewTapInfoContainer.lock()->isHidden());
    EXPECT_FALSE(screen->imgViewPlayIcon.lock()->isHidden());
    EXPECT_TRUE(VestiroSessionKeeper::shared().videoTapInfoSeen.get());
    // Back in the foreground a paused video stays paused.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    driver.settle();
    EXPECT_FALSE(playing(*screen));
    ASSERT_TRUE(driver.tap(*screen->videoContainerView.lock()));
    driver.advance(0.7);
    EXPECT_FALSE(screen->videoPaused);
    EXPECT_TRUE(playing(*screen));
    // After the resume the icon is judged by its alpha, not by isHidden as after the pause.
    EXPECT_EQ(screen->imgViewPlayIcon.lock()->alpha(), 0);

    screen->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The save ends some time after the press; without this wait at(0) below could find no event.
    ASSERT_TRUE(waitForEvents("appSave", 1));
    const auto saved = rawEvents("appSave").at(0);
    EXPECT_EQ(saved["src"], "video");
    // This record has no styleId. The next test sets one and finds it as the itemId of its share
    // event.
    EXPECT_FALSE(saved.contains("itemId"));
    EXPECT_EQ(loggedEvents("app_convert").size(), 1u);
    driver.settle();
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    EXPECT_EQ(screen->lblInfo.lock()->text(), "Saved to Photos");
    EXPECT_TRUE(screen->imageSaved);
    ASSERT_TRUE(screen->viewModel()->changeRequest());
    // The request must name the downloaded file, not the clip's address on the server.
    EXPECT_EQ(screen->viewModel()->changeRequest()->kind, photos::ChangeRequests::Request::Kind::videoFile);
    EXPECT_EQ(screen->viewModel()->changeRequest()->source, videoFile());

    // Leaving removes the player.
    screen->btnBack.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    // The test still holds the screen, so the player view can be locked after leaving; what must
    // be gone is the queue player inside it.
    EXPECT_FALSE(screen->videoPlayerView.lock()->queuePlayer);
    EXPECT_EQ(loggedEvents("shareBack").at(0)["appSave"], true);
}

TEST_F(ShareVideoScreenTest, ADroppedDownloadWarnsAndShareWaitsForTheFile) {
    auto record = videoRecord();
    ASSERT_TRUE(record);
    record->styleId = "portrait";
    platform_->dropResultDownloads(2);
    auto screen = push<ShareVideoVC>(kShareVideoScene, record);
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(warning()->viewModel()->warningId, "videoDownloadFailed");
    EXPECT_TRUE(screen->videoPlayerView.lock()->isHidden());
    EXPECT_FALSE(screen->viewModel()->isVideoDownloaded);
    warning()->btnSecond.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    // The screen tried once before Cancel, so one of the two drops is still pending. Left in
    // place, it would fail the next download instead of letting it be slow.
    server_->clearFaults();

    // A slow download: the sheet opens only once the file is there.
    server_->addFault("GET", "/ai/storage.net/results/*", devserver::Fault::delayBy(std::chrono::milliseconds(800)));
    screen = push<ShareVideoVC>(kShareVideoScene, record);
    screen->btnShare.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.settle();
    // The server is still holding back its answer here, so a sheet at this point would have opened
    // without its file.
    EXPECT_FALSE(sheet());
    ASSERT_TRUE(until([&] { return sheet() != nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(videoFile()));
    // The two shares end differently: the save activity is logged with the platform "Save", while
    // the sheet cancelled further down still logs an event, as "Other_App".
    ASSERT_TRUE(sheet()->perform(ui::ActivityType::saveToCameraRoll));
    ASSERT_TRUE(until([&] { return rawEvents("appShare").size() == 1; }));
    // Gives the first sheet time to go, so that the wait below finds the second one.
    driver.advance(1);
    screen->btnShare.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return sheet() != nullptr; }));
    sheet()->cancel();
    ASSERT_TRUE(until([&] { return rawEvents("appShare").size() == 2; }));
    const auto shares = rawEvents("appShare");
    EXPECT_EQ(shares[0]["platform"], "Save");
    EXPECT_EQ(shares[1]["platform"], "Other_App");
    EXPECT_EQ(shares[1]["itemId"], "portrait");
    EXPECT_EQ(shares[1]["src"], "video");
}

// A download that fails says so as a download, and the screen left after
// Cancel shows no clip: no hint to tap it, no Save or Share of nothing, a
// Try Again of its own.
TEST_F(ShareVideoScreenTest, AFailedDownloadSaysSoAndLeavesNoPretendPlayerBehindItsCancel) {
    auto record = videoRecord();
    ASSERT_TRUE(record);
    // Two drops for two attempts: the screen's first download and the warning's Try Again. The
    // third attempt, from the box's own button, gets through.
    platform_->dropResultDownloads(2);
    auto screen = push<ShareVideoVC>(kShareVideoScene, record);
    auto spinner = screen->indicatorImgView.lock();
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(warning()->viewModel()->warningId, ShareVideoVC::kDownloadFailedWarningId);
    EXPECT_EQ(warning()->lblTitle.lock()->text(), "Download Failed");
    EXPECT_EQ(warning()->btnFirst.lock()->title(ui::ControlState::normal), "Try Again");
    EXPECT_EQ(warning()->btnSecond.lock()->title(ui::ControlState::normal), "Cancel");
    EXPECT_TRUE(spinner->isHidden()) << "the spinner stops with the download";
    // A hidden spinner could still be turning, so its layer must have no animation left either.
    EXPECT_TRUE(spinner->layer()->animationKeys().empty());
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-video-download-failed.png")));

    // Try Again from the warning, failing once more; then Cancel.
    const auto first = warning();
    first->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The old warning can still be up just after its button is pressed, so the wait is for a
    // different one.
    ASSERT_TRUE(until([&] { return warning() != nullptr && warning() != first; }));
    driver.advance(1);
    warning()->btnSecond.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    EXPECT_FALSE(warning());
    EXPECT_TRUE(screen->viewTapInfoContainer.lock()->isHidden()) << "no hint to tap an empty box";
    EXPECT_TRUE(screen->videoPlayerView.lock()->isHidden());
    EXPECT_FALSE(screen->btnSave.lock()->isEnabled());
    EXPECT_FALSE(screen->btnShare.lock()->isEnabled());
    ASSERT_FALSE(screen->viewVideoFailed.lock()->isHidden());
    EXPECT_EQ(screen->lblVideoFailed.lock()->text(), "The video could not be downloaded.");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-video-download-failed-cancelled.png")));
    // Tapping the disabled buttons does nothing.
    driver.tap(*screen->btnShare.lock());
    driver.tap(*screen->btnSave.lock());
    driver.advance(1);
    // Share would show up as something presented and Save as an overlay, so both are looked for.
    EXPECT_FALSE(presented());
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));

    // Coming back to the application does not set the spinner turning again.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    driver.settle();
    EXPECT_TRUE(spinner->layer()->animationKeys().empty());

    // The box's Try Again plays the clip; Save, Share and the hint come with it.
    ASSERT_TRUE(driver.tap(*screen->btnVideoRetry.lock()));
    driver.advance(1);
    EXPECT_TRUE(screen->viewVideoFailed.lock()->isHidden());
    ASSERT_TRUE(until([&] { return playing(*screen); }));
    EXPECT_TRUE(screen->viewModel()->isVideoDownloaded);
    EXPECT_TRUE(std::filesystem::exists(videoFile()));
    EXPECT_FALSE(warning());
    EXPECT_TRUE(screen->btnSave.lock()->isEnabled());
    EXPECT_TRUE(screen->btnShare.lock()->isEnabled());
    // The hint returns because no tap has landed on a playing video yet; pressing the buttons does
    // not count as having seen it.
    EXPECT_FALSE(screen->viewTapInfoContainer.lock()->isHidden());
}

// The tag needs two matches: the record's path name must be in the configuration, and the current
// collection must be in that path. The second case fails on the collection and the third on the
// path, so both fall back to the tag of the constructor.
TEST_F(ShareVideoScreenTest, TheTagComesFromTheCollectionOfTheVideosPath) {
    QuorVestiroCore::AllPathsConfig paths;
    QuorVestiroCore::ConfigPathItem item;
    item.name = "aiMixVideo";
    QuorVestiroCore::ConfigPathCollection collection;
    // The configuration writes aiAvatar where the keeper holds ai_avatar; the first case shows
    // that the two are matched.
    collection.id = "aiAvatar";
    collection.tag_text = "#PictoraBaby";
    item.collections = std::vector{collection};
    paths.paths = std::vector{item};
    VestiroSessionKeeper::shared().allPathsConfig.set(paths);
    const struct {
        std::optional<std::string> pathName;
        std::optional<std::string> collection;
        std::string tag;
    } cases[] = {
        {"aiMixVideo", "ai_avatar", "#PictoraBaby"},
        {"aiMixVideo", "mix_future_baby", "#PictoraMotion"},
        {"animateDiff", "ai_avatar", "#PictoraMotion"},
    };
    for (const auto& c : cases) {
        // Set before the push, because the label is read right after it.
        FaceSwapKeeper::shared().collection = c.collection;
        auto record = std::make_shared<ShareVideoVMData>();
        record->pathName = c.pathName;
        auto screen = push<ShareVideoVC>(kShareVideoScene, record);
        EXPECT_EQ(screen->lblTag.lock()->text(), c.tag) << c.collection.value_or("");
    }
    // The keeper still holds ai_avatar from the last case, but a record without a path name gets
    // the fallback tag all the same.
    auto screen = push<ShareVideoVC>(kShareVideoScene, std::make_shared<ShareVideoVMData>());
    screen->btnClipboardCopy.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(ui::Pasteboard::general().string(), "#PictoraMotion");
    EXPECT_EQ(loggedEvents("tagCopied").size(), 1u);
}

} // namespace
