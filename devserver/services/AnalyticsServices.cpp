/*
 * Answers application-configuration, click-event, campaign-click, remote-configuration and
 * document requests from values held in memory. install() registers the handlers, and each
 * captures the shared state, so the setters change what later requests get and the getters show
 * what earlier ones left. Request bodies are checked first and then kept as re-serialised JSON
 * text. One mutex guards the whole state; it is not recursive, so no path may lock it while
 * already holding it.
 */
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/services/HomeFeedContent.hpp"
#include "devserver/services/AIRemoteConfig.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <utility>

namespace devserver {

using Json = nlohmann::json;

// Held by shared_ptr and captured by value in the route handlers, so it lives as long as the last
// handler even if the service object goes first.
struct AnalyticsServices::State {
    std::mutex mutex;
    std::string eventsApiKey;
    std::string appConfig = R"({"data": {"country": "US", "region": "CA", "country_latitude": 37.09,
        "country_longitude": -95.71, "is_user_reviewer": false, "is_force_update_required": false}})";
    // Stored with "${server}" still in the text; the address is filled in for each response.
    std::string remoteConfigEntries = withHomeFeedEntry(aiRemoteConfigEntries());
    std::vector<std::string> clickEvents;
    std::vector<std::string> campaignClicks;
    // Keyed by (collection, id), so the same id may exist in two collections.
    std::map<std::pair<std::string, std::string>, std::string> documents;
};

