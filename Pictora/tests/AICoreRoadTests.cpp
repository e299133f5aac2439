// The AI core's own screens on the road a user's run takes: the bundled
// settings file, the local services server program and the application's
// wiring, with the core's warnings and feedback form over whatever shows.

#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "net/Reachability.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/TextView.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {


// Records the answers in order as "first:" plus the warning's id, or a bare "first:" without an
// id, so a test can compare the whole list at once.
class Answers : public QuorVestiroCore::QuorWarningDelegate {
public:
    std::vector<std::string> calls;
    void firstButtonClicked(const std::optional<std::string>& id) override { calls.push_back("first:" + id.value_or("")); }
};

// Puts the real main screen on top of the shared launch, so that the core has a running interface
// to present over. Tests call launch first and then take the screen from visible().
class AICoreRoadTest : public roadtest::RoadTest {
protected:
    // The bundled settings with the server's address, applied, and the
    // program's launch up to its start-up services' completion.
    void launch(const std::string& server) {
        RoadTest::launch(startWithBundledSettings(server));
        // A failed ASSERT in the called function returns from that function alone. Without this
        // check the lines below would go on to use a window that may not exist.
        if (HasFatalFailure())
            return;
        // The main storyboard's first screen, shown as the program shows it.
        delegate_->window->setRootViewController(makeMainRoot());
        delegate_->window->makeKeyAndVisible();
        // Layout is forced here and the clock moved on, so the first screen has settled before a
        // test presents something over it.
        delegate_->window->layoutIfNeeded();
        clock.advance(1);
    }

    // Gives the topmost controller, or null while there is no root. After something is presented
    // the answer changes, so tests take the screen underneath beforehand.
    std::shared_ptr<ui::ViewController> visible() {
        auto root = QuorUtils::rootViewController();
        return root ? QuorUtils::topViewController(root) : nullptr;
    }

};

} // namespace

TEST_F(AICoreRoadTest, AWarningByIdShowsOverTheRunningApplicationAndItsButtonAnswers) {
    devservertest::RunningDevserver server;
    // A server that did not come up is reported here, with its address, and not as a confusing
    // launch error later.
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    launch(server.address);
    ASSERT_TRUE(QuorVestiroCore::QuorVestiroCore::shared().isInitialized());

    // Taken before the warning shows, because afterwards the topmost controller would be the
    // warning itself. The same pointer later tells that the warning has closed.
    auto under = visible();
    ASSERT_NE(under, nullptr);
    auto answers = std::make_shared<Answers>();
    // No presenter is passed: the core has to find the visible screen by itself, which the next
    // line checks.
    QuorVestiroCore::QuorVestiroCore::shared().showWarning("aiAvatarDailyLimit", answers);
    auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(under->presentedViewController());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->btnFirst.lock()->currentTitle(), "Ok, Got it");
    EXPECT_TRUE(warning->btnSecond.lock()->isHidden());
    warning->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // Gives the dismissal time to finish; until then the warning may still count as presented.
    clock.advance(1);
    // Comparing the whole list also proves that the button answered exactly once.
    EXPECT_EQ(answers->calls, std::vector<std::string>{"first:aiAvatarDailyLimit"});
    EXPECT_EQ(under->presentedViewController(), nullptr);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AICoreRoadTest, FeedbackFromTheFormReachesTheServersFeedbackEndpoint) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    launch(server.address);

    auto under = visible();
    ASSERT_NE(under, nullptr);
    QuorVestiroCore::QuorVestiroCore::shared().showFeedback(under, "model-3");
    clock.advance(1);
    auto form = std::dynamic_pointer_cast<QuorVestiroCore::FeedbackVC>(under->presentedViewController());
    ASSERT_NE(form, nullptr);
    auto text = form->textView.lock();
    // The text goes in through the focused text view, as typing does, so the form itself has to
    // notice it and enable the send button.
    ASSERT_TRUE(text->becomeFirstResponder());
    EXPECT_TRUE(text->insertText("More hair styles, please"));
    auto send = form->btnSend.lock();
    ASSERT_TRUE(send->isEnabled());
    send->sendActions(ui::ControlEvent::touchUpInside);
    // Checked before the clock moves on, while the request is still under way.
    EXPECT_TRUE(QuorVestiroCore::ProgressOverlay::isShown(form->view()));

    // Only a body the endpoint accepts (an object of texts with the message) gets its 200.
    auto sent = [&] {
        // The view model's state is held through a base type. The cast gives null for other kinds
        // of state, so the wait goes on until one carrying a FeedbackViewState arrives.
        auto* state = dynamic_cast<const QuorVestiroCore::EnumViewState<QuorVestiroCore::FeedbackViewState>*>(
            form->viewModel()->state.value().get());
        return state != nullptr;
    };
    // The answer comes from a separate program, so the test waits for the state to change instead
    // of advancing by a fixed time.
    ASSERT_TRUE(clock.runUntil(sent));
    // The result view is looked at 2.1 after the answer and the form's closing a further 3.5
    // later, 5.6 in all. Longer delays in the form need longer steps here.
    clock.advance(2.1);
    EXPECT_TRUE(form->lblSendError.lock()->isHidden());
    EXPECT_FALSE(form->viewResult.lock()->isHidden());
    // Nothing is tapped here: the form has to close by itself once the result has been shown.
    clock.advance(3.5);
    EXPECT_EQ(under->presentedViewController(), nullptr);
    EXPECT_EQ(server.stop(), 0);
}
