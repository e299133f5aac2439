/*
 * Gives the storyboard factories for the profile sheet and the gender and skin screens, each
 * making a new controller per call. FlowRouter.cpp drops a screen whose class name differs from
 * its identifier, so the two must stay equal when either is renamed.
 */
#include "QuorAITrainedFlow/flow/FlowScenes.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerFlowScenes() {
    ui::Storyboard::registerScene(kAIProfileStoryboard, kAIProfileSelectionScene,
                                  [] { return std::make_shared<AIProfileSelectionVC>(); });
    ui::Storyboard::registerScene(kAvatarStoryboard, kSelectGenderScene, [] { return std::make_shared<SelectGenderVC>(); });
    ui::Storyboard::registerScene(kAvatarStoryboard, kSelectSkinScene, [] { return std::make_shared<SelectSkinVC>(); });
}

} // namespace QuorAITrainedFlow
