/*
 * Merges the weight lists of all bone groups into one four-slot record per vertex.
 * computeVertexInfo() calls vertexInfo() for each vertex, which turns group-local numbers into
 * skinning indices and hands the pairs to reduceToFourSlots(). The weights of a record add up to
 * 1, apart from rounding.
 */
#include "Sculptmesh/Skeleton/VertexWeights.hpp"

#include <algorithm>

namespace Sculptmesh {

VertexInfo reduceToFourSlots(std::vector<SkinningPair> pairs) {
    // Makes pairs[0] to pairs[3] exist even for a vertex without pairs, which ends up with weight
    // 1 on index 0.
    while (pairs.size() < 4)
        pairs.push_back({0, 0});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const SkinningPair& a, const SkinningPair& b) { return a.w > b.w; });
    const float sum = pairs[0].w + pairs[1].w + pairs[2].w + pairs[3].w;
    VertexInfo info;
    if (sum > 1) {
        info.weights = {pairs[0].w / sum, pairs[1].w / sum, pairs[2].w / sum, pairs[3].w / sum};
        info.indices = {pairs[0].index, pairs[1].index, pairs[2].index, pairs[3].index};
    } else {
        // Weights 0.5, 0.3, 0.1 and 0.05 total 0.95, so the fourth slot becomes 0.05 + 0.05 = 0.1
        // on the anchor.
        info.weights = {pairs[0].w, pairs[1].w, pairs[2].w, (1 - sum) + pairs[3].w};
        info.indices = {pairs[0].index, pairs[1].index, pairs[2].index, 0};
    }
    return info;
}

VertexInfo vertexInfo(std::span<const BoneWeightSource> bones, std::size_t vertex) {
    std::vector<SkinningPair> pairs;
    for (std::size_t j = 1; j < bones.size(); ++j) {
        const BoneWeightSource& bone = bones[j];
        if (!bone.weights || vertex >= bone.weights->size())
            continue;
        // For a parent at 3, local number 1 means bone 3 + 1 + 1 = 5.
        const std::size_t base = bone.hasChildren ? j + 1 : j;
        for (const WeightIndexPair& pair : (*bone.weights)[vertex]) {
            const std::size_t index = base + pair.i;
            if (index > 255)
                continue;
            pairs.push_back({pair.w, static_cast<std::uint8_t>(index)});
        }
    }
    return reduceToFourSlots(std::move(pairs));
}

std::vector<VertexInfo> computeVertexInfo(std::span<const BoneWeightSource> bones, std::size_t vertexCount) {
    std::vector<VertexInfo> result;
    result.reserve(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v)
        result.push_back(vertexInfo(bones, v));
    return result;
}

} // namespace Sculptmesh
