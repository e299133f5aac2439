/*
 * Checks the gate that holds loads on helper threads until the first frame is shown or a time
 * limit passes. The gate is process-wide, so each test that closes it also opens it again by
 * reporting a frame.
 */
#include "core/Startup.hpp"

#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(Startup, HelperThreadsHoldTheirLoadsUntilTheFirstFrame) {
    core::startup::deferLoadingUntilFirstFrame();
    // The main thread draws that frame: it never waits for it.
    dispatch::RunLoop::main();
    core::startup::awaitLoading();
    EXPECT_EQ(core::startup::loadsHeld(), 0u);

    std::atomic<bool> loaded = false;
    std::thread helper([&] {
        core::startup::awaitLoading();
        loaded = true;
    });
    // Waits until the helper is counted as held; otherwise the check that it has not loaded could
    // pass merely because the thread had not started.
    ASSERT_TRUE(dispatch::runUntil([] { return core::startup::loadsHeld() == 1; }, dispatch::testing::kHangCeiling));
    EXPECT_FALSE(loaded);
    core::startup::firstFrameShown();
    helper.join();
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(core::startup::loadingDeferred());
    EXPECT_EQ(core::startup::loadsHeld(), 0u);

    // Later loads are not held.
    std::thread([] { core::startup::awaitLoading(1h); }).join();
}

TEST(Startup, AFrameThatNeverComesHoldsALoadNoLongerThanItsLimit) {
    core::startup::deferLoadingUntilFirstFrame();
    std::thread([] { core::startup::awaitLoading(1ms); }).join();
    // The limit lets one load through but does not end the deferral, which lasts until a frame is
    // reported.
    EXPECT_TRUE(core::startup::loadingDeferred());
    EXPECT_EQ(core::startup::loadsHeld(), 0u);
    core::startup::firstFrameShown();
}
