#pragma once

#include <limits>
#include <optional>
#include <string>

#include "scene/Math.hpp"

namespace scene {

// A basic animation of a node's "transform" from one value to another. The scene keeps it
// on its node; snapshots show the node's model transform, not the animated one.
struct BasicAnimation {
    std::string keyPath = "transform";
    std::optional<Matrix4> fromValue;
    std::optional<Matrix4> toValue;
    double duration = 0.25; // seconds
    float repeatCount = 0;  // infiniteRepeat for ever
    bool autoreverses = false;

    static constexpr float infiniteRepeat = std::numeric_limits<float>::infinity();
};

} // namespace scene
