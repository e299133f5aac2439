/*
 * Checks how the app configuration is requested, parsed, limited in size and time, stored and
 * refreshed. Requests go over real HTTP to the fixture's local server, whose faults stand for
 * broken, endless or silent hosts. Two clocks are involved: the manual one decides when a refresh
 * is due, while network time-outs run in real time and are shortened for the tests. Most cases
 * call the download directly; the launch cases go through the gateway and wait until the handler
 * has finished.
 */
#include "AnalyticsFixture.hpp"

#include "net/TransferDeadline.hpp"

#include <chrono>

using namespace std::chrono_literals;

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;

class AppConfigDownloadTest : public AnalyticsTest {
protected:
    PostLaunchHandler& handler() { return PostLaunchHandler::shared(); }
    AnalyticsManager& gateway() { return AnalyticsManager::shared(); }

    // The outer optional tells whether the callback ran, the inner one what it delivered. Without
    // both, an answer of "no configuration" would look like no answer yet and the wait would not
    // end.
    std::optional<AppConfig> download() {
        std::optional<std::optional<AppConfig>> result;
        handler().downloadAppConfig([&](std::optional<AppConfig> config) { result = std::move(config); });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }

    // Matches by suffix, so requests to the production path and to the "/dev" path are both
    // counted.
    std::vector<devserver::Request> appConfigRequests() {
        std::vector<devserver::Request> out;
        for (auto& r : server_->requests())
            if (r.path.ends_with(devserver::AnalyticsServices::kAppConfigPath))
                out.push_back(r);
        return out;
    }

    // Launches and waits for the launch download to be handled.
    void launch() {
        gateway().configure(configuration());
        gateway().applicationWillEnterForeground();
        // Waits for both conditions: the step being done and no request still running. A failure
        // here leaves this helper but not the calling test, which continues with its own checks.
        ASSERT_TRUE(
            waitFor([&] { return handler().appConfigOpDone() && !handler().appConfigServiceInProgress(); }));
    }
};

TEST_F(AppConfigDownloadTest, TheRequestCarriesTheApplicationHeaders) {
    gateway().configure(configuration());
    auto config = download();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->data.country, "US");
    EXPECT_EQ(config->data.region, "CA");
    auto requests = appConfigRequests();
    ASSERT_FALSE(requests.empty());
    // The last request is the one made by download(), as configuring may already have sent
    // another.
    const auto& r = requests.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, devserver::AnalyticsServices::kAppConfigPath) << "the production host";
    EXPECT_EQ(r.headers.get("x-app-id"), "com.pictora.app");
    // The fixture's version 2.14.3 is sent as one number: 2 * 10000 + 14 * 100 + 3 = 21403.
    EXPECT_EQ(r.headers.get("x-app-version"), "21403");
    EXPECT_EQ(r.headers.get("x-app-platform"), "IOS");

    auto request = PostLaunchHandler::makeAppConfigRequest();
    EXPECT_EQ(request.timeoutInterval, 15);
    EXPECT_EQ(request.cachePolicy, net::CachePolicy::reloadIgnoringLocalCacheData);
}

TEST_F(AppConfigDownloadTest, WithoutAConfigurationTheDevelopmentHostIsAsked) {
    // The server has no route under "/dev", so the download fails, yet it records the request. The
    // path therefore shows which host set was used.
    EXPECT_FALSE(download()) << "the development set is not served here";
    auto requests = appConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, std::string("/dev") + devserver::AnalyticsServices::kAppConfigPath);
}

