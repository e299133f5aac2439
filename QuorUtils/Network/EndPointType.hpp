#pragma once

#include "core/Json.hpp"
#include "core/URL.hpp"
#include "net/URLRequest.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace QuorUtils {

enum class HTTPMethod { GET, POST, PUT, DELETE, PATCH };

using HTTPHeaders = std::map<std::string, std::string>;

// Where a task's parameters go.
enum class ParameterEncoding {
    url,     // into the URL's query, replacing any query it had
    formUrl, // into the body as a query string
    json,    // into the body as a JSON object
};

// The engine behind the url and formUrl encodings.
enum class URLEncoder { queryString, form };

// Applies parameters to a request in place: queryString rewrites its URL,
// form replaces its body. No header is touched.
void encode(URLEncoder encoder, net::URLRequest& request, const core::Json& parameters);

// What an endpoint carries. There is a single kind of task: parameters (a JSON
// object), their encoding, and headers of the task's own.
struct HTTPTask {
    core::Json parameters = core::Json::object();
    ParameterEncoding encoding = ParameterEncoding::url;
    std::optional<HTTPHeaders> headers;

    static HTTPTask requestWithParameters(core::Json parameters, ParameterEncoding encoding,
                                          std::optional<HTTPHeaders> headers = std::nullopt) {
        return {std::move(parameters), encoding, std::move(headers)};
    }
};

// Anything the REST client can send.
class RequestProviding {
public:
    virtual ~RequestProviding() = default;
    // Built anew on every read.
    virtual net::URLRequest urlRequest() const = 0;
};

// A hand-made request (an upload to a pre-signed URL, say) sent as it is.
class ProvidedRequest final : public RequestProviding {
public:
    ProvidedRequest(net::URLRequest request) : request_(std::move(request)) {}
    net::URLRequest urlRequest() const override { return request_; }

private:
    net::URLRequest request_;
};

// A REST endpoint: where it goes, how, and with what.
class EndPointType : public RequestProviding {
public:
    // Nothing: path is itself the whole URL.
    virtual std::optional<core::URL> baseURL() const = 0;
    virtual std::string path() const = 0;
    virtual HTTPMethod httpMethod() const = 0;
    virtual HTTPTask task() const = 0;
    virtual std::optional<HTTPHeaders> headers() const = 0;

    // A 60-second request with a JSON content type, the endpoint's headers,
    // the encoded parameters and then the task's headers, which win. A path
    // that is no URL (when there is no base) gives a request without a URL,
    // which fails as a bad URL when sent.
    net::URLRequest urlRequest() const override;
};

} // namespace QuorUtils

template <> struct core::EnumStrings<QuorUtils::HTTPMethod> {
    static constexpr std::pair<QuorUtils::HTTPMethod, std::string_view> cases[] = {
        {QuorUtils::HTTPMethod::GET, "GET"},     {QuorUtils::HTTPMethod::POST, "POST"},
        {QuorUtils::HTTPMethod::PUT, "PUT"},     {QuorUtils::HTTPMethod::DELETE, "DELETE"},
        {QuorUtils::HTTPMethod::PATCH, "PATCH"},
    };
};
