// A finished AI avatar job through the bundled settings, the local services
// server program and the application's wiring: its picture saved in 4K from
// the picture pager, and its clip played and saved from the result video.

#include "RoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/results/video/ShareVideoVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "media/Player.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"

using namespace QuorAITrainedFlow;
using namespace std::chrono_literals;

namespace {

class AvatarShareRoadTest : public roadtest::AvatarRoadTest {
protected:
    void TearDown() override {
        // The window lets go of its screens before the base class tears down, and the clock runs
        // on in between for work already scheduled. A test that failed before launching may have
        // no delegate or window.
        if (delegate_ && delegate_->window)
            delegate_->window->setRootViewController(nullptr);
        clock.advance(3);
        AvatarRoadTest::TearDown();
    }

    // A job of the path made from one selfie and checked until it has results.
    std::shared_ptr<AIVestiroResult> finishedJob(QuorVestiroCore::VestiroPathType path, std::optional<std::string> collection,
                                                 void (UploadPhotoVM::*check)()) {
        auto vm = startOneSelfieJob(path, std::move(collection));
        if (!vm)
            return nullptr;
        // The model goes away when this method returns; the record it worked on is shared and
        // outlives it.
        auto result = vm->currentResult;
        // One check may find the job still running, so it is asked again, each round waiting up to
        // 3 s for success: 60 rounds allow 180 s of waiting. A job that stays in another state
        // uses up the rounds and comes back as null, so callers assert before reading it.
        for (int i = 0; i < 60 && result->state != ResultState::endSuccess; ++i) {
            ((*vm).*check)();
            clock.runUntil([&] { return result->state == ResultState::endSuccess; }, 3s);
        }
        return result->state == ResultState::endSuccess ? result : nullptr;
    }

    void showDashboardPlace() {
        // An empty controller holds the dashboard's place as the root, so a share screen is pushed
        // above something. The module's scenes are registered here too, which is why both tests
        // call this before they instantiate a screen by its scene name.
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setNavigationBarHidden(true, false);
        delegate_->window->setRootViewController(navigation);
        delegate_->window->makeKeyAndVisible();
        registerModuleScenesOnce();
    }

    bool until(const std::function<bool()>& done) {
        // Each look first moves the clock on by 0.1, so work timed by it comes due while the
        // server's answers arrive; after 120 s it gives up.
        return clock.runUntil([&] {
            clock.advance(0.1);
            return done();
        }, 120s);
    }

};

} // namespace

TEST_F(AvatarShareRoadTest, AFinishedPictureIsSavedFourTimesAsLargeFromThePager) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    launch(startWithBundledSettings(server.address));
    // Add-only access is stored as granted before the screen is made, so the save has no
    // permission prompt to wait for.
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    auto job = finishedJob(QuorVestiroCore::VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult);
    ASSERT_TRUE(job && job->results && !job->results->empty());
    const auto& category = job->results->front();
    ASSERT_TRUE(category.image_urls && !category.image_urls->empty());

    showDashboardPlace();
    auto record = std::make_shared<ShareAvatarVMData>();
    record->result = job;
    record->corrId = job->correlation;
    // The test keeps its own pointer to this item, so the superResUrl written during the save can
    // be read below. Index 0 goes with front(), the first picture's URL.
    auto item = std::make_shared<ShareAvatarUrlItem>();
    item->category = category;
    item->url = category.image_urls->front();
    item->urlIndex = 0;
    record->items = std::vector{item};
    auto screen = std::dynamic_pointer_cast<ShareAvatarVC>(ui::Storyboard::instantiate(kShareStoryboard, kShareAvatarScene));
    ASSERT_TRUE(screen);
    screen->data = record;
    navigation->pushViewController(screen, false);
    clock.advance(1.1);

    screen->btnSaveIn4k.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return screen->imageSaved; }));
    ASSERT_TRUE(item->superResUrl);
    const auto saved = screen->viewModel()->changeRequest();
    ASSERT_TRUE(saved);
    auto original = get(*item->url);
    auto decoded = gfx::decodeImage(core::dataFromString(original.body));
    ASSERT_TRUE(decoded);
    // Both sides grow by four, so a 512 × 512 picture would be saved as 2048 × 2048, sixteen times
    // the pixels. The original can still be fetched from item->url because the 4K address is kept
    // apart in superResUrl.
    EXPECT_EQ(saved->image.pixelWidth(), decoded->pixelWidth() * 4);
    EXPECT_EQ(saved->image.pixelHeight(), decoded->pixelHeight() * 4);
    EXPECT_TRUE(screen->isSuperRes);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarShareRoadTest, AFinishedClipPlaysInALoopAndIsSaved) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    launch(startWithBundledSettings(server.address));
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    // This job goes by a chosen style and no collection, so the style is put in place before the
    // job starts.
    FaceSwapKeeper::shared().selectedStyles = {"motion_styles_female_1"};
    auto job = finishedJob(QuorVestiroCore::VestiroPathType::animateDiff, std::nullopt, &UploadPhotoVM::checkAnimateDiffResult);
    ASSERT_TRUE(job && job->results && !job->results->empty());
    const auto& category = job->results->front();

    showDashboardPlace();
    auto record = std::make_shared<ShareVideoVMData>();
    record->pathName = "animateDiff";
    record->collection = job->collection;
    record->urlStr = category.video_url ? category.video_url : category.image_urls->front();
    auto screen = std::dynamic_pointer_cast<ShareVideoVC>(ui::Storyboard::instantiate(kShareStoryboard, kShareVideoScene));
    ASSERT_TRUE(screen);
    screen->data = record;
    navigation->pushViewController(screen, false);
    // The screen holds its player view weakly, so it is locked anew at each look. A rate above
    // zero means the queue is running, not merely loaded.
    auto playing = [&] {
        auto player = screen->videoPlayerView.lock();
        return player && !player->isHidden() && player->queuePlayer && player->queuePlayer->rate() > 0;
    };
    ASSERT_TRUE(until(playing));
    // A clip that had ended by now without starting over would show a rate of zero.
    clock.advance(10);
    EXPECT_TRUE(playing());

    screen->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(until([&] { return screen->imageSaved; }));
    const auto saved = screen->viewModel()->changeRequest();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kind, photos::ChangeRequests::Request::Kind::videoFile);
    EXPECT_EQ(server.stop(), 0);
}
