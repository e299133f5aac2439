/*
 * Runs the launch work as independent asynchronous branches that meet in completeIfDone(). start()
 * wires up attribution and the remote configuration subscription before it sets the fetches going,
 * then queues the application configuration download. Each branch sets its own flag on arrival and
 * calls completeIfDone(), so the branches may finish in any order. Results go into the gateway's
 * persisted values, and events leave through logToBoth(). A separate timer and the push path
 * compete to send "appOpen", and isAppOpenEventSent_ lets one of them win.
 */
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"

#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorAnalytics/Support/Console.hpp"

#include "core/NotificationCenter.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAnalytics {

namespace {

// Returns the pointer by reference, so shared() and resetShared() change the same slot.
std::shared_ptr<PostLaunchHandler>& instance() {
    static std::shared_ptr<PostLaunchHandler> handler;
    return handler;
}

} // namespace

PostLaunchHandler& PostLaunchHandler::shared() {
    auto& h = instance();
    // The handler must be owned by a shared_ptr, because its methods call weak_from_this() and
    // shared_from_this().
    if (!h)
        h = std::make_shared<PostLaunchHandler>();
    return *h;
}

void PostLaunchHandler::resetShared() {
    // Drops just this reference: a queued or running download holds its own, so the handler can
    // outlive the reset until that ends.
    instance().reset();
}

