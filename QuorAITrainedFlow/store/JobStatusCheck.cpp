#include "QuorAITrainedFlow/store/JobStatusCheck.hpp"

#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

bool jobHasEnded(const QuorUtils::RequestOutcome<QuorVestiroCore::AIResultResponse>& outcome) {
    using State = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::State;
    if (outcome.result) {
        const auto& process = outcome.result->data.process;
        return process && (process->state == State::ERROR || process->state == State::FAILURE);
    }
    if (outcome.transportError || !outcome.response)
        return false;
    const int status = outcome.response->statusCode;
    if (status < 400 || status >= 500)
        return false;
    return status != 401 && status != 403 && status != 408 && status != 429;
}

void storeJobFailed(const AIVestiroResultRef& job) {
    if (!job)
        return;
    auto& keeper = AITrainedFlowKeeper::shared();
    auto& list = keeper.resultsFor(job->path);
    job->state = ResultState::endFailed;
    // A job the user removed meanwhile (its cancel reads as failed) stays removed.
    if (!list)
        return;
    auto entry = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *job); });
    if (entry == list->end())
        return;
    *entry = job;
    // A write the disk refuses stays with the store, which writes it with the
    // next save and at quit: the job has ended either way.
    keeper.saveResults(list, AITrainedFlowKeeper::keyFor(job->path));
}

} // namespace QuorAITrainedFlow
