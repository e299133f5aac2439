/*
 * Drives a repeating timer and a countdown with a clock that moves when a test advances it, and
 * with simulated trips to the background and back. Callbacks record ticks or counts, so each
 * expectation compares what was delivered by a given moment. Entering the background pauses a
 * running timer and returning restarts it, unless its owner stopped it in between.
 */
#include "QuorUtils/Timers/QRVCountdownTimer.hpp"
#include "QuorUtils/Timers/QRVTimer.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace QuorUtils;
using core::lifecycle::ApplicationState;

namespace {

// The application state outlives a test, so it is set to active on both sides of each one.
class TimerTest : public ::testing::Test {
protected:
    TimerTest() { core::lifecycle::setApplicationState(ApplicationState::active); }
    ~TimerTest() override { core::lifecycle::setApplicationState(ApplicationState::active); }
    // This is the starting wall time that startInterval reports; now() counts seconds from zero
    // instead, as the recorded 1.0 and 7.0 show.
    dispatch::testing::ManualTime time{1'700'000'000.0};
};

TEST_F(TimerTest, TicksEveryIntervalAndRestartsOnANewStart) {
    int ticks = 0;
    QRVTimer timer([&] { ++ticks; }, 2.0);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.elapsedTime(), 0);
    timer.start();
    EXPECT_EQ(timer.startInterval(), 1'700'000'000.0);
    time.advance(4.0);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(timer.elapsedTime(), 4.0);

    time.advance(1.0);
    // Restarted at 5 s, the timer next ticks at 7; the old schedule would have ticked at 6, before
    // the check at 6.5.
    timer.start(); // the next tick comes a full interval after this
    EXPECT_EQ(timer.elapsedTime(), 0.0);
    time.advance(1.5);
    EXPECT_EQ(ticks, 2);
    time.advance(0.5);
    EXPECT_EQ(ticks, 3);

    timer.stop();
    time.advance(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerTest, FireImmediatelyTicksBeforeStartReturns) {
    int ticks = 0;
    QRVTimer timer([&] { ++ticks; }, 1.0);
    timer.start(true);
    EXPECT_EQ(ticks, 1);
    time.advance(1.0);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, StopsInTheBackgroundAndRestartsWithoutATickOnReturn) {
    std::vector<double> tickTimes;
    QRVTimer timer([&] { tickTimes.push_back(time.now()); }, 1.0);
    timer.start();
    time.advance(1.0);
    core::lifecycle::enterBackground();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_TRUE(timer.stoppedAutomatically());
    time.advance(5.0);
    EXPECT_EQ(tickTimes.size(), 1u);

    core::lifecycle::enterForeground();
    EXPECT_TRUE(timer.isRunning());
    EXPECT_FALSE(timer.stoppedAutomatically());
    EXPECT_EQ(tickTimes.size(), 1u); // no tick at the moment of return
    // Return happens at 6 s, and a full interval later the second tick falls at 7.
    time.advance(1.0);
    EXPECT_EQ(tickTimes, (std::vector<double>{1.0, 7.0}));
}

TEST_F(TimerTest, AnIdleTimerStaysIdleThroughTheBackground) {
    int ticks = 0;
    QRVTimer timer([&] { ++ticks; }, 1.0);
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground();
    EXPECT_FALSE(timer.isRunning());
    time.advance(3.0);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, ATimerItsOwnerStoppedInTheBackgroundStaysStopped) {
    int ticks = 0;
    QRVTimer timer([&] { ++ticks; }, 1.0);
    timer.start();
    core::lifecycle::enterBackground();
    // This stop must also cancel the automatic restart, although the timer is already paused.
    timer.stop();
    core::lifecycle::enterForeground();
    EXPECT_FALSE(timer.isRunning());
    time.advance(3.0);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, ADestroyedTimerNeitherTicksNorObserves) {
    int ticks = 0;
    {
        QRVTimer timer([&] { ++ticks; }, 1.0);
        timer.start();
        // The timer is destroyed while waiting to restart, so the later return must find no
        // observer.
        core::lifecycle::enterBackground();
    }
    core::lifecycle::enterForeground();
    time.advance(3.0);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, CountdownDeliversEveryCountDownToZero) {
    std::vector<int> counts;
    QRVCountdownTimer countdown(3, [&](int n) { counts.push_back(n); });
    EXPECT_TRUE(countdown.isFinished());
    countdown.start();
    // The first count is delivered inside start, before any time passes.
    EXPECT_EQ(counts, std::vector<int>{3});
    EXPECT_FALSE(countdown.isFinished());
    // Ten seconds is far more than the countdown needs, which shows it stops itself at zero.
    time.advance(10.0);
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(countdown.isFinished());
    EXPECT_FALSE(countdown.isCounting());
}

TEST_F(TimerTest, CountdownResumesAfterTheBackground) {
    std::vector<int> counts;
    QRVCountdownTimer countdown(3, [&](int n) { counts.push_back(n); });
    countdown.start();
    time.advance(1.0);
    core::lifecycle::enterBackground();
    time.advance(5.0);
    EXPECT_EQ(counts, (std::vector<int>{3, 2}));
    core::lifecycle::enterForeground();
    // The current count is delivered again on return, hence the second 2.
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2}));
    time.advance(5.0);
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 1, 0}));
}

TEST_F(TimerTest, ACountdownItsOwnerStoppedStaysStoppedOnReturn) {
    std::vector<int> counts;
    QRVCountdownTimer countdown(3, [&](int n) { counts.push_back(n); });
    countdown.start();
    time.advance(1.0);
    core::lifecycle::enterBackground();
    countdown.stop();
    core::lifecycle::enterForeground();
    time.advance(5.0);
    EXPECT_EQ(counts, (std::vector<int>{3, 2}));
    // Stopping keeps the remaining 2, and the next start continues from it instead of 3.
    EXPECT_EQ(countdown.remainingSeconds, 2);
    countdown.start(); // the owner resumes it
    time.advance(5.0);
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 1, 0}));
}

TEST_F(TimerTest, CountdownOfNothingReportsZeroOnce) {
    std::vector<int> counts;
    QRVCountdownTimer countdown(0, [&](int n) { counts.push_back(n); });
    countdown.start();
    time.advance(5.0);
    EXPECT_EQ(counts, std::vector<int>{0});
}

} // namespace
