// The photo imports on the road a user's run takes: the bundled settings, the
// local services server program and the application's wiring. The dashboard's
// face swap entry goes through gender and skin to the selfie guide, whose
// picked selfies are face-checked and whose daily-limit check the server
// program answers; its two-person entry opens the guide, which hands on to the
// person cards, each person getting photos from a picker of their own and a
// skin tone. Both end on the creating screen.

#include "FeatureRoadSupport.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/tests/ImportSupport.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "vision/FaceDetector.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using namespace QuorAITrainedFlow;

namespace {

class AvatarPeopleImportRoadTest : public roadtest::FeatureRoadTest {
protected:
    void SetUp() override {
        FeatureRoadTest::SetUp();
        // The face checks' threads get real time to answer.
        advanceSteps = 6000;
    }

    // The picker the screen presents, with the pictures tapped in order and Add tapped.
    void pickIn(ui::ViewController& screen, const std::vector<std::string>& names) {
        std::shared_ptr<photos::PhotoPickerController> picker;
        ASSERT_TRUE(advance([&] {
            return (picker = std::dynamic_pointer_cast<photos::PhotoPickerController>(screen.presentedViewController())) !=
                   nullptr;
        }));
        settle();
        for (const auto& name : names)
            for (std::size_t i = 0; i < picker->listedAssets().size(); ++i)
                if (picker->listedAssets()[i].originalFilename == name)
                    picker->toggle(i);
        for (const auto& view : picker->view()->subviews())
            for (const auto& button : view->subviews())
                if (button->accessibilityIdentifier() == "pickerShutter")
                    tap(*button);
    }
    std::shared_ptr<MultiSelectionCell> card(ImportPhoto2VC& screen, int row) const {
        return std::dynamic_pointer_cast<MultiSelectionCell>(
            screen.collectionView.lock()->cellForItem(ui::IndexPath::forItem(row, 0)));
    }
};

} // namespace

TEST_F(AvatarPeopleImportRoadTest, TheTwoPersonEntryGoesThroughTheGuideAndOneCardAPersonToTheCreatingScreen) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    importtest::PictureFolder pictures(std::getenv("PICTORA_PHOTO_LIBRARY"));
    pictures.writeAll();
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    ASSERT_TRUE(advance([&] { return session.allPathsConfig.get().has_value(); }));

    tapFeedEntry(*home, "studio-baby");

    // The guide only hands on.
    auto guide = topAs<ImportPhotoVC>();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->lblTitle.lock()->text(), "Step 1 of 2");
    EXPECT_FALSE(guide->pickerController);
    tap(*guide->btnContinue.lock());
    auto people = topAs<ImportPhoto2VC>();
    ASSERT_TRUE(people);

    // The server's collection names a woman and a man; one accepted photo each is enough for a mixed picture.
    auto& keeper = FaceSwapKeeper::shared();
    ASSERT_EQ(keeper.people.size(), 2u);
    EXPECT_EQ(keeper.people[0]->gender, "female");
    EXPECT_EQ(keeper.people[1]->gender, "male");
    tap(*card(*people, 0)->btnAddPhoto.lock());
    pickIn(*people, {"two.jpg", "one.jpg"});
    // The photo of two faces is left out and the user hears why; Select Again
    // opens the picker on the photo kept, which is added again.
    auto leftOut = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(leftOut);
    EXPECT_EQ(text(leftOut->lblDesc), "There are no faces in the photo!");
    tap(*leftOut->btnFirst.lock());
    pickIn(*people, {});
    ASSERT_TRUE(advance([&] {
        return keeper.people[0]->status == FaceSwapPersonStatus::notReady && keeper.people[0]->photoCount() == 1 &&
               !people->presentedViewController();
    }));
    settle();
    tap(*card(*people, 0)->btnSkin2.lock());
    EXPECT_EQ(keeper.people[0]->status, FaceSwapPersonStatus::ready);
    ASSERT_TRUE(advance([&] { return people->viewModel()->expandedCell == 1; }));

    tap(*card(*people, 1)->btnAddPhoto.lock());
    pickIn(*people, {"turned.jpg"});
    ASSERT_TRUE(advance([&] { return keeper.people[1]->status == FaceSwapPersonStatus::notReady; }));
    tap(*card(*people, 1)->btnSkin4.lock());
    ASSERT_TRUE(people->btnContinue.lock()->isEnabled());
    tap(*people->btnContinue.lock());
    EXPECT_TRUE(advance([&] { return topName() == "UploadPhotoVC"; }));

    EXPECT_EQ(keeper.people[0]->selectedIds, std::vector<std::string>{pictures.id("one.jpg")});
    EXPECT_EQ(keeper.people[1]->selectedIds, std::vector<std::string>{pictures.id("turned.jpg")});
    EXPECT_EQ(keeper.people[0]->skin, "caucasian skin");
    EXPECT_EQ(keeper.people[1]->skin, "black skin");
    EXPECT_EQ(keeper.people[1]->assetWidths.at(pictures.id("turned.jpg")), (gfx::Size{512, 700}));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarPeopleImportRoadTest, TheFaceSwapEntryGoesThroughGenderAndSkinToTheSelfiesAndTheServerLetsTheJobGoOn) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    importtest::PictureFolder pictures(std::getenv("PICTORA_PHOTO_LIBRARY"));
    pictures.writeAll();
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    ASSERT_TRUE(advance([&] { return session.allPathsConfig.get().has_value(); }));

    tapFeedEntry(*home, "studio-swap");
    auto gender = topAs<SelectGenderVC>();
    ASSERT_TRUE(gender);
    tap(*gender->viewFemale.lock());
    tap(*gender->btnContinue.lock());
    auto skin = topAs<SelectSkinVC>();
    ASSERT_TRUE(skin);
    tap(*skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(1, 0)));
    tap(*skin->btnContinue.lock());

    auto guide = topAs<ImportPhotoVC>();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->lblTitle.lock()->text(), "Step 3 of 3");
    EXPECT_EQ(guide->btnContinue.lock()->title(ui::ControlState::normal), "Upload 2–4 Selfies");
    tap(*guide->btnContinue.lock());
    // Two of the three show exactly one face: enough for a face swap, but the
    // faceless one left out is explained; Select Again opens the picker on the
    // two kept, which go on.
    pickIn(*guide, {"one.jpg", "none.jpg", "large.jpg"});
    auto leftOut = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(leftOut);
    EXPECT_EQ(text(leftOut->lblDesc), "There are no faces in the photo!");
    EXPECT_EQ(topName(), "ImportPhotoVC");
    tap(*leftOut->btnFirst.lock());
    pickIn(*guide, {});
    EXPECT_TRUE(advance([&] { return topName() == "UploadPhotoVC"; }));
    auto& keeper = FaceSwapKeeper::shared();
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->gender, "female");
    EXPECT_EQ(keeper.people[0]->skin, "caucasian skin");
    EXPECT_EQ(keeper.people[0]->selectedIds,
              (std::vector<std::string>{pictures.id("one.jpg"), pictures.id("large.jpg")}));
    // The second pick held only photos with a face: nothing is left to take out.
    const auto& toDeselect = guide->viewModel()->idsToDeselect;
    EXPECT_TRUE(!toDeselect || toDeselect->empty());
    EXPECT_EQ(server.stop(), 0);
}
