#pragma once

#include "QuorUtils/Environment/Environment.hpp"

#include <optional>
#include <string>

namespace QuorAnalytics {

// Hosts and keys of the maker's own services, per server set. The application
// fills them from its settings file at start; nothing is built in.
struct ServiceHosts {
    struct Set {
        std::string contentHost;  // serves "/product/public/app_configs.json"
        std::string eventsHost;   // serves "/quorvane/client-events"
        std::string platformHost; // serves "/data-process/campaigns/sm-user-clicks"
        std::string eventsApiKey;
    };
    Set dev;
    Set prod;

    // The production set for prod, the development set for dev or no environment.
    const Set& forEnvironment(std::optional<QuorUtils::RemoteEnvironment> environment) const {
        return environment == QuorUtils::RemoteEnvironment::prod ? prod : dev;
    }

    static ServiceHosts current();
    static void setCurrent(ServiceHosts hosts);
};

} // namespace QuorAnalytics
