/*
 * Turns a gradient direction, named or given as two points, into the start and end point of a
 * gradient layer. The factories set the kind and the points together, leaving the points default
 * for the fixed directions. Both points() and the comparison then branch on the kind and read the
 * stored points for custom alone.
 */
#pragma once

#include <utility>

#include "gfx/Geometry.hpp"

namespace QuorVestiroCore {

// Directions of gradient layers; points are unit coordinates, y downwards.
struct GradientStyle {
    enum class Kind {
        custom,
        topRightBottomLeft,
        topLeftBottomRight,
        bottomRightTopLeft,
        bottomLeftTopRight,
        horizontal,
        vertical
    };
    Kind kind = Kind::horizontal;
    gfx::Point customStart, customEnd; // custom only

    static GradientStyle custom(gfx::Point startPoint, gfx::Point endPoint) {
        return {Kind::custom, startPoint, endPoint};
    }
    static GradientStyle topRightBottomLeft() { return {Kind::topRightBottomLeft, {}, {}}; }
    static GradientStyle topLeftBottomRight() { return {Kind::topLeftBottomRight, {}, {}}; }
    static GradientStyle bottomRightTopLeft() { return {Kind::bottomRightTopLeft, {}, {}}; }
    static GradientStyle bottomLeftTopRight() { return {Kind::bottomLeftTopRight, {}, {}}; }
    static GradientStyle horizontal() { return {Kind::horizontal, {}, {}}; }
    static GradientStyle vertical() { return {Kind::vertical, {}, {}}; }

    // Start and end point.
    std::pair<gfx::Point, gfx::Point> points() const {
        switch (kind) {
        case Kind::custom:
            return {customStart, customEnd};
        case Kind::topRightBottomLeft:
            return {{1, 0}, {0, 1}};
        case Kind::topLeftBottomRight:
            return {{0, 0}, {1, 1}};
        case Kind::bottomRightTopLeft:
            return {{1, 1}, {0, 0}};
        case Kind::bottomLeftTopRight:
            return {{0, 1}, {1, 0}};
        case Kind::horizontal:
            return {{0, 0}, {1, 0}};
        case Kind::vertical:
            return {{0, 0}, {0, 1}};
        }
        // Reached only when kind holds a value outside the enumerators; the result is then the
        // horizontal direction, which is also the default kind.
        return {{0, 0}, {1, 0}};
    }

    // Same case; custom styles also need equal points.
    bool operator==(const GradientStyle& o) const {
        // The kind is compared, not the resulting direction: custom from (0, 0) to (1, 0) differs
        // from horizontal(), although points() gives the same pair for both.
        return kind == o.kind &&
               (kind != Kind::custom || (customStart == o.customStart && customEnd == o.customEnd));
    }
};

} // namespace QuorVestiroCore
