/*
 * Checks how images and bitmaps store, turn, copy and convert pixels. Orientation tests paint each
 * pixel with its own coordinates, turn the image upright and read the coordinates back to see
 * where a corner went. Bitmap tests cover refused access and sizes, storage reuse among large
 * pictures, and conversion between byte and float layouts. The storage test depends on its order:
 * the first round leaves non-zero blocks behind, and the second asks for zero-filled pictures of
 * the same sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/Image.hpp"
#include "gfx/ImageOps.hpp"

using namespace gfx;

namespace {

// A w × h bitmap whose pixel (x, y) has red = x, green = y (distinct per pixel).
Bitmap coordinates(int w, int h) {
    // Coordinates are kept in single bytes, so they stay distinct only for sides up to 256. The
    // byte order is blue, green, red, alpha.
    Bitmap b(w, h, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = 0; p[1] = std::uint8_t(y); p[2] = std::uint8_t(x); p[3] = 255;
        }
    return b;
}

// Returns the stored (x, y) painted by coordinates(). It reads the raw bitmap and ignores the
// orientation, so x and y are display positions only for an upright image, and the layout must
// still be the four-byte BGRA one.
std::pair<int, int> coordinateAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.bitmap().row(y) + x * 4;
    return {p[2], p[1]};
}

}  // namespace

TEST(GfxImage, ExifNumberingOfTheEightOrientations) {
    const std::pair<int, Orientation> table[] = {
        {1, Orientation::up},           {2, Orientation::upMirrored}, {3, Orientation::down},
        {4, Orientation::downMirrored}, {5, Orientation::leftMirrored}, {6, Orientation::right},
        {7, Orientation::rightMirrored}, {8, Orientation::left},
    };
    // Checked in both directions, so the two mappings cannot drift apart.
    for (auto [exif, o] : table) {
        EXPECT_EQ(orientationFromExif(exif), o) << exif;
        EXPECT_EQ(exifValue(o), exif) << exif;
    }
    // Valid EXIF values run from 1 to 8; the numbers just outside give no orientation.
    EXPECT_FALSE(orientationFromExif(0));
    EXPECT_FALSE(orientationFromExif(9));
}

TEST(GfxImage, UprightMovesEveryCornerWhereTheOrientationShowsIt) {
    // A 3 × 2 bitmap; for each orientation, where its stored corners land in
    // the upright result (top-left, top-right, bottom-left of the stored image).
    struct Case {
        Orientation o;
        int w, h;                   // upright size
        std::pair<int, int> tl, tr, bl;
    };
    // For `right`, stored (x, y) lands at (1 - y, x): (0, 0) goes to (1, 0), (2, 0) to (1, 2) and
    // (0, 1) to (0, 0). Quarter turns swap the sides to 2 × 3. Three corners are enough to tell a
    // turn from its mirrored form.
    const Case cases[] = {
        {Orientation::up, 3, 2, {0, 0}, {2, 0}, {0, 1}},
        {Orientation::upMirrored, 3, 2, {2, 0}, {0, 0}, {2, 1}},
        {Orientation::down, 3, 2, {2, 1}, {0, 1}, {2, 0}},
        {Orientation::downMirrored, 3, 2, {0, 1}, {2, 1}, {0, 0}},
        {Orientation::right, 2, 3, {1, 0}, {1, 2}, {0, 0}},       // turned clockwise
        {Orientation::left, 2, 3, {0, 2}, {0, 0}, {1, 2}},        // turned counter-clockwise
        {Orientation::leftMirrored, 2, 3, {0, 0}, {0, 2}, {1, 0}},
        {Orientation::rightMirrored, 2, 3, {1, 2}, {1, 0}, {0, 2}},
    };
    for (const auto& c : cases) {
        Image image(coordinates(3, 2), 2, c.o);
        // Image sizes are those shown, not stored: with `right` the 3 × 2 bitmap reports width 2,
        // and at scale 2 its size is 1 × 1.5 points.
        EXPECT_EQ(image.pixelWidth(), c.w);
        EXPECT_EQ(image.size(), (Size{c.w / 2.0, c.h / 2.0}));
        Image up = upright(image);
        // The size must hold before the corners are read, as coordinateAt does no bounds check.
        ASSERT_EQ(up.bitmap().width(), c.w) << exifValue(c.o);
        ASSERT_EQ(up.bitmap().height(), c.h);
        EXPECT_EQ(up.orientation(), Orientation::up);
        EXPECT_EQ(up.scale(), 2);
        EXPECT_EQ(coordinateAt(up, c.tl.first, c.tl.second), std::make_pair(0, 0)) << exifValue(c.o);
        EXPECT_EQ(coordinateAt(up, c.tr.first, c.tr.second), std::make_pair(2, 0)) << exifValue(c.o);
        EXPECT_EQ(coordinateAt(up, c.bl.first, c.bl.second), std::make_pair(0, 1)) << exifValue(c.o);
    }
}

TEST(GfxImage, UpImageIsReturnedAsIs) {
    Image image(coordinates(4, 4));
    // Nothing needs turning, so the pixels are shared rather than copied.
    EXPECT_TRUE(upright(image).sharesPixelsWith(image));
}

TEST(GfxBitmap, PixelAccessOutsideGivesNothing) {
    Bitmap b(2, 2, PixelLayout::rgba8PremultipliedLast);
    EXPECT_TRUE(b.setColor(1, 1, Color::rgba(1, 0, 0, 1)));
    EXPECT_FALSE(b.setColor(2, 0, Color::black()));
    EXPECT_FALSE(b.colorAt(-1, 0));
    EXPECT_FALSE(b.colorAt(0, 2));
    EXPECT_EQ(b.colorAt(1, 1)->rgbValue(), 0xFF0000u);
    // A pixel never set is transparent, because this constructor zero-fills.
    EXPECT_EQ(b.colorAt(0, 0)->alpha, 0);
    // Four grey pixels need four bytes, so three are refused.
    EXPECT_FALSE(Bitmap::fromBytes(2, 2, PixelLayout::grey8, std::vector<std::uint8_t>(3)));
}

// Freed photo-sized blocks are kept for later pictures: each live picture still has storage
// of its own, large enough, and a zero-filled one is zero.
TEST(GfxBitmap, LargePicturesNeverShareTheBlocksKeptForReuse) {
    // The last size is larger than the others, so a block kept from one of them would be too small
    // for it.
    const std::pair<int, int> sizes[] = {{1600, 1600}, {1500, 1400}, {1600, 1200}, {1024, 1024}, {1700, 1600}};
    // Round 0 takes uninitialized storage and fills it with non-zero bytes. Round 1 may be handed
    // those blocks again, so its zero check would catch a block that was reused without clearing.
    for (int round = 0; round < 2; ++round) {
        std::vector<Bitmap> live;
        for (const auto& [w, h] : sizes) {
            live.push_back(round == 0 ? Bitmap::uninitialized(w, h, PixelLayout::bgra8Premultiplied)
                                      : Bitmap(w, h, PixelLayout::bgra8Premultiplied));
            if (round == 1) {
                const Bitmap& fresh = live.back();
                ASSERT_TRUE(std::all_of(fresh.bytes().begin(), fresh.bytes().end(), [](auto b) { return b == 0; }));
            }
        }
        // Each picture is filled with its own value before the first is checked; if two shared
        // storage, the later fill would show in the earlier picture.
        for (std::size_t i = 0; i < live.size(); ++i)
            std::memset(live[i].data(), int(0x10 + i), live[i].byteCount());
        for (std::size_t i = 0; i < live.size(); ++i) {
            const auto bytes = live[i].bytes();
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](auto b) { return b == 0x10 + i; })) << i;
        }
        // Copies take blocks too, and keep their pixels when the originals go.
        std::vector<Bitmap> copies(live.begin(), live.end());
        // The originals go first, so a copy still leaning on their storage could be caught. The
        // copies die at the end of the round, which frees their blocks for the next one.
        live.clear();
        for (std::size_t i = 0; i < copies.size(); ++i)
            EXPECT_EQ(copies[i].bytes()[copies[i].byteCount() - 1], 0x10 + i) << i;
    }
}

// Big enough that rows are shared between threads; an odd width leaves a ragged row end.
TEST(GfxBitmap, FourByteLayoutsConvertEveryPixelOfALargePicture) {
    const PixelLayout layouts[] = {PixelLayout::bgra8Premultiplied, PixelLayout::rgba8PremultipliedLast,
                                   PixelLayout::argb8PremultipliedFirst};
    // Offset of alpha within a pixel: first in ARGB, last in the other two.
    const auto alphaByte = [](PixelLayout l) { return l == PixelLayout::argb8PremultipliedFirst ? 0 : 3; };
    // A fixed seed gives the same noise on each run. Unsigned arithmetic wraps by definition, and
    // the top byte is used because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (PixelLayout from : layouts) {
        Bitmap source = Bitmap::uninitialized(613, 347, from);
        for (std::size_t i = 0; i < source.byteCount(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            source.data()[i] = std::uint8_t(seed >> 24);
        }
        for (bool opaque : {false, true}) {
            // Marks the picture opaque without rewriting its bytes, so the stored alpha is still
            // noise. A conversion to another layout must then write 255 instead of carrying that
            // noise over.
            source.setOpaque(opaque);
            for (PixelLayout to : layouts) {
                SCOPED_TRACE(std::to_string(int(from)) + " to " + std::to_string(int(to)) +
                             (opaque ? " opaque" : ""));
                const Bitmap out = source.converted(to);
                // The checks below pick the alpha byte by the target layout, so a wrong layout
                // ends the test here.
                ASSERT_EQ(out.layout(), to);
                for (int y = 0; y < source.height(); ++y)
                    for (int x = 0; x < source.width(); ++x) {
                        // Compares by channel, whatever the byte order, so the same check serves
                        // each pair of layouts.
                        ASSERT_EQ(out.premultipliedAt(x, y), source.premultipliedAt(x, y)) << x << "," << y;
                        if (opaque && from != to) { // a copy in the same layout keeps its bytes
                            ASSERT_EQ(out.row(y)[x * 4 + alphaByte(to)], 255) << x << "," << y;
                        }
                    }
            }
        }
    }
}

TEST(GfxBitmap, ConversionsBetweenLayouts) {
    Bitmap b(2, 1, PixelLayout::bgra8Premultiplied);
    b.setColor(0, 0, Color::rgba(1, 0.5, 0, 1));
    b.setColor(1, 0, Color::rgba(0, 0, 1, 0.5));   // premultiplied: blue 128, alpha 128
    Bitmap rgba = b.converted(PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(rgba.row(0)[0], 255);
    // 0.5 × 255 = 127.5 is stored as 128.
    EXPECT_EQ(rgba.row(0)[1], 128);
    EXPECT_EQ(rgba.row(0)[2], 0);
    // The second pixel starts at byte 4, so bytes 6 and 7 are its blue and alpha.
    EXPECT_EQ(rgba.row(0)[6], 128);
    EXPECT_EQ(rgba.row(0)[7], 128);
    Bitmap argb = b.converted(PixelLayout::argb8PremultipliedFirst);
    // Alpha comes first here, then red; both are full in the first pixel.
    EXPECT_EQ(argb.row(0)[0], 255);
    EXPECT_EQ(argb.row(0)[1], 255);
    // 8-bit and float round trip exactly.
    Bitmap f = b.converted(PixelLayout::rgbaFloat32PremultipliedLast);
    // Four floats a pixel: index 4 + 2 is the second pixel's blue, still premultiplied.
    EXPECT_NEAR(f.floats()[4 + 2], 128 / 255.0, 1e-6);
    EXPECT_EQ(f.converted(PixelLayout::bgra8Premultiplied), b);
    // No alpha: the pixel as it shows over black.
    Bitmap rgb = b.converted(PixelLayout::rgb8);
    // Three bytes a pixel, so index 5 is the second pixel's blue. The premultiplied value already
    // is the colour over black and is kept as 128.
    EXPECT_EQ(rgb.row(0)[5], 128);
    Bitmap grey = Bitmap::fromFloats(2, 1, PixelLayout::greyFloat32, std::vector<float>{1.0f, 0.0f})->converted(PixelLayout::grey8);
    EXPECT_EQ(grey.row(0)[0], 255);
    EXPECT_EQ(grey.row(0)[1], 0);
    // Grey is spread to red, green and blue alike.
    EXPECT_EQ(grey.converted(PixelLayout::rgba8PremultipliedLast).colorAt(0, 0)->rgbValue(), 0xFFFFFFu);
    // Floats are refused for a layout that stores bytes, even when their count fits.
    EXPECT_FALSE(Bitmap::fromFloats(2, 1, PixelLayout::grey8, std::vector<float>{1.0f, 0.0f}));
}
