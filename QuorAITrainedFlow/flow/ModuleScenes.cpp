#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"

#include "QuorAITrainedFlow/flow/FlowScenes.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/import/ImportScenes.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/packs/PacksScenes.hpp"
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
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
}

void registerModuleScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerModuleScenes);
}

} // namespace QuorAITrainedFlow
