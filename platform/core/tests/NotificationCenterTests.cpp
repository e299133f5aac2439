/*
 * Checks how notifications travel from a post to the observers matched by name and sender, and how
 * application state changes are announced through the shared default center. The first group of
 * tests uses a center of its own per test: callbacks append to a log, and the log's order is the
 * order of delivery. Observers without a queue have run when the post returns, while those bound
 * to a queue wait for it unless the post is made on that queue. The lifecycle tests use state that
 * outlives a test, so their fixture resets it and removes its observers. Work sent to the main
 * thread runs when the test drives the loop through the manual time object.
 */
#include "core/NotificationCenter.hpp"

#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using core::Notification;
using core::NotificationCenter;
using core::lifecycle::ApplicationState;

namespace {

struct NotificationCenterTest : ::testing::Test {
    dispatch::testing::ManualTime time;
    NotificationCenter center;
    std::vector<std::string> log;
};

TEST_F(NotificationCenterTest, DeliversSynchronouslyToMatchingObserversInOrder) {
    int sender = 0, other = 0;
    center.addObserver("ping", nullptr, [&](const Notification& n) {
        log.push_back("any:" + n.userInfo["k"].get<std::string>());
    });
    // The address of a local stands for the sender. The post from &sender reaches this observer,
    // while the one from &other skips it, so the second log has two entries instead of three.
    center.addObserver("ping", &sender, [&](const Notification&) { log.push_back("sender"); });
    center.addObserver("", nullptr, [&](const Notification& n) { log.push_back("all:" + n.name); });
    center.addObserver("pong", nullptr, [&](const Notification&) { log.push_back("pong"); });

    center.post("ping", &sender, {{"k", "v"}});
    EXPECT_EQ(log, (std::vector<std::string>{"any:v", "sender", "all:ping"}));
    log.clear();
    center.post("ping", &other, {{"k", "w"}});
    EXPECT_EQ(log, (std::vector<std::string>{"any:w", "all:ping"}));
}

TEST_F(NotificationCenterTest, RemovalByTokenAndByOwnerAlsoFromInsideACallback) {
    int owner = 0;
    // Declared before the first observer so that its callback can capture the token by reference.
    // The token is filled in below, once the second observer exists and before anything is posted.
    core::ObserverToken second;
    center.addObserver("n", nullptr, [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(second); // stops delivery within this very post
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("second"); });
    // The last argument tags the observer with an owner. No token is kept for this one or the
    // next, so removal by &owner has to find both, although they listen for different names.
    center.addObserver(
        "n", nullptr, [&](const Notification&) { log.push_back("owned1"); }, &owner);
    center.addObserver(
        "m", nullptr, [&](const Notification&) { log.push_back("owned2"); }, &owner);
    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "owned1"}));
    log.clear();
    center.removeObserver(&owner);
    center.post("n");
    center.post("m");
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
    bool onMain = false;
    center.addObserver("n", nullptr, dispatch::DispatchQueue::main(),
                       [&](const Notification&) { onMain = dispatch::isMainThread(); });
    // The thread is joined before the check, so the post has already returned. The flag is still
    // false because the callback is waiting on the main queue, and it runs when the loop is driven
    // below.
    std::thread([&] { center.post("n"); }).join();
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(time.runUntil([&] { return onMain; }));

    // Posted on the queue itself: delivered at once.
    onMain = false;
    center.post("n");
    EXPECT_TRUE(onMain);
}

TEST_F(NotificationCenterTest, PostingFromManyThreadsWhileObserversComeAndGo) {
    // Atomic because callbacks run on whichever thread posts, so four threads may increment it at
    // once.
    std::atomic<int> received{0};
    center.addObserver("n", nullptr, [&](const Notification&) { ++received; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The short-lived observer counts nothing. The total therefore comes from the
                // lasting observer alone: 4 threads times 500 posts is 2000, and a lost or doubled
                // delivery would change it.
                auto token = center.addObserver("n", nullptr, [](const Notification&) {});
                center.post("n");
                center.removeObserver(token);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(received, 2000);
}

struct LifecycleTest : NotificationCenterTest {
    std::vector<core::ObserverToken> tokens;
    LifecycleTest() {
        // The state is shared by the whole process, so each test starts from active whatever ran
        // before it.
        core::lifecycle::setApplicationState(ApplicationState::active);
        for (auto name : {core::UIApplicationWillResignActiveNotification,
                          core::UIApplicationDidEnterBackgroundNotification,
                          core::UIApplicationWillEnterForegroundNotification,
                          core::UIApplicationDidBecomeActiveNotification})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { log.push_back(n.name); }));
    }
    ~LifecycleTest() override {
        // The callbacks capture this and the default center outlives the fixture. Left registered,
        // they would write to a destroyed log on a later post.
        for (auto& t : tokens)
            NotificationCenter::defaultCenter().removeObserver(t);
        core::lifecycle::setApplicationState(ApplicationState::active);
    }
};

TEST_F(LifecycleTest, BackgroundAndForegroundPostTheirNotificationsInOrder) {
    core::lifecycle::enterBackground();
    EXPECT_EQ(core::lifecycle::applicationState(), ApplicationState::background);
    core::lifecycle::enterBackground(); // already there: nothing
    // Passing false stops at inactive, which lets the test see that step on its own. The call to
    // becomeActive then completes the return and posts the fourth notification.
    core::lifecycle::enterForeground(false);
    EXPECT_EQ(core::lifecycle::applicationState(), ApplicationState::inactive);
    core::lifecycle::becomeActive();
    EXPECT_EQ(core::lifecycle::applicationState(), ApplicationState::active);
    EXPECT_EQ(log, (std::vector<std::string>{"UIApplicationWillResignActiveNotification",
                                             "UIApplicationDidEnterBackgroundNotification",
                                             "UIApplicationWillEnterForegroundNotification",
                                             "UIApplicationDidBecomeActiveNotification"}));
}

TEST_F(LifecycleTest, CallsFromABackgroundThreadPostOnTheMainThread) {
    bool allOnMain = true;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "", nullptr, [&](const Notification&) { allOnMain = allOnMain && dispatch::isMainThread(); });
    std::thread([] {
        core::lifecycle::enterBackground();
        core::lifecycle::enterForeground();
    }).join();
    // Both calls have returned on the other thread, yet nothing is logged until the main loop
    // runs. The four notifications, two for each direction, then arrive there.
    EXPECT_TRUE(log.empty());
    time.runUntilIdle();
    // This observer refers to a local variable, so it must leave the shared center before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_TRUE(allOnMain);
}

} // namespace
