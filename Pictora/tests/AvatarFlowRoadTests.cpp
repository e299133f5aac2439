// The AI avatar features' first screens from the dashboard, on the road a
// user's run takes: the bundled settings, the local services server program,
// the application's launch and wiring, on the manual clock. The feed's entry
// starts each feature; the user taps through its screens (gender,
// skin, selfie import with the photo picker, styles) to the creating screen,
// whose upload and job run against the server; a job left creating blocks
// another collection and is resumed by its own.

#include "FeatureRoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/controls/ImageView.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Pictora;
using namespace QuorAITrainedFlow;

namespace {

class AvatarFlowRoadTest : public roadtest::FeatureRoadTest {
protected:
    // How many of the step segments show.
    static int segments(std::initializer_list<std::weak_ptr<ui::View>> lines) {
        int shown = 0;
        for (const auto& line : lines)
            if (auto l = line.lock(); l && !l->isHidden() && l->alpha() > 0)
                ++shown;
        return shown;
    }
    void expectSkinStep(const std::string& title, int steps) {
        auto skin = topAs<SelectSkinVC>();
        ASSERT_TRUE(skin);
        EXPECT_EQ(text(skin->lblTitle), title);
        EXPECT_EQ(segments({skin->viewStepLine1, skin->viewStepLine2, skin->viewStepLine3, skin->viewStepLine4}), steps);
    }
    void expectGenderStep(const std::string& title, int steps) {
        auto gender = topAs<SelectGenderVC>();
        ASSERT_TRUE(gender);
        EXPECT_EQ(text(gender->lblTitle), title);
        EXPECT_EQ(segments({gender->viewStepLine1, gender->viewStepLine2, gender->viewStepLine3, gender->viewStepLine4}),
                  steps);
    }
    // The creating screen showing "0 of N" while it uploads, then creating.
    std::shared_ptr<UploadPhotoVC> uploadingThenCreating(int photos) {
        // Read as soon as it shows: the signed-URL request comes before any photo.
        std::shared_ptr<UploadPhotoVC> screen;
        EXPECT_TRUE(await([&] {
            screen = std::dynamic_pointer_cast<UploadPhotoVC>(navigation->topViewController());
            return screen && screen->isViewLoaded();
        }));
        if (!screen)
            return nullptr;
        EXPECT_EQ(text(screen->lblProgressDesc), "0 of " + std::to_string(photos));
        EXPECT_TRUE(await([&] { return screen->viewModel()->pageState == ImportPageState::create; }));
        EXPECT_EQ(text(screen->lblCreatingTitle), "Creating...");
        EXPECT_TRUE(text(screen->lblProgressDesc).ends_with(" min")) << text(screen->lblProgressDesc);
        return screen;
    }
    void toDashboard() {
        navigation->popToRootViewController(false);
        settle(10);
    }
};

} // namespace

