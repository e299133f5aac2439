#pragma once

#include "QuorUtils/Environment/Environment.hpp"

#include <optional>
#include <string>

namespace QuorAnalytics {

// What the application hands the gateway at launch: service keys, the path of
// the backend suite's settings file, the optional social and
// session-recording blocks, the server set and two switches.
struct AnalyticsConfiguration {
    struct Social {
        std::string appId;
        std::string clientToken;
        std::string displayName;
        bool isAdvertiserIDCollectionEnabled = true;
        bool isAutoLogAppEventsEnabled = true;
    };

    struct SessionRecording {
        std::string appKey;
    };

    std::string appleAppID;
    std::string productAnalyticsKey;
    std::string attributionDevKey;
    std::string backendSettingsPath;
    std::optional<Social> social;
    std::optional<SessionRecording> sessionRecording;
    QuorUtils::RemoteEnvironment environment = QuorUtils::RemoteEnvironment::prod;
    bool inDebugMode = false;
    bool isCrashLoggingEnabled = true;

    // Crash collection defaults to the opposite of debug mode.
    AnalyticsConfiguration(std::string appleAppID, std::string productAnalyticsKey,
                           std::string attributionDevKey, std::string backendSettingsPath,
                           std::optional<Social> social, std::optional<SessionRecording> sessionRecording,
                           QuorUtils::RemoteEnvironment environment, bool inDebugMode,
                           std::optional<bool> isCrashLoggingEnabled = std::nullopt)
        : appleAppID(std::move(appleAppID)), productAnalyticsKey(std::move(productAnalyticsKey)),
          attributionDevKey(std::move(attributionDevKey)),
          backendSettingsPath(std::move(backendSettingsPath)), social(std::move(social)),
          sessionRecording(std::move(sessionRecording)), environment(environment), inDebugMode(inDebugMode),
          isCrashLoggingEnabled(isCrashLoggingEnabled.value_or(!inDebugMode)) {}
};

} // namespace QuorAnalytics
