// The AI avatar history and the module settings from the dashboard, through
// the bundled settings, the local services server program and the
// application's wiring: a pack the user leaves creating finishes at the
// history's minute check and deleting it cancels it on the server; the module
// settings reach the server's pages, the configured store and the support
// address.

#include "FeatureRoadSupport.hpp"

#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/TableView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/StackView.hpp"

using namespace QuorAITrainedFlow;
using namespace std::chrono_literals;

namespace {

class AvatarHistoryRoadTest : public roadtest::FeatureRoadTest {
protected:
    std::shared_ptr<ui::NavigationController> showNavigation() {
        auto navigation = std::make_shared<QuorVestiroCore::VestiroBaseNC>(std::make_shared<ui::ViewController>());
        delegate_->window->setRootViewController(navigation);
        delegate_->window->makeKeyAndVisible();
        return navigation;
    }
    void settle(double seconds = 1) {
        for (double t = 0; t < seconds; t += 0.1) {
            clock.advance(0.1);
            clock.runUntilIdle();
            delegate_->window->layoutIfNeeded();
        }
    }

    // The history from the dashboard's button.
    std::shared_ptr<HistoryVC> openHistory(Pictora::DashboardVC& home) {
        tap(*home.historyBtn()->customView);
        return topAs<HistoryVC>();
    }
};

} // namespace

TEST_F(AvatarHistoryRoadTest, APackLeftCreatingFinishesAtTheHistorysMinuteCheckAndDeletingItCancelsItOnTheServer) {
    // Packs that take the server a while, so the user can leave one creating.
    devservertest::RunningDevserver server({"--avatar-job-seconds", "8"});
    ASSERT_FALSE(server.address.empty());
    auto home = startAvatarPack(server.address, true);
    ASSERT_TRUE(home);
    auto creating = creatingScreen();
    ASSERT_TRUE(creating);
    const auto correlation = creating->viewModel()->currentResult->correlation.value_or("");
    ASSERT_FALSE(correlation.empty());
    tap(*creating->leftBarButton.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));

    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto& keeper = AITrainedFlowKeeper::shared();
    ASSERT_TRUE(keeper.avatarResults && keeper.avatarResults->size() == 1);
    ASSERT_EQ(history->viewModel()->avatarResults.size(), 1u);
    // The server works in real time; the screen asks every 60 s of the clock.
    ASSERT_TRUE(serverEnded(*keeper.avatarResults->front()));
    clock.advance(60);
    ASSERT_TRUE(await([&] { return keeper.avatarResults->front()->state != ResultState::creating; }));
    ASSERT_EQ(keeper.avatarResults->front()->state, ResultState::endSuccess);
    // The results are written on the store's own thread; the profile follows once they are on disk.
    ASSERT_TRUE(await([&] { return static_cast<bool>(keeper.vestiroAIProfile()); }))
        << "a finished avatar job leaves its profile";
    settle(30);
    EXPECT_FALSE(history->timerForCreation);
    auto cell = std::dynamic_pointer_cast<HistoryPackCell>(
        history->avatarTableView.lock()->cellForRow(ui::IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->viewOverlay.lock()->isHidden());

    // More, Delete, and the warning's first button.
    tap(*cell->btnMore.lock());
    auto sheet = presentedAs<ui::AlertController>();
    ASSERT_TRUE(sheet);
    tap(*sheet->buttonFor("Delete"));
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning);
    tap(*warning->btnFirst.lock());
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));
    // The delete shows once the store has written it.
    EXPECT_TRUE(await([&] { return keeper.avatarResults->empty() && !history->viewEmpty.lock()->isHidden(); }))
        << "the deleted pack leaves an empty history";

    // The server took the cancel: the job reads as failed.
    const auto state = [&] {
        return get(server.address + "/ai/platform/image-process/state-fetching?operation_type=vestiro&correlation_id=" +
                   correlation);
    };
    ASSERT_TRUE(clock.runUntil([&] { return state().body.find("\"FAILURE\"") != std::string::npos; }));
    EXPECT_EQ(server.stop(), 0);
}

