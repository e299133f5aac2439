// The signed-URL request and the status check of each avatar feature.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/store/JobStatusCheck.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAITrainedFlow {

using Kind = UploadPhotoViewState::Kind;
using QuorVestiroCore::AIAvatarSelectionParams;
using QuorVestiroCore::QuorAIServicePerson;
using QuorVestiroCore::VestiroPathType;

namespace {

using Selections = std::vector<AIAvatarSelectionParams>;

// Kept when the prompt is for the first person's stored gender: an absent
// gender matches only an absent one, and no person counts as no gender.
Selections genderMatching(const Selections& all, const std::optional<std::string>& gender) {
    // The order of the prompts is kept. From a male, a female and a genderless prompt, "male"
    // keeps the first alone and an absent gender keeps the last alone.
    Selections kept;
    for (const auto& s : all)
        if (s.gender == gender)
            kept.push_back(s);
    return kept;
}

// One entry for each person present, in the job's order; null entries are skipped. The default
// gender fills in only for a person without one, and passing no default leaves the gender absent
// in the request.
std::vector<QuorAIServicePerson> peopleOf(const FaceSwapKeeper& job, bool sendSkin,
                                          const std::optional<std::string>& defaultGender) {
    std::vector<QuorAIServicePerson> people;
    for (const auto& person : job.people) {
        if (!person)
            continue;
        QuorAIServicePerson sent;
        sent.input_image_count = static_cast<std::int64_t>(person->photoCount());
        if (sendSkin)
            sent.skin_color = person->skin;
        sent.gender = person->gender ? person->gender : defaultGender;
        people.push_back(std::move(sent));
    }
    return people;
}

} // namespace

// Fills the one parameter block that belongs to the path and leaves the others unset. It changes
// neither the job nor the record, so it can be called just to see what would be sent.
std::optional<UploadPhotoVM::UploadUrlRequest> UploadPhotoVM::makeUploadUrlRequest(VestiroPathType path) const {
    const auto& job = FaceSwapKeeper::shared();
    const auto first = job.firstPerson();
    const std::optional<std::string> firstGender = first ? first->gender : std::nullopt;
    UploadUrlRequest request;
    auto& params = request.params;
    params.user_id = installationUserId();
    params.operation_type = operationTypeOf(std::string(core::toString(path)));

    switch (path) {
    case VestiroPathType::aiAvatar: {
        // No selections means no request at all, unlike an empty list, which still goes out.
        auto remote = selectionsForCollection();
        if (!remote)
            return std::nullopt;
        QuorVestiroCore::AIAvatarProcessParams block;
        block.input_image_count = first ? static_cast<std::int64_t>(first->photoCount()) : 0;
        // The default applies to the sent gender only; the prompts below are filtered by the
        // stored one, which may be absent.
        block.gender = firstGender.value_or("male");
        for (const auto& s : genderMatching(*remote, firstGender)) {
            // Only the prompt id and the image count are sent. The record keeps the full,
            // unfiltered list, whose other fields would be lost if the reduced one were stored.
            AIAvatarSelectionParams reduced;
            reduced.prompt_id = s.prompt_id;
            reduced.output_image_count = s.output_image_count;
            block.selection.push_back(std::move(reduced));
        }
        block.model_id = job.modelId;
        params.vestiro = std::move(block);
        request.keptSelections = std::move(remote);
        break;
    }
    case VestiroPathType::aiMix:
    case VestiroPathType::aiMixVideo: {
        auto remote = selectionsForCollection();
        if (!remote)
            return std::nullopt;
        // A version 2 job sends every prompt of the collection; otherwise the first person's
        // gender filters them. Unlike the avatar path, the record then keeps this same filtered
        // list.
        Selections mix = job.isVersion2() ? *remote : genderMatching(*remote, firstGender);
        if (path == VestiroPathType::aiMix) {
            QuorVestiroCore::AIAvatarProcessParams block;
            // Copied rather than moved, because mix is still needed for keptSelections below.
            block.selection = mix;
            block.people = peopleOf(job, true, std::nullopt);
            params.ai_mix = std::move(block);
        } else {
            QuorVestiroCore::AIMixVideoProcessParams block;
            std::vector<std::string> ids;
            // Video jobs send bare ids. A selection without a prompt id becomes an empty string,
            // so the ids stay in step with the kept selections.
            for (const auto& s : mix)
                ids.push_back(s.prompt_id.value_or(""));
            block.video_ids = std::move(ids);
            block.people = peopleOf(job, true, "male");
            params.ai_mix_video = std::move(block);
        }
        request.keptSelections = std::move(mix);
        break;
    }
    case VestiroPathType::animateDiff: {
        // This path needs a first person with a selection list, and counts the photos from that
        // list.
        if (!first || !first->selectedIds)
            return std::nullopt;
        QuorVestiroCore::AnimateDiffProcessParams block;
        block.input_image_count = static_cast<std::int64_t>(first->selectedIds->size());
        block.skin_color = first->skin;
        block.gender = first->gender;
        block.selection = selectedStyleParams();
        params.animate_diff = std::move(block);
        break;
    }
    case VestiroPathType::faceSwapRoop: {
        QuorVestiroCore::FaceswapProcessParams block;
        // Without a chosen collection this path falls back to a fixed one, while flux below sends
        // an empty id.
        block.collection_id = job.collection.value_or("90s-year-book");
        block.people = peopleOf(job, true, "male");
        params.face_swap_image = std::move(block);
        break;
    }
    case VestiroPathType::flux: {
        QuorVestiroCore::FaceswapProcessParams block;
        block.collection_id = job.collection.value_or("");
        // Flux is the one path using peopleOf that leaves out the skin colour.
        block.people = peopleOf(job, false, "male");
        params.flux_lora = std::move(block);
        break;
    }
    // A path without a signed-URL request ends as operationFailed in sendUploadUrlRequest.
    default: return std::nullopt;
    }
    return request;
}

