#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <numbers>
#include <vector>

#include <link.h>

#include "core/Startup.hpp"
#include "dispatch/PoolWork.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/RuntimeModule.hpp"
#include "gfx/testing/Bitmaps.hpp"

using namespace gfx;

using gfx::testing::solid;

namespace {

bool allPixels(const Bitmap& b, std::uint32_t rgb, double alpha = 1, int tolerance = 0) {
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            auto c = *b.colorAt(x, y);
            for (int shift : {16, 8, 0}) {
                int want = int(rgb >> shift & 0xff);
                int have = int(std::lround((shift == 16 ? c.red : shift == 8 ? c.green : c.blue) * 255));
                if (std::abs(want - have) > tolerance) return false;
            }
            if (std::fabs(c.alpha - alpha) > 0.01) return false;
        }
    return true;
}

}  // namespace

TEST(GfxImageOps, ResamplingKeepsAConstantImageConstant) {
    const Color c = Color::hex(0x3366CC);
    struct Case { int w, h, tw, th; };
    const Case cases[] = {{400, 300, 123, 77}, {50, 40, 200, 160}, {1000, 10, 999, 10}, {7, 900, 7, 31}, {3, 3, 1, 1}, {3000, 40, 7, 2}};
    for (const auto& k : cases) {
        Bitmap out = resampled(solid(k.w, k.h, c), k.tw, k.th);
        EXPECT_EQ(out.width(), k.tw);
        EXPECT_EQ(out.height(), k.th);
        EXPECT_TRUE(allPixels(out, 0x3366CC)) << k.w << "x" << k.h << " -> " << k.tw << "x" << k.th;
    }
    Bitmap grey = resampled(solid(90, 60, Color::white(0.5), PixelLayout::grey8), 31, 20);
    EXPECT_EQ(grey.layout(), PixelLayout::grey8);
    EXPECT_TRUE(allPixels(grey, 0x808080));
    Bitmap floats = resampled(solid(20, 20, c, PixelLayout::rgbaFloat32PremultipliedLast), 7, 9);
    EXPECT_NEAR(floats.floats()[2], 0xCC / 255.0, 1e-4);
}

TEST(GfxImageOps, ResamplingKeepsEdgesAndAverages) {
    // Left half black, right half white: downscaled by 2 the halves stay
    // and the mean brightness holds.
    Bitmap b(200, 20, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x) b.setColor(x, y, x < 100 ? Color::black() : Color::whiteColor());
    Bitmap out = resampled(b, 100, 10);
    EXPECT_LT(out.colorAt(10, 5)->red, 0.01);
    EXPECT_GT(out.colorAt(90, 5)->red, 0.99);
    double sum = 0;
    for (int x = 0; x < 100; ++x) sum += out.colorAt(x, 5)->red;
    EXPECT_NEAR(sum / 100, 0.5, 0.01);
}

TEST(GfxImageOps, ResampledImageKeepsOrientationAndScale) {
    Image image(solid(40, 20, Color::black()), 2, Orientation::right);   // shows 20 × 40 pixels
    Image small = resampled(image, 10, 20);
    EXPECT_EQ(small.orientation(), Orientation::right);
    EXPECT_EQ(small.scale(), 2);
    EXPECT_EQ(small.bitmap().width(), 20);
    EXPECT_EQ(small.bitmap().height(), 10);
    EXPECT_EQ(small.size(), (Size{5, 10}));
}

