/*
 * Runs a repeating timer that registers itself for the application's state changes. Entering the
 * background goes through pause, which remembers whether a valid timer was interrupted, and the
 * return to the foreground starts a new schedule if so.
 */
#include "QuorUtils/Timers/QRVTimer.hpp"

#include "core/NotificationCenter.hpp"
#include "dispatch/Clock.hpp"

namespace QuorUtils {

QRVTimer::QRVTimer(std::function<void()> tickHandler, double timeInterval)
    : tickHandler_(std::move(tickHandler)), timeInterval_(timeInterval) {
    auto& center = core::NotificationCenter::defaultCenter();
    center.addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr,
        [this](const core::Notification&) { willEnterForeground(); }, this);
    center.addObserver(
        core::UIApplicationDidEnterBackgroundNotification, nullptr,
        [this](const core::Notification&) { didEnterBackground(); }, this);
}

QRVTimer::~QRVTimer() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    // The address must be the one given as owner in the constructor, since the observers hold a
    // raw this.
    core::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

double QRVTimer::elapsedTime() const {
    if (!timer_)
        return 0;
    // Counts from the last start, not the last tick: 12 seconds into a run with a 5-second
    // interval this gives about 12. A restart on return begins again from 0.
    return dispatch::wallTime() - startInterval_;
}

void QRVTimer::start(bool fireImmediately) {
    if (timer_)
        timer_->invalidate();
    timer_ =
        dispatch::Timer::scheduledTimer(timeInterval_, true, std::function<void()>([this] { timerTick(); }));
    startInterval_ = dispatch::wallTime();
    if (fireImmediately) {
        // The handler may stop or restart this timer.
        auto fired = timer_;
        // The local pointer keeps the timer object alive during the call, even when the handler
        // calls stop and resets timer_.
        fired->fire();
    }
}

void QRVTimer::stop() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    stoppedAutomatically_ = false;
}

void QRVTimer::pause() {
    if (timer_ && timer_->isValid())
        stoppedAutomatically_ = true;
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void QRVTimer::timerTick() {
    if (tickHandler_)
        tickHandler_();
}

void QRVTimer::willEnterForeground() {
    if (!stoppedAutomatically_)
        return;
    // Without an immediate tick no handler runs inside start, so clearing the flag afterwards
    // cannot overwrite a change made by one.
    start(false);
    stoppedAutomatically_ = false;
}

void QRVTimer::didEnterBackground() {
    pause();
}

} // namespace QuorUtils
