#pragma once

namespace Pictora {

// The onboarding's scenes: the questionnaire's five in "OnboardingQuestionnaire",
// the intro in "OnboardingSuperAlfaVC" and the gender sheet in "SettingsVC".
void registerOnboardingStoryboard();
void unregisterOnboardingStoryboard();

} // namespace Pictora