// Turning while resampling must give the very pixels of resampling and then turning, for
// every orientation, both pass orders, one-axis resamples, layouts of 1, 3 and 4 bytes, and
// pictures large enough to be shared out between threads.
TEST(GfxImageOps, UprightResampledMatchesResamplingThenTurning) {
    auto noise = [](int w, int h, PixelLayout layout) {
        Bitmap b = Bitmap::uninitialized(w, h, layout);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < b.bytes().size(); ++i) {
            state = state * 1664525u + 1013904223u;
            b.data()[i] = std::uint8_t(state >> 24);
        }
        return b;
    };
    struct Case { int w, h, uw, uh; PixelLayout layout; };
    const Case cases[] = {
        {61, 47, 20, 33, PixelLayout::bgra8Premultiplied},   // both sides shrink
        {40, 90, 70, 15, PixelLayout::bgra8Premultiplied},   // one grows, one shrinks
        {64, 48, 48, 30, PixelLayout::bgra8Premultiplied},   // stored height kept once turned
        {33, 21, 21, 17, PixelLayout::grey8},
        {100, 70, 61, 50, PixelLayout::grey8},                  // blocks of sixteen, and the rest
        {33, 21, 10, 40, PixelLayout::rgb8},
        {1200, 900, 500, 640, PixelLayout::bgra8Premultiplied}, // threads
    };
    const Orientation all[] = {Orientation::up,          Orientation::upMirrored,   Orientation::down,
                               Orientation::downMirrored, Orientation::left,         Orientation::leftMirrored,
                               Orientation::right,        Orientation::rightMirrored};
    for (const Case& c : cases)
        for (Orientation o : all) {
            const Image image(noise(c.w, c.h, c.layout), 2, o);
            const Image expected = upright(resampled(image, c.uw, c.uh));
            const Image turned = uprightResampled(image, c.uw, c.uh);
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " orientation " + std::to_string(int(o)));
            ASSERT_EQ(turned.orientation(), Orientation::up);
            EXPECT_EQ(turned.scale(), 2);
            ASSERT_EQ(turned.pixelWidth(), c.uw);
            ASSERT_EQ(turned.pixelHeight(), c.uh);
            ASSERT_EQ(turned.bitmap().layout(), c.layout);
            EXPECT_TRUE(std::equal(turned.bitmap().bytes().begin(), turned.bitmap().bytes().end(),
                                   expected.bitmap().bytes().begin()));
        }
}

// Four-byte pixels take vector kernels (two pixels per step, taps in groups of four, windows
// moved back at the right edge); each channel must come out as a one-channel resample of it
// does, up to the rounding of the weights' precision.
TEST(GfxImageOps, FourChannelResamplingMatchesEachChannelAlone) {
    struct Case { int w, h, tw, th; };
    const Case cases[] = {{301, 7, 160, 7}, {4000, 30, 2133, 16}, {9, 9, 5, 5}, {50, 10, 123, 10}, {640, 480, 37, 301}};
    for (const Case& c : cases) {
        Bitmap four = Bitmap::uninitialized(c.w, c.h, PixelLayout::bgra8Premultiplied);
        std::uint32_t state = 99;
        for (std::size_t i = 0; i < four.bytes().size(); ++i) {
            state = state * 1664525u + 1013904223u;
            four.data()[i] = std::uint8_t(state >> 24);
        }
        const Bitmap out = resampled(four, c.tw, c.th);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.tw) + "x" +
                     std::to_string(c.th));
        for (int channel = 0; channel < 4; ++channel) {
            Bitmap one = Bitmap::uninitialized(c.w, c.h, PixelLayout::grey8);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) one.row(y)[x] = four.row(y)[x * 4 + channel];
            const Bitmap alone = resampled(one, c.tw, c.th);
            int worst = 0;
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw; ++x)
                    worst = std::max(worst, std::abs(int(out.row(y)[x * 4 + channel]) - int(alone.row(y)[x])));
            EXPECT_LE(worst, 1) << "channel " << channel;
        }
    }
}

namespace {
// Whether a library whose file name holds `name` is loaded in this process.
bool loaded(std::string name) {
    auto found = [](dl_phdr_info* info, std::size_t, void* wanted) {
        return int(info->dlpi_name && std::string(info->dlpi_name).find(*static_cast<std::string*>(wanted)) != std::string::npos);
    };
    return dl_iterate_phdr(found, &name) != 0;
}
}  // namespace

// What drawing opens on first use is opened ahead by a helper once the first frame is up:
// the main thread's first blur or icon finds it open.
TEST(GfxLibraries, AreOpenedAheadOffTheMainThreadOnceTheFirstFrameShows) {
    if (loaded("pictora_image_filters") || loaded("librsvg-2"))
        GTEST_SKIP() << "another test of this process opened them first";
    dispatch::RunLoop::main();   // this thread is the main one
    core::startup::deferLoadingUntilFirstFrame();
    openLibrariesAhead();
    ASSERT_TRUE(dispatch::runUntil([] { return core::startup::loadsHeld() == 1; }, dispatch::testing::kHangCeiling));
    EXPECT_FALSE(loaded("pictora_image_filters"));
    EXPECT_FALSE(loaded("librsvg-2"));
    core::startup::firstFrameShown();
    ASSERT_TRUE(dispatch::runUntil([] { return dispatch::testing::poolWorkInFlight() == 0; },
                                   dispatch::testing::kHangCeiling));
    EXPECT_TRUE(loaded("pictora_image_filters"));
    EXPECT_TRUE(loaded("librsvg-2"));
}

