#include "Sculptmesh/Deformer/FoldLimit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Sculptmesh {

namespace {

// Twice the signed area of a triangle in the x-y plane, positive counter-clockwise.
double signedArea(const scene::Vec3& a, const scene::Vec3& b, const scene::Vec3& c) {
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
}

} // namespace

FoldMeter::FoldMeter(const scene::Geometry& geometry)
    : aroundStart_(geometry.vertexTriangleStart()), around_(geometry.vertexTriangles()) {
    const auto& rest = geometry.vertices();
    const auto& indices = geometry.indices();
    measuredAs_.assign(indices.size() / 3, -1);
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint16_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= rest.size() || b >= rest.size() || c >= rest.size())
            continue;
        const double area = signedArea(rest[a], rest[b], rest[c]);
        if (area == 0)
            continue;
        measuredAs_[t / 3] = std::int32_t(restAreas_.size());
        indices_.insert(indices_.end(), {a, b, c});
        restAreas_.push_back(area);
    }
}

double FoldMeter::ratio(const std::vector<scene::Vec3>& positions, std::size_t t) const {
    const std::uint16_t a = indices_[3 * t], b = indices_[3 * t + 1], c = indices_[3 * t + 2];
    if (a >= positions.size() || b >= positions.size() || c >= positions.size())
        return 1;
    return signedArea(positions[a], positions[b], positions[c]) / restAreas_[t];
}

const std::vector<double>& FoldMeter::ratios(const std::vector<scene::Vec3>& positions,
                                             const scene::SkinnedVertices* skinned) const {
    const std::size_t blocks = (restAreas_.size() + kBlock - 1) / kBlock;
    auto blockMin = [&](std::size_t b) {
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t t = b * kBlock; t < std::min(restAreas_.size(), (b + 1) * kBlock); ++t)
            least = std::min(least, lastRatios_[t]);
        return least;
    };
    if (lastPositions_.size() != positions.size() || lastRatios_.size() != restAreas_.size()) {
        lastRatios_.resize(restAreas_.size());
        for (std::size_t t = 0; t < restAreas_.size(); ++t)
            lastRatios_[t] = ratio(positions, t);
        lastPositions_ = positions;
        lastRead_ = skinned ? skinned->read : scene::SkinnedRead{};
        blockMins_.resize(blocks);
        for (std::size_t b = 0; b < blocks; ++b)
            blockMins_[b] = blockMin(b);
        return lastRatios_;
    }
    // Bit for bit: a triangle whose corners did not move keeps its ratio. The moved vertices'
    // own triangles are found from the mesh, not by going through all of them.
    std::vector<std::uint8_t> measured, blockMeasured;
    auto moved = [&](std::size_t v) {
        lastPositions_[v] = positions[v];
        if (v + 1 >= aroundStart_.size())
            return; // beyond the mesh: no triangle names it
        if (measured.empty())
            measured.resize(restAreas_.size()), blockMeasured.resize(blocks);
        for (std::uint32_t k = aroundStart_[v]; k < aroundStart_[v + 1]; ++k)
            if (const std::int32_t t = measuredAs_[around_[k]]; t >= 0 && !measured[t]) {
                measured[t] = 1;
                blockMeasured[std::size_t(t) / kBlock] = 1;
                lastRatios_[t] = ratio(positions, std::size_t(t));
            }
    };
    // A skinner tells which vertices it moved since the positions last measured, if they
    // were its own; else every vertex is compared.
    if (skinned)
        skinned->forEachMovedSince(lastRead_, [&](std::size_t v) {
            if (std::memcmp(&lastPositions_[v], &positions[v], sizeof(scene::Vec3)) != 0)
                moved(v);
        });
    else
        scene::forEachChangedVertex(lastPositions_.data(), positions.data(), positions.size(), moved);
    lastRead_ = skinned ? skinned->read : scene::SkinnedRead{};
    for (std::size_t b = 0; b < blockMeasured.size(); ++b)
        if (blockMeasured[b])
            blockMins_[b] = blockMin(b);
    return lastRatios_;
}

double FoldMeter::minAreaRatio(const scene::SkinnedVertices& skinned) const {
    return leastRatio(skinned.positions, {}, &skinned);
}

double FoldMeter::minAreaRatio(const std::vector<scene::Vec3>& positions,
                               const std::vector<bool>& within) const {
    return leastRatio(positions, within, nullptr);
}

double FoldMeter::leastRatio(const std::vector<scene::Vec3>& positions, const std::vector<bool>& within,
                             const scene::SkinnedVertices* skinned) const {
    const auto flagged = [&](std::uint16_t v) { return v < within.size() && within[v]; };
    const std::vector<double>& all = ratios(positions, skinned);
    double least = std::numeric_limits<double>::infinity();
    if (within.empty())
        for (const double r : blockMins_)
            least = std::min(least, r);
    else
        for (std::size_t t = 0; t < restAreas_.size(); ++t)
            if (flagged(indices_[3 * t]) || flagged(indices_[3 * t + 1]) || flagged(indices_[3 * t + 2]))
                least = std::min(least, all[t]);
    return std::isinf(least) ? 1 : least;
}

std::vector<std::array<std::uint16_t, 3>>
FoldMeter::squeezedTriangles(const std::vector<scene::Vec3>& positions, double below) const {
    const std::vector<double>& all = ratios(positions);
    std::vector<std::array<std::uint16_t, 3>> squeezed;
    for (std::size_t t = 0; t < restAreas_.size(); ++t)
        if (all[t] < below)
            squeezed.push_back({indices_[3 * t], indices_[3 * t + 1], indices_[3 * t + 2]});
    return squeezed;
}

float easeIntoLimit(float x, float limit) {
    if (limit >= 1)
        return x;
    if (limit <= 0)
        return 0;
    x = std::clamp(x, 0.0f, 1.0f);
    // The knee as late as a smooth, never falling ease into the limit allows, but at
    // least half way to it, so that small values stay as they are.
    const float knee = std::max(2 * limit - 1, limit / 2);
    if (x <= knee)
        return x;
    // knee + rise·(1 − (1 − t)^p) over the rest of the travel: slope 1 at the knee when
    // p = run / rise (≥ 2), slope 0 at the end.
    const float run = 1 - knee, rise = limit - knee;
    const float t = (x - knee) / run;
    return knee + rise * (1 - std::pow(1 - t, run / rise));
}

} // namespace Sculptmesh
