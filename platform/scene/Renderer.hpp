#pragma once

#include <expected>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "scene/Node.hpp"
#include "scene/Pixels.hpp"
#include "scene/Scene.hpp"

namespace scene {

enum class AntialiasingMode {
    none,
    // Four samples per pixel on a 2x2 grid for coverage and depth; the surface colour is
    // sampled once per pixel, at its centre.
    multisampling4X,
};

struct RenderError {
    std::string message;
};

// What a renderer remembers of the last frame it drew into a block of pixels, so that the
// next frame drawn into the same pixels redraws only where something changed: in each tile
// it touches, the box of the change.
class RenderCache {
public:
    RenderCache();
    ~RenderCache();
    RenderCache(RenderCache&&) noexcept;
    RenderCache& operator=(RenderCache&&) noexcept;
    // For a copy of the pixels the cache served.
    RenderCache(const RenderCache&);
    RenderCache& operator=(const RenderCache&);
    // Forgets the last frame: the next one is drawn whole.
    void invalidate();
    // Tiles drawn by the last frame, and tiles in all (for tests and measurements).
    int lastDrawnTiles() const;
    int lastTileCount() const;

    struct State;
    std::unique_ptr<State> state;
};

// Draws a scene through an orthographic camera in software, in tiles spread over several
// threads. A depth test per sample makes nearer surfaces hide farther ones. Surfaces that can
// let something through (alpha blending with a colour or a texel below full alpha) are drawn
// after the opaque ones, from the farthest to the nearest by their vertices' mean distance
// from the camera, each blending over what lies behind it. Textures are sampled bilinearly.
class Renderer {
public:
    std::shared_ptr<Scene> scene;
    // The node whose camera looks at the scene.
    std::shared_ptr<Node> pointOfView;
    AntialiasingMode antialiasingMode = AntialiasingMode::multisampling4X;
    // Threads a snapshot uses; 0 uses up to one per processor, fewer for a small redraw.
    int threadCount = 0;

    // The scene as the camera sees it, `width` by `height` pixels, premultiplied RGBA8.
    // The camera's orthographic scale covers the height (vertical projection direction) or
    // the width (horizontal), the other side following the aspect ratio.
    std::expected<Image, RenderError> snapshot(int width, int height) const;

    // The same picture drawn into `pixels` (width × height × 4 bytes, rows packed). With a
    // cache that last served these very pixels, only the parts of tiles whose content changed
    // are drawn.
    std::expected<void, RenderError> render(int width, int height, std::uint8_t* pixels,
                                            RenderCache* cache = nullptr) const;

    static constexpr int maximumSnapshotSide = 16384;

    // The helper threads every renderer shares (one fewer than the processors this process
    // may run on), and how many of them are not asleep.
    static int helperThreadCount();
    static int helperThreadsUp();
    // Helpers woken for frames so far (for tests and measurements).
    static std::uint64_t helperWakeUps();
    // Starts the helpers on a thread of the shared pool, unless they are up: a screen that
    // will draw calls it ahead, so that the main thread does not start them at its first
    // snapshot.
    static void startHelpersInBackground();
    // Whether the helpers were started yet, and how many the main thread started itself.
    static bool helpersStarted();
    static int helpersStartedOnMainThread();
};

} // namespace scene
