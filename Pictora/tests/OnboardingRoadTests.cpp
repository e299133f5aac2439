// A first run as a user has it: the bundled settings, the local services
// server program and the application's own wiring, from the launch screen
// through the onboarding the remote configuration chooses to the dashboard.

#include "RoadSupport.hpp"

#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Onboarding/GenderSelectionVC.hpp"
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"
#include "Pictora/Onboarding/OnboardingSuperAlfaVC.hpp"
#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "ui/controls/StackView.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "services/ServiceLog.hpp"
#include "ui/AlertController.hpp"
#include "ui/Topmost.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// Runs the app against a local server process: a test starts the server, builds settings from its
// address, launches through launchToOnboarding and taps the controls of whatever the dashboard has
// presented. Nothing moves unless the clock is moved, so tap and advance carry pushes, dismissals
// and server replies forward before the next screen is looked up. Outcomes are read from the live
// GlobalKeeper, from the UserDefaults store behind it and from the service log in which the
// analytics events end up.
class OnboardingRoadTest : public roadtest::WindowRoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        // A first run: nothing shown before; tracking and notifications answered.
        ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
        ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
        // The questionnaire mixes some of its rows at random. A fixed seed makes a run repeatable,
        // yet the tests still read the order from the screen.
        questionnaireRandomEngine().seed(3);
    }
    void TearDown() override {
        // A launch that failed early may have left no window. Otherwise the screens are let go
        // while the rest of the fixture is still up.
        if (window_)
            window_->setRootViewController(nullptr);
        RoadTest::TearDown();
    }

    // The program's launch with the main storyboard's first screen in the
    // window, until the dashboard has presented the first-run onboarding.
    std::shared_ptr<ui::ViewController> launchToOnboarding(const Settings& settings) {
        launch(settings);
        // A fatal assertion inside launch returns from launch alone, so the failure has to be
        // looked for here before going on.
        if (HasFatalFailure())
            return nullptr;
        showMainRoot();
        // The result of the wait is not used: if nothing was presented in time, the next line
        // returns null and the caller's ASSERT_TRUE reports it.
        advance([&] { return dashboard() && dashboard()->presentedViewController(); });
        return dashboard() ? dashboard()->presentedViewController() : nullptr;
    }
    // Null when the top of the main stack is some other screen. A presented screen lies over the
    // stack and not in it, so the dashboard is still found beneath the onboarding.
    std::shared_ptr<DashboardVC> dashboard() const {
        return std::dynamic_pointer_cast<DashboardVC>(navigation->topViewController());
    }

    // Hides the base class's tap, which must be called by its qualified name or this would call
    // itself. Ten steps of 0.05 make half a second, well short of the loading view's four seconds.
    void tap(const ui::View& view) {
        WindowRoadTest::tap(view);
        // A push or a dismissal runs its course.
        for (int step = 0; step < 10; ++step)
            clock.advance(0.05);
        // Places the views of a screen that has just arrived, so the next tap aims at their final
        // frames.
        window_->layoutIfNeeded();
    }
    // Null both when the onboarding is no navigation stack and when another screen is on top, so a
    // plain ASSERT_TRUE on the result also proves which question is showing.
    template <class Screen>
    std::shared_ptr<Screen> shown(const std::shared_ptr<ui::ViewController>& onboarding) {
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(onboarding);
        return stack ? std::dynamic_pointer_cast<Screen>(stack->topViewController()) : nullptr;
    }

    // What the analytics service was handed, once the main loop has delivered it.
    std::vector<core::Json> analytics(const std::string& call, const std::string& name) {
        // Queued events are pushed out first and the loop then delivers them; reading the log
        // before both steps could miss the latest ones.
        EventsModule::drain();
        clock.runUntilIdle();
        // The whole log is read again on each call, so results count from the start of the log and
        // keep its order. Entries without a call or name read as empty and drop out.
        std::vector<core::Json> out;
        for (const auto& line : services::ServiceLog::read("appAnalytics"))
            if (line.value("call", "") == call && line.value("name", "") == name)
                out.push_back(line);
        return out;
    }
};

} // namespace

