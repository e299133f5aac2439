/*
 * Keeps the lists of picture and video jobs that the history screen shows, and follows the running
 * ones until they finish or fail. loadResults copies the lists out of AITrainedFlowKeeper,
 * flattens the video jobs into cards and picks a running job to watch. checkCreatingResults then
 * asks the web service about the watched jobs; the answers come back on the main queue and end in
 * handleEnded or handleStatus, which update the keeper and publish a HistoryViewState. The job
 * records are shared with the keeper, so a change to one shows on both sides until the store is
 * read anew. loadResults has to run before a check, or there is nothing to watch.
 */
#include "QuorAITrainedFlow/results/history/HistoryVM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/store/JobStatusCheck.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroPathType;
using Data = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData;
using SubState = Data::SubState;

// There is no default case, so a compiler that checks switches can point out a state added later
// and forgotten here; a value outside the enumerators gives an empty string.
std::string_view toString(HistoryViewState state) {
    switch (state) {
    case HistoryViewState::creationAvatarCompleted: return "creationAvatarCompleted";
    case HistoryViewState::creationAnimateCompleted: return "creationAnimateCompleted";
    case HistoryViewState::saveFailed: return "saveFailed";
    case HistoryViewState::creationFailed: return "creationFailed";
    }
    return "";
}

namespace {

// These kinds must live as long as the program: check keeps a pointer to one while a request is in
// flight, and checkCreatingResults tells them apart by address, not by content. The second flag
// has to match the side whose job is watched, since answers are compared with watched(isAvatar).
const HistoryCheckKind kAvatar{"vestiro", SubState::VESTIRO_DREAMBOOTH_PROCESS_COMPLETED, true, true,
                               VestiroPathType::aiAvatar};
const HistoryCheckKind kAiMix{"ai-mix", SubState::AI_MIX_IMAGES_PROCESS_COMPLETED, false, true, VestiroPathType::aiMix};
const HistoryCheckKind kFlux{"flux-lora", SubState::PROCESS_COMPLETED, false, true, VestiroPathType::flux};
const HistoryCheckKind kFaceSwap{"face-swap-image", SubState::FACE_SWAP_IMAGE_PROCESS_COMPLETED, false, true,
                                 VestiroPathType::faceSwapRoop};
const HistoryCheckKind kAiMixVideo{"ai-mix-video", SubState::AI_MIX_VIDEO_PROCESS_COMPLETED, false, false,
                                   VestiroPathType::aiMixVideo};
const HistoryCheckKind kAnimateDiff{"animate-diff", SubState::ANIMATE_DIFF_PROCESS_COMPLETED, true, false,
                                    VestiroPathType::animateDiff};

// Creating, finished and failed jobs, newest first; undated counts as 0 and
// equal dates keep their stored order.
AIVestiroResultList listed(const std::optional<AIVestiroResultList>& stored) {
    AIVestiroResultList out;
    // Null entries are dropped along with uploading jobs, which is why the sort below,
    // firstCreating and jobOf can dereference elements without a check.
    if (stored)
        for (const auto& job : *stored)
            if (job && job->state != ResultState::uploading)
                out.push_back(job);
    // Stored dates 100, none, 300, 100 come out as 300, 100, 100, none, with the two 100s in the
    // order they were stored.
    std::ranges::stable_sort(out, [](const AIVestiroResultRef& a, const AIVestiroResultRef& b) {
        return a->creationDate.value_or(0) > b->creationDate.value_or(0);
    });
    return out;
}

// On a list from listed, which is newest first, this gives the newest running job, or null when
// none is running.
AIVestiroResultRef firstCreating(const AIVestiroResultList& list) {
    auto it = std::ranges::find_if(list, [](const AIVestiroResultRef& r) { return r->state == ResultState::creating; });
    return it == list.end() ? nullptr : *it;
}

// An absent path matches none of these and so counts as the video side.
bool isPictureSide(const std::optional<VestiroPathType>& path) {
    return path == VestiroPathType::aiAvatar || path == VestiroPathType::faceSwapRoop ||
           path == VestiroPathType::aiMix || path == VestiroPathType::flux;
}

// The stored entry of `job`: the same record, else the same correlation when
// the job has one (a store read anew holds copies).
AIVestiroResultList::iterator storedEntry(AIVestiroResultList& list, const AIVestiroResultRef& job) {
    auto it = std::ranges::find(list, job);
    // A job without a correlation stops here: two absent correlations compare equal, so the search
    // below would return some unrelated job that has none either, and the caller would erase it.
    if (it != list.end() || !job->correlation)
        return it;
    return std::ranges::find_if(list, [&](const AIVestiroResultRef& r) { return r && r->correlation == job->correlation; });
}

} // namespace

