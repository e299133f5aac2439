/*
 * Drives the main run loop, its timers and its timed work, and checks order, lifetimes and
 * wake-ups. Tests on the RunLoopTest fixture hold a ManualTime, so their timed work falls due as
 * the test advances the clock, and callbacks append to a shared log that is compared afterwards.
 * Tests of background threads also wait in real time, with a limit, because moving the clock does
 * not wait for another thread. The system clock tests that stay in this process have no such
 * fixture, so they reset the main loop themselves before they start.
 */
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"
#include "dispatch/Timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using dispatch::DispatchQueue;
using dispatch::Timer;

namespace {

struct RunLoopTest : ::testing::Test {
    dispatch::testing::ManualTime time;
    std::vector<std::string> log;
    // Returns a closure with its own copy of the text but only a pointer to the fixture, so it
    // must not run after the fixture is gone.
    auto note(std::string s) {
        return [this, s] { log.push_back(s); };
    }
};

TEST_F(RunLoopTest, PostedTasksRunInOrderOnlyWhenTheLoopRuns) {
    dispatch::post(note("a"));
    DispatchQueue::main().async([this] {
        log.push_back("b");
        dispatch::post(note("d")); // posted from a task: after what was already queued
    });
    dispatch::post(note("c"));
    EXPECT_TRUE(log.empty());
    // The count covers work added during the run: a, b and c were queued beforehand, and b's task
    // posts d, which makes 4.
    EXPECT_EQ(time.runUntilIdle(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(RunLoopTest, AWakeHandlerHearsEveryPostFromAnyThreadAndReleasedTimedWork) {
    // Atomic because the handler runs on whichever thread posts, here a short-lived one.
    std::atomic<int> woken{0};
    dispatch::RunLoop::main().setWakeHandler([&] { ++woken; });
    // Joining first means the post has returned, so its wake-up is already counted when the next
    // line reads 1.
    std::thread([] { dispatch::post([] {}); }).join();
    EXPECT_EQ(woken.load(), 1);
    DispatchQueue::main().asyncAfter(dispatch::DispatchTime{time.now() + 1}, note("later"));
    EXPECT_EQ(woken.load(), 1) << "scheduling is not yet work to do";
    time.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"later"}));
    // Only a lower bound: releasing the timed work must wake at least once more, but the exact
    // number of calls is left open.
    EXPECT_GE(woken.load(), 2);
    dispatch::RunLoop::main().setWakeHandler(nullptr);
    const int before = woken.load();
    dispatch::post([] {});
    EXPECT_EQ(woken.load(), before);
    time.runUntilIdle();
}

TEST_F(RunLoopTest, TimersFireInTimeOrderAndTiesInSchedulingOrder) {
    auto t3 = Timer::scheduledTimer(3, false, note("t3"));
    auto t1 = Timer::scheduledTimer(1, false, note("t1"));
    auto t2a = Timer::scheduledTimer(2, false, note("t2a"));
    // Shares the deadline 2 with t2a and t2b and is scheduled between them, so it must run between
    // them: timers and plain delayed work follow one common order.
    dispatch::asyncAfter(2.0, note("after2"));
    auto t2b = Timer::scheduledTimer(2, false, note("t2b"));
    time.advance(1.5);
    EXPECT_EQ(log, (std::vector<std::string>{"t1"}));
    time.advance(10);
    EXPECT_EQ(log, (std::vector<std::string>{"t1", "t2a", "after2", "t2b", "t3"}));
    EXPECT_FALSE(t1->isValid());
    // The clock ends at the full distance advanced, 1.5 + 10, not at the last deadline, which was
    // 3.
    EXPECT_DOUBLE_EQ(time.now(), 11.5);
}

TEST_F(RunLoopTest, RepeatingTimerTicksOncePerIntervalOverALargeAdvance) {
    std::vector<double> ticks;
    // Records the clock as the block sees it. One advance of 10 has to stop at each deadline on
    // the way, giving 1, 2 and so on to 10, rather than showing 10 to every tick.
    auto timer = Timer::scheduledTimer(1, true, [&] { ticks.push_back(time.now()); });
    time.advance(10);
    ASSERT_EQ(ticks.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ(ticks[i], i + 1.0);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    time.advance(10);
    EXPECT_EQ(ticks.size(), 10u);
}

TEST_F(RunLoopTest, FractionalIntervalsDoNotLoseTicksToRounding) {
    int tenths = 0, frames = 0;
    auto tenth = Timer::scheduledTimer(0.1, true, [&] { ++tenths; });
    auto frame = Timer::scheduledTimer(1.0 / 60, true, [&] { ++frames; });
    // Adding 0.1 ten times in doubles gives 0.9999999999999999, just short of 1, so a strict
    // comparison with a deadline of 1.0 could lose the last tick of either timer.
    for (int i = 0; i < 10; ++i)
        time.advance(0.1);
    EXPECT_EQ(tenths, 10);
    EXPECT_EQ(frames, 60);
    // Brings the total to 100 seconds: 100 / 0.1 is 1000 ticks and 100 * 60 is 6000 frames, so an
    // error that grew with each tick would show here.
    time.advance(99);
    EXPECT_EQ(tenths, 1000);
    EXPECT_EQ(frames, 6000);
}

TEST_F(RunLoopTest, TimedWorkAddedFromCallbacksJoinsTheSameAdvance) {
    auto outer = Timer::scheduledTimer(1, false, [&] {
        log.push_back("outer@" + std::to_string(int(time.now())));
        dispatch::asyncAfter(0.5, [&] { log.push_back("inner@" + std::to_string(time.now())); });
        // Scheduled after the delayed work but logged before it: posted tasks run while the clock
        // still stands at 1, and only then does it move on to 1.5.
        dispatch::post([&] { log.push_back("posted@" + std::to_string(int(time.now()))); });
    });
    time.advance(5);
    EXPECT_EQ(log, (std::vector<std::string>{"outer@1", "posted@1", "inner@" + std::to_string(1.5)}));
}

TEST_F(RunLoopTest, InvalidatingInsideATickStopsOtherTimersDueAtTheSameTime) {
    // Declared ahead of the first timer because that timer's block captures it by reference; it is
    // assigned before the clock moves, so it is not null when the block runs.
    std::shared_ptr<Timer> second;
    auto first = Timer::scheduledTimer(1, true, [&](Timer& self) {
        log.push_back("first");
        second->invalidate();
        self.invalidate();
    });
    second = Timer::scheduledTimer(1, true, note("second"));
    time.advance(5);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    EXPECT_FALSE(first->isValid());
}

TEST_F(RunLoopTest, FireRunsTheBlockAndKeepsTheSchedule) {
    int ticks = 0;
    auto repeating = Timer::scheduledTimer(2, true, [&] { ++ticks; });
    // An extra run at time 0 that leaves the schedule alone: the regular tick at 2 still comes,
    // which makes two in all.
    repeating->fire();
    EXPECT_EQ(ticks, 1);
    time.advance(2);
    EXPECT_EQ(ticks, 2);

    int once = 0;
    auto oneShot = Timer::scheduledTimer(5, false, [&] { ++once; });
    oneShot->fire();
    EXPECT_FALSE(oneShot->isValid());
    // The one-shot timer was scheduled at 2 and would have been due at 7; going on to 12 shows
    // that firing it by hand cancelled that tick.
    time.advance(10);
    EXPECT_EQ(once, 1);
}

TEST_F(RunLoopTest, TheLoopKeepsAScheduledTimerAlive) {
    int ticks = 0;
    // The returned shared pointer dies at the end of this statement, so from here on only the loop
    // can be keeping the timer alive.
    std::weak_ptr<Timer> weak = Timer::scheduledTimer(1, true, [&] { ++ticks; });
    time.advance(3);
    EXPECT_EQ(ticks, 3);
    ASSERT_FALSE(weak.expired());
    // The pointer from lock() is a temporary that ends with this statement; with the loop's hold
    // gone too, nothing is left to keep the timer.
    weak.lock()->invalidate();
    EXPECT_TRUE(weak.expired());
}

// An owner that holds its timer and whose timer block holds the owner must
// not outlive the invalidation, whether from outside or from inside a tick.
TEST_F(RunLoopTest, InvalidatingReleasesWhatTheBlockHolds) {
    struct Owner {
        std::shared_ptr<Timer> timer;
        int ticks = 0;
    };
    for (bool fromInside : {false, true}) {
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> weak = owner;
        // Capturing the owner by value closes a cycle: owner to timer, timer to block, block to
        // owner. Only dropping the block breaks it.
        owner->timer = Timer::scheduledTimer(1, true, [owner, fromInside](Timer& self) {
            ++owner->ticks;
            if (fromInside) {
                self.invalidate();
                // The block runs on after invalidating: its captures are still there.
                EXPECT_EQ(owner->ticks, 1);
            }
        });
        time.advance(1);
        EXPECT_EQ(owner->ticks, 1);
        if (!fromInside)
            owner->timer->invalidate();
        // Gives up the test's own reference, so the weak pointer expires only if the invalidated
        // timer has let go of its block.
        owner.reset();
        EXPECT_TRUE(weak.expired()) << (fromInside ? "invalidated in its block" : "invalidated outside");
    }
}

TEST_F(RunLoopTest, RunUntilIdleReleasesWorkAlreadyDue) {
    dispatch::asyncAfter(0.0, note("now"));
    // Scheduled second but due earlier, at -1 against 0, so it runs first: deadlines decide before
    // scheduling order does.
    dispatch::asyncAfter(-1.0, note("past"));
    dispatch::asyncAfter(0.1, note("later"));
    time.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"past", "now"}));
}

