/*
 * Ties the packs scene to a factory for PacksVC; register it before the scene is instantiated.
 */
#include "QuorAITrainedFlow/results/packs/PacksScenes.hpp"

#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerPacksScenes() {
    ui::Storyboard::registerScene(kAvatarStoryboard, kPacksScene, [] { return std::make_shared<PacksVC>(); });
}

} // namespace QuorAITrainedFlow
