/*
 * Registers the avatar share scene and, through registerShareVideoScene, the video one, so a
 * single call covers both.
 */
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/results/video/ShareVideoVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerShareScenes() {
    ui::Storyboard::registerScene(kShareStoryboard, kShareAvatarScene, [] { return std::make_shared<ShareAvatarVC>(); });
    registerShareVideoScene();
}

} // namespace QuorAITrainedFlow
