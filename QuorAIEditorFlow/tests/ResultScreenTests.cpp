// The result screen over a finished effect of the local AI platform: its
// image size, tag and caption by path, saves of the image, the 4K image and
// the video with their events, banner and rating prompt, share outcomes, tag
// copy, back and home, the Video tab and leaving it while its video is made, pinch, the tabs' look and the 4K
// warnings' buttons.

#include "QuorAIEditorFlow/tests/EffectScreenFixture.hpp"

#include "QuorAIEditorFlow/Result/CustomSegmentedControl.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "media/Player.hpp"
#include "media/VideoAsset.hpp"
#include "ui/AlertController.hpp"
#include "ui/IncrementalRenderer.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include "gfx/ImageOps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAIEditorFlow;
using namespace QuorAIEditorFlow::testing;
using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;
using Json = nlohmann::json;

class ResultScreenTests : public EffectScreenTest {
protected:
    // The correlation id and result URL of a finished AI effect.
    std::pair<std::string, std::string> finishedEffect() {
        auto job = std::make_shared<EditEffectVM>();
        job->bind();
        StateLog<EditEffectViewState> log(*job);
        job->requestUploadUrl();
        EXPECT_TRUE(driver.time().runUntil([&] { return log.has("gotEffects"); }));
        job->applyEffect();
        EXPECT_TRUE(driver.time().runUntil([&] { return log.has("gotEffectedImage"); }));
        return {job->aiEffectResponse->data.correlation_id.value_or(""), job->effectResults.at(0)};
    }

    std::shared_ptr<ShareEffectVC> pushResult(std::optional<std::string> corrId, std::optional<std::string> url,
                                              double width = 358, double height = 358) {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setNavigationBarHidden(true, false);
        driver.show(navigation);
        auto screen = std::dynamic_pointer_cast<ShareEffectVC>(ui::Storyboard::instantiate("Share", "ShareEffectVC"));
        EXPECT_TRUE(screen);
        screen->data = std::make_shared<ShareEffectVMData>(corrId, url, "cartoon", "cartoon_classic", width, height);
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    std::shared_ptr<ShareEffectVC> resultOfAFinishedEffect() {
        auto [cid, url] = finishedEffect();
        auto screen = pushResult(cid, url);
        EXPECT_TRUE(until([&] { return !screen->imageView.lock()->image().empty(); }));
        return screen;
    }

    std::size_t libraryCount() const { return photos::PhotoLibrary::shared().pickerImageAssets().size(); }

    void selectTab(ShareEffectVC& screen, int index) {
        ASSERT_FALSE(presented()) << presented()->className();
        auto tabs = screen.segmentControl.lock();
        const auto r = tabs->segmentRect(index);
        const auto frame = driver.frameInWindow(*tabs);
        driver.tap(gfx::Point{frame.minX() + r.midX(), frame.minY() + r.midY()});
        driver.settle();
        ASSERT_EQ(tabs->selectedSegmentIndex(), index);
    }
};

TEST_F(ResultScreenTests, TheImageKeepsTheRecordsShapeWithinTheScreenAndItsSafeArea) {
    driver.window()->makeKeyAndVisible();
    const struct {
        double w, h, expectedW, expectedH;
    } cases[] = {{1000, 2000, 219.5, 439}, {1000, 1000, 358, 358}, {2000, 1000, 358, 179}};
    for (const auto& c : cases) {
        auto screen = pushResult(std::nullopt, std::nullopt, c.w, c.h);
        EXPECT_DOUBLE_EQ(screen->imgWidthConstraint, c.expectedW) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(screen->imgHeightConstraint, c.expectedH) << c.w << "x" << c.h;
        EXPECT_EQ(screen->imageView.lock()->frame().size.width, c.expectedW);
    }
}

TEST_F(ResultScreenTests, TagAndCaptionFollowTheFlowsPathAndTheTagIsCopied) {
    QuorVestiroCore::VestiroConfig config;
    config.share_tag = QuorVestiroCore::VestiroShareTag{};
    config.share_tag->aiEffect_tag = "#PictoraAIEffect";
    config.share_tag->qr_tag = "#PictoraIllusion";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    const struct {
        std::optional<VestiroPathType> path;
        std::optional<std::string> tag;
        std::string caption;
    } cases[] = {{VestiroPathType::aiEffect, "#PictoraAIEffect", "Save in 4K"},
                 {VestiroPathType::faceIllusion, "#PictoraIllusion", "Save in HD"},
                 {std::nullopt, std::nullopt, "Save in HD"}};
    for (const auto& c : cases) {
        VestiroEventsKeeper::shared().path.set(c.path);
        auto screen = pushResult(std::nullopt, std::nullopt);
        EXPECT_EQ(screen->lblTag.lock()->text(), c.tag);
        EXPECT_EQ(screen->lblSaveHD.lock()->text(), c.caption);
    }
    auto screen = pushResult(std::nullopt, std::nullopt);
    VestiroEventsKeeper::shared().path.set(VestiroPathType::aiEffect);
    screen = pushResult(std::nullopt, std::nullopt);
    screen->btnClipboardCopy.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(ui::Pasteboard::general().string(), "#PictoraAIEffect");
    EXPECT_EQ(screen->lblInfo.lock()->text(), "Copied to Clipboard");
    EXPECT_FALSE(screen->viewSaved.lock()->isHidden());
    driver.advance(2.1);
    EXPECT_TRUE(screen->viewSaved.lock()->isHidden());
    EXPECT_EQ(loggedEvents("tagCopied").size(), 1u);
    // A second copy while the first confirmation shows gets its own full time.
    screen->btnClipboardCopy.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1.5);
    screen->btnClipboardCopy.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1.0);
    EXPECT_FALSE(screen->viewSaved.lock()->isHidden());
    driver.advance(1.1);
    EXPECT_TRUE(screen->viewSaved.lock()->isHidden());
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
}

