// The avatar flow's first screens on the road a user's run takes: the bundled
// settings, the local services server program and the application's wiring,
// from an entry of the server's home feed through the profile, gender and
// skin steps to the screen that follows them (stand-ins for the screens other
// parts of the module own).

#include "RoadSupport.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/tests/StandInScenes.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "core/Date.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using namespace QuorAITrainedFlow;

namespace {

class AvatarFlowEntryRoadTest : public roadtest::AvatarRoadTest {
protected:
    void SetUp() override {
        AvatarRoadTest::SetUp();
        answerFirstRun();
    }
    void TearDown() override {
        // Teardown also runs after an ASSERT has ended a test early, possibly before any launch,
        // so the window may still be null. The screens are detached from it before the base class
        // tears down the rest.
        if (window_)
            window_->setRootViewController(nullptr);
        AvatarRoadTest::TearDown();
        QuorAITrainedFlow::registerModuleScenes();
    }

    std::shared_ptr<DashboardVC> launchToDashboard(const std::string& server) {
        return AvatarRoadTest::launchToDashboard(server, [] {
            // The module's own scenes first, then stand-ins over the others'.
            QuorAITrainedFlow::registerModuleScenesOnce();
            flowtest::registerStandIns({"ImportPhotoVC", "ImportPhoto2VC", "SelectStyleVC", "UploadPhotoVC"}, true);
        });
    }
    // The server's feed entry with this id.
    static std::optional<PictoraFeedItem> feedEntry(const std::string& id) {
        // The feed is empty until the config has loaded, so call this after the launch. Missing
        // feed, missing sections and an unknown id all give nullopt. The item is returned as a
        // copy, so it stays valid if the shared feed is replaced.
        const auto& feed = RemoteConfigHelper::shared().homeFeedData;
        if (!feed || !feed->sections)
            return std::nullopt;
        for (const auto& section : *feed->sections)
            for (const auto& item : section.items.value_or(std::vector<PictoraFeedItem>{}))
                if (item.deeplink && item.deeplink->id == id)
                    return item;
        return std::nullopt;
    }
};

} // namespace

