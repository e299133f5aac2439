#pragma once

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"

namespace Pictora {

// The analytics gateway as the main module's event sink.
class AnalyticsManagerSink : public AnalyticsSink {
public:
    void logEvent(const std::string& name, const Parameters& parameters, bool flattenArrays) override;
    void logSessionRecordingEvent(const std::string& name, const Parameters& parameters) override;
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;
    void recordError(const std::string& domain, const std::string& description) override;
};

// The start-up services' remote configuration.
class RemoteConfigManagerValues : public RemoteValues {
public:
    bool isDataLoaded() const override;
    double fetchDuration() const override;
    std::optional<std::string> text(const std::string& key) const override;
};

// Points the sink, the remote values, the session counter and the launch's
// analytics steps at the analytics module.
void wireAnalytics(LaunchServices& services);

} // namespace Pictora