namespace {

// With exceptions switched off, bad JSON comes back as a discarded value. That case and valid JSON
// of another kind, such as an array, both give nullopt.
std::optional<Json> parseObject(const std::string& text) {
    auto json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

// Every listed key is present as a string.
bool hasStrings(const Json& body, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = body.find(key);
        // An empty string passes; null, a number or a missing key does not.
        if (it == body.end() || !it->is_string())
            return false;
    }
    return true;
}

// Digits only: "120" passes, while "", "-1" and "1.2" fail.
bool isDecimal(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

AnalyticsServices::AnalyticsServices(std::string eventsApiKey) : state_(std::make_shared<State>()) {
    state_->eventsApiKey = std::move(eventsApiKey);
}

void AnalyticsServices::install(Router& router) {
    // Copies the pointer so that the handlers capture the state and not `this`.
    auto state = state_;

    router.route("GET", kAppConfigPath, [state](const Request& r) {
        auto id = r.headers.get("x-app-id");
        auto version = r.headers.get("x-app-version");
        auto platform = r.headers.get("x-app-platform");
        if (!id || id->empty()) return Response::error(400, "missing x-app-id");
        if (!version || !isDecimal(*version)) return Response::error(400, "x-app-version must be a decimal number");
        // The header is an optional, so a missing platform also differs from "IOS" and is refused
        // here.
        if (platform != "IOS") return Response::error(400, "unknown x-app-platform");
        std::lock_guard lock(state->mutex);
        return Response::json(200, state->appConfig);
    });

    router.route("POST", kClientEventsPath, [state](const Request& r) {
        {
            // This lock covers only the key comparison. It must end with its block, because the
            // handler locks the same mutex again to store the event.
            std::lock_guard lock(state->mutex);
            // A request without the header compares unequal to the key, so it gets 401 like a
            // wrong key.
            if (!state->eventsApiKey.empty() && r.headers.get("x-api-key") != state->eventsApiKey)
                return Response::error(401, "invalid api key");
        }
        auto body = parseObject(r.body);
        if (!body || !hasStrings(*body, {"event_type", "app_platform", "app_id", "user_id", "event_name", "media_source"}))
            return Response::error(400, "malformed click event");
        // The field is optional, so contains() comes first: operator[] on an absent key would
        // insert a null, which would then fail the string test.
        if (body->contains("event_value") && !(*body)["event_value"].is_string())
            return Response::error(400, "event_value must be a string");
        std::lock_guard lock(state->mutex);
        // Stores the parsed object's dump, not the bytes received, so spacing and key order can
        // differ from what the client sent.
        state->clickEvents.push_back(body->dump());
        return Response::json(200, R"({"success": true})");
    });

    router.route("POST", kCampaignClicksPath, [state](const Request& r) {
        auto body = parseObject(r.body);
        if (!body || !hasStrings(*body, {"app_platform", "app_id", "user_id", "click_id"}))
            return Response::error(400, "malformed campaign click");
        std::lock_guard lock(state->mutex);
        state->campaignClicks.push_back(body->dump());
        return Response::json(200, R"({"success": true})");
    });

    router.route("GET", kRemoteConfigPath, [state](const Request& r) {
        std::lock_guard lock(state->mutex);
        // Addresses in the values name the server as the client reached it.
        std::string server = std::string(r.tls ? "https://" : "http://") + r.headers.get("Host").value_or("127.0.0.1");
        // The replacement works on a copy, so the stored text keeps its placeholders and clients
        // using different addresses each get their own. The entries are joined in as text, so they
        // must already be valid JSON.
        return Response::json(200, R"({"entries": )" + withServerAddress(state->remoteConfigEntries, server) + "}");
    });

    // A whole-document write; {".sv": "timestamp"} becomes the server's time
    // in milliseconds since 1970.
    router.route("PUT", std::string(kDocumentsPrefix) + "/:collection/:id", [state](const Request& r) {
        auto body = parseObject(r.body);
        if (!body || !body->contains("fields") || !(*body)["fields"].is_object())
            return Response::error(400, "expected {\"fields\": {...}}");
        // Read once, so timestamp fields and updateTime in one write carry the same number.
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        Json fields = (*body)["fields"];
        // Looks only at the direct members of "fields"; a marker nested deeper stays as it is. The
        // match is exact, so an object with a further key beside ".sv" is kept too.
        for (auto& [key, value] : fields.items())
            if (value == Json{{".sv", "timestamp"}}) value = now;
        Json document{{"fields", fields}, {"updateTime", now}};
        std::lock_guard lock(state->mutex);
        // Replaces the earlier document under this key entirely; fields missing from the new body
        // are gone.
        state->documents[{r.param("collection"), r.param("id")}] = document.dump();
        return Response::json(200, document.dump());
    });

    router.route("GET", std::string(kDocumentsPrefix) + "/:collection/:id", [state](const Request& r) {
        std::lock_guard lock(state->mutex);
        auto it = state->documents.find({r.param("collection"), r.param("id")});
        if (it == state->documents.end()) return Response::error(404, "no such document");
        return Response::json(200, it->second);
    });
}

// The text is stored without parsing and served verbatim, so the caller must pass valid JSON.
void AnalyticsServices::setAppConfig(std::string json) {
    std::lock_guard lock(state_->mutex);
    state_->appConfig = std::move(json);
}

void AnalyticsServices::setRemoteConfigEntries(std::string jsonObject) {
    std::lock_guard lock(state_->mutex);
    state_->remoteConfigEntries = std::move(jsonObject);
}

// `jsonValue` is parsed, so a text value needs its own quotes: "\"on\"" sets a string, while a
// bare on is not JSON.
void AnalyticsServices::setRemoteConfigValue(const std::string& key, const std::string& jsonValue) {
    std::lock_guard lock(state_->mutex);
    auto entries = Json::parse(state_->remoteConfigEntries, nullptr, false);
    auto value = Json::parse(jsonValue, nullptr, false);
    // If either text fails to parse, or the entries are not an object, nothing changes and the
    // caller gets no signal.
    if (entries.is_discarded() || !entries.is_object() || value.is_discarded())
        return;
    entries[key] = std::move(value);
    state_->remoteConfigEntries = entries.dump(2);
}

// Returns a copy made under the lock, so the caller can read it while requests keep adding events.
std::vector<std::string> AnalyticsServices::clickEvents() const {
    std::lock_guard lock(state_->mutex);
    return state_->clickEvents;
}

std::vector<std::string> AnalyticsServices::campaignClicks() const {
    std::lock_guard lock(state_->mutex);
    return state_->campaignClicks;
}

std::optional<std::string> AnalyticsServices::document(const std::string& collection, const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->documents.find({collection, id});
    if (it == state_->documents.end()) return std::nullopt;
    return it->second;
}

}  // namespace devserver
