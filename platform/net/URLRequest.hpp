#pragma once

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "net/HTTPHeaders.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

enum class CachePolicy {
    // Serve a stored response while its Cache-Control allows; load otherwise.
    useProtocolCachePolicy,
    // Always load; the store is neither read nor written.
    reloadIgnoringLocalCacheData,
};

// One HTTP request: where, how, with which headers and body.
struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(std::optional<core::URL> url,
                        CachePolicy policy = CachePolicy::useProtocolCachePolicy, double timeoutInterval = 60)
        : url(std::move(url)), cachePolicy(policy), timeoutInterval(timeoutInterval) {}

    std::optional<core::URL> url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    std::optional<core::Data> httpBody;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    // Seconds a transfer may stay idle.
    double timeoutInterval = 60;
    // Bytes the reply's body may have once decoded (a compressed body counts as
    // it inflates); a longer one ends the transfer with dataLengthExceedsMaximum.
    // Nothing: the session's limit for the task's kind.
    std::optional<std::uint64_t> maximumResponseBytes;

    void setValue(std::optional<std::string_view> value, std::string_view field) {
        if (value)
            headers.set(field, *value);
        else
            headers.remove(field);
    }
    void addValue(std::string_view value, std::string_view field) { headers.add(field, value); }
    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

// The head of an HTTP response.
struct HTTPURLResponse {
    std::optional<core::URL> url;
    int statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
    // The media type of Content-Type, lower-cased, without parameters.
    std::optional<std::string> mimeType() const;
    // Content-Length, or -1 when unknown.
    long long expectedContentLength() const;
};

} // namespace net
