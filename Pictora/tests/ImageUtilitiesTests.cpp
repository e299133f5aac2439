/*
 * Checks the image helpers by feeding them synthetic bitmaps and reading back sizes, scales and
 * single pixels. Flat colours serve where the geometry matters, and four coloured quadrants where
 * the corners must reveal how a picture was turned or stretched. Sizes are in points and bitmaps
 * in pixels, so an expected pixel count is points times the image's scale.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "Pictora/Utilities/Images/OpenCV.hpp"
#include "Pictora/Utilities/Images/ResizeMode.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "ui/Screen.hpp"

using gfx::Bitmap;
using gfx::Color;
using gfx::testing::solid;
using gfx::Image;
using gfx::Orientation;
using gfx::PixelLayout;
using gfx::Size;

namespace {

// Quadrants red, green, blue, white (top-left, top-right, bottom-left, bottom-right).
Bitmap quadrants(int w, int h) {
    Bitmap b(w, h, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            b.setColor(x, y,
                       !bottom ? (right ? Color::hex(0x00FF00) : Color::hex(0xFF0000))
                               : (right ? Color::hex(0xFFFFFF) : Color::hex(0x0000FF)));
        }
    return b;
}

// Leaves alpha out, so transparency needs its own check. The optional from colorAt is dereferenced
// unchecked: x and y must be pixels inside the bitmap.
std::uint32_t rgb(const Image& image, int x, int y) {
    return image.bitmap().colorAt(x, y)->rgbValue();
}

} // namespace

TEST(PictoraResizeModeTest, Rules) {
    // Fill takes the larger side ratio, max(0.3, 0.6), and covers the box with 600 × 300; fit
    // takes the smaller, 0.3, and gives 300 × 150.
    EXPECT_EQ(Pictora::targetSize(Pictora::ResizeMode::aspectFill, {1000, 500}, {300, 300}),
              (Size{600, 300}));
    EXPECT_EQ(Pictora::targetSize(Pictora::ResizeMode::aspectFit, {1000, 500}, {300, 300}), (Size{300, 150}));
    // The ratio is min(1 / 4, 100 / 10) = 0.25; the height of 2.5 becomes a whole 3.
    EXPECT_EQ(Pictora::targetSize(Pictora::ResizeMode::aspectFit, {4, 10}, {1, 100}), (Size{1, 3}));
}

TEST(DownscaledForEditorTest, CapsTheShorterSideAt1600Pixels) {
    Image photo(solid(4032, 3024, Color::hex(0x406080)));
    Image out = Pictora::downscaledForEditor(photo);
    EXPECT_EQ(out.scale(), 1);
    EXPECT_EQ(out.pixelHeight(), 1600);
    EXPECT_NEAR(out.size().width, 2133.33, 1.0);
    EXPECT_EQ(rgb(out, out.pixelWidth() - 1, 800), 0x406080u); // covered to the last column

    // The limit is inclusive: a short side of exactly 1600 returns the same pixel storage, while
    // 1601 is already redrawn.
    Image tall(solid(1600, 3000, Color::hex(0x406080)));
    EXPECT_TRUE(Pictora::downscaledForEditor(tall).sharesPixelsWith(tall));
    Image justOver(solid(1601, 1601, Color::hex(0x406080)));
    EXPECT_EQ(Pictora::downscaledForEditor(justOver).pixelWidth(), 1600);

    // 1000 × 900 points at scale 2 are 1800 pixels on the short side.
    Image retina(solid(2000, 1800, Color::hex(0x406080)), 2);
    Image r = Pictora::downscaledForEditor(retina);
    EXPECT_EQ(r.scale(), 2);
    EXPECT_EQ(r.pixelHeight(), 1600);
    // 1000 × 1600 / 1800 is 888.89 points; at scale 2 a whole pixel is half a point, hence the
    // tolerance.
    EXPECT_NEAR(r.size().width, 888.89, 0.5);
    EXPECT_NEAR(r.size().height, 800, 1e-9);

    // An oriented photo is measured as shown and comes out upright.
    Image turned(solid(3000, 2000, Color::hex(0x406080)), 1, Orientation::right);
    Image t = Pictora::downscaledForEditor(turned);
    EXPECT_EQ(t.pixelWidth(), 1600);
    EXPECT_EQ(t.pixelHeight(), 2400);
}

TEST(NormalizedOrientationTest, UprightAtFullResolutionAndScale) {
    // Stored 40 × 30, shown turned right: 30 × 40.
    const Image right(quadrants(40, 30), 2, Orientation::right);
    auto out = Pictora::normalizedOrientation(right);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->orientation(), Orientation::up);
    EXPECT_EQ(out->scale(), 2);
    EXPECT_EQ(out->bitmap().width(), 30);
    EXPECT_EQ(out->bitmap().height(), 40);
    EXPECT_EQ(out->size(), right.size());
    // Turned clockwise: the stored bottom-left (blue) shows at the top left.
    EXPECT_EQ(rgb(*out, 0, 0), 0x0000FFu);
    EXPECT_EQ(rgb(*out, 29, 0), 0xFF0000u);
    EXPECT_EQ(rgb(*out, 29, 39), 0x00FF00u);
    EXPECT_EQ(rgb(*out, 0, 39), 0xFFFFFFu);

    // Half a turn brings the stored bottom right (white) to the top left, a quarter turn left the
    // top right (green), a top-to-bottom flip the bottom left (blue).
    struct Case {
        Orientation o;
        std::uint32_t topLeft;
    };
    const Case cases[] = {{Orientation::down, 0xFFFFFF},         {Orientation::left, 0x00FF00},
                          {Orientation::upMirrored, 0x00FF00},   {Orientation::downMirrored, 0x0000FF},
                          {Orientation::leftMirrored, 0xFF0000}, {Orientation::rightMirrored, 0xFFFFFF}};
    for (const auto& c : cases) {
        auto o = Pictora::normalizedOrientation(Image(quadrants(40, 30), 1, c.o));
        ASSERT_TRUE(o);
        EXPECT_EQ(rgb(*o, 0, 0), c.topLeft) << int(c.o);
    }

    const Image up(quadrants(4, 4));
    auto copy = Pictora::normalizedOrientation(up);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bitmap(), up.bitmap());
    EXPECT_FALSE(Pictora::normalizedOrientation(Image()));
}

TEST(PictoraResizedTest, DrawsAtTheImageScale) {
    Image image(quadrants(40, 40), 2);
    // Proportions are not kept: the square becomes 20 × 60 pixels, with quadrant borders at column
    // 10 and row 30. The samples stay clear of them, where scaling may mix colours.
    Image out = Pictora::resized(image, {10, 30});
    EXPECT_EQ(out.scale(), 2);
    EXPECT_EQ(out.pixelWidth(), 20);
    EXPECT_EQ(out.pixelHeight(), 60);
    EXPECT_EQ(rgb(out, 2, 2), 0xFF0000u);
    EXPECT_EQ(rgb(out, 17, 57), 0xFFFFFFu);
}

TEST(FilledCircleTest, FillsTheOval) {
    // filledCircle takes its density from the shared main screen. The old profile returns before
    // the first assertion, because a failing ASSERT_TRUE leaves the test at once and scale 2 would
    // stay for later tests.
    const auto profile = ui::Screen::main().profile();
    auto twice = profile;
    twice.scale = 2;
    ui::Screen::main().setProfile(twice);
    auto circle = Pictora::filledCircle(Color::hex(0xE03050), 10);
    ui::Screen::main().setProfile(profile);
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->size(), (Size{10, 10}));
    EXPECT_EQ(circle->pixelWidth(), 20);
    EXPECT_EQ(rgb(*circle, 10, 10), 0xE03050u);
    EXPECT_EQ(circle->bitmap().colorAt(10, 10)->alpha, 1);
    EXPECT_EQ(circle->bitmap().colorAt(0, 0)->alpha, 0);
    EXPECT_EQ(circle->bitmap().colorAt(19, 19)->alpha, 0);
    EXPECT_FALSE(Pictora::filledCircle(Color::hex(0xE03050), 0));
}

TEST(FeatheredBlendTest, FilteredInTheMiddleSourceAtTheEdges) {
    const Image source(solid(1000, 1000, Color::hex(0x0000FF)));
    const Image filtered(solid(1000, 1000, Color::hex(0xFF0000)));
    auto out = Pictora::OpenCV::getBlendedImage(source, filtered);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 1000);
    EXPECT_EQ(out->scale(), 1);
    for (int p : {120, 500, 880})
        EXPECT_EQ(rgb(*out, p, 500), 0xFF0000u) << p;
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {999, 0}, {0, 999}, {999, 999}})
        EXPECT_EQ(rgb(*out, x, y), 0x0000FFu) << x << "," << y;
    // Across the band the mix moves from the source to the filtered image: at
    // the edge one column of 120 in the (reflected) window is inside, at 60 half.
    const Color edge = *out->bitmap().colorAt(0, 500), band = *out->bitmap().colorAt(60, 500);
    // Source is pure blue and filtered pure red, so red is the weight of the filtered image and
    // red plus blue stays 1. 1 / 120 is 0.0083; with a tolerance of 0.005 an untouched source
    // pixel, red 0, would fail.
    EXPECT_NEAR(edge.red, 1.0 / 120, 0.005);
    EXPECT_NEAR(band.red, 0.5, 0.02);
    EXPECT_NEAR(band.red + band.blue, 1.0, 0.01);
}

TEST(FeatheredBlendTest, RefusesImagesOfDifferentSizes) {
    const Image a(solid(300, 200, Color::hex(0x0000FF)));
    // Sizes are compared as shown, not by pixel count: 200 × 300 is refused, but turned left below
    // it counts as 300 × 200.
    EXPECT_FALSE(Pictora::OpenCV::getBlendedImage(a, Image(solid(200, 300, Color::hex(0xFF0000)))));
    EXPECT_FALSE(Pictora::OpenCV::getBlendedImage(a, Image()));
    // The same pixel size shown the same way is accepted.
    EXPECT_TRUE(Pictora::OpenCV::getBlendedImage(
        a, Image(solid(200, 300, Color::hex(0xFF0000)), 1, Orientation::left)));
}