TEST_F(AvatarFlowEntryRoadTest, TheFeedsAvatarToolGoesThroughTheGenderStepToTheSelfieImport) {
    // Declared before the screens so that it is destroyed after them, since locals go in reverse
    // order.
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    std::shared_ptr<FeaturedItemCell> avatar;
    // The tile is null until the feed has been laid out, so the condition is tried repeatedly, and
    // the assignment inside it keeps the found cell for the tap.
    ASSERT_TRUE(advance([&] { return (avatar = tile(*home, 3)) != nullptr; }));
    tap(*avatar);

    auto gender = topAs<SelectGenderVC>();
    ASSERT_TRUE(gender);
    auto& keeper = FaceSwapKeeper::shared();
    EXPECT_EQ(keeper.collection, "ai_avatar");
    // The total counts the steps this entry needs: gender and selfie import make 2, with no skin
    // step. The mixed picture entry in the next test adds skin and so shows 3.
    EXPECT_EQ(gender->lblTitle.lock()->text(), "Step 1 of 2");
    tap(*gender->viewFemale.lock());
    tap(*gender->btnContinue.lock());
    EXPECT_TRUE(advance([&] { return topName() == "ImportPhotoVC"; }));
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->gender, "female");

    // The history button opens the history on the same stack.
    navigation->popToRootViewController(false);
    // The condition is never true, so this runs to its limit of 10 and lets the pop finish before
    // the next tap. Its result says nothing and is ignored.
    advance([] { return false; }, 10);
    tap(*home->historyBtn()->customView);
    EXPECT_TRUE(advance([&] { return topName() == "HistoryVC"; }));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowEntryRoadTest, AMixedPictureEntryAsksGenderThenSkinBeforeTheSelfieImport) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto mix = feedEntry("trend-mix");
    ASSERT_TRUE(mix);
    // Routed directly instead of tapped, so the test does not depend on where the entry's tile
    // sits or whether it is on screen.
    home->route(*mix);

    auto gender = topAs<SelectGenderVC>();
    ASSERT_TRUE(gender);
    EXPECT_EQ(gender->lblTitle.lock()->text(), "Step 1 of 3");
    tap(*gender->viewMale.lock());
    tap(*gender->btnContinue.lock());
    auto skin = topAs<SelectSkinVC>();
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->lblTitle.lock()->text(), "Step 2 of 3");
    // Item 2 is the third skin tile, counting from zero. The keeper must end up with its text,
    // "moderate brown skin", which ties the tapped position to the stored value.
    auto tileCell = skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(2, 0));
    ASSERT_TRUE(tileCell);
    tap(*tileCell);
    tap(*skin->btnContinue.lock());
    EXPECT_TRUE(advance([&] { return topName() == "ImportPhotoVC"; }));
    auto& keeper = FaceSwapKeeper::shared();
    EXPECT_EQ(keeper.collection, "mix_duo");
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->gender, "male");
    EXPECT_EQ(keeper.people[0]->skin, "moderate brown skin");

    // The legacy feed's AI entries start the same flow.
    navigation->popToRootViewController(false);
    advance([] { return false; }, 10);
    // The entry point is a callable that can be unset, so it is checked before the call. It gets
    // the entry's own settings and the dashboard to start from.
    const auto start = FeedVC::aiAvatarEntryPoints().start;
    ASSERT_TRUE(start);
    auto video = feedEntry("motion-video");
    ASSERT_TRUE(video && video->deeplink && video->deeplink->vestiro);
    start(*video->deeplink->vestiro, home);
    ASSERT_TRUE(topAs<SelectGenderVC>());
    EXPECT_EQ(keeper.collection, "aging");
    // The keeper is shared and still held the male person from the first half. Starting another
    // flow must change the collection from mix_duo to aging and drop that person, since no gender
    // has been chosen yet.
    EXPECT_TRUE(keeper.people.empty());
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowEntryRoadTest, AKeptProfileIsOfferedAndReusedOnTheWayToTheCreatingScreen) {
    devservertest::RunningDevserver server;
    VestiroAIProfile profile;
    profile.gender = "male";
    profile.skin = "black skin";
    profile.modelId = "kept-model";
    // Three days back, 3 * 86400 = 259200 seconds, so the profile is an earlier one and not one
    // made during this run. It is stored before the launch, so it is already there when the tile
    // is tapped.
    profile.creationDate = core::Date::now().timeIntervalSince1970() - 3 * 86400;
    AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    std::shared_ptr<FeaturedItemCell> avatar;
    ASSERT_TRUE(advance([&] { return (avatar = tile(*home, 3)) != nullptr; }));
    tap(*avatar);

    std::shared_ptr<AIProfileSelectionVC> sheet;
    // The sheet is presented over the dashboard and not pushed, so it is looked up there and not
    // on the navigation stack. The cast gives null both when nothing is presented and when it is
    // some other screen, and the wait goes on in either case.
    ASSERT_TRUE(advance([&] {
        return (sheet = std::dynamic_pointer_cast<AIProfileSelectionVC>(home->presentedViewController())) != nullptr;
    }));
    tap(*sheet->btnContinue.lock());
    // Waits for both the new top screen and the sheet's dismissal, as either could come first.
    // Reaching this screen directly means the gender, skin and import steps were skipped.
    EXPECT_TRUE(advance([&] { return topName() == "UploadPhotoVC" && !home->presentedViewController(); }));
    auto& keeper = FaceSwapKeeper::shared();
    // With those steps skipped, the model id and the one person can only have come from the kept
    // profile.
    EXPECT_EQ(keeper.modelId, "kept-model");
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->skin, "black skin");
    EXPECT_EQ(server.stop(), 0);
}
