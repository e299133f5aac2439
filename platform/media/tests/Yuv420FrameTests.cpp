/*
 * Random pictures are converted to 4:2:0 planes and compared with the BT.601 formula worked out
 * separately in floating point. Full conversions then serve as the reference for converting only
 * some columns, or a row pair whose lower row is absent. The last test covers the tag a frame
 * carries, which copies keep and changes reset to 0.
 */
#include "media/Yuv420Frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>

using media::Yuv420Frame;

namespace {

// An opaque picture of random colours (premultiplied equals straight).
gfx::Bitmap noise(int w, int h, unsigned seed) {
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    // The generator's sequence is fixed by the standard, so a seed gives the same picture on every
    // run and a failure can be repeated.
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bitmap.row(y) + 4 * x;
            // Bytes lie in the order blue, green, red, alpha.
            p[0] = random() & 255, p[1] = random() & 255, p[2] = random() & 255, p[3] = 255;
        }
    return bitmap;
}

// Channels run from 0 to 255 and are kept as doubles so that the mean of four pixels is not
// rounded. Luma goes from 16 for black to 235 for white.
struct Colour {
    double r, g, b;
};
// BT.601, video range, in real numbers.
double luma(Colour c) { return 16 + 219 * (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255; }
// The three weights add up to zero, so any grey gives 128. Pure blue gives 128 + 224 × 0.5 = 240.
double blueDifference(Colour c) { return 128 + 224 * (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b) / 255; }
double redDifference(Colour c) { return 128 + 224 * (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b) / 255; }

} // namespace

TEST(Yuv420Frame, ConversionMatchesTheBt601FormulaOnEverySide) {
    for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {7, 5}, {33, 18}, {64, 3}, {129, 67}}) {
        const gfx::Bitmap picture = noise(w, h, unsigned(w * 1000 + h));
        const Yuv420Frame frame = Yuv420Frame::fromBitmap(picture);
        // Sides round up to even: 7×5 becomes 8×6, and 1×1 becomes 2×2.
        ASSERT_EQ(frame.width(), (w + 1) & ~1);
        ASSERT_EQ(frame.height(), (h + 1) & ~1);
        // The last row and column repeat on odd sides.
        auto at = [&](int x, int y) {
            // In the 7×5 picture, column 7 reads column 6 and row 5 reads row 4.
            const std::uint8_t* p = picture.row(std::min(y, h - 1)) + 4 * std::min(x, w - 1);
            return Colour{double(p[2]), double(p[1]), double(p[0])};
        };
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                ASSERT_NEAR(frame.y(y)[x], luma(at(x, y)), 1.0) << w << "x" << h << " at " << x << "," << y;
        for (int y = 0; y < frame.chromaHeight(); ++y)
            for (int x = 0; x < frame.chromaWidth(); ++x) {
                // Each chroma sample stands for the mean of a 2×2 block, taken through `at` so
                // that edge blocks count repeated pixels. For 1×1 all four are the same pixel.
                Colour mean{0, 0, 0};
                for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    const Colour c = at(2 * x + dx, 2 * y + dy);
                    mean = {mean.r + c.r / 4, mean.g + c.g / 4, mean.b + c.b / 4};
                }
                // The tolerance of one step leaves room for integer rounding.
                ASSERT_NEAR(frame.cb(y)[x], blueDifference(mean), 1.0) << w << "x" << h << " at " << x << "," << y;
                ASSERT_NEAR(frame.cr(y)[x], redDifference(mean), 1.0) << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(Yuv420Frame, ConvertingColumnsWritesThoseAloneAndAMissingRowRepeatsTheFirst) {
    const gfx::Bitmap picture = noise(40, 2, 7);
    const Yuv420Frame whole = Yuv420Frame::fromBitmap(picture);
    // Both rows are copies of the first, so converting this picture normally gives what a null
    // second row has to give.
    const gfx::Bitmap topOnly = [&] {
        gfx::Bitmap b(40, 2, gfx::PixelLayout::bgra8Premultiplied);
        for (int y = 0; y < 2; ++y)
            std::copy_n(picture.row(0), 4 * 40, b.row(y));
        return b;
    }();
    const Yuv420Frame doubled = Yuv420Frame::fromBitmap(topOnly);
    struct Case {
        int x0, x1;
        bool bottom;
    };
    // Column ranges include x0 and leave out x1, so 6 to 6 must write nothing. All bounds are
    // even, which keeps chroma pairs whole.
    for (auto [x0, x1, bottom] : {Case{0, 40, true}, Case{2, 18, true}, Case{22, 40, true}, Case{6, 6, true},
                                  Case{10, 34, false}}) {
        // A new frame is all zeros. Converted values in video range start at 16, so a zero shows
        // that a sample was left alone.
        Yuv420Frame frame(40, 2);
        frame.convertRows(0, picture.row(0), bottom ? picture.row(1) : nullptr, x0, x1);
        const Yuv420Frame& expected = bottom ? whole : doubled;
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= x0 && x < x1;
            for (int y = 0; y < 2; ++y)
                ASSERT_EQ(frame.y(y)[x], inside ? expected.y(y)[x] : 0) << x0 << "-" << x1 << " at " << x << "," << y;
            // Each chroma sample is checked twice, once for each of its two columns. Both give the
            // same `inside` because the bounds are even.
            ASSERT_EQ(frame.cb(0)[x / 2], inside ? expected.cb(0)[x / 2] : 0) << x0 << "-" << x1 << " at " << x;
            ASSERT_EQ(frame.cr(0)[x / 2], inside ? expected.cr(0)[x / 2] : 0) << x0 << "-" << x1 << " at " << x;
        }
    }
}

TEST(Yuv420Frame, ATagIsForgottenByAnyChangeMadeThroughTheFrame) {
    Yuv420Frame frame(4, 4);
    EXPECT_EQ(frame.tag(), 0u);
    // Two white pixels, just enough for the conversion of columns 0 and 1 below.
    const std::uint8_t white[2 * 4] = {255, 255, 255, 255, 255, 255, 255, 255};
    const Yuv420Frame other(4, 4);
    // The last change assigns a frame whose tag was never set, so the 0 it brings replaces 42.
    const std::function<void(Yuv420Frame&)> changes[] = {
        [](Yuv420Frame& f) { f.y(3)[0] = 1; },
        [](Yuv420Frame& f) { f.cb(1)[0] = 1; },
        [](Yuv420Frame& f) { f.cr(0)[1] = 1; },
        [&](Yuv420Frame& f) { f.convertRows(2, white, white, 0, 2); },
        [&](Yuv420Frame& f) { f.copyRows(other, 0, 0, 4); },
        [&](Yuv420Frame& f) { f = other; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // Set again on each pass, since the change before has cleared it.
        frame.setTag(42);
        const Yuv420Frame copy = frame; // the same picture keeps its name
        EXPECT_EQ(copy.tag(), 42u);
        changes[i](frame);
        EXPECT_EQ(frame.tag(), 0u) << "change " << i;
    }
}
