/*
 * Runs a repeating timer and carries it across the application's trips to the background. start
 * creates the schedule, while stop and pause both drop it; the difference lies in
 * stoppedAutomatically_, which pause sets for a valid timer and stop clears. willEnterForeground
 * restarts the schedule only when it finds that flag set.
 */
#include "QuorUtils/Timers/BackgroundAwareTimer.hpp"

#include "QuorUtils/Timers/AppStateObservation.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/Clock.hpp"

namespace QuorUtils {

BackgroundAwareTimer::BackgroundAwareTimer(bool observesAppState, bool ticksOnReturn,
                                           std::function<void()> tickHandler, double timeInterval)
    : tickHandler_(std::move(tickHandler)), timeInterval_(timeInterval), observesAppState_(observesAppState),
      ticksOnReturn_(ticksOnReturn) {
    // The callbacks capture a raw this, so the destructor has to remove them from the centre.
    if (observesAppState_)
        observeAppState(this, [this] { willEnterForeground(); }, [this] { didEnterBackground(); });
}

BackgroundAwareTimer::~BackgroundAwareTimer() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    if (observesAppState_)
        core::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

double BackgroundAwareTimer::elapsedTime() const {
    if (!timer_)
        return 0;
    return dispatch::wallTime() - startInterval_;
}

void BackgroundAwareTimer::start(bool fireImmediately) {
    if (timer_)
        timer_->invalidate();
    timer_ =
        dispatch::Timer::scheduledTimer(timeInterval_, true, std::function<void()>([this] { timerTick(); }));
    // Set before the immediate tick, so a handler that asks for the elapsed time already sees the
    // new run.
    startInterval_ = dispatch::wallTime();
    if (fireImmediately) {
        // The handler may stop or restart this timer.
        auto fired = timer_;
        fired->fire();
    }
}

void BackgroundAwareTimer::stop() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    // Cancels a restart that an earlier pause had arranged.
    stoppedAutomatically_ = false;
}

void BackgroundAwareTimer::pause() {
    // Set here but not cleared: a second pause, such as entering the background after an explicit
    // one, finds no timer and must keep the first one's mark.
    if (timer_ && timer_->isValid())
        stoppedAutomatically_ = true;
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void BackgroundAwareTimer::timerTick() {
    if (tickHandler_)
        tickHandler_();
}

void BackgroundAwareTimer::willEnterForeground() {
    if (!stoppedAutomatically_)
        return;
    // Cleared first: an immediate tick may stop the timer again.
    stoppedAutomatically_ = false;
    start(ticksOnReturn_);
}

void BackgroundAwareTimer::didEnterBackground() {
    pause();
}

} // namespace QuorUtils