// Any other path, an absent one included, is treated as a face swap, so a picture job is checked
// as something in every case.
const HistoryCheckKind& avatarCheckKind(const std::optional<std::string>& path) {
    if (path == "aiAvatar")
        return kAvatar;
    if (path == "aiMix")
        return kAiMix;
    if (path == "flux")
        return kFlux;
    return kFaceSwap;
}

// Unlike the picture side there is no fallback: an unknown path gives null, and
// checkCreatingResults then sends no request for that job.
const HistoryCheckKind* animateCheckKind(const std::optional<std::string>& path) {
    if (path == "animateDiff")
        return &kAnimateDiff;
    if (path == "aiMixVideo")
        return &kAiMixVideo;
    return nullptr;
}

std::string discardOperationType(const std::optional<std::string>& path) { return operationTypeOf(path); }

HistoryVM::HistoryVM() : webService(std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2)) {}

// Rebuilt from scratch out of animateDiffResults, so it must run again whenever that list changes.
// One job can give several cards: three result categories make three cards, which share the job's
// correlation so that jobOf can lead back from a card to its job.
void HistoryVM::buildAnimateDiffVideos() {
    animateDiffVideos.clear();
    for (const auto& job : animateDiffResults) {
        // State and estimated date are copied when the card is built; a later change to the job
        // reaches the card only at the next rebuild.
        auto make = [&](std::optional<std::string> url) {
            auto video = std::make_shared<AnimateDiffVideo>();
            video->state = job->state;
            video->urlStr = std::move(url);
            video->correlation = job->correlation;
            video->estimatedComplitionDate = job->estimatedComplitionDate;
            animateDiffVideos.push_back(std::move(video));
        };
        // The first list present decides, even when it is empty.
        if (job->results) {
            for (const auto& category : *job->results) {
                // A category without a usable address still gets a card, so the number of cards
                // matches the number of categories.
                if (job->path == "aiMixVideo")
                    make(category.video_url);
                else if (category.image_urls && !category.image_urls->empty())
                    make(category.image_urls->front());
                else
                    make(std::nullopt);
            }
        } else if (job->animateSelections) {
            // Without results there is no address yet, only a count: two selections give two cards
            // without one.
            for (std::size_t i = 0; i < job->animateSelections->size(); ++i)
                make(std::nullopt);
        } else if (job->avatarSelections) {
            for (std::size_t i = 0; i < job->avatarSelections->size(); ++i)
                make(std::nullopt);
        }
    }
}