TEST_F(RunLoopTest, BackgroundAsyncAfterIsReleasedWhenTheClockPassesItsDeadline) {
    DispatchQueue queue("faces.queue");
    std::atomic<bool> ran{false};
    std::atomic<bool> onQueue{false};
    queue.asyncAfter(2.0, [&] {
        onQueue = queue.isCurrent() && DispatchQueue::currentLabel() == "faces.queue";
        ran = true;
        DispatchQueue::main().async(note("back on main"));
    });
    time.advance(1.9);
    // Waits 50 ms of real time to give the queue's thread a chance to run the work too early; the
    // clock stays at 1.9 meanwhile.
    EXPECT_FALSE(time.runUntil([&] { return ran.load(); }, std::chrono::milliseconds(50)));
    time.advance(0.1);
    // Waits for the log rather than for the flag: the log entry is posted after both flags are
    // written, so they are settled once it appears.
    EXPECT_TRUE(time.runUntil([&] { return !log.empty(); }));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(log, (std::vector<std::string>{"back on main"}));
}

TEST_F(RunLoopTest, RunUntilWaitsForWorkFromABackgroundThread) {
    std::thread worker([this] { dispatch::post(note("from worker")); });
    EXPECT_TRUE(time.runUntil([&] { return !log.empty(); }));
    worker.join();
    EXPECT_EQ(log, (std::vector<std::string>{"from worker"}));
    // A condition that never holds makes the wait give up at its limit and return false.
    EXPECT_FALSE(time.runUntil([] { return false; }, std::chrono::milliseconds(10)));
}

