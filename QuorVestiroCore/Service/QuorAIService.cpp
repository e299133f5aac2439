/*
 * Sends the AI jobs' requests through one network manager. Requests with a JSON answer are built
 * by QuorvaneAPI and go through send, uploads go through exchange, and the cancel builds its own
 * URL. All of them pass scoped, which adds the current API key only when the URL lies under that
 * key's prefixes. The key is shared state behind a mutex, set by the effect apply and the device
 * registration just before they send.
 */
#include "QuorVestiroCore/Service/QuorAIService.hpp"

#include "QuorAnalytics/Support/Console.hpp"
#include "QuorUtils/Extensions/EncodableExtensions.hpp"
#include "QuorVestiroCore/Service/QuorvaneAPI.hpp"


namespace QuorVestiroCore {

namespace {

// A URL lies under a base when it is the base or continues it with a path,
// query or fragment: "/ai/platform" does not cover "/ai/platformer".
bool isUnder(const std::string& url, const std::string& base) {
    // An empty base has to be turned down first: every string starts with "", so an unset host
    // would otherwise cover any URL.
    if (base.empty() || !url.starts_with(base))
        return false;
    // An exact match has no next character to judge, so it is settled before the lookup below.
    if (url.size() == base.size())
        return true;
    // The first character after the base decides. With the base "/ai/platform" (12 characters),
    // "/ai/platform/x" has '/' at index 12 and passes, while "/ai/platformer" has 'e' and fails. A
    // base that ends in '/' already closes its path segment, so whatever follows it passes.
    char next = url[base.size()];
    return next == '/' || next == '?' || next == '#' || base.back() == '/';
}

} // namespace

QuorAIService::QuorAIService(std::shared_ptr<QuorUtils::NetworkManaging> networkManager,
                             std::optional<int> apiVersion, AIServiceHosts hosts)
    : networkManager_(std::move(networkManager)), hosts_(std::move(hosts)) {
    // Tests the member, because the parameter has been moved from by now. apiVersion matters only
    // on this path; a manager handed in is used as it is.
    if (!networkManager_)
        networkManager_ = std::make_shared<QuorUtils::NetworkManager>(QuorUtils::makeDefaultSession(), apiVersion);
}

void QuorAIService::setKey(std::string value, std::vector<std::string> prefixes) {
    std::lock_guard lock(keyMutex_);
    // There is room for one key only. Value and prefixes are replaced together under the lock, so
    // a request cannot get the new value with the old prefixes.
    key_ = ScopedKey{std::move(value), std::move(prefixes)};
}

net::URLRequest QuorAIService::scoped(net::URLRequest request) const {
    std::lock_guard lock(keyMutex_);
    // Without a key or a URL there is nothing to match, and the request leaves unchanged.
    if (!key_ || !request.url)
        return request;
    for (const auto& prefix : key_->prefixes)
        if (isUnder(request.url->absoluteString(), prefix)) {
            request.setValue(key_->value, "x-api-key");
            // One match is enough, as all prefixes share the same key value.
            break;
        }
    return request;
}

QuorUtils::RequestTask QuorAIService::requestUploadUrls(const QuorAISignUrlParams& params,
                                                        Completion<AIVestiroResponse> completion) {
    return send<AIVestiroResponse>(QuorvaneAPI::newFaceSwapSignUrl(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::requestEffectUploadUrl(const QuorAISignUrlParams& params,
                                                             Completion<AIEffectResponse> completion) {
    return send<AIEffectResponse>(QuorvaneAPI::aiEffectUrls(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::applyEffect(const AIEffectApplyParams& params,
                                                  Completion<AIEffectApplyResponse> completion) {
    // The gateway key stays with the platform's hosts, never with signed
    // storage URLs or the events service.
    setKey(hosts_.gatewayKey, {hosts_.platformURL, hosts_.superResolutionURL});
    // Has to follow setKey: send runs scoped at once, and a key set later would miss this request.
    return send<AIEffectApplyResponse>(QuorvaneAPI::aiEffectApply(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::applySuperResolution(const AIEffectApplyParams& params,
                                                           Completion<AIEffectApplyResponseWithoutData> completion) {
    // Sets no key itself. The header depends on the key that an earlier applyEffect or
    // registerUserDevice left in this service.
    return send<AIEffectApplyResponseWithoutData>(QuorvaneAPI::superResApply(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::fetchEffectState(const AIEffectStateFetchparams& params,
                                                       Completion<LambdaResultResponse> completion) {
    return send<LambdaResultResponse>(QuorvaneAPI::aiEffectStateFetch(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::fetchResult(const VestiroResultParams& params,
                                                  Completion<AIResultResponse> completion) {
    return send<AIResultResponse>(QuorvaneAPI::vestiroResultCheck(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::registerUserDevice(const EventsUserDeviceParams& params,
                                                         Completion<AIResultResponse> completion) {
    // Takes the place of a gateway key set earlier; from here scoped matches against the events
    // base alone.
    setKey(hosts_.platformKey, {hosts_.eventsURL});
    return send<AIResultResponse>(QuorvaneAPI::eventsUserDevice(params, hosts_), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::exchange(net::URLRequest request, BoolCompletion completion) {
    // Signed storage URLs pass through scoped too, but get no key unless they lie under one of its
    // prefixes.
    return networkManager_->data(scoped(std::move(request)), [completion = std::move(completion)](auto outcome) {
        // A refused upload or cancel (an expired URL's 403, say) is no success.
        completion(outcome && outcome->response.statusCode / 100 == 2);
    });
}

QuorUtils::RequestTask QuorAIService::uploadJPEG(const core::Data& data, const core::URL& url,
                                                 BoolCompletion completion) {
    net::URLRequest request(url, net::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "PUT";
    request.setValue("application/jpeg", "Content-Type");
    request.httpBody = data;
    return exchange(std::move(request), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::uploadData(const core::Data& data, const core::URL& url,
                                                 BoolCompletion completion) {
    net::URLRequest request(url, net::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "PUT";
    request.httpBody = data;
    return exchange(std::move(request), std::move(completion));
}

QuorUtils::RequestTask QuorAIService::discardOperation(const std::string& correlationId,
                                                       const std::string& operationType, BoolCompletion completion) {
    auto url = core::URL::parse(hosts_.platformURL + "/image-process/state-fetching/cancel");
    if (!url) {
        // The completion runs here, before the method returns, and the task is null. A caller must
        // be ready for both.
        completion(false);
        return nullptr;
    }
    auto parameters = QuorUtils::asDictionary(DiscardAIOpParams{correlationId, operationType});
    auto components = core::URLComponents::parse(url->absoluteString());
    if (components) {
        std::vector<core::URLQueryItem> items;
        // Strings are taken as they are because dump would put JSON quotes around them: abc would
        // go out as "abc" with the quotes. Other values have no plain string and are dumped.
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            items.push_back({it.key(), it->is_string() ? it->get<std::string>() : it->dump()});
        components->setQueryItems(items);
        if (auto withQuery = components->url())
            url = withQuery;
    }
    net::URLRequest request(url, net::CachePolicy::useProtocolCachePolicy, 60);
    // The parameters travel in the query; no body is set.
    request.httpMethod = "PATCH";
    return networkManager_->data(scoped(std::move(request)), [completion = std::move(completion)](auto outcome) {
        // Without an outcome there is no status to read, so this test has to come before the log
        // line.
        if (!outcome) {
            completion(false);
            return;
        }
        // The status only: the response's headers and address are not for the console.
        QuorAnalytics::consoleLog("QuorVestiroCore", "Discard Response: " + std::to_string(outcome->response.statusCode));
        completion(outcome->response.statusCode / 100 == 2);
    });
}

} // namespace QuorVestiroCore
