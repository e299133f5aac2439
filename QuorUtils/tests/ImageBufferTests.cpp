/*
 * Checks the image helpers, from raw channel buffers up to filtered images. Buffers and float or
 * byte arrays are turned into bitmaps and read back; the channel count is worked out from the
 * array's length and the image size. Further tests cover resize factors, rectangle arithmetic and
 * the resizing, padding, blurring, cropping and rendering of filter images. Bitmap rows count from
 * the top while filter image rectangles count y from the bottom, so several expected positions are
 * flipped. Inputs are mostly solid colours or patterns whose result can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "gfx/testing/Bitmaps.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "QuorUtils/Images/AccelerateHelper.hpp"
#include "QuorUtils/Images/BitmapPixels.hpp"
#include "QuorUtils/Images/FilterImage.hpp"
#include "QuorUtils/Images/RectHelpers.hpp"
#include "QuorUtils/Images/ResizeMode.hpp"
#include "gfx/Codec.hpp"

using namespace QuorUtils;
using gfx::Bitmap;
using gfx::Color;
using gfx::testing::solid;
using gfx::PixelLayout;
using gfx::Rect;
using gfx::Size;

namespace {

// Gives the colour packed as 0xRRGGBB, without alpha. The lookup is dereferenced unchecked, so the
// pixel must lie inside the bitmap.
std::uint32_t rgbAt(const Bitmap& b, int x, int y) {
    return b.colorAt(x, y)->rgbValue();
}

// A size mismatch leaves this helper before the loop can index past the shorter vector, but the
// calling test goes on. The tolerance absorbs the rounding of values scaled to 0 to 1 and back.
void expectNear(const std::vector<float>& have, const std::vector<float>& want) {
    ASSERT_EQ(have.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(have[i], want[i], 1e-3) << i;
}

} // namespace

TEST(ResizeModeTest, ScaleFactorsAndTargetSizes) {
    // The side ratios are 300 / 1000 = 0.3 and 300 / 500 = 0.6. Filling takes the larger one and
    // overshoots the width at 600 × 300; fitting takes the smaller one and stays inside at 300 ×
    // 150.
    const Size from{1000, 500}, to{300, 300};
    EXPECT_EQ(targetSize(ResizeMode::aspectFill, from, to), (Size{600, 300}));
    EXPECT_EQ(targetSize(ResizeMode::aspectFit, from, to), (Size{300, 150}));
    EXPECT_EQ(targetSize(ResizeMode::scaleToFill, from, to), (Size{300, 300}));
    // scaleToFill stretches each side on its own, yet the single factor reported for it is the
    // smaller ratio.
    EXPECT_DOUBLE_EQ(scaleFactor(ResizeMode::scaleToFill, from, to), 0.3);
    EXPECT_DOUBLE_EQ(scaleFactor(ResizeMode::aspectFill, from, to), 0.6);
    EXPECT_DOUBLE_EQ(scaleFactor(ResizeMode::aspectFit, from, to), 0.3);
    // 10 × 0.25 = 2.5 rounds away from zero, to 3.
    EXPECT_EQ(targetSize(ResizeMode::aspectFit, {4, 10}, {1, 100}), (Size{1, 3}));
    // scaleToFill keeps a fractional target as it is.
    EXPECT_EQ(targetSize(ResizeMode::scaleToFill, {4, 10}, {1.5, 2.25}), (Size{1.5, 2.25}));
}

TEST(AccelerateHelperTest, FormatsCarryThePlatformBitmapInfo) {
    EXPECT_EQ(AccelerateHelper::bitmapInfo(4), 1u);
    EXPECT_EQ(AccelerateHelper::bitmapInfo(3), 0u);
    EXPECT_EQ(AccelerateHelper::bitmapInfo(1), 0u);
    // The float flags are the byte flags plus 0x2100, so the 1 that marks four channels is kept
    // and gives 0x2101.
    EXPECT_EQ(AccelerateHelper::floatBitmapInfo(3), 0x2100u);
    EXPECT_EQ(AccelerateHelper::floatBitmapInfo(4), 0x2101u);
    // The first two fields are bits per component and bits per pixel: 3 × 8 = 24.
    EXPECT_EQ(AccelerateHelper::byteFormat(3), (BitmapFormat{8, 24, ColorModel::rgb, 0}));
    EXPECT_EQ(AccelerateHelper::floatFormat(1), (BitmapFormat{32, 32, ColorModel::grey, 0x2100}));
    EXPECT_EQ(AccelerateHelper::byteFormat(4).layout(), PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(AccelerateHelper::floatFormat(4).layout(), PixelLayout::rgbaFloat32PremultipliedLast);
    EXPECT_EQ(AccelerateHelper::byteFormat(1).layout(), PixelLayout::grey8);
    // Grey with 16 bits per pixel but 8 per component matches no pixel layout, so the answer is
    // empty.
    EXPECT_EQ((BitmapFormat{8, 16, ColorModel::grey, 0}).layout(), std::nullopt);
}

TEST(AccelerateHelperTest, ConverterWorksOnBuffersWithPaddedRows) {
    auto src = AccelerateHelper::makeBuffer(2, 2, 16); // 8 bytes of pixels, 8 of padding
    const std::uint8_t px[2][8] = {{255, 0, 0, 255, 0, 0, 0, 0}, {0, 0, 255, 255, 255, 255, 255, 255}};
    // Rows are copied one at a time because they start 16 bytes apart but hold only 8 bytes of
    // pixels. One straight copy would put the second row into the padding of the first.
    for (int y = 0; y < 2; ++y)
        std::copy(px[y], px[y] + 8, src.data + y * 16);
    // The fill value of -1 cannot come out of the conversion, so an element left unwritten shows
    // up.
    std::vector<float> floats(2 * 2 * 4, -1.0f);
    // The buffer refers to the vector's own storage, so converted values appear in floats, and the
    // vector must outlive the buffer without being resized. A row takes 2 pixels × 4 channels × 4
    // bytes = 32.
    auto dst = AccelerateHelper::buffer(floats, 2, 2);
    EXPECT_EQ(dst.rowBytes, 32u);
    auto converter =
        AccelerateHelper::makeConverter(AccelerateHelper::byteFormat(4), AccelerateHelper::floatFormat(4));
    ASSERT_TRUE(converter.convert(src, dst));
    const std::vector<float> want = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(floats, want);
    // The destination is smaller than the source, and the converter refuses it instead of writing
    // past its end.
    auto small = AccelerateHelper::makeBuffer(1, 1, 16);
    EXPECT_FALSE(converter.convert(src, small));
}

TEST(AccelerateHelperTest, SplitAndMergeChannelsRoundTrip) {
    for (int channels : {1, 3, 4}) {
        std::vector<float> interleaved(3 * 2 * channels);
        // Each element holds its own index, so a value tells where it came from: with 3 channels,
        // pixel 1 of plane 2 must hold 3 + 2 = 5.
        for (std::size_t i = 0; i < interleaved.size(); ++i)
            interleaved[i] = float(i);
        auto planes = AccelerateHelper::splitChannels(interleaved, 3, 2);
        ASSERT_EQ(planes.size(), std::size_t(channels));
        for (int c = 0; c < channels; ++c) {
            ASSERT_EQ(planes[c].size(), 6u);
            EXPECT_EQ(planes[c][1], float(channels + c)); // pixel 1, component c
        }
        EXPECT_EQ(AccelerateHelper::mergeChannels(planes, 3, 2), interleaved) << channels;
    }
}

TEST(AccelerateHelperTest, BrokenChannelCountsStopTheProgram) {
    // In this style the child process runs the test program afresh instead of going on from a
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Eight floats over four pixels make two channels, a count that both functions reject.
    std::vector<float> two(2 * 2 * 2, 0.0f);
    EXPECT_DEATH(AccelerateHelper::splitChannels(two, 2, 2), "channel count");
    EXPECT_DEATH(makeBitmap(std::span<const float>(two), 2, 2, 255), "channel count");
    std::vector<float> none;
    EXPECT_DEATH(AccelerateHelper::buffer(none, 0, 3), "empty image");
}

TEST(AccelerateHelperTest, DebugImageGoesToDocuments) {
    // The process id keeps runs that happen at the same time out of each other's folder.
    const auto home = std::filesystem::temp_directory_path() / ("quor-debug-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    // 24 floats over 4 × 2 pixels make three channels, with values on the 0 to 255 scale.
    std::vector<float> floats(4 * 2 * 3, 200.0f);
    testing::internal::CaptureStdout();
    AccelerateHelper::saveDebugImage(floats, 4, 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ::unsetenv("XDG_DATA_HOME");
    const auto file = home / "Pictora" / "Documents" / "test.jpg";
    EXPECT_EQ(printed, "file://" + file.string() + "\n");
    auto image = gfx::loadImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 4);
    // JPEG is lossy, so the colour may be off by about five steps of 255.
    EXPECT_NEAR(image->bitmap().colorAt(1, 1)->red, 200 / 255.0, 0.02);
    std::filesystem::remove_all(home);
}

TEST(AccelerateHelperTest, Statistics) {
    const std::vector<float> a = {1, 2, 3, 4}, b = {2, 4, 6, 8}, c = {1, 2, 3};
    EXPECT_FLOAT_EQ(AccelerateHelper::mean(a), 2.5f);
    EXPECT_TRUE(std::isnan(AccelerateHelper::mean(std::vector<float>{})));
    // The squared deviations 2.25 + 0.25 + 0.25 + 2.25 add up to 5 and are divided by the count 4,
    // not by 3.
    EXPECT_FLOAT_EQ(AccelerateHelper::variance(a, 2.5f), 1.25f);
    EXPECT_FLOAT_EQ(AccelerateHelper::covariance(a, b, 2.5f, 5.0f), 2.5f);
    // Arrays of different lengths cannot be paired and give 0.
    EXPECT_EQ(AccelerateHelper::covariance(a, c, 2.5f, 2.0f), 0.0f);
    EXPECT_EQ(AccelerateHelper::covariance(a, a, 2.5f, 2.5f), AccelerateHelper::variance(a, 2.5f));
}

TEST(BitmapPixelsTest, FloatPixelsRoundTrip) {
    // [255, 0] over 2 × 1: one grey row, white then black.
    const std::vector<float> grey = {255, 0};
    Bitmap g = makeBitmap(grey, 2, 1, 255);
    EXPECT_EQ(g.layout(), PixelLayout::grey8);
    EXPECT_EQ(rgbAt(g, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(g, 1, 0), 0x000000u);
    expectNear(floatPixels(g, 255.0f), grey);

    // The pixels are either opaque or fully clear, so premultiplying by alpha loses nothing and
    // the round trip can be checked closely.
    const std::vector<float> rgba = {255, 0, 0, 255, 0, 128, 255, 255, 10, 20, 30, 255, 0, 0, 0, 0};
    Bitmap b = makeBitmap(rgba, 2, 2, 255);
    EXPECT_EQ(b.layout(), PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(channelCount(b), 4);
    EXPECT_EQ(componentCount(b), 16u);
    EXPECT_EQ(packedRowBytes(b), 8u);
    expectNear(floatPixels(b, 255.0f), rgba);
    // The flag tells whether alpha is dropped: false keeps all 16 values, true leaves the 12
    // colour values.
    expectNear(floatPixels(b, false, 255.0f), rgba);
    const std::vector<float> rgb = {255, 0, 0, 0, 128, 255, 10, 20, 30, 0, 0, 0};
    expectNear(floatPixels(b, true, 255.0f), rgb);
    const std::vector<std::uint8_t> bytes = {255, 0, 0, 255, 0, 128, 255, 255, 10, 20, 30, 255, 0, 0, 0, 0};
    EXPECT_EQ(pixelBytes(b), bytes);

    // No maximum is passed here; the result below shows that the values are still taken as 0 to
    // 255.
    auto image = imageFromFloatPixels(rgba, 2, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->orientation(), gfx::Orientation::up);
    EXPECT_EQ(image->bitmap().colorAt(1, 0)->rgbValue(), 0x0080FFu);
}

TEST(BitmapPixelsTest, PixelBytesOfOtherLayoutsAndBitmapsFromBytes) {
    // A drawing-format bitmap (B G R A in memory) comes out as R G B A.
    Bitmap bgra = solid(1, 1, Color::hex(0x102030));
    EXPECT_EQ(pixelBytes(bgra), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}));
    // A float bitmap is brought to bytes as well: 0x10 is stored as 16 / 255 and comes back as 16.
    Bitmap f = solid(1, 1, Color::hex(0x102030), PixelLayout::rgbaFloat32PremultipliedLast);
    EXPECT_EQ(pixelBytes(f), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}));

    const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6};
    // Six bytes over two pixels make three channels, which selects rgb8.
    auto b = makeBitmap(rgb, 2, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->layout(), PixelLayout::rgb8);
    EXPECT_EQ(pixelBytes(*b), rgb);
    // Bytes of an unfit size give an empty result, whereas the float overload stops the program on
    // two channels.
    EXPECT_FALSE(makeBitmap(std::vector<std::uint8_t>{1, 2, 3, 4}, 2, 1)); // two channels
    EXPECT_FALSE(makeBitmap(std::vector<std::uint8_t>{1, 2, 3}, 2, 1));    // not whole pixels

    auto redrawn = redrawnRGBA(bgra);
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->layout(), PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(rgbAt(*redrawn, 0, 0), 0x102030u);
    // A float bitmap is not redrawn; the result is empty.
    EXPECT_FALSE(redrawnRGBA(f));
}

TEST(BitmapPixelsTest, HexColoursRoundTripThroughPixels) {
    for (const char* hex : {"#3A7BD5", "#000000", "#FFFFFF", "#7F0080"}) {
        for (auto layout :
             {PixelLayout::bgra8Premultiplied, PixelLayout::rgba8PremultipliedLast, PixelLayout::rgb8}) {
            Bitmap b = solid(3, 2, *Color::fromHex(hex), layout);
            // Fractions are cut off, so this reads pixel (2, 1), the last one of the 3 × 2 bitmap.
            // Rounding 2.9 up to 3 would miss it.
            auto c = color(b, 2.9, 1.2);
            ASSERT_TRUE(c);
            EXPECT_EQ(c->hexString(), hex);
        }
    }
}

TEST(BitmapPixelsTest, PixelsOutsideTheBitmapGiveNothing) {
    Bitmap b = solid(4, 3, Color::hex(0xFF0000));
    EXPECT_TRUE(color(b, 3.99, 2.5));
    EXPECT_TRUE(color(b, -0.5, 0)); // cut to 0
    // -1.5 is cut to -1 and stays outside, unlike -0.5 above. 1e12 and NaN do not fit an int, and
    // converting them would be undefined behaviour, so they have to be turned away beforehand.
    for (auto [x, y] :
         std::vector<std::pair<double, double>>{{4, 0}, {0, 3}, {-1, 0}, {0, -1.5}, {1e12, 0}, {NAN, 0}})
        EXPECT_FALSE(color(b, x, y)) << x << "," << y;
    EXPECT_FALSE(color(Bitmap(), 0, 0));
}

TEST(BitmapPixelsTest, AverageColour) {
    Bitmap b(2, 1, PixelLayout::bgra8Premultiplied);
    b.setColor(0, 0, Color::hex(0xFF0000));
    b.setColor(1, 0, Color::hex(0x0000FF));
    EXPECT_FALSE(averageColor(b, {}));
    // The point (5, 5) lies outside and is left out of the divisor too: red is (1 + 0) / 2 = 0.5,
    // not a third.
    const gfx::Point points[] = {{0, 0}, {1, 0}, {5, 5}};
    auto mean = averageColor(b, points);
    ASSERT_TRUE(mean);
    EXPECT_NEAR(mean->red, 0.5, 1e-9);
    EXPECT_NEAR(mean->blue, 0.5, 1e-9);
    EXPECT_NEAR(mean->alpha, 1, 1e-9);
    const gfx::Point outside[] = {{9, 9}};
    // With no point inside there is nothing to average, the same outcome as for an empty list.
    EXPECT_FALSE(averageColor(b, outside));
}

TEST(BitmapPixelsTest, PixelBufferBitmap) {
    EXPECT_FALSE(bitmapFromPixelBuffer(Bitmap()));
    // Alpha comes first in memory here, so a mix-up of the channel order would change the colour
    // read back.
    Bitmap argb = solid(2, 2, Color::hex(0x123456), PixelLayout::argb8PremultipliedFirst);
    auto b = bitmapFromPixelBuffer(argb);
    ASSERT_TRUE(b);
    EXPECT_EQ(rgbAt(*b, 1, 1), 0x123456u);
}

TEST(RectHelpersTest, Table) {
    // The side is the longer one, 40, and the centre stays: y moves up by (40 - 10) / 2 = 15.
    EXPECT_EQ(enclosingSquare({0, 0, 40, 10}), Rect(0, -15, 40, 40));
    EXPECT_EQ(enclosingSquare({0, 0, 10, 40}), Rect(-15, 0, 40, 40));
    EXPECT_EQ(scaled({1, 2, 3, 4}, 2), Rect(2, 4, 6, 8));
    // The amounts are totals shared by both sides: a width growth of 4 moves x by 2, and a height
    // growth of 6 moves y by 3.
    EXPECT_EQ(expanded({10, 10, 20, 20}, 4, 6), Rect(8, 7, 24, 26));
    EXPECT_EQ(scaledAboutCenter({10, 10, 20, 20}, 2), Rect(0, 0, 40, 40));
    // Mirrors y within a height of 100: 100 - (10 + 30) = 60.
    EXPECT_EQ(flipped({5, 10, 20, 30}, 100), Rect(5, 60, 20, 30));
    const Rect bounds(0, 0, 50, 50);
    // Growing first gives (35, 35, 30, 30); cutting that at 50 leaves 15 × 15. A rectangle that
    // misses the bounds altogether gives nothing, as the next check shows.
    EXPECT_EQ(expanded({40, 40, 20, 20}, 10, 10, bounds), Rect(35, 35, 15, 15));
    EXPECT_EQ(scaledAboutCenter({-10, 0, 4, 4}, 1, bounds), std::nullopt);
    // Edges move outwards to whole numbers: 1.5 goes down to 1 and 3.5 up to 4, hence a side of 3.
    EXPECT_EQ(integral({1.5, 1.5, 2, 2}, bounds), Rect(1, 1, 3, 3));
    EXPECT_EQ(integral({60, 0, 2, 2}, bounds), std::nullopt);
}

TEST(FilterImageTest, LanczosResize) {
    FilterImage image(solid(200, 100, Color::hex(0x336699)));
    FilterImage fill = resized(image, {100, 100}, ResizeMode::scaleToFill, true);
    EXPECT_EQ(fill.extent(), Rect(0, 0, 100, 100));
    EXPECT_EQ(rgbAt(fill.bitmap(), 50, 50), 0x336699u);
    // The ratios are 0.5 and 1; fitting takes 0.5, which gives 100 × 50.
    EXPECT_EQ(resized(image, {100, 100}, ResizeMode::aspectFit, false).extent(), Rect(0, 0, 100, 50));
    // Without upscaling, a side that does not shrink keeps the image as it is.
    EXPECT_EQ(&resized(image, {100, 100}, ResizeMode::scaleToFill, false).bitmap(), &image.bitmap());
    // Growing without permission, or to the same size, gives the image itself.
    FilterImage same = resized(image, {400, 400}, ResizeMode::aspectFit, false);
    // Equal addresses show that the very same bitmap is shared, not an equal copy.
    EXPECT_EQ(&same.bitmap(), &image.bitmap());
    EXPECT_EQ(resized(image, {400, 400}, ResizeMode::aspectFit, true).extent(), Rect(0, 0, 400, 200));
    EXPECT_EQ(&resized(image, {200, 100}, ResizeMode::scaleToFill, true).bitmap(), &image.bitmap());
}

TEST(FilterImageTest, LetterboxCountsYUpwardsAndKeepsTransparency) {
    Bitmap b = solid(4, 3, Color::hex(0xFF0000));
    b.setColor(0, 0, Color::clear()); // top-left pixel transparent
    // The margins are 8 - 4 = 4 and 8 - 3 = 5. The odd row goes above the image, since the offset
    // from the bottom is rounded down.
    auto [out, rect] = letterboxed(FilterImage(b), Size{8, 8});
    EXPECT_EQ(rect, Rect(2, 2, 4, 3)); // floor(4 / 2), floor(5 / 2)
    EXPECT_EQ(out.extent(), Rect(0, 0, 8, 8));
    const Bitmap& p = out.bitmap();
    // y = 2 from the bottom: rows 3...5 from the top hold the image.
    EXPECT_EQ(rgbAt(p, 3, 4), 0xFF0000u);
    // This is the image's own clear corner: the black canvas must not show through it. The pixel
    // just above it belongs to the padding and is black.
    EXPECT_EQ(*p.colorAt(2, 3), Color::clear());
    EXPECT_EQ(*p.colorAt(2, 2), Color::black());
    EXPECT_EQ(*p.colorAt(2, 6), Color::black());
    // Without a canvas size the longer side makes a square, so the free 100 rows are split into 50
    // and 50.
    auto [square, r2] = letterboxed(FilterImage(solid(300, 200, Color::hex(0xFF0000))));
    EXPECT_EQ(square.extent(), Rect(0, 0, 300, 300));
    EXPECT_EQ(r2, Rect(0, 50, 300, 200));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The canvas is 3 wide and the image 4, so it cannot fit; this stops the program.
    EXPECT_DEATH(letterboxed(FilterImage(b), Size{3, 8}), "canvas");
}

TEST(FilterImageTest, BlurKeepsEdgesAndExtent) {
    Bitmap b = solid(40, 30, Color::hex(0x808080));
    // Only the last column is white, so any change elsewhere comes from the blur.
    for (int y = 0; y < 30; ++y)
        b.setColor(39, y, Color::whiteColor());
    FilterImage blurredImage = blurred(FilterImage(b, {5, 7}), 3);
    // Blurring neither grows the extent nor moves its origin away from (5, 7).
    EXPECT_EQ(blurredImage.extent(), Rect(5, 7, 40, 30));
    // Clamped edges: the uniform left edge does not fade.
    EXPECT_EQ(rgbAt(blurredImage.bitmap(), 0, 0), 0x808080u);
    // White has spread two columns to the left, while the white column itself has lost some of its
    // brightness.
    EXPECT_GT(blurredImage.bitmap().colorAt(37, 15)->red, 0x80 / 255.0);
    EXPECT_LT(blurredImage.bitmap().colorAt(39, 15)->red, 1.0);
}

TEST(FilterImageTest, CropAndMoveToOrigin) {
    // Every pixel gets a colour made from its own x and y, so a colour in a result tells which
    // source pixel it is.
    Bitmap b(10, 10, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            b.setColor(x, y, Color::rgba(x / 10.0, y / 10.0, 0));
    FilterImage image(b);
    // (2, 1, 3, 4) with y upwards: bitmap columns 2...4, rows 5...8 from the top.
    FilterImage c = croppedToOrigin(image, {2, 1, 3, 4});
    // The top row comes from 10 - 1 - 4 = 5, and the extent starts at zero again.
    EXPECT_EQ(c.extent(), Rect(0, 0, 3, 4));
    EXPECT_EQ(*c.bitmap().colorAt(0, 0), *b.colorAt(2, 5));
    EXPECT_EQ(*c.bitmap().colorAt(2, 3), *b.colorAt(4, 8));
    EXPECT_TRUE(croppedToOrigin(image, {20, 20, 3, 3}).empty());
    FilterImage moved = movedToOrigin(translated(image, 3, -4));
    EXPECT_EQ(moved.extent(), Rect(0, 0, 10, 10));
    EXPECT_EQ(translated(image, 3, -4).extent(), Rect(3, -4, 10, 10));
    // Moving an image changes only its extent; the pixels are shared.
    EXPECT_EQ(&translated(image, 3, -4).bitmap(), &image.bitmap());
}

TEST(FilterImageTest, RenderFormats) {
    FilterImage image(solid(2, 2, Color::hex(0x204060)));
    auto rgba = cgImage(image, FilterFormat::RGBA8);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->layout(), PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(rgbAt(*rgba, 1, 1), 0x204060u);
    auto grey = cgImage(image, FilterFormat::L8);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->layout(), PixelLayout::grey8);
    // An image without pixels gives no bitmap.
    EXPECT_FALSE(cgImage(FilterImage(), FilterFormat::RGBA8));
}

TEST(FilterImageTest, GpuKernelsAreUnavailable) {
    // Loading a kernel reports an error value instead of stopping the program, and its message
    // names the kernel asked for.
    auto kernel = Kernel::fromDefaultLibrary("skinSmooth", Kernel::Kind::color);
    ASSERT_FALSE(kernel);
    EXPECT_EQ(kernel.error().code, KernelError::Code::unavailable);
    EXPECT_NE(kernel.error().message.find("skinSmooth"), std::string::npos);
}
