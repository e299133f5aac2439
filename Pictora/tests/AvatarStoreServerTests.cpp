// An AI avatar job's store and pollers against the local services server
// program, with the bundled settings and the application's wiring: a job
// prepared here is uploaded with its marker by the creating screen's model,
// and the launch screen's and the legacy feed's pollers find it still being
// created and store its results.

#include "RoadSupport.hpp"

#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"

using namespace QuorAITrainedFlow;
using namespace std::chrono_literals;

namespace {

class AvatarStoreServerTest : public roadtest::AvatarRoadTest {};

} // namespace

TEST_F(AvatarStoreServerTest, AnAvatarJobLeftCreatingIsFoundAndCompletedByTheFeedsPoller) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    launch(settings);

    // One selfie picked for the job's one person, through the creating
    // screen's view model as the application builds it.
    auto vm = startOneSelfieJob(QuorVestiroCore::VestiroPathType::aiAvatar, "ai_avatar");
    ASSERT_TRUE(vm);
    ASSERT_EQ(jobStartStates, (std::vector<std::string>{"uploadStart", "imageUploadCompleted"}));
    const auto correlation = vm->currentResult->correlation;
    ASSERT_TRUE(correlation);
    EXPECT_EQ(vm->currentResult->packName, "Pack #1 - Portraits");
    vm.reset();

    // A later run: the launch screen sees the job, the feed polls it.
    AITrainedFlowKeeper::resetShared();
    EXPECT_EQ(Pictora::LaunchEnvironment::current().findCreatingResult(), "aiAvatar");
    auto feed = Pictora::FeedVC::aiAvatarEntryPoints();
    ASSERT_TRUE(feed.findCreatingResult && feed.startPolling);
    ASSERT_EQ(feed.findCreatingResult(), "aiAvatar");
    std::atomic<bool> ready = false;
    feed.startPolling("vestiro", [&](bool done) {
        if (done)
            ready = true;
    });
    // The server works in real time; the poller asks every 60 s of the clock.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(60);
        return ready.load();
    }));

    auto& keeper = AITrainedFlowKeeper::shared();
    ASSERT_TRUE(keeper.avatarResults && keeper.avatarResults->size() == 1);
    const auto& record = *keeper.avatarResults->front();
    EXPECT_EQ(record.state, ResultState::endSuccess);
    EXPECT_EQ(record.correlation, correlation);
    ASSERT_TRUE(record.results && !record.results->empty());
    ASSERT_TRUE(record.results->front().image_urls && !record.results->front().image_urls->empty());
    auto picture = get(record.results->front().image_urls->front());
    EXPECT_EQ(picture.status, 200);
    auto decoded = gfx::decodeImage(core::dataFromString(picture.body));
    EXPECT_TRUE(decoded) << "a result picture decodes";
    ASSERT_TRUE(keeper.vestiroAIProfile());
    EXPECT_EQ(keeper.vestiroAIProfile()->gender, "female");
    EXPECT_EQ(keeper.vestiroAIProfile()->profileUrl, record.results->front().image_urls->front());
    EXPECT_FALSE(Pictora::LaunchEnvironment::current().findCreatingResult()) << "nothing is creating any more";
}
