/*
 * Replaces the services with fakes that write their calls into one common log, which a test then
 * searches by service, method or event name. FakeServices installs the fakes as the shared
 * instances and takes them out again when destroyed. Answers are set by the test, either
 * beforehand through result fields or later through calls such as respond() and issueToken().
 * Callbacks run on another thread that the caller waits for, except the share dialog's, which go
 * through the main queue. Locks are released before a callback runs, because the callback may call
 * the same fake again.
 */
#include "services/Testing.hpp"

#include "dispatch/DispatchQueue.hpp"

#include <thread>

namespace services::testing {

namespace {

// An absent value is logged as JSON null, which keeps it apart from an empty string.
core::Json optionalJson(const std::optional<std::string>& v) {
    return v ? core::Json(*v) : core::Json();
}

} // namespace

void CallLog::add(std::string service, std::string method, core::Json args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(service), std::move(method), std::move(args)});
}

// Returns a copy, so a test can walk through it while other threads go on adding calls.
std::vector<Call> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Call> CallLog::calls(std::string_view service) const {
    std::vector<Call> out;
    // Filters the copy that calls() returns. The lock is taken in there and is free again here, so
    // this method must not take it as well.
    for (auto& c : calls())
        if (c.service == service)
            out.push_back(c);
    return out;
}

std::vector<Call> CallLog::calls(std::string_view service, std::string_view method) const {
    std::vector<Call> out;
    for (auto& c : calls(service))
        if (c.method == method)
            out.push_back(c);
    return out;
}

// Finds events across services that name the method differently: product analytics logs "track",
// the others "logEvent". The method is tested as well as the name because other calls, such as
// setUserProperty, also carry a "name".
std::vector<Call> CallLog::events(std::string_view service, std::string_view name) const {
    std::vector<Call> out;
    for (auto& c : calls(service))
        if ((c.method == "logEvent" || c.method == "track") && c.args.value("name", std::string()) == name)
            out.push_back(c);
    return out;
}

// Anything derived from the log starts afresh too, such as FakeStoreReview's request count.
void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Runs fn on a new thread and waits for it, so code under test sees a foreign thread while the
// test stays in step. The wait is what lets callers capture locals by reference. The caller must
// hold no lock that fn needs, or both wait for ever, and an exception leaving fn ends the program.
void onOtherThread(const std::function<void()>& fn) {
    std::thread thread(fn);
    thread.join();
}

// ---- app analytics

void FakeAppAnalytics::logEvent(const std::string& name, const std::optional<Parameters>& parameters) {
    log_->add("app", "logEvent",
              {{"name", name}, {"parameters", parameters ? toJson(*parameters) : core::Json()}});
}
void FakeAppAnalytics::setDefaultEventParameters(const std::optional<Parameters>& parameters) {
    log_->add("app", "setDefaultEventParameters",
              {{"parameters", parameters ? toJson(*parameters) : core::Json()}});
}
void FakeAppAnalytics::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
    log_->add("app", "setUserProperty", {{"name", name}, {"value", optionalJson(value)}});
}
void FakeAppAnalytics::setUserID(const std::optional<std::string>& userID) {
    log_->add("app", "setUserID", {{"userID", optionalJson(userID)}});
}

// ---- product analytics

void FakeProductAnalytics::track(const std::string& event, const Parameters& properties) {
    log_->add("product", "track", {{"name", event}, {"properties", toJson(properties)}});
}
void FakeProductAnalytics::identify(const Parameters& userProperties) {
    log_->add("product", "identify", {{"userProperties", toJson(userProperties)}});
}
void FakeProductAnalytics::identify(const Identify& identify) {
    // Logged under a name of its own, so that a test can tell this overload from the one that
    // takes plain properties.
    log_->add("product", "identifyOperations", {{"operations", toJson(identify)}});
}
void FakeProductAnalytics::setUserId(const std::optional<std::string>& userId) {
    log_->add("product", "setUserId", {{"userId", optionalJson(userId)}});
}
void FakeProductAnalytics::flush() {
    log_->add("product", "flush");
}

// ---- crash reporter

