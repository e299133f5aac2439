/*
 * Accepts feedback forms and keeps them in memory for later reading. A submission passes through
 * fields(), which brings JSON and form-encoded bodies to one shape, an object of strings, then
 * through the check for a feedback text, and is stored as JSON text with its mail subject. The GET
 * handler and received() read the same list under the same mutex.
 */
#include "devserver/services/FeedbackService.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace devserver {

using Json = nlohmann::json;

struct FeedbackService::State {
    mutable std::mutex mutex;
    std::vector<std::string> received;
};

namespace {

// Reduces the header to a bare lower-case type: "Application/JSON ; charset=utf-8" becomes
// "application/json". A missing header gives an empty string, which fields() refuses.
std::string mediaType(const Request& request) {
    auto type = request.headers.get("Content-Type").value_or("");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// The submitted fields as an object of texts; nothing when the body is not one.
std::optional<Json> fields(const Request& request) {
    auto type = mediaType(request);
    if (type == "application/x-www-form-urlencoded") {
        Json object = Json::object();
        // A key that occurs twice keeps the value assigned last.
        for (const auto& [key, value] : parseFormEncoded(request.body)) object[key] = value;
        return object;
    }
    if (type != "application/json") return std::nullopt;
    auto json = Json::parse(request.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    // One number, null or nested value refuses the whole body. hasText() relies on this when it
    // reads members as strings without a type check.
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) return std::nullopt;
    return json;
}

// Expects an object from fields(); get<std::string>() would throw on a member of another type.
bool hasText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->get<std::string>().empty();
}

}  // namespace

FeedbackService::FeedbackService() : state_(std::make_shared<State>()) {}

void FeedbackService::install(Router& router) {
    auto state = state_;
    router.route("POST", kFeedbackPath, [state](const Request& request) {
        auto submitted = fields(request);
        if (!submitted) return Response::error(400, "expected a JSON or form-encoded object of texts");
        // Either name will do, and an empty text counts as missing.
        if (!hasText(*submitted, "feedback") && !hasText(*submitted, "text"))
            return Response::error(400, "the feedback text is missing");
        auto subject = request.headers.get("x-mail-subject");
        // Without the header the subject is stored as null, so the key is present in each entry.
        Json entry{{"fields", *submitted}, {"mailSubject", subject ? Json(*subject) : Json()}};
        std::lock_guard lock(state->mutex);
        state->received.push_back(entry.dump());
        return Response::json(200, R"({"success": true})");
    });
    // What arrived, for the programs that test against this server.
    router.route("GET", kFeedbackPath, [state](const Request&) {
        Json list = Json::array();
        std::lock_guard lock(state->mutex);
        // Entries are stored as text, so each is parsed again; otherwise the answer would be an
        // array of quoted strings instead of objects.
        for (const auto& entry : state->received) list.push_back(Json::parse(entry));
        return Response::json(200, list.dump());
    });
}

// Hands out a copy, so the caller holds no reference into the guarded list.
std::vector<std::string> FeedbackService::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

}  // namespace devserver
