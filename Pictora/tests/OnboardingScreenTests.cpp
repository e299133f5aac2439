// The first-run questionnaire, its loading view, the intro and the gender
// sheet, driven headless as a person would.

#include "ScreenSupport.hpp"

#include "Pictora/Onboarding/GenderSelectionVC.hpp"
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"
#include "Pictora/Onboarding/OnboardingStoryboard.hpp"
#include "Pictora/Onboarding/OnboardingSuperAlfaVC.hpp"
#include "Pictora/Onboarding/QuestionnaireLoadingView.hpp"
#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "media/VectorAnimation.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/PageControl.hpp"
#include "ui/controls/ProgressView.hpp"
#include "ui/controls/StackView.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include "ThemedScreenshots.hpp"

using namespace Pictora;

namespace {

// Shows single onboarding screens over an empty root controller, without a server, and drives them
// by touches and by moving the driver's time. Screens are presented on root, answers land in
// GlobalKeeper and UserDefaults, and logged events reach a sink that calls reads back after
// flushing the queue. A questionnaire test begins with presentQuestionnaire, which fills the
// navigation stack that top looks into; the intro and gender sheet tests present their screen
// directly. The tests of the answer enums need no screen and use no fixture.
class OnboardingTest : public screentest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The screens are made from storyboards, so registration has to come before the first
        // instantiate.
        registerOnboardingStoryboard();
        // Gives the random row orders a known start, so a failing run can be repeated.
        questionnaireRandomEngine().seed(7);
        root = std::make_shared<ui::ViewController>();
        driver.show(root);
    }
    void TearDown() override {
        // The base fixture is taken down first, and the storyboards are unregistered after it.
        // "SettingsVC" is the name under which the gender sheet is looked up.
        ScreenTest::TearDown();
        unregisterOnboardingStoryboard();
        ui::Storyboard::unregister("SettingsVC");
    }

    // The questionnaire as the dashboard presents it: a navigation stack with
    // the welcome screen at its root, full screen, without animation.
    std::shared_ptr<OnboardingQuestionnaireWelcomeVC> presentQuestionnaire() {
        auto welcome = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireWelcomeVC>();
        navigation = std::make_shared<ui::NavigationController>(welcome);
        navigation->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(ui::present(root, navigation, false));
        driver.settle();
        return welcome;
    }
    // Null when a different screen is on top, which lets the tests use it to check where a tap has
    // led. Needs presentQuestionnaire to have run.
    template <class Screen> std::shared_ptr<Screen> top() {
        return std::dynamic_pointer_cast<Screen>(navigation->topViewController());
    }
    // Taps, then lets a push or pop finish.
    void tapAndWait(const ui::View& view) {
        // A failed tap ends this helper but not the test that called it.
        ASSERT_TRUE(driver.tap(view));
        // Half a second is enough for a push or pop, and far less than the loading view's four
        // seconds.
        driver.advance(0.5);
    }
    void continueFromWelcome() { tapAndWait(*top<OnboardingQuestionnaireWelcomeVC>()->btnContinue); }
    // True for anything presented on root, so it serves the questionnaire and the intro alike.
    bool onboardingShown() const { return root->presentedViewController() != nullptr; }

    // Events, once everything logged so far has been delivered.
    std::vector<shelltest::Call> calls(const std::string& kind, const std::string& name = {}) {
        // The order matters: drain hands over what is still queued, then the loop runs the
        // deliveries. Without both, a count taken right after a tap could be too low.
        EventsModule::drain();
        driver.time().runUntilIdle();
        std::vector<shelltest::Call> out;
        // An empty name lets the whole kind through. The result covers everything since the test
        // began and not just what is new since the last call.
        for (const auto& call : sink->of(kind))
            if (name.empty() || call.name == name)
                out.push_back(call);
        return out;
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (const auto& call : calls("event"))
            names.push_back(call.name);
        return names;
    }

    core::UserDefaults defaults() const { return core::UserDefaults::standard(); }

    std::shared_ptr<ui::ViewController> root;
    // Set by presentQuestionnaire alone. It stays null in the intro and gender sheet tests, where
    // top and continueFromWelcome must not be used.
    std::shared_ptr<ui::NavigationController> navigation;
};

// The row of a screen that shows `text`.
template <class Screen> int rowShowing(const Screen& screen, const std::string& text) {
    // Needed because some questions change their row order: the text is known, the row is not.
    for (std::size_t row = 0; row < screen.optionViews.size(); ++row)
        if (screen.optionViews[row]->textLabel->text() == text)
            return static_cast<int>(row);
    // Callers must check for this before indexing, since -1 turns into a huge index.
    return -1;
}

// The parameters of a question answered by tapping. Both indexes count from 1: the second row of
// the first question gives answerIndex 2 and questionIndex 1. A skip has another shape, without
// the two answer keys.
Parameters answered(const char* answer, int answerIndex, int questionIndex, const char* questionId) {
    return {{"answer", answer},
            {"answerIndex", answerIndex},
            {"questionIndex", questionIndex},
            {"questionId", questionId},
            {"continueType", "buttonClick"}};
}

} // namespace

// ---------------------------------------------------------------- answers

TEST(QuestionnaireAnswersTest, AnswersHaveTheirWireValuesAndKeys) {
    // The stored value and the text on the row are separate strings, as "34_44" and "35 to 44"
    // show. Neither can be worked out from the other, and changing a stored value would orphan
    // answers already saved.
    EXPECT_EQ(answerValue(QuestionnaireAge::age_34_44), "34_44");
    EXPECT_EQ(displayText(QuestionnaireAge::age_34_44), "35 to 44");
    EXPECT_EQ(answerValue(QuestionnaireAge::age_younger), "younger");
    EXPECT_EQ(displayText(QuestionnaireGender::notToSay), "I prefer not to say");
    // Gender, feature and frequency values must survive the way out and back, or a saved answer
    // could not be matched to its case again.
    for (auto gender : QuestionnaireCases<QuestionnaireGender>::all)
        EXPECT_EQ(core::fromString<QuestionnaireGender>(answerValue(gender)), gender);
    for (auto feature : QuestionnaireCases<QuestionnaireFeature>::all)
        EXPECT_EQ(core::fromString<QuestionnaireFeature>(answerValue(feature)), feature);
    for (auto frequency : QuestionnaireCases<QuestionnaireFrequency>::all)
        EXPECT_EQ(core::fromString<QuestionnaireFrequency>(answerValue(frequency)), frequency);
    // Parsing is exact, letter case included, and text without a match gives an empty result and
    // no default.
    EXPECT_FALSE(core::fromString<QuestionnaireGender>("Female"));
    EXPECT_FALSE(core::fromString<QuestionnaireFrequency>("almostdaily"));
}

