/*
 * Shortens deep links and resolves short or long links back to them. Shortening stores the deep
 * link under a random code in a map shared by both handlers; resolving first checks that the
 * link's host is the one the request was sent to, then either looks up the code or reads the
 * "link" query item. The map lives in memory, so short links last only as long as the state.
 */
#include "devserver/services/DynamicLinkService.hpp"

#include "core/URL.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <random>

namespace devserver {

using Json = nlohmann::json;

struct DynamicLinkService::State {
    std::mutex mutex;
    std::map<std::string, std::string> shortLinks;  // code -> deep link
};

namespace {

// Draws ten characters from an alphabet without l, I, O, 0 and 1, which are easily misread. It
// does not check for repeats; the caller does.
std::string newCode() {
    static thread_local std::random_device device;
    static constexpr std::string_view alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string code;
    for (int i = 0; i < 10; ++i) code += alphabet[pick(device)];
    return code;
}

bool isAbsolute(const std::string& link) {
    auto url = core::URL::parse(link);
    return url && url->scheme() && !url->scheme()->empty();
}

std::optional<Json> jsonObject(const Request& request) {
    auto body = Json::parse(request.body, nullptr, false);
    // A failed parse yields a discarded value, which is not an object, so this one test covers bad
    // JSON too.
    if (!body.is_object()) return std::nullopt;
    return body;
}

}  // namespace

DynamicLinkService::DynamicLinkService() : state_(std::make_shared<State>()) {}

void DynamicLinkService::install(Router& router) {
    auto state = state_;
    router.route("POST", kShortenPath, [state](const Request& request) {
        auto body = jsonObject(request);
        if (!body || !body->contains("link") || !(*body)["link"].is_string() || !isAbsolute((*body)["link"]))
            return Response::error(400, "expected {\"link\": an absolute link}");
        auto host = request.headers.get("Host");
        if (!host) return Response::error(400, "the request names no host");
        std::string code;
        {
            std::lock_guard lock(state->mutex);
            // The search for a free code and the insertion share one lock, so two requests cannot
            // claim the same code. The same deep link sent twice gets two codes.
            do code = newCode();
            while (state->shortLinks.count(code));
            state->shortLinks[code] = (*body)["link"];
        }
        std::string shortLink = (request.tls ? "https://" : "http://") + *host + kLinksPrefix + "/" + code;
        return Response::json(200, Json{{"shortLink", shortLink}}.dump());
    });
    router.route("POST", kResolvePath, [state](const Request& request) {
        auto body = jsonObject(request);
        if (!body || !body->contains("requestedLink") || !(*body)["requestedLink"].is_string())
            return Response::error(400, "expected {\"requestedLink\": text}");
        auto components = core::URLComponents::parse((*body)["requestedLink"].get<std::string>());
        auto host = request.headers.get("Host");
        // Rebuilds "host" or "host:port" to compare with the Host header. The port appears only if
        // the link spells it out, so the two must agree on that as well.
        auto authority = [&] {
            if (!components || !components->host()) return std::string();
            auto port = components->port();
            return *components->host() + (port ? ":" + std::to_string(*port) : std::string());
        }();
        // Only this server's own links resolve here.
        if (!components || !host || authority != *host) return Response::error(404, "not a link of this service");
        std::string path = components->path();
        std::string prefix = kLinksPrefix;
        std::optional<std::string> deepLink;
        if (path == prefix || path == prefix + "/") {
            // The loop does not stop at a match, so the last absolute "link" item wins.
            for (const auto& item : components->queryItems().value_or(std::vector<core::URLQueryItem>{}))
                if (item.name == "link" && item.value && isAbsolute(*item.value)) deepLink = item.value;
        } else if (path.starts_with(prefix + "/")) {
            std::lock_guard lock(state->mutex);
            // Skips the prefix and its slash: "/links/abc" is cut at 7 and leaves "abc".
            if (auto found = state->shortLinks.find(path.substr(prefix.size() + 1)); found != state->shortLinks.end())
                deepLink = found->second;
        }
        // An unknown code, a long link without an absolute "link" item and a path outside the
        // prefix all end here.
        if (!deepLink) return Response::error(404, "not a link of this service");
        return Response::json(200, Json{{"deepLink", *deepLink}}.dump());
    });
}

}  // namespace devserver
