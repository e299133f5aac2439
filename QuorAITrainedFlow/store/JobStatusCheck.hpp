#pragma once
// What a status answer says of a job still being created, read alike by
// every screen and poller that follows one, and the failed job's record.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorUtils/Network/NetworkManager.hpp"
#include "QuorVestiroCore/Service/AIResultResponse.hpp"

namespace QuorAITrainedFlow {

// True when the job has ended without results: the service says it failed
// (ERROR, FAILURE), no longer knows it (404, 410) or refuses for good to
// answer about it (any other 4xx but 401, 403, 408 and 429, which the user or
// a later try can clear). A lost connection, a timeout, a server error or an
// answer that cannot be read say nothing lasting: the job is still followed.
bool jobHasEnded(const QuorUtils::RequestOutcome<QuorVestiroCore::AIResultResponse>& outcome);

// Marks the job failed in the store's list of its kind and stores the list.
// A job no longer in its list (removed by the user) is only marked.
void storeJobFailed(const AIVestiroResultRef& job);

} // namespace QuorAITrainedFlow