void FakeCrashReporter::setCollectionEnabled(bool enabled) {
    log_->add("crash", "setCollectionEnabled", {{"enabled", enabled}});
}
void FakeCrashReporter::setCustomValue(const core::Json& value, const std::string& key) {
    log_->add("crash", "setCustomValue", {{"key", key}, {"value", value}});
}
void FakeCrashReporter::setUserID(const std::string& userID) {
    log_->add("crash", "setUserID", {{"userID", userID}});
}
void FakeCrashReporter::record(const ServiceError& error, const Parameters& userInfo) {
    log_->add("crash", "record", {{"error", toJson(error)}, {"userInfo", toJson(userInfo)}});
}

// ---- attribution

void FakeInstallAttribution::setDevKey(const std::string& key) {
    log_->add("attribution", "setDevKey", {{"key", key}});
}
void FakeInstallAttribution::setAppleAppID(const std::string& appID) {
    log_->add("attribution", "setAppleAppID", {{"appID", appID}});
}
void FakeInstallAttribution::setIsDebug(bool debug) {
    log_->add("attribution", "setIsDebug", {{"debug", debug}});
}
void FakeInstallAttribution::setDelegate(std::weak_ptr<AttributionDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    // Logged after the block, so the fake's own lock is not held while the log takes its lock.
    log_->add("attribution", "setDelegate");
}
void FakeInstallAttribution::setCustomerUserID(const std::optional<std::string>& userID) {
    log_->add("attribution", "setCustomerUserID", {{"userID", optionalJson(userID)}});
}
std::string FakeInstallAttribution::installID() {
    log_->add("attribution", "installID");
    // The test chooses this value; reading it is logged like any other call.
    return installIDValue;
}
void FakeInstallAttribution::start() {
    log_->add("attribution", "start");
}
void FakeInstallAttribution::logEvent(const std::string& name, const Parameters& values) {
    log_->add("attribution", "logEvent", {{"name", name}, {"values", toJson(values)}});
}
// False both when no delegate was set and when the one set has been destroyed, since only a weak
// pointer is held.
bool FakeInstallAttribution::hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
}
// Plays the attribution service's answer. The delegate is locked into a strong pointer under the
// mutex and called after the mutex is released: the strong pointer keeps it alive during the call,
// and the free mutex lets it call setDelegate() or hasDelegate() from the other thread. Without a
// living delegate nothing happens.
void FakeInstallAttribution::deliverConversionData(const core::Json& data) {
    std::shared_ptr<AttributionDelegate> target;
    {
        std::lock_guard lock(mutex_);
        target = delegate_.lock();
    }
    if (target)
        onOtherThread([&] { target->onConversionDataSuccess(data); });
}
// Follows the same steps as deliverConversionData(), with the failure callback.
void FakeInstallAttribution::deliverFailure(const ServiceError& error) {
    std::shared_ptr<AttributionDelegate> target;
    {
        std::lock_guard lock(mutex_);
        target = delegate_.lock();
    }
    if (target)
        onOtherThread([&] { target->onConversionDataFail(error); });
}

// ---- social

void FakeSocialSDK::setAppID(const std::string& appID) {
    log_->add("social", "setAppID", {{"value", appID}});
}
void FakeSocialSDK::setClientToken(const std::string& token) {
    log_->add("social", "setClientToken", {{"value", token}});
}
void FakeSocialSDK::setDisplayName(const std::string& name) {
    log_->add("social", "setDisplayName", {{"value", name}});
}
void FakeSocialSDK::setAdvertiserIDCollectionEnabled(bool enabled) {
    log_->add("social", "setAdvertiserIDCollectionEnabled", {{"value", enabled}});
}
void FakeSocialSDK::setAutoLogAppEventsEnabled(bool enabled) {
    log_->add("social", "setAutoLogAppEventsEnabled", {{"value", enabled}});
}
void FakeSocialSDK::setAdvertiserTrackingEnabled(bool enabled) {
    log_->add("social", "setAdvertiserTrackingEnabled", {{"value", enabled}});
}
void FakeSocialSDK::applicationDidFinishLaunching(const std::optional<Parameters>& launchOptions) {
    log_->add("social", "applicationDidFinishLaunching",
              {{"launchOptions", launchOptions ? toJson(*launchOptions) : core::Json()}});
}
bool FakeSocialSDK::openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                            const std::optional<core::Json>& annotation) {
    log_->add("social", "openURL", {{"url", url}, {"sourceApplication", optionalJson(sourceApplication)}});
    // The test decides the answer through openURLResult; the URL is not examined.
    return openURLResult;
}
// Logs a summary instead of the content: sizes instead of image bytes, and whether a presenter and
// a living delegate were there. The outcome in shareResult is copied now, so changing it after the
// call does not affect a share already under way.
bool FakeSocialSDK::showShareDialog(const ShareDialog& dialog) {
    core::Json photos = core::Json::array();
    for (const auto& photo : dialog.content.photos)
        photos.push_back({{"bytes", photo.imageData.size()}, {"userGenerated", photo.isUserGenerated}});
    log_->add("social", "showShareDialog",
              {{"mode", toString(dialog.mode)},
               {"photos", photos},
               {"presenter", dialog.fromViewController != nullptr},
               {"delegate", !dialog.delegate.expired()}});
    auto delegate = dialog.delegate;
    auto result = shareResult;
    // A test must let the main queue run before it can see the delegate's report.
    dispatch::DispatchQueue::main().async([delegate, result] {
        auto target = delegate.lock();
        if (!target)
            return;
        if (result == ShareResult::complete)
            target->sharerDidComplete({});
        else if (result == ShareResult::fail)
            target->sharerDidFail({"social", 1, "share failed"});
        else
            target->sharerDidCancel();
    });
    // Accepts the dialog even if shareResult is fail or cancel; those outcomes reach the delegate
    // only.
    return true;
}

