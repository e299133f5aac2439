/*
 * Checks how the shared remote config manager runs its fetches, with a fake service answered by
 * hand and a test clock. A fetch makes the manager busy until its answer or the timeout, and calls
 * made meanwhile are dropped. Success raises the loaded flag, which a later error does not lower.
 * An answer takes effect once the queued work has run, hence the runUntilIdle() after each
 * respond().
 */
#include "AnalyticsFixture.hpp"

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;
using Status = services::RemoteConfigFetchAndActivateStatus;

class RemoteConfigManagerTest : public AnalyticsTest {
protected:
    RemoteConfigManager& manager() { return RemoteConfigManager::shared(); }
    // Looked up through services_ at each call, so that no reference is kept across a relaunch().
    services::testing::FakeRemoteConfig& service() { return *services_->remoteConfig; }
};

TEST_F(RemoteConfigManagerTest, OneFetchAtATime) {
    std::vector<bool> heard;
    auto subscription = manager().isDataLoaded.sink([&](const bool& v) { heard.push_back(v); });
    manager().fetchAndActivate();
    manager().fetchAndActivate();
    EXPECT_EQ(service().fetchCount(), 1u) << "the running fetch stands for the second";
    EXPECT_TRUE(manager().isBusy());

    // The clock moves between request and answer, and exactly this gap is expected as the fetch
    // duration.
    time_.advance(1.5);
    service().respond(Status::successUsingPreFetchedData);
    time_.runUntilIdle();
    EXPECT_TRUE(manager().isDataLoaded.value()) << "previously fetched data count as success";
    EXPECT_FALSE(manager().isBusy());
    EXPECT_DOUBLE_EQ(manager().fetchDuration(), 1.5);

    manager().fetchAndActivate();
    service().respond(Status::successFetchedFromRemote);
    time_.runUntilIdle();
    // The first entry is the value held at the time of subscribing. The two successes follow, the
    // second one although the flag was already true.
    EXPECT_EQ(heard, (std::vector<bool>{false, true, true})) << "every success is heard";
}

TEST_F(RemoteConfigManagerTest, AnErrorLeavesTheFlagAndFreesTheManager) {
    manager().fetchAndActivate();
    service().respond(Status::error, services::ServiceError{"rc", 8, "offline"});
    time_.runUntilIdle();
    EXPECT_FALSE(manager().isDataLoaded.value());
    EXPECT_FALSE(manager().isBusy());
    // A second request reaching the service shows that the error really ended the first fetch.
    manager().fetchAndActivate();
    EXPECT_EQ(service().fetchCount(), 2u);
    service().respond(Status::successFetchedFromRemote);
    time_.runUntilIdle();
    EXPECT_TRUE(manager().isDataLoaded.value());
    // An error after a success leaves it true.
    manager().fetchAndActivate();
    service().respond(Status::error);
    time_.runUntilIdle();
    EXPECT_TRUE(manager().isDataLoaded.value());
}

TEST_F(RemoteConfigManagerTest, AFetchThatNeverAnswersTimesOut) {
    manager().fetchAndActivate();
    // One second before the limit the fetch still blocks others; the further second below reaches
    // the limit exactly, and that is enough to free the manager.
    time_.advance(RemoteConfigManager::kFetchTimeout - 1);
    manager().fetchAndActivate();
    EXPECT_EQ(service().fetchCount(), 1u);
    time_.advance(1);
    EXPECT_FALSE(manager().isBusy());
    manager().fetchAndActivate();
    EXPECT_EQ(service().fetchCount(), 2u) << "later fetches are no longer dropped";

    // The late answer of the first fetch still counts but does not free the second.
    service().respond(Status::successFetchedFromRemote);
    time_.runUntilIdle();
    EXPECT_TRUE(manager().isDataLoaded.value());
    EXPECT_TRUE(manager().isBusy());
    // This answers the second fetch. The busy state belongs to the fetch that set it, so the late
    // answer before could deliver its data without ending this one.
    service().respond(Status::successFetchedFromRemote);
    time_.runUntilIdle();
    EXPECT_FALSE(manager().isBusy());
}

TEST_F(RemoteConfigManagerTest, TheMinimumIntervalFollowsDebugModeAtFirstRead) {
    // No configure() has run yet, and this first read fixes the interval.
    manager().remoteConfig();
    EXPECT_EQ(service().configSettings().minimumFetchInterval, 0) << "no configuration counts as debug";

    // The interval is chosen once per launch, so each further mode needs a fresh start. After that
    // configure() alone is enough to set it, with no explicit read of the remote config.
    relaunch();
    AnalyticsManager::shared().configure(configuration(false));
    EXPECT_EQ(services_->remoteConfig->configSettings().minimumFetchInterval, 3600);

    relaunch();
    AnalyticsManager::shared().configure(configuration(true));
    EXPECT_EQ(services_->remoteConfig->configSettings().minimumFetchInterval, 0);
}

TEST_F(RemoteConfigManagerTest, TheForegroundHookFetchesAgain) {
    AnalyticsManager::shared().configure(configuration());
    EXPECT_EQ(service().fetchCount(), 1u);
    AnalyticsManager::shared().applicationWillEnterForeground();
    EXPECT_EQ(service().fetchCount(), 1u) << "the launch fetch is still running";
    // An error is enough here: the next foreground call needs the running fetch to be over, not to
    // have succeeded.
    service().respond(Status::error);
    time_.runUntilIdle();
    AnalyticsManager::shared().applicationWillEnterForeground();
    EXPECT_EQ(service().fetchCount(), 2u);
}
