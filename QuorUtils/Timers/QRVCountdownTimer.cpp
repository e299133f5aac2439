/*
 * Counts down with a repeating one-second timer, keeping the count in remainingSeconds rather than
 * in the timer. Dropping the timer therefore freezes the count, and start builds a new timer that
 * goes on from it. Owner stops and background stops both go through invalidate, but only the first
 * sets stoppedByOwner_.
 */
#include "QuorUtils/Timers/QRVCountdownTimer.hpp"

#include "QuorUtils/Timers/AppStateObservation.hpp"
#include "core/NotificationCenter.hpp"

#include <algorithm>

namespace QuorUtils {

QRVCountdownTimer::QRVCountdownTimer(int countdownAmount, std::function<void(int)> tickHandler)
    : countdownAmount_(countdownAmount), tickHandler_(std::move(tickHandler)) {
    observeAppState(this, [this] { willEnterForeground(); }, [this] { didEnterBackground(); });
}

QRVCountdownTimer::~QRVCountdownTimer() {
    invalidate();
    core::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void QRVCountdownTimer::invalidate() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void QRVCountdownTimer::start() {
    stoppedByOwner_ = false;
    invalidate();
    // A count at or below 0 starts over; an amount below 1 has nothing to
    // count and reports 0 once.
    if (remainingSeconds <= 0)
        remainingSeconds = std::max(countdownAmount_, 0);
    // Scheduled before the count is reported, so a handler that calls stop ends this new timer.
    if (remainingSeconds > 0)
        timer_ = dispatch::Timer::scheduledTimer(1.0, true, std::function<void()>([this] { tick(); }));
    if (tickHandler_)
        tickHandler_(remainingSeconds);
}

void QRVCountdownTimer::stop() {
    invalidate();
    stoppedByOwner_ = true;
}

void QRVCountdownTimer::tick() {
    remainingSeconds -= 1;
    // Dropped before 0 is reported, so the handler sees isCounting as false and may call start
    // again. An amount of 3 reports 3, 2, 1 and 0.
    if (remainingSeconds <= 0)
        invalidate();
    if (tickHandler_)
        tickHandler_(remainingSeconds);
}

void QRVCountdownTimer::willEnterForeground() {
    if (stoppedByOwner_)
        return;
    start();
}

void QRVCountdownTimer::didEnterBackground() {
    invalidate();
}

} // namespace QuorUtils