TEST(QuestionnaireAnswersTest, InterestIsShuffledAndFrequencyRunsEitherWay) {
    // A local engine keeps this test apart from the shared one that the fixtures seed.
    std::mt19937_64 engine(1);
    std::set<std::vector<QuestionnaireFeature>> interestOrders;
    std::set<QuestionnaireFrequency> frequencyFirsts;
    for (int run = 0; run < 200; ++run) {
        auto interest = interestDisplayOrder(engine);
        // Sorting a copy and comparing it with the full list shows that an order is a true
        // permutation: nothing lost, nothing doubled.
        auto sorted = interest;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_TRUE(std::equal(sorted.begin(), sorted.end(),
                               QuestionnaireCases<QuestionnaireFeature>::all.begin(),
                               QuestionnaireCases<QuestionnaireFeature>::all.end()));
        // Equal orders fall together in the set. With 120 possible orders, 200 uniform draws give
        // about 97 different ones on average, so the bound of 60 leaves ample room.
        interestOrders.insert(interest);
        auto frequency = frequencyDisplayOrder(engine);
        ASSERT_EQ(frequency.size(), 5u);
        // Comparing the two ends tells the direction. The scale may be turned round but not
        // shuffled, as its steps would make no sense out of order.
        const bool forward = frequency.front() == QuestionnaireFrequency::rarelyNever &&
                             frequency.back() == QuestionnaireFrequency::multipleTimesAday;
        const bool backward = frequency.front() == QuestionnaireFrequency::multipleTimesAday &&
                              frequency.back() == QuestionnaireFrequency::rarelyNever;
        EXPECT_TRUE(forward || backward);
        frequencyFirsts.insert(frequency.front());
    }
    // 120 orders exist; 200 draws of a uniform shuffle see most of them.
    EXPECT_GT(interestOrders.size(), 60u);
    // Two different first rows mean that both directions have turned up.
    EXPECT_EQ(frequencyFirsts.size(), 2u);
}

// ---------------------------------------------------------------- questionnaire

