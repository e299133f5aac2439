/*
 * Builds the request descriptions for the AI services: a factory stores a case tag, its parameters
 * as a JSON dictionary and the hosts. The overrides then derive address, method and encoding from
 * the tag alone, without sending anything. A new case therefore has to be considered in baseURL,
 * path, httpMethod and task together, as each picks its answer separately.
 */
#include "QuorVestiroCore/Service/QuorvaneAPI.hpp"

#include "QuorUtils/Extensions/EncodableExtensions.hpp"

namespace QuorVestiroCore {

using QuorUtils::asDictionary;

QuorvaneAPI QuorvaneAPI::aiEffectUrls(const QuorAISignUrlParams& params, const AIServiceHosts& hosts) {
    return {Case::aiEffectUrls, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::aiEffectApply(const AIEffectApplyParams& params, const AIServiceHosts& hosts) {
    return {Case::aiEffectApply, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::superResApply(const AIEffectApplyParams& params, const AIServiceHosts& hosts) {
    return {Case::superResApply, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::aiEffectStateFetch(const AIEffectStateFetchparams& params, const AIServiceHosts& hosts) {
    return {Case::aiEffectStateFetch, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::newFaceSwapSignUrl(const QuorAISignUrlParams& params, const AIServiceHosts& hosts) {
    return {Case::newFaceSwapSignUrl, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::vestiroResultCheck(const VestiroResultParams& params, const AIServiceHosts& hosts) {
    return {Case::vestiroResultCheck, asDictionary(params), hosts};
}
QuorvaneAPI QuorvaneAPI::eventsUserDevice(const EventsUserDeviceParams& params, const AIServiceHosts& hosts) {
    return {Case::eventsUserDevice, asDictionary(params), hosts};
}

// Must agree with path(): a case that gets a base here needs a relative path there, and a case
// without one needs a full address.
std::optional<core::URL> QuorvaneAPI::baseURL() const {
    if (kind_ == Case::eventsUserDevice)
        return core::URL::parse(hosts_.eventsURL);
    return std::nullopt;
}

std::string QuorvaneAPI::path() const {
    switch (kind_) {
    case Case::aiEffectUrls:
    case Case::newFaceSwapSignUrl:
        // Plain concatenation: a platformURL ending in "/" would give
        // "//image-process/signed-url".
        return hosts_.platformURL + "/image-process/signed-url";
    case Case::aiEffectApply:
        return hosts_.platformURL + "/image-process/apply-filter";
    case Case::superResApply:
        // Taken whole from the hosts, with no suffix added.
        return hosts_.superResolutionURL;
    case Case::aiEffectStateFetch:
    case Case::vestiroResultCheck:
        return hosts_.platformURL + "/image-process/state-fetching";
    case Case::eventsUserDevice:
        // Relative, without a leading slash, because this is the case for which baseURL() supplies
        // the events address.
        return "quorvane/user-devices";
    }
    return {};
}

QuorUtils::HTTPMethod QuorvaneAPI::httpMethod() const {
    switch (kind_) {
    case Case::aiEffectStateFetch:
    case Case::vestiroResultCheck:
        return QuorUtils::HTTPMethod::GET;
    case Case::eventsUserDevice:
        return QuorUtils::HTTPMethod::PUT;
    // A case added to the enum without its own label here becomes a POST.
    default:
        return QuorUtils::HTTPMethod::POST;
    }
}

QuorUtils::HTTPTask QuorvaneAPI::task() const {
    // The same two cases that httpMethod() makes GET, so their parameters travel in the URL; the
    // others, the PUT included, send a JSON body. Keep both lists in step.
    const bool query = kind_ == Case::aiEffectStateFetch || kind_ == Case::vestiroResultCheck;
    const auto encoding = query ? QuorUtils::ParameterEncoding::url : QuorUtils::ParameterEncoding::json;
    // Built in place: passing the factory's defaulted headers through trips a false
    // maybe-uninitialized warning in GCC 12.
    return {parameters_, encoding, std::nullopt};
}

} // namespace QuorVestiroCore
