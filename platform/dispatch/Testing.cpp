/*
 * Swaps a manual clock in and out around a test, emptying the main loop before each swap.
 */
#include "dispatch/Testing.hpp"

namespace dispatch::testing {

ManualTime::ManualTime(Seconds wallStart) : clock_(std::make_shared<ManualClock>(wallStart)) {
    RunLoop::main().reset();
    setClock(clock_);
}

ManualTime::~ManualTime() {
    RunLoop::main().reset();
    setClock(nullptr);
}

} // namespace dispatch::testing
