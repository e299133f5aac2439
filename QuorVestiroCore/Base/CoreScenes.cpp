/*
 * Puts the core's two storyboards into the scene registry; the once-guarded route turns later
 * calls, concurrent ones included, into no-ops.
 */
#include "QuorVestiroCore/Base/CoreScenes.hpp"

#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include <mutex>

namespace QuorVestiroCore {

void registerCoreScenes() {
    registerWarningStoryboard();
    registerFeedbackStoryboard();
}

void registerCoreScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerCoreScenes);
}

} // namespace QuorVestiroCore
