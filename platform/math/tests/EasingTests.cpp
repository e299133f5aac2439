/*
 * Checks the easing curves against hand-computed values at five points, then probes their edge
 * behaviour. The table loop also compares the set of methods it met with allEasingMethods, which
 * ties the two lists together. The other tests call ease directly: at the exponential ends, around
 * the 0.5 switch of the in-out curves, and outside 0 to 1. They share no mutable state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "math/Easing.hpp"

using math::EasingMethod;

namespace {

struct Row {
    EasingMethod method;
    float at0, at025, at05, at075, at1;
};

// Expected values worked out by hand from the curve definitions.
const Row rows[] = {
    {EasingMethod::normal, 0, 0.25f, 0.5f, 0.75f, 1},
    {EasingMethod::easeInCustom, 0, 0.15625f, 0.5f, 0.84375f, 1},
    {EasingMethod::easeInSine, 0, 0.0761205f, 0.2928932f, 0.6173166f, 1},
    {EasingMethod::easeInQuad, 0, 0.0625f, 0.25f, 0.5625f, 1},
    {EasingMethod::easeInCubic, 0, 0.015625f, 0.125f, 0.421875f, 1},
    {EasingMethod::easeInQuart, 0, 0.00390625f, 0.0625f, 0.31640625f, 1},
    {EasingMethod::easeInExpo, 0.0009765625f, 0.0055242717f, 0.03125f, 0.1767767f, 1},
    {EasingMethod::easeOutSine, 0, 0.3826834f, 0.7071068f, 0.9238795f, 1},
    {EasingMethod::easeOutQuad, 0, 0.4375f, 0.75f, 0.9375f, 1},
    {EasingMethod::easeOutCubic, 0, 0.578125f, 0.875f, 0.984375f, 1},
    {EasingMethod::easeOutQuart, 0, 0.68359375f, 0.9375f, 0.99609375f, 1},
    {EasingMethod::easeOutExpo, 0, 0.8232233f, 0.96875f, 0.9944757f, 0.9990234375f},
    {EasingMethod::easeInOutSine, 0, 0.1464466f, 0.5f, 0.8535534f, 1},
    {EasingMethod::easeInOutQuad, 0, 0.125f, 0.5f, 0.875f, 1},
    {EasingMethod::easeInOutCubic, 0, 0.0625f, 0.5f, 0.9375f, 1},
    {EasingMethod::easeInOutQuart, 0, 0.03125f, 0.5f, 0.96875f, 1},
};

} // namespace

TEST(Easing, CurvesMatchTheirDefinitionsAcrossTheRange) {
    std::set<EasingMethod> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.method));
        seen.insert(row.method);
        EXPECT_NEAR(math::ease(row.method, 0.0f), row.at0, 1e-6f);
        EXPECT_NEAR(math::ease(row.method, 0.25f), row.at025, 1e-6f);
        EXPECT_NEAR(math::ease(row.method, 0.5f), row.at05, 1e-6f);
        EXPECT_NEAR(math::ease(row.method, 0.75f), row.at075, 1e-6f);
        EXPECT_NEAR(math::ease(row.method, 1.0f), row.at1, 1e-6f);
    }
    // A duplicated row would shrink the set, and a method added to allEasingMethods without a row
    // here would leave it one short; either breaks the equality.
    EXPECT_EQ(seen.size(), math::allEasingMethods.size());
}

TEST(Easing, ExponentialEndsAreNotSnapped) {
    // (0 - 1) * 10 gives 2^-10, which is 1/1024 rather than 0; the out curve mirrors it at t = 1.
    EXPECT_FLOAT_EQ(math::ease(EasingMethod::easeInExpo, 0.0f), 1.0f / 1024.0f);
    EXPECT_FLOAT_EQ(math::ease(EasingMethod::easeOutExpo, 1.0f), 1.0f - 1.0f / 1024.0f);
    EXPECT_EQ(math::ease(EasingMethod::easeInCustom, 0.5f), 0.5f);
}

TEST(Easing, InOutCurvesAreContinuousAtTheMiddleAndTakeTheUpperBranchForNaN) {
    // The largest float below 0.5 still takes the first branch of the polynomial curves, while 0.5
    // itself takes the second, so the pair straddles the join.
    const float below = std::nextafter(0.5f, 0.0f);
    for (EasingMethod m : {EasingMethod::easeInOutSine, EasingMethod::easeInOutQuad,
                           EasingMethod::easeInOutCubic, EasingMethod::easeInOutQuart}) {
        SCOPED_TRACE(static_cast<int>(m));
        EXPECT_FLOAT_EQ(math::ease(m, 0.5f), 0.5f);
        EXPECT_NEAR(math::ease(m, below), 0.5f, 1e-6f);
        EXPECT_TRUE(std::isnan(math::ease(m, NAN)));
    }
}

TEST(Easing, InputIsNotClampedAndUsesTheRoundedDownPi) {
    EXPECT_FLOAT_EQ(math::ease(EasingMethod::easeInQuad, 2.0f), 4.0f);
    EXPECT_FLOAT_EQ(math::ease(EasingMethod::normal, -0.5f), -0.5f);
    // sin of the float nearest to pi is negative; one step below it is positive.
    const float s = math::ease(EasingMethod::easeOutSine, 2.0f);
    // t = 2 cancels the factor 0.5 exactly, so the sine sees easingPi itself and returns roughly
    // pi - easingPi, about 1.5e-7.
    EXPECT_GT(s, 0.0f);
    EXPECT_NEAR(s, 1.509958e-7f, 1e-12f);
}
