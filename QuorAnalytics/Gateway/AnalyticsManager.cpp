#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"

#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/Push/PushTokenStore.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorAnalytics/Support/Console.hpp"
#include "QuorAnalytics/Support/InstallationIdentifier.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/InstallAttribution.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"

#include <iostream>

namespace QuorAnalytics {

namespace {

std::shared_ptr<AnalyticsManager>& instance() {
    static std::shared_ptr<AnalyticsManager> manager;
    return manager;
}

std::function<std::string()>& identifierSource() {
    static std::function<std::string()> source;
    return source;
}

// Merges `over` onto `under`: the values of `over` win.
Parameters merged(const Parameters& over, const Parameters& under) {
    Parameters out = under;
    for (const auto& [k, v] : over)
        out[k] = v;
    return out;
}

std::string textualForm(const core::Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

bool isStringArray(const core::Json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!element.is_string())
            return false;
    return true;
}

} // namespace

void consoleLog(std::string_view message) { consoleLog("QuorAnalytics", message); }

void consoleLog(std::string_view module, std::string_view message) {
    auto& m = instance();
    if (m && !m->isDebugMode())
        return;
    std::cerr << module << " - " << message << '\n';
}

AnalyticsManager& AnalyticsManager::shared() {
    auto& m = instance();
    if (!m)
        m = std::make_shared<AnalyticsManager>();
    return *m;
}

void AnalyticsManager::resetShared() {
    instance().reset();
}

void AnalyticsManager::setUserIdentifierSource(std::function<std::string()> source) {
    identifierSource() = std::move(source);
}

AnalyticsManager::AnalyticsManager()
    : appConfig(AppConfig::placeholder(), UDKey::appConfig),
      pushTokenStore_(std::make_shared<PushTokenStore>()), sessionId_(Utils::randomString(8)) {
    QuorUtils::UDPersisting<bool, UDKey> firstLaunch(false, UDKey::firstLaunch);
    if (firstLaunch.get()) {
        isFirstLaunch_ = false;
    } else {
        isFirstLaunch_ = true;
        firstLaunch = true;
    }
    sessionCount_ = sessionCount_.get() + 1;
}

AnalyticsManager::~AnalyticsManager() = default;

bool AnalyticsManager::isStartupOperationsCompleted() const {
    return PostLaunchHandler::shared().isOperationsCompleted();
}

std::string AnalyticsManager::userId() const {
    if (!userId_) {
        auto& source = identifierSource();
        userId_ = source ? source() : InstallationIdentifier::value();
    }
    return *userId_;
}

// ---- set-up

void AnalyticsManager::configure(const AnalyticsConfiguration& configuration,
                                 const std::optional<Parameters>& launchOptions) {
    if (isInitialized_) {
        consoleLog("configure was called again; the first configuration stays");
        return;
    }
    setUpServices(configuration);

    if (configuration.social) {
        auto social = services::SocialSDK::shared();
        social->setAppID(configuration.social->appId);
        social->setClientToken(configuration.social->clientToken);
        social->setDisplayName(configuration.social->displayName);
        social->setAdvertiserIDCollectionEnabled(configuration.social->isAdvertiserIDCollectionEnabled);
        social->setAutoLogAppEventsEnabled(configuration.social->isAutoLogAppEventsEnabled);
        social->applicationDidFinishLaunching(launchOptions);
    }

    isInitialized_ = true;

    std::string id = userId();
    setUserId(id);
    std::weak_ptr<AnalyticsManager> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, id] {
        auto self = weak.lock();
        if (!self)
            return;
        self->setUserId(id);
        self->pushTokenStore_->setUserId(id);
    });

    PostLaunchHandler::shared().start(configuration);

    if (isFirstLaunch_) {
        logEvent("myFirstOpen", std::nullopt, false);
        EventManager::shared().logClickEvent(ClickEventKind::firstOpen);
    }
}

void AnalyticsManager::setUpServices(const AnalyticsConfiguration& configuration) {
    config_ = configuration;

    services::ProductAnalyticsOptions options;
    options.flushIntervalMillis = configuration.inDebugMode ? 3'000 : 30'000;
    options.logLevel = configuration.inDebugMode ? services::ProductAnalyticsOptions::LogLevel::debug
                                                 : services::ProductAnalyticsOptions::LogLevel::off;
    productAnalytics_ = services::ProductAnalytics::make(configuration.productAnalyticsKey, options);

    if (auto backend = services::BackendOptions::fromFile(configuration.backendSettingsPath)) {
        services::Backend::configure(*backend);
        services::PushMessaging::shared()->setDelegate(weak_from_this());
    }

    auto crash = services::CrashReporter::shared();
    crash->setCollectionEnabled(configuration.isCrashLoggingEnabled);
    crash->setCustomValue(std::string(core::toString(configuration.environment)), "env");

    if (configuration.sessionRecording)
        startSessionRecording(configuration.sessionRecording->appKey);
}

