#pragma once

#include <expected>
#include <memory>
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
    // Threads a snapshot uses; 0 uses one per processor.
    int threadCount = 0;

    // The scene as the camera sees it, `width` by `height` pixels, premultiplied RGBA8.
    // The camera's orthographic scale covers the height (vertical projection direction) or
    // the width (horizontal), the other side following the aspect ratio.
    std::expected<Image, RenderError> snapshot(int width, int height) const;

    static constexpr int maximumSnapshotSide = 16384;
};

} // namespace scene
