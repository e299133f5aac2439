/*
 * Drives a photo effect job: it requests an upload URL, has vuvavi upload and analyse the photo,
 * takes the effect list, applies the tapped effect and files the result URL. Sub-states reach
 * handleSubState both from vuvavi, once bind has subscribed, and from polled replies, and results
 * leave through publish. opContinues tells whether an apply is still waiting for its end, while
 * run_ numbers the applies so that replies to an earlier one can be dropped. An apply needs the
 * correlation id that the upload URL reply brings.
 */
#include "QuorAIEditorFlow/EffectJob/AIEffectJobVM.hpp"

#include <algorithm>

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/Reachability/ReachabilityManager.hpp"
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;
using Sub = VestiroLambdaSubState;

// Runs the task before returning when already on the main thread, and queues it otherwise, so
// callers elsewhere can't count on its effects yet.
void onMain(std::function<void()> task) {
    if (dispatch::isMainThread())
        task();
    else
        dispatch::DispatchQueue::main().async(std::move(task));
}

namespace {

// Parsing alone is not enough: a relative path such as "img/1.png" has neither scheme nor host and
// is refused.
bool isUsableURL(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return false;
    auto url = core::URL::parse(*text);
    return url && url->scheme() && url->host();
}

// Zero means that no HTTP response came at all; noteFailure depends on that reading.
int statusOf(const std::optional<net::HTTPURLResponse>& response) {
    return response ? response->statusCode : 0;
}

}  // namespace

AIEffectJobVM::AIEffectJobVM(std::string operationType, std::string staticListName)
    : webService(std::make_shared<QuorAIService>(nullptr, 2)),
      vuvavi(ZodadeZEV::make()),
      operationType_(std::move(operationType)),
      staticListName_(std::move(staticListName)) {}

// A weak pointer to this object can no longer be locked during destruction, so tasks and timer are
// stopped directly on the fields and not through stopFetchTimer's deferred clean-up.
AIEffectJobVM::~AIEffectJobVM() {
    for (const auto& task : {uploadUrlTask_, applyTask_})
        if (task)
            task->cancel();
    for (const auto& task : pollTasks_)
        if (task)
            task->cancel();
    if (fetchTimer)
        fetchTimer->invalidate();
}

bool AIEffectJobVM::networkReachable() const {
    return QuorUtils::ReachabilityManager::isNetworkReachable();
}

// Both the kind and the code must match to give invalidAuth; an API secret error with another code
// is reported as a plain error.
EffectJobOutcome AIEffectJobVM::failureOutcome(const QuorUtils::ServiceError& error) {
    if (error.kind == QuorUtils::ServiceError::Kind::apiSecretError &&
        error.code == QuorUtils::ApiSecretErrorCode::invalidAuthMessage)
        return EffectJobOutcome::invalidAuth;
    return EffectJobOutcome::error;
}

// The subscription is kept in this object's own disposeBag, so a strong capture would keep the job
// alive through itself. The weak pointer is locked only on the main thread, just before use.
void AIEffectJobVM::bind() {
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    vuvavi->subState.sink([weak](const Sub& subState) {
        onMain([weak, subState] {
            if (auto self = weak.lock())
                self->handleSubState(subState);
        });
    }).store(disposeBag);
}

void AIEffectJobVM::requestUploadUrl() {
    if (isVPNActive()) {
        publish(EffectJobOutcome::vpnError);
        return;
    }
    QuorAISignUrlParams params;
    params.user_id = QuorAnalytics::AnalyticsManager::shared().userId();
    params.operation_type = operationType_;
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    if (uploadUrlTask_)
        uploadUrlTask_->cancel();
    // A new request replaces the one before it. The callback only moves the outcome to the main
    // queue, where the fields are changed; an empty outcome publishes nothing.
    uploadUrlTask_ = webService->requestEffectUploadUrl(params, [weak](auto outcome) {
        if (!outcome)
            return;
        dispatch::DispatchQueue::main().async([weak, outcome = std::move(*outcome)] {
            if (auto self = weak.lock())
                self->handleUploadUrlReply(outcome);
        });
    });
}

