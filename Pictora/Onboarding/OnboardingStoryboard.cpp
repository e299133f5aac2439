/*
 * Ties pairs of storyboard and scene names to factories that build the onboarding screens, and
 * drops the onboarding's own storyboards again. Registration creates no screen; that happens when
 * a factory is called, and each call makes a new one.
 */
#include "Pictora/Onboarding/OnboardingStoryboard.hpp"

#include "Pictora/Onboarding/GenderSelectionVC.hpp"
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"
#include "Pictora/Onboarding/OnboardingSuperAlfaVC.hpp"
#include "ui/Storyboard.hpp"

namespace Pictora {

namespace {
// Used for registering and unregistering alike, so the two cannot drift apart.
constexpr const char* kQuestionnaire = "OnboardingQuestionnaire";
constexpr const char* kIntro = "OnboardingSuperAlfaVC";
} // namespace

void registerOnboardingStoryboard() {
    ui::Storyboard::registerScene(kQuestionnaire, "OnboardingQuestionnaireWelcomeVC",
                                  [] { return makeScreen<OnboardingQuestionnaireWelcomeVC>(); });
    ui::Storyboard::registerScene(kQuestionnaire, "OnboardingQuestionnaireGenderVC",
                                  [] { return makeScreen<OnboardingQuestionnaireGenderVC>(); });
    ui::Storyboard::registerScene(kQuestionnaire, "OnboardingQuestionnaireAgeVC",
                                  [] { return makeScreen<OnboardingQuestionnaireAgeVC>(); });
    ui::Storyboard::registerScene(kQuestionnaire, "OnboardingQuestionnaireFeatureVC",
                                  [] { return makeScreen<OnboardingQuestionnaireFeatureVC>(); });
    ui::Storyboard::registerScene(kQuestionnaire, "OnboardingQuestionnaireFrequencyVC",
                                  [] { return makeScreen<OnboardingQuestionnaireFrequencyVC>(); });
    // The intro is the single scene of its storyboard, and the same name serves for both.
    ui::Storyboard::registerScene(kIntro, kIntro, [] { return makeScreen<OnboardingSuperAlfaVC>(); });
    // This screen is built with plain make_shared, unlike the others, which go through makeScreen.
    ui::Storyboard::registerScene("SettingsVC", "GenderSelectionVC",
                                  [] { return std::make_shared<GenderSelectionVC>(); });
}

void unregisterOnboardingStoryboard() {
    // Goes by storyboard name, so this one call covers the five questionnaire scenes.
    ui::Storyboard::unregister(kQuestionnaire);
    ui::Storyboard::unregister(kIntro);
    // "SettingsVC" holds the settings screens as well; whoever registers
    // those clears the storyboard with them.
}

} // namespace Pictora
