/*
 * Checks when QRVTimer calls its handler as the application moves between background and
 * foreground, with time moved by hand so that tick times are exact. The constructor's first
 * argument chooses whether the timer follows those moves. The application state is shared by the
 * whole process, so the fixture sets it to active before and after each test.
 */
#include "Pictora/Utilities/QRVTimer.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <vector>

using core::lifecycle::ApplicationState;

namespace {

class PictoraTimerTest : public ::testing::Test {
protected:
    PictoraTimerTest() { core::lifecycle::setApplicationState(ApplicationState::active); }
    ~PictoraTimerTest() override { core::lifecycle::setApplicationState(ApplicationState::active); }
    dispatch::testing::ManualTime time;
};

// The background lasts from 1.0 to 4.5 without a tick. The return ticks at 4.5 and starts a fresh
// interval, so the next tick is at 5.5, not at 5.0 as the old rhythm would have it.
TEST_F(PictoraTimerTest, TicksAtOnceOnReturnFromTheBackground) {
    std::vector<double> ticks;
    Pictora::QRVTimer timer(
        true, [&] { ticks.push_back(time.now()); }, 1.0);
    timer.start();
    time.advance(1.0);
    core::lifecycle::enterBackground();
    time.advance(3.5);
    EXPECT_EQ(ticks, std::vector<double>{1.0});
    core::lifecycle::enterForeground();
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 4.5}));
    time.advance(1.0);
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 4.5, 5.5}));
}

TEST_F(PictoraTimerTest, WithoutObservingTheAppStateItKeepsTicking) {
    int ticks = 0;
    Pictora::QRVTimer timer(
        false, [&] { ++ticks; }, 1.0);
    // Starting with true ticks at once, so three more seconds make 1 + 3 = 4.
    timer.start(true);
    EXPECT_EQ(ticks, 1);
    core::lifecycle::enterBackground();
    time.advance(3.0);
    core::lifecycle::enterForeground();
    EXPECT_EQ(ticks, 4);
}

TEST_F(PictoraTimerTest, ATimerItsOwnerStoppedInTheBackgroundStaysStopped) {
    int ticks = 0;
    Pictora::QRVTimer timer(
        true, [&] { ++ticks; }, 1.0);
    timer.start();
    core::lifecycle::enterBackground();
    // The stop must also cancel the tick that a return to the foreground would otherwise bring.
    timer.stop();
    core::lifecycle::enterForeground();
    time.advance(3.0);
    EXPECT_EQ(ticks, 0);
}

TEST_F(PictoraTimerTest, AnIdleTimerStaysIdleAndAHandlerMayStopItsTimer) {
    int ticks = 0;
    Pictora::QRVTimer idle(
        true, [&] { ++ticks; }, 1.0);
    core::lifecycle::enterBackground();
    core::lifecycle::enterForeground();
    time.advance(2.0);
    EXPECT_EQ(ticks, 0);

    // Declared before the timer is made so that the handler can refer to it; it is set by the time
    // start runs the handler.
    std::unique_ptr<Pictora::QRVTimer> self;
    self = std::make_unique<Pictora::QRVTimer>(
        true,
        [&] {
            ++ticks;
            self->stop();
        },
        1.0);
    self->start(true);
    time.advance(3.0);
    EXPECT_EQ(ticks, 1);
}

} // namespace
