#pragma once

#include <algorithm>
#include <cmath>

#include "math/Vector.hpp"

namespace math {

// Packed 32-bit records: arrays of them are handed to renderers as raw bytes.
struct Vec2f {
    float x = 0;
    float y = 0;

    friend constexpr bool operator==(Vec2f, Vec2f) = default;
};

struct Vec3f {
    float x = 0;
    float y = 0;
    float z = 0;

    constexpr Vec3f() = default;
    constexpr Vec3f(float x, float y, float z) : x(x), y(y), z(z) {}
    constexpr explicit Vec3f(Vec2f v) : x(v.x), y(v.y), z(0) {}

    static constexpr Vec3f zero() { return {}; }

    friend constexpr bool operator==(Vec3f, Vec3f) = default;
};

// (x, y) is the corner with the smallest coordinates.
struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    // Clamps onto the pixel grid: the far edges are x + width - 1 and y + height - 1.
    constexpr Vec2f clamp(Vec2f p) const {
        return Vec2f{std::min(x + width - 1, std::max(p.x, x)), std::min(y + height - 1, std::max(p.y, y))};
    }

    // Distance to the rectangle; 0 inside or on the border.
    float distance(Vec2f p) const {
        const float hx = width * 0.5f;
        const float hy = height * 0.5f;
        const float dx = std::max(std::abs(p.x - (x + hx)) - hx, 0.0f);
        const float dy = std::max(std::abs(p.y - (y + hy)) - hy, 0.0f);
        return std::sqrt(dx * dx + dy * dy);
    }

    friend constexpr bool operator==(const RectF&, const RectF&) = default;
};

static_assert(sizeof(Vec2f) == 8);
static_assert(sizeof(Vec3f) == 12);
static_assert(sizeof(RectF) == 16);
static_assert(FloatVec2<Vec2f>);
static_assert(!FloatVec2<Vec3f>);
static_assert(!FloatVec2<RectF>);

} // namespace math
