#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vision/LandmarkLayout.hpp"
#include "vision/tests/RegionBox.hpp"

namespace vision {
namespace {

// A frontal face in pixels (origin top-left, y down) in the 68-point annotation order.
Points68 syntheticFace() {
    Points68 p;
    for (int i = 0; i <= 16; ++i) {
        double a = 3.14159265358979 * i / 16;
        p[i] = {50 - 40 * std::cos(a), 40 + 50 * std::sin(a)};
    }
    const double brows[10][2] = {{20, 31}, {25, 29}, {31, 28}, {37, 29}, {42, 31},
                                 {58, 31}, {63, 29}, {69, 28}, {75, 29}, {80, 31}};
    for (int i = 0; i < 10; ++i) p[17 + i] = {brows[i][0], brows[i][1]};
    const double nose[9][2] = {{50, 38}, {50, 44}, {50, 50}, {50, 56}, {44, 60},
                               {47, 61}, {50, 62}, {53, 61}, {56, 60}};
    for (int i = 0; i < 9; ++i) p[27 + i] = {nose[i][0], nose[i][1]};
    const double eyes[12][2] = {{25, 40}, {30, 37}, {35, 37}, {40, 40}, {35, 42}, {30, 42},
                                {60, 40}, {65, 37}, {70, 37}, {75, 40}, {70, 42}, {65, 42}};
    for (int i = 0; i < 12; ++i) p[36 + i] = {eyes[i][0], eyes[i][1]};
    const double lips[20][2] = {{38, 72}, {41, 69}, {45, 67}, {50, 68}, {55, 67}, {59, 69},
                                {62, 72}, {58, 76}, {54, 78}, {50, 79}, {46, 78}, {42, 76},
                                {40, 72}, {45, 71}, {50, 71}, {55, 71}, {60, 72}, {55, 74},
                                {50, 75}, {45, 74}};
    for (int i = 0; i < 20; ++i) p[48 + i] = {lips[i][0], lips[i][1]};
    return p;
}

const PixelRect kBox{10, 25, 80, 70};

using testing::Box;
using testing::boxOf;

const NormalizedPoint& pt(const LandmarkRegion& r, int i) { return r.normalizedPoints.at(i); }

TEST(VisionLandmarkLayout, RegionsHaveTheLayoutsCountsAndAllPointsInOrder) {
    FaceLandmarks f = landmarksFrom68(syntheticFace(), kBox);
    const std::pair<const LandmarkRegion*, std::size_t> regions[] = {
        {&f.leftEyebrow, 4}, {&f.rightEyebrow, 4}, {&f.leftEye, 8}, {&f.rightEye, 8},
        {&f.outerLips, 10},  {&f.innerLips, 6},    {&f.faceContour, 11}, {&f.nose, 9},
        {&f.noseCrest, 3},   {&f.leftPupil, 1},    {&f.rightPupil, 1}};
    std::size_t k = 0;
    for (auto [region, count] : regions) {
        ASSERT_EQ(region->pointCount(), count);
        for (auto& p : region->normalizedPoints) {
            ASSERT_LT(k, f.allPoints.pointCount());
            EXPECT_DOUBLE_EQ(f.allPoints.normalizedPoints[k].x, p.x) << k;
            EXPECT_DOUBLE_EQ(f.allPoints.normalizedPoints[k].y, p.y) << k;
            ++k;
        }
    }
    EXPECT_EQ(f.allPoints.pointCount(), 65u);
    EXPECT_EQ(k, 65u);
    EXPECT_EQ(f.medianLine.pointCount(), 8u);
}

TEST(VisionLandmarkLayout, PointsAreNormalisedInTheBoxWithTheOriginBottomLeft) {
    FaceLandmarks f = landmarksFrom68(syntheticFace(), kBox);
    // Chin: model point 8 at (50, 90) in a box from y 25 to 95.
    EXPECT_NEAR(pt(f.faceContour, 5).x, (50.0 - 10) / 80, 1e-12);
    EXPECT_DOUBLE_EQ(pt(f.faceContour, 5).y, (95.0 - 90) / 70);
    // Upper lip: model points 49...53 unchanged.
    EXPECT_DOUBLE_EQ(pt(f.outerLips, 0).x, (41.0 - 10) / 80);
    EXPECT_DOUBLE_EQ(pt(f.outerLips, 0).y, (95.0 - 69) / 70);

    NormalizedRect box = normalizedFaceBox({250, 240, 500, 240}, 1000, 800);
    EXPECT_DOUBLE_EQ(box.x, 0.25);
    EXPECT_DOUBLE_EQ(box.y, 0.4);
    EXPECT_DOUBLE_EQ(box.width, 0.5);
    EXPECT_DOUBLE_EQ(box.height, 0.3);
    LandmarkRegion r{{{0.5, 0.5}}};
    NormalizedPoint p = r.pointInImage(0, box, 1000, 800);
    EXPECT_DOUBLE_EQ(p.x, 500);
    EXPECT_DOUBLE_EQ(p.y, 440);
}

TEST(VisionLandmarkLayout, ContourRunsFromTheLeftEndThroughTheChinToTheRightEnd) {
    FaceLandmarks f = landmarksFrom68(syntheticFace(), kBox);
    const auto& c = f.faceContour;
    for (int i = 1; i < 11; ++i) EXPECT_GT(pt(c, i).x, pt(c, i - 1).x) << i;
    for (int i = 0; i < 11; ++i) {
        if (i != 5) {
            EXPECT_GT(pt(c, i).y, pt(c, 5).y) << i;
        }
    }
    // Symmetric face: the middle jaw points the face mesh weights mirror each other.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NEAR(pt(c, 5 - i).x - 0.5, 0.5 - pt(c, 5 + i).x, 1e-9);
        EXPECT_NEAR(pt(c, 5 - i).y, pt(c, 5 + i).y, 1e-9);
    }
}

TEST(VisionLandmarkLayout, EyesAndBrowsAreNamedByImageSideAndRunLeftToRight) {
    FaceLandmarks f = landmarksFrom68(syntheticFace(), kBox);
    for (auto* eye : {&f.leftEye, &f.rightEye}) {
        Box b = boxOf(*eye);
        EXPECT_DOUBLE_EQ(pt(*eye, 0).x, b.minX); // image-left corner
        EXPECT_DOUBLE_EQ(pt(*eye, 4).x, b.maxX); // image-right corner
        for (int i = 1; i <= 3; ++i) {
            EXPECT_GT(pt(*eye, i).y, pt(*eye, 8 - i).y) << "upper lid above lower lid " << i;
            EXPECT_LT(pt(*eye, i - 1).x, pt(*eye, i).x);
        }
    }
    EXPECT_LT(boxOf(f.leftEye).maxX, boxOf(f.rightEye).minX);
    EXPECT_LT(boxOf(f.leftEyebrow).maxX, boxOf(f.rightEyebrow).minX);
    // The left eye's outer corner (image-left end) lies left of its inner corner; the right
    // eye's outer corner lies right of its inner corner.
    EXPECT_LT(pt(f.leftEye, 0).x, pt(f.leftEye, 4).x);
    EXPECT_GT(pt(f.rightEye, 4).x, pt(f.rightEye, 0).x);
    for (auto* brow : {&f.leftEyebrow, &f.rightEyebrow})
        for (int i = 1; i < 4; ++i) EXPECT_GT(pt(*brow, i).x, pt(*brow, i - 1).x);
    EXPECT_GT(boxOf(f.leftEyebrow).minY, boxOf(f.leftEye).maxY);
    EXPECT_NEAR(pt(f.leftPupil, 0).x, (32.5 - 10) / 80, 1e-9);
    EXPECT_NEAR(pt(f.rightPupil, 0).x, (67.5 - 10) / 80, 1e-9);
}

TEST(VisionLandmarkLayout, NoseAndLipPointsMeanWhatTheFaceMeshReadsThemAs) {
    FaceLandmarks f = landmarksFrom68(syntheticFace(), kBox);
    const auto& n = f.nose;
    Box nb = boxOf(n);
    EXPECT_DOUBLE_EQ(pt(n, 4).y, nb.minY);                   // bottom centre under the tip
    EXPECT_NEAR(pt(n, 4).x, nb.midX(), 1e-9);
    EXPECT_GT(pt(n, 5).x, pt(n, 3).x);                       // nostrils left to right
    EXPECT_LT(pt(n, 1).x, pt(n, 0).x);                       // left side widens downwards
    EXPECT_LT((pt(n, 1).y + pt(n, 2).y) / 2, nb.midY());     // tip level below the box centre
    EXPECT_GT(pt(f.noseCrest, 0).y, pt(f.noseCrest, 2).y);   // crest from bridge to tip

    const auto& o = f.outerLips;
    Box ob = boxOf(o);
    EXPECT_DOUBLE_EQ(pt(o, 9).x, ob.minX); // left corner
    EXPECT_DOUBLE_EQ(pt(o, 5).x, ob.maxX); // right corner
    EXPECT_DOUBLE_EQ(pt(o, 7).y, ob.minY); // bottom centre of the lower lip
    EXPECT_LT(pt(o, 1).x, pt(o, 2).x);
    EXPECT_LT(pt(o, 2).x, pt(o, 3).x);
    EXPECT_GT(pt(o, 2).y - pt(o, 7).y, 0); // the mouth height the smile scales by
    for (int i = 6; i <= 8; ++i) EXPECT_LT(pt(o, i).y, pt(o, 9).y);

    const auto& in = f.innerLips;
    Box ib = boxOf(in);
    EXPECT_DOUBLE_EQ(pt(in, 2).x, ib.maxX); // right inner corner
    EXPECT_DOUBLE_EQ(pt(in, 5).x, ib.minX); // left inner corner
    EXPECT_GT(pt(in, 0).y, pt(in, 4).y);
    EXPECT_GT(pt(in, 1).y, pt(in, 3).y);

    // Gaps the bone regions divide by or use as radii must be positive.
    EXPECT_GT(boxOf(f.leftEyebrow).minY - boxOf(f.leftEye).maxY, 0);
    EXPECT_GT(nb.minY - ob.maxY, 0);
    EXPECT_GT(pt(n, 3).y - ob.maxY, 0);
}

} // namespace
} // namespace vision