void FakeStoreReview::requestReview(const std::string& scene) {
    log_->add("storeReview", "requestReview", {{"scene", scene}});
}

// Derived from the log instead of a counter: two requests give 2, and clearing the log brings it
// back to 0.
std::size_t FakeStoreReview::requestCount() const {
    return log_->calls("storeReview", "requestReview").size();
}

void FakeSocialSDK::logEvent(const std::string& name, const Parameters& parameters) {
    log_->add("social", "logEvent", {{"name", name}, {"parameters", toJson(parameters)}});
}

// ---- session recording

void FakeSessionRecording::setEnableSchematicRecordings(bool enabled) {
    log_->add("recording", "setEnableSchematicRecordings", {{"enabled", enabled}});
}
void FakeSessionRecording::optIntoSchematicRecordings() {
    log_->add("recording", "optIntoSchematicRecordings");
}
void FakeSessionRecording::setUserProperty(const std::string& name, const std::string& value) {
    log_->add("recording", "setUserProperty", {{"name", name}, {"value", value}});
}
void FakeSessionRecording::setUserIdentity(const std::string& identity) {
    log_->add("recording", "setUserIdentity", {{"identity", identity}});
}
// The completion has already returned when start() does, so a test can check its effects straight
// away. An empty completion is allowed, and the call is logged before the completion runs.
void FakeSessionRecording::start(const SessionRecordingConfiguration& configuration,
                                 std::function<void(bool started)> completion) {
    log_->add("recording", "start",
              {{"appKey", configuration.appKey}, {"multiSession", configuration.enableMultiSessionRecord}});
    bool result = startResult;
    if (completion)
        onOtherThread([&] { completion(result); });
}
std::optional<std::string> FakeSessionRecording::urlForCurrentSession() {
    log_->add("recording", "urlForCurrentSession");
    return sessionURL;
}
void FakeSessionRecording::tagScreenName(const std::string& name) {
    log_->add("recording", "tagScreenName", {{"name", name}});
}
void FakeSessionRecording::logEvent(const std::string& name, const Parameters& properties) {
    log_->add("recording", "logEvent", {{"name", name}, {"properties", toJson(properties)}});
}
void FakeSessionRecording::occludeSensitiveView(const void* view) {
    // The address is stored as an integer, so a test compares it with its own view's address cast
    // in the same way. The view itself is not read.
    log_->add("recording", "occludeSensitiveView", {{"view", reinterpret_cast<std::uintptr_t>(view)}});
}

// ---- push messaging