TEST_F(OnboardingTest, AnsweringEveryQuestionStoresReportsAndClosesAfterTheLoadingView) {
    // Supplies the is_config_operations_completed value, and has to be in place before presenting,
    // since the welcome's onbView is logged as it appears.
    startupCompleted = [] { return true; };
    presentQuestionnaire();
    auto welcomeViews = calls("event", "onbView");
    ASSERT_EQ(welcomeViews.size(), 1u);
    // The questionnaire counts its pages from 1, with the welcome as page 1 and the four questions
    // as 2 to 5.
    EXPECT_EQ(welcomeViews[0].parameters,
              (Parameters{{"page", 1}, {"is_config_operations_completed", true}}));
    // JSON numbers compare equal across integer and floating kinds, so the comparison above would
    // accept 1.0 as well. The kind is therefore checked separately.
    EXPECT_TRUE(welcomeViews[0].parameters.at("page").is_number_integer());
    EXPECT_TRUE(welcomeViews[0].parameters.at("is_config_operations_completed").is_boolean());
    continueFromWelcome();
    // The welcome stays at the bottom of the stack but is locked once left, so a second tap cannot
    // push the next screen twice.
    EXPECT_FALSE(navigation->viewControllers().front()->view()->isUserInteractionEnabled());

    auto gender = top<OnboardingQuestionnaireGenderVC>();
    ASSERT_TRUE(gender);
    EXPECT_EQ(gender->optionViews.size(), 4u);
    EXPECT_EQ(gender->titleLabel->text(), "Let's tailor Pictora for you");
    EXPECT_EQ(gender->subtitleLabel->text(), "I identify myself as...");
    EXPECT_FALSE(gender->backButton) << "the first question has no way back";
    // Tapping a gender row answers and moves on in one go; there is no separate continue button to
    // press.
    tapAndWait(*gender->optionViews[1]);
    // The gender is stored the moment it is given.
    EXPECT_EQ(GlobalKeeper::shared().questionnaireGender(), "male");
    EXPECT_EQ(defaults().string("questionnaireGender"), "male");

    auto age = top<OnboardingQuestionnaireAgeVC>();
    ASSERT_TRUE(age);
    // The answer travels with the push: the age screen's model already holds the gender just
    // given.
    EXPECT_EQ(age->viewModel()->selectedGender, QuestionnaireGender::male);
    const int thirtyFive = rowShowing(*age, "35 to 44");
    // Row 3 is fixed here because the age rows are not shuffled. It is reported below as
    // answerIndex 4.
    ASSERT_EQ(thirtyFive, 3);
    tapAndWait(*age->optionViews[thirtyFive]);
    EXPECT_FALSE(GlobalKeeper::shared().questionnaireAge()) << "only the gender is stored before the end";

    auto interest = top<OnboardingQuestionnaireFeatureVC>();
    ASSERT_TRUE(interest);
    // The interest rows are shuffled, so the answer behind row 0 is noted for the event, property
    // and store checks at the end.
    const auto firstShown = interest->displayOrder.front();
    tapAndWait(*interest->optionViews[0]);

    auto frequency = top<OnboardingQuestionnaireFrequencyVC>();
    ASSERT_TRUE(frequency);
    // The gradient exists only in the enabled look, so its absence is how the tests recognise a
    // disabled button.
    EXPECT_FALSE(frequency->finishButton->buttonGradient) << "finish starts with the disabled look";
    ASSERT_TRUE(driver.tap(*frequency->finishButton));
    EXPECT_FALSE(driver.find("questionnaireLoading")) << "a finish without a choice does nothing";
    const int daily = rowShowing(*frequency, "Almost daily");
    ASSERT_GE(daily, 0);
    // A plain tap without waiting: nothing is pushed by a frequency row, which only marks the
    // choice until finish is tapped.
    ASSERT_TRUE(driver.tap(*frequency->optionViews[daily]));
    EXPECT_TRUE(frequency->optionViews[daily]->isSelected);
    EXPECT_TRUE(frequency->finishButton->buttonGradient);
    EXPECT_EQ(frequency, top<OnboardingQuestionnaireFrequencyVC>())
        << "a frequency tap chooses without moving on";
    ASSERT_TRUE(driver.tap(*frequency->finishButton));

    // The loading view covers the last question for four seconds.
    auto loading = std::dynamic_pointer_cast<QuestionnaireLoadingView>(driver.find("questionnaireLoading"));
    ASSERT_TRUE(loading);
    EXPECT_EQ(calls("event", "qOnbProcessView").size(), 1u);
    // The two steps stand on either side of the four seconds: at 3.9 all is still open and
    // unreported, at 4.1 it has closed. Completion is therefore reported at the end of the loading
    // view and not at the tap on finish.
    driver.advance(3.9);
    EXPECT_TRUE(onboardingShown());
    EXPECT_TRUE(calls("event", "qOnbComplete").empty());
    driver.advance(0.2);
    EXPECT_FALSE(onboardingShown()) << "the whole questionnaire closes";

    const auto continues = calls("event", "qOnbContinue");
    // Fatal, because the entries are indexed right below.
    ASSERT_EQ(continues.size(), 4u);
    EXPECT_EQ(continues[0].parameters, answered("male", 2, 1, "gender"));
    EXPECT_EQ(continues[1].parameters, answered("34_44", 4, 2, "age"));
    EXPECT_EQ(continues[2].parameters,
              answered(std::string(answerValue(firstShown)).c_str(), 1, 3, "interest"));
    // The frequency scale can run either way, so the expected index comes from the row found
    // earlier, plus one.
    EXPECT_EQ(continues[3].parameters, answered("almostDaily", daily + 1, 4, "frequency"));
    const auto complete = calls("event", "qOnbComplete");
    ASSERT_EQ(complete.size(), 1u);
    // The summary event carries the stored values by question, without the row numbers.
    EXPECT_EQ(complete[0].parameters, (Parameters{{"gender", "male"},
                                                  {"age", "34_44"},
                                                  {"interest", std::string(answerValue(firstShown))},
                                                  {"frequency", "almostDaily"}}));
    EXPECT_EQ(sink->property("userGender"), "male");
    EXPECT_EQ(sink->property("userAge"), "34_44");
    EXPECT_EQ(sink->property("userInterest"), std::string(answerValue(firstShown)));
    EXPECT_EQ(sink->property("userFrequency"), "almostDaily");
    // Age, interest and frequency reach the store only on completion, unlike the gender, which was
    // saved at its own tap.
    EXPECT_EQ(defaults().string("questionnaireAge"), "34_44");
    EXPECT_EQ(defaults().string("questionnaireInterest"), std::string(answerValue(firstShown)));
    EXPECT_EQ(defaults().string("questionnaireFrequency"), "almostDaily");
    EXPECT_TRUE(RemoteConfigHelper::shared().homeFeedData) << "the home feed is loaded again";

    // One onbView per screen, in the order shown. A screen that logged its view twice would show
    // up here as a repeated number.
    std::vector<std::string> pages;
    for (const auto& view : calls("event", "onbView"))
        pages.push_back(view.parameters.at("page").dump());
    EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    std::vector<std::string> product;
    // Other recordings may be in the sink too, so the list is narrowed by prefix before its order
    // is compared.
    for (const auto& call : calls("recording"))
        if (call.name.starts_with("questionnaireOnboarding"))
            product.push_back(call.name);
    EXPECT_EQ(product,
              (std::vector<std::string>{"questionnaireOnboardingWelcome", "questionnaireOnboardingGender",
                                        "questionnaireOnboardingAge", "questionnaireOnboardingInterest",
                                        "questionnaireOnboardingFrequency"}));
    // The welcome's Continue is the one step logged as onbNext. The four questions log
    // qOnbContinue, so their taps must not raise this count.
    const auto names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "onbStart"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "onbNext"), 1);
}

// All four answers are filled in beforehand, so that an answer cleared by a skip can be told from
// one that was never there.
TEST_F(OnboardingTest, SkippingEveryQuestionClosesAtOnceAndClearsTheStoredAnswers) {
    auto& keeper = GlobalKeeper::shared();
    keeper.setQuestionnaireGender("female");
    keeper.setQuestionnaireAge("18_24");
    keeper.setQuestionnaireInterest("beautyEdits");
    keeper.setQuestionnaireFrequency("rarelyNever");
    presentQuestionnaire();
    continueFromWelcome();
    tapAndWait(*top<OnboardingQuestionnaireGenderVC>()->skipButton);
    EXPECT_FALSE(keeper.questionnaireGender()) << "a skipped gender is cleared at once";
    tapAndWait(*top<OnboardingQuestionnaireAgeVC>()->skipButton);
    tapAndWait(*top<OnboardingQuestionnaireFeatureVC>()->skipButton);
    auto frequency = top<OnboardingQuestionnaireFrequencyVC>();
    ASSERT_TRUE(frequency);
    // The loading view depends on at least one question having an answer; here there is none.
    EXPECT_FALSE(frequency->viewModel()->shouldShowLoading());
    // No time is moved after this tap, so the questionnaire has to close within the tap itself.
    ASSERT_TRUE(driver.tap(*frequency->skipButton));
    EXPECT_FALSE(onboardingShown()) << "no loading view when nothing was answered";
    EXPECT_TRUE(calls("event", "qOnbProcessView").empty());

    const auto continues = calls("event", "qOnbContinue");
    ASSERT_EQ(continues.size(), 4u);
    // A skip reports the question and how it was left, with no answer or answerIndex key at all.
    EXPECT_EQ(continues[3].parameters,
              (Parameters{{"questionIndex", 4}, {"questionId", "frequency"}, {"continueType", "skip"}}));
    const auto complete = calls("event", "qOnbComplete");
    ASSERT_EQ(complete.size(), 1u);
    // The completion is still logged when nothing was answered; it just has no parameters.
    EXPECT_TRUE(complete[0].parameters.empty());
    // Checks that the keys are gone from the store, which an empty string left behind would not
    // satisfy.
    for (const char* key :
         {"questionnaireGender", "questionnaireAge", "questionnaireInterest", "questionnaireFrequency"})
        EXPECT_FALSE(defaults().value(key)) << key;
    EXPECT_TRUE(calls("property").empty()) << "skips set no user property";
}

