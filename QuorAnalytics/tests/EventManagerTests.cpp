/*
 * Runs the click-event queue against a local server and compares the requests that arrive with
 * what is left in the queue. Configuring queues first_open; attribution data or a direct call then
 * triggers sending, and events wait until the campaign click is accepted. Main-queue work runs
 * when time_ is driven while replies come in real time, so the tests drain time_ first and then
 * poll with waitFor.
 */
#include "AnalyticsFixture.hpp"

#include "net/TransferDeadline.hpp"

#include <chrono>

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;
using namespace std::chrono_literals;

class EventManagerTest : public AnalyticsTest {
protected:
    // Each test body starts configured, with first_open already queued. Draining time_ also runs
    // the work that configure() leaves on the main queue.
    EventManagerTest() {
        AnalyticsManager::shared().configure(configuration());
        time_.runUntilIdle();
    }
    EventManager& manager() { return EventManager::shared(); }
    AnalyticsManager& gateway() { return AnalyticsManager::shared(); }

    // Requests to the events services, in arrival order: "campaign" or the event name.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        // Requests to other paths are skipped, so the counts below cover these two services alone.
        // An event body that does not parse, or an object without event_name, shows up as "?".
        for (const auto& r : server_->requests()) {
            if (r.path == devserver::AnalyticsServices::kCampaignClicksPath)
                out.push_back("campaign");
            else if (r.path == devserver::AnalyticsServices::kClientEventsPath)
                out.push_back(
                    core::parseJson(r.body).value_or(core::Json::object()).value("event_name", "?"));
        }
        return out;
    }
    bool idle() { return !manager().isRequestInProgress(); }

    // A non-organic status with a web media source makes the install qualify. For meta_web the
    // click id is read from af_sub1, so `sub` ends up as click_id in the campaign request.
    void webInstall(const char* sub = "click-1") {
        services_->attribution->deliverConversionData(
            {{"af_status", "Non-organic"}, {"media_source", "meta_web"}, {"af_sub1", sub}});
    }
    std::vector<std::string> crashMessages() {
        std::vector<std::string> out;
        for (const auto& c : calls().calls("crash", "record"))
            out.push_back(c.args["error"]["description"]);
        return out;
    }
};

TEST_F(EventManagerTest, AWebInstallSendsItsCampaignClickThenTheQueuedEvent) {
    ASSERT_EQ(manager().eventQueue().size(), 1u) << "first launch queues first_open";
    EXPECT_TRUE(sent().empty()) << "nothing before the campaign click";

    webInstall();
    time_.runUntilIdle();
    // Both halves are needed: idle() is also true after a failed request, and only the emptied
    // queue shows that the event was accepted.
    ASSERT_TRUE(waitFor([&] { return manager().eventQueue().empty() && idle(); }));
    EXPECT_EQ(sent(), (std::vector<std::string>{"campaign", "first_open"}));
    EXPECT_TRUE(manager().isCampaignClickSent());

    auto campaign = core::parseJson(analytics_->campaignClicks().at(0));
    EXPECT_EQ(*campaign, (core::Json{{"app_platform", "IOS"},
                                     {"app_id", "com.pictora.app"},
                                     {"user_id", kUserId},
                                     {"click_id", "click-1"}}));
    auto event = core::parseJson(analytics_->clickEvents().at(0));
    EXPECT_EQ((*event)["media_source"], "meta_web") << "the media source at the time of sending";
    EXPECT_FALSE(event->contains("event_value"));
    for (const auto& r : server_->requests()) {
        if (r.path == devserver::AnalyticsServices::kClientEventsPath) {
            EXPECT_EQ(r.headers.get("x-api-key"), kEventsKey);
            EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
        }
        if (r.path == devserver::AnalyticsServices::kCampaignClicksPath) {
            EXPECT_FALSE(r.headers.has("x-api-key"));
            EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
        }
    }

    // Accepted once per process.
    manager().sendCampaignClickIfNeeded();
    time_.runUntilIdle();
    EXPECT_EQ(analytics_->campaignClicks().size(), 1u);
}

