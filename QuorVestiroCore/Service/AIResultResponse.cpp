/*
 * Works out where a job's pictures are uploaded, which marker URL applies and whether a polled
 * result means the job is done. Values under content take precedence over those at the top level
 * of the reply.
 */
#include "QuorVestiroCore/Service/AIResultResponse.hpp"

namespace QuorVestiroCore {

using Data = AIResultResponse::AIAvatarResultResponseData;

// Uses the first source that applies: people, then grouped URLs, then the top-level list. An empty
// people list is passed over, but a present grouped list is final even when empty. Two people with
// 2 and 3 URLs give 5 targets, in the order of the people.
std::vector<core::URL> AIVestiroResponse::AIVestiroResponseData::uploadTargets() const {
    std::vector<core::URL> targets;
    if (content && content->people && !content->people->empty()) {
        for (const auto& person : *content->people)
            targets.insert(targets.end(), person.upload_urls.begin(), person.upload_urls.end());
        return targets;
    }
    if (content && content->upload_urls) {
        for (const auto& group : *content->upload_urls)
            for (const auto& target : group)
                targets.push_back(target.upload_url);
        return targets;
    }
    if (upload_urls)
        for (const auto& target : *upload_urls)
            targets.push_back(target.upload_url);
    return targets;
}

std::optional<core::URL> AIVestiroResponse::AIVestiroResponseData::markerURL() const {
    if (content && content->completed_url)
        return content->completed_url;
    return completed_url;
}

core::Decoded<Data::FaceSwapResultProcess> Data::FaceSwapResultProcess::decode(const core::JsonReader& r) {
    FaceSwapResultProcess p;
    r.read("correlation_id", p.correlation_id);
    r.read("state", p.state);
    std::string step;
    r.read("sub_state", step);
    // The mapping runs outside the reader, so a text that names no SubState is not recorded in r
    // as an error.
    p.sub_state = core::fromString<SubState>(step);
    return r.result(std::move(p));
}

void Data::FaceSwapResultProcess::encode(core::JsonWriter& w) const {
    w.write("correlation_id", correlation_id);
    w.write("state", state);
    w.write("sub_state", sub_state);
}

void Data::encode(core::JsonWriter& w) const {
    w.write("process", process);
    w.write("content", content);
    w.write("context", context);
    w.write("signed_urls", signed_urls);
}

void AIResultResponse::encode(core::JsonWriter& w) const { w.write("data", data); }

std::optional<Data::SubState> completionSubState(const std::string& operationType) {
    using enum Data::SubState;
    if (operationType == "vestiro")
        return VESTIRO_DREAMBOOTH_PROCESS_COMPLETED;
    if (operationType == "face-swap-image")
        return FACE_SWAP_IMAGE_PROCESS_COMPLETED;
    if (operationType == "animate-diff")
        return ANIMATE_DIFF_PROCESS_COMPLETED;
    if (operationType == "ai-mix")
        return AI_MIX_IMAGES_PROCESS_COMPLETED;
    if (operationType == "ai-mix-video")
        return AI_MIX_VIDEO_PROCESS_COMPLETED;
    // This kind ends in the general PROCESS_COMPLETED, not in a state named after itself.
    if (operationType == "flux-lora")
        return PROCESS_COMPLETED;
    return std::nullopt;
}

// SUCCESS alone is not enough: the sub-state must be the one that ends this kind of job. For
// "ai-mix", SUCCESS with AI_MIX_VIDEO_PROCESS_COMPLETED gives false. An operation type that
// completionSubState does not list never finishes.
bool AIResultResponse::finishes(const std::string& operationType) const {
    auto completion = completionSubState(operationType);
    return data.process && completion && data.process->state == Data::State::SUCCESS &&
           data.process->sub_state == *completion;
}

} // namespace QuorVestiroCore
