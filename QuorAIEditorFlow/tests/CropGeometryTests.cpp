// The crop screen's numbers: boxes per ratio, fitting and clamping the photo,
// the faces' focus square, the face-in-area verdict and the cut's size.

#include "QuorAIEditorFlow/Crop/CropGeometry.hpp"

#include <gtest/gtest.h>

using namespace QuorAIEditorFlow::CropGeometry;
using QuorVestiroCore::CropProportion;

namespace {

void expectRect(const gfx::Rect& actual, const gfx::Rect& expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(actual.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

} // namespace

TEST(CropGeometry, TheBoxOfEachRatioIsCentredInsideTheInsetArea) {
    struct Case {
        const char* name;
        CropProportion ratio;
        gfx::Rect box;
    };
    const gfx::Size area{375, 500};
    const Case cases[] = {
        {"1:1", {1, 1}, {20, 82.5, 335, 335}},
        {"9:16, height-bound", {9, 16}, {(375 - 258.75) / 2, 20, 258.75, 460}},
        {"4:5, width-bound", {4, 5}, {20, (500 - 418.75) / 2, 335, 418.75}},
        {"5:4", {5, 4}, {20, (500 - 268) / 2, 335, 268}},
        {"a very wide photo's own", {4000, 1000}, {20, (500 - 83.75) / 2, 335, 83.75}},
        {"no photo for the original", {0, 0}, {20, 82.5, 335, 335}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(cropBox(area, c.ratio), c.box);
    }
    // A wide ratio too tall for a flat area is bound by the height.
    expectRect(cropBox({800, 300}, {16, 9}), {(800 - 462.2222222) / 2, 20, 462.2222222, 260}, 1e-4);
}

TEST(CropGeometry, ThePhotoIsFittedToCoverTheBoxAndClampedOverIt) {
    const gfx::Rect box{20, 82.5, 335, 335};
    auto fit = fitPhoto(box, {3000, 4000}, {0, 0});
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->scale, 335.0 / 3000);
    expectRect(fit->frame, {20, 0, 335, 446.6666667}, 1e-4);
    // Smaller than the box on both axes: enlarged until one axis fits, the other left short.
    fit = fitPhoto(box, {100, 200}, {20, 82.5});
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->scale, 335.0 / 200);
    EXPECT_TRUE(needsRefit(fit->frame, box));
    EXPECT_FALSE(fitPhoto(box, {0, 0}, {0, 0}));

    struct Clamp {
        const char* name;
        gfx::Rect photo;
        gfx::Rect clamped;
    };
    const Clamp clamps[] = {
        {"gap at the left", {40, 0, 400, 500}, {20, 0, 400, 500}},
        {"gap at the right and bottom", {-100, -200, 400, 500}, {-45, -82.5, 400, 500}},
        {"covering already", {0, 0, 400, 500}, {0, 0, 400, 500}},
    };
    for (const auto& c : clamps) {
        SCOPED_TRACE(c.name);
        expectRect(clampPhoto(c.photo, box), c.clamped);
    }
    EXPECT_FALSE(needsRefit({0, 0, 334.2, 400}, box));  // rounded up it covers
    EXPECT_TRUE(needsRefit({0, 0, 333.9, 400}, box));
}

TEST(CropGeometry, FacesAreGrownAndFramedByASquareKeptInsideThePhoto) {
    struct Case {
        const char* name;
        std::vector<gfx::Rect> boxes;
        gfx::Size photo;
        std::vector<gfx::Rect> faces;
        std::optional<gfx::Rect> focus;
    };
    const float m = 0.6f;
    const Case cases[] = {
        {"no face", {}, {1000, 800}, {}, std::nullopt},
        // 150 grows by 37.5 to 187.5; the focus square starts left of 0 and is
        // pulled to the left edge with the photo's shorter side.
        {"a face at the left edge", {{10, 300, 150, 150}}, {1000, 800}, {{-8.75, 281.25, 187.5, 187.5}},
         gfx::Rect{0, 0, 800, 800}},
        {"one face in the middle", {{450, 350, 100, 100}}, {1000, 1000}, {{437.5, 337.5, 125, 125}},
         gfx::Rect{500 - (125 + 2 * (m * 125)) / 2, 400 - (125 + 2 * (m * 125)) / 2, 125 + 2 * (m * 125),
                   125 + 2 * (m * 125)}},
        // None counts (grown to 87.5): the whole photo's centred square.
        {"only small faces", {{100, 100, 70, 70}, {600, 300, 70, 70}}, {1000, 600},
         {{91.25, 91.25, 87.5, 87.5}, {591.25, 291.25, 87.5, 87.5}}, gfx::Rect{200, 0, 600, 600}},
        // The margin is capped by the photo's width, then its height; the square stays on
        // the face's centre.
        {"a face wider than the photo allows", {{10, 0, 980, 200}}, {1000, 800}, {{0, -10, 1000, 220}},
         gfx::Rect{100, 0, 800, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framing = frameFaces(c.boxes, c.photo);
        ASSERT_EQ(framing.faces.size(), c.faces.size());
        for (std::size_t i = 0; i < c.faces.size(); ++i)
            expectRect(framing.faces[i], c.faces[i], 1e-4);
        ASSERT_EQ(framing.focusRect.has_value(), c.focus.has_value());
        if (c.focus)
            expectRect(*framing.focusRect, *c.focus, 1e-3);
    }
    // Two faces: the square covers both, squared about the taller extent.
    const auto two = frameFaces({{100, 300, 200, 200}, {600, 300, 200, 200}}, {1000, 1000});
    ASSERT_TRUE(two.focusRect);
    EXPECT_NEAR(two.focusRect->width(), two.focusRect->height(), 1e-9);
    EXPECT_LE(two.focusRect->minX(), two.faces[0].minX());
    EXPECT_GE(two.focusRect->maxX(), two.faces[1].maxX());
}

TEST(CropGeometry, TheFocusClampKeepsTheSquareOnItsCentreInsideThePhoto) {
    struct Case {
        const char* name;
        gfx::Rect focus;
        gfx::Size photo;
        gfx::Rect clamped;
    };
    const Case cases[] = {
        // Past the top: the shorter side, about the same centre, moved down into the photo.
        {"past the top", {100, -50, 300, 300}, {1000, 400}, {50, 0, 400, 400}},
        {"wider than the shorter side", {100, -50, 500, 500}, {1000, 400}, {150, 0, 400, 400}},
        {"wider, near the right edge", {3500, -200, 1400, 1400}, {4000, 1000}, {3000, 0, 1000, 1000}},
        {"wider, on a tall photo", {-300, 2500, 1600, 1600}, {1000, 4000}, {0, 2800, 1000, 1000}},
        // Past the right or bottom edge only: moved in, its size kept.
        {"past the far edges", {800, 500, 300, 300}, {1000, 700}, {700, 400, 300, 300}},
        {"inside already", {100, 100, 300, 300}, {1000, 700}, {100, 100, 300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(clampFocusRect(c.focus, c.photo), c.clamped);
    }
}

TEST(CropGeometry, TheFirstSquareHoldsTheFaceWhereverItIsOnThePhoto) {
    struct Case {
        const char* name;
        gfx::Rect face;
        gfx::Size photo;
        gfx::Rect focus;
    };
    const Case cases[] = {
        // Grown square 1650 about x 3300: the shorter side 1000 about it.
        {"a large face right of a very wide photo", {3000, 200, 600, 600}, {4000, 1000}, {2800, 0, 1000, 1000}},
        // Grown square 1155 about x 1450: 1080 about it, moved in from the right edge.
        {"a tall face right of a wide photo", {1300, 300, 300, 420}, {1920, 1080}, {840, 0, 1080, 1080}},
        {"a face low on a tall photo", {300, 3500, 400, 400}, {1000, 4000}, {0, 3000, 1000, 1000}},
        {"a face in the middle", {900, 400, 120, 120}, {1920, 1080}, {795, 295, 330, 330}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framing = frameFaces({c.face}, c.photo);
        ASSERT_TRUE(framing.focusRect);
        expectRect(*framing.focusRect, c.focus, 1e-3);
        EXPECT_EQ(faceVerdict(framing.faces, *framing.focusRect, 1), FaceVerdict::pass);
    }
}

TEST(CropGeometry, TheFaceInAreaVerdictTellsTheUserWhatToDo) {
    struct Case {
        const char* name;
        std::vector<gfx::Rect> faces;
        gfx::Rect area;
        double scaleValue;
        FaceVerdict verdict;
    };
    const gfx::Rect area{0, 0, 500, 500};
    const Case cases[] = {
        {"a face well inside", {{100, 100, 200, 200}}, area, 1, FaceVerdict::pass},
        {"inside but zoomed out to half", {{100, 100, 200, 200}}, area, 0.5, FaceVerdict::zoomIn},
        {"inside, zoomed a little more", {{100, 100, 200, 200}}, area, 0.51, FaceVerdict::pass},
        {"only 60 % inside", {{-80, 100, 200, 200}}, area, 1, FaceVerdict::notInArea},
        {"outside", {{600, 600, 100, 100}}, area, 1, FaceVerdict::notInArea},
        // The area lies within one large face: not inside, and too big.
        {"the area within a face", {{-100, -100, 800, 800}}, area, 1, FaceVerdict::zoomOut},
        {"no face at all", {}, area, 1, FaceVerdict::zoomOut},
        {"one big, one inside", {{-100, -100, 800, 800}, {100, 100, 100, 100}}, area, 1, FaceVerdict::pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faceVerdict(c.faces, c.area, c.scaleValue), c.verdict);
    }
    EXPECT_FALSE(verdictKey(FaceVerdict::pass));
    EXPECT_STREQ(*verdictKey(FaceVerdict::zoomOut), "Please zoom out more.");
    // The selected area in photo units from the box and the photo's origin.
    expectRect(selectedArea({20, 82.5, 335, 335}, {-10, 40}, 0.5), {60, 85, 670, 670});
}

TEST(CropGeometry, TheCutIsHeldToOneMegapixel) {
    EXPECT_EQ(cappedSize({4000, 3000}, 1), (gfx::Size{1154, 866}));
    EXPECT_EQ(cappedSize({1000, 1000}, 1), (gfx::Size{1000, 1000}));
    EXPECT_EQ(cappedSize({800, 600}, 1), (gfx::Size{800, 600}));
    // Pixels count: 1008 × 1344 points at 3 → 288 × 384 points.
    EXPECT_EQ(cappedSize({1008, 1344}, 3), (gfx::Size{288, 384}));
}