TEST_F(ResultScreenTests, SavesOfTheImageThe4KImageAndTheVideoLogTheirSourceBannerAndRatingPrompt) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    QuorVestiroCore::VestiroConfig config;
    config.share_tag = QuorVestiroCore::VestiroShareTag{};
    config.share_tag->aiEffect_tag = "#PictoraAIEffect";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    VestiroEventsKeeper::shared().path.set(VestiroPathType::aiEffect);
    auto screen = resultOfAFinishedEffect();
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-result-image.png")));

    screen->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return loggedEvents("appSave").size() == 1; }));
    const auto firstSave = Json::parse(loggedEvents("appSave")[0]);
    EXPECT_EQ(firstSave["src"], "img");
    EXPECT_EQ(firstSave["itemId"], "cartoon_classic");
    EXPECT_EQ(loggedEvents("app_convert").size(), 1u);
    driver.settle();
    EXPECT_EQ(screen->lblInfo.lock()->text(), "Saved to Photos");
    EXPECT_FALSE(screen->viewSaved.lock()->isHidden());
    // The rating prompt comes up with the banner.
    auto prompt = std::dynamic_pointer_cast<ui::AlertController>(presented());
    ASSERT_TRUE(prompt);
    prompt->buttonFor("Not really")->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(2.1);
    EXPECT_TRUE(screen->viewSaved.lock()->isHidden());
    EXPECT_EQ(libraryCount(), 1u);

    // 4K: the overlay until the upscaled picture is saved.
    screen->btnSaveIn4k.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    ASSERT_TRUE(until([&] { return loggedEvents("appSave").size() == 2; }));
    EXPECT_EQ(Json::parse(loggedEvents("appSave")[1])["src"], "superImg");
    driver.settle();
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    EXPECT_EQ(libraryCount(), 2u);

    // The Video tab: spinner while the video is made, then it plays and saves.
    selectTab(*screen, 1);
    EXPECT_TRUE(screen->viewSaveIn4K.lock()->isHidden());
    EXPECT_FALSE(screen->videoContainerView.lock()->isHidden());
    ASSERT_TRUE(until([&] { return screen->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    ASSERT_TRUE(screen->saveUrl);
    EXPECT_TRUE(screen->videoPlayerView.lock()->queuePlayer);
    // A few frames in, the sweep shows both sides: each frame's decode waited for,
    // once the last save's banner has gone from over the video.
    ASSERT_TRUE(until([&] { return screen->viewSaved.lock()->isHidden(); }));
    {
        auto player = screen->videoPlayerView.lock();
        ASSERT_TRUE(until([&] { return player->playerLayer->isReadyForDisplay(); }));
        const auto item = player->queuePlayer->currentItem();
        for (int frame = 0; frame < 10; ++frame) {
            driver.advance(0.1);
            ASSERT_TRUE(driver.time().runUntil([&] { return !item->isDecoding(); }));
        }
        driver.settle();
    }
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-result-video.png")));
    screen->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return loggedEvents("appSave").size() == 3; }));
    EXPECT_EQ(Json::parse(loggedEvents("appSave")[2])["src"], "video");
    std::optional<std::filesystem::path> movie;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library_))
        if (entry.path().extension() == ".mp4" || entry.path().extension() == ".MP4")
            movie = entry.path();
    ASSERT_TRUE(movie);
    auto info = media::readVideoInfo(*movie);
    ASSERT_TRUE(info);
    EXPECT_GT(info->duration, 8);
    // An H.264 track: its sample entry is "avc1".
    std::ifstream in(*movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find("avc1"), std::string::npos);

    // Back reports the save.
    screen->btnBack.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitForEvents("shareBack", 1));
    EXPECT_EQ(Json::parse(loggedEvents("shareBack").at(0))["appSave"], true);
}