// Going back must leave the earlier question usable, and the next answer must reach a newly made
// screen. An age screen kept from before would still hold the old gender.
TEST_F(OnboardingTest, GoingBackAndAnsweringAgainHandsTheNewAnswerOn) {
    presentQuestionnaire();
    continueFromWelcome();
    auto gender = top<OnboardingQuestionnaireGenderVC>();
    // Two quick taps: the screen locks on the first, the second is lost.
    ASSERT_TRUE(driver.tap(*gender->optionViews[0]));
    // The result is left unchecked, since a locked screen need not accept the touch. What counts
    // is the single qOnbContinue below and the gender of the first tap.
    driver.tap(*gender->optionViews[2]);
    driver.advance(0.5);
    EXPECT_EQ(calls("event", "qOnbContinue").size(), 1u);
    EXPECT_EQ(GlobalKeeper::shared().questionnaireGender(), "female");
    // Held weakly so that the test does not keep the screen alive itself; the later expired check
    // then shows that popping it really destroyed it.
    std::weak_ptr<OnboardingQuestionnaireAgeVC> firstAge = top<OnboardingQuestionnaireAgeVC>();
    ASSERT_FALSE(firstAge.expired());
    EXPECT_EQ(firstAge.lock()->viewModel()->selectedGender, QuestionnaireGender::female);

    tapAndWait(*firstAge.lock()->backButton);
    // The gender screen is the same object as before, kept in the stack, so its state has to be
    // reset by hand and not by being built anew.
    EXPECT_EQ(top<OnboardingQuestionnaireGenderVC>(), gender);
    EXPECT_TRUE(gender->view()->isUserInteractionEnabled()) << "a question taken back to is unlocked";
    // Neither the selected look nor the touch tint may remain from the first answer.
    EXPECT_TRUE(std::none_of(gender->optionViews.begin(), gender->optionViews.end(),
                             [](const auto& row) { return row->isSelected || row->hoverView; }));
    const auto back = calls("event", "qOnbBack");
    ASSERT_EQ(back.size(), 1u);
    // Despite its name, direction holds the question being returned to: leaving age reports
    // "gender".
    EXPECT_EQ(back[0].parameters, (Parameters{{"direction", "gender"}}));

    tapAndWait(*gender->optionViews[3]);
    EXPECT_EQ(GlobalKeeper::shared().questionnaireGender(), "notToSay");
    auto secondAge = top<OnboardingQuestionnaireAgeVC>();
    EXPECT_TRUE(firstAge.expired()) << "a new age screen is made for the new answer";
    EXPECT_EQ(secondAge->viewModel()->selectedGender, QuestionnaireGender::notToSay);

    // Back from the later questions names the one before.
    tapAndWait(*secondAge->skipButton);
    tapAndWait(*top<OnboardingQuestionnaireFeatureVC>()->skipButton);
    tapAndWait(*top<OnboardingQuestionnaireFrequencyVC>()->backButton);
    tapAndWait(*top<OnboardingQuestionnaireFeatureVC>()->backButton);
    std::vector<std::string> directions;
    for (const auto& call : calls("event", "qOnbBack"))
        directions.push_back(call.parameters.at("direction"));
    // The list starts with the first step back made above, then adds frequency to interest and
    // interest to age.
    EXPECT_EQ(directions, (std::vector<std::string>{"gender", "interest", "age"}));
    EXPECT_TRUE(top<OnboardingQuestionnaireAgeVC>());
}

// Skip outweighs a row already chosen on the last question, while the loading view is decided by
// all answers together: the age given earlier is enough to show it.
TEST_F(OnboardingTest, AChosenFrequencyIsDroppedBySkipAndTheLoadingViewRunsForEarlierAnswers) {
    presentQuestionnaire();
    continueFromWelcome();
    tapAndWait(*top<OnboardingQuestionnaireGenderVC>()->skipButton);
    auto age = top<OnboardingQuestionnaireAgeVC>();
    tapAndWait(*age->optionViews[0]);
    tapAndWait(*top<OnboardingQuestionnaireFeatureVC>()->skipButton);
    auto frequency = top<OnboardingQuestionnaireFrequencyVC>();
    // Two rows are tapped one after the other to see that the second choice replaces the first.
    ASSERT_TRUE(driver.tap(*frequency->optionViews[1]));
    ASSERT_TRUE(driver.tap(*frequency->optionViews[4]));
    EXPECT_FALSE(frequency->optionViews[1]->isSelected) << "one chosen row at a time";
    // The model counts rows from 0, so the fifth row is 4 here; events add one.
    EXPECT_EQ(frequency->viewModel()->selectedAnswerIndex, 4);
    ASSERT_TRUE(driver.tap(*frequency->skipButton));
    EXPECT_FALSE(frequency->viewModel()->selectedFrequency);
    EXPECT_FALSE(frequency->view()->isUserInteractionEnabled()) << "the last question stays locked";
    // Shown because the age was answered, although the other three questions were skipped.
    ASSERT_TRUE(driver.find("questionnaireLoading"));
    // Just past the four seconds, when the questionnaire closes and the completion is logged.
    driver.advance(4.1);
    EXPECT_FALSE(onboardingShown());
    const auto complete = calls("event", "qOnbComplete");
    ASSERT_EQ(complete.size(), 1u);
    // Row 0 of the age question is "younger". Skipped questions leave no key, the dropped
    // frequency included.
    EXPECT_EQ(complete[0].parameters, (Parameters{{"age", "younger"}}));
    EXPECT_EQ(defaults().string("questionnaireAge"), "younger");
    EXPECT_FALSE(defaults().value("questionnaireFrequency"));
    // The dropped choice must not have reached the user properties either.
    EXPECT_FALSE(sink->property("userFrequency"));
}

