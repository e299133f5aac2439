#include <gtest/gtest.h>

#include <algorithm>

#include "Sculptmesh/Deformer/FoldLimit.hpp"

using namespace Sculptmesh;

namespace {

TEST(EaseIntoLimit, KeepsSmallSharesAndEndsSmoothlyAtTheLimit) {
    for (float limit : {1.5f, 1.0f, 0.95f, 0.7f, 2.0f / 3, 0.5f, 0.45f, 0.1f}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(easeIntoLimit(0, limit), 0);
        EXPECT_NEAR(easeIntoLimit(1, limit), std::min(limit, 1.0f), 1e-5);
        // Unchanged below half the limit, and where the limit is not reached at all.
        for (float x = 0; x <= std::min(limit / 2, 1.0f); x += 0.01f)
            EXPECT_EQ(easeIntoLimit(x, limit), x);
        float last = 0, lastSlope = 1;
        constexpr int steps = 1000;
        for (int k = 1; k <= steps; ++k) {
            const float x = float(k) / steps, y = easeIntoLimit(x, limit);
            EXPECT_LE(y, std::min(x, limit) + 1e-6f) << x;
            const float slope = (y - last) * steps;
            EXPECT_GE(slope, -1e-3f) << x;                      // never turns back
            EXPECT_LE(std::abs(slope - lastSlope), 0.05f) << x; // no kink
            last = y, lastSlope = slope;
        }
        if (limit < 1) {
            EXPECT_LT(lastSlope, 0.05f); // flat into the limit
        }
    }
}

TEST(FoldMeter, AreaRatiosAgainstTheRestMesh) {
    // 2 x 2 cells of 1 x 1, vertex 4 in the middle.
    const auto plane = scene::Geometry::makePlane(2, 2, 2, 2);
    ASSERT_TRUE(plane);
    const FoldMeter meter(**plane);
    auto positions = (*plane)->vertices();
    EXPECT_EQ(meter.minAreaRatio(positions), 1);
    EXPECT_TRUE(meter.squeezedTriangles(positions, 0.5).empty());

    // Turned and doubled: orientation kept, every area four times its rest area.
    std::vector<scene::Vec3> turned;
    for (const scene::Vec3& p : positions)
        turned.push_back({-2 * p.y, 2 * p.x, 0});
    EXPECT_NEAR(meter.minAreaRatio(turned), 4, 1e-9);
    // Mirrored: every triangle turned over.
    std::vector<scene::Vec3> mirrored;
    for (const scene::Vec3& p : positions)
        mirrored.push_back({-p.x, p.y, 0});
    EXPECT_NEAR(meter.minAreaRatio(mirrored), -1, 1e-9);

    // The middle vertex pushed past the right edge folds the triangles on its right.
    positions[4].x = 1.5f;
    EXPECT_LT(meter.minAreaRatio(positions), 0);
    const auto squeezed = meter.squeezedTriangles(positions, 0.1);
    ASSERT_FALSE(squeezed.empty());
    for (const auto& corners : squeezed)
        EXPECT_NE(std::ranges::find(corners, 4), corners.end());
    // Only triangles with a flagged corner count: those around the left middle vertex
    // are stretched or kept, not folded.
    std::vector<bool> corner(positions.size());
    corner[3] = true;
    EXPECT_EQ(meter.minAreaRatio(positions, corner), 1);
}

TEST(FoldMeter, MeasuresInTurnAsAFreshMeterDoes) {
    // One meter fed positions that move a vertex at a time gives exactly what a new meter
    // gives for each: vertices first and last in a run of unmoved ones, and in different
    // blocks of triangles.
    const auto plane = scene::Geometry::makePlane(9, 9, 9, 9);
    ASSERT_TRUE(plane);
    const FoldMeter meter(**plane);
    const auto rest = (*plane)->vertices();
    auto positions = rest;
    const struct {
        std::size_t vertex;
        float dx, dy;
    } moves[] = {{15, 0.2f, 0.1f},  {15, 1.4f, 0.1f},  {16, -0.3f, 0.9f}, {31, -1.5f, -0.5f}, {32, 0.5f, 1.5f},
                 {47, 0.0f, -1.2f}, {88, 1.1f, 0.4f},  {99, -0.6f, 0.6f}, {31, 0.0f, 0.0f},   {15, 0.0f, 0.0f}};
    for (const auto& move : moves) {
        positions[move.vertex].x = rest[move.vertex].x + move.dx;
        positions[move.vertex].y = rest[move.vertex].y + move.dy;
        const FoldMeter fresh(**plane);
        EXPECT_EQ(meter.minAreaRatio(positions), fresh.minAreaRatio(positions)) << move.vertex;
        EXPECT_EQ(meter.squeezedTriangles(positions, 0.5), fresh.squeezedTriangles(positions, 0.5));
    }
}

} // namespace