TEST_F(ResultScreenTests, AComparisonVideoThatCannotBeMadeSaysSoAndIsTriedAgain) {
    // A small photo: the video takes its size, and every frame is encoded.
    QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.set(gfx::resampled(fixturePicture("astronaut.png"), 192, 192));
    auto [cid, url] = finishedEffect();
    auto& original = QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg;
    const auto photo = original.get();
    ASSERT_TRUE(photo);
    // Without the photo before the effect no video can be written.
    original.set(std::nullopt);
    auto screen = pushResult(cid, url);
    ASSERT_TRUE(screen);
    selectTab(*screen, 1);
    ASSERT_TRUE(until([&] { return ui::testing::Driver::isVisible(*screen->lblVideoFailed.lock()); }));
    EXPECT_NE(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->indicatorImgView.lock())) << "no endless spinner";
    EXPECT_EQ(screen->lblVideoFailed.lock()->text(), "The comparison video could not be made.");
    ASSERT_TRUE(ui::testing::Driver::isVisible(*screen->btnVideoRetry.lock()));

    original.set(photo);
    ASSERT_TRUE(driver.tap(*screen->btnVideoRetry.lock()));
    ASSERT_TRUE(until([&] { return screen->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->viewVideoFailed.lock()));
    EXPECT_TRUE(screen->saveUrl);
}

