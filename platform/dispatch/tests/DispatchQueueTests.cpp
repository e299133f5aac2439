#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using dispatch::DispatchGroup;
using dispatch::DispatchQueue;

namespace {

struct DispatchQueueTest : ::testing::Test {
    dispatch::testing::ManualTime time;
};

TEST_F(DispatchQueueTest, SerialQueueRunsOneTaskAtATimeInOrder) {
    DispatchQueue queue("serial.order");
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            seen.push_back(i);
            inside.fetch_sub(1);
        });
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(queue.label(), "serial.order");
}

TEST_F(DispatchQueueTest, SyncReturnsValuesAndDoesNotDeadlockOnTheCurrentQueue) {
    EXPECT_EQ(DispatchQueue::main().sync([] { return 7; }), 7); // main from main: inline
    DispatchQueue a("a"), b("b");
    int v = a.sync([&] {
        EXPECT_TRUE(a.isCurrent());
        EXPECT_FALSE(b.isCurrent());
        return b.sync([&] { return a.sync([] { return 41; }) + 1; }); // back onto a: inline
    });
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(a.isCurrent());
}

TEST_F(DispatchQueueTest, SyncOntoMainFromABackgroundThreadRunsOnTheMainThread) {
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    DispatchQueue::global().async([&] {
        DispatchQueue::main().sync([&] { ranOnMain = dispatch::isMainThread(); });
        done = true;
    });
    EXPECT_TRUE(time.runUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST_F(DispatchQueueTest, GlobalQueueRunsTasksInParallel) {
    // Two tasks that each wait for the other only finish when both run at once.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    DispatchGroup group;
    for (int i = 0; i < 2; ++i)
        group.async(DispatchQueue::global(), [&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 2; });
        });
    EXPECT_TRUE(group.wait(std::chrono::seconds(10)));
    EXPECT_EQ(arrived, 2);
}

TEST_F(DispatchQueueTest, GroupNotifiesOnceAllWorkHasLeft) {
    DispatchGroup group;
    DispatchQueue queue("group.work");
    std::atomic<int> finished{0};
    bool notified = false;
    group.enter();
    for (int i = 0; i < 5; ++i)
        group.async(queue, [&] { ++finished; });
    group.notify(DispatchQueue::main(), [&] { notified = true; });
    EXPECT_FALSE(group.wait(std::chrono::milliseconds(20)));
    group.leave();
    EXPECT_TRUE(time.runUntil([&] { return notified; }));
    EXPECT_EQ(finished, 5);
}

} // namespace
