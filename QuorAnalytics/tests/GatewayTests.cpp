/*
 * Checks the gateway by calling AnalyticsManager::shared() and reading back the service, method
 * and arguments that the fake services recorded. Timing decides what a test may expect:
 * configure() makes most calls before it returns but leaves an identity block and token handling
 * to the main queue, which runs only when time_ is driven. relaunch() begins a new run in which
 * the stored defaults survive, and calls().clear() cuts off set-up calls so that later counts
 * start from zero.
 */
#include "AnalyticsFixture.hpp"

#include "QuorAnalytics/Push/PushTokenStore.hpp"

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;
using services::testing::Call;

namespace {

// Index of the first call of service/method at or after `from`; -1 when none.
long indexOf(const std::vector<Call>& calls, std::string_view service, std::string_view method,
             long from = 0) {
    for (long i = from; i < static_cast<long>(calls.size()); ++i)
        if (calls[i].service == service && calls[i].method == method)
            return i;
    return -1;
}

} // namespace

TEST_F(AnalyticsTest, ConfigureSetsUpTheServicesInOrder) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    EXPECT_TRUE(gateway.isInitialized());

    // Taken before time_ is driven, so the list holds what was recorded by the time configure()
    // returned, without the later identity block.
    auto all = calls().calls();
    std::vector<std::pair<std::string, std::string>> order = {
        {"product", "make"},
        {"messaging", "setDelegate"},
        {"crash", "setCollectionEnabled"},
        {"crash", "setCustomValue"},
        {"social", "setAppID"},
        {"social", "setClientToken"},
        {"social", "setDisplayName"},
        {"social", "setAdvertiserIDCollectionEnabled"},
        {"social", "setAutoLogAppEventsEnabled"},
        {"social", "applicationDidFinishLaunching"},
        {"product", "setUserId"},
        {"app", "setUserID"},
        {"crash", "setUserID"},
        {"attribution", "setCustomerUserID"},
        {"recording", "setUserIdentity"},
        {"attribution", "setDevKey"},
        {"attribution", "setAppleAppID"},
        {"attribution", "setIsDebug"},
        {"attribution", "setDelegate"},
        {"attribution", "installID"},
        {"remoteConfig", "fetchAndActivate"},
    };
    long at = 0;
    // Each search starts at the previous hit, so other calls may lie between the listed ones but
    // none of these may come early. A missing call gives -1, which is below `at`, so one assertion
    // catches both absent and misplaced calls. Starting at the hit itself, not after it, works
    // because no pair is listed twice.
    for (const auto& [service, method] : order) {
        long next = indexOf(all, service, method, at);
        ASSERT_GE(next, at) << service << "." << method << " missing or out of order";
        at = next;
    }
    EXPECT_EQ(services_->product()->apiKey, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(services_->product()->options.flushIntervalMillis, 30'000);
    EXPECT_EQ(services_->product()->options.logLevel, services::ProductAnalyticsOptions::LogLevel::off);
    EXPECT_EQ(calls().calls("crash", "setCollectionEnabled")[0].args["enabled"], true);
    EXPECT_EQ(calls().calls("crash", "setCustomValue")[0].args,
              (core::Json{{"key", "env"}, {"value", "prod"}}));
    EXPECT_EQ(calls().calls("app", "setUserID")[0].args["userID"], kUserId);
    EXPECT_EQ(calls().calls("attribution", "setIsDebug")[0].args["debug"], false);
    EXPECT_EQ(gateway.attributionUID.value(), "fake-install-id");
    EXPECT_TRUE(services::Backend::isConfigured());

    // The identity block runs on the main queue after configure returned.
    EXPECT_FALSE(gateway.pushTokenStore().userId.get());
    time_.runUntilIdle();
    EXPECT_EQ(gateway.pushTokenStore().userId.get(), kUserId);
    // One setUserID came from configure() itself and the second from the identity block. Neither
    // counts as a change, since that takes an earlier stored identifier that differs.
    EXPECT_EQ(calls().calls("app", "setUserID").size(), 2u);
    EXPECT_TRUE(events("product", "userIdUpdated").empty());
}

TEST_F(AnalyticsTest, DebugConfigurationUploadsOftenAndCollectsNoCrashes) {
    // The debug flag moves four settings together: the upload interval drops from 30,000 ms to
    // 3,000, product logging goes from off to debug, crash collection stops and attribution runs
    // in debug mode.
    AnalyticsManager::shared().configure(configuration(true));
    EXPECT_EQ(services_->product()->options.flushIntervalMillis, 3'000);
    EXPECT_EQ(services_->product()->options.logLevel, services::ProductAnalyticsOptions::LogLevel::debug);
    EXPECT_EQ(calls().calls("crash", "setCollectionEnabled")[0].args["enabled"], false);
    EXPECT_EQ(calls().calls("attribution", "setIsDebug")[0].args["debug"], true);
}

TEST_F(AnalyticsTest, AMissingBackendSettingsFileStillConfigures) {
    auto& gateway = AnalyticsManager::shared();
    // The second argument leaves out the backend settings. Messaging then gets no delegate, but
    // the gateway still counts as initialized and product events still go out.
    gateway.configure(configuration(false, false));
    EXPECT_TRUE(gateway.isInitialized());
    EXPECT_TRUE(calls().calls("messaging", "setDelegate").empty());
    EXPECT_FALSE(services::Backend::isConfigured());
    gateway.logEvent("shareView");
    EXPECT_EQ(events("product", "shareView").size(), 1u);
}

TEST_F(AnalyticsTest, ASecondConfigureIsIgnored) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    auto made = services_->productClients().size();
    // Passing the debug flag makes this configuration differ from the first, so a replaced one
    // would show in inDebugMode as well as in an extra product client.
    gateway.configure(configuration(true));
    EXPECT_EQ(services_->productClients().size(), made);
    EXPECT_FALSE(gateway.config()->inDebugMode);
    EXPECT_EQ(calls().calls("attribution", "setDelegate").size(), 1u);
}

TEST_F(AnalyticsTest, FirstLaunchAndSessionCounting) {
    {
        auto& gateway = AnalyticsManager::shared();
        // Both values can be read before configure(), which only logs the first-open events that
        // depend on them.
        EXPECT_TRUE(gateway.isFirstLaunch());
        EXPECT_EQ(gateway.sessionCount(), 1);
        gateway.configure(configuration());
        EXPECT_EQ(events("product", "myFirstOpen").size(), 1u);
        EXPECT_EQ(events("app", "myFirstOpen").size(), 1u);
        // An event logged without parameters reaches the app service with null, not with an empty
        // object.
        EXPECT_TRUE(events("app", "myFirstOpen")[0].args["parameters"].is_null());
        ASSERT_EQ(EventManager::shared().eventQueue().size(), 1u);
        EXPECT_EQ(EventManager::shared().eventQueue()[0].event_name, "first_open");
        // The stored flag means that a first launch has already happened: it is true from here on,
        // and that is what makes isFirstLaunch() false in the next run.
        EXPECT_TRUE(core::UserDefaults::standard().boolValue("firstLaunch"));
    }
    relaunch();
    auto& gateway = AnalyticsManager::shared();
    EXPECT_FALSE(gateway.isFirstLaunch());
    EXPECT_EQ(gateway.sessionCount(), 2);
    gateway.configure(configuration());
    // Holds only because relaunch() also drops the calls recorded in the first run, where this
    // event was logged once.
    EXPECT_TRUE(events("product", "myFirstOpen").empty());
    EXPECT_TRUE(EventManager::shared().eventQueue().empty());
}

TEST_F(AnalyticsTest, SessionIdentifiersLastOneRun) {
    std::string first = AnalyticsManager::shared().sessionId();
    EXPECT_EQ(first.size(), 8u);
    EXPECT_EQ(AnalyticsManager::shared().sessionId(), first);
    relaunch();
    EXPECT_NE(AnalyticsManager::shared().sessionId(), first);
}

TEST_F(AnalyticsTest, UserIdChangesAreLoggedOnce) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    time_.runUntilIdle();
    calls().clear();

    gateway.setUserId(kUserId);
    EXPECT_TRUE(events("product", "userIdUpdated").empty()) << "the stored identifier";
    gateway.setUserId("other-user");
    EXPECT_EQ(events("product", "userIdUpdated").size(), 1u);
    EXPECT_EQ(events("app", "userIdUpdated").size(), 1u);
    // Despite its name, oldUserId holds the newest identifier after a call, ready to be compared
    // with the next one.
    EXPECT_EQ(gateway.oldUserId.get(), "other-user");

    // Removes the key without telling the gateway. That the next call logs nothing shows that the
    // stored value is read again each time, not remembered from before.
    core::UserDefaults::standard().remove("oldUserId");
    calls().clear();
    gateway.setUserId("third");
    EXPECT_TRUE(events("product", "userIdUpdated").empty()) << "nothing stored: no event";
    EXPECT_EQ(gateway.oldUserId.get(), "third");
}

