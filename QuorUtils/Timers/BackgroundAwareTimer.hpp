#pragma once

#include "dispatch/Timer.hpp"

#include <functional>
#include <memory>

namespace QuorUtils {

// The repeating timer on the main run loop behind both QRVTimer classes. When
// made with `observesAppState` it stops while the application is in the
// background and starts again on return, ticking at once there when made with
// `ticksOnReturn`. Use on the main thread. Destroying it stops it.
class BackgroundAwareTimer {
public:
    BackgroundAwareTimer(const BackgroundAwareTimer&) = delete;
    BackgroundAwareTimer& operator=(const BackgroundAwareTimer&) = delete;

    double timeInterval() const { return timeInterval_; }
    // Wall-clock seconds since 1970 of the last start; 0 before the first.
    double startInterval() const { return startInterval_; }
    bool stoppedAutomatically() const { return stoppedAutomatically_; }

    // Replaces any running schedule; with fireImmediately the handler runs
    // once before this returns, and later ticks keep the new schedule.
    void start(bool fireImmediately = false);
    // Stops for good: a timer stopped by its owner while the application is
    // in the background stays stopped on return.
    void stop();
    // Stops until the application returns to the foreground.
    void pause();

    void willEnterForeground();
    void didEnterBackground();

protected:
    BackgroundAwareTimer(bool observesAppState, bool ticksOnReturn, std::function<void()> tickHandler,
                         double timeInterval);
    ~BackgroundAwareTimer();

    bool isRunning() const { return timer_ != nullptr; }
    // Seconds since the last start or restart; 0 while not running.
    double elapsedTime() const;

private:
    void timerTick();

    std::shared_ptr<dispatch::Timer> timer_;
    std::function<void()> tickHandler_;
    double timeInterval_ = 0;
    double startInterval_ = 0;
    bool stoppedAutomatically_ = false;
    bool observesAppState_ = false;
    bool ticksOnReturn_ = false;
};

} // namespace QuorUtils
