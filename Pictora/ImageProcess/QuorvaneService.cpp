#include "Pictora/ImageProcess/QuorvaneService.hpp"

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

std::string QuorvaneAPI::path() const {
    switch (kind_) {
    case Case::aiFilterUploadData:
        return host_ + "/image-process/signed-url";
    case Case::aiFilterResultCheck:
        return host_ + "/image-process/state-fetching";
    case Case::aiFilterApply:
        return host_ + "/image-process/apply-filter";
    }
    return host_;
}

QuorUtils::HTTPMethod QuorvaneAPI::httpMethod() const {
    return kind_ == Case::aiFilterResultCheck ? QuorUtils::HTTPMethod::GET : QuorUtils::HTTPMethod::POST;
}

QuorUtils::HTTPTask QuorvaneAPI::task() const {
    auto encoding = kind_ == Case::aiFilterResultCheck ? QuorUtils::ParameterEncoding::url
                                                       : QuorUtils::ParameterEncoding::json;
    return QuorUtils::HTTPTask::requestWithParameters(parameters_, encoding);
}

} // namespace Pictora
