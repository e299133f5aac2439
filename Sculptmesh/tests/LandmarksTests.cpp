/*
 * Checks the path of landmarks from a detector's observation to image space, and the crop that
 * cuts a face out of a photo. Observations hold points relative to the face box, which is itself
 * relative to the image; construction resolves both into pixels, and later transforms and
 * replacements work on those. Most expected values are small whole numbers that can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Landmarks/ImageCrop.hpp"

using namespace Sculptmesh;

TEST(FacialLandmarks, ConvertsNormalisedPointsIntoImageSpace) {
    // The box becomes origin (250, 320) and size 500 x 240 in a 1000 x 800 image. The point (0.5,
    // 0.5) then lands at 250 + 0.5 * 500 = 500 and 320 + 0.5 * 240 = 440.
    FaceObservation face;
    face.boundingBox = {0.25, 0.4, 0.5, 0.3};
    face.landmarks.emplace();
    face.landmarks->regions[FaceLandmarkRegion::nose] = {{0.5, 0.5}, {0, 0}, {1, 1}};
    face.landmarks->allPoints = face.landmarks->regions[FaceLandmarkRegion::nose];
    const FacialLandmarks landmarks(face, Size{1000, 800});

    EXPECT_EQ(landmarks.faceSize, (Size{500, 240}));
    const Landmark* nose = landmarks.get(LandmarkType::nose);
    ASSERT_NE(nose, nullptr);
    ASSERT_EQ(nose->points().size(), 3u);
    EXPECT_DOUBLE_EQ(nose->points()[0].x, 500);
    EXPECT_DOUBLE_EQ(nose->points()[0].y, 440);
    EXPECT_EQ(nose->points()[1], (Point{250, 320})); // the box's lower-left corner
    EXPECT_EQ(nose->points()[2], (Point{750, 560}));
    EXPECT_EQ(nose->boundingBox(), (Rect{250, 320, 500, 240}));
    EXPECT_EQ(nose->center(), (Point{500, 440}));
    ASSERT_NE(landmarks.get(LandmarkType::all), nullptr);
    EXPECT_EQ(landmarks.get(LandmarkType::all)->points(), nose->points()); // the same points
}

TEST(FacialLandmarks, TakesOnlyTheRegionsItNamesAndOnlyWhenTheyHavePoints) {
    FaceObservation face;
    // A box covering the whole image leaves scaling by 10 as the only change, so 0.2 becomes 2.
    face.boundingBox = {0, 0, 1, 1};
    face.landmarks.emplace();
    auto& regions = face.landmarks->regions;
    regions[FaceLandmarkRegion::leftEye] = {{0.1, 0.1}};
    regions[FaceLandmarkRegion::rightEye] = {};
    regions[FaceLandmarkRegion::innerLips] = {{0.2, 0.2}};
    regions[FaceLandmarkRegion::outerLips] = {{0.3, 0.3}};
    regions[FaceLandmarkRegion::faceContour] = {{0.4, 0.4}};
    regions[FaceLandmarkRegion::leftEyebrow] = {{0.5, 0.5}};
    regions[FaceLandmarkRegion::noseCrest] = {{0.6, 0.6}};
    regions[FaceLandmarkRegion::leftPupil] = {{0.7, 0.7}};
    const FacialLandmarks landmarks(face, Size{10, 10});

    // The five are left eye, inner lips, outer lips, contour and left eyebrow. Crest and pupil
    // have points but are not taken.
    EXPECT_EQ(landmarks.landmarks().size(), 5u);
    EXPECT_EQ(landmarks.get(LandmarkType::rightEye), nullptr); // present but empty
    EXPECT_EQ(landmarks.get(LandmarkType::all), nullptr);      // no points at all
    // The crest does not stand in for a missing nose.
    EXPECT_EQ(landmarks.get(LandmarkType::nose), nullptr);
    EXPECT_EQ(landmarks.get(LandmarkType::innerLips)->points()[0], (Point{2, 2}));
    EXPECT_EQ(landmarks.get(LandmarkType::outerLips)->points()[0], (Point{3, 3}));

    // Without landmarks the groups stay empty, but the face size still comes from the box: 0.5 *
    // 100 by 0.5 * 200.
    FaceObservation bare;
    bare.boundingBox = {0.1, 0.1, 0.5, 0.5};
    const FacialLandmarks none(bare, Size{100, 200});
    EXPECT_TRUE(none.landmarks().empty());
    EXPECT_EQ(none.faceSize, (Size{50, 100}));
}

TEST(Landmark, BoxAndCentreFollowThePoints) {
    const Landmark single({{3, 4}});
    EXPECT_EQ(single.boundingBox(), (Rect{3, 4, 0, 0}));
    EXPECT_EQ(single.center(), (Point{3, 4}));
    const Landmark several({{5, 1}, {-1, 7}, {2, 3}});
    EXPECT_EQ(several.boundingBox(), (Rect{-1, 1, 6, 6}));
    // The centre is that of the box, not the mean of the points, whose y would be 11 / 3.
    EXPECT_EQ(several.center(), (Point{2, 4}));
    const Landmark empty({});
    // No points give a zero rect, so callers need no special case for bounds.
    EXPECT_EQ(empty.boundingBox(), (Rect{}));
}

TEST(FacialLandmarks, ApplyMapsPointsAndRecomputesBoxes) {
    FacialLandmarks landmarks;
    landmarks.setLandmark(Landmark({{1, 0}, {2, 0}}), LandmarkType::leftEye);
    landmarks.setLandmark(Landmark({{0, 0}, {2, 2}}), LandmarkType::nose);
    // A quarter turn followed by a shift.
    const AffineTransform turn{0, 1, -1, 0, 10, 20};
    landmarks.apply(turn, Size{64, 48});
    EXPECT_EQ(landmarks.faceSize, (Size{64, 48}));
    const Landmark* eye = landmarks.get(LandmarkType::leftEye);
    EXPECT_EQ(eye->points(), (std::vector<Point>{{10, 21}, {10, 22}}));
    EXPECT_EQ(eye->boundingBox(), (Rect{10, 21, 0, 1}));
    // The box of the turned points, not the turned box.
    landmarks.apply(AffineTransform::makeRotation(std::numbers::pi / 4), Size{1, 1});
    // The nose's points are now (10, 20) and (8, 22), a diagonal that a further 45 degrees lays
    // flat: 2 * sqrt(2) wide with no height. Turning the old 2 x 2 box instead would give 2 *
    // sqrt(2) both ways.
    const Rect box = landmarks.get(LandmarkType::nose)->boundingBox();
    EXPECT_NEAR(box.width, 2 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(box.height, 0, 1e-9);
}

TEST(FacialLandmarks, SetLandmarkReplacesTheGroup) {
    FaceObservation face;
    face.boundingBox = {0, 0, 1, 1};
    face.landmarks.emplace();
    face.landmarks->allPoints = {{0.1, 0.2}, {0.3, 0.4}};
    FacialLandmarks landmarks(face, Size{100, 100});
    const Landmark replacement({{7, 8}});
    // The group already holds two points from the observation; they must be replaced, not added
    // to.
    landmarks.setLandmark(replacement, LandmarkType::all);
    EXPECT_EQ(*landmarks.get(LandmarkType::all), replacement);
}

TEST(ImageCrop, MapsTheRectangleIntoTheBitmapByOrientation) {
    // Off centre and with unequal sides, so a swapped axis or a wrong edge changes the result. Its
    // far corner is (40, 60).
    const Rect r{10, 20, 30, 40};
    const Size size{100, 200};
    struct Case {
        ImageOrientation orientation;
        double scale;
        Rect expected;
    } cases[] = {
        {ImageOrientation::up, 1, {10, 20, 30, 40}},
        {ImageOrientation::down, 1, {60, 140, 30, 40}}, // (w - maxX, h - maxY)
        {ImageOrientation::right, 1, {20, 60, 40, 30}}, // (y, w - maxX), sides swapped
        {ImageOrientation::left, 1, {140, 10, 40, 30}}, // (h - maxY, x), sides swapped
        {ImageOrientation::upMirrored, 1, {10, 20, 30, 40}},
        {ImageOrientation::rightMirrored, 1, {10, 20, 30, 40}},
        {ImageOrientation::up, 2, {20, 40, 60, 80}},
        {ImageOrientation::down, 2, {120, 280, 60, 80}}, // the same region, in pixels
        {ImageOrientation::left, 3, {420, 30, 120, 90}},
    };
    // The size is in points, so edges are subtracted before scaling: left at scale 3 gives (200 -
    // 60) * 3 = 420. The orientation and scale are printed because the cases share one
    // expectation.
    for (const Case& c : cases)
        EXPECT_EQ(bitmapCropRect(r, size, c.scale, c.orientation), c.expected)
            << static_cast<int>(c.orientation) << " at scale " << c.scale;
}
