#pragma once

#include <memory>

namespace dispatch {

// Seconds, as the platform measures time.
using Seconds = double;

// The process clock. Everything that waits (timers, delayed tasks, polling,
// animations, "now" in dates) reads this clock, so tests can swap in a
// ManualClock and move time by hand instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since an arbitrary origin.
    virtual Seconds uptime() const = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual Seconds wallTime() const = 0;
    virtual bool isManual() const { return false; }
};

class SystemClock final : public Clock {
public:
    Seconds uptime() const override;
    Seconds wallTime() const override;
};

// Time that only moves when told to. Wall time and uptime move together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Seconds wallStart = 1'700'000'000.0);
    Seconds uptime() const override;
    Seconds wallTime() const override;
    bool isManual() const override { return true; }
    // Moves the time forward without running anything; the run loop's
    // advance() is what tests call, and it steps through due work with this.
    void setUptime(Seconds uptime);

private:
    Seconds wallStart_;
    Seconds uptime_ = 0;
};

// The clock of the process (a SystemClock unless replaced).
Clock& clock();
// Replaces the process clock; pass nullptr to go back to the system clock.
void setClock(std::shared_ptr<Clock> clock);

inline Seconds uptime() {
    return clock().uptime();
}
inline Seconds wallTime() {
    return clock().wallTime();
}

} // namespace dispatch