// The side is taken from the path in VestiroEventsKeeper, not from an argument, so the caller must
// set that path first, as handleStatus does. `done` receives true only when the results reached
// the disk, and false at once when no job is watched on that side.
void HistoryVM::completeCreatingResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& categories,
                                       std::function<void(bool)> done) {
    const auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
    const bool picture = isPictureSide(path);
    const auto& job = picture ? creatingAvatarResult : creatingAnimateDiffResult;
    if (!job) {
        if (done)
            done(false);
        return;
    }
    // The shared record is changed before the save starts, so a second answer arriving meanwhile
    // finds the job no longer creating and is ignored by handleStatus.
    job->results = categories;
    job->state = ResultState::endSuccess;
    auto& keeper = AITrainedFlowKeeper::shared();
    auto& list = picture ? keeper.avatarResults : keeper.animateDiffResults;
    if (!list)
        list.emplace();
    // Replacing the matching entry instead of appending keeps the job from being listed twice.
    auto entry = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *job); });
    // A job that aged out of the store while it ran comes back with its results.
    if (entry != list->end())
        *entry = job;
    else
        list->push_back(job);
    // Not on disk: the results stay in memory and go with the next save.
    keeper.saveResults(list, picture ? AITrainedFlowKeeper::Keys::avatarResults : AITrainedFlowKeeper::Keys::animateDiffResults,
                       [job, profile = picture && path == VestiroPathType::aiAvatar, done = std::move(done)](bool stored) {
                           // Only an aiAvatar job becomes the profile, and only once its results
                           // are on disk, so a stored profile does not get ahead of them.
                           if (stored && profile)
                               AITrainedFlowKeeper::shared().setVestiroAIProfile(makeProfile(*job));
                           if (done)
                               done(stored);
                       });
}

// Works on the stored entry of the watched job. The state is written only if the store still holds
// that job; one that has left is not added back, in contrast to completeCreatingResult. The list
// is saved in either case.
void HistoryVM::markCreatingResult(ResultState state, bool isAvatar) {
    const auto& job = isAvatar ? creatingAvatarResult : creatingAnimateDiffResult;
    if (!job)
        return;
    auto& keeper = AITrainedFlowKeeper::shared();
    auto& list = isAvatar ? keeper.avatarResults : keeper.animateDiffResults;
    if (list) {
        auto entry = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *job); });
        if (entry != list->end()) {
            job->state = state;
            // Failed jobs are never marked: they leave once two hours old.
            if (state == ResultState::creating && minutesSince(job->creationDate))
                list->erase(entry);
            else
                *entry = job;
        }
    }
    // Not on disk: the change stays in memory and goes with the next save.
    keeper.saveResults(list, isAvatar ? AITrainedFlowKeeper::Keys::avatarResults
                                      : AITrainedFlowKeeper::Keys::animateDiffResults);
}

void HistoryVM::checkAvatarResult() { check(creatingAvatarResult, kAvatar); }
void HistoryVM::checkAiMixResult() { check(creatingAvatarResult, kAiMix); }
void HistoryVM::checkFluxResult() { check(creatingAvatarResult, kFlux); }
void HistoryVM::checkAiMixVideoResult() { check(creatingAnimateDiffResult, kAiMixVideo); }
void HistoryVM::checkFaceSwapResult() { check(creatingAvatarResult, kFaceSwap); }
void HistoryVM::checkAnimateDiffResult() { check(creatingAnimateDiffResult, kAnimateDiff); }

// Sends one status request and returns at once. `asked` remembers which job the question was
// about, because the watched job may have changed by the time the answer arrives.
void HistoryVM::check(const AIVestiroResultRef& job, const HistoryCheckKind& kind) {
    // A job that ended elsewhere (the creating screen, the home poller) is done.
    if (!job || !job->correlation || job->state != ResultState::creating)
        return;
    QuorVestiroCore::VestiroResultParams query(std::string(kind.operationType), *job->correlation);
    // The request does not keep the view model alive; if the screen is gone when the answer comes,
    // the answer is dropped.
    auto weak = std::weak_ptr<HistoryVM>(std::static_pointer_cast<HistoryVM>(shared_from_this()));
    webService->fetchResult(query, [weak, kind = &kind, asked = job](auto outcome) {
        if (!outcome)
            return;
        // The watched jobs and the keeper's lists are touched from the main queue only along this
        // path, whichever queue the service calls back on.
        dispatch::DispatchQueue::main().async([weak, kind, asked, outcome = std::move(*outcome)] {
            auto self = weak.lock();
            if (!self)
                return;
            if (jobHasEnded(outcome))
                self->handleEnded(*kind, asked);
            // No answer or a passing fault: the next check asks again.
            else if (outcome.result)
                self->handleStatus(*kind, asked, *outcome.result);
        });
    });
}

