// The AI avatar features end to end on the road a user's run takes: the
// bundled settings, the local services server program, the application's
// launch and wiring, on the manual clock. A feed link starts each feature;
// the user taps through its screens (profile, gender, skin, selfie import
// with the photo picker, styles, per-person import) to the creating screen,
// whose upload and job run against the server.

#include "RoadSupport.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "core/Date.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "vision/FaceDetector.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Pictora;
using namespace QuorAITrainedFlow;
using QuorVestiroCore::VestiroPathType;

namespace {

class AvatarFlowRoadTest : public roadtest::AvatarRoadTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    void SetUp() override {
        AvatarRoadTest::SetUp();
        answerFirstRun();
    }
    void TearDown() override {
        if (window_)
            window_->setRootViewController(nullptr);
        clock.advance(1);
        AvatarRoadTest::TearDown();
    }

    // `count` one-face selfies in the photo folder the program reads.
    void writeSelfies(int count) {
        const std::filesystem::path library = std::getenv("PICTORA_PHOTO_LIBRARY");
        std::filesystem::create_directories(library);
        for (int i = 0; i < count; ++i)
            std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                                       library / ("selfie" + std::to_string(i) + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
        photos::PhotoLibrary::resetShared();
    }

    std::shared_ptr<DashboardVC> launchToDashboard(const std::string& server) {
        return AvatarRoadTest::launchToDashboard(server, [this] {
            auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
            EXPECT_TRUE(clock.runUntil([&] { return session.allPathsConfig.get().has_value(); }, 20s));
            registerModuleScenesOnce();
        });
    }
    // The feed's link of a feature, as the legacy feed starts it.
    void startFromLink(const std::shared_ptr<DashboardVC>& home, VestiroPathType path, std::string collection,
                       std::optional<std::string> version = std::nullopt) {
        QuorVestiroCore::VestiroDeeplink link;
        link.path = path;
        link.collection = std::move(collection);
        link.version = std::move(version);
        const auto start = FeedVC::aiAvatarEntryPoints().start;
        ASSERT_TRUE(start);
        start(link, home);
        advance([] { return false; }, 10);
    }

    // Real time for the server's and the face check's work, the clock moving on.
    bool await(const std::function<bool()>& done, std::chrono::seconds limit = 300s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            clock.advance(0.1);
            clock.runUntil(done, std::chrono::milliseconds(50));
            window_->layoutIfNeeded();
        }
        return done();
    }
    template <class T> std::shared_ptr<T> topAs(std::chrono::seconds limit = 300s) {
        std::shared_ptr<T> screen;
        await([&] { return (screen = std::dynamic_pointer_cast<T>(navigation->topViewController())) != nullptr; }, limit);
        advance([] { return false; }, 20);
        return screen;
    }
    // What is presented over the window's screens, topmost.
    std::shared_ptr<ui::ViewController> presented() const {
        std::shared_ptr<ui::ViewController> top = navigation;
        while (top && top->presentedViewController())
            top = top->presentedViewController();
        if (top == navigation) {
            auto screen = navigation->topViewController();
            while (screen && screen->presentedViewController())
                screen = screen->presentedViewController();
            return screen == navigation->topViewController() ? nullptr : screen;
        }
        return top;
    }
    template <class T> std::shared_ptr<T> presentedAs() {
        std::shared_ptr<T> found;
        advance([&] { return (found = std::dynamic_pointer_cast<T>(presented())) != nullptr; });
        advance([] { return false; }, 20);
        return found;
    }
    static std::string text(const std::weak_ptr<ui::Label>& label) {
        auto l = label.lock();
        return l && l->text() ? *l->text() : std::string();
    }
    // How many of the step segments show.
    static int segments(std::initializer_list<std::weak_ptr<ui::View>> lines) {
        int shown = 0;
        for (const auto& line : lines)
            if (auto l = line.lock(); l && !l->isHidden() && l->alpha() > 0)
                ++shown;
        return shown;
    }

    // Gender, then skin when the feature asks it.
    void chooseGenderAndSkin(bool male, std::optional<int> skinItem, const std::string& genderStep,
                             const std::string& skinStep, int steps) {
        auto gender = topAs<SelectGenderVC>();
        ASSERT_TRUE(gender);
        EXPECT_EQ(text(gender->lblTitle), genderStep);
        EXPECT_EQ(segments({gender->viewStepLine1, gender->viewStepLine2, gender->viewStepLine3, gender->viewStepLine4}),
                  steps);
        tap(*(male ? gender->viewMale : gender->viewFemale).lock());
        tap(*gender->btnContinue.lock());
        if (!skinItem)
            return;
        auto skin = topAs<SelectSkinVC>();
        ASSERT_TRUE(skin);
        EXPECT_EQ(text(skin->lblTitle), skinStep);
        EXPECT_EQ(segments({skin->viewStepLine1, skin->viewStepLine2, skin->viewStepLine3, skin->viewStepLine4}), steps);
        auto tile = skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(*skinItem, 0));
        ASSERT_TRUE(tile);
        tap(*tile);
        tap(*skin->btnContinue.lock());
    }
    // The selfie import's picker: the first `count` pictures, then Done.
    void pickSelfies(const std::shared_ptr<ui::Button>& opener, int count) {
        tap(*opener);
        auto picker = presentedAs<photos::PhotoPickerController>();
        ASSERT_TRUE(picker);
        ASSERT_GE(static_cast<int>(picker->listedAssets().size()), count);
        for (int i = 0; i < count; ++i)
            picker->toggle(static_cast<std::size_t>(i));
        picker->done();
    }
    // The creating screen showing "0 of N" while it uploads, then creating.
    std::shared_ptr<UploadPhotoVC> creatingScreen(int photos) {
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
};

} // namespace