TEST_F(OnboardingRoadTest, AFirstRunShowsTheIntroThenTheDashboard) {
    devservertest::RunningDevserver server;
    auto intro = std::dynamic_pointer_cast<OnboardingSuperAlfaVC>(
        launchToOnboarding(startWithBundledSettings(server.address)));
    // The server's configuration names no onboarding type: the intro with its beauty pages.
    ASSERT_TRUE(intro);
    // The flag means the onboarding has been shown, and it is already set while the intro is still
    // up.
    EXPECT_TRUE(GlobalKeeper::shared().showOnboarding);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("showOnboarding"));
    EXPECT_EQ(intro->lblTitle->text(), "Welcome");
    tap(*intro->btnContinue);
    EXPECT_EQ(intro->lblTitle->text(), "Natural Beauty Look");
    tap(*intro->btnContinue);
    tap(*intro->btnContinue);
    EXPECT_FALSE(dashboard()->presentedViewController());
    ASSERT_TRUE(advance([&] { return !analytics("logEvent", "feedView").empty(); }));

    std::vector<std::string> pages;
    // Pages count from 0 here. dump gives JSON text, so the number 0 becomes "0", while a string
    // would keep its quotes and fail the comparison.
    for (const auto& event : analytics("logEvent", "onbNext"))
        pages.push_back(event["parameters"]["page"].dump());
    EXPECT_EQ(pages, (std::vector<std::string>{"0", "1", "2"}));
    const auto views = analytics("logEvent", "onbView");
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0]["parameters"]["is_config_operations_completed"], true);
}

// A settings file damaged before the start: the store starts empty, so this is a first run,
// and the person is told over the welcome where the damaged file was kept.
TEST_F(OnboardingRoadTest, ADamagedSettingsFileIsToldOverTheWelcome) {
    devservertest::RunningDevserver server;
    const auto file = dir_ / "damaged-defaults.json";
    // The text breaks off inside the second entry, after a complete one saying the app was opened
    // before. The temporary stream closes at the end of the statement, so the file is complete on
    // disk before it is read.
    std::ofstream(file) << R"({"appOpenedBefore":{"bool":true},"showOnboarding":{"bool")";
    // Has to happen before the launch, which then works with this store.
    core::UserDefaults::setStandard(core::UserDefaults(file));
    auto intro = std::dynamic_pointer_cast<OnboardingSuperAlfaVC>(
        launchToOnboarding(startWithBundledSettings(server.address)));
    ASSERT_TRUE(intro);
    std::shared_ptr<ui::AlertController> alert;
    // The condition also assigns, so the alert that ended the wait is the one examined below.
    ASSERT_TRUE(advance([&] { return (alert = std::dynamic_pointer_cast<ui::AlertController>(ui::topmostController())) != nullptr; }))
        << "no notice over the welcome";
    // The intro must be the presenter: closing the alert then leads back to the welcome.
    EXPECT_EQ(alert->presentingViewController(), intro);
    EXPECT_EQ(alert->alertTitle, "Settings Not Read");
    // Only the start of the kept file's name is fixed, so the message is searched for that part.
    EXPECT_NE(alert->message.value_or("").find(file.string() + ".unreadable-"), std::string::npos) << *alert->message;
    settle();
    saveScreenshot("road-settings-not-read.png");

    tap(*alert->buttonFor("OK"));
    ASSERT_TRUE(advance([&] { return ui::topmostController() == intro; }));
    EXPECT_EQ(intro->lblTitle->text(), "Welcome");
    tap(*intro->btnContinue);
    EXPECT_EQ(intro->lblTitle->text(), "Natural Beauty Look");
}

