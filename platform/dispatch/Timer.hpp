#pragma once

#include "dispatch/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace dispatch {

// A timer on the main run loop. The loop keeps a scheduled timer alive until
// it is invalidated (or, for a one-shot timer, has fired), so its block runs
// even when nobody else holds it.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // Schedules a timer that fires `interval` seconds from now on the process
    // clock, then every `interval` seconds when it repeats. A repeating timer
    // keeps its cadence: a late tick does not move the later ones, and ticks
    // missed entirely are skipped.
    static std::shared_ptr<Timer> scheduledTimer(Seconds interval, bool repeats, Block block);
    static std::shared_ptr<Timer> scheduledTimer(Seconds interval, bool repeats, std::function<void()> block);

    // Runs the block now. A repeating timer keeps its schedule; a one-shot
    // timer is invalidated afterwards. Does nothing once invalid.
    void fire();
    // Stops the timer for good and lets the loop release it; safe from any thread.
    void invalidate();
    bool isValid() const;

    Seconds timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Process uptime of the next tick.
    Seconds fireDate() const;

    Timer(Seconds interval, bool repeats, Block block); // use scheduledTimer

private:
    void schedule(Seconds deadline);
    void loopFire(std::uint64_t id);
    void runBlock();

    const Seconds interval_;
    const bool repeats_;
    // Released on invalidation, so what it captures (often the timer's owner)
    // is not kept alive by a timer nobody can fire any more. Shared so that a
    // block invalidating its own timer keeps running on its copy.
    std::shared_ptr<const Block> block_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    Seconds fireDate_ = 0;
    // Ticks are counted from the first scheduling so that their times do not
    // drift by adding the interval again and again.
    Seconds origin_ = 0;
    std::int64_t tick_ = 1;
    std::uint64_t entry_ = 0;
};

} // namespace dispatch