void HistoryVM::handleEnded(const HistoryCheckKind& kind, const AIVestiroResultRef& asked) {
    // With two requests in flight, the first answer fails the job and clears the watch, so the
    // second stops here and the failure is announced once.
    if (watched(kind.isAvatar) != asked || asked->state != ResultState::creating)
        return;
    storeJobFailed(asked);
    watched(kind.isAvatar).reset();
    setState(HistoryViewState::creationFailed);
}

void HistoryVM::handleStatus(const HistoryCheckKind& kind, const AIVestiroResultRef& asked,
                             const QuorVestiroCore::AIResultResponse& response) {
    // An answer about a job that ended meanwhile, or is watched no longer
    // (a second check's answer after the first finished it), changes nothing.
    if (watched(kind.isAvatar) != asked || asked->state != ResultState::creating)
        return;
    const auto& process = response.data.process;
    // The process has not succeeded yet: the job stays creating and is asked about again at the
    // next check.
    if (!process || process->state != Data::State::SUCCESS) {
        markCreatingResult(ResultState::creating, kind.isAvatar);
        return;
    }
    // SUCCESS alone is not the end: the sub-state must be the one that completes this kind, and
    // content must be present. Short of that, a strict kind such as animate-diff marks its job as
    // creating again, while ai-mix leaves the stored job untouched.
    if (process->sub_state != kind.completion || !response.data.content) {
        if (kind.strict)
            markCreatingResult(ResultState::creating, kind.isAvatar);
        return;
    }
    const auto& job = kind.isAvatar ? creatingAvatarResult : creatingAnimateDiffResult;
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    // Must come before completeCreatingResult, which reads this path to choose between the picture
    // and the video job.
    events.path.set(kind.analyticsPath);
    auto collection = job ? job->collection : std::nullopt;
    FaceSwapKeeper::shared().collection = collection;
    events.collection.set(collection);
    auto weak = std::weak_ptr<HistoryVM>(std::static_pointer_cast<HistoryVM>(shared_from_this()));
    // If the view model is gone when the save ends, the results are kept all the same and only the
    // state goes unpublished. The watch is cleared only if it still holds `asked`, since a load
    // during the save may have put another job there.
    completeCreatingResult(*response.data.content, [weak, kind = &kind, asked](bool stored) {
        auto self = weak.lock();
        if (!self)
            return;
        // Finished either way: the results are in memory, on disk once a save gets through.
        self->setState(stored ? kind->isAvatar ? HistoryViewState::creationAvatarCompleted
                                               : HistoryViewState::creationAnimateCompleted
                              : HistoryViewState::saveFailed);
        // Its completion is handled once: the screen has read the job above.
        if (self->watched(kind->isAvatar) == asked)
            self->watched(kind->isAvatar).reset();
    });
}

// The service's answer is ignored; removing the job from the lists is a separate step that does
// not wait for it.
void HistoryVM::discard(const std::string& correlationId, const std::string& operationType) {
    webService->discardOperation(correlationId, operationType, [](bool) {});
}

void HistoryVM::loadResults() {
    auto& keeper = AITrainedFlowKeeper::shared();
    avatarResults = listed(keeper.avatarResults);
    animateDiffResults = listed(keeper.animateDiffResults);
    buildAnimateDiffVideos();
    // At most one reference per load; none creating keeps both as they were.
    if (auto job = firstCreating(avatarResults))
        creatingAvatarResult = job;
    else if (auto video = firstCreating(animateDiffResults))
        creatingAnimateDiffResult = video;
}