TEST_F(RunLoopTest, MainThreadIsTheTestThread) {
    EXPECT_TRUE(dispatch::isMainThread());
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    // Starts as true so that the wait below can end only after the pool task has stored false.
    std::atomic<bool> fromPool{true};
    DispatchQueue::global().async([&] {
        fromPool = dispatch::isMainThread() || DispatchQueue::main().isCurrent();
        // Gives the waiting main loop something to wake for, so that it looks at the condition
        // again.
        dispatch::post([] {});
    });
    EXPECT_TRUE(time.runUntil([&] { return !fromPool.load(); }));
}

TEST_F(RunLoopTest, RunReturnsAfterStop) {
    // Stopping from a posted task makes it happen inside run(), even if this thread posts before
    // run() has begun; a direct call could come too early.
    std::thread stopper([] { dispatch::post([] { dispatch::RunLoop::main().stop(); }); });
    dispatch::RunLoop::main().run();
    stopper.join();
}

TEST(ManualTimeTest, LeftoverWorkDoesNotLeakIntoTheNextFixture) {
    int ran = 0;
    {
        dispatch::testing::ManualTime time;
        dispatch::post([&] { ++ran; });
        auto t = Timer::scheduledTimer(1, true, [&] { ++ran; });
    }
    dispatch::testing::ManualTime time;
    time.advance(5);
    EXPECT_EQ(ran, 0);
    // The second clock starts from 0 again, whatever the first one had reached.
    EXPECT_DOUBLE_EQ(time.now(), 5);
}

