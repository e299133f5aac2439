/*
 * Checks how face landmarks turn into a bone list and per-vertex skin weights on a 50 by 50 plane.
 * The synthetic face goes through layoutSkeleton, and the tests read back bone order, parents,
 * positions, and the four weight slots of chosen vertices. One test calls the group builders
 * directly, because the finished layout no longer holds the per-vertex weight lists. Expected bone
 * numbers depend on the whole order, so adding or moving a bone shifts those after it, the jaw's
 * 22 included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Sculptmesh/Skeleton/SkeletonLayout.hpp"
#include "SyntheticFace.hpp"

using namespace Sculptmesh;
using Sculptmesh::testing::syntheticFace;

namespace {

// The face is 400 by 500, so vertices are 8 apart in x and 10 in y: row 30, column 16 is (128,
// 300), the left eye's centre. Another value would move each vertex these tests pick.
constexpr int segments = 50;

std::size_t vertexAt(int row, int column) {
    // A row holds one vertex more than it has segments, so row 30, column 16 is 30 * 51 + 16 =
    // 1546.
    return std::size_t(row) * (segments + 1) + std::size_t(column);
}

void expectVertex(const SkeletonLayout& layout, int row, int column, BoneWeights weights,
                  BoneIndices indices) {
    // A failure in this helper reports the helper's own line, so the trace tells which vertex was
    // being checked.
    SCOPED_TRACE(::testing::Message() << "vertex row " << row << " column " << column);
    const VertexInfo& info = layout.vertexData.at(vertexAt(row, column));
    EXPECT_NEAR(info.weights.w1, weights.w1, 1e-6f);
    EXPECT_NEAR(info.weights.w2, weights.w2, 1e-6f);
    EXPECT_NEAR(info.weights.w3, weights.w3, 1e-6f);
    EXPECT_NEAR(info.weights.w4, weights.w4, 1e-6f);
    EXPECT_EQ(info.indices, indices);
}

} // namespace

TEST(SkeletonLayout, FullFacePlacesTwentyThreeBonesInSkinningOrder) {
    const SkeletonLayout layout = layoutSkeleton(syntheticFace(), segments);
    // The contour starts at 180 degrees and steps by 18, so 234 degrees is its fourth point.
    // Subtracting 250, half the face height, gives a y relative to the face centre, about -160.3.
    const double jawY = 300 + 260 * std::sin(234 * std::numbers::pi / 180) - 250;
    const double browY = (333.4 + 326.4 + 326.4) / 3;
    // Rows stand in the expected bone order. A root's position is relative to the face centre
    // (200, 250), a child's to its parent: the left brow is at 127.5 - 200, its first child at 95
    // - 127.5. The inner mouth edges are not mirror images, about -28.3 against 30.
    struct Row {
        BoneType type;
        std::optional<BoneType> parent;
        double x, y;
    } rows[] = {
        {BoneType::anchor, {}, 0, 0},
        {BoneType::leftEye, {}, -72, 50},
        {BoneType::rightEye, {}, 72, 50},
        {BoneType::leftEyeBrow, {}, 127.5 - 200, browY - 250},
        {BoneType::leftEyeBrowSubL, BoneType::leftEyeBrow, 95 - 127.5, 326.4 - browY},
        {BoneType::leftEyeBrowSubM, BoneType::leftEyeBrow, 0, 333.4 - browY},
        {BoneType::leftEyeBrowSubR, BoneType::leftEyeBrow, 160 - 127.5, 326.4 - browY},
        {BoneType::rightEyeBrow, {}, 272.5 - 200, browY - 250},
        {BoneType::rightEyeBrowSubL, BoneType::rightEyeBrow, 240 - 272.5, 326.4 - browY},
        {BoneType::rightEyeBrowSubM, BoneType::rightEyeBrow, 0, 333.4 - browY},
        {BoneType::rightEyeBrowSubR, BoneType::rightEyeBrow, 305 - 272.5, 326.4 - browY},
        {BoneType::nose, {}, 0, 0},
        {BoneType::noseBridge, BoneType::nose, 0, 0},
        {BoneType::noseBody, BoneType::nose, 0, -7.5},
        {BoneType::noseTip, BoneType::nose, 0, -7.5},
        {BoneType::mouth, {}, 0, -80},
        {BoneType::mouthOuterLeftEdge, BoneType::mouth, -40, 0},
        {BoneType::mouthInnerLeftEdge, BoneType::mouth, 515.0 / 3 - 200, 505.0 / 3 - 170},
        {BoneType::mouthMiddleLeft, BoneType::mouth, -10, 0},
        {BoneType::mouthMiddleRight, BoneType::mouth, 10, 0},
        {BoneType::mouthInnerRightEdge, BoneType::mouth, 30, 0},
        {BoneType::mouthOuterRightEdge, BoneType::mouth, 40, 0},
        {BoneType::jaw, {}, 0, jawY},
    };
    // This has to stop the test on a mismatch, since the loop runs over the layout's bones and
    // would read past the end of the rows if there were more.
    ASSERT_EQ(layout.bones.size(), std::size(rows));
    for (std::size_t k = 0; k < layout.bones.size(); ++k) {
        SCOPED_TRACE(toString(rows[k].type));
        const BonePlacement& bone = layout.bones[k];
        EXPECT_EQ(bone.type, rows[k].type);
        EXPECT_EQ(bone.parent, rows[k].parent);
        EXPECT_NEAR(bone.position.x, rows[k].x, 1e-4);
        EXPECT_NEAR(bone.position.y, rows[k].y, 1e-4);
        EXPECT_EQ(bone.position.z, 0);
        EXPECT_TRUE(bone.weights.empty()); // released once the vertices are weighted
    }
    EXPECT_EQ(layout.indexOf(BoneType::noseTip), 14u);
    // The eight roots are the anchor, two eyes, two brows, nose, mouth and jaw.
    EXPECT_EQ(std::ranges::count_if(layout.bones, [](const BonePlacement& b) { return !b.parent; }), 8);
}

TEST(SkeletonLayout, MissingRegionsLeaveTheirGroupsOut) {
    FacialLandmarks face = syntheticFace();
    // The face is rebuilt by copying every landmark but one; the face size is not a landmark and
    // has to be carried over separately.
    FacialLandmarks noRightEye;
    noRightEye.faceSize = face.faceSize;
    for (const auto& [type, landmark] : face.landmarks())
        if (type != LandmarkType::rightEye)
            noRightEye.setLandmark(landmark, type);
    const SkeletonLayout layout = layoutSkeleton(noRightEye, segments);
    // The right brow's four bones go along with the eye although its landmark is still there: 23 -
    // 1 - 4 = 18. Later bones close the gap, so the left brow moves from 3 to 2 and the jaw from
    // 22 to 17.
    EXPECT_EQ(layout.bones.size(), 18u);
    EXPECT_EQ(layout.indexOf(BoneType::rightEye), std::nullopt);
    EXPECT_EQ(layout.indexOf(BoneType::rightEyeBrow), std::nullopt);
    EXPECT_EQ(layout.indexOf(BoneType::leftEyeBrow), 2u);
    EXPECT_EQ(layout.indexOf(BoneType::nose), 6u);
    EXPECT_EQ(layout.indexOf(BoneType::jaw), 17u);

    // Too few points count as missing: a three-point brow, nine-point lips, a short contour.
    FacialLandmarks sparse = syntheticFace();
    sparse.setLandmark(Landmark({{95, 330}, {115, 337}, {160, 330}}), LandmarkType::leftEyebrow);
    // Plain auto makes a copy, so dropping the last point changes the face only when the shortened
    // list is set again.
    auto lips = sparse.get(LandmarkType::outerLips)->points();
    lips.pop_back();
    sparse.setLandmark(Landmark(lips), LandmarkType::outerLips);
    sparse.setLandmark(Landmark({{0, 0}, {1, 1}}), LandmarkType::faceContour);
    const SkeletonLayout thin = layoutSkeleton(sparse, segments);
    EXPECT_EQ(thin.indexOf(BoneType::leftEyeBrow), std::nullopt);
    EXPECT_EQ(thin.indexOf(BoneType::mouth), std::nullopt);
    EXPECT_EQ(thin.indexOf(BoneType::jaw), std::nullopt);
    EXPECT_EQ(thin.indexOf(BoneType::nose), 7u); // the nose still has its lips' top
    // Anchor, two eyes, four right brow bones and four nose bones.
    EXPECT_EQ(thin.bones.size(), 1 + 2 + 4 + 4u);

    // A three-point nose has a bridge and a body but no tip.
    FacialLandmarks shortNose = syntheticFace();
    shortNose.setLandmark(Landmark({{200, 300}, {190, 260}, {165, 225}}), LandmarkType::nose);
    const auto nose = makeNoseBones(shortNose, segments);
    ASSERT_EQ(nose.size(), 3u);
    EXPECT_EQ(nose.back().type, BoneType::noseBody);

    // With no landmarks at all, one bone is left.
    EXPECT_EQ(layoutSkeleton(FacialLandmarks{}, segments).bones.size(), 1u);
}

TEST(SkeletonLayout, VertexWeightsFollowTheRegions) {
    const SkeletonLayout layout = layoutSkeleton(syntheticFace(), segments);
    // 51 rows of 51 vertices.
    ASSERT_EQ(layout.vertexData.size(), 2601u);

    // Borders belong to the anchor alone.
    for (auto [row, column] : {std::pair{0, 0}, {0, 25}, {50, 50}, {17, 0}, {17, 50}, {50, 3}})
        expectVertex(layout, row, column, {0, 0, 0, 1}, {0, 0, 0, 0});
    // Deep in the left eye; the jaw's zero pair takes the second slot.
    expectVertex(layout, 30, 16, {1, 0, 0, 0}, {1, 22, 0, 0});
    // Inside the nose bridge and body rectangles only.
    expectVertex(layout, 21, 25, {1.f / 3, 1.f / 3, 0, 1.f / 3}, {12, 13, 22, 0});
    // Far from every feature: only the jaw's zero pair.
    expectVertex(layout, 45, 3, {0, 0, 0, 1}, {22, 0, 0, 0});
    // On the chin point, with that point's multiplier.
    expectVertex(layout, 4, 25, {0.75f, 0, 0, 0.25f}, {22, 0, 0, 0});
    // Under the brow's middle point (child 1 of bone 3) and 18 above the eye's edge.
    expectVertex(layout, 33, 16, {0.8f, 0.2f, 0, 0}, {5, 1, 22, 0});

    // Holds for every vertex: the four slots sum to one, and each index, even in a slot of zero
    // weight, names an existing bone.
    for (const VertexInfo& info : layout.vertexData) {
        const BoneWeights& w = info.weights;
        EXPECT_NEAR(w.w1 + w.w2 + w.w3 + w.w4, 1, 1e-5f);
        for (auto index : {info.indices.i1, info.indices.i2, info.indices.i3, info.indices.i4})
            EXPECT_LT(index, layout.bones.size());
    }
}

TEST(SkeletonLayout, GroupsCarryTheirRegionsUntilReduced) {
    const FacialLandmarks face = syntheticFace();
    const auto eye = makeEyeBone(face, segments, true);
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->weights.size(), 2601u);
    EXPECT_TRUE(eye->weights[vertexAt(0, 16)].empty()); // border
    ASSERT_EQ(eye->weights[vertexAt(30, 16)].size(), 1u);
    // A group numbers its pairs from its own start, so the eye says 0 here where the layout's
    // vertex data says bone 1.
    EXPECT_EQ(eye->weights[vertexAt(30, 16)][0], (WeightIndexPair{1, 0}));

    // The jaw has one pair per interior vertex, zero away from the jaw line.
    const auto jaw = makeJawBone(face, segments);
    ASSERT_TRUE(jaw);
    EXPECT_EQ(jaw->weights[vertexAt(30, 16)], (std::vector<WeightIndexPair>{{0, 0}}));
    EXPECT_TRUE(jaw->weights[vertexAt(50, 16)].empty());

    // The nose numbers its three rectangles by child.
    const auto nose = makeNoseBones(face, segments);
    ASSERT_EQ(nose.size(), 4u);
    // These three weights add up to one, leaving nothing for the anchor.
    const auto& atTip = nose[0].weights[vertexAt(25, 25)]; // (200, 250): top of all three cores
    ASSERT_EQ(atTip.size(), 3u);
    for (std::uint8_t child = 0; child < 3; ++child)
        EXPECT_EQ(atTip[child], (WeightIndexPair{1.0f / 3, child}));
}