// Status codes 429 and 403 are examined before the result, so they get their own outcomes and
// don't fall into the general failure below.
void AIEffectJobVM::handleUploadUrlReply(const QuorUtils::RequestOutcome<AIEffectResponse>& outcome) {
    const int status = statusOf(outcome.response);
    if (status == 429) {
        publish(EffectJobOutcome::dailyLimitFull);
        return;
    }
    if (status == 403) {
        publish(EffectJobOutcome::restrictionError);
        return;
    }
    if (!outcome.result) {
        publish(failureOutcome(outcome.result.error()));
        return;
    }
    aiEffectResponse = *outcome.result;
    // A fresh job has been granted, so a loss noted for the previous one no longer blocks
    // canReapply.
    jobLost_ = false;
    VestiroSessionKeeper::shared().pCorrelationId.set(aiEffectResponse->data.correlation_id);
    VestiroEventsKeeper::shared().logEvent(EventName::signUrlFinished);
    startAnalysis();
}

void AIEffectJobVM::startAnalysis() {
    std::optional<core::URL> uploadUrl;
    if (aiEffectResponse && aiEffectResponse->data.upload_url && isUsableURL(aiEffectResponse->data.upload_url))
        uploadUrl = core::URL::parse(*aiEffectResponse->data.upload_url);
    auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    // uploadUrl is set only when aiEffectResponse holds a value, so the short circuit keeps the
    // last test from dereferencing an empty response.
    if (!uploadUrl || !photo || !aiEffectResponse->data.correlation_id) {
        publish(EffectJobOutcome::error);
        return;
    }
    auto& events = VestiroEventsKeeper::shared();
    events.logEvent(EventName::photoUploadStart);
    // Any earlier analysis is cancelled and the shared socket set to closed before the new
    // analysis starts.
    vuvavi->cancel();
    VuvaviNetwork::shared()->setSocketState(VuvaviNetwork::SocketState::close);
    vuvavi->startAnalysis(*uploadUrl, photo, *aiEffectResponse->data.correlation_id,
                          [] { VestiroEventsKeeper::shared().logEvent(EventName::photoUploadFinished); });
}

void AIEffectJobVM::loadStaticEffects() {
    if (!coreResourceBundle().path(staticListName_, "json"))
        return;
    auto list = VestiroEffectData::fromResource(staticListName_);
    if (!list || !list->baseUrl || !list->effects) {
        publish(EffectJobOutcome::error);
        return;
    }
    // Both fields are written only once the list is known to have effects and a base URL, so a
    // half-filled list never replaces one of them alone.
    effects = *list->effects;
    itemBaseUrlPath = *list->baseUrl;
}

// Gives the id of the tapped effect's first variant, or an empty string when the index is out of
// range or there is no such id, so the failure event can be logged in any case.
std::string AIEffectJobVM::tappedVariantId() const {
    if (tappedIndex < 0 || tappedIndex >= static_cast<int>(effects.size()))
        return "";
    const auto& variants = effects[tappedIndex].variants;
    if (!variants || variants->empty() || !variants->front().id)
        return "";
    return *variants->front().id;
}

void AIEffectJobVM::logCreationFailed() const {
    VestiroEventsKeeper::shared().logEvent(EventName::creationFinished,
                                           EventParameters{{"result", "fail"}, {"itemId", tappedVariantId()}});
}

// Leaves run_ unchanged, so polls still in flight are turned away by the opContinues test in
// handlePollReply. Callers run this before publish: a listener that starts a new apply at once
// would otherwise have its timer stopped and its opContinues cleared.
void AIEffectJobVM::endPolling() {
    stopFetchTimer();
    fetchCount = 0;
    opContinues = false;
}

// Sub-states pushed by vuvavi and those read from polls share these cases. If both routes report
// the same completion, the first one clears opContinues and the second is ignored.
void AIEffectJobVM::handleSubState(Sub subState) {
    switch (subState) {
    case Sub::REQUEST_LIMIT:
        endPolling();
        publish(EffectJobOutcome::dailyLimitFull);
        return;
    case Sub::EFFECTS_READY:
    case Sub::EFFECTS_STATIC: {
        // The first list taken stays. A later one would swap the effects underneath tappedIndex
        // and the results filed by index.
        if (gotEffectList)
            return;
        if (subState == Sub::EFFECTS_READY) {
            auto data = vuvavi->effectsData.value();
            effects = data && data->effects ? *data->effects : std::vector<VestiroEffect>{};
            effectsTaken();
            itemBaseUrlPath = data && data->baseUrl ? *data->baseUrl : "";
        } else {
            loadStaticEffects();
            effectsTaken();
        }
        gotEffectList = true;
        endPolling();
        publish(EffectJobOutcome::gotEffects);
        return;
    }
    case Sub::NO_FACE_FOUND:
        endPolling();
        publish(EffectJobOutcome::noFaceFound);
        return;
    case Sub::NO_INTERNET:
    case Sub::NO_INTERNET_APPLY:
        endPolling();
        publish(EffectJobOutcome::noInternet);
        return;
    case Sub::ANALYSIS_INCOMPLETE:
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    case Sub::PROCESS_COMPLETED:
        // Only a running apply has a result to show; a late or repeated
        // completion (after a cancel or the result) changes nothing.
        if (opContinues)
            handleCompleted();
        return;
    case Sub::PROCESS_INCOMPLETE:
    case Sub::SD_INFERENCE_INTERNAL_SERVER_ERROR:
        // Like a completion, a failure counts only while an apply is running, so a late one is
        // neither logged nor published.
        if (!opContinues)
            return;
        logCreationFailed();
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    default:
        handleOwnSubState(subState);
        return;
    }
}

