#pragma once

#include "dispatch/Clock.hpp"
#include "dispatch/RunLoop.hpp"

#include <cstdint>

namespace dispatch {

// Timed work whose release only posts to the main FIFO (RunLoop::scheduleAt
// otherwise; cancelled with RunLoop::cancelScheduled). While a wake handler is
// set (RunLoop::setWakeHandler: the main thread waits on something else, such
// as a window's events), this work is left to the main thread: it waits no
// longer than nextMainDeadline() and then calls runUntilIdle(), which releases
// what fell due. A timer ticking on the main loop then costs no wake-up from
// another thread; the handler is called only when another thread schedules
// main work earlier than the deadline the main thread waits for.
std::uint64_t scheduleMainAt(Seconds deadline, Task release);

// The earliest deadline of that work; infinity when there is none.
Seconds nextMainDeadline();

// Whether the main FIFO holds work: a main thread about to wait looks here
// rather than have its own posts wake it.
bool mainWorkPending();

} // namespace dispatch
