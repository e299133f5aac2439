#include "Pictora/FaceTune/SceneHostView.hpp"

#include "Sculptmesh/Manager/SceneView.hpp"

namespace Pictora {

SceneHostView::SceneHostView() : scene_(std::make_shared<Sculptmesh::SceneView>(gfx::Size{1, 1})) {
    setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    setContentMode(ui::ContentMode::scaleToFill);
}

SceneHostView::~SceneHostView() = default;

void SceneHostView::resizeScene(gfx::Size size) { scene_->bounds = size; }

void SceneHostView::refresh() {
    // The snapshot redraws only what changed; the view keeps the last picture.
    gfx::Image picture = scene_->snapshot();
    if (picture.empty())
        return;
    setImage(ui::Image(std::move(picture)));
}

} // namespace Pictora