TEST_F(AppConfigDownloadTest, BodiesThatAreNoConfiguration) {
    gateway().configure(configuration());
    // Lets the work queued by configuring run before the answers are changed.
    time_.runUntilIdle();
    // Valid JSON without an object, a reviewer flag given as text instead of a Boolean, and a body
    // that is not JSON. Each must end as no configuration rather than as a partly filled one.
    const char* bodies[] = {
        "null",
        R"({"data": {"country": "TR", "country_latitude": 1, "country_longitude": 2, "is_user_reviewer": "true",
                     "is_force_update_required": false}})",
        "<html>",
    };
    for (const char* body : bodies) {
        analytics_->setAppConfig(body);
        EXPECT_FALSE(download()) << body;
    }
    // The reverse case: an error status with a well-formed body is accepted, since the body alone
    // decides.
    server_->addFault("GET", devserver::AnalyticsServices::kAppConfigPath,
                      devserver::Fault::respond(503, R"({"data": {"country": "NL", "country_latitude": 1,
                          "country_longitude": 2, "is_user_reviewer": true, "is_force_update_required": false}})"));
    auto config = download();
    ASSERT_TRUE(config) << "the status is not examined";
    EXPECT_EQ(config->data.country, "NL");
}

TEST_F(AppConfigDownloadTest, AnAnswerWithoutEndIsNoConfigurationCutAtTheSizeLimit) {
    // In debug the failure's reason is told on the console.
    gateway().configure(configuration(true));
    time_.runUntilIdle();
    // A gzip stream inflating to 4 GiB, 2 GiB of zeros with and without its length.
    const devserver::Fault endless[] = {devserver::Fault::gzipBomb(4ull << 30),
                                        devserver::Fault::flood(2ull << 30, true),
                                        devserver::Fault::flood(2ull << 30, false)};
    for (auto fault : endless) {
        SCOPED_TRACE(fault.size);
        // For every request: the configuring may still be fetching too.
        server_->addFault("GET", devserver::AnalyticsServices::kAppConfigPath, fault.always());
        // Ended by the answer's size, not by a time-out a minute later.
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(download());
        const auto logged = ::testing::internal::GetCapturedStderr();
        // The logged reason separates a stop at the size limit from a time-out, which would also
        // deliver no configuration.
        EXPECT_NE(logged.find("Could not retrive AppConfig: URLError dataLengthExceedsMaximum"), std::string::npos)
            << logged;
        // The fault applies to every request until removed, so it would otherwise still be in
        // place in the next round.
        server_->clearFaults();
    }
}