void AnalyticsManager::startSessionRecording(const std::string& appKey) {
    auto recording = services::SessionRecording::shared();
    services::SessionRecordingConfiguration configuration{appKey, false};
    recording->setEnableSchematicRecordings(true);
    if (config_ && !config_->inDebugMode)
        recording->optIntoSchematicRecordings();
    recording->setUserProperty("env",
                               config_ ? std::string(core::toString(config_->environment)) : std::string());
    std::weak_ptr<AnalyticsManager> weak = weak_from_this();
    recording->start(configuration, [weak](bool started) {
        if (!started)
            return;
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->logSessionRecordingEvent("uxCamStarted");
            auto url = services::SessionRecording::shared()->urlForCurrentSession();
            if (!url)
                return;
            self->logEvent("uxCamStarted", Parameters{{"url", *url}}, false);
        });
    });
}

void AnalyticsManager::tagScreen(const std::string& name) {
    services::SessionRecording::shared()->tagScreenName(name);
}

void occludeFromSessionRecording(const void* view) {
    services::SessionRecording::shared()->occludeSensitiveView(view);
}

// ---- identity and hooks

void AnalyticsManager::setUserId(const std::string& id) {
    refreshDefaultParameters();
    if (productAnalytics_)
        productAnalytics_->setUserId(id);
    services::AppAnalytics::shared()->setUserID(id);
    services::CrashReporter::shared()->setUserID(id);
    services::InstallAttribution::shared()->setCustomerUserID(id);
    services::SessionRecording::shared()->setUserIdentity(id);
    auto old = oldUserId.get();
    if (old && *old != id)
        logEvent("userIdUpdated", std::nullopt, false);
    oldUserId = id;
}

void AnalyticsManager::applicationWillEnterForeground() {
    RemoteConfigManager::shared().fetchAndActivate();
    dispatch::DispatchQueue::main().async([] { PostLaunchHandler::shared().fetchAppConfigIfNeeded(false); });
}

void AnalyticsManager::setAPNSToken(const core::Data& deviceToken) {
    services::PushMessaging::shared()->setAPNSToken(deviceToken, services::APNSTokenType::unknown);
}

void AnalyticsManager::messagingDidReceiveRegistrationToken(const std::optional<std::string>& token) {
    std::weak_ptr<AnalyticsManager> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, token] {
        if (auto self = weak.lock())
            self->pushTokenReceived(token);
    });
}

void AnalyticsManager::pushTokenReceived(const std::optional<std::string>& token) {
    if (!token)
        return;
    // A token of 100 characters or fewer goes whole into "part1".
    std::string part1 = token->substr(0, 100);
    std::string part2 = token->size() > 100 ? token->substr(100) : std::string();
    logEvent("fcm_token", Parameters{{"part1", part1}, {"part2", part2}}, false);
    pushTokenStore_->setToken(*token);
}

bool AnalyticsManager::handleOpenURL(const std::string& url,
                                     const std::optional<std::string>& sourceApplication,
                                     const std::optional<core::Json>& annotation) {
    return services::SocialSDK::shared()->openURL(url, sourceApplication, annotation);
}

void AnalyticsManager::setAdvertiserTrackingEnabled(bool enabled) {
    services::SocialSDK::shared()->setAdvertiserTrackingEnabled(enabled);
}

void AnalyticsManager::appOpenedFromSilentPush(const core::Json& userInfo) {
    PostLaunchHandler::shared().logAppOpenFromPush(true, userInfo);
}

void AnalyticsManager::appOpenedFromPush(const core::Json& userInfo, bool suppressed) {
    if (!suppressed)
        PostLaunchHandler::shared().logAppOpenFromPush(false, userInfo);
}

std::optional<std::string> AnalyticsManager::pushToken() const {
    return pushTokenStore_->token.get();
}

// ---- events

Parameters AnalyticsManager::defaultParameters() const {
    return {{"mySessionId", sessionId_}, {"mySessionCnt", sessionCount_.get()}};
}

Parameters AnalyticsManager::defaultUserProperties() const {
    Parameters p;
    p["mUserId"] = userId();
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            p[key] = *value;
    };
    add("attr_status", attributionStatus.get());
    add("attr_campaign", campaign.get());
    add("attr_media_source", mediaSource.get());
    add("attr_adset", adset.get());
    add("attr_ad", ad.get());
    p["isReviewer"] = isUserReviewer();
    return p;
}

