/*
 * Runs a repeating timer that can follow the application into the background and back. Going to
 * the background pauses it and remembers that it was running; returning to the foreground restarts
 * it with an immediate tick. An explicit stop clears that memory, so a stopped timer stays
 * stopped.
 */
#include "Pictora/Utilities/QRVTimer.hpp"

#include "core/NotificationCenter.hpp"
#include "dispatch/Clock.hpp"

namespace Pictora {

QRVTimer::QRVTimer(bool observesAppState, std::function<void()> tickHandler, double timeInterval)
    : tickHandler_(std::move(tickHandler)), timeInterval_(timeInterval), observesAppState_(observesAppState) {
    if (!observesAppState_)
        return;
    auto& center = core::NotificationCenter::defaultCenter();
    center.addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr,
        [this](const core::Notification&) { willEnterForeground(); }, this);
    center.addObserver(
        core::UIApplicationDidEnterBackgroundNotification, nullptr,
        [this](const core::Notification&) { didEnterBackground(); }, this);
}

// The timer and both observers hold a raw pointer to this object, so all of them must be gone
// before it is.
QRVTimer::~QRVTimer() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    if (observesAppState_)
        core::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void QRVTimer::start(bool fireImmediately) {
    // A second start replaces the running timer instead of adding another.
    if (timer_)
        timer_->invalidate();
    timer_ =
        dispatch::Timer::scheduledTimer(timeInterval_, true, std::function<void()>([this] { timerTick(); }));
    startInterval_ = dispatch::wallTime();
    if (fireImmediately) {
        // The handler may stop or restart this timer.
        auto fired = timer_;
        // The local copy keeps the timer object alive until fire() returns, even if the handler
        // calls stop().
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
    // Only a running timer sets the flag. A pause made by the caller sets it too, so the next
    // return to the foreground starts the timer again.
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
    // Cleared first: the immediate tick may stop the timer again.
    stoppedAutomatically_ = false;
    start(true);
}

void QRVTimer::didEnterBackground() {
    pause();
}

} // namespace Pictora
