#include "QuorVestiroCore/Base/CoreScenes.hpp"

#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include <mutex>

namespace QuorVestiroCore {

void registerCoreScenes() {
    registerWarningStoryboard();
}

void registerCoreScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerCoreScenes);
}

} // namespace QuorVestiroCore
