/*
 * Checks three pieces of geometry on inputs small enough to work out by hand: the segmented plane
 * mesh, the rectangle and angle found for a face from its landmarks, and the distance from a point
 * to a segment. The mesh tests pin the vertex order, the triangle order and the limit set by
 * 16-bit indices. The face tests share one invented level face, which the helpers vary by
 * reversing its contour, shrinking its brow to a point or turning it, so the same expected
 * rectangle serves them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Sculptmesh/Mesh/FaceRegion.hpp"
#include "Sculptmesh/Mesh/GeometryData.hpp"

using namespace Sculptmesh;

TEST(GeometryData, OneSegmentPlane) {
    const auto data = GeometryData::make(1, 1, 2, 2);
    ASSERT_TRUE(data);
    // The bottom row comes first, and the texture's v runs against y: the vertex at y = -1 has v =
    // 1 and the one at y = 1 has v = 0.
    EXPECT_EQ(data->vertices, (std::vector<Vec3f>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(data->texCoords, (std::vector<Vec2f>{{0, 1}, {1, 1}, {0, 0}, {1, 0}}));
    EXPECT_EQ(data->indices, (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
}

TEST(GeometryData, TwoByTwoRowsRunBottomUpWithCounterClockwiseQuads) {
    const auto data = GeometryData::make(2, 2, 4, 6);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->vertices.size(), 9u);
    EXPECT_EQ(data->vertices[0], (Vec3f{-2, -3, 0}));
    EXPECT_EQ(data->vertices[4], (Vec3f{0, 0, 0}));
    // A vertex sits at row * (segments across + 1) + column, so index 5 is row 1, column 2: x = -2
    // + 2 * 2 = 2 and y = -3 + 1 * 3 = 0.
    EXPECT_EQ(data->vertices[5], (Vec3f{2, 0, 0}));
    EXPECT_EQ(data->texCoords[5], (Vec2f{1, 0.5f}));
    // A quad with lower left corner a gives (a, a+1, a+3) and (a+1, a+4, a+3) here, since a row
    // holds three vertices. Index 2 starts no quad because it ends its row.
    EXPECT_EQ(data->indices, (std::vector<std::uint16_t>{0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4,
                                                         3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7}));
    // Every triangle turns counter-clockwise seen from +z.
    for (std::size_t k = 0; k < data->indices.size(); k += 3) {
        const Vec3f a = data->vertices[data->indices[k]], b = data->vertices[data->indices[k + 1]],
                    c = data->vertices[data->indices[k + 2]];
        // This is the z part of the cross product of two edges, positive for a counter-clockwise
        // turn. Triangle 0 gives 2 * 3 - 0 * 0 = 6.
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << "triangle " << k / 3;
    }
}

TEST(GeometryData, FaceSizedPlane) {
    const auto data = GeometryData::make(50, 50, 300, 400);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->vertices.size(), 2601u);
    EXPECT_EQ(data->texCoords.size(), 2601u);
    // 50 * 50 quads with six indices each, over 51 * 51 = 2601 vertices.
    EXPECT_EQ(data->indices.size(), 15000u);
    EXPECT_EQ(*std::ranges::max_element(data->indices), 2600);
    EXPECT_EQ(data->vertices.back(), (Vec3f{150, 200, 0}));
    EXPECT_EQ(data->texCoords.back(), (Vec2f{1, 0}));
    EXPECT_EQ(data->vertices.front(), (Vec3f{-150, -200, 0}));
}

TEST(GeometryData, RefusesCountsThatCannotBeIndexed) {
    // Indices have 16 bits, so at most 65536 vertices can be addressed. 255x255 needs 256 * 256 =
    // 65536 and just fits, while 256x255 needs 257 * 256 = 65792. The case with 1 << 30 has a
    // vertex count beyond 32 bits, and 65535x0 is refused for its zero although 65536 vertices
    // would fit.
    struct Case {
        int w, h;
        std::optional<GeometryError> error;
    } cases[] = {
        {0, 5, GeometryError::invalidSegmentCount},
        {5, 0, GeometryError::invalidSegmentCount},
        {-3, -3, GeometryError::invalidSegmentCount},
        {256, 255, GeometryError::tooManyVertices},
        {65535, 1, GeometryError::tooManyVertices},
        {1 << 30, 1 << 30, GeometryError::tooManyVertices},
        {255, 255, std::nullopt},
        {65535, 0, GeometryError::invalidSegmentCount},
    };
    for (const Case& c : cases) {
        const auto data = GeometryData::make(c.w, c.h, 10, 10);
        if (c.error) {
            ASSERT_FALSE(data) << c.w << "x" << c.h;
            EXPECT_EQ(data.error(), *c.error);
        } else {
            ASSERT_TRUE(data) << c.w << "x" << c.h;
            EXPECT_EQ(*std::ranges::max_element(data->indices), 65535);
        }
    }
}

namespace {

// A level face: jaw chord from (0,100) to (200,100), chin at (100,20), brow top at (70,165).
// With a point-like brow, turning the face turns the brow's top with it.
FacialLandmarks levelFace(bool reversedContour = false, bool pointBrow = false) {
    std::vector<Point> contour{{0, 100}, {40, 50}, {100, 20}, {160, 50}, {200, 100}};
    // The two ends of the jaw chord swap places, but the face is the same, so results must not
    // depend on the order of the contour.
    if (reversedContour)
        std::ranges::reverse(contour);
    FacialLandmarks landmarks;
    landmarks.setLandmark(Landmark(contour), LandmarkType::faceContour);
    // Both brows give the same height over the chord: the point at index 2 has x = 70 and the top
    // of the box is 165, which is 65 above y = 100.
    if (pointBrow)
        landmarks.setLandmark(Landmark({{70, 165}, {70, 165}, {70, 165}}), LandmarkType::leftEyebrow);
    else
        landmarks.setLandmark(Landmark({{30, 150}, {50, 160}, {70, 163}, {90, 165}}),
                              LandmarkType::leftEyebrow);
    return landmarks;
}

FacialLandmarks turned(const FacialLandmarks& face, double angle) {
    FacialLandmarks copy = face;
    copy.apply(AffineTransform::makeRotation(angle), face.faceSize);
    return copy;
}

} // namespace

TEST(FaceRegion, LevelFace) {
    // d1 = 80 (chin below the chord), d2 = 65 (x of brow point 2, top of the brow box).
    const FaceRegion expected{0, Rect{-25, 100 - (80 + 145 * 0.2), 250, 145 * 1.4}};
    for (bool reversed : {false, true}) {
        const FaceRegion region = faceRegion(levelFace(reversed));
        EXPECT_EQ(region.angle, 0);
        EXPECT_DOUBLE_EQ(region.rect.x, expected.rect.x);
        EXPECT_DOUBLE_EQ(region.rect.y, expected.rect.y);
        EXPECT_DOUBLE_EQ(region.rect.width, expected.rect.width);
        EXPECT_DOUBLE_EQ(region.rect.height, expected.rect.height);
    }
}

TEST(FaceRegion, TiltedFaceGivesItsAngleAndTheLevelRectangle) {
    for (double angle : {0.3, -0.3, 1.2}) {
        for (bool reversed : {false, true}) {
            const FaceRegion region = faceRegion(turned(levelFace(reversed, true), angle));
            EXPECT_NEAR(region.angle, angle, 1e-9);
            EXPECT_NEAR(region.rect.x, -25, 1e-3);
            EXPECT_NEAR(region.rect.y, 100 - (80 + 145 * 0.2), 1e-3);
            EXPECT_NEAR(region.rect.width, 250, 1e-3);
            EXPECT_NEAR(region.rect.height, 203, 1e-3);
        }
    }
    // Turned past a quarter, the chord still runs towards increasing x.
    const FaceRegion flipped = faceRegion(turned(levelFace(false, true), 2.0));
    // At 2.0 radians the cosine is about -0.42, so the chord would run towards smaller x. Swapping
    // its ends takes off half a turn and leaves about -1.14.
    EXPECT_NEAR(flipped.angle, 2.0 - std::numbers::pi, 1e-9);
}

TEST(FaceRegion, MissingContourOrEyebrowGivesAZeroRegion) {
    FacialLandmarks noBrow;
    // The unnamed face lives until the end of the statement, long enough for its landmark to be
    // handed on.
    noBrow.setLandmark(levelFace().get(LandmarkType::faceContour)[0], LandmarkType::faceContour);
    FacialLandmarks noContour;
    noContour.setLandmark(levelFace().get(LandmarkType::leftEyebrow)[0], LandmarkType::leftEyebrow);
    // Two points are too few, because the measurement needs the brow point at index 2.
    FacialLandmarks shortBrow = levelFace();
    shortBrow.setLandmark(Landmark({{1, 1}, {2, 2}}), LandmarkType::leftEyebrow);
    for (const FacialLandmarks* face : {&noBrow, &noContour, &shortBrow})
        EXPECT_EQ(faceRegion(*face), FaceRegion{});
    EXPECT_EQ(faceRegion(FacialLandmarks{}), FaceRegion{});
}

TEST(SegmentDistance, ClampsAndMeasuresInSinglePrecision) {
    const auto inside = distanceToSegment({0, 0}, {10, 0}, {4, 3});
    EXPECT_DOUBLE_EQ(inside.distance, 3);
    EXPECT_DOUBLE_EQ(inside.t, 0.4);
    // The foot of this point would lie at t = -0.3. Clamped to 0, the distance is measured to the
    // start of the segment: hypot(3, 4) = 5.
    const auto before = distanceToSegment({0, 0}, {10, 0}, {-3, -4});
    EXPECT_DOUBLE_EQ(before.distance, 5);
    EXPECT_EQ(before.t, 0);
    const auto after = distanceToSegment({0, 0}, {10, 0}, {10.1, 0});
    // The subtraction is done in double and only its result is narrowed. Narrowing 10.1 first
    // would give about 0.10000038 instead of 0.1.
    EXPECT_EQ(after.distance, double(float(10.1 - 10)));
    EXPECT_EQ(after.t, 1);
}