void UploadPhotoVM::sendUploadUrlRequest(VestiroPathType path) {
    auto request = makeUploadUrlRequest(path);
    // Nothing can be sent (no selections for the collection, a video job
    // without photos): the screen must still hear of it.
    if (!request) {
        publish(Kind::operationFailed);
        return;
    }
    // The kept selections travel with the callback, so the record later gets what was current when
    // the request was built, even if the remote configuration changes meanwhile.
    webService->requestUploadUrls(
        request->params, [weak = weakSelf(), path, kept = std::move(request->keptSelections)](auto outcome) {
            if (!outcome)
                return;
            dispatch::DispatchQueue::main().async([weak, path, kept, outcome = std::move(*outcome)] {
                if (auto self = weak.lock())
                    self->handleUploadUrlResponse(path, kept, outcome);
            });
        });
}

void UploadPhotoVM::handleUploadUrlResponse(VestiroPathType path, const std::optional<Selections>& kept,
                                            const QuorUtils::RequestOutcome<QuorVestiroCore::AIVestiroResponse>& outcome) {
    // The status code is looked at before the decoded result: a 429 or 403 would otherwise end up
    // as the general operationFailed below and the screen could not tell the user why.
    if (outcome.response) {
        if (outcome.response->statusCode == 429) {
            publish(Kind::dailyLimitFull);
            return;
        }
        if (outcome.response->statusCode == 403) {
            publish(Kind::restrictionError);
            return;
        }
    }
    if (!outcome.result) {
        const auto& error = outcome.result.error();
        // Both the kind and the code must match; other service errors are reported as
        // operationFailed.
        const bool invalidAuth = error.kind == QuorUtils::ServiceError::Kind::apiSecretError &&
                                 error.code == QuorUtils::ApiSecretErrorCode::invalidAuthMessage;
        publish(invalidAuth ? Kind::invalidAuth : Kind::operationFailed);
        return;
    }
    const auto& data = outcome.result->data;
    // Without a correlation id the job can be neither stored nor followed; a
    // later job would take over its record.
    if (!data.correlation_id) {
        publish(Kind::operationFailed);
        return;
    }
    // A reused profile's model the service no longer knows: it answers with
    // a new model to train, which needs photos this job has none of, so the
    // job would never start. The profile is let go and the feature starts over.
    auto& job = FaceSwapKeeper::shared();
    const bool withoutPhotos = !job.firstPerson() || job.firstPerson()->photoCount() == 0;
    // A job reusing model "A" goes on when the answer names "A" or no model, and ends here when it
    // names "B". With at least one photo it goes on in either case, since the new model can be
    // trained.
    if (path == VestiroPathType::aiAvatar && job.modelId && withoutPhotos && data.model_id && data.model_id != job.modelId) {
        job.modelId.reset();
        AITrainedFlowKeeper::shared().setVestiroAIProfile(std::nullopt);
        webService->discardOperation(*data.correlation_id, operationTypeOf(std::string(core::toString(path))),
                                     [](bool) {});
        publish(Kind::creationFailed);
        return;
    }
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    // animateDiff keeps its correlation in a session value of its own, so starting such a job
    // leaves the other paths' value alone, and the other way round.
    if (path == VestiroPathType::animateDiff)
        session.vCorrelationId.set(data.correlation_id);
    else
        session.pCorrelationId.set(data.correlation_id);
    QuorVestiroCore::VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::signUrlFinished);
    // Has to come before saveJobStart, whose callback goes on to uploadNextImage and reads
    // uploadUrls and completed_url.
    setUploadUrls(data);
    // For the other paths the record is stored without a model id and without selections, even if
    // the answer names a model.
    const bool keepsModel =
        path == VestiroPathType::aiAvatar || path == VestiroPathType::aiMix || path == VestiroPathType::aiMixVideo;
    // A job that cannot be kept is not started: nothing would find it again.
    const bool direct = keepsModel && data.upload_urls && data.upload_urls->empty();
    saveJobStart(data.correlation_id, keepsModel ? data.model_id : std::nullopt, keepsModel ? kept : std::nullopt,
                 [weak = weakSelf(), direct] {
                     auto self = weak.lock();
                     if (!self)
                         return;
                     if (direct) {
                         self->publish(Kind::checkDirectCreating);
                         return;
                     }
                     self->uploadNextImage();
                     self->publish(Kind::uploadStart);
                 });
}

