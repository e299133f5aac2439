#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/Geometry.hpp"
#include "scene/Skinner.hpp"

namespace Sculptmesh {

// The triangles of a face plane's mesh at rest, to tell how far a deformation squeezes
// them. A face plane sits in the picture by a turn, a shift and a uniform scale, so area
// ratios and orientation are the same in its own space as in the picture. It remembers the
// last positions it measured, so is used from one thread at a time.
class FoldMeter {
public:
    explicit FoldMeter(const scene::Geometry& geometry);

    // The smallest ratio of a triangle's signed area at `positions` (one per mesh vertex)
    // to its area at rest: 1 at rest, 0 for a collapsed triangle, below 0 for one turned
    // over. 1 when there is nothing to measure. With `within` (a flag per vertex), only
    // the triangles with a flagged corner count.
    double minAreaRatio(const std::vector<scene::Vec3>& positions,
                        const std::vector<bool>& within = {}) const;
    // The same over a skinner's vertices: only those it moved since the last are read.
    double minAreaRatio(const scene::SkinnedVertices& skinned) const;
    // The corners of every triangle squeezed below `ratio`.
    std::vector<std::array<std::uint16_t, 3>> squeezedTriangles(const std::vector<scene::Vec3>& positions,
                                                                double ratio) const;

private:
    double ratio(const std::vector<scene::Vec3>& positions, std::size_t triangle) const;
    double leastRatio(const std::vector<scene::Vec3>& positions, const std::vector<bool>& within,
                      const scene::SkinnedVertices* skinned) const;
    // Every triangle's ratio at `positions`; only triangles with a corner that moved since
    // the last positions are measured again (a tool moves a small part of the mesh).
    const std::vector<double>& ratios(const std::vector<scene::Vec3>& positions,
                                      const scene::SkinnedVertices* skinned = nullptr) const;

    std::vector<std::uint16_t> indices_; // three per triangle of non-zero rest area
    std::vector<double> restAreas_;
    // The mesh's triangles around each vertex (as the geometry lists them), and the number
    // each mesh triangle is measured as here (-1 for one without area at rest).
    std::vector<std::uint32_t> aroundStart_, around_;
    std::vector<std::int32_t> measuredAs_;
    mutable std::vector<scene::Vec3> lastPositions_;
    mutable scene::SkinnedRead lastRead_; // what the last positions were, if a skinner's
    mutable std::vector<double> lastRatios_;
    // The smallest ratio of each block of triangles, kept with the ratios: the smallest of
    // all is then found without reading every one.
    static constexpr std::size_t kBlock = 64;
    mutable std::vector<double> blockMins_;
};

// x in 0...1, a tool's share of its full travel, onto 0...limit: unchanged up to a knee,
// then eased so that it reaches `limit` at 1 with zero slope (smooth at the knee, never
// turning back). A limit of 1 or more leaves x as it is.
float easeIntoLimit(float x, float limit);

} // namespace Sculptmesh
