/*
 * Checks how a photo's detected faces are turned into a verdict and a list of grown face boxes.
 * Most cases inject a detector that returns fixed boxes, so the size arithmetic is tested without
 * a model; the last test runs the real detection on fixture pictures. Each check hands detectFaces
 * a picture, compares the returned warning (nullopt means passed), then reads foundedFaces and
 * firstFaceCount, which the call leaves on the operation. Those fields are therefore meaningful
 * after the call, not before.
 */
#include "QuorAIEditorFlow/FaceCheck/FaceDetectOperation.hpp"

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using QuorAIEditorFlow::FaceDetectOperation;
using QuorVestiroCore::QuorWarning;

namespace {

// The size is in stored pixels, before scale and orientation apply: 900 × 900 at scale 3 is 300 ×
// 300 points.
gfx::Image blank(int w, int h, double scale = 1, gfx::Orientation o = gfx::Orientation::up) {
    return gfx::Image(gfx::Bitmap(w, h, gfx::PixelLayout::rgb8), scale, o);
}

FaceDetectOperation standIn(std::vector<gfx::Rect> faces) {
    return FaceDetectOperation([faces](const gfx::Image&) { return faces; });
}

// The named file must exist and decode, because the load result is dereferenced at once.
gfx::Image fixture(const char* name) {
    return *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures" / name);
}

} // namespace

TEST(FaceDetectOperation, SizeRulesOnAStandInDetector) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<gfx::Rect> faces;
        std::optional<QuorWarning> expected;
        std::vector<gfx::Rect> passed;
    };
    // A box grows by a quarter around its centre and must then exceed 100: 90 + 22.5 = 112.5, with
    // the origin moved by 11.25 from 100 to 88.75. Both sides gain the same amount, limited by the
    // room left: 980 of 1000 leaves 20, so 200 becomes 220. Origins may turn negative, as they are
    // not clipped to the picture.
    const Case cases[] = {
        {"90 grows to 112.5", 1000, 800, {{100, 100, 90, 90}}, std::nullopt, {{88.75, 88.75, 112.5, 112.5}}},
        {"80 grows to exactly 100", 1000, 800, {{100, 100, 80, 80}}, QuorWarning::faceTooFar, {}},
        {"81 passes", 1000, 800, {{0, 0, 81, 81}}, std::nullopt, {{-10.125, -10.125, 101.25, 101.25}}},
        {"one of two faces passes", 1000, 800, {{0, 0, 50, 50}, {300, 100, 200, 200}}, std::nullopt,
         {{275, 75, 250, 250}}},
        {"growth capped by the width", 1000, 800, {{10, 10, 980, 200}}, std::nullopt, {{0, 0, 1000, 220}}},
        {"growth capped by the height", 500, 100, {{0, 0, 60, 85}}, QuorWarning::faceTooFar, {}},
        {"no faces", 1000, 800, {}, QuorWarning::noFace, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = standIn(c.faces);
        EXPECT_EQ(check.detectFaces(blank(c.width, c.height)), c.expected);
        EXPECT_EQ(check.foundedFaces, c.passed);
        // Counts the faces before the size rule, so a face refused as too small is still included.
        EXPECT_EQ(check.firstFaceCount, static_cast<int>(c.faces.size()));
    }
}

TEST(FaceDetectOperation, ComparesInUprightPixelsAndRefusesAPhotoWithoutPixels) {
    // 300 × 300 points at scale 3: the 85-pixel face may grow by 21.25 pixels, not capped by 300 points.
    auto scaled = standIn({{0, 0, 85, 85}});
    // 85 + 21.25 = 106.25, which is over the limit of 100.
    EXPECT_EQ(scaled.detectFaces(blank(900, 900, 3)), std::nullopt);
    // Stored 100 × 500, shown turned as 500 × 100: the height cap is 100 pixels.
    auto turned = standIn({{0, 0, 60, 85}});
    // The upright height leaves 100 − 85 = 15 pixels, so the box reaches at most 75 × 100 and
    // neither side exceeds 100.
    EXPECT_EQ(turned.detectFaces(blank(100, 500, 1, gfx::Orientation::right)), QuorWarning::faceTooFar);
    EXPECT_EQ(turned.foundedFaces.size(), 0u);

    bool asked = false;
    FaceDetectOperation empty([&](const gfx::Image&) {
        asked = true;
        return std::vector<gfx::Rect>{{0, 0, 400, 400}};
    });
    EXPECT_EQ(empty.detectFaces(gfx::Image()), QuorWarning::noFace);
    // The verdict alone would not show whether the detector ran; the flag proves it was never
    // called.
    EXPECT_FALSE(asked);
    EXPECT_EQ(FaceDetectOperation(nullptr).detectFaces(blank(10, 10)), QuorWarning::noFace);
}

// A detector that could not look (its module or model not loaded, a picture it cannot read)
// has not found the photo faceless: the check tells a failure, not noFace.
TEST(FaceDetectOperation, ADetectorThatFailsIsNotTakenForAPhotoWithoutAFace) {
    FaceDetectOperation failing(
        [](const gfx::Image&) -> QuorAIEditorFlow::FaceBoxes { return std::unexpected("the detection module did not load"); });
    EXPECT_EQ(failing.detectFaces(blank(1000, 800)), QuorWarning::somethingWrong);
    EXPECT_TRUE(failing.foundedFaces.empty());
    EXPECT_EQ(failing.firstFaceCount, 0);
}

TEST(FaceDetectOperation, RealDetectionOfAPortraitASmallFaceAndACat) {
    auto portrait = fixture("astronaut.png");
    FaceDetectOperation big;
    EXPECT_EQ(big.detectFaces(portrait), std::nullopt);
    ASSERT_EQ(big.foundedFaces.size(), 1u);
    // The face sits in the upper middle of the picture.
    EXPECT_GT(big.foundedFaces[0].midX(), portrait.pixelWidth() * 0.3);
    EXPECT_LT(big.foundedFaces[0].midY(), portrait.pixelHeight() * 0.6);

    // The same portrait at half its size: a face of about 45 pixels.
    const auto small = gfx::resampled(portrait, portrait.pixelWidth() / 2, portrait.pixelHeight() / 2);
    FaceDetectOperation far;
    EXPECT_EQ(far.detectFaces(small), QuorWarning::faceTooFar);
    // The face was found and then refused: about 45 pixels grow to about 56. The count separates
    // this from finding none.
    EXPECT_EQ(far.firstFaceCount, 1);

    EXPECT_EQ(FaceDetectOperation().detectFaces(fixture("chelsea.png")), QuorWarning::noFace);
}
