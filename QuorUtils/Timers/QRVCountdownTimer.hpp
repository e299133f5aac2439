#pragma once

#include "dispatch/Timer.hpp"

#include <functional>
#include <memory>

namespace QuorUtils {

// Counts down one second at a time from `countdownAmount`, reporting every
// remaining count (the first at once) and stopping after 0. The count is kept
// while the application is in the background and resumes on return. Use on
// the main thread. Destroying it stops it.
class QRVCountdownTimer {
public:
    QRVCountdownTimer(int countdownAmount, std::function<void(int)> tickHandler);
    ~QRVCountdownTimer();
    QRVCountdownTimer(const QRVCountdownTimer&) = delete;
    QRVCountdownTimer& operator=(const QRVCountdownTimer&) = delete;

    bool isFinished() const { return remainingSeconds <= 0; }
    bool isCounting() const { return timer_ != nullptr; }
    int countdownAmount() const { return countdownAmount_; }

    // Resumes a count that stands above 0, else starts a full countdown; the
    // current count is reported at once.
    void start();
    // Stops, keeping the count; a countdown its owner stopped stays stopped
    // when the application returns to the foreground.
    void stop();
    void tick();

    void willEnterForeground();
    void didEnterBackground();

    int remainingSeconds = 0;

private:
    void invalidate();

    std::shared_ptr<dispatch::Timer> timer_;
    int countdownAmount_;
    std::function<void(int)> tickHandler_;
    bool stoppedByOwner_ = false;
};

} // namespace QuorUtils
