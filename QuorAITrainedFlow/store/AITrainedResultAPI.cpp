/*
 * Finds a stored job still in creating, asks the service for its status on a repeating timer, and
 * writes the outcome into its record and the store. findCreatingResult chooses the watched record,
 * so it has to run before startPolling; with nothing watched, the timer's first tick ends the
 * polling. Each request carries the record it was made for, which is matched with the watched one
 * on the main queue before anything is stored.
 */
#include "QuorAITrainedFlow/store/AITrainedResultAPI.hpp"

#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/store/JobStatusCheck.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroPathType;

AITrainedResultAPI::AITrainedResultAPI() : webService(std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2)) {}

AITrainedResultAPI::~AITrainedResultAPI() {
    // Not done through stopPolling: weak_from_this no longer locks during destruction, so its
    // queued block would leave the timer running.
    if (timerForCreation)
        timerForCreation->invalidate();
}

std::optional<std::string> AITrainedResultAPI::findCreatingResult() {
    auto& keeper = AITrainedFlowKeeper::shared();
    for (const auto* list : {&keeper.avatarResults, &keeper.animateDiffResults}) {
        if (!*list)
            continue;
        auto it = std::ranges::find_if(**list, [](const AIVestiroResultRef& r) { return r && r->state == ResultState::creating; });
        if (it == (*list)->end())
            continue;
        // A first creating job without a path ends the search of its list only.
        if ((*it)->path) {
            creatingAIResult = *it;
            return (*it)->path;
        }
    }
    // Once the earlier job is let go, an answer still on its way for it matches nothing, and a
    // running timer stops at its next tick.
    creatingAIResult.reset();
    return std::nullopt;
}

void AITrainedResultAPI::startPolling(const std::string& operationType, std::function<void(bool)> completion) {
    readyCompletion = std::move(completion);
    // Set before the first check, because its query reads operation_type.
    operation_type = operationType;
    if (creatingAIResult)
        checkCreatingResult();
    if (timerForCreation)
        timerForCreation->invalidate();
    // This object owns the timer, so a strong capture would form a cycle that keeps both alive.
    timerForCreation = dispatch::Timer::scheduledTimer(kPollInterval, true, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->timerCreationHandler();
    });
}

void AITrainedResultAPI::timerCreationHandler() {
    // A successful save lets the job go but leaves the timer running; the tick after it ends up in
    // stopPolling.
    if (creatingAIResult)
        checkCreatingResult();
    else
        stopPolling();
}

void AITrainedResultAPI::stopPolling() {
    dispatch::DispatchQueue::main().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->timerForCreation)
            return;
        self->timerForCreation->invalidate();
        self->timerForCreation.reset();
    });
}

bool AITrainedResultAPI::hasResult(VestiroPathType type) const {
    const std::string name(core::toString(type));
    const auto& keeper = AITrainedFlowKeeper::shared();
    // Compares paths whatever the state, so a job still uploading or one that failed also counts.
    for (const auto* list : {&keeper.avatarResults, &keeper.animateDiffResults})
        if (*list && std::ranges::any_of(**list, [&](const AIVestiroResultRef& r) { return r && r->path == name; }))
            return true;
    return false;
}

void AITrainedResultAPI::checkCreatingResult() {
    // A job without a correlation cannot be asked about; it stays watched and the timer goes on.
    if (!creatingAIResult || !creatingAIResult->correlation)
        return;
    QuorVestiroCore::VestiroResultParams query(operation_type, *creatingAIResult->correlation);
    webService->fetchResult(query, [weak = weak_from_this(), asked = creatingAIResult](auto outcome) {
        if (!outcome)
            return;
        dispatch::DispatchQueue::main().async([weak, asked, outcome = std::move(*outcome)] {
            auto self = weak.lock();
            if (!self)
                return;
            // Tested first because an ERROR or FAILURE answer carries a result too, and
            // handleStatus ignores whatever is not SUCCESS. A 503 fits neither branch, so the next
            // tick asks again.
            if (jobHasEnded(outcome))
                self->handleEnded(asked);
            else if (outcome.result)
                self->handleStatus(asked, *outcome.result);
        });
    });
}