bool AnalyticsManager::isWebAcquiredUser() const {
    auto source = mediaSource.get();
    if (!source)
        return false;
    std::string_view s = *source;
    if (s.size() > 3)
        s = s.substr(s.size() - 3);
    return s == "web";
}

Parameters AnalyticsManager::flattened(const Parameters& parameters) {
    Parameters out = parameters;
    for (const auto& [key, value] : parameters) {
        if (!isStringArray(value))
            continue;
        out.erase(key);
        for (const auto& element : value)
            out[element.get<std::string>()] = true;
    }
    return out;
}

void AnalyticsManager::logEvent(const std::string& name, const std::optional<Parameters>& parameters,
                                bool flattenArrays) {
    logProductEvent(name, parameters);
    if (!isInitialized_)
        return;
    std::optional<Parameters> appParameters = parameters;
    if (flattenArrays && parameters)
        appParameters = flattened(*parameters);
    services::AppAnalytics::shared()->logEvent(name, appParameters);
}

void AnalyticsManager::logProductEvent(const std::string& name, const std::optional<Parameters>& parameters) {
    if (!isInitialized_)
        return;
    Parameters properties =
        merged(parameters.value_or(Parameters{}), merged(commonEventParameters_, defaultParameters()));
    if (productAnalytics_)
        productAnalytics_->track(name, properties);
}

void AnalyticsManager::logAppAnalyticsEvent(const std::string& name,
                                            const std::optional<Parameters>& parameters) {
    if (!isInitialized_)
        return;
    services::AppAnalytics::shared()->logEvent(name, parameters);
}

void AnalyticsManager::logSessionRecordingEvent(const std::string& name,
                                                const std::optional<Parameters>& parameters) {
    if (!isInitialized_)
        return;
    Parameters properties = parameters.value_or(Parameters{});
    properties["mSessionId"] = sessionId_;
    services::SessionRecording::shared()->logEvent(name, properties);
}

void AnalyticsManager::logAttributionEvent(const std::string& name, const std::optional<Parameters>& values) {
    if (!isInitialized_)
        return;
    services::InstallAttribution::shared()->logEvent(name, values.value_or(Parameters{}));
}

void AnalyticsManager::logSocialEvent(const std::string& name, const std::optional<Parameters>& parameters) {
    if (!isInitialized_)
        return;
    services::SocialSDK::shared()->logEvent(name, parameters.value_or(Parameters{}));
}

void AnalyticsManager::sendDefaultEventParameters() {
    auto app = services::AppAnalytics::shared();
    app->setDefaultEventParameters(std::nullopt);
    app->setDefaultEventParameters(merged(commonEventParameters_, defaultParameters()));
}

void AnalyticsManager::setCommonEventParameter(const std::string& key,
                                               const std::optional<core::Json>& value) {
    if (value)
        commonEventParameters_[key] = *value;
    else
        commonEventParameters_.erase(key);
    sendDefaultEventParameters();
}

void AnalyticsManager::clearCommonEventParameters() {
    commonEventParameters_.clear();
    sendDefaultEventParameters();
}

void AnalyticsManager::setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    services::Identify identify;
    if (value) {
        externalUserProperties_[name] = *value;
        identify.set(name, *value);
    } else {
        externalUserProperties_.erase(name);
        identify.unset(name);
    }
    if (productAnalytics_)
        productAnalytics_->identify(identify);
    services::AppAnalytics::shared()->setUserProperty(value, name);
}

void AnalyticsManager::clearUserProperties() {
    auto app = services::AppAnalytics::shared();
    for (const auto& [name, value] : externalUserProperties_)
        app->setUserProperty(std::nullopt, name);
    if (productAnalytics_)
        productAnalytics_->identify(services::Identify().clearAll());
    externalUserProperties_.clear();
}

void AnalyticsManager::refreshDefaultParameters() {
    sendDefaultEventParameters();
    Parameters properties = merged(externalUserProperties_, defaultUserProperties());
    auto app = services::AppAnalytics::shared();
    for (const auto& [key, value] : properties)
        app->setUserProperty(textualForm(value), key);
    if (productAnalytics_)
        productAnalytics_->identify(properties);
}

void AnalyticsManager::applyAppConfig() {
    AppConfig current = appConfig.get();
    countryCode = std::optional<std::string>(current.data.country);
    regionCode = current.data.region;
    latitude = current.data.country_latitude;
    longitude = current.data.country_longitude;
    isForceUpdateRequired = current.data.is_force_update_required;
    isUserReviewerFromConfig_ = current.data.is_user_reviewer;
    refreshDefaultParameters();
}

void AnalyticsManager::recordError(const services::ServiceError& error) {
    services::CrashReporter::shared()->record(error, {{"msg", error.localizedDescription()}});
}

} // namespace QuorAnalytics
