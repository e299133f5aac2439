// A face illusion as a user makes one: the bundled settings, the local
// services server program and the application's own wiring, from the
// dashboard's entry through the gallery and the face check to the crop
// screen, its cut, and the face-illusion screen's first result.

#include "RoadSupport.hpp"

#include "Pictora/Home/DashboardVC.hpp"
#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAIEditorFlow/Illusion/EditIllusionVC.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FaceIllusionRoadTest : public roadtest::RoadTest {
protected:
    void TearDown() override {
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VuvaviNetwork::setShared(nullptr);
        RoadTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(navigation); }
    // Animations and transitions on the manual clock, then whatever is due.
    bool settleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done())
                return true;
            clock.advance(0.1);
        }
        return done();
    }
    std::shared_ptr<ui::NavigationController> navigation;
};

} // namespace

TEST_F(FaceIllusionRoadTest, APickedPortraitIsCheckedCroppedAndTurnedIntoAnIllusion) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    // One portrait in the user's photo library.
    const auto library = dir_ / "PICTORA_PHOTO_LIBRARY";
    std::filesystem::create_directories(library);
    std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                               library / "astronaut.png");
    photos::PhotoLibrary::resetShared();
    launch(settings);

    // The dashboard's place, and its wired entry for a face-illusion item.
    navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    QuorVestiroCore::VestiroDeeplink link;
    link.path = QuorVestiroCore::VestiroPathType::faceIllusion;
    link.id = "illusion-spiral";
    const auto& start = Pictora::DashboardVC::entryPoints().startEditorFlow;
    ASSERT_TRUE(start);
    start(link, navigation->topViewController());

    std::shared_ptr<ui::AlertController> sheet;
    ASSERT_TRUE(settleUntil([&] { return (sheet = std::dynamic_pointer_cast<ui::AlertController>(top())) != nullptr; }));
    sheet->buttonFor("Gallery")->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<photos::PhotoPickerController> picker;
    ASSERT_TRUE(settleUntil([&] { return (picker = std::dynamic_pointer_cast<photos::PhotoPickerController>(top())) != nullptr; }));
    picker->toggle(0);

    // The face check passes and the crop screen frames the face in a square.
    std::shared_ptr<QuorAIEditorFlow::ProCropVC> crop;
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.05);
        crop = std::dynamic_pointer_cast<QuorAIEditorFlow::ProCropVC>(navigation->topViewController());
        return crop && !crop->mainView.lock()->isHidden();
    }, 60s));
    EXPECT_EQ(crop->viewModel()->selectedRatio, QuorVestiroCore::ProCropRatioEnum::c1x1);
    ASSERT_TRUE(crop->btnOk.lock()->isEnabled());
    crop->btnOk.lock()->sendActions(ui::ControlEvent::touchUpInside);

    std::shared_ptr<QuorAIEditorFlow::EditIllusionVC> illusion;
    ASSERT_TRUE(settleUntil([&] {
        illusion = std::dynamic_pointer_cast<QuorAIEditorFlow::EditIllusionVC>(navigation->topViewController());
        return illusion != nullptr;
    }));
    const auto cut = QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.get();
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->size().width, cut->size().height, 1);

    // The job runs against the server program; the first illusion comes back.
    auto& vm = *illusion->viewModel();
    ASSERT_TRUE(clock.runUntil([&] { return vm.effectResults.contains(vm.tappedIndex); }, 180s))
        << vm.effects.size();
    EXPECT_EQ(vm.effects.front().id, "custom_prompt");
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.03);
        auto image = illusion->imgView.lock();
        return image && !image->image().empty() && !illusion->mainView.lock()->isHidden() &&
               illusion->btnSave.lock()->isUserInteractionEnabled();
    }, 60s));
    EXPECT_EQ(illusion->imgView.lock()->image().size().width, cut->size().width);

    vm.cancelApply();
    EXPECT_EQ(server.stop(), 0);
}
