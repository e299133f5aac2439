// The AI features from the dashboard to their end, as a user takes them: the
// bundled settings and feed, the local services server program and the
// application's own wiring. Each road taps the feature's entry, goes through
// its steps and photo imports to the creating screen, waits out the job's
// minutes and ends on the result saved: packs with Save All, or the clip.

#include "FeatureRoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/packs/StickerExport.hpp"
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/results/video/ShareVideoVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "media/Player.hpp"
#include "ui/Application.hpp"
#include "ui/TableView.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;
using namespace Pictora;
using namespace QuorAITrainedFlow;

namespace {

// Takes each AI feature from its dashboard card to a saved result, against a devserver started
// inside the test. A road writes selfies, launches to the dashboard, taps a feed entry, answers
// the gender and skin steps, imports photos and waits for the created screen, which is then cast
// to packs or a clip. Later parts go back to the dashboard and reopen the finished job from the
// history. FaceSwapKeeper and AITrainedFlowKeeper hold the job and its results between screens, so
// the tests read them to check what the steps stored. The order matters: a helper expects the
// screen the previous one left on top.
class AIFeatureRoadTest : public roadtest::FeatureRoadTest {
protected:
    // The sticker test registers a handler that captures one of its local variables by reference,
    // so the scheme must not stay registered after that test. The call is made for every test,
    // including those that registered nothing.
    void TearDown() override {
        ui::Application::shared().unregisterScheme("whatsapp");
        FeatureRoadTest::TearDown();
    }

    // An empty weak pointer locks to null, which makes goHome send the Escape key instead of
    // tapping a button.
    static inline const std::weak_ptr<ui::Button> kEscape{};

    // The history from the dashboard's button.
    std::shared_ptr<HistoryVC> openHistory(DashboardVC& home) {
        // The history button belongs to the dashboard, so callers go home first; a different top
        // screen is reported here rather than as a puzzling failure later.
        EXPECT_EQ(navigation->topViewController().get(), &home);
        tap(*home.historyBtn()->customView);
        return topAs<HistoryVC>();
    }
    // The screen's button that goes back to the dashboard, or the Escape key (as the desktop's back).
    void goHome(const std::weak_ptr<ui::Button>& button) {
        // A button whose screen has already been destroyed also locks to null and falls back to
        // Escape.
        if (auto b = button.lock())
            tap(*b);
        else
            window_->sendKey(ui::KeyCode::escape);
        // One controller left on the stack means the dashboard alone. On failure the message names
        // the screen that stayed on top, and the helper returns without settling.
        ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; })) << topName();
        settle();
    }

    // The result clip playing, then saved into the photo folder.
    void saveClip(ShareVideoVC& screen) {
        // The player view and its queue player can appear at different times, so each is checked
        // before the rate is read; a rate above zero means playback has started.
        ASSERT_TRUE(await([&] {
            auto player = screen.videoPlayerView.lock();
            return player && !player->isHidden() && player->queuePlayer && player->queuePlayer->rate() > 0;
        })) << "the clip does not play";
        // Ten seconds of clock time let a short clip reach its end, so a rate still above zero
        // afterwards shows that it started over.
        clock.advance(10);
        EXPECT_GT(screen.videoPlayerView.lock()->queuePlayer->rate(), 0) << "the clip plays on in a loop";
        // Counted just before the tap, because the library already holds the selfies and perhaps
        // earlier saves. The check is for one file more, which lets the same clip be saved a
        // second time from the history.
        const auto before = libraryCount();
        tap(*screen.btnSave.lock());
        // The screen's flag and the file are both awaited, as either alone could be true without
        // the other.
        ASSERT_TRUE(await([&] { return screen.imageSaved && libraryCount() == before + 1; }));
        answerRatingPrompt();
    }

    // The animated video's road from its dashboard card through its style
    // screen to the result clip (the style screen's picture saved as `shot`).
    std::shared_ptr<ShareVideoVC> makeAnAnimatedVideo(DashboardVC& home, const std::string& shot = {}) {
        tapFeedEntry(home, "studio-motion");
        // The false picks the woman and 0 the first skin, which decides the styles offered on the
        // next screen.
        chooseGenderAndSkin(false, 0);
        importSelfies(2);
        // The styles that fit a woman of porcelain skin, their stills and clips from the server.
        auto styles = topAs<SelectStyleVC>();
        // A fatal gtest assertion cannot be used in a function that returns a value, so a missing
        // screen is recorded here and null is returned for the caller to assert on.
        EXPECT_TRUE(styles);
        if (!styles)
            return nullptr;
        auto grid = styles->styleCollection.lock();
        // Exactly two cells must be visible, each with its still loaded and its clip view showing.
        // The cells are fetched again on each pass, since the grid may still be filling.
        EXPECT_TRUE(await([&] {
            auto cells = grid->visibleCells();
            return cells.size() == 2 && std::ranges::all_of(cells, [](const auto& cell) {
                       auto c = std::dynamic_pointer_cast<SelectStyleCell>(cell);
                       return c && !c->imgView.lock()->image().empty() && !c->videoView.lock()->isHidden();
                   });
        })) << "stills and looping clips";
        tap(*grid->cellForItem(ui::IndexPath::forItem(0, 0)));
        // Taken after the tap, so the picture shows the first style as chosen; an empty name skips
        // it.
        if (!shot.empty())
            saveScreenshot(shot);
        EXPECT_TRUE(styles->btnContinue.lock()->isEnabled());
        tap(*styles->btnContinue.lock());
        // The cast gives null when creation ended on another kind of screen, such as packs.
        return std::dynamic_pointer_cast<ShareVideoVC>(createdResult());
    }

    // Every saved picture is a picture.
    void expectSavedPicturesDecode() {
        // The folder also holds the selfies the test wrote, hidden files and clips, none of which
        // are pictures made by the feature, so they are passed over. Call it after a save, as a
        // folder without results has nothing to check.
        for (const auto& entry : std::filesystem::directory_iterator(library())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("selfie") || name.starts_with(".") || entry.path().extension() == ".mp4")
                continue;
            // Decoding is what proves the file whole; its presence and name would not reveal a
            // truncated or empty download.
            auto picture = gfx::loadImage(entry.path());
            EXPECT_TRUE(picture && picture->pixelWidth() > 0) << name;
        }
    }
};

} // namespace