// Guards the link between the order shown and the index reported: the index is the place on the
// screen and not the place in the enum.
TEST_F(OnboardingTest, TheReportedRowFollowsTheShuffledOrder) {
    presentQuestionnaire();
    continueFromWelcome();
    tapAndWait(*top<OnboardingQuestionnaireGenderVC>()->skipButton);
    tapAndWait(*top<OnboardingQuestionnaireAgeVC>()->skipButton);
    auto interest = top<OnboardingQuestionnaireFeatureVC>();
    const auto order = interest->displayOrder;
    // Row and displayOrder entry must agree one by one, or the answer stored would differ from the
    // text tapped.
    for (std::size_t row = 0; row < order.size(); ++row)
        EXPECT_EQ(interest->optionViews[row]->textLabel->text(), displayText(order[row]));
    // The distance from the start is the row number. If cartoonEffects lands in row 2, the event
    // must carry answerIndex 3.
    const auto cartoon =
        std::find(order.begin(), order.end(), QuestionnaireFeature::cartoonEffects) - order.begin();
    tapAndWait(*interest->optionViews[cartoon]);
    const auto continues = calls("event", "qOnbContinue");
    // Two skips and one answer, so the interest event is the third entry.
    ASSERT_EQ(continues.size(), 3u);
    EXPECT_EQ(continues[2].parameters, answered("cartoonEffects", int(cartoon) + 1, 3, "interest"));
}

// Walks one run and stops at three places for pictures: the welcome, the last question with a row
// chosen, and the loading view.
TEST_F(OnboardingTest, QuestionnaireScreenshots) {
    presentQuestionnaire();
    const auto out = screenshotFolder();
    driver.advance(0.5);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "onboarding-questionnaire-welcome.png"));
    continueFromWelcome();
    tapAndWait(*top<OnboardingQuestionnaireGenderVC>()->optionViews[0]);
    auto age = top<OnboardingQuestionnaireAgeVC>();
    tapAndWait(*age->optionViews[2]);
    tapAndWait(*top<OnboardingQuestionnaireFeatureVC>()->optionViews[0]);
    auto frequency = top<OnboardingQuestionnaireFrequencyVC>();
    // A chosen row shows the selected look and the enabled finish button in the same picture.
    ASSERT_TRUE(driver.tap(*frequency->optionViews[1]));
    driver.advance(0.3);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "onboarding-questionnaire.png"));
    ASSERT_TRUE(driver.tap(*frequency->finishButton));
    // At 1.5 of 4 seconds the bar is a bit over a third full, and the view is well away from
    // closing.
    driver.advance(1.5);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "onboarding-questionnaire-loading.png"));
}

// ---------------------------------------------------------------- parts

TEST_F(OnboardingTest, TheLoadingBarFillsInFourSecondsAndTheCompletionDoesNotWaitForIt) {
    auto loading = ui::View::make<QuestionnaireLoadingView>(gfx::Rect{});
    // Made with an empty rectangle, so it needs the window's size before it can lay out its bar
    // and texts.
    loading->setFrame(root->view()->bounds());
    root->view()->addSubview(loading);
    int completions = 0;
    // Counts the calls, so that a completion coming twice would be noticed as well as one that
    // never comes.
    loading->start([&] { ++completions; });
    EXPECT_EQ(calls("event", "qOnbProcessView").size(), 1u) << "logged before any tick";
    EXPECT_TRUE(loading->animationView()->isAnimationPlaying());
    EXPECT_EQ(loading->animationView()->loopMode(), media::LottieLoopMode::loop);
    EXPECT_EQ(loading->titleLabel->text(), "Hang tight while we prepare Pictora for you...");
    // Half of the four seconds, hence a progress of 0.5. The tolerance allows for a tick more or
    // less.
    driver.advance(2.0);
    EXPECT_NEAR(loading->progressView->progress(), 0.5, 0.01);
    EXPECT_EQ(completions, 0);
    // Brings the total to 3.99 seconds, and the next step to 4.01, so the completion has to fall
    // within that narrow gap.
    driver.advance(1.99);
    EXPECT_EQ(completions, 0);
    driver.advance(0.02);
    EXPECT_EQ(completions, 1);
    // Time goes on well past the end to show that the completion is not repeated.
    driver.advance(3);
    EXPECT_EQ(completions, 1);
    EXPECT_FLOAT_EQ(loading->progressView->progress(), 1.0f) << "the bar stops full";
    EXPECT_TRUE(loading->animationView()->isAnimationPlaying()) << "the animation keeps looping";
}

// The bar must move in the same pass in which its tick is due, with no extra task passed on to the
// loop. The count of tasks shows that, and the progress after each tick shows that none came late.
TEST_F(OnboardingTest, EachTickOfTheLoadingBarIsOneTaskOfTheMainLoop) {
    auto loading = ui::View::make<QuestionnaireLoadingView>(gfx::Rect{});
    loading->setFrame(root->view()->bounds());
    root->view()->addSubview(loading);
    // An empty completion is accepted. It is not reached here, as the test covers only the first
    // quarter of the bar.
    loading->start({});
    loading->animationView()->stop(); // its own ticks are not counted here
    // Clears whatever start has queued, so the count below begins with the ticks.
    driver.time().runUntilIdle();
    std::size_t tasks = 0;
    for (int tick = 1; tick <= 100; ++tick) {
        // The clock is set exactly one interval on and the loop run afterwards, so each pass has
        // one tick due. A tick adds 1/400, or 0.0025: after 100 ticks the bar stands at 0.25.
        driver.time().clock().setUptime(driver.time().now() + QuestionnaireLoadingView::tickInterval);
        tasks += driver.time().runUntilIdle();
        ASSERT_NEAR(loading->progressView->progress(), tick * 0.0025, 1e-4) << "moved within its tick";
    }
    // One task a tick, and at most a few others over the second (a logged event's delivery).
    EXPECT_GE(tasks, 100u);
    // The upper bound is the real check: a tick that queued a second task would bring the count to
    // about 200.
    EXPECT_LE(tasks, 103u);
}

