/*
 * Follows the steps after launch until start-up counts as complete. Three results arrive
 * independently, in no fixed order: the app configuration download, the attribution conversion
 * data and the remote configuration answer; startupOpsCompleted is logged once all are in. The two
 * fakes answer when a test calls deliverConversionData() or respond(), and those answers are
 * handled when time_ is driven, whereas the download comes in real time and is polled. The appOpen
 * event runs beside this on its own two-second timer.
 */
#include "AnalyticsFixture.hpp"

#include "core/NotificationCenter.hpp"

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;

class PostLaunchTest : public AnalyticsTest {
protected:
    PostLaunchHandler& handler() { return PostLaunchHandler::shared(); }
    AnalyticsManager& gateway() { return AnalyticsManager::shared(); }

    // Configuring comes first, so the gateway is ready when the activation starts attribution. No
    // time passes in here, which lets the tests count seconds from this call.
    void launch(bool debug = false) {
        gateway().configure(configuration(debug));
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
        core::lifecycle::becomeActive();
    }
    // The launch download has been handled.
    void awaitAppConfig() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitFor([&] { return handler().appConfigOpDone(); }));
    }
    void organic() { services_->attribution->deliverConversionData({{"af_status", "Organic"}}); }
};

TEST_F(PostLaunchTest, TheSequenceCompletesWhenAllThreeStepsAreIn) {
    launch();
    EXPECT_EQ(calls().calls("attribution", "start").size(), 1u) << "the first activation starts attribution";
    awaitAppConfig();
    EXPECT_EQ(events("product", "appConfigFetched").size(), 1u);
    EXPECT_FALSE(handler().isOperationsCompleted());

    organic();
    time_.runUntilIdle();
    EXPECT_TRUE(handler().conversionOpDone());
    // Two of the three steps are in, which must not be enough.
    EXPECT_FALSE(gateway().isStartupOperationsCompleted());
    EXPECT_TRUE(events("product", "startupOpsCompleted").empty());

    services_->remoteConfig->respond(services::RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_FALSE(handler().remoteConfigOpDone()) << "the answer is handled on the main queue";
    time_.runUntilIdle();
    EXPECT_TRUE(gateway().isStartupOperationsCompleted());
    EXPECT_EQ(events("product", "firebaseConfigFetched").size(), 1u);
    EXPECT_EQ(events("product", "startupOpsCompleted").size(), 1u);
    EXPECT_EQ(events("app", "startupOpsCompleted").size(), 1u);

    // Every later success completes again.
    RemoteConfigManager::shared().fetchAndActivate();
    services_->remoteConfig->respond(
        services::RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData);
    time_.runUntilIdle();
    // Finished steps stay finished, so one more remote configuration answer is enough to log both
    // events a second time, even when it reports prefetched data.
    EXPECT_EQ(events("product", "firebaseConfigFetched").size(), 2u);
    EXPECT_EQ(events("product", "startupOpsCompleted").size(), 2u);
}

TEST_F(PostLaunchTest, AppOpenGoesOutTwoSecondsAfterStart) {
    launch();
    time_.advance(1.9);
    EXPECT_TRUE(events("product", "appOpen").empty());
    // 1.9 s and 0.2 s make 2.1 s, just past the two-second mark.
    time_.advance(0.2);
    auto open = events("product", "appOpen");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].args["properties"]["source"], "other");
    EXPECT_EQ(events("app", "appOpen")[0].args["parameters"], (core::Json{{"source", "other"}}));
    gateway().appOpenedFromPush({{"push_id", "p1"}}, false);
    EXPECT_EQ(events("product", "appOpen").size(), 1u) << "once per process";
}

TEST_F(PostLaunchTest, APushOpenWithinTwoSecondsReplacesThePlainOne) {
    launch();
    time_.advance(1);
    // The suppressed push must not use up the one appOpen of this process, or the next call would
    // log nothing.
    gateway().appOpenedFromPush({{"push_id", 42}}, true);
    EXPECT_TRUE(events("product", "appOpen").empty()) << "a suppressed push logs nothing";
    gateway().appOpenedFromPush({{"push_id", 42}, {"aps", {{"alert", "x"}}}}, false);
    // This moves the clock from 1 s to 6 s, well past the two-second mark. A single event shows
    // that the push also displaced the plain one.
    time_.advance(5);
    auto open = events("app", "appOpen");
    ASSERT_EQ(open.size(), 1u);
    // push_id is passed on as pushId and stays a number; the rest of the payload, here "aps", is
    // left out.
    EXPECT_EQ(open[0].args["parameters"], (core::Json{{"source", "push"}, {"pushId", 42}}));
}

TEST_F(PostLaunchTest, ASilentPushWithoutAnId) {
    launch();
    gateway().appOpenedFromSilentPush(core::Json::object());
    time_.advance(3);
    auto open = events("app", "appOpen");
    ASSERT_EQ(open.size(), 1u);
    // Without a push_id the pushId key is absent, not null.
    EXPECT_EQ(open[0].args["parameters"], (core::Json{{"source", "silent"}}));
}

TEST_F(PostLaunchTest, AFailedRemoteConfigFetchKeepsTheSequenceOpen) {
    launch();
    awaitAppConfig();
    organic();
    // The other two steps are already in, so the error alone is what keeps the sequence open.
    services_->remoteConfig->respond(services::RemoteConfigFetchAndActivateStatus::error,
                                     services::ServiceError{"rc", 1, "offline"});
    time_.runUntilIdle();
    EXPECT_FALSE(handler().isOperationsCompleted());
    EXPECT_TRUE(events("product", "firebaseConfigFetched").empty());
}