// The local server keeps nothing over a restart: a pack left creating is a
// job it no longer knows. The history's first check shows it failed and the
// history stops asking; AI Avatars then starts a new pack from its first step
// instead of opening the lost job's creating screen.
TEST_F(AvatarHistoryRoadTest, AJobTheRestartedServerNoLongerKnowsShowsFailedAndAIAvatarsStartsANewOne) {
    devservertest::RunningDevserver server({"--avatar-job-seconds", "600"});
    ASSERT_FALSE(server.address.empty());
    auto home = startAvatarPack(server.address, true);
    ASSERT_TRUE(home);
    auto creating = creatingScreen();
    ASSERT_TRUE(creating);
    tap(*creating->leftBarButton.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));
    auto& keeper = AITrainedFlowKeeper::shared();
    ASSERT_TRUE(keeper.avatarResults && keeper.avatarResults->size() == 1);
    const auto lost = keeper.avatarResults->front();
    ASSERT_EQ(lost->state, ResultState::creating);

    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());
    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    // Within a poll of the clock: the restarted server knows nothing of the job.
    ASSERT_TRUE(serverEnded(*lost));
    clock.advance(60);
    await([&] { return lost->state == ResultState::endFailed; });
    ASSERT_EQ(lost->state, ResultState::endFailed);
    settle(2);
    EXPECT_FALSE(history->timerForCreation) << "nothing left to ask about";
    auto cell = std::dynamic_pointer_cast<HistoryPackCell>(
        history->avatarTableView.lock()->cellForRow(ui::IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(text(cell->lblBottom), "Creation Failed");
    EXPECT_FALSE(cell->indicator.lock()->isAnimating());
    AITrainedFlowKeeper::resetShared();
    ASSERT_TRUE(AITrainedFlowKeeper::shared().avatarResults);
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->front()->state, ResultState::endFailed) << "stored so";

    tap(*history->btnBack.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));
    tapFeedEntry(*home, "tool-ai-avatar");
    EXPECT_TRUE(topAs<SelectGenderVC>(60s)) << "the flow's first step, not the lost job; on top: " << topName();
    EXPECT_EQ(server.stop(), 0);
}

// A profile kept from a pack made before the restart names a model the
// server no longer knows: reusing it ends at once with the failure and Try
// Again, which goes to the flow's first step, the profile let go.
TEST_F(AvatarHistoryRoadTest, ReusingAProfileTheRestartedServerNoLongerKnowsEndsWithAnAnswerAndAWayOn) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto home = startAvatarPack(server.address, false);
    ASSERT_TRUE(home);
    auto packs = std::dynamic_pointer_cast<PacksVC>(createdResult());
    ASSERT_TRUE(packs);
    ASSERT_TRUE(AITrainedFlowKeeper::shared().vestiroAIProfile());
    tap(*packs->leftBarButton.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));

    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());
    tapFeedEntry(*home, "tool-ai-avatar");
    auto sheet = presentedAs<AIProfileSelectionVC>();
    ASSERT_TRUE(sheet);
    tap(*sheet->btnCurrentProfile.lock());
    tap(*sheet->btnContinue.lock());
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning) << "an answer, on " << topName();
    EXPECT_EQ(text(warning->lblTitle), "Creation Failed");
    EXPECT_FALSE(AITrainedFlowKeeper::shared().vestiroAIProfile()) << "the lost model's profile is let go";
    auto creating = std::dynamic_pointer_cast<UploadPhotoVC>(navigation->topViewController());
    ASSERT_TRUE(creating);
    EXPECT_FALSE(creating->timerForCreation);
    saveScreenshot("road-avatar-profile-lost.png");

    tap(*warning->btnFirst.lock());
    EXPECT_TRUE(topAs<SelectGenderVC>(60s)) << "Try Again starts over; on top: " << topName();
    EXPECT_EQ(server.stop(), 0);
}