// A view hidden completely behind the loading view should cost no drawing, yet must come back when
// the cover goes.
TEST_F(OnboardingTest, WhatTheLoadingViewCoversIsLeftOutOfDrawingUntilItGoes) {
    auto question = ui::View::make<ui::Label>();
    question->setText("How often?");
    question->setFrame({20, 100, 200, 40});
    root->view()->addSubview(question);
    driver.settle();
    // The starting point: without it, a label that was never shown would pass the covered check
    // below.
    ASSERT_EQ(question->layer()->isShownInWindow(), true);
    auto loading = ui::View::make<QuestionnaireLoadingView>(gfx::Rect{});
    loading->setFrame(root->view()->bounds());
    root->view()->addSubview(loading);
    // What is covered is worked out anew after the loading view has been laid out, so the frame
    // has to settle first.
    driver.settle();
    EXPECT_EQ(question->layer()->isShownInWindow(), false);
    EXPECT_EQ(loading->titleLabel->layer()->isShownInWindow(), true);
    loading->removeFromSuperview();
    // No settle this time: removing the cover must bring the label back at once, or a frame could
    // be drawn without it.
    EXPECT_EQ(question->layer()->isShownInWindow(), true);
}

// Covers two small parts by themselves, the question row with its gradients and the button whose
// look follows its interaction switch.
TEST_F(OnboardingTest, ASelectedRowRedrawsItsGradientAtItsSizeAndTheButtonShowsItsSwitch) {
    auto row = ui::View::make<QuestionnaireOptionView>();
    row->setFrame({0, 0, 300, 56});
    root->view()->addSubview(row);
    driver.settle();
    // A row that has never been selected has no gradient layers; they are made when first needed.
    EXPECT_FALSE(row->borderGradientLayer);
    row->setSelectedLook(true);
    ASSERT_TRUE(row->backgroundGradientLayer);
    EXPECT_EQ(row->backgroundGradientLayer->frame(), (gfx::Rect{0, 0, 300, 56}));
    // The fill runs from fully transparent to 22 percent of the end colour, so the row's own
    // background stays visible.
    EXPECT_EQ(row->backgroundGradientLayer->colors(),
              (std::vector<gfx::Color>{ctaGradientStartColor().withAlpha(0),
                                       ctaGradientEndColor().withAlpha(0.22)}));
    // Narrower and taller at once, so a gradient that followed only one of the two sides would
    // fail.
    row->setFrame({0, 0, 200, 64});
    driver.settle();
    EXPECT_EQ(row->backgroundGradientLayer->frame(), (gfx::Rect{0, 0, 200, 64})) << "rebuilt at the new size";
    EXPECT_EQ(row->borderGradientLayer->superlayer(), row->contentView->layer());
    // Keeps the layer alive for the check after the row has been deselected.
    auto border = row->borderGradientLayer;
    row->setSelectedLook(false);
    // Deselecting detaches the gradients from the layer tree. The pointer to the background layer
    // stays set, so the superlayer is what tells whether it shows.
    EXPECT_FALSE(border->superlayer());
    EXPECT_FALSE(row->backgroundGradientLayer->superlayer());

    // A finger down tints the row until it lifts.
    const auto frame = driver.frameInWindow(*row);
    // Touches are given in window points, which is why the row's frame was converted before its
    // middle is used.
    driver.touch(ui::TouchPhase::began, {frame.midX(), frame.midY()});
    ASSERT_TRUE(row->hoverView);
    EXPECT_EQ(row->hoverView->superview(), row);
    driver.touch(ui::TouchPhase::ended, {frame.midX(), frame.midY()});
    EXPECT_FALSE(row->hoverView);

    auto button = ui::View::make<CTAButton>();
    button->setFrame({0, 100, 200, 56});
    root->view()->addSubview(button);
    // The button has no disabled state of its own to set: turning interaction off removes the
    // gradient and mutes the colours.
    button->setUserInteractionEnabled(false);
    EXPECT_FALSE(button->buttonGradient);
    EXPECT_EQ(button->backgroundColor(), palette(ThemePalette::Surface5, 1));
    EXPECT_EQ(button->tintColor().light, gfx::Color::whiteColor().withAlpha(0.2));
    button->setUserInteractionEnabled(true);
    // The new gradient gets its frame in layout, so it is compared with the bounds only after
    // settling.
    driver.settle();
    ASSERT_TRUE(button->buttonGradient);
    EXPECT_EQ(button->buttonGradient->frame(), button->bounds());
    EXPECT_EQ(button->buttonGradient->colors(),
              (std::vector<gfx::Color>{ctaGradientStartColor(), ctaGradientEndColor()}));
    EXPECT_EQ(ctaGradientStartColor(), colorWithHex("#FE7434"));
}

// ---------------------------------------------------------------- intro

