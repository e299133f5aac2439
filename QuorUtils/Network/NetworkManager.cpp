/*
 * Sends requests through a URL session and adds the client's own headers on the way. send builds
 * the request and passes it to data, which lets addingClientHeaders add the secret, the additional
 * headers and the API version; send then reduces the answer to success or failure. The signing
 * provider is one for all managers and guarded by signerMutex, while the additional headers belong
 * to a single manager under its mutex_. download sends its request as given, without these
 * headers.
 */
#include "QuorUtils/Network/NetworkManager.hpp"

#include "QuorUtils/Security/CryptoUtils.hpp"
#include "QuorUtils/Security/QRVUtils.hpp"

namespace QuorUtils {

namespace {
// Signs with the key holder's key; no key installed means no header at all.
ApiSecretSignature signWithInstalledKey() {
    auto key = QRVUtils::shared().apiKey();
    if (!key)
        return {};
    return ApiSecretSignature{true, CryptoUtils::makeApiSecret(*key)};
}

// Has to be held while the reference from signer() is in use, for reading as well as for replacing
// the provider.
std::mutex signerMutex;
ApiSecretProvider& signer() {
    static ApiSecretProvider provider = signWithInstalledKey;
    return provider;
}
} // namespace

std::shared_ptr<net::URLSession> makeDefaultSession() {
    auto config = net::URLSessionConfiguration::defaultConfiguration();
    config.timeoutIntervalForRequest = 45;
    config.requestCachePolicy = net::CachePolicy::useProtocolCachePolicy;
    return std::make_shared<net::URLSession>(config);
}

NetworkManager& NetworkManager::shared() {
    // The shared session lives for the whole run, so it is not owned here.
    static NetworkManager manager(
        std::shared_ptr<net::URLSession>(&net::URLSession::shared(), [](net::URLSession*) {}), std::nullopt);
    return manager;
}

NetworkManager::NetworkManager(std::shared_ptr<net::URLSession> urlSession, std::optional<int> apiVersion)
    : urlSession_(std::move(urlSession)), apiVersion_(apiVersion) {}

NetworkManager::NetworkManager(std::optional<int> apiVersion)
    : NetworkManager(std::make_shared<net::URLSession>(), apiVersion) {}

void NetworkManager::setApiSecretProvider(ApiSecretProvider provider) {
    std::lock_guard lock(signerMutex);
    // An empty provider brings back the built-in signing, so signer() is not left holding an empty
    // function.
    signer() = provider ? std::move(provider) : ApiSecretProvider(signWithInstalledKey);
}

void NetworkManager::setAdditionalHeader(std::optional<std::string> value, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (value)
        additionalHeaders_[key] = std::move(*value);
    else
        additionalHeaders_.erase(key);
}

HTTPHeaders NetworkManager::additionalHeaders() const {
    std::lock_guard lock(mutex_);
    return additionalHeaders_;
}

net::URLRequest NetworkManager::addingClientHeaders(net::URLRequest request) const {
    ApiSecretProvider provider;
    {
        // The provider is copied under the lock and called after its release, so slow signing does
        // not hold up other threads and a provider may itself call setApiSecretProvider without a
        // deadlock.
        std::lock_guard lock(signerMutex);
        provider = signer();
    }
    if (provider) {
        auto signature = provider();
        if (signature.hasKey)
            request.setValue(signature.value, "x-api-secret");
    }
    for (const auto& [name, value] : additionalHeaders())
        request.addValue(value, name);
    // Checked last, so a version already set under this exact name by the request or the
    // additional headers is kept.
    if (apiVersion_ && !request.headers.containsExactly("x-api-version"))
        request.setValue(std::to_string(*apiVersion_), "x-api-version");
    return request;
}

RequestTask NetworkManager::data(net::URLRequest request, net::DataCompletion completion) {
    return urlSession_->data(addingClientHeaders(std::move(request)), std::move(completion));
}

RequestTask NetworkManager::download(net::URLRequest request, net::DownloadCompletion completion) {
    return urlSession_->download(std::move(request), std::move(completion));
}

// A cancelled request completes with nullopt and a transport failure with an error. Any HTTP
// answer counts as a value: 204 gives true, and 404 gives false with its response attached.
RequestTask NetworkManager::send(const RequestProviding& request, RequestCompletion<bool> completion) {
    return data(request.urlRequest(), [completion = std::move(completion)](auto outcome) {
        if (!outcome) {
            if (outcome.error().isCancelled())
                completion(std::nullopt);
            else
                completion(RequestOutcome<bool>{std::unexpected(transportFailure(outcome.error())), std::nullopt,
                                                outcome.error()});
            return;
        }
        int status = outcome->response.statusCode;
        completion(RequestOutcome<bool>{status >= 200 && status <= 299, outcome->response});
    });
}

// Works on the whole session, so on the shared manager it also reaches tasks that other code
// started on the shared session.
void NetworkManager::cancelAllRequests() {
    urlSession_->getAllTasks([](std::vector<net::URLSessionTaskPtr> tasks) {
        for (auto& task : tasks)
            task->cancel();
    });
}

} // namespace QuorUtils
