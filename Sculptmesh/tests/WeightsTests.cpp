/*
 * Checks the two stages of skin weighting with hand-worked numbers. First, the radial, rectangular
 * and capsule distributors turn a point into weight and index pairs. Then the reduction turns a
 * vertex's pairs into four slots, leaving unused weight to the anchor, bone 0. An empty pair list
 * and a pair of zero weight are different results throughout, since a zero pair can still take up
 * a slot.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Sculptmesh/Skeleton/VertexWeights.hpp"
#include "Sculptmesh/Skeleton/WeightDistributors.hpp"

using namespace Sculptmesh;

namespace {

using Pairs = std::vector<WeightIndexPair>;

// Order counts, as pairs are compared position by position. The size check returns only from this
// helper, which keeps the loop inside both lists while the caller goes on to its next case.
void expectPairs(const Pairs& actual, const Pairs& expected, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].w, expected[k].w, 1e-6f) << "pair " << k;
        EXPECT_EQ(actual[k].i, expected[k].i) << "pair " << k;
    }
}

} // namespace

TEST(RadialWeightDistributor, FullInsideFadingLinearlyBeyondTheBorder) {
    // Ellipse 20 x 10 about (50, 50); reach R = min(20, 10) + 6 = 16 beyond the border.
    const RadialWeightDistributor eye{{50, 50}, 20, 10, 6, 0.5};
    // At (78, 50) the border ends at x = 70, so 8 of the reach of 16 is used up and half of the
    // 0.5 multiplier remains, 0.25. At the full reach the list is empty, not a zero pair.
    struct Case {
        Point at;
        Pairs expected;
    } cases[] = {
        {{50, 50}, {{0.5f, 0}}},                   // centre: the multiplier
        {{69.9, 50}, {{0.5f, 0}}},                 // inside
        {{70, 50}, {{0.5f, 0}}},                   // on the border
        {{78, 50}, {{0.5f * (1 - 8.0f / 16), 0}}}, // 8 past the end of the long axis
        {{50, 64}, {{0.5f * (1 - 4.0f / 16), 0}}}, // 4 past the end of the short axis
        {{86, 50}, {}},                            // exactly R beyond: nothing
        {{50, 76.5}, {}},
    };
    for (const Case& c : cases)
        expectPairs(eye.weights(c.at), c.expected, "radial");
}

TEST(RadialWeightDistributor, ClosestPointOnEllipseKeepsTheNewtonStepInDouble) {
    const Point q = closestPointOnEllipse({0, 0}, 30, 12, {40, 25});
    // The result must satisfy the ellipse equation, so it lies on the border whatever path the
    // iteration took.
    EXPECT_NEAR((q.x / 30) * (q.x / 30) + (q.y / 12) * (q.y / 12), 1, 1e-5);
    const Point same =
        math::closestPointOnEllipse(Point{40, 25}, Point{0, 0}, 30.0, 12.0, math::EllipseStep::wide);
    // Exact equality is meant: the short form has to give the very same result as the general one
    // with the wide step.
    EXPECT_EQ(q, same);
    // A query at the centre gives the end of the x axis, 5 + 4 = 9.
    EXPECT_EQ(closestPointOnEllipse({5, 5}, 4, 2, {5, 5}), (Point{9, 5}));
}

TEST(RectWeightDistributor, CoreSidesAndCorners) {
    // Core 10..20 x 10..30; falloffs left 5, right 10, bottom 4, top 8.
    const RectWeightDistributor nose{2, {10, 10, 10, 20}, 8, 5, 4, 10};
    struct Case {
        Point at;
        Pairs expected;
    } cases[] = {
        {{15, 20}, {{2, 0}}}, // inside
        {{20, 30}, {{2, 0}}}, // right and top edges belong to the core
        {{10, 10}, {{2, 0}}},
        {{7.5, 20}, {{2 * 0.5f, 0}}},        // left: 1 - 2.5/5
        {{25, 20}, {{2 * 0.5f, 0}}},         // right: 1 - 5/10
        {{15, 34}, {{2 * 0.5f, 0}}},         // above: 1 - 4/8
        {{15, 7}, {{2 * 0.25f, 0}}},         // below: 1 - 3/4
        {{7.5, 8}, {{2 * 0.5f * 0.5f, 0}}},  // below-left: fl * fb
        {{25, 8}, {{2 * 0.5f * 0.5f, 0}}},   // below-right: fb * fr
        {{7.5, 34}, {{2 * 0.5f * 0.5f, 0}}}, // above-left: fl * ft
        {{25, 34}, {{2 * 0.5f * 0.5f, 0}}},  // above-right: ft * fr
        {{5, 20}, {{0, 0}}},                 // on the lower edge of the expanded rectangle
        {{15, 6}, {{0, 0}}},
        {{30, 20}, {}}, // its upper edges are excluded
        {{15, 38}, {}},
        {{4.9, 20}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        expectPairs(nose.weights(c.at), c.expected, "rect");
    }
}

TEST(CapsuleWeightDistributor, SharesWeightBetweenTheSegmentEnds) {
    using CP = CapsuleWeightDistributor::CapsulePoint;
    // Each point has an inner radius of 1 and an outer radius of 3. At (5, 2) the distance is
    // halfway between them, so half the weight is left and each end gets 0.25. At (0.5, 0), within
    // the inner radius of the first end, that end takes everything and the other gets no pair.
    const CapsuleWeightDistributor capsule({CP{{0, 0}, 1, 3}, CP{{10, 0}, 1, 3}}, 1.0);
    struct Case {
        Point at;
        Pairs expected;
    } cases[] = {
        {{5, 0}, {{0.5f, 0}, {0.5f, 1}}},
        {{5, 2}, {{0.25f, 0}, {0.25f, 1}}},
        {{0.5, 0}, {{1, 0}}},
        {{9.5, 0.5}, {{1, 1}}},
        {{5, 3}, {}},
        {{-3, 0}, {}},
        {{2.5, 0}, {{0.75f, 0}, {0.25f, 1}}}, // shared by closeness to the two ends: q = 2.5 / 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        expectPairs(capsule.weights(c.at), c.expected, "capsule");
    }
}

TEST(CapsuleWeightDistributor, RadiiMultipliersAndEasings) {
    using CP = CapsuleWeightDistributor::CapsulePoint;
    // Outer radius grows from 2 to 6 along the segment; multipliers scale each end.
    const CapsuleWeightDistributor linear({CP{{0, 0}, 0, 2, EasingMethod::normal, EasingMethod::normal, 1},
                                           CP{{10, 0}, 0, 6, EasingMethod::normal, EasingMethod::normal, 3}},
                                          0.5);
    // Halfway along, the outer radius is 4, so a distance of 2 leaves 0.5. Each end gets half of
    // that, times the overall 0.5 and its own multiplier: 0.125 and 0.375.
    expectPairs(linear.weights({5, 2}), {{0.5f * 0.5f * 0.5f, 0}, {0.5f * 0.5f * 1.5f, 1}}, "linear");
    expectPairs(linear.weights({5, 4}), {}, "beyond the eased outer radius");

    // The radius follows the first point's easing: 2 + 0.25 * 4 = 3. The fade mixes both ends'
    // easings, (0.25 + 0.5) / 2 = 0.375, but the split between the ends uses the uneased 0.5.
    const CapsuleWeightDistributor eased(
        {CP{{0, 0}, 0, 2, EasingMethod::easeInQuad, EasingMethod::easeInQuad, 1},
         CP{{10, 0}, 0, 6, EasingMethod::normal, EasingMethod::normal, 1}},
        1.0);
    // t = 0.5 eases to 0.25: outer = 3. f = 1.5 / 3 = 0.5; u = 0.25, v = 0.5; F = 1 - 0.375.
    expectPairs(eased.weights({5, 1.5}), {{0.5f * 0.625f, 0}, {0.5f * 0.625f, 1}}, "eased");
}

TEST(CapsuleWeightDistributor, TiesGoToTheEarlierSegmentAndEmptySegmentsAreSkipped) {
    using CP = CapsuleWeightDistributor::CapsulePoint;
    // (9, 1) lies 1 from both segments meeting at the corner (10, 0).
    const CapsuleWeightDistributor corner({CP{{0, 0}, 0.5, 5}, CP{{10, 0}, 0.5, 5}, CP{{10, 10}, 0.5, 5}},
                                          1.0);
    const auto tie = corner.weights({9, 1});
    // Indices 0 and 1 show that the first segment won; the second would have given 1 and 2.
    ASSERT_EQ(tie.size(), 2u);
    EXPECT_EQ(tie[0].i, 0);
    EXPECT_EQ(tie[1].i, 1);

    // The first two points coincide, so their segment has no length. The indices stay those of the
    // original points, 1 and 2, and are not renumbered after the skip.
    const CapsuleWeightDistributor repeated({CP{{0, 0}, 1, 3}, CP{{0, 0}, 1, 3}, CP{{10, 0}, 1, 3}}, 1.0);
    const auto skipped = repeated.weights({5, 0});
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].i, 1);
    EXPECT_EQ(skipped[1].i, 2);

    const CapsuleWeightDistributor collapsed({CP{{3, 3}, 1, 3}, CP{{3, 3}, 1, 3}}, 1.0);
    // Without a segment of some length there is no weight, even exactly on the point.
    EXPECT_TRUE(collapsed.weights({3, 3}).empty());
    const CapsuleWeightDistributor single({CP{{3, 3}, 1, 3}}, 1.0);
    EXPECT_TRUE(single.weights({3, 3}).empty());
}

TEST(VertexWeights, ReductionToFourSlots) {
    // Pairs are ranked by weight, ties in input order. If the four largest sum to more than one,
    // they are scaled to one: 0.6, 0.6, 0.4, 0.4 sum to 2 and become 0.3, 0.3, 0.2, 0.2. Otherwise
    // three are kept and the fourth slot gives the rest to bone 0: 0.3, 0.2, 0.2 leave 0.3, which
    // takes in the dropped small weights.
    struct Case {
        const char* name;
        std::vector<SkinningPair> pairs;
        BoneWeights weights;
        BoneIndices indices;
    } cases[] = {
        {"border vertex", {}, {0, 0, 0, 1}, {0, 0, 0, 0}},
        {"deep in the left eye", {{1, 1}, {0, 22}}, {1, 0, 0, 0}, {1, 22, 0, 0}},
        {"nose bridge and body",
         {{1.f / 3, 12}, {1.f / 3, 13}, {0, 22}},
         {1.f / 3, 1.f / 3, 0, 1.f / 3},
         {12, 13, 22, 0}},
        {"over one", {{0.5f, 7}, {0.8f, 4}}, {0.8f / 1.3f, 0.5f / 1.3f, 0, 0}, {4, 7, 0, 0}},
        {"five influences",
         {{0.1f, 9}, {0.3f, 2}, {0.2f, 3}, {0.1f, 8}, {0.2f, 5}},
         {0.3f, 0.2f, 0.2f, 0.3f},
         {2, 3, 5, 0}},
        {"equal weights keep their order", {{0.4f, 6}, {0.4f, 2}}, {0.4f, 0.4f, 0, 0.2f}, {6, 2, 0, 0}},
        {"over one with five",
         {{0.6f, 1}, {0.6f, 2}, {0.4f, 3}, {0.4f, 4}, {0.4f, 5}},
         {0.3f, 0.3f, 0.2f, 0.2f},
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VertexInfo info = reduceToFourSlots(c.pairs);
        EXPECT_NEAR(info.weights.w1, c.weights.w1, 1e-6f);
        EXPECT_NEAR(info.weights.w2, c.weights.w2, 1e-6f);
        EXPECT_NEAR(info.weights.w3, c.weights.w3, 1e-6f);
        EXPECT_NEAR(info.weights.w4, c.weights.w4, 1e-6f);
        EXPECT_NEAR(info.weights.w1 + info.weights.w2 + info.weights.w3 + info.weights.w4, 1, 1e-6f);
        EXPECT_EQ(info.indices, c.indices);
    }
}

TEST(VertexWeights, ParentsAddressTheirChildrenAndChildlessBonesThemselves) {
    // Bones: 0 anchor (its lists are never read), 1 childless, 2 parent of 3 and 4.
    const VertexWeightLists anchorLists{{{0.9f, 0}}};
    const VertexWeightLists eyeLists{{{0.25f, 0}}};
    const VertexWeightLists groupLists{{{0.25f, 1}, {0.125f, 0}}};
    // Each source says whether the bone has children and points to its lists, which must outlive
    // this array. The children of bone 2 have no lists of their own; their weights come through
    // the parent.
    const BoneWeightSource bones[] = {
        {false, &anchorLists}, {false, &eyeLists}, {true, &groupLists}, {false, nullptr}, {false, nullptr}};
    const VertexInfo info = vertexInfo(bones, 0);
    // A parent's pair index counts its children, which follow it directly: child 1 of bone 2 is 2
    // + 1 + 1 = 4. Bones 1 and 4 tie at 0.25 and keep bone order.
    EXPECT_EQ(info.indices, (BoneIndices{1, 4, 3, 0}));
    // The weights are binary fractions, so exact comparison works; the anchor gets 1 - 0.625 =
    // 0.375.
    EXPECT_EQ(info.weights, (BoneWeights{0.25f, 0.25f, 0.125f, 0.375f}));

    // A vertex beyond the lists gets nothing from them.
    const std::vector<VertexInfo> all = computeVertexInfo(bones, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], info);
    EXPECT_EQ(all[1].weights, (BoneWeights{0, 0, 0, 1}));
    EXPECT_EQ(all[1].indices, (BoneIndices{0, 0, 0, 0}));
}