TEST(GfxImageOps, GaussianBlurClampsEdges) {
    Image constant(solid(60, 40, Color::hex(0x80FF20)));
    Image blurred = gaussianBlur(constant, 5);
    EXPECT_TRUE(allPixels(blurred.bitmap(), 0x80FF20));   // clamped edges: no fading to black
    // A white square on black spreads out, symmetrically, without gaining energy.
    Bitmap dot(41, 41, PixelLayout::grey8);
    for (int y = 18; y < 23; ++y)
        for (int x = 18; x < 23; ++x) dot.row(y)[x] = 255;
    Bitmap spread = gaussianBlur(dot, 3);
    EXPECT_LT(spread.row(20)[20], 255);
    EXPECT_GT(spread.row(20)[14], 0);
    EXPECT_EQ(spread.row(20)[14], spread.row(20)[26]);
    EXPECT_EQ(spread.row(14)[20], spread.row(20)[14]);
}

// Wide blurs are made at a reduced size: they must stay close to the exact kernel
// everywhere, edges included, and not shift the picture.
TEST(GfxImageOps, WideGaussianBlurStaysCloseToTheExactKernel) {
    // Odd sizes (the reduction pads), a hard square near a corner and a ramp.
    const int w = 157, h = 93;
    Bitmap picture(w, h, PixelLayout::grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.row(y)[x] = std::uint8_t(x >= 5 && x < 40 && y >= 8 && y < 30 ? 255 : (x * 3 + y) % 120);
    for (double sigma : {5.5, 6.5, 12.0, 20.0, 31.0}) {
        // Separable, in doubles, edges repeated outwards.
        const int radius = int(std::ceil(sigma * 4));
        std::vector<double> kernel(2 * radius + 1);
        double total = 0;
        for (int i = -radius; i <= radius; ++i) total += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
        for (double& k : kernel) k /= total;
        std::vector<double> across(std::size_t(w) * h), exact(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] * picture.row(y)[std::clamp(x + i, 0, w - 1)];
                across[y * w + x] = sum;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] * across[std::clamp(y + i, 0, h - 1) * w + x];
                exact[y * w + x] = sum;
            }
        const Bitmap blurred = gaussianBlur(picture, sigma);
        double worst = 0, bias = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = blurred.row(y)[x] - exact[y * w + x];
                worst = std::max(worst, std::fabs(d));
                bias += d / (w * h);
            }
        EXPECT_LE(worst, 2.0) << "sigma " << sigma;
        EXPECT_LE(std::fabs(bias), 0.5) << "sigma " << sigma;
    }
}

TEST(GfxImageOps, BoxFilterIsTheWindowMeanWithReflectedBorders) {
    // A 1-row ramp 0, 10, 20, ...: a 3-wide mean is the middle value inside,
    // and reflect-101 at the border gives (10 + 0 + 10) / 3 at x = 0.
    std::vector<float> ramp(10);
    for (int i = 0; i < 10; ++i) ramp[i] = float(i * 10);
    Bitmap b = *Bitmap::fromFloats(10, 1, PixelLayout::greyFloat32, ramp);
    Bitmap m = boxFilter(b, 3, 1);
    EXPECT_NEAR(m.floats()[5], 50, 1e-4);
    EXPECT_NEAR(m.floats()[0], 20.0 / 3, 1e-4);
    EXPECT_NEAR(m.floats()[9], (80 + 90 + 80) / 3.0, 1e-4);
    // The mask of a 300 × 300 image with a 60-pixel border: 1 deep inside, 0 at the corners.
    Bitmap mask(300, 300, PixelLayout::grey8);
    for (int y = 60; y < 240; ++y)
        for (int x = 60; x < 240; ++x) mask.row(y)[x] = 255;
    Bitmap smooth = boxFilter(mask, 120, 120);
    EXPECT_EQ(smooth.row(150)[150], 255);
    EXPECT_EQ(smooth.row(0)[0], 0);
    EXPECT_NEAR(smooth.row(150)[60], 128, 2);
}