void FakePushMessaging::setDelegate(std::weak_ptr<MessagingDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    log_->add("messaging", "setDelegate");
}
void FakePushMessaging::setAPNSToken(const core::Data& deviceToken, APNSTokenType type) {
    // The token bytes are logged as hex text and the type as its number in the enumeration.
    log_->add("messaging", "setAPNSToken",
              {{"token", core::hexString(deviceToken)}, {"type", static_cast<int>(type)}});
}
// Gives what issueToken() last stored. Reading it leaves no entry in the log.
std::optional<std::string> FakePushMessaging::token() {
    std::lock_guard lock(mutex_);
    return token_;
}
// Only notes the request. The token stays as it is until the test calls issueToken().
void FakePushMessaging::refreshToken() {
    log_->add("messaging", "refreshToken");
}
// Keeps the message in a list as well as in the log, so receivedMessages() still returns it after
// the log is cleared.
void FakePushMessaging::appDidReceiveMessage(const core::Json& message) {
    {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
    }
    log_->add("messaging", "appDidReceiveMessage", {{"message", message}});
}
std::vector<core::Json> FakePushMessaging::receivedMessages() {
    std::lock_guard lock(mutex_);
    return received_;
}
bool FakePushMessaging::hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
}
// Stores the token before telling the delegate, so a delegate that calls token() from its callback
// gets the new value. Passing no token clears the stored one, and the delegate is told of that
// too.
void FakePushMessaging::issueToken(const std::optional<std::string>& token) {
    std::shared_ptr<MessagingDelegate> target;
    {
        std::lock_guard lock(mutex_);
        token_ = token;
        target = delegate_.lock();
    }
    if (target)
        onOtherThread([&] { target->messagingDidReceiveRegistrationToken(token); });
}

// ---- remote configuration

RemoteConfigSettings FakeRemoteConfig::configSettings() {
    std::lock_guard lock(mutex_);
    return settings_;
}
void FakeRemoteConfig::setConfigSettings(const RemoteConfigSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
    }
    log_->add("remoteConfig", "setConfigSettings", {{"minimumFetchInterval", settings.minimumFetchInterval}});
}
// Replaces the earlier defaults as a whole, so a key missing from the new map is gone. Values are
// kept as text: the string "on" stays on, without quotes, while the number 5 becomes "5" and true
// becomes "true".
void FakeRemoteConfig::setDefaults(const std::map<std::string, core::Json>& defaults) {
    std::lock_guard lock(mutex_);
    defaults_.clear();
    for (const auto& [k, v] : defaults)
        defaults_[k] = v.is_string() ? v.get<std::string>() : v.dump();
}
// A remote value wins over a default for the same key. A key found in neither gives a
// default-constructed value.
RemoteConfigValue FakeRemoteConfig::configValue(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = remote_.find(key); it != remote_.end())
        return {it->second, RemoteConfigSource::remote};
    if (auto it = defaults_.find(key); it != defaults_.end())
        return {it->second, RemoteConfigSource::defaultValue};
    return {};
}
// With autoStatus set the fetch completes before this call returns; otherwise its completion waits
// for respond(). Both kinds count towards fetchCount().
void FakeRemoteConfig::fetchAndActivate(FetchCompletion completion) {
    std::optional<RemoteConfigFetchAndActivateStatus> status;
    {
        std::lock_guard lock(mutex_);
        ++fetches_;
        status = autoStatus;
        // The completion is moved away only when there is no status, and the call further down
        // needs a status, so a moved-from function is never called. An empty completion is queued
        // too, which keeps pendingFetches() in line with the fetches made.
        if (!status)
            pending_.push_back(std::move(completion));
    }
    log_->add("remoteConfig", "fetchAndActivate");
    if (status && completion)
        onOtherThread([&] { completion(*status, std::nullopt); });
}
// Takes effect at once: configValue() finds the value without a fetch in between.
void FakeRemoteConfig::setRemoteValue(const std::string& key, std::string text) {
    std::lock_guard lock(mutex_);
    remote_[key] = std::move(text);
}
std::size_t FakeRemoteConfig::pendingFetches() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}
std::size_t FakeRemoteConfig::fetchCount() const {
    std::lock_guard lock(mutex_);
    return fetches_;
}
// Answers the oldest waiting fetch. With two waiting, the first two calls answer them in the order
// they were made and a third returns false.
bool FakeRemoteConfig::respond(RemoteConfigFetchAndActivateStatus status, std::optional<ServiceError> error) {
    FetchCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return false;
        // Taken off the queue before it runs, so a completion that starts another fetch adds a new
        // entry and is not answered twice.
        completion = std::move(pending_.front());
        pending_.pop_front();
    }
    if (completion)
        onOtherThread([&] { completion(status, error); });
    return true;
}