TEST_F(OnboardingTest, TheIntroShowsTheContentSetItsOnboardingTypeAsksFor) {
    struct Case {
        std::int64_t type;
        std::vector<std::string> titles;
        std::vector<std::string> images;
    };
    // Besides the aging and gender type, 0 and 5 stand for the remaining values: both must give
    // the beauty pages, so the beauty set acts as the fallback.
    const Case cases[] = {
        {kIntroAgingAndGenderOnboardingType,
         {"Welcome", "Aging Filters", "Gender Swap"},
         {"onb-alfa-welcome-v2", "onb-alfa-age-v2", "onb-alfa-gender-v2"}},
        {0, {"Welcome", "Natural Beauty Look", "Cartoon Filters"}, {"side1", "side2", "side3"}},
        {5, {"Welcome", "Natural Beauty Look", "Cartoon Filters"}, {"side1", "side2", "side3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Has to be set before the model is made, since the constructor builds the steps from it.
        RemoteConfigHelper::shared().onboardingType = c.type;
        OnboardingSuperAlfaVM model;
        ASSERT_EQ(model.stepModels.size(), 3u);
        for (int index = 0; index < 3; ++index) {
            const auto& step = *model.stepModels[index];
            EXPECT_EQ(step.index, index);
            EXPECT_EQ(step.titleText, c.titles[index]);
            EXPECT_EQ(OnboardingSuperAlfaStepVM::imageName(index, c.type), c.images[index]);
            // Also shows that the named picture can really be loaded; a wrong name would leave it
            // empty.
            ASSERT_TRUE(step.backgroundImage) << c.images[index];
            EXPECT_EQ(*step.backgroundImage, *ui::Image::named(c.images[index]));
        }
        // The third step is where the two sets differ in their description, so that one is
        // compared for either set.
        EXPECT_EQ(model.stepModels[2]->descriptionText,
                  c.type == kIntroAgingAndGenderOnboardingType
                      ? "See what you'd look like as a different gender"
                      : "Turn yourself into cartoon character in one tap");
    }
}

TEST_F(OnboardingTest, ThreeContinuesWalkTheIntroAndCloseIt) {
    RemoteConfigHelper::shared().onboardingType = 0;
    // Start-up is reported as unfinished, to see the false value reach the first onbView.
    startupCompleted = [] { return false; };
    auto intro = QuorUtils::instantiate<OnboardingSuperAlfaVC>();
    intro->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    ASSERT_TRUE(ui::present(root, intro, false));
    driver.settle();

    // The control has four indicators while the intro has three pages, so the last one is not
    // reached in the walk below.
    EXPECT_EQ(intro->pageControl->numberOfPages(), 4);
    // The dots only display the position; pages change through Continue alone.
    EXPECT_FALSE(intro->pageControl->isUserInteractionEnabled());
    EXPECT_EQ(intro->pageControl->indicatorImage(0), ui::Image::named("onb_line"));
    // The current page is drawn as a line and the others as dots, so at the start this holds for 1
    // to 3.
    for (int page = 1; page < 4; ++page)
        EXPECT_EQ(intro->pageControl->indicatorImage(page), ui::Image::named("onb_dot"));
    EXPECT_EQ(intro->btnContinue->currentTitle(), "Continue");

    struct Look {
        std::string title;
        gfx::Color titleColor;
        std::vector<gfx::Color> gradient;
    };
    // What each page changes besides its text: the title colour and the two ends of the button's
    // gradient. The welcome is white throughout.
    const Look looks[] = {
        {"Welcome", gfx::Color::whiteColor(), {gfx::Color::whiteColor(), gfx::Color::whiteColor()}},
        {"Natural Beauty Look", colorWithHex("#CDDC69"), {colorWithHex("#DADC69"), colorWithHex("#FF92D3")}},
        {"Cartoon Filters", colorWithHex("#65D4E0"), {colorWithHex("#65D4E0"), colorWithHex("#B79EFF")}},
    };
    // A page is checked before its Continue is tapped, so the third round still finds the intro
    // open and its tap closes it.
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(intro->pageControl->currentPage(), page);
        EXPECT_EQ(intro->lblTitle->text(), looks[page].title);
        EXPECT_EQ(intro->lblTitle->textColor().light, looks[page].titleColor);
        ASSERT_TRUE(intro->continueButtonGradient);
        EXPECT_EQ(intro->continueButtonGradient->colors(), looks[page].gradient);
        // The gradient must sit in the button's own layer and match its size on each page, or the
        // button would keep the colours of the page before.
        EXPECT_EQ(intro->continueButtonGradient->superlayer(), intro->btnContinue->layer());
        EXPECT_EQ(intro->continueButtonGradient->frame(), intro->btnContinue->bounds());
        EXPECT_EQ(intro->btnContinue->currentTitleColor().light, gfx::Color::black());
        EXPECT_EQ(intro->pageControl->indicatorImage(page), ui::Image::named("onb_line"));
        EXPECT_TRUE(onboardingShown());
        ASSERT_TRUE(driver.tap(*intro->btnContinue));
        // Lets the page change finish before the next title is read.
        driver.advance(0.3);
    }
    EXPECT_FALSE(onboardingShown()) << "Continue on the third page closes the intro";

    std::vector<std::string> shown;
    for (const auto& call : calls("event"))
        if (call.name.starts_with("onb"))
            shown.push_back(call.name +
                            (call.parameters.count("page") ? " " + call.parameters.at("page").dump() : ""));
    // The two events count differently: onbView numbers pages from 1 and onbNext from 0. Leaving
    // the first page therefore gives "onbNext 0", followed by "onbView 2".
    EXPECT_EQ(shown, (std::vector<std::string>{"onbStart", "onbView 1", "onbNext 0", "onbView 2", "onbNext 1",
                                               "onbView 3", "onbNext 2"}));
    const auto views = calls("event", "onbView");
    EXPECT_EQ(views.front().parameters.at("is_config_operations_completed"), false);
    // The start-up flag belongs to the first view alone; later pages leave the key out.
    EXPECT_FALSE(views[1].parameters.count("is_config_operations_completed"));
    EXPECT_FALSE(GlobalKeeper::shared().showOnboarding) << "the intro itself stores nothing";
}

TEST_F(OnboardingTest, CloseLeavesTheIntroAtOnceAndRightToLeftLanguagesAlignItsTexts) {
    // Set before the intro is made, so the screen is built under a language written from right to
    // left.
    core::Locale::setCurrent(core::Locale("ar"));
    auto intro = QuorUtils::instantiate<OnboardingSuperAlfaVC>();
    ASSERT_TRUE(ui::present(root, intro, false));
    driver.settle();
    EXPECT_EQ(intro->lblTitle->textAlignment(), gfx::TextAlignment::right);
    EXPECT_EQ(intro->lblSubtitle->textAlignment(), gfx::TextAlignment::right);
    // Counting also flushes what is queued, so events logged by the opening are not mistaken for
    // ones from closing.
    const auto before = calls("event").size();
    ASSERT_TRUE(driver.tap(*intro->closeBtn));
    // Read straight after the tap, with no time moved in between.
    EXPECT_FALSE(onboardingShown());
    EXPECT_EQ(calls("event").size(), before) << "close logs nothing";
}

TEST_F(OnboardingTest, IntroScreenshot) {
    // Chosen for its second page: with this type, one Continue leads to the aging filters instead
    // of the beauty look.
    RemoteConfigHelper::shared().onboardingType = kIntroAgingAndGenderOnboardingType;
    auto intro = QuorUtils::instantiate<OnboardingSuperAlfaVC>();
    ASSERT_TRUE(ui::present(root, intro, false));
    driver.advance(0.5);
    const auto out = screenshotFolder();
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "onboarding-intro.png"));
    ASSERT_TRUE(driver.tap(*intro->btnContinue));
    driver.advance(0.5);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "onboarding-intro-aging.png"));
}

// ---------------------------------------------------------------- gender sheet

