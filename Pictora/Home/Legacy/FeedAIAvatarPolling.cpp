/*
 * Points two of the legacy feed's entry points at one shared poller, which lives as long as the
 * stored functions that capture it.
 */
#include "Pictora/Home/Legacy/FeedAIAvatarPolling.hpp"

#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedResultAPI.hpp"

#include <memory>

namespace Pictora {

void wireFeedAIAvatarPolling() {
    auto poller = std::make_shared<QuorAITrainedFlow::AITrainedResultAPI>();
    // Starts from a copy of the current set, so entry points wired earlier survive when it is
    // stored back.
    auto entryPoints = FeedVC::aiAvatarEntryPoints();
    entryPoints.findCreatingResult = [poller] { return poller->findCreatingResult(); };
    entryPoints.startPolling = [poller](const std::string& operationType, std::function<void(bool)> ready) {
        poller->startPolling(operationType, std::move(ready));
    };
    FeedVC::setAIAvatarEntryPoints(std::move(entryPoints));
}

} // namespace Pictora
