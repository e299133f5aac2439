/*
 * Makes a picture when its name is first asked for and serves the kept bytes afterwards. The route
 * handler checks the name, looks it up in a map and on a miss calls sample(), which generates one
 * portrait and stylises it. The handler shares ownership of the map and its mutex, so they live as
 * long as the route does.
 */
#include "devserver/services/ai/PromotionSamples.hpp"

#include "devserver/services/ai/AIProcessing.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace devserver {

namespace {

constexpr int kSampleSide = 512;

std::optional<std::string> sample(const std::string& stem) {
    auto portraits = ai::templatePortraits("promotion_" + stem, 1);
    if (portraits.empty())
        return std::nullopt;
    auto styled = ai::avatarPicture(portraits.front().jpeg, stem, 0, kSampleSide);
    if (!styled)
        return std::nullopt;
    return std::string(styled->bytes.begin(), styled->bytes.end());
}

}  // namespace

struct PromotionSamples::State {
    std::mutex mutex;
    std::map<std::string, std::string> made;  // name → JPEG bytes
};

PromotionSamples::PromotionSamples() : state_(std::make_shared<State>()) {}

void PromotionSamples::install(Router& router) {
    auto state = state_;
    router.route("GET", std::string(kPrefix) + "*", [state](const Request& request) {
        const std::string name = request.path.substr(std::string(kPrefix).size());
        // The size check refuses a bare ".jpg", whose stem would be empty.
        if (!name.ends_with(".jpg") || name.size() <= 4 || name.find('/') != std::string::npos ||
            name.find("..") != std::string::npos)
            return Response::error(404, "No such sample.");
        // Held while the picture is made too: two requests for one name make it once, but other
        // names wait. A failure stores nothing, so the next request tries again.
        std::lock_guard lock(state->mutex);
        auto it = state->made.find(name);
        if (it == state->made.end()) {
            auto bytes = sample(name.substr(0, name.size() - 4));
            if (!bytes)
                return Response::error(500, "The sample could not be made.");
            it = state->made.emplace(name, std::move(*bytes)).first;
        }
        return Response::bytes(200, it->second, "image/jpeg");
    });
}

}  // namespace devserver