// Expects finalSignedUrl to be set already, and files it under tappedIndex, which is why the index
// is checked before anything else.
void AIEffectJobVM::handleCompleted() {
    const auto& url = vuvavi->finalSignedUrl;
    if (tappedIndex < 0 || tappedIndex >= static_cast<int>(effects.size())) {
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    }
    // A completion without a result to download is a failed creation.
    if (!isUsableURL(url)) {
        logCreationFailed();
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    }
    // Stored before the outcome goes out, so a listener told of gotEffectedImage can read the URL
    // straight away.
    effectResults[tappedIndex] = *url;
    endPolling();
    publish(EffectJobOutcome::gotEffectedImage);
}

// Starts a new run for the tapped effect. No network or a bad index publishes an outcome, while a
// missing correlation id or an effect without applicable ids returns silently; in all these cases
// a running apply is left untouched, because run_ and the tasks change only after the checks.
void AIEffectJobVM::applyEffect() {
    if (!networkReachable()) {
        publish(EffectJobOutcome::noInternet);
        return;
    }
    if (!aiEffectResponse || !aiEffectResponse->data.correlation_id)
        return;
    if (tappedIndex < 0 || tappedIndex >= static_cast<int>(effects.size())) {
        publish(EffectJobOutcome::error);
        return;
    }
    const auto& effect = effects[tappedIndex];
    auto ids = effect.applicableIds();
    if (!ids)
        return;
    auto params = applyParams(effect, ids->first, ids->second);
    // The number is raised before the old task is cancelled, so a reply of that task already
    // waiting on the main queue carries an outdated number when it is checked.
    const std::uint64_t run = ++run_;
    if (applyTask_)
        applyTask_->cancel();
    // Must be set before the timer starts, since fetchTimerHandler stops the timer on a tick that
    // finds it false.
    opContinues = true;
    vuvavi->lastRequestedId = ids->second;
    if (pollsFromApply())
        startFetchTimer();
    VestiroEventsKeeper::shared().logEvent(EventName::creationStart, EventParameters{{"itemId", ids->second}});
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    applyTask_ = webService->applyEffect(params, [weak, run](auto outcome) {
        if (!outcome)
            return;
        dispatch::DispatchQueue::main().async([weak, run, outcome = std::move(*outcome)] {
            auto self = weak.lock();
            if (!self || !self->isCurrentRun(run))
                return;
            // Lets the timer's ticks through, as they wait until repliedRun_ equals run_. The
            // failure is noted before handleApplyReply, so canReapply is up to date for whatever
            // that call triggers.
            self->repliedRun_ = run;
            self->noteFailure(outcome);
            self->handleApplyReply(outcome, run);
        });
    });
}

// Pulls the selection into the new list: with 5 effects, index 7 becomes 4 and -1 becomes 0. The
// empty case has to leave first, because std::clamp is undefined when its upper bound, here -1,
// lies below the lower.
bool AIEffectJobVM::takeEffectsList() {
    if (effects.empty()) {
        gotEffectList = false;
        return false;
    }
    tappedIndex = std::clamp(tappedIndex, 0, static_cast<int>(effects.size()) - 1);
    return true;
}

// Treats the job as gone when there is no result and either no response (status 0) or a 404. A
// failure with status 500, for example, leaves the job open to another apply.
template <class T> void AIEffectJobVM::noteFailure(const QuorUtils::RequestOutcome<T>& outcome) {
    const int status = statusOf(outcome.response);
    if (!outcome.result && (status == 0 || status == 404))
        jobLost_ = true;
}

// Once a job counts as lost, applying again is refused until handleUploadUrlReply accepts a new
// one.
bool AIEffectJobVM::canReapply() const {
    return !jobLost_ && gotEffectList && tappedIndex >= 0 && tappedIndex < static_cast<int>(effects.size());
}

