/*
 * Checks the form in which events, user properties and session recordings reach each analytics
 * service. Tests call the gateway and compare the arguments that the fake services logged, since
 * the same event is shaped differently for each. EventFormTest starts from a configured gateway
 * with an emptied log, so counts cover the test's own calls; the cases on plain AnalyticsTest
 * configure the gateway themselves or leave it unconfigured on purpose.
 */
#include "AnalyticsFixture.hpp"

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;

class EventFormTest : public AnalyticsTest {
protected:
    EventFormTest() {
        AnalyticsManager::shared().configure(configuration());
        // Configuring queues work that logs calls of its own. It has to run before the log is
        // cleared, or those calls would turn up in the counts of the tests.
        time_.runUntilIdle();
        calls().clear();
    }
    AnalyticsManager& gateway() { return AnalyticsManager::shared(); }
};

TEST_F(EventFormTest, EachAnalyticsServiceGetsItsOwnForm) {
    gateway().setCommonEventParameter("aiTier", "pro");
    gateway().logEvent("applyFilter", Parameters{{"filters", {"a", "b"}}, {"screen", "x"}}, true);
    auto app = events("app", "applyFilter");
    ASSERT_EQ(app.size(), 1u);
    // The app service gets the list flattened: each string in "filters" becomes a key set to true,
    // and the list's own name disappears.
    EXPECT_EQ(app[0].args["parameters"], (core::Json{{"a", true}, {"b", true}, {"screen", "x"}}));
    auto product = events("product", "applyFilter");
    ASSERT_EQ(product.size(), 1u);
    // The product service keeps the list and also receives the common parameters and the session
    // values. The count is 1 because the fixture starts from a fresh installation.
    core::Json expected{{"filters", {"a", "b"}},
                        {"screen", "x"},
                        {"aiTier", "pro"},
                        {"mySessionId", gateway().sessionId()},
                        {"mySessionCnt", 1}};
    EXPECT_EQ(product[0].args["properties"], expected);
}

TEST_F(EventFormTest, FlatteningTable) {
    struct Case {
        Parameters in;
        core::Json out;
    };
    // In the first row the flattened "a" replaces the caller's a = 1. Lists of numbers and mixed
    // lists stay as they are, since they are not made up of strings alone, and an empty list drops
    // out together with its key.
    const Case cases[] = {
        {{{"a", 1}, {"tags", {"a"}}}, {{"a", true}}},
        {{{"scores", {1, 2}}}, {{"scores", {1, 2}}}},
        {{{"mixed", {"x", 1}}}, {{"mixed", {"x", 1}}}},
        {{{"none", core::Json::array()}, {"k", "v"}}, {{"k", "v"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::toJson(AnalyticsManager::flattened(c.in)), c.out) << services::toJson(c.in);
}

TEST_F(EventFormTest, CallerParametersWinExceptTheRecordingSessionId) {
    // The caller's session id replaces the gateway's for both services. The app event carries no
    // session count, because that service gets the session values as default event parameters
    // instead.
    gateway().logEvent("e", Parameters{{"mySessionId", "mine"}});
    EXPECT_EQ(events("product", "e")[0].args["properties"]["mySessionId"], "mine");
    EXPECT_EQ(events("app", "e")[0].args["parameters"], (core::Json{{"mySessionId", "mine"}}));

    // Recording events work the other way round: the gateway's own mSessionId overwrites the
    // caller's, while other keys pass through.
    gateway().logSessionRecordingEvent("shareView", Parameters{{"mSessionId", "mine"}, {"k", 1}});
    auto recorded = events("recording", "shareView");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].args["properties"], (core::Json{{"mSessionId", gateway().sessionId()}, {"k", 1}}));

    gateway().logAppAnalyticsEvent("onlyApp");
    // Absent parameters are passed on as null to the app service, but as an empty object to the
    // social service further down.
    EXPECT_TRUE(events("app", "onlyApp")[0].args["parameters"].is_null());
    EXPECT_TRUE(events("product", "onlyApp").empty());
    gateway().logAttributionEvent("af_purchase", Parameters{{"value", 2}});
    EXPECT_EQ(events("attribution", "af_purchase")[0].args["values"], (core::Json{{"value", 2}}));
    gateway().logSocialEvent("fb_share");
    EXPECT_EQ(events("social", "fb_share")[0].args["parameters"], core::Json::object());
}

TEST_F(EventFormTest, DefaultEventParametersAreClearedThenResent) {
    // Removing a key that was never set still causes two sends: a null that clears the defaults,
    // then the complete set.
    gateway().setCommonEventParameter("missing", std::nullopt);
    auto sends = calls().calls("app", "setDefaultEventParameters");
    ASSERT_EQ(sends.size(), 2u) << "an absent value for an absent key still re-sends";
    EXPECT_TRUE(sends[0].args["parameters"].is_null());
    EXPECT_EQ(sends[1].args["parameters"],
              (core::Json{{"mySessionId", gateway().sessionId()}, {"mySessionCnt", 1}}));
    gateway().setCommonEventParameter("tier", 3);
    gateway().clearCommonEventParameters();
    sends = calls().calls("app", "setDefaultEventParameters");
    // The two entries left are the session id and the session count, which are sent even when
    // there are no common parameters.
    EXPECT_EQ(sends.back().args["parameters"].size(), 2u);
    EXPECT_TRUE(gateway().commonEventParameters().empty());
}

TEST_F(EventFormTest, UserPropertiesReachBothServicesAndTheirMirror) {
    gateway().setUserProperty("draftPhotoNumber", "3");
    gateway().setUserProperty("configGroup", "B");
    // An absent value removes the property: the app service gets null, the product service an
    // "unset" operation, and the gateway's mirror drops the key, leaving one entry of the two.
    gateway().setUserProperty("configGroup", std::nullopt);
    auto app = calls().calls("app", "setUserProperty");
    ASSERT_EQ(app.size(), 3u);
    EXPECT_TRUE(app[2].args["value"].is_null());
    auto ops = calls().calls("product", "identifyOperations");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2].args["operations"][0], (core::Json{{"op", "unset"}, {"name", "configGroup"}}));
    EXPECT_EQ(gateway().externalUserProperties().size(), 1u);

    calls().clear();
    // Clearing walks the mirror for the app service, one call for each property still held,
    // whereas the product service needs a single "clearAll".
    gateway().clearUserProperties();
    app = calls().calls("app", "setUserProperty");
    ASSERT_EQ(app.size(), 1u) << "the property unset before is not touched again";
    EXPECT_EQ(app[0].args["name"], "draftPhotoNumber");
    EXPECT_EQ(calls().calls("product", "identifyOperations")[0].args["operations"][0]["op"], "clearAll");
}

