/*
 * Builds the records for starting and polling a super-resolution job and interprets the replies;
 * it keeps no state, so callers carry the correlation and image ids between steps.
 */
#include "QuorVestiroCore/Service/SuperResolutionSteps.hpp"

namespace QuorVestiroCore {

namespace {
// Shared by the request and the poll, so both name the same operation.
constexpr const char* kOperation = "super-res";
}

AIEffectApplyParams superResolutionRequest(const std::optional<std::string>& imagePath,
                                           const std::optional<std::string>& corrId) {
    // An absent correlation is sent as an empty text here, whereas superResolutionPoll then
    // refuses to build a poll for it.
    return AIEffectApplyParams(imagePath, std::nullopt, corrId.value_or(""), std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, kOperation);
}

bool refusedForInvalidAuth(const QuorUtils::ServiceError& error) {
    return error.kind == QuorUtils::ServiceError::Kind::apiSecretError &&
           error.code == QuorUtils::ApiSecretErrorCode::invalidAuthMessage;
}

std::optional<AIEffectStateFetchparams> superResolutionPoll(const std::optional<std::string>& corrId,
                                                            const std::optional<std::string>& imageId) {
    if (!corrId || !imageId)
        return std::nullopt;
    return AIEffectStateFetchparams(corrId, imageId, kOperation);
}

bool superResolutionFinished(const LambdaResultResponse& answer, const std::optional<std::string>& current,
                             const std::string& sent) {
    const auto& data = answer.data;
    // An empty `current` never equals `sent`, so an answer arriving after the wait was dropped
    // does not count.
    return toLambdaSubState(data.process.sub_state) == VestiroLambdaSubState::PROCESS_COMPLETED && current == sent &&
           !data.signed_urls.empty();
}

} // namespace QuorVestiroCore
