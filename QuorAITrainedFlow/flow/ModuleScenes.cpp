#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"

#include "QuorAITrainedFlow/flow/FlowScenes.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/import/ImportScenes.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/packs/PacksScenes.hpp"
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"

#include <mutex>

namespace QuorAITrainedFlow {

// Each screen group adds one call here, to a function in its own file.
void registerModuleScenes() {
    QuorVestiroCore::registerCoreScenesOnce();
    registerFlowScenes();
    registerSelectStyleScenes();
    registerImportScenes();
    registerUploadScenes();
    registerHistoryScenes();
    registerPacksScenes();
    registerShareScenes();
    // A promoted collection on a result screen starts its flow from the top.
    const auto startPromoted = [](const std::shared_ptr<ui::ViewController>& from) {
        FaceSwapKeeper::shared().routeToNextScreen(from, AvatarFlowStep::start, true);
    };
    PacksVC::setPromotionRoute(startPromoted);
    ShareAvatarVC::setPromotionRoute(startPromoted);
}

void registerModuleScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerModuleScenes);
}

} // namespace QuorAITrainedFlow
