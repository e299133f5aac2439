#pragma once

#include "Pictora/Onboarding/QuestionnaireAnswers.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "Pictora/Shell/EventsModule.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace ui {
class ViewController;
}

namespace Pictora {

// How one question shows in events, user properties and settings.
struct QuestionnaireQuestion {
    int questionIndex;
    std::string_view questionId;
    int page;
    EventName productEvent;
    std::string_view userProperty;
    // The id of the question a back step returns to; empty for the first.
    std::string_view backDirection;

    static const QuestionnaireQuestion gender, age, interest, frequency;
};

// Logs "onbView" for the question's page, then its product-analytics event.
void logQuestionView(const QuestionnaireQuestion& question);
// Logs "qOnbBack" towards the previous question.
void logQuestionBack(const QuestionnaireQuestion& question);

class OnboardingQuestionnaireWelcomeVM : public BaseViewModel {
public:
    void screenDidAppear();
};

class OnboardingQuestionnaireGenderVM : public BaseViewModel {
public:
    // The stored gender follows at once, an answer or a skip.
    void skip();
    void answer(QuestionnaireGender answer, int index);
};

class OnboardingQuestionnaireAgeVM : public BaseViewModel {
public:
    std::optional<QuestionnaireGender> selectedGender;
    void skip();
    void answer(QuestionnaireAge answer, int index);
};

class OnboardingQuestionnaireFeatureVM : public BaseViewModel {
public:
    std::optional<QuestionnaireGender> selectedGender;
    std::optional<QuestionnaireAge> selectedAge;
    void skip();
    void answer(QuestionnaireFeature answer, int index);
};

class OnboardingQuestionnaireFrequencyVM : public BaseViewModel {
public:
    std::optional<QuestionnaireGender> selectedGender;
    std::optional<QuestionnaireAge> selectedAge;
    std::optional<QuestionnaireFeature> selectedFeature;
    std::optional<QuestionnaireFrequency> selectedFrequency;
    // The display row of the last chosen frequency.
    int selectedAnswerIndex = 0;

    // Drops a chosen frequency.
    void skip();
    // Reports the chosen frequency; nothing without one.
    void finish();
    // False exactly when every question was skipped.
    bool shouldShowLoading() const;
    // Logs and stores every answer, reloads the home feed, then closes the
    // onboarding from `from` when that screen still exists.
    void completeQuestionnaire(const std::weak_ptr<ui::ViewController>& from);
};

} // namespace Pictora
