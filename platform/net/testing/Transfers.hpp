#pragma once
// For tests that check that nothing more happened once the work that could
// still act is done: the transfers of every session, in flight until their
// completions have run.

#include "dispatch/Testing.hpp"

#include <cstddef>

namespace net::testing {

// Transfers of every session that were started and have not settled: a
// transfer settles once its completion has run (or was dropped with the rest
// of its queue's work).
std::size_t unsettledTransfers();
// Session worker threads started on the main thread.
std::size_t sessionThreadsStartedOnMainThread();

// Runs the main loop until every transfer has settled and what their
// completions handed to the main queue has run; false after the hang ceiling.
inline bool transfersSettled(dispatch::testing::ManualTime& time) {
    if (!time.runUntil([] { return unsettledTransfers() == 0; }))
        return false;
    time.runUntilIdle();
    return true;
}

} // namespace net::testing