TEST_F(AvatarFlowRoadTest, AnAnimatedVideoGoesThroughGenderSkinSelfiesAndStylesToTheCreatingScreen) {
    devservertest::RunningDevserver server;
    writeSelfies(3);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    startFromLink(home, VestiroPathType::animateDiff, "motion_styles");
    chooseGenderAndSkin(false, 3, "Step 1 of 4", "Step 2 of 4", 4);

    auto import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 3 of 4");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 4);
    pickSelfies(import->btnContinue.lock(), 3);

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
    }, 120s)) << "stills and looping clips";
    EXPECT_FALSE(styles->btnContinue.lock()->isEnabled());
    tap(*styles->styleCollection.lock()->cellForItem(ui::IndexPath::forItem(1, 0)));
    ASSERT_TRUE(styles->btnContinue.lock()->isEnabled());
    tap(*styles->btnContinue.lock(), false);

    auto creating = creatingScreen(3);
    ASSERT_TRUE(creating);
    const auto record = creating->viewModel()->currentResult;
    ASSERT_TRUE(record && record->correlation);
    EXPECT_EQ(record->path, "animateDiff");
    EXPECT_EQ(QuorVestiroCore::VestiroEditKeeper::shared().itemIds.get(), std::vector<std::string>{"f_snow"});
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, AKeptProfileIsOfferedAsAPopoverForANewOrTheCurrentProfile) {
    devservertest::RunningDevserver server;
    writeSelfies(1);
    VestiroAIProfile profile;
    profile.gender = "female";
    profile.skin = "caucasian skin";
    profile.modelId = "kept-model";
    profile.profileUrl = server.address + "/content/profile/ai_avatar.jpg";
    profile.creationDate = core::Date::now().timeIntervalSince1970() - 86400;
    AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    // A new profile: the sheet hands over to the gender step.
    startFromLink(home, VestiroPathType::aiAvatar, "ai_avatar");
    auto sheet = presentedAs<AIProfileSelectionVC>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::popover);
    EXPECT_TRUE(await([&] { return !sheet->imgCurrentProfile.lock()->image().empty(); }, 60s))
        << "the kept profile's picture from the content host";
    tap(*sheet->btnNewProfile.lock());
    tap(*sheet->btnContinue.lock());
    auto gender = topAs<SelectGenderVC>();
    ASSERT_TRUE(gender);
    EXPECT_EQ(text(gender->lblTitle), "Step 1 of 2");
    navigation->popToRootViewController(false);
    advance([] { return false; }, 10);

    // The current one: straight to the creating screen with the kept model.
    startFromLink(home, VestiroPathType::aiAvatar, "ai_avatar");
    sheet = presentedAs<AIProfileSelectionVC>();
    ASSERT_TRUE(sheet);
    tap(*sheet->btnCurrentProfile.lock());
    tap(*sheet->btnContinue.lock());
    auto creating = topAs<UploadPhotoVC>();
    ASSERT_TRUE(creating);
    auto& job = FaceSwapKeeper::shared();
    EXPECT_EQ(job.modelId, "kept-model");
    ASSERT_EQ(job.people.size(), 1u);
    EXPECT_EQ(job.people[0]->gender, "female");
    EXPECT_EQ(job.people[0]->skin, "caucasian skin");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, AvatarsAndFluxAskGenderOnlyAndAMixedVideoGenderAndSkinBeforeTheirSelfies) {
    devservertest::RunningDevserver server;
    writeSelfies(2);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    // No kept profile: an avatar pack starts at the gender step.
    startFromLink(home, VestiroPathType::aiAvatar, "ai_avatar");
    EXPECT_FALSE(presented());
    chooseGenderAndSkin(false, std::nullopt, "Step 1 of 2", "", 2);
    auto avatarImport = topAs<ImportPhotoVC>();
    ASSERT_TRUE(avatarImport);
    EXPECT_EQ(text(avatarImport->lblTitle), "Step 2 of 2");
    EXPECT_EQ(avatarImport->btnContinue.lock()->title(ui::ControlState::normal), "Upload 10–15 Selfies");
    navigation->popToRootViewController(false);
    advance([] { return false; }, 10);

    startFromLink(home, VestiroPathType::flux, "flux_dream");
    chooseGenderAndSkin(true, std::nullopt, "Step 1 of 2", "", 2);
    auto import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 2 of 2");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 2);
    ASSERT_EQ(FaceSwapKeeper::shared().people.size(), 1u);
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->gender, "male");
    navigation->popToRootViewController(false);
    advance([] { return false; }, 10);

    startFromLink(home, VestiroPathType::aiMixVideo, "mix_future_baby");
    chooseGenderAndSkin(false, 0, "Step 1 of 3", "Step 2 of 3", 3);
    import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    EXPECT_EQ(text(import->lblTitle), "Step 3 of 3");
    EXPECT_EQ(segments({import->viewStepLine1, import->viewStepLine2, import->viewStepLine3, import->viewStepLine4}), 3);
    pickSelfies(import->btnContinue.lock(), 2);
    auto creating = creatingScreen(2);
    ASSERT_TRUE(creating);
    EXPECT_EQ(creating->viewModel()->currentResult->path, "aiMixVideo");
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->skin, "porcelain skin");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, TwoPeopleInVersionTwoImportEachPersonWithTheirOwnPicker) {
    devservertest::RunningDevserver server;
    writeSelfies(4);
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    // Version "2" of a face swap: the guide, then the person's card.
    startFromLink(home, VestiroPathType::faceSwapRoop, "swap_eras", "2");
    auto import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    tap(*import->btnContinue.lock());
    auto cards = topAs<ImportPhoto2VC>();
    ASSERT_TRUE(cards);
    EXPECT_EQ(FaceSwapKeeper::shared().people.size(), 1u);
    navigation->popToRootViewController(false);
    advance([] { return false; }, 10);

    // Mixed pictures of two people in version "2": a card per person.
    startFromLink(home, VestiroPathType::aiMix, "mix_duo", "2");
    import = topAs<ImportPhotoVC>();
    ASSERT_TRUE(import);
    tap(*import->btnContinue.lock());
    cards = topAs<ImportPhoto2VC>();
    ASSERT_TRUE(cards);
    auto& people = FaceSwapKeeper::shared().people;
    ASSERT_EQ(people.size(), 2u);
    EXPECT_FALSE(cards->btnContinue.lock()->isUserInteractionEnabled()) << "nobody ready yet";

    for (int person = 0; person < 2; ++person) {
        auto grid = cards->collectionView.lock();
        if (cards->viewModel()->expandedCell != person)
            cards->expandCard(person);
        advance([] { return false; }, 10);
        auto card = std::dynamic_pointer_cast<MultiSelectionCell>(grid->cellForItem(ui::IndexPath::forItem(person, 0)));
        ASSERT_TRUE(card);
        pickSelfies(card->btnAddPhoto.lock(), 2);
        ASSERT_TRUE(await([&] { return people[person]->selectedIds && people[person]->selectedIds->size() == 2; }, 300s));
        // The checks can end before the picker has slid away: a tap meanwhile lands on it.
        ASSERT_TRUE(advance([&] { return presented() == nullptr; }));
        card = std::dynamic_pointer_cast<MultiSelectionCell>(grid->cellForItem(ui::IndexPath::forItem(person, 0)));
        ASSERT_TRUE(card);
        tap(*card->btnSkin2.lock());
        EXPECT_TRUE(await([&] { return people[person]->status == FaceSwapPersonStatus::ready; }));
    }
    EXPECT_EQ(cards->pickerControllers.size(), 2u) << "one picker per person";
    ASSERT_TRUE(await([&] { return cards->btnContinue.lock()->isUserInteractionEnabled(); }));
    tap(*cards->btnContinue.lock(), false);
    auto creating = creatingScreen(4);
    ASSERT_TRUE(creating);
    EXPECT_EQ(people[1]->skin, "caucasian skin");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarFlowRoadTest, AJobStillCreatingBlocksAnotherCollectionAndResumesItsOwn) {
    devservertest::RunningDevserver server;
    auto held = std::make_shared<AIVestiroResult>("Portraits", "ai_avatar", ResultState::creating);
    held->path = "aiAvatar";
    held->correlation = "held-job";
    held->creationDate = core::Date::now().timeIntervalSince1970();
    held->estimatedComplitionDate = *held->creationDate + 30 * 60;
    AITrainedFlowKeeper::shared().saveResults(AIVestiroResultList{held}, AITrainedFlowKeeper::Keys::avatarResults);
    AITrainedFlowKeeper::resetShared();
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    startFromLink(home, VestiroPathType::faceSwapRoop, "swap_eras", "2");
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->viewModel()->warningId, "faceswapCreating");
    EXPECT_EQ(navigation->topViewController(), home) << "nothing pushed";
    ui::dismiss(warning, false);
    advance([] { return false; }, 10);

    startFromLink(home, VestiroPathType::aiAvatar, "ai_avatar");
    auto creating = topAs<UploadPhotoVC>();
    ASSERT_TRUE(creating);
    ASSERT_TRUE(creating->viewModel()->currentResult);
    EXPECT_EQ(creating->viewModel()->currentResult->correlation, "held-job");
    EXPECT_EQ(creating->viewModel()->pageState, ImportPageState::create);
    EXPECT_FALSE(creating->data) << "resumed without input data";
    EXPECT_EQ(server.stop(), 0);
}
