/*
 * Runs the whole module once over the local services, with a local server supplying the remote
 * configuration and storing documents. The test starts the app, waits for the start-up steps and
 * the push token document, makes a few calls of its own and then reads the log file of each
 * service. Network replies arrive in real time, so results that depend on them are polled with
 * waitFor.
 */
#include "AnalyticsFixture.hpp"

#include "services/ServiceLog.hpp"

#include "core/NotificationCenter.hpp"

#include <fstream>

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;

// The module over the local services (no fakes) against the local server.
TEST_F(AnalyticsTest, ALocalRunLeavesReadableLogsPerService) {
    // The fakes must go before the gateway is configured, or it would be set up over them.
    services_.reset();
    analytics_->setRemoteConfigEntries(R"({"uxCamEnabled": "true", "editor_data": "{}"})");
    auto settings = dir_.path() / "backend-local.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before configure() needs it.
    std::ofstream(settings) << core::Json{{"PROJECT_ID", "pictora-local"},
                                          {"REMOTE_CONFIG_URL",
                                           server_->url(devserver::AnalyticsServices::kRemoteConfigPath)},
                                          {"DOCUMENT_STORE_URL",
                                           server_->url(devserver::AnalyticsServices::kDocumentsPrefix)}}
                                   .dump();
    auto config = configuration();
    config.backendSettingsPath = settings.string();
    config.sessionRecording = AnalyticsConfiguration::SessionRecording{"abcdefghij12345"};

    auto& gateway = AnalyticsManager::shared();
    gateway.configure(config);
    gateway.applicationWillEnterForeground();
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
    core::lifecycle::becomeActive();

    ASSERT_TRUE(waitFor([&] { return gateway.isStartupOperationsCompleted(); }));
    EXPECT_EQ(gateway.countryCode.value(), "US") << "the served configuration";
    EXPECT_EQ(gateway.regionCode.value(), "CA");
    // The value was served as the string "true"; boolValue() turns it into a bool.
    EXPECT_TRUE(RemoteConfigManager::shared().remoteConfig().configValue("uxCamEnabled").boolValue());
    EXPECT_EQ(gateway.attributionStatus.get(), "Organic");
    // The token document is written apart from the start-up steps, so their completion does not
    // prove that it has arrived.
    ASSERT_TRUE(waitFor([&] { return analytics_->document("fcmTokens", kUserId).has_value(); }));
    auto document = core::parseJson(*analytics_->document("fcmTokens", kUserId));
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["fields"]["pushToken"], gateway.pushToken().value_or(""));
    EXPECT_TRUE((*document)["fields"]["timestamp"].is_number());

    gateway.logEvent("shareView", Parameters{{"path", "editor"}});
    gateway.setUserProperty("draftPhotoNumber", "1");
    AnalyticsManager::tagScreen("ShareFullVC");
    gateway.recordError({"QuorUtils.ServiceError", 0, "Could not send click event"});
    // Outside debug mode the interval is 30,000 ms, so 31 s passes it once and the logged events
    // go out.
    time_.advance(31); // the product client's upload interval

    for (const char* service : {"appAnalytics", "productAnalytics", "crashReporter", "attribution", "social",
                                "sessionRecording", "pushMessaging", "remoteConfig", "documentStore"}) {
        auto path = services::ServiceLog::file(service);
        // A client logs a call once its reply is in, which may be after the server has it.
        ASSERT_TRUE(waitFor([&] { return std::ifstream(path).good(); })) << service;
        std::ifstream in(path);
        std::string line;
        std::size_t count = 0;
        while (std::getline(in, line)) {
            auto json = core::parseJson(line);
            ASSERT_TRUE(json && json->is_object()) << service << ": " << line;
            EXPECT_EQ((*json)["service"], service);
            ++count;
        }
        EXPECT_GT(count, 0u) << service;
    }
    // The entries are searched because shareView shares this log with the start-up events; lines
    // without an "event" key read as empty.
    bool shareView = false;
    for (const auto& line : services::ServiceLog::read("productAnalytics"))
        shareView |= line.value("event", "") == "shareView";
    EXPECT_TRUE(shareView);
}
