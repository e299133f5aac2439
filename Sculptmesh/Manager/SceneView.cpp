#include "Sculptmesh/Manager/SceneView.hpp"

#include <cmath>
#include <cstring>

namespace Sculptmesh {

// Two pictures, each with what the renderer remembers of the last frame drawn into it. A
// caller that keeps the last snapshot gets the next one drawn into the other picture, where
// only the tiles that changed since that picture was last drawn are redrawn.
struct SceneView::Cache {
    struct Slot {
        scene::RenderCache render;
        std::shared_ptr<gfx::Bitmap> pixels;
        bool fits(int width, int height) const {
            return pixels && pixels->width() == width && pixels->height() == height;
        }
        bool held() const { return pixels.use_count() > 1; }
    };
    Slot slots[2];
    int latest = 0; // the slot of the last snapshot
};

SceneView::SceneView(gfx::Size bounds) : bounds(bounds), cache_(std::make_unique<Cache>()) {
    scene::Renderer::startHelpersInBackground();
}
SceneView::~SceneView() = default;

gfx::Image SceneView::snapshot() {
    const int width = int(std::lround(bounds.width)), height = int(std::lround(bounds.height));
    if (width < 1 || height < 1 || !scene)
        return {};
    scene::Renderer renderer;
    renderer.scene = scene;
    renderer.pointOfView = pointOfView;
    renderer.antialiasingMode = antialiasingMode;

    Cache& cache = *cache_;
    int chosen = cache.latest;
    if (cache.slots[chosen].fits(width, height) && cache.slots[chosen].held()) {
        chosen = 1 - cache.latest;
        Cache::Slot& other = cache.slots[chosen];
        if (!other.fits(width, height) || other.held()) {
            // Both pictures are taken: carry on from a copy of the last one.
            const Cache::Slot& last = cache.slots[cache.latest];
            other.pixels = std::make_shared<gfx::Bitmap>(*last.pixels);
            other.render = last.render;
        }
    }
    Cache::Slot& slot = cache.slots[chosen];
    if (!slot.fits(width, height)) {
        slot.pixels = std::make_shared<gfx::Bitmap>(
            gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::rgba8PremultipliedLast));
        slot.render.invalidate();
    }
    std::shared_ptr<gfx::Bitmap>& pixels = slot.pixels;
    cache.latest = chosen;
    if (!renderer.render(width, height, pixels->data(), &slot.render)) {
        slot.render.invalidate();
        return {};
    }
    return gfx::Image(std::shared_ptr<const gfx::Bitmap>(pixels), 1, gfx::Orientation::up);
}

} // namespace Sculptmesh
