#pragma once

#include <cstddef>

namespace dispatch::testing {

// Tasks of the shared pool queued or running now. Tests that move the clock by
// hand wait for this to reach zero first, so background work never sees more
// clock pass than the test meant, however slow the machine.
std::size_t poolWorkInFlight();
// Threads of the shared pool the main thread started itself.
std::size_t poolThreadsStartedOnMainThread();

} // namespace dispatch::testing
