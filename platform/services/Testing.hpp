#pragma once

// Recording fakes of every service, for tests. FakeServices puts them in
// place of the local services for its lifetime; every call lands in one
// CallLog, in order, so tests can check what reached which service. Callbacks
// the real services make on their own threads are made on a new thread here
// too (the call waits for it to end).

#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/ProductAnalytics.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "services/StoreReview.hpp"

#include <deque>
#include <vector>

namespace services::testing {

struct Call {
    std::string service; // "product", "app", "crash", "attribution", "social", "recording",
                         // "messaging", "remoteConfig", "documentStore", "storeReview"
    std::string method;
    core::Json args;
};

class CallLog {
public:
    void add(std::string service, std::string method, core::Json args = core::Json::object());
    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view service) const;
    std::vector<Call> calls(std::string_view service, std::string_view method) const;
    // Events ("logEvent"/"track") of a service with this name.
    std::vector<Call> events(std::string_view service, std::string_view name) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Runs `fn` on a thread of its own and waits for it.
void onOtherThread(const std::function<void()>& fn);

class FakeAppAnalytics final : public AppAnalytics {
public:
    explicit FakeAppAnalytics(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void logEvent(const std::string& name, const std::optional<Parameters>& parameters) override;
    void setDefaultEventParameters(const std::optional<Parameters>& parameters) override;
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
    void setUserID(const std::optional<std::string>& userID) override;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeProductAnalytics final : public ProductAnalytics {
public:
    FakeProductAnalytics(std::shared_ptr<CallLog> log, std::string apiKey, ProductAnalyticsOptions options)
        : apiKey(std::move(apiKey)), options(options), log_(std::move(log)) {}
    void track(const std::string& event, const Parameters& properties) override;
    void identify(const Parameters& userProperties) override;
    void identify(const Identify& identify) override;
    void setUserId(const std::optional<std::string>& userId) override;
    void flush() override;

    const std::string apiKey;
    const ProductAnalyticsOptions options;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeCrashReporter final : public CrashReporter {
public:
    explicit FakeCrashReporter(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setCollectionEnabled(bool enabled) override;
    void setCustomValue(const core::Json& value, const std::string& key) override;
    void setUserID(const std::string& userID) override;
    void record(const ServiceError& error, const Parameters& userInfo) override;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeInstallAttribution final : public InstallAttribution {
public:
    explicit FakeInstallAttribution(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setDevKey(const std::string& key) override;
    void setAppleAppID(const std::string& appID) override;
    void setIsDebug(bool debug) override;
    void setDelegate(std::weak_ptr<AttributionDelegate> delegate) override;
    void setCustomerUserID(const std::optional<std::string>& userID) override;
    std::string installID() override;
    void start() override;
    void logEvent(const std::string& name, const Parameters& values) override;

    // Calls the delegate on a thread of its own.
    void deliverConversionData(const core::Json& data);
    void deliverFailure(const ServiceError& error);
    bool hasDelegate() const;

    std::string installIDValue = "fake-install-id";

private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::weak_ptr<AttributionDelegate> delegate_;
};

class FakeSocialSDK final : public SocialSDK {
public:
    explicit FakeSocialSDK(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setAppID(const std::string& appID) override;
    void setClientToken(const std::string& token) override;
    void setDisplayName(const std::string& name) override;
    void setAdvertiserIDCollectionEnabled(bool enabled) override;
    void setAutoLogAppEventsEnabled(bool enabled) override;
    void setAdvertiserTrackingEnabled(bool enabled) override;
    void applicationDidFinishLaunching(const std::optional<Parameters>& launchOptions) override;
    bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                 const std::optional<core::Json>& annotation) override;
    void logEvent(const std::string& name, const Parameters& parameters) override;
    // Records the dialog; the delegate hears shareResult on the main queue.
    bool showShareDialog(const ShareDialog& dialog) override;

    bool openURLResult = false;
    enum class ShareResult { complete, fail, cancel } shareResult = ShareResult::complete;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeStoreReview final : public StoreReview {
public:
    explicit FakeStoreReview(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void requestReview(const std::string& scene) override;
    std::size_t requestCount() const override;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeSessionRecording final : public SessionRecording {
public:
    explicit FakeSessionRecording(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setEnableSchematicRecordings(bool enabled) override;
    void optIntoSchematicRecordings() override;
    void setUserProperty(const std::string& name, const std::string& value) override;
    void setUserIdentity(const std::string& identity) override;
    // Answers at once, on a thread of its own, with startResult.
    void start(const SessionRecordingConfiguration& configuration,
               std::function<void(bool started)> completion) override;
    std::optional<std::string> urlForCurrentSession() override;
    void tagScreenName(const std::string& name) override;
    void logEvent(const std::string& name, const Parameters& properties) override;
    void occludeSensitiveView(const void* view) override;

    bool startResult = true;
    std::optional<std::string> sessionURL;

private:
    std::shared_ptr<CallLog> log_;
};

class FakePushMessaging final : public PushMessaging {
public:
    explicit FakePushMessaging(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setDelegate(std::weak_ptr<MessagingDelegate> delegate) override;
    void setAPNSToken(const core::Data& deviceToken, APNSTokenType type) override;
    std::optional<std::string> token() override;
    void refreshToken() override;
    void appDidReceiveMessage(const core::Json& message) override;
    std::vector<core::Json> receivedMessages() override;

    // Issues a registration token to the delegate on a thread of its own.
    void issueToken(const std::optional<std::string>& token);
    bool hasDelegate() const;

private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::weak_ptr<MessagingDelegate> delegate_;
    std::optional<std::string> token_;
    std::vector<core::Json> received_;
};

// Fetches wait until the test answers them (or answer at once with
// autoStatus).
class FakeRemoteConfig final : public RemoteConfig {
public:
    explicit FakeRemoteConfig(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    RemoteConfigSettings configSettings() override;
    void setConfigSettings(const RemoteConfigSettings& settings) override;
    void setDefaults(const std::map<std::string, core::Json>& defaults) override;
    RemoteConfigValue configValue(const std::string& key) override;
    void fetchAndActivate(FetchCompletion completion) override;

    void setRemoteValue(const std::string& key, std::string text);
    std::size_t pendingFetches() const;
    std::size_t fetchCount() const;
    // Answers the oldest waiting fetch on a thread of its own; false when none waits.
    bool respond(RemoteConfigFetchAndActivateStatus status, std::optional<ServiceError> error = std::nullopt);

    std::optional<RemoteConfigFetchAndActivateStatus> autoStatus;

private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    RemoteConfigSettings settings_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> remote_;
    std::deque<FetchCompletion> pending_;
    std::size_t fetches_ = 0;
};

// Writes wait until the test answers them (or answer at once with
// autoSucceed).
class FakeDocumentStore final : public DocumentStore {
public:
    explicit FakeDocumentStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setData(const std::string& collection, const std::string& documentID, const DocumentFields& fields,
                 std::function<void(const std::optional<ServiceError>& error)> completion) override;

    std::size_t pendingWrites() const;
    // Answers the oldest waiting write on a thread of its own; false when none waits.
    bool respond(std::optional<ServiceError> error = std::nullopt);

    bool autoSucceed = false;

private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::deque<std::function<void(const std::optional<ServiceError>&)>> pending_;
};

// Puts a fake of every service in place for its lifetime and the local
// services back afterwards; the backend starts unconfigured.
class FakeServices {
public:
    FakeServices();
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<FakeAppAnalytics> app;
    std::shared_ptr<FakeCrashReporter> crash;
    std::shared_ptr<FakeInstallAttribution> attribution;
    std::shared_ptr<FakeSocialSDK> social;
    std::shared_ptr<FakeSessionRecording> recording;
    std::shared_ptr<FakePushMessaging> messaging;
    std::shared_ptr<FakeRemoteConfig> remoteConfig;
    std::shared_ptr<FakeDocumentStore> documentStore;
    std::shared_ptr<FakeStoreReview> storeReview;

    // Product-analytics clients made so far, oldest first.
    std::vector<std::shared_ptr<FakeProductAnalytics>> productClients() const;
    std::shared_ptr<FakeProductAnalytics> product() const;

private:
    struct Made;
    std::shared_ptr<Made> made_;
};

} // namespace services::testing
