#pragma once
// The steps of a 4K save that the result screens share: the request of a
// super-resolution job, what a refused request means, the poll of the job's
// state and what a poll's answer says.

#include "QuorUtils/Network/ServiceError.hpp"
#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Service/AIEffectApplyParams.hpp"

#include <optional>
#include <string>

namespace QuorVestiroCore {

// The job for the picture stored at `imagePath`, under the correlation.
AIEffectApplyParams superResolutionRequest(const std::optional<std::string>& imagePath,
                                           const std::optional<std::string>& corrId);
// Whether a refused request was turned down for the device's clock (the
// user is sent to the date settings) rather than failed.
bool refusedForInvalidAuth(const QuorUtils::ServiceError& error);
// The poll of the job of `imageId`; nothing without a correlation or an image id.
std::optional<AIEffectStateFetchparams> superResolutionPoll(const std::optional<std::string>& corrId,
                                                            const std::optional<std::string>& imageId);
// Whether the answer to the poll for `sent` says the job is through: it has
// completed, the model still waits for that image (`current`) and addresses
// came (the first may still be null: its download then fails).
bool superResolutionFinished(const LambdaResultResponse& answer, const std::optional<std::string>& current,
                             const std::string& sent);

} // namespace QuorVestiroCore
