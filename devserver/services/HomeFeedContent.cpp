/*
 * Draws the feed's pictures and clips on request and keeps the encoded bytes in memory. The route
 * handler cuts the prefix off the path, looks the rest up in a map, and on a miss has picture() or
 * clip() render it; both paint through drawScene(). The map and its mutex sit in a State that the
 * service and the handler own together. Apart from that, withHomeFeedEntry() merges the feed
 * document into a set of remote values.
 */
#include "devserver/services/HomeFeedContent.hpp"

#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "gfx/Text.hpp"
#include "media/VideoWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace devserver {

namespace {

// HSV to RGB, with h counted in turns, so 1.1 is the same colour as 0.1. For h 0.5, s 1, v 1 the
// scaled h is 3, f is 0 and q is 1, which gives {0, 1, 1}, cyan. Pass h as zero or more.
gfx::Color hue(double h, double s, double v) {
    h = std::fmod(h, 1.0) * 6;
    const int i = static_cast<int>(h);
    const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i % 6) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
    }
}

// A portrait scene: a gradient sky, a head and shoulders, the name's colours.
void drawScene(gfx::Canvas& canvas, double w, double h, std::size_t seed, double faceShift, bool before) {
    // Below 1, but the offsets added to it may go past a full turn; hue() wraps them.
    const double base = static_cast<double>(seed % 360) / 360.0;
    gfx::Color top = hue(base, before ? 0.08 : 0.55, 0.95), bottom = hue(base + 0.12, before ? 0.1 : 0.7, 0.6);
    // The sky in bands from the top colour to the bottom one.
    for (double y = 0; y < h; y += 4) {
        const double t = y / h;
        canvas.setFillColor({top.red + (bottom.red - top.red) * t, top.green + (bottom.green - top.green) * t,
                             top.blue + (bottom.blue - top.blue) * t, 1});
        canvas.fillRect({0, y, w, 4});
    }
    // Sizes follow the shorter side, so the face keeps its proportions on wide pictures and square
    // tiles alike. At 686 by 408 the head is 0.4 * 408, about 163 wide.
    const double side = std::min(w, h);
    const double cx = w / 2 + faceShift, cy = h * 0.45;
    const gfx::Color skin = before ? gfx::Color{0.72, 0.70, 0.68, 1} : gfx::Color{0.96, 0.78, 0.62, 1};
    canvas.setFillColor(before ? gfx::Color{0.35, 0.35, 0.38, 1} : hue(base + 0.5, 0.5, 0.45));
    canvas.fillEllipse({cx - side * 0.42, cy + side * 0.28, side * 0.84, side * 0.7});
    canvas.setFillColor(skin);
    // The head goes down before the eyes and mouth, which would otherwise be painted over.
    canvas.fillEllipse({cx - side * 0.2, cy - side * 0.26, side * 0.4, side * 0.5});
    canvas.setFillColor({0.2, 0.15, 0.12, 1});
    canvas.fillEllipse({cx - side * 0.1, cy - side * 0.06, side * 0.05, side * 0.05});
    canvas.fillEllipse({cx + side * 0.05, cy - side * 0.06, side * 0.05, side * 0.05});
    canvas.setFillColor(before ? gfx::Color{0.5, 0.4, 0.4, 1} : gfx::Color{0.85, 0.35, 0.4, 1});
    canvas.fillEllipse({cx - side * 0.06, cy + side * 0.1, side * 0.12, side * 0.04});
}

std::optional<std::string> picture(const std::string& path) {
    // Only the text before the first "_" is hashed, so "x_before.jpg" and "x_after.jpg" share
    // their colours. Without a "_" the whole path counts.
    const std::size_t seed = std::hash<std::string>{}(path.substr(0, path.find('_')));
    const bool before = path.find("_before") != std::string::npos;
    const bool tile = path.starts_with("tools/") || path.starts_with("trending/") || path.starts_with("studio/");
    const int w = tile ? 240 : 686, h = tile ? 240 : 408;
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The canvas is gone before the bitmap is moved into the image.
        gfx::Canvas canvas(bitmap, 1);
        drawScene(canvas, w, h, seed, 0, before);
    }
    auto jpeg = gfx::encodeJPEG(gfx::Image(std::move(bitmap)), 0.85);
    if (!jpeg)
        return std::nullopt;
    return std::string(jpeg->begin(), jpeg->end());
}