TEST(RunLoopSystemClockTest, TimersFireOnRealTime) {
    dispatch::RunLoop::main().reset();
    int ticks = 0;
    auto timer = Timer::scheduledTimer(0.01, true, [&] { ++ticks; });
    EXPECT_TRUE(dispatch::runUntil([&] { return ticks >= 3; }, dispatch::testing::kHangCeiling));
    timer->invalidate();
    // Only a manual clock can be moved by hand; under the system clock the attempt throws.
    EXPECT_THROW(dispatch::advance(1), std::logic_error);
    dispatch::RunLoop::main().reset();
}

// A main thread that waits on its own (a window's events) releases its timed work
// when it wakes at the next main deadline: a ticking timer sends it no wake-ups.
TEST(RunLoopSystemClockTest, TimedMainWorkWaitsForTheMainThreadWhileItWaitsOnItsOwn) {
    auto& loop = dispatch::RunLoop::main();
    loop.reset();
    std::atomic<int> woken{0};
    loop.setWakeHandler([&] { ++woken; });
    bool ranOnMain = false;
    const double now = dispatch::uptime();
    DispatchQueue::main().asyncAfter(dispatch::DispatchTime{now}, [&] { ranOnMain = true; });
    EXPECT_DOUBLE_EQ(dispatch::nextMainDeadline(), now);
    // The timer thread releases in deadline order: past this, it has passed the main work by.
    std::mutex mutex;
    std::condition_variable changed;
    bool ranElsewhere = false;
    DispatchQueue::global().asyncAfter(dispatch::DispatchTime{now + 0.001}, [&] {
        // Notifying under the lock keeps the waiter from returning, and the locals from being
        // destroyed, before this block has finished with them.
        std::lock_guard lock(mutex);
        ranElsewhere = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, dispatch::testing::kHangCeiling, [&] { return ranElsewhere; }));
    }
    // The pool work was due 1 ms after the main work, so the timer thread has already gone past
    // the main work without waking or running anything.
    EXPECT_EQ(woken.load(), 0);
    EXPECT_FALSE(ranOnMain);
    loop.runUntilIdle();
    EXPECT_TRUE(ranOnMain);
    // Infinity stands for no timed main work left.
    EXPECT_TRUE(std::isinf(dispatch::nextMainDeadline()));

    // Its own scheduling it reads when it next waits; another thread's wakes it only
    // when it moves the deadline earlier.
    woken = 0;
    auto timer = Timer::scheduledTimer(10, true, [] {});
    EXPECT_EQ(woken.load(), 0);
    // Due at about 20, later than the timer's 10, so the main thread need not be woken; the next
    // one, at about 5, moves the deadline earlier and wakes it once.
    std::thread([] { DispatchQueue::main().asyncAfter(dispatch::DispatchTime::now() + 20, [] {}); }).join();
    EXPECT_EQ(woken.load(), 0);
    std::thread([] { DispatchQueue::main().asyncAfter(dispatch::DispatchTime::now() + 5, [] {}); }).join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_LT(dispatch::nextMainDeadline(), dispatch::uptime() + 6);
    timer->invalidate();
    // The handler refers to a local counter, so it has to be removed before the test returns.
    loop.setWakeHandler(nullptr);
    loop.reset();
}

} // namespace

