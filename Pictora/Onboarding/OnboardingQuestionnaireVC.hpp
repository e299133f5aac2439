#pragma once

#include "Pictora/Onboarding/OnboardingQuestionnaireVM.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace ui {
class Button;
class GradientLayer;
class ImageView;
class Label;
} // namespace ui

namespace Pictora {

class CTAButton;
class QuestionnaireOptionView;

// The random source of the answers' display order; tests seed it.
std::mt19937_64& questionnaireRandomEngine();
// The interest answers shuffled uniformly (Fisher-Yates).
std::vector<QuestionnaireFeature> interestDisplayOrder(std::mt19937_64& engine);
// The frequency answers forward or backward, with even chances.
std::vector<QuestionnaireFrequency> frequencyDisplayOrder(std::mt19937_64& engine);

// The first screen of the questionnaire: a picture, a greeting and Continue.
// It locks itself on Continue and is never unlocked: nothing leads back.
class OnboardingQuestionnaireWelcomeVC : public BaseVC<OnboardingQuestionnaireWelcomeVM> {
public:
    std::shared_ptr<ui::ImageView> imgView;
    std::shared_ptr<ui::View> gradientView;
    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblSubtitle;
    std::shared_ptr<CTAButton> btnContinue;
    std::shared_ptr<ui::GradientLayer> backgroundGradient;

    bool hidesNavigationBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void setupUI();
    void btnContinueClicked();
};

// What the four question screens share: a title, answer rows, SKIP, and (but
// on the first question) a way back. Made for the four question view models
// only (defined beside them).
template <class VM> class QuestionnaireQuestionVC : public BaseVC<VM> {
public:
    std::vector<std::shared_ptr<QuestionnaireOptionView>> optionViews;
    std::shared_ptr<ui::Label> titleLabel;
    std::shared_ptr<ui::Button> skipButton;
    std::shared_ptr<ui::Button> backButton;

    void viewWillAppear(bool animated) override;

protected:
    // Lays the screen out with `rows` answer rows; `withBack` adds the back arrow.
    void buildQuestionLayout(std::size_t rows, bool withBack, const std::shared_ptr<ui::Label>& subtitle,
                             const std::shared_ptr<CTAButton>& finish);
    // The common look: no bar, dark, the role background, the title and SKIP.
    void setupQuestionUI(std::string_view title);
    // Whether a step may start; locks the screen when it may.
    bool beginStep();
    void pushNext(const std::shared_ptr<ui::ViewController>& next);
    void popBack(const QuestionnaireQuestion& question);
    void setRowText(std::size_t row, std::string_view key);
    // Gender, age and interest take touches again when they come back.
    virtual bool unlocksOnAppear() const { return true; }
};

class OnboardingQuestionnaireGenderVC : public QuestionnaireQuestionVC<OnboardingQuestionnaireGenderVM> {
public:
    std::shared_ptr<ui::Label> subtitleLabel;
    std::vector<QuestionnaireGender> displayOrder;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupUI();
    void optionTapped(int index, QuestionnaireGender answer);
    void didTapSkipButton();
    void showNextQuestion(std::optional<QuestionnaireGender> answer);
};

class OnboardingQuestionnaireAgeVC : public QuestionnaireQuestionVC<OnboardingQuestionnaireAgeVM> {
public:
    std::vector<QuestionnaireAge> displayOrder;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupUI();
    void optionTapped(int index, QuestionnaireAge answer);
    void didTapSkipButton();
    void didTapBackButton();
    void showNextQuestion(std::optional<QuestionnaireAge> answer);
};

class OnboardingQuestionnaireFeatureVC : public QuestionnaireQuestionVC<OnboardingQuestionnaireFeatureVM> {
public:
    std::vector<QuestionnaireFeature> displayOrder;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupUI();
    void optionTapped(int index, QuestionnaireFeature answer);
    void didTapSkipButton();
    void didTapBackButton();
    void showNextQuestion(std::optional<QuestionnaireFeature> answer);
};

// The last question: a tap only chooses; Finish (enabled once a row is
// chosen) or SKIP ends the questionnaire, through the loading view unless
// every question was skipped. The screen stays locked from then on.
class OnboardingQuestionnaireFrequencyVC
    : public QuestionnaireQuestionVC<OnboardingQuestionnaireFrequencyVM> {
public:
    std::shared_ptr<CTAButton> finishButton;
    std::vector<QuestionnaireFrequency> displayOrder;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupUI();
    void optionTapped(int index, QuestionnaireFrequency answer);
    void didTapSkipButton();
    void didTapBackButton();
    void didTapFinishButton();
    void finishQuestionnaire();

protected:
    bool unlocksOnAppear() const override { return false; }
};

extern template class QuestionnaireQuestionVC<OnboardingQuestionnaireGenderVM>;
extern template class QuestionnaireQuestionVC<OnboardingQuestionnaireAgeVM>;
extern template class QuestionnaireQuestionVC<OnboardingQuestionnaireFeatureVM>;
extern template class QuestionnaireQuestionVC<OnboardingQuestionnaireFrequencyVM>;

} // namespace Pictora
