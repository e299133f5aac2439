#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sculptmesh/Skeleton/WeightDistributors.hpp"

namespace Sculptmesh {

// Packed four-slot skinning records; arrays of them go to the skinner as raw bytes.
struct BoneWeights {
    float w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    friend constexpr bool operator==(BoneWeights, BoneWeights) = default;
};

struct BoneIndices {
    std::uint8_t i1 = 0, i2 = 1, i3 = 2, i4 = 3;
    friend constexpr bool operator==(BoneIndices, BoneIndices) = default;
};

struct VertexInfo {
    BoneWeights weights;
    BoneIndices indices;
    friend constexpr bool operator==(VertexInfo, VertexInfo) = default;
};

static_assert(sizeof(BoneWeights) == 16);
static_assert(sizeof(BoneIndices) == 4);

// Per-vertex weight lists of one bone group, indexed by vertex number.
using VertexWeightLists = std::vector<std::vector<WeightIndexPair>>;

// What the reduction needs of one bone of the skeleton, in skinning order.
struct BoneWeightSource {
    bool hasChildren = false;
    const VertexWeightLists* weights = nullptr; // nullptr: the bone has no weight region
};

// A weight with its skinning index (position in the skeleton's bones).
struct SkinningPair {
    float w = 0;
    std::uint8_t index = 0;
};

// Four strongest influences, stable on ties. Above a total of 1 they are normalised;
// otherwise the fourth slot goes to the anchor (index 0) with what the others leave.
VertexInfo reduceToFourSlots(std::vector<SkinningPair> pairs);

// Gathers a vertex's pairs from every bone but the anchor (index 0): a parent addresses
// its children from the next index on, a bone without children addresses itself.
// Pairs whose index would not fit in 8 bits are left out.
VertexInfo vertexInfo(std::span<const BoneWeightSource> bones, std::size_t vertex);

// vertexInfo() of every vertex, in vertex-number order.
std::vector<VertexInfo> computeVertexInfo(std::span<const BoneWeightSource> bones, std::size_t vertexCount);

} // namespace Sculptmesh
