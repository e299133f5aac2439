/*
 * Pins down the matrix conventions that the other scene code depends on: points are row vectors,
 * products apply their left factor first, and rotate, scale and translate act before the matrix
 * they are given. Inversion and decomposition are then checked by round trips within a tolerance,
 * since their results carry rounding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/Math.hpp"
#include "SceneTestSupport.hpp"

namespace scene {
namespace {

// Compares element by element and names the row and column that differ.
void expectNear(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.at(i, j), b.at(i, j), tolerance) << i << "," << j;
}

TEST(SceneMath, PointsAreRowsAndTranslationSitsInTheLastRow) {
    const Matrix4 t = makeTranslation(10, 20, 30);
    EXPECT_EQ(t.m41, 10);
    EXPECT_EQ(t.m42, 20);
    EXPECT_EQ(t.m43, 30);
    expectNear(transformPoint({1, 2, 3}, t), {11, 22, 33});
    expectNear(transformDirection({1, 2, 3}, t), {1, 2, 3});

    // With row vectors, the first row is where the x axis goes: a quarter turn about z sends it to
    // +y, hence m12 = 1 and m21 = -1.
    const Matrix4 r = makeRotation(kPi / 2, 0, 0, 1);
    EXPECT_NEAR(r.m12, 1, 1e-6);
    EXPECT_NEAR(r.m21, -1, 1e-6);
    expectNear(transformPoint({1, 0, 0}, r), {0, 1, 0});
    expectNear(transformPoint({0, 1, 0}, r), {-1, 0, 0});
    expectNear(transformPoint({0, 0, 1}, makeRotation(kPi / 2, 1, 0, 0)), {0, -1, 0});
    expectNear(transformPoint({1, 0, 0}, makeRotation(kPi / 2, 0, 1, 0)), {0, 0, -1});

    // multiply(a, b) applies a first.
    expectNear(transformPoint({1, 0, 0}, multiply(makeScale(2, 2, 2), makeTranslation(1, 0, 0))), {3, 0, 0});
    // Shifted first, 1 becomes 2 and then doubles to 4; the order above gives 1 * 2 + 1 = 3.
    expectNear(transformPoint({1, 0, 0}, multiply(makeTranslation(1, 0, 0), makeScale(2, 2, 2))), {4, 0, 0});
    EXPECT_TRUE(isIdentity(multiply(Matrix4::identity(), Matrix4::identity())));
}

TEST(SceneMath, RotateScaleAndTranslateActInTheMatrixsOwnFrame) {
    const Matrix4 m = makeTranslation(5, 0, 0);
    // The turn takes (1, 0, 0) to (0, 1, 0) before the shift by 5. Applied after the shift it
    // would give (0, 6, 0).
    expectNear(transformPoint({1, 0, 0}, rotate(m, kPi / 2, 0, 0, 1)), {5, 1, 0});
    expectNear(transformPoint({1, 1, 0}, scale(m, 2, 3, 1)), {7, 3, 0});
    expectNear(transformPoint({0, 0, 0}, translate(makeRotation(kPi / 2, 0, 0, 1), 1, 0, 0)), {0, 1, 0});
    // A zero axis names no direction, so the matrix must come back exactly unchanged.
    EXPECT_EQ(rotate(m, 1, 0, 0, 0), m);
}

TEST(SceneMath, InverseUndoesTheMatrix) {
    const Matrix4 cases[] = {
        Matrix4::identity(),
        makeTranslation(-3, 4, 100),
        composeTransform({1, -2, 3}, {0.3f, -0.2f, 1.1f}, {2, 0.5f, 1}),
        rotate(scale(makeTranslation(7, 8, 9), 1, 1.3f, 1), 0.7f, 0, 0, 1), // sheared
    };
    for (const Matrix4& m : cases) {
        auto inverse = invert(m);
        ASSERT_TRUE(inverse.has_value());
        // Both orders are tried, so the inverse has to work from either side.
        expectNear(multiply(m, *inverse), Matrix4::identity(), 1e-5f);
        expectNear(multiply(*inverse, m), Matrix4::identity(), 1e-5f);
    }
    // Scaling y by zero flattens space, which nothing can undo.
    EXPECT_FALSE(invert(makeScale(1, 0, 1)).has_value());
}

TEST(SceneMath, DecomposeRecoversPositionEulerAnglesAndScale) {
    struct Case {
        Vec3 position, euler, scale;
    };
    // The angles stay within the ranges where the answer is unique, so they can be compared
    // directly. A mirrored matrix can be split in several ways; the last case expects the negative
    // sign on x.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {{1, 2, 3}, {0, 0, 0.5f}, {1, 1, 1}},
        {{-4, 0, 1}, {0, 0, -2.5f}, {1.2f, 1.2f, 1}},
        {{0, 0, 0}, {0.4f, -0.3f, 1.2f}, {2, 3, 4}},
        {{5, 5, 5}, {0, 0, 0.25f}, {-2, 1, 1}},
    };
    for (const Case& c : cases) {
        const Matrix4 m = composeTransform(c.position, c.euler, c.scale);
        const Decomposition d = decomposeTransform(m);
        expectNear(d.position, c.position);
        expectNear(d.eulerAngles, c.euler, 1e-4f);
        expectNear(d.scale, c.scale, 1e-4f);
        expectNear(composeTransform(d.position, d.eulerAngles, d.scale), m, 1e-4f);
    }
    // A rotation applied in front of a non-uniform scale shears; the scale read back is the
    // length of each row.
    const Matrix4 sheared = rotate(makeScale(1, 2, 1), 0.5f, 0, 0, 1);
    // The rows are (cos, 2 sin, 0) and (-sin, 2 cos, 0) of 0.5, so the scales read back are about
    // 1.30 and 1.82 rather than 1 and 2.
    const Decomposition d = decomposeTransform(sheared);
    EXPECT_NEAR(d.scale.x, std::hypot(sheared.m11, sheared.m12), 1e-5);
    EXPECT_NEAR(d.scale.y, std::hypot(sheared.m21, sheared.m22), 1e-5);
    EXPECT_NEAR(d.scale.z, 1, 1e-6);
}

} // namespace
} // namespace scene
