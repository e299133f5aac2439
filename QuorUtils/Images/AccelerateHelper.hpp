#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gfx/Image.hpp"

namespace QuorUtils {

// Bitmap info flags, with the values the platform gives them.
namespace BitmapInfo {
inline constexpr std::uint32_t alphaNone = 0;
inline constexpr std::uint32_t alphaPremultipliedLast = 1;
inline constexpr std::uint32_t floatComponents = 0x100;
inline constexpr std::uint32_t byteOrder32Little = 0x2000;
} // namespace BitmapInfo

enum class ColorModel { rgb, grey };

// A pixel format as the format converters describe it.
struct BitmapFormat {
    int bitsPerComponent = 8;
    int bitsPerPixel = 32;
    ColorModel colorSpace = ColorModel::rgb;
    std::uint32_t bitmapInfo = BitmapInfo::alphaPremultipliedLast;

    int channels() const { return bitsPerComponent > 0 ? bitsPerPixel / bitsPerComponent : 0; }
    // The bitmap layout with these pixels; nothing when there is none.
    std::optional<gfx::PixelLayout> layout() const;
    bool operator==(const BitmapFormat&) const = default;
};

// Rows of pixels: `height` rows of `rowBytes` bytes at `data`. Buffers from
// makeBuffer own their bytes (`storage`); others view an array they were made over.
struct ImageBuffer {
    std::uint8_t* data = nullptr;
    int height = 0;
    int width = 0;
    std::size_t rowBytes = 0;
    std::shared_ptr<std::uint8_t[]> storage;
};

// Converts pixels between two formats.
class FormatConverter {
public:
    FormatConverter(gfx::PixelLayout from, gfx::PixelLayout to) : from_(from), to_(to) {}
    gfx::PixelLayout source() const { return from_; }
    gfx::PixelLayout destination() const { return to_; }
    // Converts src.width × src.height pixels into dst; false when dst is smaller
    // or a row does not hold a row of pixels.
    bool convert(const ImageBuffer& src, ImageBuffer& dst) const;
    gfx::Bitmap convert(const gfx::Bitmap& bitmap) const { return bitmap.converted(to_); }

private:
    gfx::PixelLayout from_, to_;
};

// Operations on interleaved and planar float images and plain float statistics.
// Broken preconditions (a channel count other than 1, 3 or 4, empty
// dimensions) stop the program.
class AccelerateHelper {
public:
    // Alpha premultiplied last for 4 channels, none for 1 and 3.
    static std::uint32_t bitmapInfo(int channels);
    // Float components in 32-bit little-endian order (0x2100), plus alpha for 4 channels.
    static std::uint32_t floatBitmapInfo(int channels);
    // 8 bits per component; RGB for more than 2 channels, else grey.
    static BitmapFormat byteFormat(int channels);
    // 32-bit float components; the same colour spaces.
    static BitmapFormat floatFormat(int channels);
    static FormatConverter makeConverter(const BitmapFormat& from, const BitmapFormat& to);
    // A new zero-filled buffer of height × rowBytes bytes.
    static ImageBuffer makeBuffer(int width, int height, std::size_t rowBytes);
    // A buffer over the storage of an interleaved float image (width × height
    // must not be 0); row bytes = width × channels × 4.
    static ImageBuffer buffer(std::vector<float>& floats, int width, int height);
    // Writes an interleaved float image (values 0...255) as "test.jpg" into
    // the Documents directory and prints its URL.
    static void saveDebugImage(const std::vector<float>& floats, int width, int height);
    // Interleaved to one plane per channel.
    static std::vector<std::vector<float>> splitChannels(const std::vector<float>& floats, int width,
                                                         int height);
    // One plane per channel to interleaved.
    static std::vector<float> mergeChannels(const std::vector<std::vector<float>>& planes, int width,
                                            int height);
    // NaN for an empty array.
    static float mean(std::span<const float> values);
    // The mean square of the values less `mean`.
    static float variance(std::span<const float> values, float mean);
    // 0 when the arrays differ in length.
    static float covariance(std::span<const float> a, std::span<const float> b, float meanA, float meanB);
};

} // namespace QuorUtils