TEST_F(AIFeatureRoadTest, AIAvatarsGoThroughGenderAndSelfiesToPacksWhosePicturesAreSavedSharedAndKept) {
    // Declared first and so destroyed last among the locals, which keeps the server there for the
    // screens held below.
    devservertest::RunningDevserver server;
    writeSelfies(10);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "tool-ai-avatar");
    // No skin is passed because this feature does not ask for one, and the title counts two steps;
    // the mix, which does ask, counts three.
    chooseGenderAndSkin(false, std::nullopt, "Step 1 of 2");
    // A reference to the shared job, read before the photos are imported: the card has already set
    // the collection and the gender step the single person.
    auto& job = FaceSwapKeeper::shared();
    EXPECT_EQ(job.collection, "ai_avatar");
    ASSERT_EQ(job.people.size(), 1u);
    EXPECT_EQ(job.people[0]->gender, "female");
    importSelfies(10);
    auto packs = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(packs);
    EXPECT_EQ(text(packs->lblTitle), "Portraits");
    ASSERT_TRUE(packPicturesShown(*packs));
    saveScreenshot("road-avatar-packs.png");
    saveAll(*packs);
    expectSavedPicturesDecode();

    // One picture opened from its cell and saved on its own.
    tap(*packs->collectionView.lock()->cellForItem({1, 0}));
    auto share = topAs<ShareAvatarVC>();
    ASSERT_TRUE(share);
    // The pager's cell may not exist yet, and its picture arrives later still, so both are awaited
    // before the screenshot and the save.
    ASSERT_TRUE(await([&] {
        auto shown = std::dynamic_pointer_cast<ShareAvatarCell>(share->previewCollection.lock()->cellForItem({0, 0}));
        return shown && !shown->imgView.lock()->image().empty();
    })) << "the picture in the pager";
    saveScreenshot("road-avatar-share.png");
    // Saved in 4K: four times the picture's size each way.
    const auto before = libraryCount();
    tap(*share->btnSaveIn4k.lock());
    ASSERT_TRUE(await([&] { return share->imageSaved && libraryCount() == before + 1; }));
    EXPECT_TRUE(share->isSuperRes);
    const auto saved = share->viewModel()->changeRequest();
    ASSERT_TRUE(saved);
    // The picture opened above is the first of the share items, so its address leads to the
    // original the upscale is measured against.
    const auto& picture = packs->viewModel()->shareItems->front();
    ASSERT_TRUE(picture->url);
    // The original is fetched anew from the server and decoded, giving its real pixel size rather
    // than that of a view's scaled copy. A side of 512 pixels, for example, would have to be saved
    // as 2048.
    auto original = gfx::decodeImage(core::dataFromString(get(*picture->url).body));
    ASSERT_TRUE(original);
    EXPECT_EQ(saved->image.pixelWidth(), original->pixelWidth() * 4);
    EXPECT_EQ(saved->image.pixelHeight(), original->pixelHeight() * 4);
    answerRatingPrompt();
    goHome(share->btnHome);

    // The finished job in the history opens the same packs.
    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto table = history->avatarTableView.lock();
    ASSERT_TRUE(advance([&] { return table->numberOfRows(0) == 1 && table->cellForRow(ui::IndexPath::forItem(0, 0)); }));
    // The row is looked up on each pass, because a table that reloads may replace the cell while
    // its picture is still loading.
    ASSERT_TRUE(await([&] {
        auto row = std::dynamic_pointer_cast<HistoryPackCell>(table->cellForRow(ui::IndexPath::forItem(0, 0)));
        return row && row->imageView(1) && !row->imageView(1)->image().empty();
    })) << "the pack's first picture in its row";
    saveScreenshot("road-avatar-history.png");
    tap(*table->cellForRow(ui::IndexPath::forItem(0, 0)));
    auto again = topAs<PacksVC>();
    ASSERT_TRUE(again);
    EXPECT_TRUE(packPicturesShown(*again));
    // The first packs screen has left the stack, but the local pointer keeps it alive, so the
    // reopened job can be compared with it.
    EXPECT_EQ(again->viewModel()->shareItems->size(), packs->viewModel()->shareItems->size());
    // Its pictures open one by one there too, and go back to the packs.
    tap(*again->collectionView.lock()->cellForItem({1, 0}));
    auto one = topAs<ShareAvatarVC>();
    ASSERT_TRUE(one);
    ASSERT_TRUE(await([&] {
        auto shown = std::dynamic_pointer_cast<ShareAvatarCell>(one->previewCollection.lock()->cellForItem({0, 0}));
        return shown && !shown->imgView.lock()->image().empty();
    })) << "the picture in the pager";
    // Counted afresh, since Save All and the 4K save have already added files.
    const auto beforeOne = libraryCount();
    tap(*one->btnSave.lock());
    ASSERT_TRUE(await([&] { return one->imageSaved && libraryCount() == beforeOne + 1; }));
    answerRatingPrompt();
    tap(*one->btnBack.lock());
    // Compared by identity: going back must uncover the packs screen opened from the history, not
    // build another.
    ASSERT_TRUE(topAs<PacksVC>() == again);

    tap(*again->leftBarButton.lock());
    ASSERT_TRUE(topAs<HistoryVC>() == history);
    goHome(kEscape);

    // The finished job left a profile: the next pack offers it in a popover,
    // a new profile going to the gender step and the kept one making a pack from it.
    const auto profile = AITrainedFlowKeeper::shared().vestiroAIProfile();
    // The model id is checked here because the last part of the test depends on it: the kept
    // profile's pack has to be made from this same model.
    ASSERT_TRUE(profile && profile->modelId);
    tapFeedEntry(*home, "tool-ai-avatar");
    auto sheet = presentedAs<AIProfileSelectionVC>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::popover);
    EXPECT_TRUE(await([&] { return !sheet->imgCurrentProfile.lock()->image().empty(); })) << "the profile's picture";
    saveScreenshot("road-avatar-profile.png");
    // Tapping a profile button makes the choice and Continue acts on it, so both taps are needed.
    tap(*sheet->btnNewProfile.lock());
    tap(*sheet->btnContinue.lock());
    auto gender = topAs<SelectGenderVC>();
    ASSERT_TRUE(gender);
    EXPECT_EQ(text(gender->lblTitle), "Step 1 of 2");
    // The new profile is abandoned at its first step, leaving the dashboard on top so that the
    // same entry can be tapped again.
    goHome(kEscape);

    tapFeedEntry(*home, "tool-ai-avatar");
    // The earlier popover is gone, so the pointer is filled again with the one now presented.
    sheet = presentedAs<AIProfileSelectionVC>();
    ASSERT_TRUE(sheet);
    tap(*sheet->btnCurrentProfile.lock());
    tap(*sheet->btnContinue.lock());
    // With the kept profile there is no gender step and no import; the road goes from Continue
    // straight to creating.
    auto second = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(second);
    // The job must carry the profile's model and gender although neither was entered this time,
    // which shows that they came from what the first job left behind.
    EXPECT_EQ(FaceSwapKeeper::shared().modelId, profile->modelId);
    ASSERT_EQ(FaceSwapKeeper::shared().people.size(), 1u);
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->gender, profile->gender);
    saveAll(*second);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, AIMixGoesThroughGenderSkinAndTwoPhotosToPacksSavedWhole) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "trend-mix");
    // The true picks the man and 1 the second skin; the two checks on the person below show the
    // words these choices become. The skin step makes this a road of three steps.
    chooseGenderAndSkin(true, 1, "Step 1 of 3");
    auto& job = FaceSwapKeeper::shared();
    EXPECT_EQ(job.collection, "mix_duo");
    ASSERT_EQ(job.people.size(), 1u);
    EXPECT_EQ(job.people[0]->gender, "male");
    EXPECT_EQ(job.people[0]->skin, "caucasian skin");
    importSelfies(2);
    auto packs = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(packs);
    EXPECT_EQ(text(packs->lblTitle), "Duo Portrait");
    ASSERT_TRUE(packPicturesShown(*packs));
    // Save All comes before the decode check, which reads what the save has put in the folder.
    saveAll(*packs);
    expectSavedPicturesDecode();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, AIMixVideoGoesFromItsCardToAClipThatPlaysIsSavedAndIsKeptInTheHistory) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "motion-video");
    // The step title is left out here, so the helper is given no text to compare.
    chooseGenderAndSkin(false, 0);
    importSelfies(2);
    auto video = std::dynamic_pointer_cast<ShareVideoVC>(createdResult());
    ASSERT_TRUE(video);
    saveClip(*video);
    saveScreenshot("road-mix-video.png");
    goHome(video->btnHome);

    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    // Clips are kept in a collection of their own, apart from the table that lists the packs.
    auto videos = history->animateDiffCollectionView.lock();
    std::shared_ptr<ui::CollectionViewCell> cell;
    // The cell found by the condition is kept for the tap that follows, which saves a second
    // lookup.
    ASSERT_TRUE(advance([&] { return (cell = videos->cellForItem(ui::IndexPath::forItem(0, 0))) != nullptr; }));
    tap(*cell);
    auto again = topAs<ShareVideoVC>();
    ASSERT_TRUE(again);
    // The reopened clip passes the same checks as the new one: it plays, keeps playing and adds
    // one more file to the library.
    saveClip(*again);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, AFaceSwapLeftCreatingIsFinishedByTheHistoryAndEndsOnPacksSavedWhole) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "studio-swap");
    chooseGenderAndSkin(false, 2);
    importSelfies(2);
    auto creating = topAs<UploadPhotoVC>();
    ASSERT_TRUE(creating);
    // Leaving has to wait for the create state; before it the photos may still be on their way and
    // there would be no job for the history to finish.
    ASSERT_TRUE(await([&] { return creating->viewModel()->pageState == ImportPageState::create; }));
    // The user does not wait: Hide, then the history, which asks about the job each minute.
    goHome(creating->leftBarButton);
    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto table = history->avatarTableView.lock();
    // A reference to the history's own list, so the state changes it makes are visible below; it
    // stays valid while the history screen is held.
    const auto& jobs = history->viewModel()->avatarResults;
    ASSERT_EQ(jobs.size(), 1u);
    // The server must be done before the clock moves on. Otherwise the minute's question could
    // find the job unfinished, and nothing here would move the clock to the next one.
    ASSERT_TRUE(serverEnded(*jobs.front()));
    clock.advance(60);
    // Waiting for any end and then checking which one makes a failed job show up as such instead
    // of as a timeout.
    ASSERT_TRUE(await([&] { return jobs.front()->state != ResultState::creating; }));
    ASSERT_EQ(jobs.front()->state, ResultState::endSuccess);
    // The record can change before the table has rebuilt its row, so the row is awaited
    // separately.
    ASSERT_TRUE(advance([&] { return table->cellForRow(ui::IndexPath::forItem(0, 0)) != nullptr; }));
    tap(*table->cellForRow(ui::IndexPath::forItem(0, 0)));
    auto packs = topAs<PacksVC>();
    ASSERT_TRUE(packs);
    EXPECT_EQ(text(packs->lblTitle), "Through the Eras");
    ASSERT_TRUE(packPicturesShown(*packs));
    saveScreenshot("road-face-swap-packs.png");
    saveAll(*packs);
    expectSavedPicturesDecode();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, FluxGoesThroughGenderAndSelfiesToPacksSavedWhole) {
    devservertest::RunningDevserver server;
    writeSelfies(10);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "studio-flux");
    chooseGenderAndSkin(true, std::nullopt, "Step 1 of 2");
    importSelfies(10);
    // Created with the served collection's minutes.
    auto creating = creatingScreen();
    ASSERT_TRUE(creating);
    // The collection is looked up in the configuration the session received, so the expected
    // minutes follow the served value instead of a number written in the test.
    const auto collection = QuorVestiroCore::findCollection(
        QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.get(), "flux", "flux_dream");
    ASSERT_TRUE(collection && collection->process_time);
    EXPECT_EQ(creating->viewModel()->MAX_PROCESS_MIN, *collection->process_time);
    // The label is built from the same value: 12 minutes would have to read "12 min".
    EXPECT_EQ(text(creating->lblProgressDesc), std::to_string(*collection->process_time) + " min");
    // Taken while the job is still being created, to be compared later with the record the packs
    // screen shows and with the one in the store.
    const auto record = creating->viewModel()->currentResult;
    ASSERT_TRUE(record && record->correlation);

    // The creating screen is already in hand, so the wait continues from it rather than looking
    // for it again.
    auto packs = std::dynamic_pointer_cast<PacksVC>(resultOf(creating));
    ASSERT_TRUE(packs);
    EXPECT_EQ(text(packs->lblTitle), "Dreamscape");
    EXPECT_EQ(packs->viewModel()->currentResult, record);
    ASSERT_TRUE(packPicturesShown(*packs));
    saveAll(*packs);
    expectSavedPicturesDecode();
    // The finished job is what the store keeps for the history.
    auto stored = AITrainedFlowKeeper::storedData(AITrainedFlowKeeper::Keys::avatarResults);
    ASSERT_TRUE(stored);
    // What is read is the stored data itself, not the keeper's objects in memory, so this covers
    // the way the record is written.
    auto list = core::Json::parse(core::stringFromData(*stored));
    ASSERT_TRUE(list.is_array() && list.size() == 1);
    EXPECT_EQ(list[0]["correlation"], *record->correlation);
    // The state is stored as an object with the state's name as its key, hence the test for a key
    // rather than for a value.
    EXPECT_TRUE(list[0]["state"].contains("endSuccess"));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, AnAnimatedVideoGoesThroughItsStyleScreenToAClipThatPlaysAndIsSaved) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto video = makeAnAnimatedVideo(*home, "road-style-selection.png");
    ASSERT_TRUE(video);
    // The save comes before the screenshot because it first waits until the clip is playing.
    saveClip(*video);
    saveScreenshot("road-animated-video.png");
    EXPECT_EQ(server.stop(), 0);
}