// Two seconds of the scene with the face swaying, H.264 in MP4.
std::optional<std::string> clip(const std::string& path) {
    const std::size_t seed = std::hash<std::string>{}(path);
    // The process id and seed in the name keep two servers, or two clips, off the same file.
    auto file = std::filesystem::temp_directory_path() /
                ("devserver-feed-clip-" + std::to_string(::getpid()) + "-" + std::to_string(seed) + ".mp4");
    media::VideoWriterSettings settings;
    settings.width = 320;
    settings.height = 192;
    settings.expectedFrameRate = 12;
    auto writer = media::VideoWriter::create(file, settings);
    if (!writer || !(*writer)->startWriting())
        return std::nullopt;
    auto& out = **writer;
    out.startSession(media::MediaTime::zero());
    for (int frame = 0; frame < 24; ++frame) {
        auto buffer = out.pixelBufferPool().makeBuffer();
        if (!buffer || !out.waitUntilReadyForMoreMediaData())
            return std::nullopt;
        {
            gfx::Canvas canvas(*buffer, 1);
            // One full sine over the 24 frames: +40 at frame 6, -40 at frame 18, and back to 0
            // where frame 24 would be, so the clip loops without a jump.
            drawScene(canvas, 320, 192, seed, std::sin(frame / 24.0 * 2 * M_PI) * 40, false);
        }
        if (!out.append(std::move(*buffer), media::MediaTime{frame, 12}))
            return std::nullopt;
    }
    out.markAsFinished();
    if (!out.finishWritingAndWait())
        return std::nullopt;
    // Read only after the writer has finished the file; before that it is not a complete MP4.
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(file);
    return bytes;
}

}  // namespace

struct HomeFeedContent::State {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::string>> made;  // path → bytes, type
};

HomeFeedContent::HomeFeedContent() : state_(std::make_shared<State>()) {}

void HomeFeedContent::install(Router& router) {
    // The handler holds its own reference, so the state lives on even if the service object goes
    // first.
    auto state = state_;
    router.route("GET", std::string(kPrefix) + "*", [state](const Request& request) {
        std::string path = request.path.substr(std::string(kPrefix).size());
        if (path.empty() || path.find("..") != std::string::npos)
            return Response::error(404, "No such content.");
        // Held while drawing too, so simultaneous requests for one name render it once; requests
        // for other names wait as well.
        std::lock_guard lock(state->mutex);
        if (auto it = state->made.find(path); it != state->made.end())
            return Response::bytes(200, it->second.first, it->second.second);
        std::optional<std::string> bytes;
        std::string type;
        if (path.ends_with(".jpg")) {
            bytes = picture(path);
            type = "image/jpeg";
        } else if (path.ends_with(".mp4")) {
            bytes = clip(path);
            type = "video/mp4";
        }
        // Reached for an unknown suffix as well as for a failed rendering. Neither is stored, so a
        // later request tries again.
        if (!bytes)
            return Response::error(404, "No such content.");
        state->made[path] = {*bytes, type};
        return Response::bytes(200, *bytes, type);
    });
}

std::string withHomeFeedEntry(std::string entries) {
    std::ifstream file(PICTORA_HOME_FEED_DOCUMENT);
    // With exceptions off, a missing or broken file gives a discarded value, which the check below
    // turns into the unchanged entries.
    auto document = nlohmann::json::parse(file, nullptr, false);
    auto values = nlohmann::json::parse(entries, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !values.is_object())
        return entries;
    // The placeholder stays in the text here; it is not replaced with an address.
    document["baseUrl"] = std::string("${server}") + HomeFeedContent::kPrefix;
    values["ios_pictora_feed_items"] = document;
    return values.dump(2);
}

}  // namespace devserver