TEST_F(PostLaunchTest, ConversionDataBecomeEventsAndAttributionValues) {
    launch();
    // Attribution starts at launch, and timePassed counts whole seconds from there with the
    // fraction cut off: 4.7 becomes 4.
    time_.advance(4.7);
    services_->attribution->deliverConversionData({{"af_status", "Non-organic"},
                                                   {"media_source", "tiktok_web"},
                                                   {"campaign", "spring"},
                                                   {"af_adset", "set-1"},
                                                   {"af_ad", 17},
                                                   {"af_sub1", 5},
                                                   {"af_sub2", "click-2"},
                                                   {"af_sub3", "click-3"}});
    time_.runUntilIdle();
    auto convert = events("product", "appsFlyerConvert");
    ASSERT_EQ(convert.size(), 1u);
    const auto& p = convert[0].args["properties"];
    EXPECT_EQ(p["timePassed"], 4);
    EXPECT_EQ(p["isFirstLaunch"], true);
    EXPECT_EQ(p["af_ad"], "17") << "values that are not strings are described";
    EXPECT_EQ(p["media_source"], "tiktok_web");
    EXPECT_EQ(gateway().attributionStatus.get(), "Non-organic");
    EXPECT_EQ(gateway().mediaSource.get(), "tiktok_web");
    EXPECT_EQ(gateway().campaign.get(), "spring");
    EXPECT_EQ(gateway().adset.get(), "set-1");
    // The same af_ad of 17 is treated in two ways: the event carries it as "17", while the stored
    // attribution value accepts only a real string and stays unset.
    EXPECT_FALSE(gateway().ad.get()) << "a value that is no string is not stored";
    // For tiktok_web the value comes from af_sub2. The three sub parameters differ, so picking the
    // wrong one would show.
    EXPECT_EQ(gateway().attributionSub.get(), "click-2");
    EXPECT_FALSE(core::UserDefaults::standard().value("ad")) << "the ad lives under af_ad";
    EXPECT_EQ(events("app", "appsFlyerConversionDataReceived").size(), 1u);
    EXPECT_TRUE(handler().conversionOpDone());
    // Many user properties are set along the way, so the calls are searched for the one that
    // carries the new campaign.
    bool refreshed = false;
    for (const auto& c : calls().calls("app", "setUserProperty"))
        refreshed |= c.args["name"] == "attr_campaign" && c.args["value"] == "spring";
    EXPECT_TRUE(refreshed);

    // Later organic data never replace the non-organic status.
    organic();
    time_.runUntilIdle();
    EXPECT_EQ(gateway().attributionStatus.get(), "Non-organic");
    // The organic delivery is still logged as a second event; only the stored status is protected
    // from it.
    EXPECT_EQ(events("product", "appsFlyerConvert").size(), 2u);
}

TEST_F(PostLaunchTest, ANonWebInstallReadsNoSubParameter) {
    launch();
    // af_sub1 is filled in here, so an unset attributionSub shows that the media source decides
    // whether it is read.
    services_->attribution->deliverConversionData(
        {{"af_status", "Non-organic"}, {"media_source", "googleadwords_int"}, {"af_sub1", "c"}});
    time_.runUntilIdle();
    EXPECT_FALSE(gateway().attributionSub.get());
}

TEST_F(PostLaunchTest, ConversionDataWithoutAStatusOrAFailureLeaveTheStepOpen) {
    launch();
    services_->attribution->deliverConversionData({{"media_source", "x"}});
    services_->attribution->deliverFailure({"attribution", 500, "timeout"});
    time_.runUntilIdle();
    // The data without af_status are still logged as an event, but they store no media source and
    // do not finish the step. The failure adds no event of its own, so the count stays at 1.
    EXPECT_EQ(events("product", "appsFlyerConvert").size(), 1u);
    EXPECT_TRUE(events("product", "appsFlyerConversionDataReceived").empty());
    EXPECT_FALSE(handler().conversionOpDone());
    EXPECT_FALSE(gateway().mediaSource.get());
}

TEST_F(PostLaunchTest, EveryActivationRestartsAttribution) {
    launch();
    time_.advance(10);
    core::lifecycle::resignActive();
    core::lifecycle::becomeActive();
    EXPECT_EQ(calls().calls("attribution", "start").size(), 2u);
    // The clock stands still unless the test advances it, so the start time of the second
    // activation can be compared with now directly.
    EXPECT_DOUBLE_EQ(handler().attributionStartTime(), core::Date::now().timeIntervalSince1970());
}

TEST_F(PostLaunchTest, ThePlaceholderStandsUntilADownloadSucceeds) {
    // A stored configuration with other values (FR, IDF) shows that launch replaces it with the
    // placeholder and does not reuse it.
    AppConfig stale;
    stale.data = {"FR", "IDF", 1, 2, false, true};
    gateway().appConfig = stale;
    core::Locale::setCurrent(core::Locale("de"));
    launch();
    // Read without awaitAppConfig(), so these are the placeholder's values. The locale "de" names
    // no region, and the country falls back to US.
    EXPECT_EQ(gateway().countryCode.value(), "US") << "a locale without a region";
    EXPECT_FALSE(gateway().isForceUpdateRequired.value());
    EXPECT_TRUE(gateway().isUserReviewer());
}
