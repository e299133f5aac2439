/*
 * Describes pixel formats by depth, colour model and flags, and converts pixels between those that
 * have a bitmap layout. A format is resolved to its layout when a converter is made, so an
 * unsupported one stops the program there and not during conversion. Raw buffers are converted by
 * way of a temporary packed bitmap. The remaining code rearranges float images between interleaved
 * and planar order and computes statistics over float arrays, independently of the converters.
 */
#include "QuorUtils/Images/AccelerateHelper.hpp"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include "QuorUtils/Images/BitmapPixels.hpp"
#include "QuorUtils/Images/Precondition.hpp"
#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "core/URL.hpp"
#include "gfx/Codec.hpp"

namespace QuorUtils {

namespace {

bool allowedChannels(int channels) {
    return channels == 1 || channels == 3 || channels == 4;
}

int interleavedChannels(std::size_t count, int width, int height) {
    QUOR_PRECONDITION(width > 0 && height > 0, "empty image dimensions");
    // Integer division drops a remainder: 24 floats for 4 × 2 pixels give 3 channels, and so do
    // 25. The check above keeps the divisor from being 0, and the cast makes the product a size_t,
    // beyond the range of int.
    return static_cast<int>(count / (static_cast<std::size_t>(width) * height));
}

} // namespace

std::optional<gfx::PixelLayout> BitmapFormat::layout() const {
    using gfx::PixelLayout;
    const int ch = channels();
    // The mask keeps the low five bits, where the alpha values lie; the float and byte-order flags
    // fall outside it, so 0x2101 gives 1.
    const bool premultipliedLast = (bitmapInfo & 0x1f) == BitmapInfo::alphaPremultipliedLast;
    const bool alphaNone = (bitmapInfo & 0x1f) == BitmapInfo::alphaNone;
    // Depth and the float flag must agree: 32-bit components without the flag have no layout, nor
    // do 8-bit ones with it. The byte-order flag is not looked at.
    if (bitsPerComponent == 8 && !(bitmapInfo & BitmapInfo::floatComponents)) {
        if (colorSpace == ColorModel::grey && ch == 1 && alphaNone)
            return PixelLayout::grey8;
        if (colorSpace == ColorModel::rgb && ch == 3 && alphaNone)
            return PixelLayout::rgb8;
        if (colorSpace == ColorModel::rgb && ch == 4 && premultipliedLast)
            return PixelLayout::rgba8PremultipliedLast;
    } else if (bitsPerComponent == 32 && (bitmapInfo & BitmapInfo::floatComponents)) {
        if (colorSpace == ColorModel::grey && ch == 1 && alphaNone)
            return PixelLayout::greyFloat32;
        if (colorSpace == ColorModel::rgb && ch == 3 && alphaNone)
            return PixelLayout::rgbFloat32;
        if (colorSpace == ColorModel::rgb && ch == 4 && premultipliedLast)
            return PixelLayout::rgbaFloat32PremultipliedLast;
    }
    return std::nullopt;
}

bool FormatConverter::convert(const ImageBuffer& src, ImageBuffer& dst) const {
    const std::size_t inRow = static_cast<std::size_t>(src.width) * gfx::bytesPerPixel(from_);
    // The row size uses the source's width, since that many pixels are written per row. In a
    // larger destination the pixels to the right and below keep their values.
    const std::size_t outRow = static_cast<std::size_t>(src.width) * gfx::bytesPerPixel(to_);
    if (!src.data || !dst.data || src.width <= 0 || src.height <= 0 || dst.width < src.width ||
        dst.height < src.height || src.rowBytes < inRow || dst.rowBytes < outRow)
        return false;
    // Source rows may have padding, while the bitmap is given packed rows. With 3 rgb8 pixels and
    // rowBytes 16, each row contributes 9 bytes and the other 7 are skipped.
    std::vector<std::uint8_t> packed(inRow * src.height);
    for (int y = 0; y < src.height; ++y)
        std::memcpy(packed.data() + inRow * y, src.data + src.rowBytes * y, inRow);
    auto bitmap = gfx::Bitmap::fromBytes(src.width, src.height, from_, std::move(packed));
    // The destination has not been touched yet, so a failed conversion leaves it unchanged.
    if (!bitmap)
        return false;
    const gfx::Bitmap out = bitmap->converted(to_);
    for (int y = 0; y < src.height; ++y)
        std::memcpy(dst.data + dst.rowBytes * y, out.row(y), outRow);
    return true;
}

std::uint32_t AccelerateHelper::bitmapInfo(int channels) {
    return channels == 4 ? BitmapInfo::alphaPremultipliedLast : BitmapInfo::alphaNone;
}

std::uint32_t AccelerateHelper::floatBitmapInfo(int channels) {
    // Gives 0x2101 for 4 channels and 0x2100 for 1 or 3.
    return BitmapInfo::floatComponents | BitmapInfo::byteOrder32Little | bitmapInfo(channels);
}

BitmapFormat AccelerateHelper::byteFormat(int channels) {
    // Three channels give 24 bits per pixel, RGB, no alpha. Two would give a 16-bit grey format,
    // for which layout() finds nothing, so makeConverter would stop the program.
    return {8, 8 * channels, channels > 2 ? ColorModel::rgb : ColorModel::grey, bitmapInfo(channels)};
}

BitmapFormat AccelerateHelper::floatFormat(int channels) {
    return {32, 32 * channels, channels > 2 ? ColorModel::rgb : ColorModel::grey, floatBitmapInfo(channels)};
}

FormatConverter AccelerateHelper::makeConverter(const BitmapFormat& from, const BitmapFormat& to) {
    const auto a = from.layout(), b = to.layout();
    // Both optionals are dereferenced below, so each format must have a layout.
    QUOR_PRECONDITION(a && b, "no converter between these formats");
    return FormatConverter(*a, *b);
}

// rowBytes is taken as given and not compared with the width; FormatConverter::convert later
// refuses rows that are too short for its pixels.
ImageBuffer AccelerateHelper::makeBuffer(int width, int height, std::size_t rowBytes) {
    QUOR_PRECONDITION(width >= 0 && height >= 0, "negative buffer dimensions");
    ImageBuffer b;
    b.width = width;
    b.height = height;
    b.rowBytes = rowBytes;
    const std::size_t size = rowBytes * static_cast<std::size_t>(height);
    // The trailing parentheses zero the bytes. A size of 0 still allocates one byte, so data
    // points at real storage. Copies of the buffer share it, and it lives as long as the last of
    // them.
    b.storage = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size ? size : 1]());
    b.data = b.storage.get();
    return b;
}

