/*
 * Tests for the image helpers: resizing, cropping, redrawing, letterboxing, drawing, pixel buffers
 * and PNG output. The tests build small bitmaps in memory, wrap them in an Image with a scale and
 * an orientation, run one helper and read pixels back. Two coordinate systems run through the
 * code: colours read through `at` are in the picture as shown, while colours read from `bitmap()`
 * are in the stored pixels. Sizes and rectangles given to the helpers are in points, so at scale 2
 * one point covers two pixels.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <filesystem>

#include "QuorUtils/Images/ImageHelpers.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Bitmaps.hpp"

using namespace QuorUtils;
using gfx::Bitmap;
using gfx::Color;
using gfx::testing::solid;
using gfx::Image;
using gfx::Orientation;
using gfx::PixelLayout;
using gfx::Rect;
using gfx::Size;

namespace {

// Every pixel a colour of its own.
Bitmap gradient(int w, int h) {
    Bitmap b(w, h, PixelLayout::bgra8Premultiplied);
    // Steps of 16 keep neighbouring pixels far outside the tolerance of `near`, so a cut that is
    // off by one pixel shows. Channels stay within 0 to 1 for sides up to 16: x = 15 gives 248 /
    // 255, x = 16 would give 264 / 255.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setColor(x, y, Color::rgba((x * 16 + 8) / 255.0, (y * 16 + 8) / 255.0, 0.5));
    return b;
}

// Turns the image upright first, so x and y count in the picture as shown. The result of colorAt
// is dereferenced unchecked: the point must lie inside the shown image.
Color at(const Image& image, int x, int y) {
    return *gfx::upright(image).bitmap().colorAt(x, y);
}

// Compares channel by channel, alpha included. The default tolerance is two steps of an 8-bit
// channel, which leaves room for rounding in resampling and layout conversion.
bool near(const Color& a, const Color& b, double tolerance = 2.0 / 255) {
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}

const Orientation allOrientations[] = {Orientation::up,           Orientation::down,
                                       Orientation::left,         Orientation::right,
                                       Orientation::upMirrored,   Orientation::downMirrored,
                                       Orientation::leftMirrored, Orientation::rightMirrored};

} // namespace

TEST(ImageResizeTest, ModesRoundingAndUpscaling) {
    const Image image(solid(1000, 500, Color::hex(0x2050A0)));
    struct Case {
        Size target;
        ResizeMode mode;
        bool upscaling;
        Size want; // pixels
        bool same; // the receiver comes back
    };
    // The source is 1000 × 500. Into 300 × 300 the side ratios are 0.3 and 0.6: aspectFit takes
    // the smaller and gives 300 × 150, aspectFill the larger and gives 600 × 300. With upscaling
    // off, a ratio of 1 or more returns the receiver: 1000 × 100 filled has ratios 1 and 0.2, the
    // larger is 1, so nothing shrinks.
    const Case cases[] = {
        {{300, 300}, ResizeMode::aspectFit, true, {300, 150}, false},
        {{300, 300}, ResizeMode::aspectFill, true, {600, 300}, false},
        {{300, 300}, ResizeMode::scaleToFill, true, {300, 300}, false},
        {{2000, 400}, ResizeMode::aspectFit, false, {800, 400}, false},
        {{1000, 1000}, ResizeMode::aspectFit, false, {1000, 500}, true},
        {{1000, 100}, ResizeMode::aspectFill, false, {1000, 500}, true},
        {{1000, 400}, ResizeMode::scaleToFill, false, {1000, 500}, true},
        {{3000, 3000}, ResizeMode::aspectFit, false, {1000, 500}, true},
        {{3000, 3000}, ResizeMode::aspectFit, true, {3000, 1500}, false},
        {{333, 333}, ResizeMode::aspectFit, true, {333, 167}, false}, // 166.5 rounds up
    };
    for (const auto& c : cases) {
        // The nullopt leaves the scale of the result open. The source has scale 1, so points and
        // pixels are the same number here.
        Image out = resized(image, c.target, c.mode, std::nullopt, c.upscaling);
        EXPECT_EQ(out.pixelWidth(), int(c.want.width)) << c.target.width << "x" << c.target.height;
        EXPECT_EQ(out.pixelHeight(), int(c.want.height)) << c.target.width << "x" << c.target.height;
        // Shared pixels tell an image handed back untouched from one redrawn at the same size,
        // which the size checks alone could not.
        EXPECT_EQ(out.sharesPixelsWith(image), c.same) << c.target.width << "x" << c.target.height;
        EXPECT_TRUE(near(at(out, out.pixelWidth() / 2, out.pixelHeight() / 2), Color::hex(0x2050A0)));
    }
}

TEST(ImageResizeTest, ScaleOfTheResult) {
    const Image image(solid(200, 100, Color::hex(0xFF0000)), 2); // 100 × 50 points
    // Fitting 100 × 50 points into 50 × 50 gives 50 × 25 points. At the source's scale of 2 that
    // is 100 pixels across; the unit scale variant below gives the same points with only 50
    // pixels.
    Image own = resized(image, {50, 50}, ResizeMode::aspectFit);
    EXPECT_EQ(own.scale(), 2);
    EXPECT_EQ(own.size(), (Size{50, 25}));
    EXPECT_EQ(own.pixelWidth(), 100);
    Image unit = resizedAtUnitScale(image, {50, 50}, ResizeMode::aspectFit);
    EXPECT_EQ(unit.scale(), 1);
    EXPECT_EQ(unit.pixelWidth(), 50);
    EXPECT_TRUE(resized(Image(), {50, 50}, ResizeMode::aspectFill).empty());
}

TEST(ImageResizeTest, ContentFollowsOrientation) {
    // Left half red, right half blue as stored; shown turned right, red is on top.
    Bitmap b(40, 20, PixelLayout::bgra8Premultiplied);
    // The stored 40 × 20 pixels are shown as 20 × 40, so the target of 10 × 20 halves both sides
    // and the seam between the colours lands at row 10. Rows 2 and 17 are read because they lie
    // well away from that seam.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            b.setColor(x, y, x < 20 ? Color::hex(0xFF0000) : Color::hex(0x0000FF));
    Image out = resized(Image(b, 1, Orientation::right), {10, 20}, ResizeMode::scaleToFill);
    // The turn is drawn into the pixels, so the result must carry orientation up; keeping the old
    // one would turn the picture twice.
    EXPECT_EQ(out.orientation(), Orientation::up);
    EXPECT_EQ(out.pixelWidth(), 10);
    EXPECT_EQ(out.pixelHeight(), 20);
    EXPECT_TRUE(near(at(out, 5, 2), Color::hex(0xFF0000)));
    EXPECT_TRUE(near(at(out, 5, 17), Color::hex(0x0000FF)));
}

TEST(ImageCropTest, CutsTheStoredPixelsForEveryOrientation) {
    const Bitmap b = gradient(6, 4);
    // For the turned orientations the shown image is 4 × 6 and holds this rectangle whole. For the
    // others it is 6 × 4, and the rectangle, which ends at row 5, reaches past the bottom, so the
    // loop covers clipping as well.
    const Rect rect(1, 2, 2, 3); // in the shown image
    for (Orientation o : allOrientations) {
        const Image image(b, 1, o);
        auto out = cropped(image, rect);
        ASSERT_TRUE(out) << int(o);
        EXPECT_EQ(out->orientation(), o);
        // The expected picture is made the other way round: turn first, then cut. The helper keeps
        // the orientation and cuts the stored pixels, and both routes must show the same picture.
        auto want = gfx::croppedPixels(gfx::upright(image), rect);
        EXPECT_EQ(gfx::upright(*out).bitmap(), want->bitmap()) << int(o);
    }
}

TEST(ImageCropTest, PointsScaleAndEdges) {
    const Image image(gradient(8, 6), 2, Orientation::right); // shown 3 × 4 points
    // In pixels this is a cut at 1, 2 of size 2 × 4, since the scale is 2. That is why pixel 0, 0
    // of the result is compared with pixel 1, 2 of the source below.
    auto out = cropped(image, {0.5, 1, 1, 2});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->scale(), 2);
    EXPECT_EQ(out->orientation(), Orientation::right);
    EXPECT_EQ(out->pixelWidth(), 2);
    EXPECT_EQ(out->pixelHeight(), 4);
    EXPECT_EQ(at(*out, 0, 0), at(image, 1, 2));
    // Partly outside: cut to the image; wholly outside: nothing.
    auto partly = cropped(image, {2, 3, 10, 10});
    ASSERT_TRUE(partly);
    // The image ends at 3 × 4 points and the rectangle starts at 2, 3, which leaves one point each
    // way.
    EXPECT_EQ(partly->size(), (Size{1, 1}));
    EXPECT_FALSE(cropped(image, {5, 0, 1, 1}));
    EXPECT_FALSE(cropped(Image(), {0, 0, 1, 1}));
}

TEST(ImageRedrawTest, NormalizedForDrawingAndSRGB) {
    const Image up(gradient(4, 3), 2);
    // An upright image in the drawing layout comes back with its own pixels; a turned one or one
    // in another layout is redrawn, as the next two cases show.
    EXPECT_TRUE(normalizedForDrawing(up).sharesPixelsWith(up));
    const Image left(gradient(4, 3), 2, Orientation::left);
    Image drawn = normalizedForDrawing(left);
    EXPECT_EQ(drawn.orientation(), Orientation::up);
    EXPECT_EQ(drawn.scale(), 2);
    EXPECT_EQ(drawn.bitmap(), gfx::upright(left).bitmap());
    // This image is already upright, so the layout alone must bring about the redraw.
    const Image grey(solid(3, 3, Color::white(0.25), PixelLayout::grey8));
    Image g = normalizedForDrawing(grey);
    EXPECT_EQ(g.bitmap().layout(), PixelLayout::bgra8Premultiplied);
    EXPECT_TRUE(near(*g.bitmap().colorAt(1, 1), Color::white(0.25)));

    EXPECT_TRUE(convertedToSRGB(up)->sharesPixelsWith(up));
    // Conversion to sRGB changes the layout but, unlike normalizedForDrawing, leaves the
    // orientation in place. The colour is therefore read at 2, 1, the last pixel of the stored 3 ×
    // 2, not of the shown 2 × 3.
    const Image greyRight(solid(3, 2, Color::white(0.5), PixelLayout::grey8), 3, Orientation::right);
    auto srgb = convertedToSRGB(greyRight);
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->bitmap().layout(), PixelLayout::rgb8);
    EXPECT_EQ(srgb->orientation(), Orientation::right);
    EXPECT_EQ(srgb->scale(), 3);
    EXPECT_TRUE(near(*srgb->bitmap().colorAt(2, 1), Color::white(0.5)));
}

TEST(ImageShortSideTest, Table) {
    struct Case {
        int w, h;
        int wantW, wantH;
    };
    // The short side becomes 512 and the long side follows, up to 1024. 3000 × 2000 gives 768 ×
    // 512; 4000 × 1000 would give 2048 and is cut to 1024. 700 × 300 is enlarged, to about 1195 ×
    // 512, and then cut. 1000 × 1100 would give 563.2 and comes out as 560.
    const Case cases[] = {{3000, 2000, 768, 512}, {4000, 1000, 1024, 512}, {1000, 1500, 512, 768},
                          {1000, 1100, 512, 560}, {512, 512, 512, 512},    {700, 300, 1024, 512}};
    for (const auto& c : cases) {
        Image out = resizedToShortSide512(Image(solid(c.w, c.h, Color::hex(0x808080))));
        EXPECT_EQ(out.pixelWidth(), c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(out.pixelHeight(), c.wantH) << c.w << "x" << c.h;
        EXPECT_EQ(out.scale(), 1);
    }
}

TEST(ImageShortSideTest, CropIsCentred) {
    // 4000 × 1000 becomes 2048 × 512 and loses 512 pixels on either side:
    // columns marked in the outer eighths must be gone.
    Bitmap wide = solid(4000, 1000, Color::hex(0x00FF00));
    // The cut falls at source columns 1000 and 3000. The marks stop 40 columns short of it, about
    // 20 pixels after scaling, so that resampling cannot carry red into the part that is kept.
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 4000; ++x)
            if (x < 960 || x >= 3040)
                wide.setColor(x, y, Color::hex(0xFF0000));
    Image out = resizedToShortSide512(Image(wide));
    ASSERT_EQ(out.pixelWidth(), 1024);
    for (int x : {0, 5, 512, 1018, 1023})
        EXPECT_TRUE(near(at(out, x, 256), Color::hex(0x00FF00))) << x;

    // 1000 × 1100 is cut 2 rows from the top (excess 3.2, half rounded).
    Bitmap tall = solid(1000, 1100, Color::hex(0x00FF00));
    // Eight marked rows shrink by 0.512 to about four. With two dropped, about two stay visible at
    // the top: row 0 must be red and row 10 green again. A cut taken wholly from the top would
    // leave less of the mark, one from the bottom more.
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 8; ++y)
            tall.setColor(x, y, Color::hex(0xFF0000));
    // Scale 2 makes the picture 500 × 550 points, yet the result has the same 560 rows as in the
    // table: the helper works in pixels.
    Image t = resizedToShortSide512(Image(tall, 2, Orientation::up));
    EXPECT_EQ(t.pixelHeight(), 560);
    EXPECT_GT(at(t, 256, 0).red, 0.5); // rows 0-1 of 563 dropped, the mark spans about 4
    EXPECT_TRUE(near(at(t, 256, 10), Color::hex(0x00FF00), 4.0 / 255));
}

TEST(ImageLetterboxTest, OffsetsAndOpaqueCanvas) {
    Bitmap b = solid(300, 200, Color::hex(0x0000FF));
    b.setColor(0, 0, Color::clear());
    // Without a canvas size the canvas is a square of the longer side, 300, and the picture sits
    // (300 - 200) / 2 = 50 points down.
    auto [image, rect] = QuorUtils::letterboxed(Image(b));
    EXPECT_EQ(rect, Rect(0, 50, 300, 200));
    EXPECT_EQ(image.size(), (Size{300, 300}));
    EXPECT_FALSE(image.hasAlpha());
    EXPECT_EQ(*image.bitmap().colorAt(10, 10), Color::black());
    EXPECT_EQ(*image.bitmap().colorAt(0, 50), Color::black()); // transparent comes out black
    EXPECT_EQ(*image.bitmap().colorAt(10, 60), Color::hex(0x0000FF));
    EXPECT_EQ(*image.bitmap().colorAt(10, 260), Color::black());

    // 3 × 3 pixels at scale 2 are 1.5 points a side.
    auto [odd, r2] = QuorUtils::letterboxed(Image(solid(3, 3, Color::hex(0xFFFFFF)), 2), Size{8, 6});
    EXPECT_EQ(r2, Rect(3, 2, 1.5, 1.5)); // floor(3.25), floor(2.25)
    EXPECT_EQ(odd.scale(), 2);
    EXPECT_EQ(odd.pixelWidth(), 16);
    // The threadsafe style runs the test again in a fresh process for the death check, instead of
    // going on in a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The picture is 300 wide and the canvas 100, and a canvas that is too small ends the process
    // with a message that names the canvas.
    EXPECT_DEATH(QuorUtils::letterboxed(Image(b), Size{100, 400}), "canvas");
}

TEST(ImageDrawingTest, SolidBlendOverlayComposite) {
    Image red = solidColor(Color::hex(0xFF0000), {4, 3});
    EXPECT_EQ(red.size(), (Size{4, 3}));
    EXPECT_FALSE(hasAlpha(red));
    EXPECT_EQ(*red.bitmap().colorAt(3, 2), Color::hex(0xFF0000));

    Image white(solid(4, 4, Color::hex(0xFFFFFF)));
    Image half(solid(4, 4, Color::hex(0x808080)), 2); // 2 × 2 points, scale 2
    Image multiplied = blended(white, half, gfx::BlendMode::multiply);
    // The result covers the 4 × 4 points of the first image at scale 2, so it has 8 × 8 pixels.
    // Multiplying by white leaves the grey as it was.
    EXPECT_EQ(multiplied.scale(), 2); // the other image's scale
    EXPECT_EQ(multiplied.size(), (Size{4, 4}));
    EXPECT_TRUE(near(at(multiplied, 3, 3), Color::hex(0x808080)));

    Image base(solid(10, 10, Color::hex(0x0000FF)));
    // The rectangle spans 2 to 6 both ways, so 3, 3 lies under the red and 8, 8 still shows the
    // base.
    Image over = overlaid(red, base, {2, 2, 4, 4}, gfx::BlendMode::normal);
    EXPECT_EQ(over.size(), (Size{10, 10}));
    EXPECT_EQ(*over.bitmap().colorAt(3, 3), Color::hex(0xFF0000));
    EXPECT_EQ(*over.bitmap().colorAt(8, 8), Color::hex(0x0000FF));

    Image mix = composited(red, base, 0.5);
    // Here the first image sets the size, whereas overlaid takes the size of the base.
    EXPECT_EQ(mix.size(), red.size());
    EXPECT_TRUE(near(*mix.bitmap().colorAt(1, 1), Color::rgba(0.5, 0, 0.5)));
    EXPECT_TRUE(hasAlpha(mix));
    EXPECT_FALSE(hasAlpha(Image()));
}

TEST(ImageDrawingTest, BlurredDot) {
    auto dot = blurredDot(20, 2);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), (Size{20, 20}));
    EXPECT_EQ(dot->scale(), 2);
    const Bitmap& b = dot->bitmap();
    // The bitmap is 40 pixels a side with its centre at 20, 20. Row 8 is 12 pixels, or 6 points,
    // above the centre, the same distance as row 4 in the scale 1 dot below.
    const double centre = b.colorAt(20, 20)->alpha, mid = b.colorAt(20, 8)->alpha,
                 corner = b.colorAt(0, 0)->alpha;
    EXPECT_GT(centre, 0.95);
    EXPECT_GT(centre, mid);
    EXPECT_GT(mid, corner);
    EXPECT_LT(corner, 0.02);
    // The colour stays white where the dot is translucent; only alpha carries the shape.
    EXPECT_TRUE(near(*b.colorAt(20, 20), Color::rgba(1, 1, 1, centre), 3.0 / 255));
    // The blur is 5 points whatever the scale: the profile matches across scales.
    auto single = blurredDot(20, 1);
    ASSERT_TRUE(single);
    EXPECT_NEAR(single->bitmap().colorAt(10, 4)->alpha, mid, 0.08);
    EXPECT_FALSE(blurredDot(0, 1));
}

TEST(ImagePixelBufferTest, RoundTripWithoutOrientation) {
    const Image image(gradient(5, 3), 2, Orientation::right);
    auto buffer = pixelBuffer(image);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->layout(), PixelLayout::argb8PremultipliedFirst);
    EXPECT_EQ(buffer->width(), 5);     // stored pixels, not turned
    EXPECT_EQ(buffer->data()[0], 255); // alpha first
    auto back = imageFromPixelBuffer(*buffer);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scale(), 1);
    EXPECT_EQ(back->orientation(), Orientation::up);
    // Both sides read stored pixels. The buffer carries neither scale nor orientation, so the way
    // back gives an upright image at scale 1.
    EXPECT_EQ(*back->bitmap().colorAt(4, 2), *image.bitmap().colorAt(4, 2));
    EXPECT_FALSE(pixelBuffer(Image()));
    EXPECT_FALSE(imageFromPixelBuffer(Bitmap()));
}

TEST(ImagePNGTest, WritesAndIgnoresFailures) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quor-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Image image(gradient(6, 4));
    writePNG(image, dir / "a.png");
    auto back = gfx::loadImage(dir / "a.png");
    ASSERT_TRUE(back);
    // The file may load in another pixel layout, so it is converted to that of the source before
    // the bitmaps are compared.
    EXPECT_EQ(back->bitmap().converted(PixelLayout::bgra8Premultiplied), image.bitmap());
    writePNG(image, dir / "missing" / "b.png"); // no folder: nothing happens
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    writePNG(Image(), dir / "c.png");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.png"));

    // A file is replaced, not rewritten in place: whoever has it open reads the old one whole.
    const auto old = *gfx::encodePNG(image);
    // The stream is opened before the second write and read after it. It still yields the first
    // picture only if the new file takes over the name and leaves the old contents alone.
    std::ifstream reader(dir / "a.png", std::ios::binary);
    writePNG(Image(gradient(3, 2)), dir / "a.png");
    const std::vector<std::uint8_t> seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old);
    EXPECT_EQ(gfx::loadImage(dir / "a.png")->pixelWidth(), 3);
    // One entry, a.png, must remain: a helper file left behind by the replacement would be counted
    // here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(dir);
}