void AIEffectJobVM::startFetchTimer() {
    // The old timer is ended before it is replaced; otherwise it would go on ticking with no field
    // left to stop it by.
    if (fetchTimer)
        fetchTimer->invalidate();
    // Held weakly: the job belongs to its screen, and polling for a screen that
    // is gone would only publish to nobody (the destructor stops the timer).
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    fetchTimer = dispatch::Timer::scheduledTimer(stateFetchTime, true, [weak] {
        if (auto self = weak.lock())
            self->fetchTimerHandler();
    });
}

void AIEffectJobVM::stopFetchTimer() {
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    // Stopped here and now, whatever thread this is; the field is cleared on
    // the main queue.
    if (fetchTimer)
        fetchTimer->invalidate();
    // On the main thread this runs at once, so the field is already empty when the call returns.
    onMain([weak] {
        if (auto self = weak.lock()) {
            if (self->fetchTimer)
                self->fetchTimer->invalidate();
            self->fetchTimer.reset();
        }
    });
}

void AIEffectJobVM::fetchTimerHandler() {
    if (!opContinues) {
        fetchCount = 0;
        stopFetchTimer();
        return;
    }
    // Before the apply's reply the image id is the previous job's: polling it
    // could show that job's result, so the tick waits for the reply.
    if (repliedRun_ != run_)
        return;
    if (fetchCount == 0)
        vuvavi->cancelSubscription();
    fetchState();
    ++fetchCount;
}

void AIEffectJobVM::fetchState() {
    if (!aiEffectResponse || !aiEffectResponse->data.correlation_id || !lastImageId) {
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    }
    AIEffectStateFetchparams params(aiEffectResponse->data.correlation_id, lastImageId, operationType_);
    std::weak_ptr<AIEffectJobVM> weak = weakSelf<AIEffectJobVM>();
    // The image id is remembered as sent, because lastImageId may have changed by the time the
    // reply arrives, and handlePollReply compares the two.
    const std::string sent = *lastImageId;
    // fetchTimerHandler raises fetchCount only after this call, so the poll sent at count 0 is
    // number 1 and the one sent at count 2 is number 3.
    const int pollNumber = fetchCount + 1;
    const std::uint64_t run = run_;
    // Finished and empty tasks are dropped before the next is added, so the list doesn't grow with
    // each poll and cancelApply has few left to go through.
    std::erase_if(pollTasks_, [](const QuorUtils::RequestTask& task) {
        return !task || task->state() == net::URLSessionTask::State::completed;
    });
    pollTasks_.push_back(webService->fetchEffectState(params, [weak, sent, pollNumber, run](auto outcome) {
        if (!outcome)
            return;
        dispatch::DispatchQueue::main().async([weak, sent, pollNumber, run, outcome = std::move(*outcome)] {
            auto self = weak.lock();
            if (self && self->isCurrentRun(run))
                self->handlePollReply(outcome, sent, pollNumber, run);
        });
    }));
}

// Runs on the main queue after the caller has checked the run number. A reply without a result
// ends the job at once, whatever its poll number.
void AIEffectJobVM::handlePollReply(const QuorUtils::RequestOutcome<LambdaResultResponse>& outcome,
                                    const std::string& sentImageId, int pollNumber, std::uint64_t) {
    // A poll of an apply that has already ended has nothing left to say.
    if (!opContinues)
        return;
    noteFailure(outcome);
    if (!outcome.result) {
        endPolling();
        publish(EffectJobOutcome::error);
        if (logsFailedPoll())
            logCreationFailed();
        return;
    }
    const auto& data = outcome.result->data;
    // A result counts only if it belongs to the current image id and brings at least one URL. That
    // URL must be set before handleSubState, because a completed sub-state leads to
    // handleCompleted, which reads it.
    if (lastImageId == sentImageId && !data.signed_urls.empty()) {
        vuvavi->finalSignedUrl = data.signed_urls.front();
        handleSubState(toLambdaSubState(data.process.sub_state));
    }
    // The third reply ends the job; a result in it still counts.
    if (pollNumber >= 3 && opContinues) {
        endPolling();
        publish(EffectJobOutcome::error);
    }
}

// Ends the running apply without publishing an outcome. Raising run_ first outdates replies that
// are already queued and that cancelling their tasks can't call back.
void AIEffectJobVM::cancelApply() {
    ++run_;
    if (applyTask_)
        applyTask_->cancel();
    for (const auto& task : pollTasks_)
        if (task)
            task->cancel();
    pollTasks_.clear();
    vuvavi->cancel();
    endPolling();
}

}  // namespace QuorAIEditorFlow
