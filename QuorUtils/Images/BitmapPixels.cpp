/*
 * Moves pixels between bitmaps and plain byte or float arrays, and reads colours at points. The
 * channel count picks the layout in both directions: arrays are interleaved and packed, and their
 * length divided by the pixel count gives the channels. Floats are multiplied by a scale on the
 * way out and divided by a divisor on the way in. Some misuse, such as empty dimensions, stops the
 * program, while input that merely has no result yields nullopt.
 */
#include "QuorUtils/Images/BitmapPixels.hpp"

#include <cmath>

#include "QuorUtils/Images/AccelerateHelper.hpp"
#include "QuorUtils/Images/Precondition.hpp"

namespace QuorUtils {

namespace {

using gfx::PixelLayout;

// Every count other than 4 and 3 falls through to grey, so callers must rule out unsupported
// counts first.
PixelLayout byteLayout(int channels) {
    return channels == 4   ? PixelLayout::rgba8PremultipliedLast
           : channels == 3 ? PixelLayout::rgb8
                           : PixelLayout::grey8;
}

PixelLayout floatLayout(int channels) {
    return channels == 4   ? PixelLayout::rgbaFloat32PremultipliedLast
           : channels == 3 ? PixelLayout::rgbFloat32
                           : PixelLayout::greyFloat32;
}

// Scales every component, alpha included. Callers pass temporary bitmaps, so the floats are copied
// into a vector that outlives them.
std::vector<float> scaledFloats(const gfx::Bitmap& floatBitmap, float scale) {
    const auto f = floatBitmap.floats();
    std::vector<float> out(f.begin(), f.end());
    for (float& v : out)
        v *= scale;
    return out;
}

} // namespace

int channelCount(const gfx::Bitmap& bitmap) {
    return gfx::channelCount(bitmap.layout());
}

std::size_t componentCount(const gfx::Bitmap& bitmap) {
    // Casting the width first carries the whole product out in size_t.
    return static_cast<std::size_t>(bitmap.width()) * bitmap.height() * channelCount(bitmap);
}

std::size_t packedRowBytes(const gfx::Bitmap& bitmap) {
    return bitmap.rowBytes();
}

std::vector<std::uint8_t> pixelBytes(const gfx::Bitmap& bitmap) {
    if (bitmap.empty())
        return {};
    // The channel count stays the same and only the component depth changes, so a float bitmap
    // also comes out as bytes.
    const gfx::Bitmap b = bitmap.converted(byteLayout(channelCount(bitmap)));
    return {b.bytes().begin(), b.bytes().end()};
}

std::vector<float> floatPixels(const gfx::Bitmap& bitmap, float scale) {
    const int channels = channelCount(bitmap);
    // A 3-channel bitmap stops the program here.
    QUOR_PRECONDITION(channels == 1 || channels == 4, "float pixels need 1 or 4 channels");
    return scaledFloats(bitmap.converted(floatLayout(channels)), scale);
}

std::vector<float> floatPixels(const gfx::Bitmap& bitmap, bool rgbOnly, float scale) {
    // Checked before the branch, so the depth rule holds whether or not alpha is wanted.
    QUOR_PRECONDITION(gfx::bytesPerComponent(bitmap.layout()) == 1, "float pixels need 8 bits per component");
    if (!rgbOnly)
        return floatPixels(bitmap, scale);
    QUOR_PRECONDITION(channelCount(bitmap) == 4, "RGB float pixels need 4 channels");
    // The target has 96 / 32 = 3 components per pixel, float and without alpha, which layout()
    // resolves to rgbFloat32. The result therefore holds 3 floats per pixel, not 4.
    const auto converter =
        AccelerateHelper::makeConverter(AccelerateHelper::byteFormat(4), {32, 96, ColorModel::rgb, 0x2100});
    return scaledFloats(converter.convert(bitmap.converted(PixelLayout::rgba8PremultipliedLast)), scale);
}

std::optional<gfx::Bitmap> makeBitmap(std::span<const std::uint8_t> bytes, int width, int height) {
    QUOR_PRECONDITION(width > 0 && height > 0, "empty image dimensions");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const std::size_t channels = bytes.size() / pixels;
    // Multiplying back exposes a remainder: 13 bytes for 2 × 2 pixels give 3 channels, but 3 * 4
    // is 12, so the result is nullopt. An empty span gives 0 channels and is refused as well.
    if (channels * pixels != bytes.size() || (channels != 1 && channels != 3 && channels != 4))
        return std::nullopt;
    return gfx::Bitmap::fromBytes(width, height, byteLayout(static_cast<int>(channels)),
                                  std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

gfx::Bitmap makeBitmap(std::span<const float> floats, int width, int height, float divisor) {
    QUOR_PRECONDITION(width > 0 && height > 0, "empty image dimensions");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const int channels = static_cast<int>(floats.size() / pixels);
    QUOR_PRECONDITION(channels == 1 || channels == 3 || channels == 4, "channel count must be 1, 3 or 4");
    // Unlike the byte version, this one tolerates a remainder: of 13 floats for 2 × 2 pixels the
    // first 12 are used.
    std::vector<float> divided(floats.begin(), floats.begin() + pixels * channels);
    for (float& v : divided)
        v /= divisor;
    auto source = gfx::Bitmap::fromFloats(width, height, floatLayout(channels), divided);
    QUOR_PRECONDITION(source.has_value(), "the float bitmap could not be made");
    // Each channel count let through above has a layout in both formats, so makeConverter finds
    // its pair.
    const auto converter = AccelerateHelper::makeConverter(AccelerateHelper::floatFormat(channels),
                                                           AccelerateHelper::byteFormat(channels));
    return converter.convert(*source);
}

std::optional<gfx::Bitmap> bitmapFromPixelBuffer(const PixelBuffer& pixelBuffer) {
    if (pixelBuffer.empty())
        return std::nullopt;
    return pixelBuffer;
}

std::optional<gfx::Bitmap> redrawnRGBA(const gfx::Bitmap& bitmap) {
    // Another component depth yields nullopt here, whereas floatPixels with rgbOnly stops the
    // program for it.
    if (bitmap.empty() || gfx::bytesPerComponent(bitmap.layout()) != 1)
        return std::nullopt;
    return bitmap.converted(PixelLayout::rgba8PremultipliedLast);
}

std::optional<gfx::Color> color(const gfx::Bitmap& bitmap, double x, double y) {
    // NaN would pass the comparisons below, as each is false for it, and reach the cast to int.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    // Truncation goes towards zero: -0.5 lands in column 0, and for a width of 10, 9.9 gives
    // column 9 while 10 is outside. The bounds are tested in double, so a huge coordinate is
    // refused before the cast.
    const double tx = std::trunc(x), ty = std::trunc(y);
    if (tx < 0 || ty < 0 || tx >= bitmap.width() || ty >= bitmap.height())
        return std::nullopt;
    return bitmap.colorAt(static_cast<int>(tx), static_cast<int>(ty));
}

std::optional<gfx::Color> averageColor(const gfx::Bitmap& bitmap, std::span<const gfx::Point> points) {
    double r = 0, g = 0, b = 0, a = 0;
    std::size_t count = 0;
    for (const auto& p : points) {
        const auto c = color(bitmap, p.x, p.y);
        // A point outside the bitmap counts neither in the sums nor in the divisor: with three
        // points and one outside, the sums are divided by 2. A repeated point counts each time.
        if (!c)
            continue;
        r += c->red;
        g += c->green;
        b += c->blue;
        a += c->alpha;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return gfx::Color::rgba(r / count, g / count, b / count, a / count);
}

std::optional<gfx::Image> imageFromFloatPixels(std::span<const float> floats, int width, int height) {
    // Takes values of 0...255. Empty dimensions or an unsupported channel count stop the program
    // inside makeBitmap and do not come back as nullopt.
    gfx::Bitmap bitmap = makeBitmap(floats, width, height, 255);
    if (bitmap.empty())
        return std::nullopt;
    return gfx::Image(std::move(bitmap), 1, gfx::Orientation::up);
}

} // namespace QuorUtils
