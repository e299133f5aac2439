#pragma once

#include "QuorAnalytics/AppConfig/AppConfig.hpp"
#include "QuorAnalytics/Gateway/AnalyticsConfiguration.hpp"
#include "QuorAnalytics/Storage/UDKey.hpp"

#include "QuorUtils/Persistence/UDPersisting.hpp"

#include "core/Date.hpp"
#include "net/URLRequest.hpp"
#include "rx/Cancellable.hpp"
#include "services/InstallAttribution.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace QuorAnalytics {

// The start-up operations after the gateway's set-up: install attribution, the
// placeholder and downloaded application configuration, the remote
// configuration fetch, the campaign click and the delayed "appOpen". It tracks
// three steps (remote configuration, application configuration, conversion
// data); isOperationsCompleted() turns true when all are in. Used on the main
// thread; the attribution callbacks are handed to the main queue.
class PostLaunchHandler : public services::AttributionDelegate,
                          public std::enable_shared_from_this<PostLaunchHandler> {
public:
    static constexpr double kAppOpenDelay = 2.0;
    // A return to the foreground downloads the configuration again only after this long.
    static constexpr double kAppConfigRefreshInterval = 30;
    static constexpr double kAppConfigTimeout = 15;

    static PostLaunchHandler& shared();
    static void resetShared();

    ~PostLaunchHandler() override;

    void start(const AnalyticsConfiguration& configuration);
    // Downloads the configuration unless one is on its way, or, without force,
    // the last success is 30 seconds old or less. `completion` (may be empty)
    // runs on the main queue when it is handled.
    void fetchAppConfigIfNeeded(bool force, std::function<void()> completion = {});
    void scheduleAppOpenEvent();
    void logAppOpenFromPush(bool silent, const core::Json& userInfo);
    void handleAppConfig(const std::optional<AppConfig>& config);
    void completeIfDone();
    // Gives the downloaded configuration, or nothing, on the main queue.
    void downloadAppConfig(std::function<void(std::optional<AppConfig>)> completion);
    // GET of the content host's configuration: 15 seconds, no cache, the
    // application's id, version code and platform as headers.
    static net::URLRequest makeAppConfigRequest();

    // Install attribution.
    void setUpAttribution(const AnalyticsConfiguration& configuration);
    void sendAttributionLaunch();
    void onConversionDataSuccess(const core::Json& conversionData) override;
    void onConversionDataFail(const services::ServiceError& error) override;
    // The main-queue halves of the callbacks.
    void handleConversionData(const core::Json& conversionData);
    void handleConversionFailure(const services::ServiceError& error);

    bool isOperationsCompleted() const { return isOperationsCompleted_; }
    bool appConfigOpDone() const { return appConfigOpDone_; }
    bool conversionOpDone() const { return conversionOpDone_; }
    bool remoteConfigOpDone() const { return remoteConfigOpDone_; }
    bool appConfigServiceInProgress() const { return appConfigServiceInProgress_; }
    bool isAppOpenEventSent() const { return isAppOpenEventSent_; }
    double attributionStartTime() const { return attributionStartTime_; }

    // The distant past when nothing is stored.
    const QuorUtils::UDPersisting<core::Date, UDKey> lastAppConfigRetrievalDate{
        core::Date(-62'135'769'600.0), UDKey::lastAppConfigRetrievalDate};

private:
    struct WorkItem {
        bool cancelled = false;
    };

    void runAppConfigDownload(std::function<void()> completion);
    void logToBoth(const std::string& name,
                   const std::optional<services::Parameters>& parameters = std::nullopt);

    bool isOperationsCompleted_ = false;
    double attributionStartTime_ = 0;
    bool appConfigOpDone_ = false;
    bool conversionOpDone_ = false;
    bool remoteConfigOpDone_ = false;
    bool appConfigServiceInProgress_ = false;
    bool isAppOpenEventSent_ = false;
    std::shared_ptr<WorkItem> appOpenEventWorkItem_;
    rx::DisposeBag disposeBag_;
    bool observing_ = false;
};

} // namespace QuorAnalytics
