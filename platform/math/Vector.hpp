#pragma once

#include <cmath>
#include <concepts>
#include <type_traits>

namespace math {

// Types that have x and y but are not vectors can opt out of the generic operations.
template <class T> inline constexpr bool disableFloatVec2 = false;

// A two-component floating-point vector: public x and y of one floating-point type,
// brace-constructible from exactly those two (so Vec3f and RectF, which also have x
// and y, are not taken for one).
// clang-format off
template <class T>
concept FloatVec2 = !disableFloatVec2<T> && std::is_class_v<T> &&
    std::floating_point<std::remove_cv_t<decltype(T::x)>> &&
    std::same_as<std::remove_cv_t<decltype(T::x)>, std::remove_cv_t<decltype(T::y)>> &&
    requires(std::remove_cv_t<decltype(T::x)> s) { T{s, s}; } &&
    !requires(std::remove_cv_t<decltype(T::x)> s) { T{s, s, s}; };
// clang-format on

template <FloatVec2 V> using FloatTypeOf = std::remove_cv_t<decltype(V::x)>;

template <FloatVec2 V> constexpr V zero() {
    return V{FloatTypeOf<V>(0), FloatTypeOf<V>(0)};
}

// Operators live in their own inline namespace so that vectors declared elsewhere can
// bring them in with `using namespace math::vector_operators;`.
inline namespace vector_operators {

template <FloatVec2 V> constexpr V operator+(V a, V b) {
    return V{a.x + b.x, a.y + b.y};
}
template <FloatVec2 V> constexpr V operator-(V a, V b) {
    return V{a.x - b.x, a.y - b.y};
}
template <FloatVec2 V> constexpr V operator*(V a, V b) {
    return V{a.x * b.x, a.y * b.y};
}
template <FloatVec2 V> constexpr V operator/(V a, V b) {
    return V{a.x / b.x, a.y / b.y};
}
template <FloatVec2 V> constexpr V operator+(V a, FloatTypeOf<V> s) {
    return V{a.x + s, a.y + s};
}
template <FloatVec2 V> constexpr V operator-(V a, FloatTypeOf<V> s) {
    return V{a.x - s, a.y - s};
}
template <FloatVec2 V> constexpr V operator*(V a, FloatTypeOf<V> s) {
    return V{a.x * s, a.y * s};
}
template <FloatVec2 V> constexpr V operator/(V a, FloatTypeOf<V> s) {
    return V{a.x / s, a.y / s};
}
template <FloatVec2 V> constexpr V operator-(V a) {
    return V{-a.x, -a.y};
}

template <FloatVec2 V> constexpr V& operator+=(V& a, V b) {
    return a = a + b;
}
template <FloatVec2 V> constexpr V& operator-=(V& a, V b) {
    return a = a - b;
}
template <FloatVec2 V> constexpr V& operator*=(V& a, V b) {
    return a = a * b;
}
template <FloatVec2 V> constexpr V& operator/=(V& a, V b) {
    return a = a / b;
}
template <FloatVec2 V> constexpr V& operator+=(V& a, FloatTypeOf<V> s) {
    return a = a + s;
}
template <FloatVec2 V> constexpr V& operator-=(V& a, FloatTypeOf<V> s) {
    return a = a - s;
}
template <FloatVec2 V> constexpr V& operator*=(V& a, FloatTypeOf<V> s) {
    return a = a * s;
}
template <FloatVec2 V> constexpr V& operator/=(V& a, FloatTypeOf<V> s) {
    return a = a / s;
}

} // namespace vector_operators

template <FloatVec2 V> FloatTypeOf<V> length(V v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

template <FloatVec2 V> V normalized(V v) {
    const auto len = length(v);
    if (len == 0)
        return zero<V>();
    return V{v.x / len, v.y / len};
}

// Distances carry 32-bit precision whatever the vector's scalar type.
template <FloatVec2 V> FloatTypeOf<V> distance(V a, V b) {
    const float dx = static_cast<float>(b.x - a.x);
    const float dy = static_cast<float>(b.y - a.y);
    return static_cast<FloatTypeOf<V>>(std::sqrt(dx * dx + dy * dy));
}

// Direction from one point to another in [0, 2pi), in 32-bit precision.
template <FloatVec2 V> FloatTypeOf<V> angle(V from, V to) {
    float a = std::atan2(static_cast<float>(to.y - from.y), static_cast<float>(to.x - from.x));
    if (a < 0)
        a += 6.283185f;
    return static_cast<FloatTypeOf<V>>(a);
}

template <FloatVec2 V> constexpr V midpoint(V a, V b) {
    return V{(a.x + b.x) * FloatTypeOf<V>(0.5), (a.y + b.y) * FloatTypeOf<V>(0.5)};
}

template <FloatVec2 V> struct SegmentPoint {
    V point;
    FloatTypeOf<V> t; // 0 at the segment's start, 1 at its end
};

template <class F> struct SegmentDistance {
    F distance;
    F t;
};

// A segment whose ends coincide has no direction; its closest point is its start (t 0).
template <FloatVec2 V> SegmentPoint<V> closestPointOnSegment(V p, V a, V b) {
    using F = FloatTypeOf<V>;
    const V u{p.x - a.x, p.y - a.y};
    const V v{b.x - a.x, b.y - a.y};
    const F lengthSquared = v.x * v.x + v.y * v.y;
    if (lengthSquared == 0)
        return {a, F(0)};
    const F t = (u.x * v.x + u.y * v.y) / lengthSquared;
    if (t < 0)
        return {a, F(0)};
    if (t > 1)
        return {b, F(1)};
    return {V{a.x + t * v.x, a.y + t * v.y}, t};
}

template <FloatVec2 V> SegmentDistance<FloatTypeOf<V>> distanceToSegment(V p, V a, V b) {
    const auto closest = closestPointOnSegment(p, a, b);
    return {distance(p, closest.point), closest.t};
}

// Where the Newton step is rounded: `single` rounds each step to 32 bits before it is
// applied and tested (the foundation utilities); `wide` keeps the step in double for the
// test and rounds only the new angle (the face-mesh weight regions).
enum class EllipseStep { single, wide };

// Closest point of an axis-aligned ellipse, by at most five Newton steps on the
// parametric angle. The angle and its sine and cosine are 32-bit.
template <FloatVec2 V>
V closestPointOnEllipse(V p, V center, FloatTypeOf<V> radiusX, FloatTypeOf<V> radiusY,
                        EllipseStep precision = EllipseStep::single) {
    using F = FloatTypeOf<V>;
    const F a = radiusX;
    const F b = radiusY;
    const F dx = p.x - center.x;
    const F dy = p.y - center.y;
    const F tolerance = F(0.1) / (a > b ? a : b);
    const F g = a * a - b * b;
    float theta = std::atan2(static_cast<float>(a * dy), static_cast<float>(b * dx));
    for (int i = 0; i < 5; ++i) {
        const F s = static_cast<F>(std::sin(theta));
        const F k = static_cast<F>(std::cos(theta));
        const F f = g * k * s - dx * a * s + dy * b * k;
        const F fPrime = g * (k * k - s * s) - dx * a * k - dy * b * s;
        // A flat derivative (a point at the centre of a circle) gives no direction.
        if (fPrime == 0)
            break;
        if (precision == EllipseStep::single) {
            const float step = static_cast<float>(f / fPrime);
            theta = theta - step;
            if (std::abs(static_cast<F>(step)) < tolerance)
                break;
        } else {
            const double step = static_cast<double>(f) / static_cast<double>(fPrime);
            theta = static_cast<float>(static_cast<double>(theta) - step);
            if (std::abs(step) < static_cast<double>(tolerance))
                break;
        }
    }
    return V{center.x + a * static_cast<F>(std::cos(theta)), center.y + b * static_cast<F>(std::sin(theta))};
}

// Turns p about a pivot by the negated angle (sine and cosine in 32-bit precision).
template <FloatVec2 V> V rotated(V p, V around, FloatTypeOf<V> by) {
    using F = FloatTypeOf<V>;
    const float theta = -static_cast<float>(by);
    const F s = static_cast<F>(std::sin(theta));
    const F k = static_cast<F>(std::cos(theta));
    const F rx = p.x - around.x;
    const F ry = p.y - around.y;
    return V{rx * k - ry * s + around.x, rx * s + ry * k + around.y};
}

// Widens or narrows a vector into another vector type.
template <FloatVec2 To, FloatVec2 From> constexpr To convert(From v) {
    return To{static_cast<FloatTypeOf<To>>(v.x), static_cast<FloatTypeOf<To>>(v.y)};
}

} // namespace math
