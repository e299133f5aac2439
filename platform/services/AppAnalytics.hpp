#pragma once

#include "services/Types.hpp"

namespace services {

// The hosted backend suite's app-analytics service. The local service writes
// each call to the "appAnalytics" log once the backend is configured; before
// that calls are dropped, as the unconfigured suite does.
class AppAnalytics {
public:
    virtual ~AppAnalytics() = default;

    static std::shared_ptr<AppAnalytics> shared();
    // Puts another implementation in place; nullptr restores the local one.
    static void setShared(std::shared_ptr<AppAnalytics> service);

    // Absent parameters: the event carries none of its own.
    virtual void logEvent(const std::string& name, const std::optional<Parameters>& parameters) = 0;
    // Parameters added to every later event; absent clears them.
    virtual void setDefaultEventParameters(const std::optional<Parameters>& parameters) = 0;
    // Absent value clears the property.
    virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;
    virtual void setUserID(const std::optional<std::string>& userID) = 0;
};

std::shared_ptr<AppAnalytics> makeLocalAppAnalytics();

} // namespace services
