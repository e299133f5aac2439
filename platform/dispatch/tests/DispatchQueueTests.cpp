#include "dispatch/DispatchQueue.hpp"
#include "dispatch/PoolWork.hpp"
#include "dispatch/Shutdown.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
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
            cv.wait_for(lock, dispatch::testing::kHangCeiling, [&] { return arrived == 2; });
        });
    EXPECT_TRUE(group.wait(dispatch::testing::kHangCeiling));
    EXPECT_EQ(arrived, 2);
}

// The pool grows for the main thread's work without the main thread starting the threads
// (a fraction of a millisecond each, far more beside busy processes); only its first may.
TEST_F(DispatchQueueTest, ThePoolGrowsWithoutTheMainThreadStartingThreads) {
    DispatchGroup first;
    first.async(DispatchQueue::global(), [] {});
    ASSERT_TRUE(first.wait(dispatch::testing::kHangCeiling));
    const std::size_t before = dispatch::testing::poolThreadsStartedOnMainThread();
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::atomic<int> running = 0;
    DispatchGroup blocked;
    for (int i = 0; i < 6; ++i)
        blocked.async(DispatchQueue::global(), [&, held] {
            ++running;
            held.wait();
        });
    // Each holds a thread of its own, so the pool grew by most of them.
    EXPECT_TRUE(dispatch::runUntil([&] { return running == 6; }, dispatch::testing::kHangCeiling));
    EXPECT_EQ(dispatch::testing::poolThreadsStartedOnMainThread(), before);
    release.set_value();
    EXPECT_TRUE(blocked.wait(dispatch::testing::kHangCeiling));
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

namespace {

// The exit: what runs is waited for, what waits is dropped, and nothing
// handed over later runs. Each case in a process of its own, as shutdown is final.
TEST(DispatchShutdownDeathTest, RunningWorkFinishesAndLaterWorkIsDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dispatch::setClock(nullptr);
            static std::atomic<int> dropped{0};
            static std::atomic<bool> finished{false};
            DispatchQueue serial("shutdown.serial");
            std::promise<void> started;
            auto running = started.get_future();
            serial.async([&started] {
                started.set_value();
                // Long enough work, without sleeping.
                volatile std::uint64_t sum = 0;
                for (std::uint64_t i = 0; i < 20'000'000; ++i)
                    sum = sum + i;
                finished = true;
            });
            dispatch::asyncAfter(3600, [] { ++dropped; });
            DispatchQueue::global().asyncAfter(dispatch::DispatchTime::now() + 3600, [] { ++dropped; });
            running.wait();
            const bool clean = dispatch::shutdown(std::chrono::seconds(60));
            DispatchQueue::global().async([] { ++dropped; });
            DispatchQueue("shutdown.later").async([] { ++dropped; });
            dispatch::asyncAfter(0, [] { ++dropped; });
            // A normal exit, statics destroyed, with nothing of ours left running.
            std::exit(clean && finished && dropped == 0 && dispatch::runUntilIdle() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DispatchShutdownDeathTest, AStuckTaskIsReportedAfterTheGrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> ranLater{0};
            static std::promise<void> release;
            DispatchQueue serial("shutdown.stuck");
            std::promise<void> started;
            auto running = started.get_future();
            serial.async([&started] {
                started.set_value();
                release.get_future().wait();
            });
            serial.async([] { ++ranLater; });
            running.wait();
            const bool clean = dispatch::shutdown(std::chrono::milliseconds(20));
            release.set_value();
            std::fflush(nullptr);
            std::_Exit(!clean && ranLater == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Work a serial queue drops at the exit lets go of what it holds: a task that
// holds the queue's owner would otherwise keep both alive, a leak at exit.
TEST(DispatchShutdownDeathTest, WorkASerialQueueDropsReleasesWhatItHolds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct Owner {
                DispatchQueue queue{"shutdown.owner"};
            };
            // Set when the pool thread running the stuck task has ended, its queue's
            // drain over: a thread-local's destructor runs then.
            static std::promise<void> threadEnded;
            struct AtThreadEnd {
                ~AtThreadEnd() { threadEnded.set_value(); }
            };
            static std::promise<void> release;

            // Waiting behind a task still running at the exit.
            auto behindRunning = std::make_shared<Owner>();
            std::weak_ptr<Owner> behindRunningGone = behindRunning;
            std::promise<void> started;
            auto running = started.get_future();
            behindRunning->queue.async([&started] {
                thread_local AtThreadEnd atEnd;
                started.set_value();
                release.get_future().wait();
            });
            behindRunning->queue.async([owner = behindRunning] {});
            behindRunning.reset();
            running.wait();
            const bool clean = dispatch::shutdown(std::chrono::milliseconds(20));

            // Handed over after the exit began.
            auto later = std::make_shared<Owner>();
            std::weak_ptr<Owner> laterGone = later;
            later->queue.async([owner = later] {});
            later.reset();
            const bool laterReleased = laterGone.expired();

            release.set_value();
            threadEnded.get_future().wait();
            std::fflush(nullptr);
            std::_Exit(!clean && laterReleased && behindRunningGone.expired() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