TEST_F(EventManagerTest, ARejectedCampaignClickIsReportedAndHoldsTheQueue) {
    server_->addFault("POST", devserver::AnalyticsServices::kCampaignClicksPath,
                      devserver::Fault::respond(500, "{}"));
    webInstall();
    time_.runUntilIdle();
    ASSERT_TRUE(waitFor([&] { return !crashMessages().empty(); }));
    EXPECT_EQ(crashMessages(), (std::vector<std::string>{"Could not send campaign click"}));
    EXPECT_FALSE(manager().isCampaignClickSent());
    // first_open is still queued and was never requested, because events wait for an accepted
    // campaign click.
    EXPECT_EQ(manager().eventQueue().size(), 1u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"campaign"}));
}

TEST_F(EventManagerTest, AFailedEventStopsTheQueueUntilTheNextTrigger) {
    webInstall();
    time_.runUntilIdle();
    ASSERT_TRUE(waitFor([&] { return manager().eventQueue().empty() && idle(); }));

    server_->addFault("POST", devserver::AnalyticsServices::kClientEventsPath,
                      devserver::Fault::respond(502, "{}"));
    // The campaign click is accepted by now, so logging an event is enough to start a send, which
    // meets the 502.
    manager().logClickEvent(ClickEventKind::firstOpen);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(manager().eventQueue().size(), 1u) << "the failed event stays first";
    EXPECT_EQ(crashMessages().back(), "Could not send click event");

    // The next qualifying event sends both, in order.
    manager().logClickEvent(ClickEventKind::firstOpen);
    ASSERT_TRUE(waitFor([&] { return manager().eventQueue().empty() && idle(); }));
    // Campaign click, first_open, the refused event, its retry and the new event make 5 requests.
    // The service behind the fault counts 3 events, because the refused one never reached it.
    EXPECT_EQ(analytics_->clickEvents().size(), 3u);
    EXPECT_EQ(sent().size(), 5u);
}

TEST_F(EventManagerTest, AnOrganicInstallNeverSends) {
    services_->attribution->deliverConversionData({{"af_status", "Organic"}});
    time_.runUntilIdle();
    manager().sendCampaignClickIfNeeded();
    manager().logClickEvent(ClickEventKind::firstOpen);
    time_.runUntilIdle();
    EXPECT_TRUE(sent().empty());
    // first_open from configure() and the event logged above are both kept unsent.
    EXPECT_EQ(manager().eventQueue().size(), 2u);
}

TEST_F(EventManagerTest, EmptyAttributionValuesDoNotQualify) {
    gateway().mediaSource = std::string("meta_web");
    // Each round leaves one of the two values present but empty, which must count as missing; a
    // check for presence alone would send here.
    gateway().attributionSub = std::string("");
    manager().sendCampaignClickIfNeeded();
    gateway().attributionSub = std::string("c");
    gateway().mediaSource = std::string("");
    manager().sendCampaignClickIfNeeded();
    time_.runUntilIdle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(EventManagerTest, AnEventAnsweredByTricklesFailsInSecondsAndStaysFirst) {
    webInstall();
    time_.runUntilIdle();
    ASSERT_TRUE(waitFor([&] { return manager().eventQueue().empty() && idle(); }));

    // A byte every 50 ms against a deadline shortened to 0.4 s.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // 200,000 bytes at 50 ms each would take 10,000 s, so only the deadline can end this reply in
    // time. The fault is added after the set-up requests, which need normal answers.
    server_->addFault("POST", devserver::AnalyticsServices::kClientEventsPath,
                      devserver::Fault::trickle(std::string(200'000, ' '), 50ms, "application/json"));
    manager().logClickEvent(ClickEventKind::firstOpen);
    ASSERT_TRUE(waitFor([&] { return idle() && crashMessages().size() == 1; }));
    EXPECT_EQ(manager().eventQueue().size(), 1u) << "the failed event stays first";
    EXPECT_EQ(crashMessages().back(), "Could not send click event");
}