TEST_F(ResultScreenTests, WhileTheVideoIsMadeTheSpinnerKeepsTurningAndTheTabsAnswer) {
    // A photo large enough that the video is made over a few real seconds.
    QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.set(gfx::resampled(fixturePicture("astronaut.png"), 720, 720));
    auto screen = resultOfAFinishedEffect();
    ASSERT_TRUE(screen);
    selectTab(*screen, 1);
    ASSERT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    auto spinner = screen->indicatorImgView.lock();
    ASSERT_TRUE(ui::testing::Driver::isVisible(*spinner));
    auto angle = [&] {
        return std::get<double>(*ui::Layer::value(spinner->layer()->presentation(), "transform.rotation.z"));
    };
    // The main queue is pumped by hand while the frames are made on their own queue:
    // each step turns the spinner by the clock's share of a turn a second.
    constexpr double kStep = 1.0 / 60, kTurn = 2 * std::numbers::pi;
    double last = angle();
    for (int i = 0; i < 30; ++i) {
        driver.advance(kStep);
        const double turned = std::fmod(angle() - last + kTurn, kTurn);
        EXPECT_NEAR(turned, kTurn * kStep, 1e-6) << "step " << i;
        last = angle();
    }
    // Drawn at two instants a quarter turn apart, the spinner looks different.
    const gfx::Rect box = driver.frameInWindow(*spinner);
    const double scale = driver.render().scale();
    auto spinnerPixels = [&] {
        return *gfx::croppedPixels(driver.render(), {box.minX() * scale, box.minY() * scale, box.width() * scale,
                                                     box.height() * scale});
    };
    const gfx::Image first = spinnerPixels();
    driver.advance(0.25);
    EXPECT_FALSE(spinnerPixels().bitmap() == first.bitmap());
    // The tabs answer meanwhile, and the video is still being made.
    selectTab(*screen, 0);
    EXPECT_FALSE(screen->imageContainerView.lock()->isHidden());
    selectTab(*screen, 1);
    EXPECT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    ASSERT_TRUE(until([&] { return screen->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    EXPECT_TRUE(screen->videoPlayerView.lock()->queuePlayer);

    // Once the video is there nothing turns beneath it: with no new frame of the video,
    // nothing of its box is drawn again (so nothing of it presented), however the clock
    // moves, and nothing animates to keep the window drawing at the display's pace.
    auto player = screen->videoPlayerView.lock();
    ASSERT_TRUE(until([&] { return player->playerLayer->isReadyForDisplay(); }));
    player->pause();
    // A frame asked for before the pause still comes.
    const auto item = player->queuePlayer->currentItem();
    ASSERT_TRUE(until([&] { return !item->isDecoding(); }));
    driver.settle();
    ui::IncrementalRenderer frames;
    gfx::Bitmap pixels(200, 400, gfx::PixelLayout::bgra8Premultiplied);
    EXPECT_FALSE(frames.render(pixels, *driver.window()->layer(), 0.5, gfx::Appearance::light).empty());
    const gfx::Rect video = driver.frameInWindow(*screen->videoContainerView.lock());
    const gfx::Rect boxPixels{video.minX() / 2, video.minY() / 2, video.width() / 2, video.height() / 2};
    for (int i = 0; i < 3; ++i) {
        driver.advance(0.25);
        for (const auto& drawn : frames.render(pixels, *driver.window()->layer(), 0.5, gfx::Appearance::light))
            EXPECT_FALSE(drawn.intersects(boxPixels)) << "step " << i;
    }
    EXPECT_FALSE(frames.animating());
    // Made again, the spinner shows while it is made.
    screen->createComparisonVideo();
    EXPECT_TRUE(ui::testing::Driver::isVisible(*spinner));
    ASSERT_TRUE(until([&] { return screen->videoState == QuorVestiroCore::VideoOutputState::ready; }));
}

// The encoder's start waits for the screen's arrival: a picture that comes while the
// screen still slides in starts the video (whose writer first clears the last one's
// files) only once the slide is over.
TEST_F(ResultScreenTests, AVideoAskedForWhileTheScreenSlidesInStartsOnceItHasArrived) {
    auto [cid, url] = finishedEffect();
    const auto video = core::documentsDirectory() / "OutputVideo.mp4";
    std::filesystem::create_directories(video.parent_path());
    std::ofstream(video) << "the last video";
    navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    navigation->setNavigationBarHidden(true, false);
    driver.show(navigation);
    auto screen = std::dynamic_pointer_cast<ShareEffectVC>(ui::Storyboard::instantiate("Share", "ShareEffectVC"));
    ASSERT_TRUE(screen);
    screen->data = std::make_shared<ShareEffectVMData>(cid, url, "cartoon", "cartoon_classic", 358, 358);
    navigation->pushViewController(screen, true);
    // The clock all but stands still, so the slide goes on while the picture comes.
    ASSERT_TRUE(driver.runUntilAlongsideRealWork([&] { return !screen->imageView.lock()->image().empty(); },
                                                 kServerWork, 1e-4, 1e-4));
    EXPECT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    EXPECT_TRUE(std::filesystem::exists(video)) << "no writer yet";
    driver.advance(1);
    ASSERT_EQ(navigation->topViewController(), screen);
    ASSERT_TRUE(until([&] { return screen->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    EXPECT_GT(std::filesystem::file_size(video), 1000u);
}

// Home while the video is made stops it: its half-written file goes at once rather
// than being finished, and the next result screen gets its own video.
TEST_F(ResultScreenTests, LeavingWhileTheVideoIsMadeStopsItAndTheNextScreenStillGetsOne) {
    auto& original = QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg;
    original.set(gfx::resampled(fixturePicture("astronaut.png"), 720, 720));
    auto screen = resultOfAFinishedEffect();
    ASSERT_TRUE(screen);
    selectTab(*screen, 1);
    ASSERT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    const auto video = core::documentsDirectory() / "OutputVideo.mp4";
    // The writer builds the file under a temporary name beside it until it is whole.
    const auto writing = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(video.parent_path(), ec))
            if (entry.path().filename().string().starts_with(core::atomicWriteTemporaryPrefix(video))) return true;
        return false;
    };
    ASSERT_TRUE(until(writing)) << "the writer opened its file";
    std::weak_ptr<ShareEffectVC> left = screen;
    screen->btnHome.lock()->sendActions(ui::ControlEvent::touchUpInside);
    screen.reset();
    driver.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_TRUE(left.expired());
    // Finishing 721 frames of 720 px takes seconds; stopping takes a frame.
    EXPECT_TRUE(until([&] { return !writing(); })) << "the video went on after its screen";
    EXPECT_FALSE(std::filesystem::exists(video)) << "a stopped video never takes its name";

    original.set(gfx::resampled(fixturePicture("astronaut.png"), 192, 192));
    auto next = resultOfAFinishedEffect();
    selectTab(*next, 1);
    ASSERT_TRUE(until([&] { return next->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    EXPECT_TRUE(std::filesystem::exists(video));
}

// Share on the Video tab while the video is made is not lost: the sheet offers
// the clip what a picture is offered once it is ready.
TEST_F(ResultScreenTests, ShareWhileTheVideoIsMadeOpensTheClipsSheetOnceItIsReady) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto screen = resultOfAFinishedEffect();
    ASSERT_TRUE(screen);
    selectTab(*screen, 1);
    ASSERT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::creating);
    screen->btnShare.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.settle();
    EXPECT_FALSE(presented()) << "nothing to share yet";
    std::shared_ptr<ui::ActivityViewController> sheet;
    ASSERT_TRUE(until([&] { return (sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(presented())) != nullptr; }));
    EXPECT_EQ(screen->videoState, QuorVestiroCore::VideoOutputState::ready);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    const auto* file = std::get_if<std::filesystem::path>(&sheet->activityItems()[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "EffectSaveVideo.mp4");
    EXPECT_EQ(sheet->availableActivities(), (std::vector{ui::ActivityType::saveToCameraRoll, ui::ActivityType::saveToFiles,
                                                        ui::ActivityType::openWithDesktop}));
    sheet->cancel();
    driver.advance(1);

    // Left for the Image tab before the video is ready, a tap shares nothing later.
    auto next = resultOfAFinishedEffect();
    selectTab(*next, 1);
    next->btnShare.lock()->sendActions(ui::ControlEvent::touchUpInside);
    selectTab(*next, 0);
    ASSERT_TRUE(until([&] { return next->videoState == QuorVestiroCore::VideoOutputState::ready; }));
    driver.advance(1);
    EXPECT_FALSE(presented());
}

TEST_F(ResultScreenTests, ShareOutcomesNameTheirPlatformAndHomeReportsNoSave) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto screen = resultOfAFinishedEffect();
    for (bool save : {false, true}) {
        screen->btnShare.lock()->sendActions(ui::ControlEvent::touchUpInside);
        driver.settle();
        auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(presented());
        ASSERT_TRUE(sheet);
        if (save) {
            auto row = sheet->buttonFor(ui::ActivityType::saveToCameraRoll);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->title(ui::ControlState::normal), "Save");
            row->sendActions(ui::ControlEvent::touchUpInside);
        } else {
            sheet->cancel();
        }
        driver.advance(1);
    }
    ASSERT_TRUE(waitForEvents("appShare", 2));
    auto shares = loggedEvents("appShare");
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(Json::parse(shares[0])["platform"], "Other_Apps");
    EXPECT_EQ(Json::parse(shares[1])["platform"], "Save");
    EXPECT_EQ(Json::parse(shares[1])["src"], "img");
    // A save through the sheet is no save of the screen.
    EXPECT_EQ(libraryCount(), 1u);
    EXPECT_FALSE(screen->imageSaved);
    screen->btnHome.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    ASSERT_TRUE(waitForEvents("shareHome", 1));
    EXPECT_EQ(Json::parse(loggedEvents("shareHome").at(0))["appSave"], false);
}

// Before any answer about the library, Save asks for leave to add; allowed,
// the picture is saved and the screen says so; refused, the warning explains.
TEST_F(ResultScreenTests, TheFirstSaveAsksToAddToThePhotosAndConfirmsOnTheScreen) {
    photos::AuthorizationStatus answer{};
    std::vector<photos::AccessLevel> asked;
    photos::PhotoLibrary::setAuthorizationPrompt(
        [&](photos::AccessLevel level, std::function<void(photos::AuthorizationStatus)> reply) {
            asked.push_back(level);
            reply(answer);
        });
    auto [cid, url] = finishedEffect();
    for (auto given : {photos::AuthorizationStatus::authorized, photos::AuthorizationStatus::denied}) {
        authorizePhotos(photos::AuthorizationStatus::notDetermined);
        answer = given;
        asked.clear();
        auto screen = pushResult(cid, url);
        ASSERT_TRUE(until([&] { return !screen->imageView.lock()->image().empty(); }));
        const bool allowed = given == photos::AuthorizationStatus::authorized;
        const auto saved = libraryCount();
        ASSERT_TRUE(driver.tap(*screen->btnSave.lock()));
        ASSERT_TRUE(until([&] { return allowed ? !screen->viewSaved.lock()->isHidden() : warning() != nullptr; }))
            << "allowed " << allowed;
        EXPECT_EQ(asked, std::vector{photos::AccessLevel::addOnly});
        EXPECT_EQ(libraryCount(), saved + (allowed ? 1 : 0));
        if (!allowed) {
            EXPECT_TRUE(screen->viewSaved.lock()->isHidden());
            continue;
        }
        EXPECT_EQ(screen->lblInfo.lock()->text(), "Saved to Photos");
        const auto banner = driver.frameInWindow(*screen->viewSaved.lock());
        EXPECT_TRUE(driver.window()->bounds().contains(banner));
        if (auto prompt = std::dynamic_pointer_cast<ui::AlertController>(presented()))
            prompt->buttonFor("Not really")->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(2.1);
        EXPECT_TRUE(screen->viewSaved.lock()->isHidden()) << "the confirmation is short";
    }
}

TEST_F(ResultScreenTests, FourKWarningsRetryOrOpenSettingsAndRefusedAccessSavesNothing) {
    auto screen = resultOfAFinishedEffect();
    authorizePhotos(photos::AuthorizationStatus::denied);
    screen->btnSaveIn4k.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.settle();
    auto shown = warning();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(requestsTo(kSuperResPath).empty());
    std::vector<std::string> opened;
    ui::Application::shared().registerScheme("app-settings", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    shown->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    EXPECT_EQ(opened.size(), 1u);
    ui::Application::shared().unregisterScheme("app-settings");

    // A failed state fetch: somethingWrong, whose first button retries with the overlay.
    authorizePhotos(photos::AuthorizationStatus::authorized);
    server_->addFault("GET", kStatePath, devserver::Fault::respond(500, R"({"error":{"message":"down"}})"));
    screen->btnSaveIn4k.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return screen->viewModel()->lastImageId.has_value(); }));
    driver.advance(3);
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    EXPECT_EQ(screen->viewModel()->error, ShareEffectError::superResError);
    server_->clearFaults();
    const auto posted = requestsTo(kSuperResPath).size();
    warning()->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return requestsTo(kSuperResPath).size() == posted + 1; }));
    EXPECT_TRUE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
}