TEST_F(AvatarFlowRoadTest, AnAnimatedVideoGoesThroughGenderSkinSelfiesAndStylesToTheCreatingScreen) {
    devservertest::RunningDevserver server;
    writeSelfies(3);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "studio-motion");
    expectGenderStep("Step 1 of 4", 4);
    chooseGenderAndSkin(false, 3);

    auto import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 3 of 4");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 4);
    pickPhotos(import->btnContinue.lock(), 3);

    // The styles that fit a woman of black skin, their samples from the server.
    auto styles = topAs<SelectStyleVC>();
    ASSERT_TRUE(styles);
    EXPECT_EQ(text(styles->lblTitle), "Step 4 of 4");
    EXPECT_EQ(segments({styles->viewStepLine1, styles->viewStepLine2, styles->viewStepLine3, styles->viewStepLine4}), 4);
    auto& offered = styles->viewModel()->styleList;
    ASSERT_TRUE(offered);
    std::vector<std::string> ids;
    for (const auto& s : *offered)
        ids.push_back(s.id.value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"f_bloom", "f_snow"}));
    EXPECT_TRUE(await([&] {
        auto cells = styles->styleCollection.lock()->visibleCells();
        return cells.size() == 2 && std::ranges::all_of(cells, [](const auto& cell) {
                   auto c = std::dynamic_pointer_cast<SelectStyleCell>(cell);
                   return c && !c->imgView.lock()->image().empty() && !c->videoView.lock()->isHidden();
               });
    })) << "stills and looping clips";
    EXPECT_FALSE(styles->btnContinue.lock()->isEnabled());
    tap(*styles->styleCollection.lock()->cellForItem(ui::IndexPath::forItem(1, 0)));
    ASSERT_TRUE(styles->btnContinue.lock()->isEnabled());
    tap(*styles->btnContinue.lock(), false);

    auto creating = uploadingThenCreating(3);
    ASSERT_TRUE(creating);
    const auto record = creating->viewModel()->currentResult;
    ASSERT_TRUE(record && record->correlation);
    EXPECT_EQ(record->path, "animateDiff");
    EXPECT_EQ(QuorVestiroCore::VestiroEditKeeper::shared().itemIds.get(), std::vector<std::string>{"f_snow"});
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, AvatarsAndFluxAskGenderOnlyAndAMixedVideoGenderAndSkinBeforeTheirSelfies) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    // No kept profile: an avatar pack starts at the gender step.
    tapFeedEntry(*home, "tool-ai-avatar");
    EXPECT_FALSE(presented());
    expectGenderStep("Step 1 of 2", 2);
    chooseGenderAndSkin(false, std::nullopt);
    auto avatarImport = topAs<ImportPhotoVC>();
    ASSERT_TRUE(avatarImport);
    EXPECT_EQ(text(avatarImport->lblTitle), "Step 2 of 2");
    EXPECT_EQ(avatarImport->btnContinue.lock()->title(ui::ControlState::normal), "Upload 10–15 Selfies");
    toDashboard();

    tapFeedEntry(*home, "studio-flux");
    expectGenderStep("Step 1 of 2", 2);
    chooseGenderAndSkin(true, std::nullopt);
    auto import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 2 of 2");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 2);
    ASSERT_EQ(FaceSwapKeeper::shared().people.size(), 1u);
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->gender, "male");
    toDashboard();

    tapFeedEntry(*home, "motion-video");
    expectGenderStep("Step 1 of 3", 3);
    auto gender = topAs<SelectGenderVC>();
    tap(*gender->viewFemale.lock());
    tap(*gender->btnContinue.lock());
    expectSkinStep("Step 2 of 3", 3);
    auto skin = topAs<SelectSkinVC>();
    tap(*skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(0, 0)));
    tap(*skin->btnContinue.lock());
    import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 3 of 3");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 3);
    pickPhotos(import->btnContinue.lock(), 2);
    auto creating = uploadingThenCreating(2);
    ASSERT_TRUE(creating);
    EXPECT_EQ(creating->viewModel()->currentResult->path, "aiMixVideo");
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->skin, "porcelain skin");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, APackLeftCreatingBlocksAnotherCollectionAndIsResumedByItsOwnEntry) {
    // Packs that take the server a while, so the user can leave one creating.
    devservertest::RunningDevserver server({"--avatar-job-seconds", "8"});
    auto home = startAvatarPack(server.address, false);
    ASSERT_TRUE(home);
    auto creating = creatingScreen();
    ASSERT_TRUE(creating);
    const auto held = creating->viewModel()->currentResult;
    ASSERT_TRUE(held && held->correlation);
    // Hide: the pack goes on creating while the user looks elsewhere.
    tap(*creating->leftBarButton.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));

    tapFeedEntry(*home, "studio-swap");
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->viewModel()->warningId, "faceswapCreating");
    EXPECT_EQ(navigation->topViewController(), home) << "nothing pushed";
    tap(*warning->btnFirst.lock());
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));

    // Its own entry opens the creating screen on the same job, without a new upload.
    tapFeedEntry(*home, "tool-ai-avatar");
    auto resumed = topAs<UploadPhotoVC>();
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(resumed->viewModel()->currentResult);
    EXPECT_EQ(resumed->viewModel()->currentResult->correlation, held->correlation);
    EXPECT_FALSE(resumed->data) << "resumed without input data";
    auto packs = std::dynamic_pointer_cast<PacksVC>(resultOf(resumed));
    ASSERT_TRUE(packs);
    EXPECT_EQ(packs->viewModel()->currentResult->correlation, held->correlation);
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->size(), 1u) << "no second job";
    EXPECT_EQ(server.stop(), 0);
}
