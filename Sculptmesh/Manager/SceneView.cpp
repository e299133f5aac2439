#include "Sculptmesh/Manager/SceneView.hpp"

#include <cmath>
#include <cstring>

namespace Sculptmesh {

struct SceneView::Cache {
    scene::RenderCache render;
    // The last snapshot's pixels; drawn over in place when the caller has let go of them.
    std::shared_ptr<gfx::Bitmap> pixels;
};

SceneView::SceneView(gfx::Size bounds) : bounds(bounds), cache_(std::make_unique<Cache>()) {}
SceneView::~SceneView() = default;

gfx::Image SceneView::snapshot() {
    const int width = int(std::lround(bounds.width)), height = int(std::lround(bounds.height));
    if (width < 1 || height < 1 || !scene)
        return {};
    scene::Renderer renderer;
    renderer.scene = scene;
    renderer.pointOfView = pointOfView;
    renderer.antialiasingMode = antialiasingMode;

    std::shared_ptr<gfx::Bitmap>& pixels = cache_->pixels;
    const bool sameSize = pixels && pixels->width() == width && pixels->height() == height;
    if (!sameSize) {
        pixels = std::make_shared<gfx::Bitmap>(
            gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::rgba8PremultipliedLast));
        cache_->render.invalidate();
    } else if (pixels.use_count() > 1) {
        // The caller still holds the last picture: carry on from a copy of it.
        pixels = std::make_shared<gfx::Bitmap>(*pixels);
    }
    if (!renderer.render(width, height, pixels->data(), &cache_->render)) {
        cache_->render.invalidate();
        return {};
    }
    return gfx::Image(std::shared_ptr<const gfx::Bitmap>(pixels), 1, gfx::Orientation::up);
}

} // namespace Sculptmesh
