#include "QuorAITrainedFlow/flow/FlowScenes.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerFlowScenes() {
    ui::Storyboard::registerScene(kAIProfileStoryboard, kAIProfileSelectionScene,
                                  [] { return std::make_shared<AIProfileSelectionVC>(); });
}

} // namespace QuorAITrainedFlow
