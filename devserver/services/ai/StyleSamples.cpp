#include "devserver/services/ai/StyleSamples.hpp"

#include "devserver/services/ai/AIProcessing.hpp"

#include <atomic>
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
    // One made file; its own lock, so a slow clip holds back only the requests for it.
    struct Entry {
        std::mutex mutex;
        std::optional<std::string> bytes;
    };

    std::filesystem::path portraitPath;
    std::mutex mutex;  // guards portrait and entries
    std::optional<ai::Bytes> portrait;
    std::map<std::string, std::shared_ptr<Entry>> entries;  // path → made file
    // The first still finds the portrait's face, which every later one reuses:
    // the others wait for it rather than all searching at once.
    std::mutex faceMutex;
    std::atomic<bool> faceFound{false};

    std::optional<ai::Bytes> loadPortrait() {
        std::lock_guard lock(mutex);
        if (!portrait) {
            std::ifstream in(portraitPath, std::ios::binary);
            if (!in) {
                std::cerr << "devserver: cannot read the style portrait " << portraitPath << "\n";
                return std::nullopt;
            }
            portrait = ai::Bytes(std::istreambuf_iterator<char>(in), {});
        }
        return portrait;
    }

    // The file under `key`, made by `make` once it succeeds; failures are tried again.
    std::optional<std::string> kept(const std::string& key, const std::function<std::optional<std::string>()>& make) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex);
            auto& slot = entries[key];
            if (!slot) slot = std::make_shared<Entry>();
            entry = slot;
        }
        std::lock_guard lock(entry->mutex);
        if (!entry->bytes) entry->bytes = make();
        return entry->bytes;
    }

    // The style's still, or why it could not be made.
    std::optional<std::string> still(const std::string& style, bool profile) {
        const auto source = loadPortrait();
        if (!source) return std::nullopt;
        std::unique_lock first(faceMutex, std::defer_lock);
        if (!faceFound) {
            first.lock();
            if (faceFound) first.unlock();
        }
        // A profile is the person as the training made them; the id picks the look.
        // The index varies framing and tone, so styles whose names pick the same look still differ.
        const int index = static_cast<int>(std::hash<std::string>{}(style) % 7);
        auto picture = ai::avatarPicture(*source, profile ? "portrait_" + style : style, index, 512);
        if (!picture) {
            std::cerr << "devserver: style sample " << style << ": " << picture.error().message << "\n";
            return std::nullopt;
        }
        faceFound = true;
        return text(picture->bytes);
    }

    std::optional<std::string> respond(const std::string& key, const std::string& style, bool profile, bool clip) {
        const std::string stillKey = (profile ? "p/" : "m/") + style + ".jpg";
        auto picture = kept(stillKey, [&] { return still(style, profile); });
        if (!picture || !clip) return picture;
        return kept(key, [&]() -> std::optional<std::string> {
            const ai::Bytes bytes(picture->begin(), picture->end());
            auto video = ai::zoomClip(bytes, {.side = 384, .seconds = kClipSeconds, .framesPerSecond = 12});
            if (!video) {
                std::cerr << "devserver: style clip " << style << ": " << video.error().message << "\n";
                return std::nullopt;
            }
            return text(*video);
        });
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
