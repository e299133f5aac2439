/*
 * Publishes the view states of a photo import and finds out whether the day's limit is reached.
 * Each limit check first builds a request, in most cases from the first person in FaceSwapKeeper
 * and the collection's styles in the remote config, then passes it to checkDailyLimit. That sends
 * the request and publishes one of the two limit kinds on the main queue. The keeper is shared
 * state read afresh at each step, so the person, the picked ids and the collection have to be in
 * place before a check starts.
 */
#include "QuorAITrainedFlow/import/ImportPhotoVM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"

#include "core/Json.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::AIAvatarProcessParams;
using QuorVestiroCore::AIAvatarSelectionParams;
using QuorVestiroCore::QuorAISignUrlParams;
using Kind = ImportPhotoViewState::Kind;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added.
const char* toString(ImportPhotoViewState::Kind kind) {
    switch (kind) {
    case Kind::progress: return "progress";
    case Kind::notEnoughPhoto: return "notEnoughPhoto";
    case Kind::notHaveFaces: return "notHaveFaces";
    case Kind::success: return "success";
    case Kind::dailyLimitFull: return "dailyLimitFull";
    case Kind::dailyLimitOk: return "dailyLimitOk";
    }
    return "";
}

namespace {

QuorAISignUrlParams limitParams(const char* operationType) {
    QuorAISignUrlParams params;
    params.user_id = QuorAnalytics::AnalyticsManager::shared().userId();
    params.operation_type = operationType;
    return params;
}

} // namespace

ImportPhotoVM::ImportPhotoVM() : webService(std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2)) {}

std::shared_ptr<FaceSwapPerson> ImportPhotoVM::importTarget() const { return FaceSwapKeeper::shared().firstPerson(); }

// Each call installs a new immutable state instead of changing the old one, so whoever still holds
// the earlier state keeps its kind and counts.
void ImportPhotoVM::publish(Kind kind, int count, int total) {
    state = std::make_shared<const ImportPhotoViewState>(kind, count, total);
}

void ImportPhotoVM::publishProgress(int picked) { publish(Kind::progress, picked); }
void ImportPhotoVM::publishNotEnoughPhoto(int picked) { publish(Kind::notEnoughPhoto, picked); }
void ImportPhotoVM::publishNotHaveFaces(int accepted, int picked) { publish(Kind::notHaveFaces, accepted, picked); }
void ImportPhotoVM::publishSuccess() { publish(Kind::success); }

