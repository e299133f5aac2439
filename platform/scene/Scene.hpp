#pragma once

#include <memory>

#include "scene/Material.hpp"
#include "scene/Node.hpp"

namespace scene {

class Scene {
public:
    static std::shared_ptr<Scene> make() { return std::make_shared<Scene>(); }

    const std::shared_ptr<Node>& rootNode() const { return root_; }
    // What a snapshot shows where no geometry is drawn.
    Color background = Color::clear();

private:
    std::shared_ptr<Node> root_ = Node::make();
};

} // namespace scene
