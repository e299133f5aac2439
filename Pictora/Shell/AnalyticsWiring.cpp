/*
 * Connects the main module's interfaces to the analytics module. The two adapter classes hold no
 * state and forward each call to the shared managers, while wireAnalytics() installs them and
 * fills in the launch's hooks. The hooks run later, when the launch calls them, so wiring has to
 * come before the launch steps that use them.
 */
#include "Pictora/Shell/AnalyticsWiring.hpp"

#include "Pictora/Shell/GlobalKeeper.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"

namespace Pictora {

void AnalyticsManagerSink::logEvent(const std::string& name, const Parameters& parameters, bool flattenArrays) {
    QuorAnalytics::AnalyticsManager::shared().logEvent(name, parameters, flattenArrays);
}

void AnalyticsManagerSink::logSessionRecordingEvent(const std::string& name, const Parameters& parameters) {
    QuorAnalytics::AnalyticsManager::shared().logSessionRecordingEvent(name, parameters);
}

void AnalyticsManagerSink::setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    QuorAnalytics::AnalyticsManager::shared().setUserProperty(name, value);
}

void AnalyticsManagerSink::recordError(const std::string& domain, const std::string& description) {
    // The sink's interface has no error code, so 0 is passed in its place.
    QuorAnalytics::AnalyticsManager::shared().recordError(services::ServiceError{domain, 0, description});
}

bool RemoteConfigManagerValues::isDataLoaded() const {
    return QuorAnalytics::RemoteConfigManager::shared().isDataLoaded.value();
}

double RemoteConfigManagerValues::fetchDuration() const {
    return QuorAnalytics::RemoteConfigManager::shared().fetchDuration();
}

std::optional<std::string> RemoteConfigManagerValues::text(const std::string& key) const {
    auto value = QuorAnalytics::RemoteConfigManager::shared().remoteConfig().configValue(key);
    // An empty static value is the service's "no value".
    if (value.source() == services::RemoteConfigSource::staticValue && value.stringValue().empty())
        return std::nullopt;
    return value.stringValue();
}

void wireAnalytics(LaunchServices& services) {
    AnalyticsSink::setShared(std::make_shared<AnalyticsManagerSink>());
    RemoteConfigHelper::setRemoteValues(std::make_shared<RemoteConfigManagerValues>());
    GlobalKeeper::setSessionCountSource([] { return QuorAnalytics::AnalyticsManager::shared().sessionCount(); });
    // Only stores the step; the configuration is built from the launch's values when the step is
    // called. Session recording is included only if its key is present.
    services.configureAnalytics = [](const LaunchAnalyticsConfiguration& c) {
        QuorAnalytics::AnalyticsConfiguration configuration(
            c.appleAppID, c.productAnalyticsKey, c.attributionDevKey, c.backendSettingsPath,
            QuorAnalytics::AnalyticsConfiguration::Social{c.social.appId, c.social.clientToken, c.social.displayName,
                                                          c.social.isAdvertiserIDCollectionEnabled,
                                                          c.social.isAutoLogAppEventsEnabled},
            c.sessionRecordingAppKey
                ? std::optional(QuorAnalytics::AnalyticsConfiguration::SessionRecording{*c.sessionRecordingAppKey})
                : std::nullopt,
            QuorUtils::RemoteEnvironment::prod, c.inDebugMode, c.isCrashLoggingEnabled);
        QuorAnalytics::AnalyticsManager::shared().configure(configuration);
    };
    services.userIdentifier = [] { return QuorAnalytics::AnalyticsManager::shared().userId(); };
    services.applicationWillEnterForeground = [] {
        QuorAnalytics::AnalyticsManager::shared().applicationWillEnterForeground();
    };
    // The push-messaging service has the token first, then the gateway.
    services.pushTokenReceived = [messaging = services.pushTokenReceived](const core::Data& token) {
        if (messaging)
            messaging(token);
        QuorAnalytics::AnalyticsManager::shared().setAPNSToken(token);
    };
}

} // namespace Pictora
