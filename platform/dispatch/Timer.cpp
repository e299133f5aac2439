/*
 * Runs a block once or repeatedly on the main loop at deadlines of the process clock. Each
 * deadline is an entry in the main schedule; its release posts loopFire() to the main FIFO, which
 * arms the next tick of a repeating timer and then runs the block. mutex_ guards the state these
 * steps share and is let go before the block runs, so the block may call back into its timer.
 */
#include "dispatch/Timer.hpp"

#include "dispatch/MainWait.hpp"
#include "dispatch/RunLoop.hpp"

#include <cmath>

namespace dispatch {

namespace {
// Keeps a repeating timer with no interval from spinning the loop.
constexpr Seconds minimumRepeatInterval = 0.0001;
} // namespace

Timer::Timer(Seconds interval, bool repeats, Block block)
    // Bound first: std::max hands back its first argument when the other is NaN.
    : interval_(repeats ? std::max(minimumRepeatInterval, interval) : std::max(0.0, interval)),
      repeats_(repeats), block_(block ? std::make_shared<const Block>(std::move(block)) : nullptr) {}

std::shared_ptr<Timer> Timer::scheduledTimer(Seconds interval, bool repeats, Block block) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    timer->origin_ = uptime();
    timer->schedule(timer->origin_ + timer->interval_);
    return timer;
}

std::shared_ptr<Timer> Timer::scheduledTimer(Seconds interval, bool repeats, std::function<void()> block) {
    return scheduledTimer(interval, repeats, Block([block = std::move(block)](Timer&) {
                              if (block)
                                  block();
                          }));
}

void Timer::schedule(Seconds deadline) {
    std::lock_guard lock(mutex_);
    if (!valid_)
        return;
    fireDate_ = deadline;
    // The entry holds the timer strongly: the loop owns scheduled timers.
    entry_ = scheduleMainAt(deadline, [self = shared_from_this()] {
        // The release may run on another thread before schedule() has stored the new id; taking
        // the lock waits for that.
        const std::uint64_t id = [&] {
            std::lock_guard lock(self->mutex_);
            return self->entry_;
        }();
        RunLoop::main().post([self, id] { self->loopFire(id); });
    });
}

void Timer::loopFire(std::uint64_t id) {
    {
        // A post already in the FIFO can't be cancelled, so one left from an invalidated timer or
        // a replaced entry ends here.
        std::lock_guard lock(mutex_);
        if (!valid_ || id != entry_)
            return;
    }
    if (repeats_) {
        Seconds next;
        {
            std::lock_guard lock(mutex_);
            const Seconds now = uptime();
            ++tick_;
            next = origin_ + double(tick_) * interval_;
            if (next <= now) {
                // Late (the system clock ran on): skip the ticks missed entirely.
                tick_ = std::int64_t(std::floor((now - origin_) / interval_)) + 1;
                next = origin_ + double(tick_) * interval_;
                // Rounding in the division can still land on or before now.
                if (next <= now)
                    next = origin_ + double(++tick_) * interval_;
            }
        }
        // Armed before the block runs, so that invalidate() called from the block cancels this
        // next tick.
        schedule(next);
    }
    runBlock();
    if (!repeats_)
        invalidate();
}

void Timer::runBlock() {
    std::shared_ptr<const Block> block;
    {
        std::lock_guard lock(mutex_);
        // This copy keeps the block alive while it runs, even if it invalidates its timer.
        block = block_;
    }
    if (block && *block)
        (*block)(*this);
}

// Runs the block on the calling thread and leaves a repeating timer's schedule as it was; a
// one-shot timer is used up.
void Timer::fire() {
    if (!isValid())
        return;
    runBlock();
    if (!repeats_)
        invalidate();
}

void Timer::invalidate() {
    Seconds date;
    std::uint64_t id;
    std::shared_ptr<const Block> released;
    {
        std::lock_guard lock(mutex_);
        if (!valid_)
            return;
        valid_ = false;
        date = fireDate_;
        id = entry_;
        entry_ = 0;
        released = std::move(block_);
    }
    RunLoop::main().cancelScheduled(date, id);
    // `released` goes here, outside the lock: its captures may touch this timer.
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

Seconds Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

} // namespace dispatch
