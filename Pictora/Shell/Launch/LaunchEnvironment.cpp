/*
 * Keeps one process-wide set of closures that the launch screen calls to learn the start-up state.
 * Each closure looks up its service when it is called, so building the set contacts neither the
 * analytics gateway nor the avatar store.
 */
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"

#include "QuorAITrainedFlow/store/AITrainedResultAPI.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"

namespace Pictora {

LaunchEnvironment LaunchEnvironment::standard() {
    using QuorAnalytics::AnalyticsManager;
    LaunchEnvironment environment;
    environment.isFirstLaunch = [] { return AnalyticsManager::shared().isFirstLaunch(); };
    environment.isStartupOperationsCompleted = [] { return AnalyticsManager::shared().isStartupOperationsCompleted(); };
    environment.isForceUpdateRequired = [] { return AnalyticsManager::shared().isForceUpdateRequired.publisher(); };
    // The launch screen's own poller, asked only whether a job is still being created.
    environment.findCreatingResult = [] {
        return std::make_shared<QuorAITrainedFlow::AITrainedResultAPI>()->findCreatingResult();
    };
    return environment;
}

LaunchEnvironment& LaunchEnvironment::current() {
    // Built on the first call, even one made by setCurrent, which then assigns over it. References
    // already handed out see the replacement.
    static LaunchEnvironment environment = standard();
    return environment;
}

void LaunchEnvironment::setCurrent(LaunchEnvironment environment) { current() = std::move(environment); }

} // namespace Pictora
