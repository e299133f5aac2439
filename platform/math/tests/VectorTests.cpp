/*
 * Exercises the generic two-component operations with a float vector, Vec2f, and a double one,
 * PointD, declared outside math. The static_asserts settle at compile time which types qualify;
 * the tests then check arithmetic, lengths, angles, segments, ellipses, rotation and the plain
 * records. Using both scalar types exposes where a function computes in 32 bits, and there the
 * tolerances for double input follow float precision.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/Math.hpp"

using math::RectF;
using math::Vec2f;
using math::Vec3f;

namespace geometry_elsewhere {
// Stands for a double-precision point declared in another area.
struct PointD {
    double x;
    double y;
};
struct Size {
    double width;
    double height;
};
} // namespace geometry_elsewhere

using geometry_elsewhere::PointD;
using namespace math::vector_operators;

static_assert(math::FloatVec2<PointD>);
static_assert(!math::FloatVec2<geometry_elsewhere::Size>);
static_assert(std::is_same_v<math::FloatTypeOf<PointD>, double>);

// PointD's own namespace has no operators, so argument-dependent lookup alone would not find
// these; the using-directive for vector_operators makes them visible.
TEST(Vector, OperatorsWorkComponentwiseOnAnyTwoComponentVector) {
    PointD a{1, 2};
    const PointD b{4, 8};
    const PointD sum = a + b, diff = b - a, prod = a * b, quot = b / a;
    EXPECT_EQ(sum.x, 5);
    EXPECT_EQ(sum.y, 10);
    EXPECT_EQ(diff.x, 3);
    EXPECT_EQ(diff.y, 6);
    EXPECT_EQ(prod.x, 4);
    EXPECT_EQ(prod.y, 16);
    EXPECT_EQ(quot.x, 4);
    EXPECT_EQ(quot.y, 4);
    EXPECT_EQ((a + 1.0).y, 3);
    EXPECT_EQ((a - 1.0).x, 0);
    EXPECT_EQ((a * 3.0).y, 6);
    EXPECT_EQ((b / 2.0).x, 2);
    EXPECT_EQ((-a).x, -1);

    // Each step works on the previous result, so the order matters: x runs 1, 5, 4, 8, 4, 5, 4.5,
    // 9, 2.25 and y runs 2, 10, 9, 18, 4.5, 5.5, 5, 10, 2.5.
    a += b;
    a -= PointD{1, 1};
    a *= 2.0;
    a /= PointD{2, 4};
    a += 1.0;
    a -= 0.5;
    a *= PointD{2, 2};
    a /= 4.0;
    EXPECT_DOUBLE_EQ(a.x, 2.25); // ((1+4-1)*2/2 + 1 - 0.5) * 2 / 4
    EXPECT_DOUBLE_EQ(a.y, 2.5);  // ((2+8-1)*2/4 + 1 - 0.5) * 2 / 4

    Vec2f f{1, 1};
    f *= 2.5f;
    EXPECT_EQ(f, (Vec2f{2.5f, 2.5f}));
    EXPECT_EQ(math::zero<Vec2f>(), (Vec2f{0, 0}));
}

TEST(Vector, LengthNormalizedDistanceAndMidpoint) {
    EXPECT_FLOAT_EQ(math::length(Vec2f{3, 4}), 5);
    EXPECT_EQ(math::normalized(Vec2f{0, 0}), (Vec2f{0, 0}));
    EXPECT_EQ(math::normalized(Vec2f{0, -2}), (Vec2f{0, -1}));
    const PointD n = math::normalized(PointD{3, 4});
    EXPECT_DOUBLE_EQ(n.x, 0.6);
    EXPECT_DOUBLE_EQ(n.y, 0.8);
    EXPECT_FLOAT_EQ(math::distance(Vec2f{1, 1}, Vec2f{4, 5}), 5);
    // Distances of double points are only as precise as 32-bit floats.
    EXPECT_EQ(math::distance(PointD{0, 0}, PointD{0.1, 0}), static_cast<double>(0.1f));
    EXPECT_NE(math::distance(PointD{0, 0}, PointD{0.1, 0}), 0.1);
    const PointD m = math::midpoint(PointD{-2, 1}, PointD{4, 2});
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 1.5);
}

TEST(Vector, AngleLiesInZeroToTwoPi) {
    struct Case {
        Vec2f to;
        float expected;
    } cases[] = {
        {{1, 0}, 0.0f},       {{0, 1}, 1.5707964f},     {{-1, 0}, 3.1415927f},
        {{0, -1}, 4.712389f}, {{1, -1e-6f}, 6.283184f},
    };
    for (const Case& c : cases) {
        const float a = math::angle(Vec2f{0, 0}, c.to);
        EXPECT_NEAR(a, c.expected, 2e-6f) << c.to.x << "," << c.to.y;
        EXPECT_GE(a, 0.0f);
        // angle adds 6.283185f to negative results, one float step below this bound, so even an
        // angle too small to change the sum stays under it.
        EXPECT_LT(a, 6.2831855f);
    }
    EXPECT_NEAR(math::angle(PointD{5, 5}, PointD{5, 2}), 4.712389, 1e-6);
}

TEST(Vector, ClosestPointOnSegment) {
    const Vec2f a{0, 0}, b{10, 0};
    struct Case {
        Vec2f p;
        Vec2f point;
        float t;
        float distance;
    } cases[] = {
        {{-5, 3}, {0, 0}, 0, 5.830952f},  // before the start
        {{14, -3}, {10, 0}, 1, 5},        // beyond the end
        {{2.5f, 4}, {2.5f, 0}, 0.25f, 4}, // over the inside
        {{10, 0}, {10, 0}, 1, 0},         // on the end
    };
    // Projecting onto b - a gives t = -50/100 for the first case and 140/100 for the second, so
    // both are cut to an end. The last gives exactly 1, which the strict t > 1 test leaves to the
    // general formula.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        const auto closest = math::closestPointOnSegment(c.p, a, b);
        EXPECT_EQ(closest.point, c.point);
        EXPECT_FLOAT_EQ(closest.t, c.t);
        const auto d = math::distanceToSegment(c.p, a, b);
        EXPECT_FLOAT_EQ(d.distance, c.distance);
        EXPECT_FLOAT_EQ(d.t, c.t);
    }
    // Coinciding ends: the start, not NaN.
    const auto degenerate = math::closestPointOnSegment(Vec2f{3, 4}, a, a);
    EXPECT_EQ(degenerate.point, a);
    EXPECT_EQ(degenerate.t, 0);
    EXPECT_FLOAT_EQ(math::distanceToSegment(Vec2f{3, 4}, a, a).distance, 5);
}

TEST(Vector, ClosestPointOnEllipse) {
    for (math::EllipseStep step : {math::EllipseStep::single, math::EllipseStep::wide}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Equal radii: the point of the circle in p's direction.
        const PointD onCircle = math::closestPointOnEllipse(PointD{3, 4}, PointD{0, 0}, 1.0, 1.0, step);
        // With equal radii g is 0 and the starting angle atan2(4, 3) is already the root, so only
        // float rounding remains.
        EXPECT_NEAR(onCircle.x, 0.6, 1e-6);
        EXPECT_NEAR(onCircle.y, 0.8, 1e-6);
        // The centre of a stretched ellipse maps to the end of its x axis.
        const Vec2f fromCentre = math::closestPointOnEllipse(Vec2f{5, 5}, Vec2f{5, 5}, 4.0f, 2.0f, step);
        EXPECT_FLOAT_EQ(fromCentre.x, 9);
        EXPECT_FLOAT_EQ(fromCentre.y, 5);
        // The centre of a circle has no nearest direction; the answer stays finite.
        const Vec2f circleCentre = math::closestPointOnEllipse(Vec2f{1, 1}, Vec2f{1, 1}, 2.0f, 2.0f, step);
        // Here fPrime is 0 and the loop stops before dividing 0 by 0; the angle stays 0, giving
        // (3, 1).
        EXPECT_TRUE(std::isfinite(circleCentre.x) && std::isfinite(circleCentre.y));

        // General case: the result is on the ellipse and p - q is along its normal.
        const double a = 30, b = 12;
        const PointD c{100, 50};
        for (const PointD p : {PointD{140, 70}, PointD{110, 53}, PointD{60, 30}, PointD{100, 90}}) {
            const PointD q = math::closestPointOnEllipse(p, c, a, b, step);
            const double ex = (q.x - c.x) / a, ey = (q.y - c.y) / b;
            // q is built from a cosine and a sine, so it lies on the ellipse at whatever angle the
            // iteration stopped; the cross product below tells whether that angle converged.
            EXPECT_NEAR(ex * ex + ey * ey, 1.0, 1e-5);
            const double nx = (q.x - c.x) / (a * a), ny = (q.y - c.y) / (b * b);
            const double cross = (p.x - q.x) * ny - (p.y - q.y) * nx;
            // Dividing by the normal's length turns the cross product into the distance of p from
            // the normal line through q, so 0.05 is in the points' own units.
            EXPECT_NEAR(cross / std::hypot(nx, ny), 0.0, 0.05) << p.x << "," << p.y;
        }
    }
}

TEST(Vector, RotatedTurnsByTheNegatedAngle) {
    const Vec2f r = math::rotated(Vec2f{2, 1}, Vec2f{1, 1}, 1.5707964f);
    EXPECT_NEAR(r.x, 1, 1e-6f);
    EXPECT_NEAR(r.y, 0, 1e-6f);
    const PointD back = math::rotated(PointD{1, 0}, PointD{1, 1}, -1.5707963267948966);
    // The angle passes through a float even for double vectors, which leaves its cosine about
    // 4.4e-8 away from 0; a much tighter tolerance would fail on y.
    EXPECT_NEAR(back.x, 2, 1e-7);
    EXPECT_NEAR(back.y, 1, 1e-7);
}

TEST(Vector, RecordsClampAndMeasureDistance) {
    const RectF rect{0, 0, 10, 20};
    EXPECT_EQ(rect.clamp({15, 5}), (Vec2f{9, 5}));
    EXPECT_EQ(rect.clamp({-3, 25}), (Vec2f{0, 19}));
    EXPECT_EQ(rect.clamp({4, 7}), (Vec2f{4, 7}));
    EXPECT_FLOAT_EQ(rect.distance({13, 24}), 5); // 3 right of and 4 past the far corner
    EXPECT_FLOAT_EQ(rect.distance({-3, -4}), 5);
    // distance measures to the full edge at x + width and y + height, so this point counts as
    // touching, though clamp would pull it in to (9, 19).
    EXPECT_EQ(rect.distance({10, 20}), 0); // on the border
    EXPECT_EQ(rect.distance({5, 5}), 0);   // inside
    EXPECT_FLOAT_EQ(rect.distance({5, 26}), 6);

    EXPECT_EQ(Vec3f(Vec2f{1, 2}), (Vec3f{1, 2, 0}));
    EXPECT_EQ(Vec3f::zero(), (Vec3f{0, 0, 0}));
    const PointD wide = math::convert<PointD>(Vec2f{0.1f, 2});
    EXPECT_EQ(wide.x, static_cast<double>(0.1f));
    EXPECT_EQ(wide.y, 2.0);
}