// The result is a view with no storage of its own: the vector must outlive it and must not
// reallocate meanwhile. Writes through the buffer change the floats. For 10 × 5 pixels, 150 floats
// give 3 channels and 120 bytes per row.
ImageBuffer AccelerateHelper::buffer(std::vector<float>& floats, int width, int height) {
    const int channels = interleavedChannels(floats.size(), width, height);
    ImageBuffer b;
    b.data = reinterpret_cast<std::uint8_t*>(floats.data());
    b.width = width;
    b.height = height;
    b.rowBytes = static_cast<std::size_t>(width) * channels * sizeof(float);
    return b;
}

void AccelerateHelper::saveDebugImage(const std::vector<float>& floats, int width, int height) {
    // The divisor 255 brings values of 0...255 down to 0...1 before the conversion to bytes.
    gfx::Image image(makeBitmap(floats, width, height, 255));
    auto jpeg = gfx::encodeJPEG(image, 1.0);
    QUOR_PRECONDITION(jpeg.has_value(), "the debug image could not be encoded");
    // The name is fixed, so every call writes to the same path.
    const auto path = core::documentsDirectory() / "test.jpg";
    QUOR_PRECONDITION(core::writeFileAtomically(path, *jpeg).has_value(), "the debug image could not be written");
    std::cout << core::URL::fileURL(path).absoluteString() << std::endl;
}

std::vector<std::vector<float>> AccelerateHelper::splitChannels(const std::vector<float>& floats, int width,
                                                                int height) {
    const int channels = interleavedChannels(floats.size(), width, height);
    QUOR_PRECONDITION(allowedChannels(channels), "channel count must be 1, 3 or 4");
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::vector<float>> planes(channels, std::vector<float>(n, 0.0f));
    // Two RGB pixels 1 2 3 4 5 6 become the planes 1 4, 2 5 and 3 6. Floats left over beyond whole
    // pixels are not read.
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            planes[c][i] = floats[i * channels + c];
    return planes;
}

std::vector<float> AccelerateHelper::mergeChannels(const std::vector<std::vector<float>>& planes, int width,
                                                   int height) {
    QUOR_PRECONDITION(width > 0 && height > 0, "empty image dimensions");
    const int channels = static_cast<int>(planes.size());
    QUOR_PRECONDITION(allowedChannels(channels), "channel count must be 1, 3 or 4");
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // The loop below reads n values from each plane without further checks. A longer plane is
    // accepted and its tail ignored.
    for (const auto& p : planes)
        QUOR_PRECONDITION(p.size() >= n, "a plane is smaller than the image");
    std::vector<float> out(n * channels, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = planes[c][i];
    return out;
}

float AccelerateHelper::mean(std::span<const float> values) {
    if (values.empty())
        return std::numeric_limits<float>::quiet_NaN();
    // Summing in double keeps small values from being lost against a large float total.
    double sum = 0;
    for (float v : values)
        sum += v;
    return static_cast<float>(sum / values.size());
}

// Divides by the count, not the count less one: 1, 2, 3 with mean 2 give 2 / 3. The caller
// supplies the mean.
float AccelerateHelper::variance(std::span<const float> values, float mean) {
    if (values.empty())
        return std::numeric_limits<float>::quiet_NaN();
    double sum = 0;
    for (float v : values) {
        // The difference is taken in float and widened before it is squared.
        const double d = static_cast<double>(v + (-mean));
        sum += d * d;
    }
    return static_cast<float>(sum / values.size());
}

float AccelerateHelper::covariance(std::span<const float> a, std::span<const float> b, float meanA,
                                   float meanB) {
    // Length is compared before emptiness, so one empty array gives 0 and two empty ones give NaN.
    if (a.size() != b.size())
        return 0;
    if (a.empty())
        return std::numeric_limits<float>::quiet_NaN();
    double sum = 0;
    // For 1 2 3 and 2 4 6 with means 2 and 4 the products are 2, 0 and 2, which gives 4 / 3.
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += static_cast<double>(a[i] + (-meanA)) * static_cast<double>(b[i] + (-meanB));
    return static_cast<float>(sum / a.size());
}

} // namespace QuorUtils