TEST_F(AnalyticsTest, RegistrationTokensAreSplitAndStored) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    time_.runUntilIdle();
    struct Case {
        std::size_t length;
        std::size_t part1;
        std::size_t part2;
    };
    // part1 takes up to 100 characters and part2 the rest: 163 gives 100 and 63, while 100 and 40
    // leave part2 empty. An empty part2 is still sent, as reading a missing one as a string would
    // throw.
    for (Case c : {Case{163, 100, 63}, Case{100, 100, 0}, Case{40, 40, 0}}) {
        calls().clear();
        std::string token(c.length, 'k');
        // Gives each token its own last letter: 163 % 26 is 7, so 'h'; 100 gives 'w' and 40 gives
        // 'o'.
        token.back() = static_cast<char>('a' + c.length % 26);
        gateway.pushTokenReceived(token);
        auto fcm = events("product", "fcm_token");
        ASSERT_EQ(fcm.size(), 1u) << c.length;
        EXPECT_EQ(fcm[0].args["properties"]["part1"].get<std::string>().size(), c.part1);
        EXPECT_EQ(fcm[0].args["properties"]["part2"].get<std::string>().size(), c.part2);
        EXPECT_EQ(events("app", "fcm_token").size(), 1u);
        EXPECT_EQ(gateway.pushToken(), token);
    }
    calls().clear();
    gateway.pushTokenReceived(std::nullopt);
    // A missing token must reach no service at all, so the whole call log is checked and not just
    // fcm_token.
    EXPECT_TRUE(calls().calls().empty());
}

