#pragma once

#include <chrono>

namespace dispatch {

// Ends the background work before the process exits, from the main thread:
// timed work is dropped and the timer thread joined, tasks waiting on the
// non-main queues are dropped, the running ones get `grace` to finish, and
// work handed over afterwards is dropped. False when a task was still running
// then: the process must leave without destroying its statics (std::_Exit).
bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

namespace detail {
// The timer thread's part of shutdown(): drops the timed work and joins it.
void stopTimerThread();
} // namespace detail

} // namespace dispatch
