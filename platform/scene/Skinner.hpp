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

// Which skinned vertices a reader read: skinning passes are numbered in one rising sequence
// over all skinners, so the pass that computed every vertex names them apart from any other
// skinner's; vertices moved since then carry the pass that last moved them.
struct SkinnedRead {
    std::uint64_t whole = 0, pass = 0;
    bool operator==(const SkinnedRead&) const = default;
};

struct SkinnedVertices {
    const std::vector<Vec3>& positions;
    const std::vector<std::uint64_t>& movedIn; // per vertex, the pass that last moved it
    SkinnedRead read;                          // these vertices
    // The vertices the last pass moved, and the pass before it: a reader that keeps up reads
    // only those.
    const std::vector<std::uint32_t>& lastMoved;
    std::uint64_t passBefore;

    // Calls f(v) for each vertex moved since `seen`, in no set order; for every vertex when
    // `seen` was another skinner's, or before the vertices were last computed whole, or none.
    template <class F>
    void forEachMovedSince(const SkinnedRead& seen, F&& f) const {
        const std::size_t n = positions.size();
        if (seen.whole != read.whole || seen.pass > read.pass) {
            for (std::size_t v = 0; v < n; ++v) f(v);
            return;
        }
        if (seen.pass == read.pass) return;
        if (seen.pass == passBefore) {
            for (const std::uint32_t v : lastMoved) f(v);
            return;
        }
        for (std::size_t v = 0; v < n; ++v)
            if (movedIn[v] > seen.pass) f(v);
    }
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
    // changes them meanwhile), with the numbers that tell which of them moved.
    void useSkinnedVertices(const Node& skinnedNode, const std::function<void(const SkinnedVertices&)>& use) const;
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