TEST_F(ResultScreenTests, PinchZoomsAroundItsMiddleNeverBelowTheLaidOutSizeAndSnapsBack) {
    auto screen = pushResult(std::nullopt, std::nullopt);
    auto box = screen->imageContainerView.lock();
    const auto frame = driver.frameInWindow(*box);
    driver.pinch({frame.midX(), frame.midY()}, 60, 120, 0.3, 10);
    EXPECT_TRUE(box->transform().isIdentity());
    EXPECT_EQ(screen->scaleValue, 1);
    EXPECT_TRUE(screen->viewSwipeInfoContainer.lock()->isHidden());
    EXPECT_TRUE(QuorVestiroCore::VestiroSessionKeeper::shared().swipeInfoSeen.get());
    // Pinched smaller than laid out, it stays at the laid-out size.
    driver.pinch({frame.midX(), frame.midY()}, 120, 40, 0.3, 10);
    EXPECT_TRUE(box->transform().isIdentity());
    EXPECT_EQ(screen->scaleValue, 1);
    // On the Video tab a pinch does nothing.
    selectTab(*screen, 1);
    QuorVestiroCore::VestiroSessionKeeper::shared().swipeInfoSeen.set(false);
    driver.pinch({frame.midX(), frame.midY()}, 60, 120, 0.3, 10);
    EXPECT_FALSE(QuorVestiroCore::VestiroSessionKeeper::shared().swipeInfoSeen.get());
}

