// The creating screen on the road a user's run takes: the bundled settings,
// the local services server program and the application's launch. A picked
// selfie is uploaded, the job is created with its minutes left, asked about
// once a minute, and handed over to the packs screen (a stand-in) when done.

#include "RoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using namespace QuorAITrainedFlow;

namespace {

class PacksStandInVM : public QuorVestiroCore::VestiroBaseVM {};
class PacksStandIn : public QuorVestiroCore::VestiroBaseVC<PacksStandInVM> {
public:
    std::string className() const override { return kPacksScene; }
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}
};

class CreatingRoadTest : public roadtest::RoadTest {
protected:
    // The keepers are shared by the whole process, so they are cleared before a test as well as
    // after it. A job left by another test would otherwise count as this one's.
    void SetUp() override {
        RoadTest::SetUp();
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
    }
    void TearDown() override {
        // The screens are let go first and the work they queued is run out, and only then are the
        // keepers cleared. In the other order, late work could write into a keeper that had just
        // been reset.
        if (delegate_ && delegate_->window)
            delegate_->window->setRootViewController(nullptr);
        clock.runUntilIdle();
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
        // The chosen path lies outside the two keepers reset above and would otherwise stay at
        // flux.
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(std::nullopt);
        RoadTest::TearDown();
    }
};

TEST_F(CreatingRoadTest, APickedSelfieIsUploadedCreatedAndHandedToThePacksOnTheServerProgram) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    const std::filesystem::path library = std::getenv("PICTORA_PHOTO_LIBRARY");
    std::filesystem::create_directories(library);
    // Copying fails if the target exists, so the library directory must not hold a selfie.png yet.
    std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                               library / "selfie.png");
    // Drops any library object made earlier, so the next use reads the directory that now holds
    // the selfie.
    photos::PhotoLibrary::resetShared();
    launch(settings);
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    // The collections come with the paths configuration, which arrives some time after the launch,
    // so looking one up before this wait could find nothing.
    ASSERT_TRUE(clock.runUntil([&] { return session.allPathsConfig.get().has_value(); }, 20s));
    const auto collection = QuorVestiroCore::findCollection(session.allPathsConfig.get(), "flux", "flux_dream");
    ASSERT_TRUE(collection && collection->process_time);

    // A flux job of one selfie, as the import leaves it.
    QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::flux);
    auto& job = FaceSwapKeeper::shared();
    job.collection = "flux_dream";
    auto assets = photos::PhotoLibrary::shared().pickerImageAssets();
    ASSERT_EQ(assets.size(), 1u);
    const auto id = assets.front().localIdentifier;
    // The same identifier appears twice: in the picked result, whose provider leads to the
    // picture, and in the list of identifiers beside it.
    job.people.push_back(std::make_shared<FaceSwapPerson>(
        "female", std::nullopt,
        std::vector<photos::PhotoPickerResult>{{id, std::make_shared<photos::ItemProvider>(id)}},
        std::vector<std::string>{id}, std::map<std::string, gfx::Size>{}));

    // The module's scenes as its entry points register them; the packs screen is the results side's.
    registerModuleScenesOnce();
    ui::Storyboard::registerScene(kAvatarStoryboard, kPacksScene, [] { return std::make_shared<PacksStandIn>(); });
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    auto screen = std::dynamic_pointer_cast<UploadPhotoVC>(ui::Storyboard::instantiate(kAvatarStoryboard, kUploadPhotoScene));
    ASSERT_TRUE(screen);
    // The data is given before the push, so it is in place by the time the navigation shows the
    // screen.
    screen->data = std::make_shared<UploadPhotoVMData>();
    navigation->pushViewController(screen, false);
    delegate_->window->layoutIfNeeded();
    // The minutes the screen counts with must be those the server's collection states, not a
    // number of its own.
    EXPECT_EQ(screen->viewModel()->MAX_PROCESS_MIN, *collection->process_time);

    // Uploaded, then creating with the collection's minutes.
    ASSERT_TRUE(clock.runUntil([&] { return screen->viewModel()->pageState == ImportPageState::create; }, 120s));
    // Kept to follow the job: the hand-over must carry this same record, and its state must by
    // then have become endSuccess.
    const auto record = screen->viewModel()->currentResult;
    ASSERT_TRUE(record && record->correlation);
    EXPECT_EQ(*screen->lblProgressDesc.lock()->text(), std::to_string(*collection->process_time) + " min");

    // A minute at a time until the results arrive.
    for (int minute = 0; minute < 150 && navigation->topViewController() == screen; ++minute) {
        clock.advance(60);
        clock.runUntil([&] { return navigation->topViewController() != screen; }, 2s);
    }
    ASSERT_EQ(navigation->topViewController()->className(), kPacksScene);
    auto packs = std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(navigation->topViewController());
    auto handOver = std::dynamic_pointer_cast<PacksViewModelData>(packs->data);
    ASSERT_TRUE(handOver);
    EXPECT_EQ(handOver->result, record);
    EXPECT_EQ(handOver->ref, PackRef::creating);
    EXPECT_EQ(record->state, ResultState::endSuccess);
    ASSERT_TRUE(record->results && !record->results->empty());

    // The finished job is what the store keeps for the history.
    auto stored = QuorUtils::UserDefaults::data(AITrainedFlowKeeper::Keys::avatarResults);
    // Read straight from the user defaults rather than through the keeper, which shows that the
    // job was written out and not just held in memory.
    ASSERT_TRUE(stored);
    auto list = core::Json::parse(core::stringFromData(*stored));
    ASSERT_TRUE(list.is_array() && list.size() == 1);
    EXPECT_EQ(list[0]["correlation"], *record->correlation);
    // The state is stored under the name of its case, so the check looks for that key instead of
    // comparing a plain value.
    EXPECT_TRUE(list[0]["state"].contains("endSuccess"));
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