// The history's animated video with the server gone: its card stops turning
// and says so; opened, the screen says the download failed, and after Cancel
// shows no player, no Save or Share of nothing, and a Try Again.
TEST_F(AIFeatureRoadTest, AnAnimatedVideoOfTheHistoryWhoseServerIsGoneSaysItsDownloadFailed) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto video = makeAnAnimatedVideo(*home);
    ASSERT_TRUE(video);
    goHome(video->btnHome);
    video.reset();
    // Asserted rather than expected: everything below depends on the server being gone. The clip's
    // screen is let go first, so the test does not keep its player alive.
    ASSERT_EQ(server.stop(), 0);

    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto videos = history->animateDiffCollectionView.lock();
    std::shared_ptr<HistoryAnimateDiffCell> card;
    // Fetches the card anew on each call and leaves it in the outer variable, so the text checks
    // read the same cell the condition accepted. It is used again at the end, after returning from
    // the clip's screen.
    const auto cardFailed = [&] {
        card = std::dynamic_pointer_cast<HistoryAnimateDiffCell>(videos->cellForItem(ui::IndexPath::forItem(0, 0)));
        if (!card)
            return false;
        auto progress = card->imgViewAnimateDiffProgress.lock();
        // A hidden ring could still be animating, so the layer must have no animations left
        // either; the view with the message has to be showing.
        return progress->isHidden() && progress->layer()->animationKeys().empty() &&
               !card->viewCreating.lock()->isHidden();
    };
    ASSERT_TRUE(await(cardFailed)) << "the card stops turning";
    EXPECT_EQ(text(card->lblVideoTitle), "Could not be loaded");
    EXPECT_EQ(text(card->lblVideoSubtitle), "Tap to try again");
    saveScreenshot("road-history-video-not-loaded.png");

    tap(*card);
    auto screen = topAs<ShareVideoVC>();
    ASSERT_TRUE(screen);
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning);
    // The id tells this warning from others that could be presented; the title is then checked as
    // the user reads it.
    EXPECT_EQ(warning->viewModel()->warningId, ShareVideoVC::kDownloadFailedWarningId);
    EXPECT_EQ(text(warning->lblTitle), "Download Failed");
    tap(*warning->btnSecond.lock());
    // The warning has to be gone before the screen beneath is examined, and settling lets its
    // closing finish.
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));
    settle();
    EXPECT_TRUE(screen->videoPlayerView.lock()->isHidden());
    EXPECT_TRUE(screen->viewTapInfoContainer.lock()->isHidden()) << "no hint to tap an empty box";
    // There is no clip to hand over, so both buttons must be disabled, not merely without effect.
    EXPECT_FALSE(screen->btnSave.lock()->isEnabled());
    EXPECT_FALSE(screen->btnShare.lock()->isEnabled());
    EXPECT_FALSE(screen->viewVideoFailed.lock()->isHidden());
    EXPECT_TRUE(screen->indicatorImgView.lock()->isHidden());
    saveScreenshot("road-animated-video-download-failed.png");

    // Back on the history the card still says it could not be loaded.
    tap(*screen->btnBack.lock());
    ASSERT_TRUE(await([&] { return navigation->topViewController() == history; }));
    // The failed visit must not set the card turning again.
    ASSERT_TRUE(await(cardFailed));
}

