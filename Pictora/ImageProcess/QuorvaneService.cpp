/*
 * Describes each REST request as a case, a host and a set of parameters, from which the network
 * layer asks for path, method and task. The factories convert their typed record to JSON at once,
 * so the stored request no longer depends on the record's type. ZodadeZEV uses the apply case; the
 * host comes from the caller.
 */
#include "Pictora/ImageProcess/QuorvaneService.hpp"

#include "Pictora/ImageProcess/URLs.hpp"
#include "QuorUtils/Extensions/EncodableExtensions.hpp"

namespace Pictora {

QuorvaneAPI QuorvaneAPI::aiFilterUploadData(LambdaParams params, std::string platformHost) {
    return {Case::aiFilterUploadData, QuorUtils::asDictionary(params), std::move(platformHost)};
}
QuorvaneAPI QuorvaneAPI::aiFilterResultCheck(LambdaStateCheckParams params, std::string platformHost) {
    return {Case::aiFilterResultCheck, QuorUtils::asDictionary(params), std::move(platformHost)};
}
QuorvaneAPI QuorvaneAPI::aiFilterApply(LambdaFilterApplyParams params, std::string platformHost) {
    return {Case::aiFilterApply, QuorUtils::asDictionary(params), std::move(platformHost)};
}
QuorvaneAPI QuorvaneAPI::feedback(FeedbackParams params, std::string feedbackHost) {
    return {Case::feedback, QuorUtils::asDictionary(params), std::move(feedbackHost)};
}

// The host must come without a trailing slash, since each endpoint path begins with one: "h" gives
// "h/image-process/apply-filter".
std::string QuorvaneAPI::path() const {
    switch (kind_) {
    case Case::aiFilterUploadData:
        return host_ + "/image-process/signed-url";
    case Case::aiFilterResultCheck:
        return host_ + "/image-process/state-fetching";
    case Case::aiFilterApply:
        return host_ + "/image-process/apply-filter";
    case Case::feedback:
        return host_ + std::string(core::toString(Endpoint::feedback));
    }
    // Reached just for a value outside the enumeration, as each case returns above.
    return host_;
}

QuorUtils::HTTPMethod QuorvaneAPI::httpMethod() const {
    // The state check is the one GET; a newly added case becomes a POST unless it is named here.
    return kind_ == Case::aiFilterResultCheck ? QuorUtils::HTTPMethod::GET : QuorUtils::HTTPMethod::POST;
}

QuorUtils::HTTPTask QuorvaneAPI::task() const {
    switch (kind_) {
    case Case::aiFilterResultCheck:
        // The parameters of the GET go into the URL.
        return QuorUtils::HTTPTask::requestWithParameters(parameters_, QuorUtils::ParameterEncoding::url);
    case Case::feedback:
        // The request provider labels every body JSON; a form body says what it is.
        return QuorUtils::HTTPTask::requestWithParameters(
            parameters_, QuorUtils::ParameterEncoding::formUrl,
            QuorUtils::HTTPHeaders{{"Content-Type", "application/x-www-form-urlencoded"}});
    // Covers the signed-url and apply cases, and would also take in a new case.
    default:
        return QuorUtils::HTTPTask::requestWithParameters(parameters_, QuorUtils::ParameterEncoding::json);
    }
}

} // namespace Pictora
