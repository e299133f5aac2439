#pragma once

#include <algorithm>
#include <cmath>

#include "gfx/Geometry.hpp"
#include "math/Math.hpp"

namespace Sculptmesh {

using math::EasingMethod;
using math::RectF;
using math::Vec2f;
using math::Vec3f;

// Found by argument-dependent lookup for the library's own vectors.
using math::operator+;
using math::operator-;
using math::operator*;
using math::operator/;
using math::operator+=;
using math::operator-=;
using math::operator*=;
using math::operator/=;

// Double-precision plane geometry in the platform's conventions (y up in face space).
using gfx::Point;
using gfx::Size;
// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
using gfx::AffineTransform;

// Boxes the library makes always have non-negative width and height.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    constexpr double minX() const { return x; }
    constexpr double maxX() const { return x + width; }
    constexpr double midX() const { return x + width / 2; }
    constexpr double minY() const { return y; }
    constexpr double maxY() const { return y + height; }
    constexpr double midY() const { return y + height / 2; }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;

    gfx::Rect gfxRect() const { return {x, y, width, height}; }
    static Rect from(const gfx::Rect& r) {
        const gfx::Rect s = r.standardized();
        return {s.origin.x, s.origin.y, s.size.width, s.size.height};
    }
};

struct SegmentDistance {
    double distance; // 32-bit precision
    double t;        // nearest point's position, 0 at `from` and 1 at `to`
};

// Distance from a point to the segment from A to B; a segment whose ends coincide
// measures to its start.
inline SegmentDistance distanceToSegment(Point from, Point to, Point point) {
    const auto result = math::distanceToSegment(point, from, to);
    return {result.distance, result.t};
}

} // namespace Sculptmesh
