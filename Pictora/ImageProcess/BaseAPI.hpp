#pragma once

#include "core/Json.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLError.hpp"
#include "net/URLSession.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Pictora {

// The error body of a function URL, and the failure value of BaseAPI.
struct ErrorMessage {
    std::string title;
    std::string message;

    static core::Decoded<ErrorMessage> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// How a request reached its end, before the body is decoded.
struct FunctionReply {
    enum class Path { success, failure };
    Path path = Path::failure;
    // The raw body for the success path, or the failure value.
    std::optional<core::Data> body;
    ErrorMessage error;
    // Set when no HTTP reply came (unreachable network, refused connection, time-out).
    std::optional<net::URLError> transportError;
};

// The small HTTP layer for function URLs. Every request ends in exactly one
// handler call on the main queue: replies the classic classes leave without a
// handler (no network, no reply, a redirect status, an undecodable success
// body, an empty error body) come to the failure handler with the status code
// as title ("0" without a reply), so callers never wait for nothing.
class BaseAPI {
public:
    using FailureHandler = std::function<void(const ErrorMessage&, const std::optional<net::URLError>&)>;

    static BaseAPI& shared();
    BaseAPI();

    // Whether the network can be reached before anything is sent.
    std::function<bool()> isReachable;

    template <class T>
    void sendRequest(const std::string& method, const std::optional<core::Json>& parameters,
                     const std::string& baseURL, const std::string& path, bool secure,
                     const std::string& acceptedContentType,
                     const std::optional<std::map<std::string, std::string>>& headers,
                     std::function<void(const T&)> onSuccess, FailureHandler onFailure) {
        send(method, parameters, baseURL, path, secure, acceptedContentType, headers,
             [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const FunctionReply& reply) {
                 if (reply.path == FunctionReply::Path::failure) {
                     onFailure(reply.error, reply.transportError);
                     return;
                 }
                 auto value = core::JSONDecoder{}.decode<T>(reply.body.value_or(core::Data{}));
                 if (!value) {
                     onFailure(ErrorMessage{reply.error.title, value.error().description()}, std::nullopt);
                     return;
                 }
                 onSuccess(*value);
             });
    }

    // "?k=v&…" with keys and values percent-encoded; "" for an empty map.
    static std::string queryString(const core::Json& parameters);

    // The URL text a request goes to (before sending), nothing when it is no URL.
    static std::optional<std::string> requestURL(const std::string& method, core::Json& parameters,
                                                 const std::string& baseURL, const std::string& path,
                                                 bool secure);

private:
    void send(const std::string& method, const std::optional<core::Json>& parameters, const std::string& baseURL,
              const std::string& path, bool secure, const std::string& acceptedContentType,
              const std::optional<std::map<std::string, std::string>>& headers,
              std::function<void(const FunctionReply&)> done);

    std::shared_ptr<net::URLSession> session_;
};

} // namespace Pictora
