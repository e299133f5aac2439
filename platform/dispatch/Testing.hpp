#pragma once

#include "dispatch/Clock.hpp"
#include "dispatch/RunLoop.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace dispatch::testing {

// For tests: while alive, the process runs on a fresh ManualClock and a fresh
// main loop whose main thread is the one that made this object. Work left on
// the loop is dropped when it goes, so tests do not leak into each other.
class ManualTime {
public:
    explicit ManualTime(Seconds wallStart = 1'700'000'000.0);
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    ManualClock& clock() { return *clock_; }
    Seconds now() const { return clock_->uptime(); }

    void advance(Seconds seconds) { RunLoop::main().advance(seconds); }
    std::size_t runUntilIdle() { return RunLoop::main().runUntilIdle(); }
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return RunLoop::main().runUntil(done, timeout);
    }

private:
    std::shared_ptr<ManualClock> clock_;
};

} // namespace dispatch::testing