TEST_F(ResultScreenTests, TheTabsAreAFullyRoundedPillWithAnInsetMainColourSelection) {
    auto tabs = ui::View::make<CustomSegmentedControl>(std::vector<std::string>{"Image", "Video"});
    tabs->setFrame({0, 0, 220, 40});
    tabs->setSelectedSegmentIndex(1);
    tabs->layoutIfNeeded();
    EXPECT_EQ(tabs->layer()->cornerRadius(), 20);
    auto indicator = tabs->selectionIndicator();
    const auto segment = tabs->segmentRect(1);
    EXPECT_EQ(indicator->frame(), gfx::Rect(segment.minX() + 2 + 5, 2 + 5, segment.width() - 4 - 10, 40 - 4 - 10));
    EXPECT_EQ(indicator->layer()->cornerRadius(), indicator->bounds().height() / 2);
    auto pixel = indicator->image().bitmap().bitmap().colorAt(0, 0);
    auto main = QuorVestiroCore::namedColor("VestiroMainColor", gfx::Appearance::light);
    ASSERT_TRUE(pixel && main);
    EXPECT_NEAR(pixel->red, main->red, 0.01);
    EXPECT_NEAR(pixel->blue, main->blue, 0.01);
    // A user's switch does not slide the indicator.
    driver.show(std::make_shared<ui::ViewController>());
    driver.window()->rootViewController()->view()->addSubview(tabs);
    driver.settle();
    const auto at = driver.frameInWindow(*tabs);
    const auto first = tabs->segmentRect(0);
    driver.tap(gfx::Point{at.minX() + first.midX(), at.minY() + first.midY()});
    driver.settle();
    EXPECT_EQ(tabs->selectedSegmentIndex(), 0);
    EXPECT_FALSE(indicator->layer()->animation("SelectionBounds"));
}

} // namespace
