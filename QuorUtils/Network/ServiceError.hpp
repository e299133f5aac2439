/*
 * Models a failed REST call and the JSON error body that can cause one. handleResponse tries to
 * decode a reply as ErrorResponse before the expected type; a key known to the string table at the
 * end becomes an apiSecretError, and other error bodies become a generalError carrying the
 * message.
 */
#pragma once

#include "core/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace QuorUtils {

// The error keys the maker's services return for a rejected request signature.
enum class ApiSecretErrorCode {
    invalidAuthMessage,
    invalidAppId,
    requestNotRecognized,
    malformedApiSecret,
    unexpectedError,
    invalidSecret,
};

// A failed REST call.
struct ServiceError {
    enum class Kind { generalError, apiSecretError, wrongDataFormat, networkError };

    // The factories below fill these fields by position, so their order must stay kind, msg, code.
    Kind kind = Kind::generalError;
    std::optional<std::string> msg; // generalError
    ApiSecretErrorCode code{};      // apiSecretError

    static ServiceError generalError(std::optional<std::string> msg = std::nullopt) {
        return {Kind::generalError, std::move(msg), {}};
    }
    static ServiceError apiSecretError(ApiSecretErrorCode code) {
        return {Kind::apiSecretError, std::nullopt, code};
    }
    static ServiceError wrongDataFormat() { return {Kind::wrongDataFormat, std::nullopt, {}}; }
    static ServiceError networkError() { return {Kind::networkError, std::nullopt, {}}; }
    // A reply past the size its request accepts, refused whole.
    static ServiceError replyTooLarge() {
        // Shares the generalError kind, so callers can tell it apart by its text alone, and it
        // equals another generalError with the same msg.
        return generalError("The server's answer is larger than the application accepts.");
    }

    // The text shown to people.
    std::string errorDescription() const;

    bool operator==(const ServiceError& other) const;
};

// The error body of the maker's services: {"error": {"key"?, "message"}}.
struct ErrorResponse {
    struct ErrorModel {
        // Optional, because a body without a key is still a service error and is then reported
        // through its message.
        std::optional<std::string> key;
        std::string message;

        static core::Decoded<ErrorModel> decode(const core::JsonReader& r) {
            ErrorModel m;
            r.read("key", m.key);
            r.read("message", m.message);
            return r.result(std::move(m));
        }
        void encode(core::JsonWriter& w) const {
            w.write("key", key);
            w.write("message", message);
        }
    };

    ErrorModel error;

    static core::Decoded<ErrorResponse> decode(const core::JsonReader& r) {
        ErrorResponse e;
        r.read("error", e.error);
        return r.result(std::move(e));
    }
    void encode(core::JsonWriter& w) const { w.write("error", error); }
};

} // namespace QuorUtils

// Maps each code to its exact wire spelling, which can differ from the enumerator: invalidAppId
// travels as INVALID_APP_ID_PROVIDED. A key that matches no entry makes handleResponse fall back
// to generalError with the server's message. A new code needs an entry here to be recognized.
template <> struct core::EnumStrings<QuorUtils::ApiSecretErrorCode> {
    using C = QuorUtils::ApiSecretErrorCode;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::invalidAuthMessage, "INVALID_AUTH_MESSAGE"},
        {C::invalidAppId, "INVALID_APP_ID_PROVIDED"},
        {C::requestNotRecognized, "REQUEST_NOT_RECOGNIZED"},
        {C::malformedApiSecret, "MALFORMED_API_SECRET"},
        {C::unexpectedError, "UNEXPECTED_ERROR"},
        {C::invalidSecret, "INVALID_SECRET"},
    };
};
