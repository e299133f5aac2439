#pragma once

#include "QuorAnalytics/AppConfig/AppConfig.hpp"
#include "QuorAnalytics/Gateway/AnalyticsConfiguration.hpp"
#include "QuorAnalytics/Storage/UDKey.hpp"

#include "QuorUtils/Persistence/UDPersisting.hpp"

#include "core/Data.hpp"
#include "core/Date.hpp"
#include "rx/Subjects.hpp"
#include "services/ProductAnalytics.hpp"
#include "services/PushMessaging.hpp"
#include "services/Types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace QuorAnalytics {

class PushTokenStore;

using Parameters = services::Parameters;

// The one gateway to the measurement services: app and product analytics,
// crash reporting, push messaging, install attribution, the social SDK and
// session recording. Used on the main thread only; the services' callbacks are
// handed to the main queue before they touch its state.
class AnalyticsManager : public services::MessagingDelegate,
                         public std::enable_shared_from_this<AnalyticsManager> {
public:
    static AnalyticsManager& shared();
    // Drops the shared instance so the next access makes a new one (tests).
    static void resetShared();
    // Where the per-installation user identifier comes from; by default a
    // random identifier kept in the application's data folder.
    static void setUserIdentifierSource(std::function<std::string()> source);

    ~AnalyticsManager() override;

    // ---- set-up and identity

    // Sets up the services and starts the post-launch sequence. Only the
    // first call counts; a later one is ignored.
    void configure(const AnalyticsConfiguration& configuration,
                   const std::optional<Parameters>& launchOptions = std::nullopt);
    bool isInitialized() const { return isInitialized_; }
    bool isFirstLaunch() const { return isFirstLaunch_; }
    bool isStartupOperationsCompleted() const;
    const std::optional<AnalyticsConfiguration>& config() const { return config_; }
    // Debug mode, which no configuration counts as: console lines print, remote
    // configuration is fetched without a minimum interval.
    bool isDebugMode() const { return !config_ || config_->inDebugMode; }

    void setUserId(const std::string& userId);
    // The per-installation user identifier.
    std::string userId() const;
    void applicationWillEnterForeground();
    void setAPNSToken(const core::Data& deviceToken);
    void pushTokenReceived(const std::optional<std::string>& token);
    bool handleOpenURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                       const std::optional<core::Json>& annotation);
    void setAdvertiserTrackingEnabled(bool enabled);
    void appOpenedFromSilentPush(const core::Json& userInfo);
    void appOpenedFromPush(const core::Json& userInfo, bool suppressed);

    // ---- events, parameters and user properties

    void logEvent(const std::string& name, const std::optional<Parameters>& parameters = std::nullopt,
                  bool flattenArrays = false);
    void logProductEvent(const std::string& name, const std::optional<Parameters>& parameters = std::nullopt);
    void logAppAnalyticsEvent(const std::string& name,
                              const std::optional<Parameters>& parameters = std::nullopt);
    void logSessionRecordingEvent(const std::string& name,
                                  const std::optional<Parameters>& parameters = std::nullopt);
    void logAttributionEvent(const std::string& name, const std::optional<Parameters>& values = std::nullopt);
    void logSocialEvent(const std::string& name, const std::optional<Parameters>& parameters = std::nullopt);

    void setCommonEventParameter(const std::string& key, const std::optional<core::Json>& value);
    void clearCommonEventParameters();
    void setUserProperty(const std::string& name, const std::optional<std::string>& value);
    void clearUserProperties();
    void refreshDefaultParameters();
    void applyAppConfig();
    void recordError(const services::ServiceError& error);

    // {"a": ["x", "y"], "b": 1} -> {"x": true, "y": true, "b": 1}
    static Parameters flattened(const Parameters& parameters);

    // ---- published values

    rx::Published<std::optional<std::string>> countryCode;
    rx::Published<std::optional<std::string>> regionCode;
    rx::Published<bool> isForceUpdateRequired{false};
    rx::Published<std::optional<std::string>> attributionUID;
    std::optional<double> latitude;
    std::optional<double> longitude;

    bool isUserReviewer() const { return isUserReviewerFromConfig_ && !isWebAcquiredUser(); }
    bool isWebAcquiredUser() const;
    std::int64_t sessionCount() const { return sessionCount_.get(); }
    std::optional<std::string> pushToken() const;
    const std::string& sessionId() const { return sessionId_; }
    const Parameters& commonEventParameters() const { return commonEventParameters_; }
    const Parameters& externalUserProperties() const { return externalUserProperties_; }
    Parameters defaultParameters() const;
    Parameters defaultUserProperties() const;

    // ---- persisted values

    const QuorUtils::UDPersistingCodable<AppConfig, UDKey> appConfig;
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> attributionStatus{
        UDKey::attributionStatus};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> campaign{UDKey::campaign};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> mediaSource{UDKey::mediaSource};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> attributionSub{UDKey::attributionSub};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> ad{UDKey::ad};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> adset{UDKey::adset};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> oldUserId{UDKey::oldUserId};

    PushTokenStore& pushTokenStore() { return *pushTokenStore_; }
    const std::shared_ptr<services::ProductAnalytics>& productAnalytics() const { return productAnalytics_; }

    // The services' token callback: handed to the main queue.
    void messagingDidReceiveRegistrationToken(const std::optional<std::string>& token) override;

    // Names the current screen for session recording.
    static void tagScreen(const std::string& name);

    AnalyticsManager();

private:
    void setUpServices(const AnalyticsConfiguration& configuration);
    void startSessionRecording(const std::string& appKey);
    void sendDefaultEventParameters();

    const QuorUtils::UDPersisting<std::int64_t, UDKey> sessionCount_{0, UDKey::sessionCount};
    bool isFirstLaunch_ = false;
    std::shared_ptr<PushTokenStore> pushTokenStore_;
    std::shared_ptr<services::ProductAnalytics> productAnalytics_;
    bool isInitialized_ = false;
    std::optional<AnalyticsConfiguration> config_;
    std::string sessionId_;
    bool isUserReviewerFromConfig_ = true;
    Parameters commonEventParameters_;
    Parameters externalUserProperties_;
    mutable std::optional<std::string> userId_;
};

// Hides a view's content from session recordings.
void occludeFromSessionRecording(const void* view);

} // namespace QuorAnalytics
