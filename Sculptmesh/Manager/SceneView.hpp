#pragma once

#include <memory>

#include "gfx/Image.hpp"
#include "scene/Renderer.hpp"
#include "scene/Scene.hpp"

namespace Sculptmesh {

// What the library draws into: a size, a scene and the node it is seen from. A window
// toolkit hosts it in a view and shows its snapshots.
class SceneView {
public:
    // Starts the renderer's helper threads on a pool thread, so that the first snapshot,
    // on the main thread, finds them up rather than starting them.
    explicit SceneView(gfx::Size bounds);
    ~SceneView();
    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

    // One pixel per point.
    gfx::Size bounds;
    std::shared_ptr<scene::Scene> scene;
    std::shared_ptr<scene::Node> pointOfView;
    scene::AntialiasingMode antialiasingMode = scene::AntialiasingMode::none;

    // The scene as seen at the view's size, rounded to whole pixels; an empty image
    // without a scene, a camera or an area. Only what changed since the last snapshot is
    // drawn again.
    gfx::Image snapshot();

    struct Cache;

private:
    std::unique_ptr<Cache> cache_;
};

} // namespace Sculptmesh
