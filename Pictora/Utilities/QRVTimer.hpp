#pragma once

#include "dispatch/Timer.hpp"

#include <functional>
#include <memory>

namespace Pictora {

// The application's repeating timer on the main run loop. When made with
// observesAppState it stops while the application is in the background and,
// on return, ticks at once and then every interval. Use on the main thread.
// Destroying it stops it.
class QRVTimer {
public:
    QRVTimer(bool observesAppState, std::function<void()> tickHandler, double timeInterval);
    ~QRVTimer();
    QRVTimer(const QRVTimer&) = delete;
    QRVTimer& operator=(const QRVTimer&) = delete;

    double timeInterval() const { return timeInterval_; }
    double startInterval() const { return startInterval_; }
    bool stoppedAutomatically() const { return stoppedAutomatically_; }
    // A system timer is scheduled.
    bool isRunning() const { return timer_ && timer_->isValid(); }

    void start(bool fireImmediately = false);
    // Stops for good: a timer stopped by its owner while the application is
    // in the background stays stopped on return.
    void stop();
    void pause();

    void willEnterForeground();
    void didEnterBackground();

private:
    void timerTick();

    std::shared_ptr<dispatch::Timer> timer_;
    std::function<void()> tickHandler_;
    double timeInterval_ = 0;
    double startInterval_ = 0;
    bool stoppedAutomatically_ = false;
    bool observesAppState_ = false;
};

} // namespace Pictora