namespace {

// Opens the sheet from its storyboard over root and collects what its handler reports. Selection
// is read from the views themselves, so the tests see what a person would see and not the sheet's
// internal value.
class GenderSheetTest : public OnboardingTest {
protected:
    std::shared_ptr<GenderSelectionVC> openSheet() {
        auto sheet = std::dynamic_pointer_cast<GenderSelectionVC>(
            ui::Storyboard::instantiate("SettingsVC", "GenderSelectionVC"));
        EXPECT_TRUE(sheet);
        // An EXPECT does not stop the helper, so it has to leave by itself before the null sheet
        // is used.
        if (!sheet)
            return nullptr;
        // The handler gets the tag of the button pressed: 0 applies the choice, 1 closes without
        // it.
        sheet->handler = [this](int tag) { answers.push_back(tag); };
        sheet->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
        sheet->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
        EXPECT_TRUE(ui::present(root, sheet, true));
        // Presented with animation, unlike the other screens, so the cross-fade has to run out
        // before rows can be tapped.
        driver.advance(0.5);
        return sheet;
    }
    // A row counts as selected only when both marks agree: the border colour and the visible inner
    // part of its indicator. A half-updated row reads as not selected. The cast is needed because
    // the lookup by tag takes a view that is not const.
    static bool selectedLook(const ui::View& row) {
        auto indicator = const_cast<ui::View&>(row).viewWithTag(GenderSelectionVC::indicatorTag);
        return row.layer()->borderColor().light == colorWithHex("#785CE6") && indicator &&
               !indicator->subviews().front()->isHidden();
    }
    // The order is female, male, none, not to say; the stored value "nonBinary" belongs to the
    // third.
    std::vector<bool> selection(const GenderSelectionVC& sheet) {
        return {selectedLook(*sheet.viewFemale), selectedLook(*sheet.viewMale), selectedLook(*sheet.viewNone),
                selectedLook(*sheet.viewNotToSay)};
    }
    void tapRow(const std::shared_ptr<ui::View>& row) { ASSERT_TRUE(driver.tap(*row)); }
    void tapButton(const GenderSelectionVC& sheet, int tag) {
        for (const auto& button : sheet.stackButtons->arrangedSubviews())
            if (button->tag() == tag) {
                ASSERT_TRUE(driver.tap(*button));
                // The dismissal is animated too, so the sheet is gone only after this.
                driver.advance(0.5);
                return;
            }
        // Reached only when no button matched. It ends the helper and marks the test as failed.
        FAIL() << "no button tagged " << tag;
    }
    // Kept across sheets within a test, so a second sheet adds to the answers of the first.
    std::vector<int> answers;
};

} // namespace

TEST_F(GenderSheetTest, TheStoredValueShowsSelectedAndOnlyApplyStoresAChange) {
    GlobalKeeper::shared().setQuestionnaireGender("nonBinary");
    auto sheet = openSheet();
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{false, false, true, false}));
    tapRow(sheet->viewMale);
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(GlobalKeeper::shared().questionnaireGender(), "nonBinary") << "a row tap stores nothing";
    // Leaving by this button reports its tag but drops the row just chosen: no event, and the
    // stored value stays.
    tapButton(*sheet, 1);
    EXPECT_EQ(answers, std::vector<int>{1});
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(calls("event", "genderApply").empty());
    EXPECT_EQ(defaults().string("questionnaireGender"), "nonBinary");

    // The next sheet starts from the stored value again; Apply stores the choice.
    sheet = openSheet();
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{false, false, true, false}));
    tapRow(sheet->viewFemale);
    // Rows behave like radio buttons, not switches, so tapping the selected one again must not
    // clear it.
    tapRow(sheet->viewFemale);
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{true, false, false, false})) << "a second tap keeps it";
    tapButton(*sheet, 0);
    // The 1 comes from the first sheet and the 0 from this one.
    EXPECT_EQ(answers, (std::vector<int>{1, 0}));
    EXPECT_EQ(defaults().string("questionnaireGender"), "female");
    const auto applied = calls("event", "genderApply");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].parameters, (Parameters{{"gender", "female"}}));
    EXPECT_FALSE(root->presentedViewController());
}

// Three sheets in turn: one left through the backdrop, one applied with a stored value that no row
// matches, and one applied with nothing stored.
TEST_F(GenderSheetTest, TheBackdropClosesSilentlyAndApplyWithoutAChoiceRemovesTheKey) {
    auto sheet = openSheet();
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{false, false, false, false}));
    for (const auto& button : sheet->stackButtons->arrangedSubviews()) {
        // A radius of 26 is half the height of 52, which gives the buttons fully rounded ends.
        EXPECT_EQ(button->bounds().height(), 52);
        EXPECT_EQ(button->layer()->cornerRadius(), 26);
    }
    EXPECT_EQ(sheet->stackButtons->arrangedSubviews().front()->backgroundColor(),
              palette(ThemePalette::AppPrimary, 1));
    EXPECT_EQ(sheet->stackButtons->arrangedSubviews().back()->backgroundColor(),
              gfx::DynamicColor(gfx::Color::clear()));
    tapRow(sheet->viewMale);
    // A point near the top of the window, above the sheet's panel. The row chosen just before
    // shows that the backdrop discards a choice as well as staying silent.
    driver.tap(gfx::Point{195, 60});
    driver.advance(0.5);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(GlobalKeeper::shared().questionnaireGender());

    // Differs from "female" only in its capital letter, enough to match no row.
    GlobalKeeper::shared().setQuestionnaireGender("Female");
    sheet = openSheet();
    EXPECT_EQ(selection(*sheet), (std::vector<bool>{false, false, false, false}))
        << "only exact values match";
    tapButton(*sheet, 0);
    EXPECT_EQ(defaults().string("questionnaireGender"), "Female")
        << "an unknown value is written back as it was";
    GlobalKeeper::shared().setQuestionnaireGender(std::nullopt);
    sheet = openSheet();
    // With nothing selected and nothing stored, Apply still logs its event, with an empty gender,
    // but leaves no key in the store.
    tapButton(*sheet, 0);
    EXPECT_FALSE(defaults().value("questionnaireGender"));
    const auto applied = calls("event", "genderApply");
    // Only the last two sheets were applied; the one closed through the backdrop adds nothing.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].parameters, (Parameters{{"gender", ""}}));
}

TEST_F(GenderSheetTest, GenderSheetScreenshot) {
    // Stored before opening, since the sheet takes its first selection from there; the picture
    // then shows one selected row among three plain ones.
    GlobalKeeper::shared().setQuestionnaireGender("female");
    openSheet();
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotFolder() / "gender-selection.png"));
}
