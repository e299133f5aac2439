#pragma once

#include "rx/Publisher.hpp"

#include <functional>
#include <optional>
#include <string>

namespace Pictora {

// What the launch screen asks of the start-up services and of the AI avatar
// jobs. The analytics gateway answers by default; tests put their own in.
struct LaunchEnvironment {
    std::function<bool()> isFirstLaunch;
    std::function<bool()> isStartupOperationsCompleted;
    // The current value first, then every change.
    std::function<rx::Publisher<bool>()> isForceUpdateRequired;
    // The path of a kept AI avatar job still being created; unset: none.
    std::function<std::optional<std::string>()> findCreatingResult;

    // Over QuorAnalytics::AnalyticsManager.
    static LaunchEnvironment standard();
    static LaunchEnvironment& current();
    static void setCurrent(LaunchEnvironment environment);
};

} // namespace Pictora
