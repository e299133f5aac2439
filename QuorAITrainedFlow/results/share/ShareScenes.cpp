#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerShareScenes() {
    ui::Storyboard::registerScene(kShareStoryboard, kShareAvatarScene, [] { return std::make_shared<ShareAvatarVC>(); });
}

} // namespace QuorAITrainedFlow
