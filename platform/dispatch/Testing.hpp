#pragma once

#include "dispatch/Clock.hpp"
#include "dispatch/RunLoop.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace dispatch::testing {

// How long a test waits in real time for an event before it calls the wait a
// hang. Verdicts never rest on it, so it is generous: a loaded two-core machine
// must not reach it, and it stays under the test runner's own limit so that a
// hang still says which wait it was.
inline constexpr std::chrono::milliseconds kHangCeiling = std::chrono::seconds(240);

// How long "at once" may take in real time, for work that must not wait on
// some time-out, given how long the plain case took on this machine just
// before: twice that, 2.5 s at least, so a loaded machine or a sanitized build
// scales the bound while a wait on a time-out of several seconds still shows.
inline std::chrono::milliseconds atOnce(std::chrono::milliseconds plain) {
    return std::max<std::chrono::milliseconds>(plain, std::chrono::milliseconds(1250)) * 2;
}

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
    // Runs the main loop until `done` holds; false after `timeout` of real time.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangCeiling) {
        return RunLoop::main().runUntil(done, timeout);
    }

private:
    std::shared_ptr<ManualClock> clock_;
};

} // namespace dispatch::testing