// The observer was registered with this object's address as its token, so the same address removes
// it.
PostLaunchHandler::~PostLaunchHandler() {
    if (observing_)
        core::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void PostLaunchHandler::logToBoth(const std::string& name,
                                  const std::optional<services::Parameters>& parameters) {
    auto& gateway = AnalyticsManager::shared();
    gateway.logProductEvent(name, parameters);
    gateway.logAppAnalyticsEvent(name, parameters);
}

void PostLaunchHandler::start(const AnalyticsConfiguration& configuration) {
    setUpAttribution(configuration);

    auto& gateway = AnalyticsManager::shared();
    // The placeholder is applied before any download can answer, so a downloaded configuration
    // replaces it and not the other way round.
    gateway.appConfig = AppConfig::placeholder();
    gateway.applyAppConfig();

    // The subscription lives in disposeBag_, which the handler owns; a strong capture here would
    // be a cycle that keeps both alive.
    std::weak_ptr<PostLaunchHandler> weak = weak_from_this();
    RemoteConfigManager::shared()
        .isDataLoaded
        .sink([weak](const bool& loaded) {
            if (!loaded)
                return;
            auto self = weak.lock();
            if (!self)
                return;
            self->logToBoth("firebaseConfigFetched");
            self->remoteConfigOpDone_ = true;
            self->completeIfDone();
        })
        .store(disposeBag_);

    // Called after the subscription above, so the sink is in place when the data arrives.
    RemoteConfigManager::shared().fetchAndActivate();
    EventManager::shared().sendCampaignClickIfNeeded();
    scheduleAppOpenEvent();

    // The launch download ignores the 30-second rule; it holds the handler until it ends.
    auto self = shared_from_this();
    dispatch::DispatchQueue::main().async([self] {
        // Another caller may have begun a download before this block got its turn on the queue;
        // that one then serves as the launch download.
        if (self->appConfigServiceInProgress_)
            return;
        self->runAppConfigDownload({});
    });
}

// Does not check for a running download itself, so callers test appConfigServiceInProgress_ first.
// The flag is cleared after the result is handled but before the completion runs, which lets a
// completion request a new download.
void PostLaunchHandler::runAppConfigDownload(std::function<void()> completion) {
    appConfigServiceInProgress_ = true;
    auto self = shared_from_this();
    downloadAppConfig([self, completion](std::optional<AppConfig> config) {
        self->handleAppConfig(config);
        self->appConfigServiceInProgress_ = false;
        if (completion)
            completion();
    });
}

// When no download is started, the completion still runs, at once and inside this call. That
// includes the case where another download is under way: the caller is not made to wait for it.
void PostLaunchHandler::fetchAppConfigIfNeeded(bool force, std::function<void()> completion) {
    auto done = [&] {
        if (completion)
            completion();
    };
    if (appConfigServiceInProgress_)
        return done();
    if (!force) {
        double elapsed = core::Date::now().timeIntervalSince(lastAppConfigRetrievalDate.get());
        // Exactly 30 seconds is still too soon: 30.0 returns, 30.5 downloads. A clock set back
        // gives a negative interval and also returns.
        if (!(elapsed > kAppConfigRefreshInterval))
            return done();
    }
    runAppConfigDownload(std::move(completion));
}

void PostLaunchHandler::scheduleAppOpenEvent() {
    // The block and the handler share this item, so setting its flag later stops a block that is
    // already queued. Scheduling again cancels the earlier item and restarts the delay.
    auto item = std::make_shared<WorkItem>();
    if (appOpenEventWorkItem_)
        appOpenEventWorkItem_->cancelled = true;
    appOpenEventWorkItem_ = item;
    std::weak_ptr<PostLaunchHandler> weak = weak_from_this();
    dispatch::DispatchQueue::main().asyncAfter(kAppOpenDelay, [weak, item] {
        if (item->cancelled)
            return;
        auto self = weak.lock();
        if (!self || self->isAppOpenEventSent_)
            return;
        self->logToBoth("appOpen", services::Parameters{{"source", "other"}});
        self->isAppOpenEventSent_ = true;
    });
}

// Takes over from the timer. A push handled 1.2 seconds after scheduling logs "appOpen" with its
// own source, and the block due at 2 seconds finds its item cancelled. Once "appOpen" has been
// sent, a push adds nothing.
void PostLaunchHandler::logAppOpenFromPush(bool silent, const core::Json& userInfo) {
    if (isAppOpenEventSent_)
        return;
    if (appOpenEventWorkItem_)
        appOpenEventWorkItem_->cancelled = true;
    services::Parameters parameters{{"source", silent ? "silent" : "push"}};
    if (userInfo.is_object())
        if (auto it = userInfo.find("push_id"); it != userInfo.end())
            parameters["pushId"] = *it;
    logToBoth("appOpen", parameters);
    isAppOpenEventSent_ = true;
}

// A failed download also counts as a finished step, so it cannot hold up completion. It leaves the
// stored configuration and the retrieval date as they were, so the failure does not start a new
// 30-second wait.
void PostLaunchHandler::handleAppConfig(const std::optional<AppConfig>& config) {
    if (config) {
        AnalyticsManager::shared().appConfig = *config;
        AnalyticsManager::shared().applyAppConfig();
        lastAppConfigRetrievalDate = core::Date::now();
    }
    logToBoth("appConfigFetched");
    appConfigOpDone_ = true;
    completeIfDone();
}

void PostLaunchHandler::completeIfDone() {
    if (appConfigOpDone_ && conversionOpDone_) {
        isOperationsCompleted_ = remoteConfigOpDone_;
        if (isOperationsCompleted_)
            logToBoth("startupOpsCompleted");
    } else {
        isOperationsCompleted_ = false;
    }
}

// ---- install attribution

void PostLaunchHandler::setUpAttribution(const AnalyticsConfiguration& configuration) {
    // The keys and the delegate are set here, ahead of start(), which waits for the application to
    // become active.
    auto attribution = services::InstallAttribution::shared();
    attribution->setDevKey(configuration.attributionDevKey);
    attribution->setAppleAppID(configuration.appleAppID);
    attribution->setIsDebug(AnalyticsManager::shared().isDebugMode());
    attribution->setDelegate(weak_from_this());
    AnalyticsManager::shared().attributionUID = attribution->installID();
    // Guards against a second registration, which would call sendAttributionLaunch() twice per
    // activation.
    if (!observing_) {
        observing_ = true;
        std::weak_ptr<PostLaunchHandler> weak = weak_from_this();
        core::NotificationCenter::defaultCenter().addObserver(
            core::UIApplicationDidBecomeActiveNotification, nullptr,
            [weak](const core::Notification&) {
                if (auto self = weak.lock())
                    self->sendAttributionLaunch();
            },
            static_cast<const void*>(this));
    }
}

void PostLaunchHandler::sendAttributionLaunch() {
    services::InstallAttribution::shared()->start();
    // Reset on every activation, so "timePassed" counts from the latest one.
    attributionStartTime_ = core::Date::now().timeIntervalSince1970();
}

void PostLaunchHandler::onConversionDataSuccess(const core::Json& conversionData) {
    // The data is copied into the block because the reference may not outlive the callback.
    std::weak_ptr<PostLaunchHandler> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, conversionData] {
        if (auto self = weak.lock())
            self->handleConversionData(conversionData);
    });
}