// The local server makes a pack in moments: the creating screen shows it within
// the job's first seconds of the clock, and the history's card counts the
// pictures the pack holds and fills its frames from them.
TEST_F(AvatarHistoryRoadTest, APackMadeAtOnceShowsWithinSecondsAndItsHistoryCardAgreesWithIt) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto home = startAvatarPack(server.address, false);
    ASSERT_TRUE(home);
    auto creating = creatingScreen();
    ASSERT_TRUE(creating);
    // The server works in real time; the clock stays within the job's first 35 s.
    ASSERT_TRUE(creating->viewModel()->currentResult && serverEnded(*creating->viewModel()->currentResult));
    for (int step = 0; step < 7 && navigation->topViewController() == creating; ++step) {
        clock.advance(5);
        ASSERT_TRUE(net::testing::transfersSettled(clock));
    }
    auto packs = topAs<PacksVC>();
    ASSERT_TRUE(packs) << "the pack did not show within the job's first seconds";
    const auto job = packs->viewModel()->currentResult;
    ASSERT_TRUE(job && job->results);
    const auto made = pictureCount(*job->results);
    ASSERT_GT(made, 4u);

    tap(*packs->leftBarButton.lock());
    ASSERT_TRUE(await([&] { return navigation->viewControllers().size() == 1u; }));
    auto history = openHistory(*home);
    ASSERT_TRUE(history);
    auto cell = std::dynamic_pointer_cast<HistoryPackCell>(
        history->avatarTableView.lock()->cellForRow(ui::IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(text(cell->lblPackSubtitle), std::to_string(made) + " images");
    EXPECT_TRUE(await([&] {
        for (int frame = 1; frame <= 4; ++frame)
            if (auto image = cell->imageView(frame); !image || image->image().empty())
                return false;
        return true;
    })) << "every frame filled";
    EXPECT_EQ(server.stop(), 0);
}

// This product's history shows no settings button: the module settings are
// shown on their own, in the program's window and wiring.
TEST_F(AvatarHistoryRoadTest, TheModuleSettingsReachTheServersPagesTheStoreAndSupport) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    launch(settings);
    registerModuleScenesOnce();
    auto screen = std::dynamic_pointer_cast<SettingsVC>(ui::Storyboard::instantiate(kHistoryStoryboard, "SettingsVC"));
    ASSERT_TRUE(screen);
    auto navigation = showNavigation();
    navigation->pushViewController(screen, false);
    settle();
    auto rowControl = [&](int tag) -> std::shared_ptr<ui::Button> {
        for (const auto& weak : {screen->generalStackView, screen->generalStackView2})
            for (const auto& row : weak.lock()->arrangedSubviews())
                if (row->tag() == tag)
                    for (const auto& sub : row->subviews())
                        if (auto button = std::dynamic_pointer_cast<ui::Button>(sub))
                            return button;
        return nullptr;
    };
    const auto& opened = ui::Application::shared().openedURLs();

    // Terms: the configuration's page, which the server serves.
    rowControl(3)->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    ASSERT_TRUE(std::dynamic_pointer_cast<SettingsWebVC>(navigation->topViewController()));
    const std::string page = opened.back();
    ASSERT_TRUE(page.ends_with("/pages/terms")) << page;
    auto served = get(server.address + page.substr(page.find("/pages/")));
    EXPECT_EQ(served.status, 200);
    EXPECT_NE(served.body.find("Terms of Use"), std::string::npos);
    for (const char* path : {"/terms.htm", "/privacy_policy.htm", "/faq.html", "/pages/privacy", "/pages/faq"})
        EXPECT_EQ(get(server.address + path).status, 200) << path;
    navigation->popToViewController(screen, false);
    settle();

    rowControl(5)->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(opened.back().starts_with("mailto:" + settings.storeAndSupport.supportEmail + "?subject=")) << opened.back();
    rowControl(2)->sendActions(ui::ControlEvent::touchUpInside);
    const auto config = QuorVestiroCore::QuorVestiroCore::shared().config();
    ASSERT_TRUE(config && config->app_id);
    EXPECT_EQ(opened.back(), "itms-apps://" + settings.storeAndSupport.storeHost + "/app/id" + *config->app_id);
    screen->appsActionTapped(13);
    EXPECT_EQ(opened.back(),
              "itms-apps://" + settings.storeAndSupport.storeHost + "/app/id" + settings.storeAndSupport.ombreloStoreId);
}