// Both sides are checked independently, so a picture job and a video job can be followed at once.
// A picture job with path "flux", for example, resolves to kFlux and is asked about as
// "flux-lora".
void HistoryVM::checkCreatingResults() {
    if (creatingAvatarResult) {
        const auto& kind = avatarCheckKind(creatingAvatarResult->path);
        if (&kind == &kAvatar)
            checkAvatarResult();
        else if (&kind == &kAiMix)
            checkAiMixResult();
        else if (&kind == &kFlux)
            checkFluxResult();
        else
            checkFaceSwapResult();
    }
    if (creatingAnimateDiffResult) {
        const auto* kind = animateCheckKind(creatingAnimateDiffResult->path);
        if (kind == &kAnimateDiff)
            checkAnimateDiffResult();
        else if (kind == &kAiMixVideo)
            checkAiMixVideoResult();
    }
}

void HistoryVM::discardOperation(const AIVestiroResult& job) {
    // Without a correlation the service has nothing to identify the job by, so no request is sent.
    if (!job.correlation)
        return;
    discard(*job.correlation, discardOperationType(job.path));
}

// The job leaves the shown list at once, before the save has finished; if the save fails,
// removeStored reloads the lists and it reappears. A null job changes nothing and reports false.
void HistoryVM::removeAvatarResult(const AIVestiroResultRef& job, std::function<void(bool)> done) {
    if (job)
        std::erase(avatarResults, job);
    removeStored(job, AITrainedFlowKeeper::Keys::avatarResults, std::move(done));
}

void HistoryVM::removeAnimateDiffResult(const AIVestiroResultRef& job, std::function<void(bool)> done) {
    if (job) {
        std::erase(animateDiffResults, job);
        buildAnimateDiffVideos();
    }
    removeStored(job, AITrainedFlowKeeper::Keys::animateDiffResults, std::move(done));
}

// Erases the job from the keeper's list first and saves afterwards, remembering the position so
// that a failed save can be undone.
void HistoryVM::removeStored(const AIVestiroResultRef& job, AITrainedFlowKeeper::Keys key, std::function<void(bool)> done) {
    if (!job) {
        if (done)
            done(false);
        return;
    }
    auto& keeper = AITrainedFlowKeeper::shared();
    auto& list = key == AITrainedFlowKeeper::Keys::avatarResults ? keeper.avatarResults : keeper.animateDiffResults;
    std::optional<std::size_t> at;
    if (list) {
        if (auto entry = storedEntry(*list, job); entry != list->end()) {
            at = static_cast<std::size_t>(entry - list->begin());
            list->erase(entry);
        }
    }
    auto weak = std::weak_ptr<HistoryVM>(std::static_pointer_cast<HistoryVM>(shared_from_this()));
    keeper.saveResults(list, key, [weak, job, key, at, done = std::move(done)](bool stored) {
        if (!stored) {
            // The user still sees the job: it goes back where it was, to be
            // stored with it when the disk allows.
            auto& keeper = AITrainedFlowKeeper::shared();
            // The list is fetched again, not carried over from the removal, because it may have
            // been changed or emptied while the save ran.
            auto& list = key == AITrainedFlowKeeper::Keys::avatarResults ? keeper.avatarResults : keeper.animateDiffResults;
            if (!list)
                list.emplace();
            // The old position is capped at the present size: a job taken from index 3 goes to
            // index 2, the end, if only two entries remain. The search before it prevents a
            // duplicate when the job is already back.
            if (std::ranges::find(*list, job) == list->end())
                list->insert(list->begin() + static_cast<std::ptrdiff_t>(std::min(at.value_or(list->size()), list->size())), job);
            // No callback is passed, so a second failure does not start this recovery again.
            keeper.saveResults(list, key);
            if (auto self = weak.lock())
                self->loadResults();
        }
        if (done)
            done(stored);
    });
}

// Gives null when the card's job is no longer in the list, so callers have to check the result.
AIVestiroResultRef HistoryVM::jobOf(const AnimateDiffVideo& video) const {
    auto it = std::ranges::find_if(animateDiffResults,
                                   [&](const AIVestiroResultRef& r) { return r->correlation == video.correlation; });
    return it == animateDiffResults.end() ? nullptr : *it;
}

} // namespace QuorAITrainedFlow
