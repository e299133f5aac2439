/*
 * Reduces a landmark region to its smallest upright box, so tests can compare where parts of a
 * face lie.
 */
#pragma once

#include <algorithm>

#include "vision/FaceObservation.hpp"

namespace vision::testing {

// The bounds of a landmark region's normalized points.
struct Box {
    // The limits start inside out, so the first point replaces all four; a region without points
    // keeps them, and both midpoints are then 0.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    double midX() const { return (minX + maxX) / 2; }
    double midY() const { return (minY + maxY) / 2; }
};

inline Box boxOf(const LandmarkRegion& r) {
    Box b;
    for (auto& p : r.normalizedPoints) {
        b.minX = std::min(b.minX, p.x);
        b.maxX = std::max(b.maxX, p.x);
        b.minY = std::min(b.minY, p.y);
        b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

} // namespace vision::testing
