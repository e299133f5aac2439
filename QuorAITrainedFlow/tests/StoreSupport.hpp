#pragma once
// For tests: waiting for the avatar store, which writes on a thread of its own
// and answers on the main queue.

#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "dispatch/RunLoop.hpp"

#include <optional>

namespace QuorAITrainedFlow::testing {

// Runs the main queue until every write begun is done and its answer handled,
// answers that begin writes of their own included.
inline void settleStore() {
    do
        AITrainedFlowKeeper::waitForWrites();
    while (dispatch::runUntilIdle() > 0);
}

// Saves, and waits on the main queue for the store to say whether it is on disk.
inline bool saved(AITrainedFlowKeeper& keeper, const std::optional<AIVestiroResultList>& list,
                  AITrainedFlowKeeper::Keys key) {
    std::optional<bool> told;
    keeper.saveResults(list, key, [&](bool stored) { told = stored; });
    dispatch::runUntil([&] { return told.has_value(); });
    return told.value_or(false);
}

} // namespace QuorAITrainedFlow::testing