TEST_F(AIFeatureRoadTest, TheTwoPersonMixGivesEachPersonACardOfPhotosAndEndsOnPacksSavedWhole) {
    devservertest::RunningDevserver server;
    writeSelfies(4);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "studio-baby");
    auto guide = topAs<ImportPhotoVC>();
    ASSERT_TRUE(guide);
    tap(*guide->btnContinue.lock());
    auto cards = topAs<ImportPhoto2VC>();
    ASSERT_TRUE(cards);
    // A reference to the shared list, so each person's photos and status are seen as the cards
    // fill them in. Card and person share the same index.
    auto& people = FaceSwapKeeper::shared().people;
    ASSERT_EQ(people.size(), 2u);
    auto grid = cards->collectionView.lock();
    for (int person = 0; person < 2; ++person) {
        auto card = std::dynamic_pointer_cast<MultiSelectionCell>(grid->cellForItem(ui::IndexPath::forItem(person, 0)));
        ASSERT_TRUE(card);
        // The model keeps a single index for the open card. A card that is already open is left
        // alone, since its header is tapped only to open it.
        if (cards->viewModel()->expandedCell != person) {
            tap(*card->btnSectionTop.lock());
            // Opening can rebuild the cells, so the card is fetched again before its buttons are
            // used; the same is done after the picker closes.
            card = std::dynamic_pointer_cast<MultiSelectionCell>(grid->cellForItem(ui::IndexPath::forItem(person, 0)));
            ASSERT_TRUE(card);
        }
        ASSERT_EQ(cards->viewModel()->expandedCell, person);
        pickPhotos(card->btnAddPhoto.lock(), 2);
        // The ids are optional and absent until something is picked, so their presence is checked
        // before their number.
        ASSERT_TRUE(await([&] { return people[person]->selectedIds && people[person]->selectedIds->size() == 2; }));
        // The picker must have closed before the card beneath it is tapped.
        ASSERT_TRUE(await([&] { return presented() == nullptr; }));
        card = std::dynamic_pointer_cast<MultiSelectionCell>(grid->cellForItem(ui::IndexPath::forItem(person, 0)));
        ASSERT_TRUE(card);
        tap(*card->btnSkin2.lock());
        // The person becomes ready once a skin is chosen on top of the two photos. Waiting here
        // keeps the second card from being started too early.
        ASSERT_TRUE(await([&] { return people[person]->status == FaceSwapPersonStatus::ready; }));
    }
    saveScreenshot("road-people-import.png");
    // Continue starts taking taps after both people are ready, and that can lag behind their
    // status.
    ASSERT_TRUE(await([&] { return cards->btnContinue.lock()->isUserInteractionEnabled(); }));
    tap(*cards->btnContinue.lock());
    auto packs = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(packs);
    EXPECT_EQ(text(packs->lblTitle), "Future Baby");
    ASSERT_TRUE(packPicturesShown(*packs));
    saveAll(*packs);
    expectSavedPicturesDecode();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AIFeatureRoadTest, AStickerPackIsExportedToTheMessengerAndSavedFromItsBar) {
    devservertest::RunningDevserver server;
    writeSelfies(1);
    // Filled by the scheme handler registered further down, which holds it by reference.
    std::vector<core::URL> sent;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "studio-stickers");
    chooseGenderAndSkin(false, 1);
    importSelfies(1);
    auto packs = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(packs);
    ASSERT_FALSE(packs->stickerBottomView.lock()->isHidden());
    ASSERT_TRUE(packPicturesShown(*packs));
    saveScreenshot("road-sticker-packs.png");

    // As on a desktop without the messenger: said at once, nothing downloaded.
    tap(*packs->stickerWhatsappButton.lock());
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->viewModel()->warningId, StickerExport::kFailedWarningId);
    // The save overlay staying hidden shows that no download was begun for an export that cannot
    // be delivered.
    EXPECT_TRUE(packs->viewSaveAll.lock()->isHidden());
    tap(*warning->btnFirst.lock());
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));

    // Registered after the first attempt, so the same button meets both cases. Returning true
    // reports the link as opened.
    ui::Application::shared().registerScheme("whatsapp", [&](const core::URL& url) {
        sent.push_back(url);
        return true;
    });
    tap(*packs->stickerWhatsappButton.lock());
    ASSERT_TRUE(await([&] { return !sent.empty(); }));
    // The link does not carry the pack itself: the value of its first query item is the path of a
    // JSON file, which the next lines read from disk.
    auto items = core::URLComponents(sent.front()).queryItems();
    ASSERT_TRUE(items && !items->empty() && items->front().value);
    std::ifstream in(*items->front().value);
    auto pack = core::Json::parse(in);
    // The prefix names the collection; what follows it is left unchecked.
    EXPECT_TRUE(pack["identifier"].get<std::string>().starts_with("mix_stickers_"));
    // Each picture address must have one sticker in the exported pack, so a picture dropped on the
    // way shows up as a lower count.
    EXPECT_EQ(pack["stickers"].size(), packs->viewModel()->allImageUrls().size());
    // The export has to take its overlay down before Save All starts, or the save could be judged
    // by the export's progress.
    ASSERT_TRUE(await([&] { return packs->viewSaveAll.lock()->isHidden(); }));
    saveAll(*packs, true);

    // The history opens the same stickers with their bar, which saves them again.
    goHome(packs->leftBarButton);
    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto table = history->avatarTableView.lock();
    ASSERT_TRUE(advance([&] { return table->numberOfRows(0) == 1 && table->cellForRow(ui::IndexPath::forItem(0, 0)); }));
    tap(*table->cellForRow(ui::IndexPath::forItem(0, 0)));
    auto again = topAs<PacksVC>();
    ASSERT_TRUE(again);
    ASSERT_FALSE(again->stickerBottomView.lock()->isHidden());
    ASSERT_TRUE(packPicturesShown(*again));
    // The true sends the save through the sticker bar. The pictures are awaited first, as the
    // reopened screen loads them again.
    saveAll(*again, true);
    EXPECT_EQ(server.stop(), 0);
}
