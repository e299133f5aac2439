#pragma once

#include "ui/controls/ImageView.hpp"

#include <memory>

namespace Sculptmesh {
class SceneView;
}

namespace Pictora {

// Shows the face-mesh library's scene: the scene's snapshot, taken again when told.
class SceneHostView : public ui::ImageView {
public:
    SceneHostView();
    ~SceneHostView() override;
    std::string className() const override { return "SCNView"; }

    // The scene view the library draws into, sized to the photo.
    const std::shared_ptr<Sculptmesh::SceneView>& scene() const { return scene_; }
    void resizeScene(gfx::Size size);
    void refresh();

private:
    std::shared_ptr<Sculptmesh::SceneView> scene_;
};

} // namespace Pictora