TEST(GfxImageOps, LetterboxOffsets) {
    Image image(solid(300, 200, Color::whiteColor()));
    auto box = letterboxed(image);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->rect, (Rect{0, 50, 300, 200}));
    EXPECT_EQ(box->image.size(), (Size{300, 300}));
    EXPECT_EQ(box->image.bitmap().colorAt(150, 49)->rgbValue(), 0x000000u);
    EXPECT_EQ(box->image.bitmap().colorAt(150, 50)->rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(box->image.bitmap().colorAt(150, 249)->rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(box->image.bitmap().colorAt(150, 250)->rgbValue(), 0x000000u);
    // Odd differences round down; at scale 2 the offsets are points.
    auto odd = letterboxed(Image(solid(10, 10, Color::whiteColor()), 2), Size{8, 7.5});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->rect, (Rect{1, 1, 5, 5}));
    EXPECT_EQ(odd->image.bitmap().width(), 16);
    EXPECT_EQ(odd->image.bitmap().height(), 15);
    EXPECT_EQ(odd->image.bitmap().colorAt(1, 1)->rgbValue(), 0x000000u);
    EXPECT_EQ(odd->image.bitmap().colorAt(2, 2)->rgbValue(), 0xFFFFFFu);
    EXPECT_FALSE(letterboxed(image, Size{299, 400}));
    // Transparent parts: black when opaque, kept otherwise.
    Image clear(solid(4, 4, Color::clear()));
    EXPECT_FALSE(letterboxed(clear, Size{6, 6})->image.hasAlpha());
    auto kept = letterboxed(clear, Size{6, 6}, Color::hex(0xFF0000), false);
    EXPECT_EQ(kept->image.bitmap().colorAt(2, 2)->alpha, 0);
    EXPECT_EQ(kept->image.bitmap().colorAt(0, 0)->rgbValue(), 0xFF0000u);
}

TEST(GfxImageOps, CropAndQuarterTurns) {
    Bitmap b(4, 2, PixelLayout::grey8);
    for (int i = 0; i < 8; ++i) b.data()[i] = std::uint8_t(i);
    auto part = croppedPixels(Image(b, 2, Orientation::left), Rect{2, -5, 10, 10});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->bitmap().width(), 2);
    EXPECT_EQ(part->bitmap().height(), 2);
    EXPECT_EQ(part->bitmap().row(1)[0], 6);
    EXPECT_EQ(part->orientation(), Orientation::left);
    EXPECT_FALSE(croppedPixels(Image(b), Rect{4, 0, 2, 2}));
    Bitmap cw = rotated90(b, 1);
    EXPECT_EQ(cw.width(), 2);
    EXPECT_EQ(cw.row(0)[1], 0);   // old top-left is now top-right
    EXPECT_EQ(rotated90(cw, -1), b);
    EXPECT_EQ(rotated90(b, 4), b);
    EXPECT_EQ(flipped(b, true, false).row(0)[0], 3);
}

TEST(GfxImageOps, ArbitraryRotationBoundingBox) {
    Image image(solid(100, 50, Color::hex(0x00FF00)), 2);
    Image turned = rotated(image, std::numbers::pi / 4, Color::hex(0x0000FF));
    const int side = int(std::ceil(150 / std::sqrt(2.0)));
    EXPECT_NEAR(turned.bitmap().width(), side, 1);
    EXPECT_NEAR(turned.bitmap().height(), side, 1);
    EXPECT_EQ(turned.scale(), 2);
    EXPECT_EQ(turned.bitmap().colorAt(0, 0)->rgbValue(), 0x0000FFu);
    EXPECT_EQ(turned.bitmap().colorAt(side / 2, side / 2)->rgbValue(), 0x00FF00u);
    Image quarter = rotated(image, std::numbers::pi / 2);
    EXPECT_EQ(quarter.bitmap().width(), 50);
    EXPECT_EQ(quarter.bitmap().height(), 100);
}