// ---- document store

void FakeDocumentStore::setData(const std::string& collection, const std::string& documentID,
                                const DocumentFields& fields,
                                std::function<void(const std::optional<ServiceError>& error)> completion) {
    log_->add("documentStore", "setData",
              {{"collection", collection}, {"document", documentID}, {"fields", toJson(fields)}});
    // With autoSucceed the completion runs before setData() returns; otherwise the write waits in
    // the queue for respond(). Either way the call is already in the log.
    if (autoSucceed) {
        if (completion)
            onOtherThread([&] { completion(std::nullopt); });
        return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(completion));
}
std::size_t FakeDocumentStore::pendingWrites() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}
// Answers the oldest waiting write: no error means success. Returns false when none is waiting,
// and true for a write whose completion is empty.
bool FakeDocumentStore::respond(std::optional<ServiceError> error) {
    std::function<void(const std::optional<ServiceError>&)> completion;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return false;
        completion = std::move(pending_.front());
        pending_.pop_front();
    }
    if (completion)
        onOtherThread([&] { completion(error); });
    return true;
}

// ---- the set

struct FakeServices::Made {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeProductAnalytics>> clients;
};

// Builds the fakes on one log, so the order of calls across services can be checked, and then
// installs them. The shared instances belong to the whole process, so a second FakeServices takes
// the place of the first.
FakeServices::FakeServices()
    : app(std::make_shared<FakeAppAnalytics>(log)), crash(std::make_shared<FakeCrashReporter>(log)),
      attribution(std::make_shared<FakeInstallAttribution>(log)),
      social(std::make_shared<FakeSocialSDK>(log)), recording(std::make_shared<FakeSessionRecording>(log)),
      messaging(std::make_shared<FakePushMessaging>(log)),
      remoteConfig(std::make_shared<FakeRemoteConfig>(log)),
      documentStore(std::make_shared<FakeDocumentStore>(log)), storeReview(std::make_shared<FakeStoreReview>(log)),
      made_(std::make_shared<Made>()) {
    StoreReview::setShared(storeReview);
    Backend::reset();
    AppAnalytics::setShared(app);
    CrashReporter::setShared(crash);
    InstallAttribution::setShared(attribution);
    SocialSDK::setShared(social);
    SessionRecording::setShared(recording);
    PushMessaging::setShared(messaging);
    RemoteConfig::setShared(remoteConfig);
    DocumentStore::setShared(documentStore);
    ProductAnalytics::setFactory(
        [made = made_, log = log](const std::string& apiKey, const ProductAnalyticsOptions& options) {
            auto client = std::make_shared<FakeProductAnalytics>(log, apiKey, options);
            log->add("product", "make",
                     {{"apiKey", apiKey},
                      {"flushIntervalMillis", options.flushIntervalMillis},
                      {"debugLog", options.logLevel == ProductAnalyticsOptions::LogLevel::debug}});
            std::lock_guard lock(made->mutex);
            made->clients.push_back(client);
            return std::shared_ptr<ProductAnalytics>(client);
        });
}

// Clears what the constructor installed, so that a later test does not meet these fakes. A service
// added there needs its line here too.
FakeServices::~FakeServices() {
    Backend::reset();
    AppAnalytics::setShared(nullptr);
    CrashReporter::setShared(nullptr);
    InstallAttribution::setShared(nullptr);
    SocialSDK::setShared(nullptr);
    SessionRecording::setShared(nullptr);
    PushMessaging::setShared(nullptr);
    RemoteConfig::setShared(nullptr);
    DocumentStore::setShared(nullptr);
    StoreReview::setShared(nullptr);
    ProductAnalytics::setFactory(nullptr);
}

// The list is a copy but the clients are shared, so a test looks at the same objects the code
// under test uses.
std::vector<std::shared_ptr<FakeProductAnalytics>> FakeServices::productClients() const {
    std::lock_guard lock(made_->mutex);
    return made_->clients;
}

// The client made last, or null while the factory has not been called.
std::shared_ptr<FakeProductAnalytics> FakeServices::product() const {
    std::lock_guard lock(made_->mutex);
    return made_->clients.empty() ? nullptr : made_->clients.back();
}

} // namespace services::testing