void PostLaunchHandler::onConversionDataFail(const services::ServiceError& error) {
    std::weak_ptr<PostLaunchHandler> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, error] {
        if (auto self = weak.lock())
            self->handleConversionFailure(error);
    });
}

// Reports whatever arrived first, then stores it only if "af_status" is a string; without one, the
// conversion step stays open.
void PostLaunchHandler::handleConversionData(const core::Json& data) {
    auto& gateway = AnalyticsManager::shared();
    services::Parameters parameters;
    if (data.is_object())
        for (auto it = data.begin(); it != data.end(); ++it)
            parameters[it.key()] = it->is_string() ? it.value() : core::Json(it->dump());
    double now = core::Date::now().timeIntervalSince1970();
    // The cast drops the fraction: 3.7 seconds is sent as 3. This and the next key are set after
    // the loop, so they win over equal names in the data.
    parameters["timePassed"] = static_cast<std::int64_t>(now - attributionStartTime_);
    parameters["isFirstLaunch"] = gateway.isFirstLaunch();
    logToBoth("appsFlyerConvert", parameters);

    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!data.is_object())
            return std::nullopt;
        auto it = data.find(key);
        if (it == data.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto status = text("af_status");
    if (!status)
        return;

    // Logs on every delivery but closes the step once, so repeated conversion data does not run
    // completeIfDone() again.
    auto completeStep = [this] {
        logToBoth("appsFlyerConversionDataReceived");
        if (!conversionOpDone_) {
            conversionOpDone_ = true;
            completeIfDone();
        }
    };

    if (*status == "Non-organic") {
        gateway.attributionStatus = std::string("Non-organic");
        // A field that is missing or not a string leaves the earlier stored value in place.
        if (auto v = text("media_source"))
            gateway.mediaSource = *v;
        if (auto v = text("campaign"))
            gateway.campaign = *v;
        if (auto v = text("af_ad"))
            gateway.ad = *v;
        if (auto v = text("af_adset"))
            gateway.adset = *v;
        if (gateway.isWebAcquiredUser()) {
            // The first key holding a string wins: with "af_sub2" and "af_sub3" present, "af_sub2"
            // is stored. It is saved before the campaign click is requested.
            for (const char* key : {"af_sub1", "af_sub2", "af_sub3", "af_sub4", "af_sub5"}) {
                if (auto v = text(key)) {
                    gateway.attributionSub = *v;
                    EventManager::shared().sendCampaignClickIfNeeded();
                    break;
                }
            }
        }
        completeStep();
        consoleLog("Non-organic install. Media source: " + gateway.mediaSource.get().value_or("") +
                   ", campaign: " + gateway.campaign.get().value_or("") +
                   ", ad set: " + gateway.adset.get().value_or(""));
    } else {
        // Any other status lands here, but a stored "Non-organic" is kept, so a later organic
        // report cannot erase a paid attribution.
        if (gateway.attributionStatus.get() != std::optional<std::string>("Non-organic"))
            gateway.attributionStatus = std::string("Organic");
        completeStep();
        consoleLog("Organic install");
    }
    // Comes last, after the attribution values above have been stored.
    gateway.refreshDefaultParameters();
}

void PostLaunchHandler::handleConversionFailure(const services::ServiceError& error) {
    consoleLog("Conversion data error: " + error.localizedDescription());
}

} // namespace QuorAnalytics