namespace {

TEST_F(RunLoopTest, EndOfTurnRunsRightAfterTheCurrentTask) {
    dispatch::post([this] {
        log.push_back("a");
        // Runs ahead of b although b was already queued by then: the end of a turn comes before
        // the next task.
        dispatch::RunLoop::main().atEndOfTurn(note("end of a"));
    });
    dispatch::post(note("b"));
    time.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "end of a", "b"}));

    // Outside any task the turn ends when the loop next runs.
    log.clear();
    dispatch::RunLoop::main().atEndOfTurn(note("end"));
    EXPECT_TRUE(log.empty());
    time.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"end"}));
}

} // namespace

namespace {

// Counts the CPU time of all threads in the process, so a timer thread that spins shows up even
// while the calling thread sleeps.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Deadlines far beyond any real wait (from peers, or arithmetic gone wrong)
// leave the timer thread asleep and the main loop free.
TEST(RunLoopSystemClockTest, FarAndInvalidDeadlinesNeitherSpinNorBlockTheMainLoop) {
    dispatch::RunLoop::main().reset();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double delay : {1e13, 1e300, std::numeric_limits<double>::infinity(), nan}) {
        SCOPED_TRACE(delay);
        bool far = false;
        dispatch::asyncAfter(delay, [&] { far = true; });
        // Work due soon after the far entry still runs on time.
        bool soon = false;
        dispatch::asyncAfter(0.01, [&] { soon = true; });
        EXPECT_TRUE(dispatch::runUntil([&] { return soon; }, dispatch::testing::kHangCeiling));
        const double cpuBefore = processCpuSeconds();
        // The loop idles for a moment of real time: only a spinning thread burns CPU then.
        dispatch::runUntil([] { return false; }, std::chrono::milliseconds(300));
        // One spinning thread would use up to 0.3 s during the 300 ms pause; half of that
        // separates it from an idle process.
        EXPECT_LT(processCpuSeconds() - cpuBefore, 0.15) << "the timer thread is spinning";
        // NaN compares false with every time, so the test does not fix whether such work runs.
        if (!std::isnan(delay)) {
            EXPECT_FALSE(far);
        }
        // Drops the far entry while the flag it refers to still exists; the flag goes out of scope
        // with this pass of the loop.
        dispatch::RunLoop::main().reset();
    }
}

// Made before the platform's own statics (this file links first), so it goes
// after them at exit: armed, it holds the exit there until timed work has been
// released, as a slow exit would.
struct HoldExitForTimedWork {
    std::atomic<bool> armed{false};
    std::atomic<bool> released{false};
    // Returns at once unless armed, which happens only in the death test's child process, and
    // gives up after 5 seconds so that a failure cannot hang the exit.
    ~HoldExitForTimedWork() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (armed && !released && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
    }
} holdExit;

// At exit the timer thread may still be waiting for work; static destruction
// must not pull what it reads from under it.
TEST(RunLoopSystemClockDeathTest, ExitWithTimedWorkPendingIsClean) {
    // This style runs the test binary afresh for the child, rather than continuing from a fork of
    // a process that already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            holdExit.armed = true;
            DispatchQueue::global().asyncAfter(dispatch::DispatchTime::now() + 0.002,
                                               [] { holdExit.released = true; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
