// The AI avatar history and the module settings through the bundled
// settings, the local services server program and the application's wiring:
// a job left creating finishes at the history's minute check, deleting it
// cancels it on the server, and the settings reach the server's pages, the
// configured store and the support address.

#include "RoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/StackView.hpp"

using namespace QuorAITrainedFlow;
using namespace std::chrono_literals;

namespace {

class AvatarHistoryRoadTest : public roadtest::AvatarRoadTest {
protected:
    void TearDown() override {
        if (delegate_ && delegate_->window)
            delegate_->window->setRootViewController(nullptr);
        clock.runUntilIdle();
        AvatarRoadTest::TearDown();
    }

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

    // An avatar job through the creating screen's pipeline, left creating.
    std::string leaveAvatarJobCreating() {
        auto vm = startOneSelfieJob(QuorVestiroCore::VestiroPathType::aiAvatar, "ai_avatar");
        return vm && vm->currentResult && vm->currentResult->correlation ? *vm->currentResult->correlation : "";
    }
};

} // namespace

TEST_F(AvatarHistoryRoadTest, AJobLeftCreatingFinishesAtTheMinuteCheckAndDeletingItCancelsItOnTheServer) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    launch(settings);
    const auto correlation = leaveAvatarJobCreating();
    ASSERT_FALSE(correlation.empty());
    AITrainedFlowKeeper::resetShared();

    registerModuleScenesOnce();
    auto history = std::dynamic_pointer_cast<HistoryVC>(ui::Storyboard::instantiate(kHistoryStoryboard, kHistoryScene));
    ASSERT_TRUE(history);
    auto navigation = showNavigation();
    navigation->pushViewController(history, false);
    settle();
    auto& keeper = AITrainedFlowKeeper::shared();
    ASSERT_TRUE(keeper.avatarResults && keeper.avatarResults->size() == 1);
    ASSERT_EQ(history->viewModel()->avatarResults.size(), 1u);

    // The server works in real time; the screen asks every 60 s of the clock.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(60);
        return keeper.avatarResults->front()->state == ResultState::endSuccess;
    }, 180s));
    settle(1.5);
    EXPECT_FALSE(history->timerForCreation);
    ASSERT_TRUE(keeper.vestiroAIProfile()) << "a finished avatar job leaves its profile";
    auto cell = std::dynamic_pointer_cast<HistoryPackCell>(
        history->avatarTableView.lock()->cellForRow(ui::IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->viewOverlay.lock()->isHidden());

    // More, Delete, and the warning's first button.
    cell->btnMore.lock()->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    auto sheet = std::dynamic_pointer_cast<ui::AlertController>(history->presentedViewController());
    ASSERT_TRUE(sheet);
    sheet->buttonFor("Delete")->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(history->presentedViewController());
    ASSERT_TRUE(warning);
    warning->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    EXPECT_TRUE(keeper.avatarResults->empty());
    EXPECT_FALSE(history->viewEmpty.lock()->isHidden());

    // The server took the cancel: the job reads as failed.
    const auto state = [&] {
        return get(server.address + "/ai/platform/image-process/state-fetching?operation_type=vestiro&correlation_id=" +
                   correlation);
    };
    ASSERT_TRUE(clock.runUntil([&] { return state().body.find("\"FAILURE\"") != std::string::npos; }, 20s));
}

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
