/*
 * Reports the questionnaire's views, skips, answers and back steps as events, and at the end
 * stores the answers. Four constant records describe the questions, and the log helpers read the
 * event fields from them, so the question view models pass just a record, a value and a row.
 * Gender is written to GlobalKeeper as soon as it is answered or skipped; age, interest and
 * frequency reach it in completeQuestionnaire. That method works from the four optionals of the
 * last view model, which have to be filled in before it is called.
 */
#include "Pictora/Onboarding/OnboardingQuestionnaireVM.hpp"

#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "ui/Presentation.hpp"
#include "ui/ViewController.hpp"

#include <string>

namespace Pictora {

// The page runs one ahead of the question index because the welcome screen reports itself as page
// 1: gender is question 1 on page 2, frequency question 4 on page 5.
const QuestionnaireQuestion QuestionnaireQuestion::gender{
    1, "gender", 2, EventName::questionnaireOnboardingGender, "userGender", ""};
const QuestionnaireQuestion QuestionnaireQuestion::age{
    2, "age", 3, EventName::questionnaireOnboardingAge, "userAge", "gender"};
const QuestionnaireQuestion QuestionnaireQuestion::interest{
    3, "interest", 4, EventName::questionnaireOnboardingInterest, "userInterest", "age"};
const QuestionnaireQuestion QuestionnaireQuestion::frequency{
    4, "frequency", 5, EventName::questionnaireOnboardingFrequency, "userFrequency", "interest"};

namespace {

// Turns an optional answer of any of the four enum types into the optional string the keeper
// takes; a skipped question stays nullopt.
std::optional<std::string> stored(const auto& answer) {
    if (!answer)
        return std::nullopt;
    return std::string(answerValue(*answer));
}

void logSkip(const QuestionnaireQuestion& question) {
    EventsModule::shared().log(EventName::qOnbContinue,
                               Parameters{{"questionIndex", question.questionIndex},
                                          {"questionId", std::string(question.questionId)},
                                          {"continueType", "skip"}},
                               0, true);
}

// One answer as events and the user property see it; `index` is the display row.
void logAnswer(const QuestionnaireQuestion& question, std::string_view value, int index) {
    // The row arrives counted from 0 and is reported from 1, so a tap on the top row gives
    // answerIndex 1. It is the row as displayed, which for a shuffled list says nothing about
    // which answer it was; the "answer" field tells that.
    EventsModule::shared().log(EventName::qOnbContinue,
                               Parameters{{"answer", std::string(value)},
                                          {"answerIndex", index + 1},
                                          {"questionIndex", question.questionIndex},
                                          {"questionId", std::string(question.questionId)},
                                          {"continueType", "buttonClick"}},
                               0, true);
    AnalyticsSink::shared().setUserProperty(std::string(question.userProperty), std::string(value));
}

// The hook may be unset, so it is tested before the call; an unset hook counts as not completed.
bool startupOperationsCompleted() {
    const auto& completed = LaunchEnvironment::current().isStartupOperationsCompleted;
    return completed && completed();
}

} // namespace

void logQuestionView(const QuestionnaireQuestion& question) {
    auto& events = EventsModule::shared();
    events.log(EventName::onbView, Parameters{{"page", question.page}}, 0, true);
    events.logProductAnalytics(question.productEvent);
}

void logQuestionBack(const QuestionnaireQuestion& question) {
    EventsModule::shared().log(EventName::qOnbBack,
                               Parameters{{"direction", std::string(question.backDirection)}}, 0, true);
}

void OnboardingQuestionnaireWelcomeVM::screenDidAppear() {
    auto& events = EventsModule::shared();
    events.log(EventName::onbView,
               Parameters{{"page", 1}, {"is_config_operations_completed", startupOperationsCompleted()}}, 0,
               true);
    events.logProductAnalytics(EventName::questionnaireOnboardingWelcome);
}

void OnboardingQuestionnaireGenderVM::skip() {
    logSkip(QuestionnaireQuestion::gender);
    // Passing nullopt replaces a gender stored by an earlier pass through this question, for
    // instance when the user came back and then skipped.
    GlobalKeeper::shared().setQuestionnaireGender(std::nullopt);
}

void OnboardingQuestionnaireGenderVM::answer(QuestionnaireGender answer, int index) {
    logAnswer(QuestionnaireQuestion::gender, answerValue(answer), index);
    GlobalKeeper::shared().setQuestionnaireGender(std::string(answerValue(answer)));
}

void OnboardingQuestionnaireAgeVM::skip() {
    logSkip(QuestionnaireQuestion::age);
}

void OnboardingQuestionnaireAgeVM::answer(QuestionnaireAge answer, int index) {
    logAnswer(QuestionnaireQuestion::age, answerValue(answer), index);
}

void OnboardingQuestionnaireFeatureVM::skip() {
    logSkip(QuestionnaireQuestion::interest);
}

void OnboardingQuestionnaireFeatureVM::answer(QuestionnaireFeature answer, int index) {
    logAnswer(QuestionnaireQuestion::interest, answerValue(answer), index);
}

void OnboardingQuestionnaireFrequencyVM::skip() {
    // The choice has to go before the questionnaire completes, or shouldShowLoading and
    // completeQuestionnaire would still count a row tapped before SKIP. The row index may stay,
    // since finish reads it only when a frequency is chosen.
    selectedFrequency.reset();
    logSkip(QuestionnaireQuestion::frequency);
}

void OnboardingQuestionnaireFrequencyVM::finish() {
    if (!selectedFrequency)
        return;
    logAnswer(QuestionnaireQuestion::frequency, answerValue(*selectedFrequency), selectedAnswerIndex);
}

bool OnboardingQuestionnaireFrequencyVM::shouldShowLoading() const {
    // Tests whether each optional holds a value, not which one, so a single answered question is
    // enough.
    return selectedGender || selectedAge || selectedFeature || selectedFrequency;
}

void OnboardingQuestionnaireFrequencyVM::completeQuestionnaire(
    const std::weak_ptr<ui::ViewController>& from) {
    Parameters answers;
    const std::pair<const char*, std::optional<std::string>> pairs[] = {
        {"gender", stored(selectedGender)},
        {"age", stored(selectedAge)},
        {"interest", stored(selectedFeature)},
        {"frequency", stored(selectedFrequency)},
    };
    // A skipped question is left out of the event altogether: with only age answered, the
    // parameters hold the one key "age".
    for (const auto& [key, value] : pairs)
        if (value)
            answers[key] = *value;
    EventsModule::shared().log(EventName::qOnbComplete, answers, 0, true);

    auto& keeper = GlobalKeeper::shared();
    // All four are written, skipped ones as nullopt, so no answer of an earlier run survives. This
    // comes before the home feed reload, so that the reload is requested with the new answers
    // already handed over.
    keeper.setQuestionnaireAge(stored(selectedAge));
    keeper.setQuestionnaireGender(stored(selectedGender));
    keeper.setQuestionnaireInterest(stored(selectedFeature));
    keeper.setQuestionnaireFrequency(stored(selectedFrequency));

    RemoteConfigHelper::shared().loadHomeFeed();

    // The weak pointer lets the screen go away in the meantime; logging, storing and the reload
    // have happened by then either way.
    if (auto screen = from.lock())
        ui::dismiss(screen, false);
}

} // namespace Pictora
