#include "devserver/services/ai/StyleSamples.hpp"

#include "devserver/services/ai/AIProcessing.hpp"

#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

namespace devserver {

namespace {

// Names are plain style ids: nothing that could leave the prefix.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 80) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

std::string text(const ai::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

struct StyleSamples::State {
    std::filesystem::path portraitPath;
    std::mutex mutex;
    std::optional<ai::Bytes> portrait;
    std::map<std::string, std::string> made;  // path → bytes

    const ai::Bytes* loadPortrait() {
        if (!portrait) {
            std::ifstream in(portraitPath, std::ios::binary);
            if (!in) {
                std::cerr << "devserver: cannot read the style portrait " << portraitPath << "\n";
                return nullptr;
            }
            portrait = ai::Bytes(std::istreambuf_iterator<char>(in), {});
        }
        return &*portrait;
    }

    // The style's still, or why it could not be made.
    std::optional<std::string> still(const std::string& style, bool profile) {
        const auto* source = loadPortrait();
        if (!source) return std::nullopt;
        // A profile is the person as the training made them; the id picks the look.
        // The index varies framing and tone, so styles whose names pick the same look still differ.
        const int index = static_cast<int>(std::hash<std::string>{}(style) % 7);
        auto picture = ai::avatarPicture(*source, profile ? "portrait_" + style : style, index, 512);
        if (!picture) {
            std::cerr << "devserver: style sample " << style << ": " << picture.error().message << "\n";
            return std::nullopt;
        }
        return text(picture->bytes);
    }

    std::optional<std::string> respond(const std::string& key, const std::string& style, bool profile, bool clip) {
        std::lock_guard lock(mutex);
        if (auto it = made.find(key); it != made.end()) return it->second;
        const std::string stillKey = (profile ? "p/" : "m/") + style + ".jpg";
        std::optional<std::string> picture;
        if (auto it = made.find(stillKey); it != made.end())
            picture = it->second;
        else if ((picture = still(style, profile)))
            made[stillKey] = *picture;
        if (!picture || !clip) return picture;
        const ai::Bytes bytes(picture->begin(), picture->end());
        auto video = ai::zoomClip(bytes, {.side = 384, .seconds = kClipSeconds, .framesPerSecond = 12});
        if (!video) {
            std::cerr << "devserver: style clip " << style << ": " << video.error().message << "\n";
            return std::nullopt;
        }
        return made[key] = text(*video);
    }
};

StyleSamples::StyleSamples(std::filesystem::path portrait) : state_(std::make_shared<State>()) {
    state_->portraitPath = std::move(portrait);
}

std::filesystem::path StyleSamples::defaultPortrait() { return PICTORA_STYLE_PORTRAIT; }

void StyleSamples::install(Router& router) {
    auto state = state_;
    auto serve = [state](const Request& request, bool profile) {
        const std::string& file = request.rest;
        const auto dot = file.rfind('.');
        const std::string stem = dot == std::string::npos ? std::string() : file.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
        const bool clip = extension == ".mp4";
        if (!plainName(stem) || (extension != ".jpg" && !(clip && !profile)))
            return Response::error(404, "No such content.");
        auto bytes = state->respond((profile ? "p/" : "m/") + file, stem, profile, clip);
        if (!bytes) return Response::error(404, "No such content.");
        return Response::bytes(200, *bytes, clip ? "video/mp4" : "image/jpeg");
    };
    router.route("GET", std::string(kMotionPrefix) + "*",
                 [serve](const Request& request) { return serve(request, false); });
    router.route("GET", std::string(kProfilePrefix) + "*",
                 [serve](const Request& request) { return serve(request, true); });
}

}  // namespace devserver
