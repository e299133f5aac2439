#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/Geometry.hpp"
#include "scene/Math.hpp"

namespace scene {

class Node;

using BoneWeights = std::array<float, 4>;
using BoneIndices = std::array<std::uint8_t, 4>;

struct SkinningError {
    std::string message;
};

// Linear blend skinning on the CPU. Set on a node whose geometry is (or matches) the base
// geometry; each vertex v is drawn at  sum over its four slots of  w · v · B⁻¹ · T, where B⁻¹
// is the slot's bone's inverse bind transform and T the bone's current transform relative
// to the skinned node (its world transform followed by the inverse of the node's). Weights
// are used as given, not normalised.
class Skinner {
public:
    // Requires one inverse bind transform per bone, one weight and index quadruple per base
    // vertex, and every index below the bone count.
    static std::expected<std::shared_ptr<Skinner>, SkinningError>
    make(std::shared_ptr<Geometry> baseGeometry, std::vector<std::shared_ptr<Node>> bones,
         std::vector<Matrix4> boneInverseBindTransforms, std::vector<BoneWeights> boneWeights,
         std::vector<BoneIndices> boneIndices);

    const std::shared_ptr<Geometry>& baseGeometry() const { return baseGeometry_; }
    const std::vector<std::shared_ptr<Node>>& bones() const { return bones_; }
    const std::vector<Matrix4>& boneInverseBindTransforms() const { return inverseBinds_; }
    const std::vector<BoneWeights>& boneWeights() const { return weights_; }
    const std::vector<BoneIndices>& boneIndices() const { return indices_; }

    // The base geometry's vertices as the bones place them now, in the space of
    // `skinnedNode` (the node this skinner is set on). Only vertices that a bone moved since
    // the last call are computed again.
    std::vector<Vec3> skinnedVertices(const Node& skinnedNode) const;
    // The same vertices handed to `use` where they are kept, not copied (no other caller
    // changes them meanwhile).
    void useSkinnedVertices(const Node& skinnedNode, const std::function<void(const std::vector<Vec3>&)>& use) const;
    // Each bone's current transform relative to `skinnedNode` times its inverse bind
    // transform: the matrix its weight applies to a vertex.
    std::vector<Matrix4> boneMatrices(const Node& skinnedNode) const;

private:
    Skinner() = default;
    struct Memo;
    std::shared_ptr<Geometry> baseGeometry_;
    std::vector<std::shared_ptr<Node>> bones_;
    std::vector<Matrix4> inverseBinds_;
    std::vector<BoneWeights> weights_;
    std::vector<BoneIndices> indices_;
    std::shared_ptr<Memo> memo_;
};

} // namespace scene