void AITrainedResultAPI::handleEnded(const AIVestiroResultRef& asked) {
    // The state test covers a job whose results arrived but could not be saved: it is still
    // watched as endSuccess, and a later 404 must not turn it into a failure.
    if (!creatingAIResult || creatingAIResult != asked || asked->state != ResultState::creating)
        return;
    storeJobFailed(asked);
    creatingAIResult.reset();
    stopPolling();
    if (readyCompletion)
        readyCompletion(false);
}

void AITrainedResultAPI::handleStatus(const AIVestiroResultRef& asked, const QuorVestiroCore::AIResultResponse& response) {
    using Data = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData;
    const auto& process = response.data.process;
    if (!process || process->state != Data::State::SUCCESS)
        return;
    // Stays empty when SUCCESS comes without content or with a sub-state outside the three below.
    std::optional<VestiroPathType> feature;
    if (response.data.content && process->sub_state) {
        switch (*process->sub_state) {
        case Data::SubState::VESTIRO_DREAMBOOTH_PROCESS_COMPLETED: feature = VestiroPathType::aiAvatar; break;
        case Data::SubState::AI_MIX_IMAGES_PROCESS_COMPLETED: feature = VestiroPathType::aiMix; break;
        case Data::SubState::AI_MIX_VIDEO_PROCESS_COMPLETED: feature = VestiroPathType::aiMixVideo; break;
        default: break;
        }
    }
    // An answer for a job no longer watched (completed by an earlier answer,
    // or replaced by another search) stores nothing.
    if (feature && creatingAIResult && creatingAIResult == asked) {
        completeCreatingResult(*response.data.content, feature, [weak = weak_from_this()](bool stored) {
            if (auto self = weak.lock(); self && self->readyCompletion)
                self->readyCompletion(stored);
        });
        return;
    }
    // The record is left unchanged and watched, so the next tick asks again.
    if (!feature && readyCompletion)
        readyCompletion(false);
}

void AITrainedResultAPI::completeCreatingResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& results,
                                                std::optional<VestiroPathType> feature, std::function<void(bool)> done) {
    if (!creatingAIResult) {
        if (done)
            done(false);
        return;
    }
    auto& keeper = AITrainedFlowKeeper::shared();
    const auto& path = creatingAIResult->path;
    auto& list = keeper.resultsFor(path);
    // Changed in memory before the save, so holders of this shared record see the results even if
    // the write fails.
    creatingAIResult->results = results;
    creatingAIResult->state = ResultState::endSuccess;
    if (!list)
        list.emplace();
    // Matched by correlation, since the list may hold another object for the same job; the watched
    // object then takes its place.
    auto entry = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *creatingAIResult); });
    // Results of a job that aged out of its list bring it back.
    if (entry != list->end())
        *entry = creatingAIResult;
    else
        list->push_back(creatingAIResult);
    keeper.saveResults(list, AITrainedFlowKeeper::keyFor(path),
                       [weak = weak_from_this(), job = creatingAIResult, feature, done = std::move(done)](bool stored) {
                           // The profile does not depend on the poller, so it is set even if the
                           // poller is gone by the time the save ends.
                           if (stored) {
                               // By the finished job's own feature: the flow the user may have open
                               // keeps its feature.
                               if (feature == VestiroPathType::aiAvatar)
                                   AITrainedFlowKeeper::shared().setVestiroAIProfile(makeProfile(*job));
                               // Another search may have picked a different job during the save;
                               // that one must stay watched.
                               if (auto self = weak.lock(); self && self->creatingAIResult == job)
                                   self->creatingAIResult.reset();
                           }
                           if (done)
                               done(stored);
                       });
}

} // namespace QuorAITrainedFlow
