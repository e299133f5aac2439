#pragma once

#include <memory>

namespace scene {

enum class ProjectionDirection { vertical, horizontal };

// An orthographic camera looking along its node's -z axis, y up.
struct Camera {
    // Half the visible extent, in scene units, along the projection direction; the other
    // extent follows from the snapshot's aspect ratio.
    float orthographicScale = 1;
    ProjectionDirection projectionDirection = ProjectionDirection::vertical;
    // Visible distances in front of the camera, both included.
    float zNear = 1;
    float zFar = 100;

    static std::shared_ptr<Camera> make() { return std::make_shared<Camera>(); }
};

} // namespace scene