TEST_F(OnboardingRoadTest, TheServedQuestionnaireStoresTheAnswersAndTheSettingsGenderSheetChangesOne) {
    // The local server told to ask for the questionnaire.
    devservertest::RunningDevserver server({"--onboarding-type", "12"});
    auto settings = startWithBundledSettings(server.address);

    auto onboarding = launchToOnboarding(settings);
    ASSERT_TRUE(onboarding);
    // The test sets 12 only on the server's command line, so finding it here shows that the served
    // configuration arrived.
    EXPECT_EQ(RemoteConfigHelper::shared().onboardingType, 12);
    auto welcome = shown<OnboardingQuestionnaireWelcomeVC>(onboarding);
    ASSERT_TRUE(welcome);
    saveScreenshot("road-questionnaire-welcome.png");
    tap(*welcome->btnContinue);
    auto gender = shown<OnboardingQuestionnaireGenderVC>(onboarding);
    ASSERT_TRUE(gender);
    // Gender and age rows have a fixed order: row 0 is "female" here and row 1 is "18_24" on the
    // next screen. The tap itself moves on.
    tap(*gender->optionViews[0]);
    auto age = shown<OnboardingQuestionnaireAgeVC>(onboarding);
    ASSERT_TRUE(age);
    tap(*age->optionViews[1]);
    auto interest = shown<OnboardingQuestionnaireFeatureVC>(onboarding);
    ASSERT_TRUE(interest);
    tap(*interest->skipButton);
    auto frequency = shown<OnboardingQuestionnaireFrequencyVC>(onboarding);
    ASSERT_TRUE(frequency);
    tap(*frequency->optionViews[0]);
    // Row 0 can be either end of the frequency scale, so its answer is taken from displayOrder.
    const auto chosen = frequency->displayOrder.front();
    tap(*frequency->finishButton);
    EXPECT_TRUE(dashboard()->presentedViewController()) << "the loading view holds the questionnaire";
    ASSERT_TRUE(advance([&] { return !dashboard()->presentedViewController(); }));

    auto& keeper = GlobalKeeper::shared();
    EXPECT_EQ(keeper.questionnaireGender(), "female");
    EXPECT_EQ(keeper.questionnaireAge(), "18_24");
    EXPECT_FALSE(keeper.questionnaireInterest());
    EXPECT_EQ(keeper.questionnaireFrequency(), std::string(answerValue(chosen)));
    EXPECT_EQ(core::UserDefaults::standard().string("questionnaireAge"), "18_24");

    const auto complete = analytics("logEvent", "qOnbComplete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["parameters"]["gender"], "female");
    EXPECT_EQ(complete[0]["parameters"]["age"], "18_24");
    // A skipped question leaves its key out of the event; it is not sent as null or empty.
    EXPECT_FALSE(complete[0]["parameters"].contains("interest"));
    EXPECT_EQ(complete[0]["parameters"]["frequency"], std::string(answerValue(chosen)));
    const auto genders = analytics("setUserProperty", "userGender");
    ASSERT_FALSE(genders.empty());
    // The property may have been set more than once, so the last value counts.
    EXPECT_EQ(genders.back()["value"], "female");
    EXPECT_EQ(analytics("logEvent", "qOnbProcessView").size(), 1u);
    ASSERT_TRUE(advance([&] { return !analytics("logEvent", "feedView").empty(); }));

    // Later the answer is changed in the settings: their Gender button opens the sheet.
    tap(*dashboard()->settingsBtn()->customView);
    std::shared_ptr<SettingsVC> settingsScreen;
    ASSERT_TRUE(advance([&] {
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(dashboard()->presentedViewController());
        return stack && (settingsScreen = std::dynamic_pointer_cast<SettingsVC>(stack->topViewController())) != nullptr;
    }));
    // The button is held weakly; the locked pointer lives until the end of this statement, long
    // enough for the tap.
    tap(*settingsScreen->btnGender.lock());
    std::shared_ptr<GenderSelectionVC> sheet;
    ASSERT_TRUE(advance([&] { return (sheet = std::dynamic_pointer_cast<GenderSelectionVC>(settingsScreen->presentedViewController())) != nullptr; }));
    EXPECT_EQ(sheet->selectedGender, "female") << "the questionnaire's answer";
    saveScreenshot("road-gender-sheet.png");
    tap(*sheet->viewMale);
    std::shared_ptr<ui::View> apply;
    // The sheet's buttons are told apart by tag, and 0 is the one that applies the choice.
    for (const auto& button : sheet->stackButtons->arrangedSubviews())
        if (button->tag() == 0)
            apply = button;
    ASSERT_TRUE(apply);
    tap(*apply);
    ASSERT_TRUE(advance([&] { return !settingsScreen->presentedViewController(); }));
    EXPECT_EQ(keeper.questionnaireGender(), "male");
    EXPECT_EQ(core::UserDefaults::standard().string("questionnaireGender"), "male");
    const auto applied = analytics("logEvent", "genderApply");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["parameters"]["gender"], "male");
}