// The styles are read and decoded again on each call. A collection named "summer" is looked up as
// "summer_selections"; no collection or data that does not decode gives nullopt.
std::optional<std::vector<AIAvatarSelectionParams>> ImportPhotoVM::selectionsForCollection() const {
    const auto& collection = FaceSwapKeeper::shared().collection;
    if (!collection)
        return std::nullopt;
    auto data = QuorAnalytics::RemoteConfigManager::shared().remoteConfig().configValue(*collection + "_selections").dataValue();
    auto decoded = core::JSONDecoder().decode<std::vector<AIAvatarSelectionParams>>(data);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

// Nullopt means that there is no person or no picked ids, or that the styles could not be read.
// Styles that were read but do not match give an empty list instead, and the request is then still
// built. Gender is compared as stored, before limitJob applies its "male" default, so a person
// without a gender does not match styles marked "male".
std::optional<std::vector<AIAvatarSelectionParams>> ImportPhotoVM::matchingSelections() const {
    auto person = FaceSwapKeeper::shared().firstPerson();
    if (!person || !person->selectedIds)
        return std::nullopt;
    auto selections = selectionsForCollection();
    if (!selections)
        return std::nullopt;
    std::vector<AIAvatarSelectionParams> matching;
    for (auto& selection : *selections)
        if (selection.gender == person->gender)
            matching.push_back(std::move(selection));
    return matching;
}

std::optional<AIAvatarProcessParams> ImportPhotoVM::limitJob(bool withCounts) const {
    auto matching = matchingSelections();
    if (!matching)
        return std::nullopt;
    // Neither the person nor selectedIds is checked again, because matchingSelections gives a
    // value only when both are there. This holds as long as the keeper is not changed between the
    // two reads.
    auto person = FaceSwapKeeper::shared().firstPerson();
    AIAvatarProcessParams job;
    job.input_image_count = static_cast<std::int64_t>(person->selectedIds->size());
    job.gender = person->gender.value_or("male");
    for (const auto& selection : *matching) {
        AIAvatarSelectionParams reduced;
        reduced.prompt_id = selection.prompt_id;
        if (withCounts)
            reduced.output_image_count = selection.output_image_count;
        job.selection.push_back(std::move(reduced));
    }
    return job;
}

// The operation type and the member that is filled belong together: "vestiro" goes with
// params.vestiro, as "ai-mix" does with params.ai_mix below.
std::optional<QuorAISignUrlParams> ImportPhotoVM::vestiroLimitParams() const {
    auto job = limitJob(true);
    if (!job)
        return std::nullopt;
    auto params = limitParams("vestiro");
    params.vestiro = std::move(*job);
    return params;
}

std::optional<QuorAISignUrlParams> ImportPhotoVM::aiMixLimitParams() const {
    auto job = limitJob(false);
    if (!job)
        return std::nullopt;
    auto params = limitParams("ai-mix");
    params.ai_mix = std::move(*job);
    return params;
}

// The videos come from the first person's matching styles, while the people list covers everyone
// in the keeper. With 12 ids for the first person and a null second entry, the counts sent are 12
// and 0, and the second goes out as "male" without a skin colour.
std::optional<QuorAISignUrlParams> ImportPhotoVM::aiMixVideoLimitParams() const {
    auto matching = matchingSelections();
    if (!matching)
        return std::nullopt;
    QuorVestiroCore::AIMixVideoProcessParams job;
    // The lists are optionals, so each needs a vector before anything is pushed through it; using
    // -> on an empty optional is undefined.
    job.video_ids = std::vector<std::string>{};
    for (const auto& selection : *matching)
        job.video_ids->push_back(selection.prompt_id.value_or(""));
    job.people = std::vector<QuorVestiroCore::QuorAIServicePerson>{};
    for (const auto& person : FaceSwapKeeper::shared().people) {
        QuorVestiroCore::QuorAIServicePerson p;
        p.input_image_count = person && person->selectedIds ? static_cast<std::int64_t>(person->selectedIds->size()) : 0;
        p.skin_color = person ? person->skin : std::nullopt;
        p.gender = person && person->gender ? *person->gender : "male";
        job.people->push_back(std::move(p));
    }
    auto params = limitParams("ai-mix-video");
    params.ai_mix_video = std::move(job);
    return params;
}

// Takes no person or collection from the keeper, so unlike the other three builders it gives a
// request in any state of the flow.
QuorAISignUrlParams ImportPhotoVM::faceSwapLimitParams() {
    QuorVestiroCore::FaceswapProcessParams job;
    job.collection_id = "90s-year-book";
    QuorVestiroCore::QuorAIServicePerson person;
    person.input_image_count = 0;
    person.skin_color = "caucasian skin";
    person.gender = "male";
    job.people = std::vector{person};
    auto params = limitParams("face-swap-image");
    params.face_swap_image = std::move(job);
    return params;
}

void ImportPhotoVM::checkDailyLimitVestiro() { checkDailyLimit(vestiroLimitParams()); }
void ImportPhotoVM::checkDailyLimitAIMix() { checkDailyLimit(aiMixLimitParams()); }
void ImportPhotoVM::checkDailyLimitAIMixVideo() { checkDailyLimit(aiMixVideoLimitParams()); }
void ImportPhotoVM::checkDailyLimitFaceSwap() { checkDailyLimit(faceSwapLimitParams()); }

void ImportPhotoVM::checkDailyLimit(std::optional<QuorAISignUrlParams> params) {
    // The closures hold the view model weakly, so a pending check does not keep it alive. The
    // object must already be owned by a shared_ptr, otherwise this pointer is empty and the answer
    // is dropped.
    std::weak_ptr<VestiroBaseVM> weak = weak_from_this();
    auto answer = [weak](Kind kind) {
        // Even the early return below answers through the queue, so the state is set on the main
        // queue and not inside the caller's own call.
        dispatch::DispatchQueue::main().async([weak, kind] {
            if (auto self = std::static_pointer_cast<ImportPhotoVM>(weak.lock()))
                self->publish(kind);
        });
    };
    // The screen waits under its overlay for an answer, so every way out gives one.
    if (!params || !webService) {
        answer(Kind::dailyLimitOk);
        return;
    }
    // The service is captured by shared_ptr so that the discard can still be sent when the view
    // model has gone by the time the reply comes.
    webService->requestUploadUrls(
        *params, [answer, service = webService, operationType = params->operation_type.value_or("")](
                     std::optional<QuorUtils::RequestOutcome<QuorVestiroCore::AIVestiroResponse>> outcome) {
            // A missing outcome, a missing response or another status such as 500 all give false,
            // so a failed check lets the user go on.
            const bool full = outcome && outcome->response && outcome->response->statusCode == 429;
            // Answered before the discard, whose result is ignored, so the screen does not wait
            // for that second request.
            answer(full ? Kind::dailyLimitFull : Kind::dailyLimitOk);
            // The check only asks; the job the platform set up for it is given
            // back, so no unused job is left behind.
            if (outcome && outcome->result && outcome->result->data.correlation_id)
                service->discardOperation(*outcome->result->data.correlation_id, operationType, [](bool) {});
        });
}

} // namespace QuorAITrainedFlow
