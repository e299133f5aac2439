/*
 * Gives the scene tests a single-precision pi and a vector comparison that checks each component
 * separately, within 1e-5 by default.
 */
#pragma once

#include <gtest/gtest.h>

#include "scene/Math.hpp"

namespace scene {
namespace {

constexpr float kPi = 3.14159265358979f;

void expectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace
} // namespace scene