// These six differ only in the path they pass on; requestUploadUrlsForCurrentPath picks the one
// for the current path.
void UploadPhotoVM::requestVestiroUploadUrls() { sendUploadUrlRequest(VestiroPathType::aiAvatar); }
void UploadPhotoVM::requestAIMixUploadUrls() { sendUploadUrlRequest(VestiroPathType::aiMix); }
void UploadPhotoVM::requestAIMixVideoUploadUrls() { sendUploadUrlRequest(VestiroPathType::aiMixVideo); }
void UploadPhotoVM::requestAnimateDiffUploadUrls() { sendUploadUrlRequest(VestiroPathType::animateDiff); }
void UploadPhotoVM::requestFaceSwapUploadUrls() { sendUploadUrlRequest(VestiroPathType::faceSwapRoop); }
void UploadPhotoVM::requestFluxUploadUrls() { sendUploadUrlRequest(VestiroPathType::flux); }

// A job without a correlation can't be asked about, so the check does nothing until saveJobStart
// has set one.
void UploadPhotoVM::checkResult(const std::string& operationType, const std::string& completionSubState) {
    if (!currentResult || !currentResult->correlation)
        return;
    QuorVestiroCore::VestiroResultParams query(operationType, *currentResult->correlation);
    // The record asked about is captured along with the query, because currentResult may be
    // another one by the time the answer arrives; endJob compares the two.
    webService->fetchResult(query, [weak = weakSelf(), completionSubState, asked = currentResult](auto outcome) {
        if (!outcome)
            return;
        dispatch::DispatchQueue::main().async([weak, completionSubState, asked, outcome = std::move(*outcome)] {
            auto self = weak.lock();
            if (!self)
                return;
            // Tested before the result, so that an ended job is not taken for one still creating.
            // An answer that neither ends the job nor carries a result leaves the record as it was
            // for a later check.
            if (jobHasEnded(outcome))
                self->endJob(asked);
            else if (outcome.result)
                self->handleStatus(completionSubState, *outcome.result);
        });
    });
}

void UploadPhotoVM::endJob(const AIVestiroResultRef& asked) {
    // Told once: a second check in flight, or a job this screen no longer follows, changes nothing.
    if (!asked || asked != currentResult || asked->state != ResultState::creating)
        return;
    storeJobFailed(asked);
    publish(Kind::creationFailed);
}

// Sorts a status answer into three cases: still running, succeeded at some other step, and
// finished with content. Only the last one stores results.
void UploadPhotoVM::handleStatus(const std::string& completionSubState, const QuorVestiroCore::AIResultResponse& response) {
    using State = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::State;
    const auto& process = response.data.process;
    // An answer without a process counts as still running. Going through updateResultState also
    // sets the estimate on the first check and drops a job that has been creating for too long.
    if (!process || process->state != State::SUCCESS) {
        updateResultState(ResultState::creating);
        return;
    }
    // SUCCESS alone is not the end: the sub-state must be exactly the feature's final one and the
    // content must be there. Until then the record is left untouched.
    if (!process->sub_state || core::toString(*process->sub_state) != completionSubState || !response.data.content)
        return;
    // creationCompleted waits for the save, so the screen never announces results that are not on
    // disk; a failed save publishes saveFailed instead.
    completeResult(*response.data.content, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->publish(Kind::creationCompleted);
    });
}

// Each check pairs the service's operation type with the sub-state that ends that feature. The
// text is compared exactly, so a wrong one would leave a finished job waiting; flux ends with a
// sub-state that has no feature prefix.
void UploadPhotoVM::checkVestiroResult() { checkResult("vestiro", "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED"); }
void UploadPhotoVM::checkAIMixResult() { checkResult("ai-mix", "AI_MIX_IMAGES_PROCESS_COMPLETED"); }
void UploadPhotoVM::checkAIMixVideoResult() { checkResult("ai-mix-video", "AI_MIX_VIDEO_PROCESS_COMPLETED"); }
void UploadPhotoVM::checkAnimateDiffResult() { checkResult("animate-diff", "ANIMATE_DIFF_PROCESS_COMPLETED"); }
void UploadPhotoVM::checkFluxResult() { checkResult("flux-lora", "PROCESS_COMPLETED"); }
void UploadPhotoVM::checkFaceSwapResult() { checkResult("face-swap-image", "FACE_SWAP_IMAGE_PROCESS_COMPLETED"); }

} // namespace QuorAITrainedFlow
