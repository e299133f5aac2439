#pragma once

#include "QuorUtils/Network/EndPointType.hpp"
#include "QuorUtils/Network/ServiceError.hpp"
#include "core/Json.hpp"
#include "net/URLSession.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace QuorUtils {

// The outcome of a REST call that was not cancelled.
template <class T> struct RequestOutcome {
    std::expected<T, ServiceError> result;
    std::optional<net::HTTPURLResponse> response;
    // The transport's error behind a networkError, so callers can tell a
    // server that did not answer in time from a network that is not there.
    std::optional<net::URLError> transportError = std::nullopt;
};

// Nothing means the transfer was cancelled; callers then do nothing.
template <class T> using RequestCompletion = std::function<void(std::optional<RequestOutcome<T>>)>;

// Cancel through the task; nullptr when nothing was started.
using RequestTask = net::URLSessionTaskPtr;

// What the request signer gives for one request.
struct ApiSecretSignature {
    // No key installed: no signature header at all.
    bool hasKey = false;
    // The signature, or nothing when it could not be built.
    std::optional<std::string> value;
};
using ApiSecretProvider = std::function<ApiSecretSignature()>;

// A transfer that failed: a reply past its size limit (the session's 4 MiB
// for a JSON answer, or the request's own) says so; any other is a
// networkError.
inline ServiceError transportFailure(const net::URLError& error) {
    return error.code == net::URLError::Code::dataLengthExceedsMaximum ? ServiceError::replyTooLarge()
                                                                       : ServiceError::networkError();
}

// The outcome mapping of a REST call: cancelled transfers give nothing, other
// transport errors networkError; otherwise the body decides, not the status: a
// service error body is a failure, else the body decoded as T is the value.
template <class T>
std::optional<RequestOutcome<T>> handleResponse(const std::optional<core::Data>& data,
                                                const std::optional<net::HTTPURLResponse>& response,
                                                const std::optional<net::URLError>& error) {
    if (error) {
        if (error->isCancelled())
            return std::nullopt;
        return RequestOutcome<T>{std::unexpected(transportFailure(*error)), response, *error};
    }
    if (response && data) {
        const auto& decoder = core::JSONDecoder::shared();
        if (auto body = decoder.decode<ErrorResponse>(*data)) {
            if (body->error.key)
                if (auto code = core::fromString<ApiSecretErrorCode>(*body->error.key))
                    return RequestOutcome<T>{std::unexpected(ServiceError::apiSecretError(*code)), response};
            return RequestOutcome<T>{std::unexpected(ServiceError::generalError(body->error.message)),
                                     response};
        }
        if (auto value = decoder.decode<T>(*data))
            return RequestOutcome<T>{std::move(*value), response};
        return RequestOutcome<T>{std::unexpected(ServiceError::wrongDataFormat()), response};
    }
    return RequestOutcome<T>{std::unexpected(ServiceError::generalError()), std::nullopt};
}

// The interface service objects hold, so they can be given another client.
class NetworkManaging {
public:
    virtual ~NetworkManaging() = default;

    // A value stores or replaces the header; nothing removes it.
    virtual void setAdditionalHeader(std::optional<std::string> value, const std::string& key) = 0;
    // Sends the request with the client's headers; the outcome is the
    // transport's, status codes unexamined.
    virtual RequestTask data(net::URLRequest request, net::DataCompletion completion) = 0;
    // Downloads the request as it is, without the client's headers.
    virtual RequestTask download(net::URLRequest request, net::DownloadCompletion completion) = 0;
    // Whether the server accepted the request (a 2xx status), undecoded.
    virtual RequestTask send(const RequestProviding& request, RequestCompletion<bool> completion) = 0;
    virtual void cancelAllRequests() = 0;

    // Sends the request and decodes the answer as T.
    template <class T>
    RequestTask request(const RequestProviding& provider, RequestCompletion<T> completion) {
        return data(provider.urlRequest(), [completion = std::move(completion)](auto outcome) {
            if (outcome)
                completion(handleResponse<T>(std::move(outcome->data), outcome->response, std::nullopt));
            else
                completion(handleResponse<T>(std::nullopt, std::nullopt, outcome.error()));
        });
    }
};

// A session for the service clients: 45 seconds of idle time per request. A
// new session on every call.
std::shared_ptr<net::URLSession> makeDefaultSession();

// The REST client behind every maker service. Completions run on the
// session's delegate queue, never moved to the main thread.
class NetworkManager : public NetworkManaging {
public:
    // Over the process's shared session, without API version or headers.
    static NetworkManager& shared();

    NetworkManager(std::shared_ptr<net::URLSession> urlSession, std::optional<int> apiVersion);
    // Over a session of its own with the default configuration.
    explicit NetworkManager(std::optional<int> apiVersion);

    // The request signer, process-wide like its key holder. By default it signs
    // with the key installed in QRVUtils; nullptr restores that default.
    static void setApiSecretProvider(ApiSecretProvider provider);

    void setAdditionalHeader(std::optional<std::string> value, const std::string& key) override;
    RequestTask data(net::URLRequest request, net::DataCompletion completion) override;
    RequestTask download(net::URLRequest request, net::DownloadCompletion completion) override;
    RequestTask send(const RequestProviding& request, RequestCompletion<bool> completion) override;
    void cancelAllRequests() override;

    HTTPHeaders additionalHeaders() const;
    const std::shared_ptr<net::URLSession>& urlSession() const { return urlSession_; }
    std::optional<int> apiVersion() const { return apiVersion_; }

    // The request as it goes out: signature, additional headers, version.
    net::URLRequest addingClientHeaders(net::URLRequest request) const;

private:
    mutable std::mutex mutex_;
    HTTPHeaders additionalHeaders_;
    std::shared_ptr<net::URLSession> urlSession_;
    std::optional<int> apiVersion_;
};

} // namespace QuorUtils
