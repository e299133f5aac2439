#pragma once

#include "gfx/Geometry.hpp"

#include <vector>

namespace QuorUtils {

// The union of the squares of side 2 * radius centred on the points, from the
// first point's square on; the zero rectangle for no points.
inline gfx::Rect boundingRect(const std::vector<gfx::Point>& points, double radius) {
    if (points.empty())
        return gfx::Rect::zero();
    auto square = [radius](gfx::Point p) {
        return gfx::Rect(p.x - radius, p.y - radius, radius * 2, radius * 2);
    };
    gfx::Rect rect = square(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        rect = rect.unionWith(square(points[i]));
    return rect;
}

} // namespace QuorUtils
