/*
 * Registers factories, not instances, for the two import scenes of one storyboard, so no
 * controller is built here and each run of a factory makes a new one.
 */
#include "QuorAITrainedFlow/import/ImportScenes.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

void registerImportScenes() {
    ui::Storyboard::registerScene(kAvatarStoryboard, kImportPhotoScene, [] { return std::make_shared<ImportPhotoVC>(); });
    ui::Storyboard::registerScene(kAvatarStoryboard, kImportPhoto2Scene, [] { return std::make_shared<ImportPhoto2VC>(); });
}

} // namespace QuorAITrainedFlow