TEST_F(EventFormTest, RefreshSendsUserPropertiesAsTextAndCallerKeysWin) {
    gateway().mediaSource = std::string("tiktok_web");
    // A property set by the caller under a name that the refresh also computes, to show which of
    // the two is sent.
    gateway().setUserProperty("isReviewer", "maybe");
    calls().clear();
    gateway().refreshDefaultParameters();
    // Collected by name, so if a property is sent more than once the last value is the one
    // compared.
    std::map<std::string, core::Json> app;
    for (const auto& c : calls().calls("app", "setUserProperty"))
        app[c.args["name"]] = c.args["value"];
    EXPECT_EQ(app["mUserId"], kUserId);
    EXPECT_EQ(app["attr_media_source"], "tiktok_web");
    EXPECT_EQ(app["isReviewer"], "maybe");
    EXPECT_FALSE(app.contains("attr_campaign")) << "absent values are left out";
    auto identify = calls().calls("product", "identify");
    ASSERT_EQ(identify.size(), 1u);
    EXPECT_EQ(identify[0].args["userProperties"]["isReviewer"], "maybe");

    // With the caller's value gone, the refresh falls back to the computed one. The app service
    // receives it as the text "false", the product service as a Boolean.
    gateway().setUserProperty("isReviewer", std::nullopt);
    calls().clear();
    gateway().refreshDefaultParameters();
    for (const auto& c : calls().calls("app", "setUserProperty")) {
        if (c.args["name"] == "isReviewer") {
            EXPECT_EQ(c.args["value"], "false") << "a web-acquired user is no reviewer; Booleans as text";
        }
    }
    EXPECT_EQ(calls().calls("product", "identify")[0].args["userProperties"]["isReviewer"], false);
}

TEST_F(EventFormTest, WebAcquiredUsersByMediaSource) {
    // The source counts as web when it ends in "web", compared by case: "web" itself qualifies,
    // while "webads" has it at the start and "tiktok_Web" differs in one letter.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"facebook_web", true}, {"web", true},         {"eb", false},      {"webads", false},
        {"tiktok_Web", false},  {std::nullopt, false}, {"organic", false},
    };
    for (const auto& [source, web] : cases) {
        gateway().mediaSource = source;
        EXPECT_EQ(gateway().isWebAcquiredUser(), web) << source.value_or("<none>");
        // In these cases the reviewer flag is simply the opposite of the web flag, even when no
        // media source is known.
        EXPECT_EQ(gateway().isUserReviewer(), !web);
    }
}

