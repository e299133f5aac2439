/*
 * Checks how tool values between -100 and 100 become bone transforms on a synthetic face 400
 * pixels wide. A test builds a plane with a deformer over it, sets values through setValue, then
 * reads the bones' nodes and compares them with hand-written numbers or with the rest transforms
 * the bones keep. The cases cover components set outright, offsets that grow with the face width,
 * repeated and combined changes, mirrored sides and new landmarks under kept values. A change to a
 * tool's range has to be matched in the numbers here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Sculptmesh/Deformer/FaceDeformer.hpp"
#include "Sculptmesh/Mesh/NonCachingPlane.hpp"
#include "SyntheticFace.hpp"

using namespace Sculptmesh;
using Sculptmesh::testing::syntheticFace;

namespace {

// The points and faceSize must grow together: apply takes the new size as an argument and does not
// derive it from the transform. A factor of 1.5 turns the width of 400 into 600.
FacialLandmarks scaledFace(double factor) {
    FacialLandmarks face = syntheticFace();
    face.apply(AffineTransform::makeScale(factor, factor),
               Size{face.faceSize.width * factor, face.faceSize.height * factor});
    return face;
}

// The plane gets its geometry before the deformer is built on it. Its size is the face's own, so
// mesh and landmarks share one space.
struct Deformer {
    std::shared_ptr<scene::Node> plane = scene::Node::make("Plane0");
    std::unique_ptr<FaceDeformer> deformer;

    explicit Deformer(FacialLandmarks face = syntheticFace()) {
        plane->geometry =
            *NonCachingPlane::create(float(face.faceSize.width), float(face.faceSize.height), 50, 50);
        deformer = std::make_unique<FaceDeformer>(plane, face, 50, 0);
    }
    // node gives the live pose the tools write, bone the record with the rest pose in
    // defaultTransform. Ask only for types the skeleton has, since the pointer from getBone is
    // dereferenced at once.
    scene::Node& node(BoneType type) { return *deformer->skeleton().getBone(type)->node; }
    const Bone& bone(BoneType type) { return *deformer->skeleton().getBone(type); }
};

// Each component has its own expectation, so a failure shows which axis is off.
void expectVec(scene::Vec3 got, scene::Vec3 want, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(FaceDeformer, AbsoluteToolsSetOneComponentFromTheValue) {
    // The same deformer runs through the whole test, so earlier values still hold when later tools
    // are set.
    Deformer d;
    // The factor is the face width over 300, here 400 / 300.
    EXPECT_FLOAT_EQ(d.deformer->toolScaleFactor(), float(400.0 / 300));
    d.deformer->setValue(100, DeformTool::eyeSize);
    expectVec(d.node(BoneType::leftEye).scale(), {1.2f, 1.2f, 1});
    d.deformer->setValue(-100, DeformTool::eyeSize);
    expectVec(d.node(BoneType::rightEye).scale(), {0.8f, 0.8f, 1});

    // The two eyes turn in opposite directions, which keeps the face symmetric.
    d.deformer->setValue(100, DeformTool::eyeTilt);
    EXPECT_NEAR(d.node(BoneType::leftEye).eulerAngles().z, -10 * M_PI / 180, 1e-5);
    EXPECT_NEAR(d.node(BoneType::rightEye).eulerAngles().z, 10 * M_PI / 180, 1e-5);
    // Tilt and size share the eye node without disturbing each other.
    expectVec(d.node(BoneType::leftEye).scale(), {0.8f, 0.8f, 1});

    d.deformer->setValue(-100, DeformTool::noseScale);
    expectVec(d.node(BoneType::noseBody).scale(), {0.4f, 0.4f, 1});
    // Width touches x alone, and eyebrow thickness below y alone, while the size tools scale both.
    d.deformer->setValue(-100, DeformTool::noseBridgeWidth);
    expectVec(d.node(BoneType::noseBridge).scale(), {0.1f, 1, 1});
    d.deformer->setValue(100, DeformTool::eyebrowThickness);
    expectVec(d.node(BoneType::leftEyeBrow).scale(), {1, 1.3f, 1});
    d.deformer->setValue(100, DeformTool::jawSize);
    expectVec(d.node(BoneType::jaw).scale(), {1.2f, 1.2f, 1});

    // At 0 every tool gives the rest pose back.
    for (DeformTool tool : allDeformTools)
        d.deformer->setValue(0, tool);
    // Compares all 16 matrix elements, row k / 4 and column k % 4, for every bone, so a leftover
    // in a bone no tool above was checked on shows up too.
    for (const Bone& bone : d.deformer->skeleton().bones())
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(bone.node->transform().at(k / 4, k % 4), bone.defaultTransform.at(k / 4, k % 4), 1e-4)
                << toString(bone.type);
}

TEST(FaceDeformer, OffsetsScaleWithTheFaceWidth) {
    // The factor is 600 / 300 = 2, so each eye moves 10 pixels, where a 300-pixel face would give
    // 5.
    Deformer d(scaledFace(1.5)); // 600 pixels wide
    const float leftX = d.bone(BoneType::leftEye).defaultTransform.m41;
    const float rightX = d.bone(BoneType::rightEye).defaultTransform.m41;
    d.deformer->setValue(100, DeformTool::eyeDistance);
    EXPECT_NEAR(d.node(BoneType::leftEye).position().x, leftX - 10, 1e-4);
    EXPECT_NEAR(d.node(BoneType::rightEye).position().x, rightX + 10, 1e-4);

    Deformer small(scaledFace(0.75)); // 300 pixels wide
    EXPECT_FLOAT_EQ(small.deformer->toolScaleFactor(), 1);
    // Taken before the tool is set, to show that a lift leaves x as it was.
    const scene::Vec3 tip = small.node(BoneType::noseTip).position();
    small.deformer->setValue(100, DeformTool::noseLift);
    expectVec(small.node(BoneType::noseTip).position(),
              {tip.x, small.bone(BoneType::noseTip).defaultTransform.m42 + 25, 0});
}

TEST(FaceDeformer, IncrementalToolsApplyOnlyTheirChange) {
    Deformer d;
    const float factor = d.deformer->toolScaleFactor();
    const float restY = d.node(BoneType::leftEyeBrow).transform().m42;
    // Lift moves the brow by 0.1 * factor per unit. Going from 0 to 50 and then to 20 must end at
    // 2 * factor, about 2.67 pixels; adding both values up would give 7 * factor.
    d.deformer->setValue(50, DeformTool::eyebrowLift);
    d.deformer->setValue(20, DeformTool::eyebrowLift);
    EXPECT_NEAR(d.node(BoneType::leftEyeBrow).transform().m42, restY + 2 * factor, 1e-4);
    // Repeating a value changes nothing.
    const scene::Matrix4 before = d.node(BoneType::leftEyeBrow).transform();
    // Compared exactly, without a tolerance: even a rounding difference from applying the same
    // value again would fail.
    d.deformer->setValue(20, DeformTool::eyebrowLift);
    EXPECT_EQ(d.node(BoneType::leftEyeBrow).transform(), before);

    const scene::Matrix4 mouth = d.node(BoneType::mouth).transform();
    d.deformer->setValue(100, DeformTool::lipSize);
    EXPECT_NEAR(d.node(BoneType::mouth).transform().m11, 1.2, 1e-5);
    // Back at 0 the mouth must return to the matrix saved above; the tolerance leaves room for
    // float rounding.
    d.deformer->setValue(0, DeformTool::lipSize);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(d.node(BoneType::mouth).transform().at(k / 4, k % 4), mouth.at(k / 4, k % 4), 1e-5);

    // (A full smile is held back on this face, where it would fold the mesh.)
    d.deformer->setValue(50, DeformTool::lipSmile);
    // Size and smile multiply on the mouth node: a half smile leaves the width alone and takes the
    // height to 0.9, so m22 ends at 1.2 * 0.9 = 1.08.
    d.deformer->setValue(100, DeformTool::lipSize);
    EXPECT_NEAR(d.node(BoneType::mouth).transform().m11, 1.2, 1e-4);
    EXPECT_NEAR(d.node(BoneType::mouth).transform().m22, 1.2 * 0.9, 1e-4);

    // The factor of 400 / 300 makes the offset of 5 about 6.67 pixels.
    d.deformer->setValue(100, DeformTool::eyebrowShape);
    EXPECT_NEAR(d.node(BoneType::leftEyeBrowSubM).transform().m42,
                d.bone(BoneType::leftEyeBrowSubM).defaultTransform.m42 + 5 * factor, 1e-4);
    d.deformer->setValue(100, DeformTool::eyebrowTilt);
    // Reads the turn from the matrix's first row. A uniform scale cancels in the ratio, and the
    // lift of 20 still set on the brow sits in the translation, so neither alters the angle.
    const auto angle = [](const scene::Node& n) { return std::atan2(n.transform().m12, n.transform().m11); };
    EXPECT_NEAR(angle(d.node(BoneType::leftEyeBrow)), -10 * M_PI / 180, 1e-4);
    EXPECT_NEAR(angle(d.node(BoneType::rightEyeBrow)), 10 * M_PI / 180, 1e-4);
}

TEST(FaceDeformer, SmileMovesTheCornersMirrored) {
    Deformer d;
    const FacialLandmarks face = syntheticFace();
    // The distance between outer lip points 2 and 7, positive because y points up in face space.
    // The corner offsets are measured against it, not against the face width.
    const float h = float(face.get(LandmarkType::outerLips)->points()[2].y -
                          face.get(LandmarkType::outerLips)->points()[7].y);
    // Half way: a full smile is held back on this face, where it would fold the mesh.
    const float c = 0.1f * h * 1.5f;
    // Both signs move the corners outwards by c; only the vertical direction follows the sign. The
    // second pass starts from the first pass's pose, so it also checks that nothing of the smile
    // remains.
    for (float v : {50.f, -50.f}) {
        d.deformer->setValue(v, DeformTool::lipSmile);
        const Bone& left = d.bone(BoneType::mouthOuterLeftEdge);
        const Bone& right = d.bone(BoneType::mouthOuterRightEdge);
        const float up = v > 0 ? c : -c;
        expectVec(left.node->position(), {left.defaultTransform.m41 - c, left.defaultTransform.m42 + up, 0},
                  1e-4f);
        expectVec(right.node->position(),
                  {right.defaultTransform.m41 + c, right.defaultTransform.m42 + up, 0}, 1e-4f);
        // Left and right corners turn in opposite directions, and the inner corner turns half as
        // far as the outer one, 5 degrees against 10.
        const double sign = v > 0 ? 1 : -1;
        EXPECT_NEAR(left.node->eulerAngles().z, -sign * 10 * M_PI / 180, 1e-4);
        EXPECT_NEAR(right.node->eulerAngles().z, sign * 10 * M_PI / 180, 1e-4);
        EXPECT_NEAR(d.node(BoneType::mouthInnerRightEdge).eulerAngles().z, sign * 5 * M_PI / 180, 1e-4);
    }
    d.deformer->setValue(0, DeformTool::lipSmile);
    EXPECT_NEAR(d.node(BoneType::mouthOuterLeftEdge).eulerAngles().z, 0, 1e-6);
}

TEST(FaceDeformer, ThePoseDependsOnTheValuesAloneNotOnTheirOrder) {
    // A brow's turn and its stretch share its node and do not commute.
    Deformer a, b;
    // One deformer gets the tilt first, the other last and by way of 30. Matching exactly requires
    // a pose that follows from the final values; multiplying each change onto the node would give
    // different matrices.
    a.deformer->setValue(80, DeformTool::eyebrowTilt);
    a.deformer->setValue(60, DeformTool::eyebrowThickness);
    a.deformer->setValue(-40, DeformTool::eyebrowLift);
    b.deformer->setValue(-40, DeformTool::eyebrowLift);
    b.deformer->setValue(60, DeformTool::eyebrowThickness);
    b.deformer->setValue(30, DeformTool::eyebrowTilt);
    b.deformer->setValue(80, DeformTool::eyebrowTilt);
    for (BoneType type : {BoneType::leftEyeBrow, BoneType::rightEyeBrow})
        EXPECT_EQ(a.node(type).transform(), b.node(type).transform()) << toString(type);
}

TEST(FaceDeformer, NewLandmarksKeepTheValues) {
    Deformer d;
    d.deformer->setValue(100, DeformTool::eyeSize);
    d.deformer->setValue(40, DeformTool::eyebrowLift);
    // Shifts the landmarks but keeps the face size, so the scale factor does not change and only
    // the rest positions move.
    FacialLandmarks moved = syntheticFace();
    moved.apply(AffineTransform::makeTranslation(5, 3), moved.faceSize);
    d.deformer->updateLandmarks(moved);
    expectVec(d.node(BoneType::leftEye).scale(), {1.2f, 1.2f, 1});
    // The rest transform is read after the update: the kept values must sit on the new rest pose.
    // A lift of 40 is again 4 * factor above it.
    EXPECT_NEAR(d.node(BoneType::leftEye).position().x, d.bone(BoneType::leftEye).defaultTransform.m41, 1e-5);
    EXPECT_NEAR(d.node(BoneType::leftEyeBrow).transform().m42,
                d.bone(BoneType::leftEyeBrow).defaultTransform.m42 + 4 * d.deformer->toolScaleFactor(), 1e-4);
    // The stored input survives along with the pose.
    EXPECT_EQ(d.deformer->toolInputValues().at(DeformTool::eyeSize), 100);
}

} // namespace