TEST_F(AnalyticsTest, TokensIssuedOnTheServiceThreadReachTheMainQueue) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    // The identity block has to run before the token arrives: it stores the userId that names the
    // document written below.
    time_.runUntilIdle();
    services_->documentStore->autoSucceed = true;
    services_->messaging->issueToken(std::string(163, 't'));
    EXPECT_FALSE(gateway.pushToken()) << "handled on the main queue, not the service's thread";
    time_.runUntilIdle();
    EXPECT_EQ(gateway.pushToken(), std::string(163, 't'));
    auto writes = calls().calls("documentStore", "setData");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args["document"], kUserId);
    time_.runUntilIdle();
    EXPECT_TRUE(gateway.pushTokenStore().tokenUpdateDate.get());
}

TEST_F(AnalyticsTest, HooksPassThroughToTheirServices) {
    auto& gateway = AnalyticsManager::shared();
    gateway.configure(configuration());
    services_->social->openURLResult = true;
    EXPECT_TRUE(gateway.handleOpenURL("fb1234567890123456://x", "com.other", std::nullopt));
    gateway.setAdvertiserTrackingEnabled(true);
    EXPECT_EQ(calls().calls("social", "setAdvertiserTrackingEnabled")[0].args["value"], true);
    gateway.setAPNSToken(core::Data{0xde, 0xad});
    // The fake records the token bytes as lower-case hex, so 0xde, 0xad reads "dead".
    EXPECT_EQ(calls().calls("messaging", "setAPNSToken")[0].args["token"], "dead");
    gateway.recordError({"x", 3, "Could not send click event"});
    auto record = calls().calls("crash", "record");
    ASSERT_EQ(record.size(), 1u);
    // Only the description travels in userInfo, under "msg"; the domain and code are not repeated
    // there.
    EXPECT_EQ(record[0].args["userInfo"], (core::Json{{"msg", "Could not send click event"}}));
    AnalyticsManager::tagScreen("EditorVC");
    int view = 0;
    occludeFromSessionRecording(&view);
    EXPECT_EQ(calls().calls("recording", "tagScreenName")[0].args["name"], "EditorVC");
    EXPECT_EQ(calls().calls("recording", "occludeSensitiveView").size(), 1u);
}
