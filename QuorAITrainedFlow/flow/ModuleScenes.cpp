#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"

#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"

#include <mutex>

namespace QuorAITrainedFlow {

// Each screen group adds one call here, to a function in its own file.
void registerModuleScenes() {
    QuorVestiroCore::registerCoreScenesOnce();
    registerShareScenes();
}

void registerModuleScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerModuleScenes);
}

} // namespace QuorAITrainedFlow
