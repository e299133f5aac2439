#pragma once

#include "dispatch/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace dispatch {

using Task = std::function<void()>;

// The main run loop: a FIFO of tasks that any thread may post to, run on the
// main thread, and the schedule of timed work (timers, delayed tasks) of the
// whole process, kept in deadline order on the process clock.
//
// Under the system clock a timer thread releases timed work when it falls due.
// Under a ManualClock nothing is released until the main thread calls
// advance() or runUntilIdle(), so tests decide when time passes.
class RunLoop {
public:
    static RunLoop& main();

    // Appends a task to the main FIFO; safe from any thread.
    void post(Task task);
    // Called on the posting thread after every post (timed work released
    // included), for a main thread that waits on something else, such as a
    // window's events; nothing to stop. Must be quick and safe from any thread.
    void setWakeHandler(std::function<void()> handler);

    // Runs the main loop on the calling thread until stop() is called.
    void run();
    // Makes run() return after the task it is running; safe from any thread.
    void stop();

    // Runs `task` once on the main thread when the current turn of the loop ends: right
    // after the task the loop is running now returns, or, outside any task of the loop,
    // as a task of its own at the end of the FIFO. Main thread only.
    void atEndOfTurn(Task task);

    // Runs posted tasks (and timed work already due) until none is left,
    // including tasks posted meanwhile. Returns how many tasks ran.
    std::size_t runUntilIdle();

    // Manual clock only: moves time forward by `seconds`, releasing timed work
    // in deadline order (ties in scheduling order), with the clock set to each
    // deadline in turn and the main FIFO drained after each release.
    void advance(Seconds seconds);

    // Drains the main FIFO until `done` holds, waiting (without sleeping) for
    // work that other threads post and re-checking `done` every few
    // milliseconds of real time. Gives up after `timeout` of real time.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Drops every posted task and every timed entry and adopts the calling
    // thread as the main thread. For test fixtures.
    void reset();

    bool isMainThread() const;

    // The schedule of timed work. `release` runs (on the timer thread, or on
    // the main thread during advance) when `deadline` (process uptime) is
    // reached; it hands the work to its queue. Returns an id for cancel.
    std::uint64_t scheduleAt(Seconds deadline, Task release);
    // Removes a timed entry that has not been released yet.
    bool cancelScheduled(Seconds deadline, std::uint64_t id);

    // Called when the process clock is replaced.
    void clockChanged();

    struct State;

private:
    RunLoop();
    void drain(std::size_t& count);
    void runTask(Task& task);
    bool releaseNext(Seconds upTo);
    State* state_;
};

bool isMainThread();

// Shortcuts for the main loop.
inline void post(Task task) {
    RunLoop::main().post(std::move(task));
}
inline std::size_t runUntilIdle() {
    return RunLoop::main().runUntilIdle();
}
inline void advance(Seconds seconds) {
    RunLoop::main().advance(seconds);
}
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return RunLoop::main().runUntil(done, timeout);
}

} // namespace dispatch