TEST_F(EventFormTest, AppliedConfigurationIsPublished) {
    std::vector<std::optional<std::string>> regions;
    auto subscription = gateway().regionCode.sink([&](const auto& r) { regions.push_back(r); });
    AppConfig config;
    // In order: country, region, latitude, longitude, reviewer flag and forced-update flag.
    config.data = {"DE", "BY", 51.1, 10.4, false, true};
    gateway().appConfig = config;
    gateway().applyAppConfig();
    EXPECT_EQ(gateway().countryCode.value(), "DE");
    EXPECT_EQ(gateway().latitude, 51.1);
    EXPECT_TRUE(gateway().isForceUpdateRequired.value());
    EXPECT_FALSE(gateway().isUserReviewer());
    // A second configuration without a region must clear the earlier "BY" rather than leave it
    // standing, and subscribers must hear of the change.
    config.data.region.reset();
    gateway().appConfig = config;
    gateway().applyAppConfig();
    EXPECT_FALSE(gateway().regionCode.value());
    ASSERT_GE(regions.size(), 2u);
    EXPECT_EQ(regions.back(), std::nullopt) << "an absent region is published";
}

TEST_F(AnalyticsTest, NothingIsLoggedBeforeConfigure) {
    auto& gateway = AnalyticsManager::shared();
    gateway.logEvent("early");
    gateway.logSessionRecordingEvent("early");
    gateway.logAttributionEvent("early");
    gateway.logSocialEvent("early");
    EXPECT_TRUE(calls().calls().empty());
    // Property calls differ from event calls: they reach the app service even before configuring,
    // while the product service has no client to receive them.
    gateway.setUserProperty("k", "v");
    EXPECT_EQ(calls().calls("app", "setUserProperty").size(), 1u) << "property calls make no check";
    EXPECT_TRUE(calls().calls("product").empty()) << "no product client yet";
}

TEST_F(AnalyticsTest, SessionRecordingStartsAndAnnouncesItsAddress) {
    // Set before configuring, so the address is in place when the recording starts and is
    // announced.
    services_->recording->sessionURL = "https://recordings.example/session/1";
    auto config = configuration();
    config.sessionRecording = AnalyticsConfiguration::SessionRecording{"abcdefghij12345"};
    AnalyticsManager::shared().configure(config);
    EXPECT_EQ(calls().calls("recording", "optIntoSchematicRecordings").size(), 1u);
    EXPECT_EQ(calls().calls("recording", "setUserProperty")[0].args,
              (core::Json{{"name", "env"}, {"value", "prod"}}));
    EXPECT_EQ(calls().calls("recording", "start")[0].args["multiSession"], false);
    // The start event is logged from queued work, so it shows up only after the queue has run.
    time_.runUntilIdle();
    auto recorded = events("recording", "uxCamStarted");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].args["properties"].contains("mSessionId"));
    auto app = events("app", "uxCamStarted");
    ASSERT_EQ(app.size(), 1u);
    // The app service receives the recording's address, and the same event also goes to the
    // recording and product services.
    EXPECT_EQ(app[0].args["parameters"], (core::Json{{"url", "https://recordings.example/session/1"}}));
    EXPECT_EQ(events("product", "uxCamStarted").size(), 1u);
}

TEST_F(AnalyticsTest, SessionRecordingInDebugModeIsNotOptedIn) {
    // The recorder refuses to start. Its environment property is set all the same, but the start
    // event must not be logged.
    services_->recording->startResult = false;
    auto config = configuration(true);
    config.sessionRecording = AnalyticsConfiguration::SessionRecording{"abcdefghij12345"};
    AnalyticsManager::shared().configure(config);
    time_.runUntilIdle();
    EXPECT_TRUE(calls().calls("recording", "optIntoSchematicRecordings").empty());
    EXPECT_EQ(calls().calls("recording", "setUserProperty").size(), 1u);
    EXPECT_TRUE(events("recording", "uxCamStarted").empty()) << "recording did not start";
}

TEST(AnalyticsConfigurationTest, CrashCollectionDefaultsToTheOppositeOfDebug) {
    // Leaving out the crash argument makes the setting follow the debug flag inverted; an explicit
    // value wins, as the last check shows with both set to true.
    auto make = [](bool debug, std::optional<bool> crash = std::nullopt) {
        return AnalyticsConfiguration("1", "k", "d", "p", std::nullopt, std::nullopt,
                                      QuorUtils::RemoteEnvironment::dev, debug, crash);
    };
    EXPECT_FALSE(make(true).isCrashLoggingEnabled);
    EXPECT_TRUE(make(false).isCrashLoggingEnabled);
    EXPECT_TRUE(make(true, true).isCrashLoggingEnabled);
}