TEST_F(AppConfigDownloadTest, AnAnswerTrickledPastItsDeadlineIsNoConfiguration) {
    gateway().configure(configuration());
    time_.runUntilIdle();
    // A byte every 50 ms against a deadline shortened to 0.4 s, so the fetch
    // meets it long before its own request timeout.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // At 50 ms a byte the 200,000 bytes would take 10,000 s. Data keeps arriving, so a limit on
    // silence alone would not end this transfer; the overall deadline does.
    server_->addFault("GET", devserver::AnalyticsServices::kAppConfigPath,
                      devserver::Fault::trickle(std::string(200'000, ' '), 50ms, "application/json").always());
    EXPECT_FALSE(download());
}

TEST_F(AppConfigDownloadTest, ALaunchDownloadIsStoredAndApplied) {
    launch();
    EXPECT_EQ(appConfigRequests().size(), 1u) << "the foreground call at launch does not download again";
    EXPECT_EQ(gateway().countryCode.value(), "US");
    EXPECT_EQ(gateway().regionCode.value(), "CA");
    EXPECT_FALSE(gateway().isUserReviewer());
    EXPECT_EQ(gateway().appConfig.get().data.country_latitude, 37.09);
    // Exact equality works because the manual clock does not move between the download and this
    // check.
    EXPECT_EQ(handler().lastAppConfigRetrievalDate.get(), core::Date::now());
    EXPECT_EQ(events("product", "appConfigFetched").size(), 1u);
}

TEST_F(AppConfigDownloadTest, AFailedLaunchDownloadStillCompletesTheStep) {
    server_->addFault("GET", devserver::AnalyticsServices::kAppConfigPath,
                      devserver::Fault::respond(500, "oops"));
    launch();
    // The event is logged on failure too, so the date and the placeholder below are what tell a
    // failed download from a stored one.
    EXPECT_EQ(events("app", "appConfigFetched").size(), 1u);
    EXPECT_TRUE(handler().appConfigOpDone());
    EXPECT_EQ(gateway().appConfig.get(), AppConfig::placeholder());
    // The retrieval date is left alone on failure, so a failed attempt does not count as a recent
    // success.
    EXPECT_LT(handler().lastAppConfigRetrievalDate.get(), core::Date(0)) << "still the distant past";
}

TEST_F(AppConfigDownloadTest, TheForegroundRefreshesAfterThirtySeconds) {
    launch();
    // The startup also waits for attribution data and the remote configuration. Both fakes have to
    // answer before it counts as completed, and the refresh below is tested from that state.
    services_->attribution->deliverConversionData({{"af_status", "Organic"}});
    services_->remoteConfig->respond(services::RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    time_.runUntilIdle();
    ASSERT_TRUE(gateway().isStartupOperationsCompleted());
    ASSERT_EQ(events("product", "startupOpsCompleted").size(), 1u);

    time_.advance(20);
    gateway().applicationWillEnterForeground();
    time_.runUntilIdle();
    EXPECT_EQ(appConfigRequests().size(), 1u) << "20 s after a success: no download";

    // The clock now stands at 30 s after the success. The limit is exclusive: nothing is
    // downloaded at 30 s, but the callback still runs, and does so before the call returns.
    time_.advance(10);
    bool handled = false;
    handler().fetchAppConfigIfNeeded(false, [&] { handled = true; });
    EXPECT_TRUE(handled) << "exactly 30 s does not qualify";
    EXPECT_EQ(appConfigRequests().size(), 1u);

    // At 31 s the foreground call downloads again, and the refresh logs a second completion of the
    // startup operations.
    time_.advance(1);
    gateway().applicationWillEnterForeground();
    ASSERT_TRUE(waitFor([&] { return events("product", "appConfigFetched").size() == 2; }));
    EXPECT_EQ(appConfigRequests().size(), 2u);
    EXPECT_EQ(events("product", "startupOpsCompleted").size(), 2u);
}

TEST_F(AppConfigDownloadTest, ARecentDownloadDoesNotStopTheLaunchDownload) {
    // Ten seconds is well inside the 30 s window that holds back a foreground refresh, so a
    // request here shows that the launch download ignores the window.
    handler().lastAppConfigRetrievalDate = core::Date::now().addingTimeInterval(-10);
    launch();
    EXPECT_EQ(appConfigRequests().size(), 1u);
}

TEST_F(AppConfigDownloadTest, ASilentHostTimesOutAfterFifteenSeconds) {
    gateway().configure(configuration());
    time_.runUntilIdle();
    // Time-outs run ten times as fast here: the request's own 15 s are 1.5 s,
    // the 45 s of the session's requests would be 4.5 s.
    constexpr double scale = 0.1;
    net::ScopedTransferDeadline quick({600, 1, scale});
    // How long an answered download takes on this machine now bounds the overrun.
    const auto download = [&] {
        // Measured on the steady clock, because the time-out runs in real time and the manual
        // clock would not show it.
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::optional<AppConfig>> result;
        handler().downloadAppConfig([&](std::optional<AppConfig> config) { result = std::move(config); });
        EXPECT_TRUE(time_.runUntil([&] { return result.has_value(); }));
        return std::pair{result.value_or(std::nullopt),
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    };
    // An answered download first: its duration gives the allowance for machine load that the upper
    // bound below adds to the 1.5 s.
    const auto [answered, plainTook] = download();
    ASSERT_TRUE(answered);
    // Ten real seconds exceed both scaled time-outs, 1.5 s and 4.5 s, so the answer cannot arrive
    // before either of them and the measured time shows which one applied.
    server_->addFault("GET", devserver::AnalyticsServices::kAppConfigPath,
                      devserver::Fault::delayBy(std::chrono::seconds(10)).always());
    const auto [result, took] = download();
    EXPECT_FALSE(result);
    // Converts back to unscaled seconds: 1,450 ms measured is 1.45 / 0.1 = 14.5 s. The half second
    // below 15 leaves room for timer inaccuracy.
    EXPECT_GE(took.count() / 1000.0 / scale, 14.5);
    // Its own 15 s, not the session's 45 s.
    EXPECT_LE(took, std::chrono::milliseconds(1500) + dispatch::testing::atOnce(plainTook))
        << took.count() << " ms, an answered one " << plainTook.count() << " ms";
}
