#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace QuorUtils {

// A pixel buffer as video frames come: 32-bit ARGB (bytes A R G B,
// premultiplied), as a bitmap in argb8PremultipliedFirst.
using PixelBuffer = gfx::Bitmap;

// Channels of a bitmap's pixels (bits per pixel / bits per component).
int channelCount(const gfx::Bitmap& bitmap);
// width × height × channels.
std::size_t componentCount(const gfx::Bitmap& bitmap);
// width × bits per pixel / 8.
std::size_t packedRowBytes(const gfx::Bitmap& bitmap);

// The pixels as 8-bit components, rows packed: R G B A (premultiplied) for 4
// channels, R G B for 3, grey for 1. Float bitmaps come out as 8-bit too.
std::vector<std::uint8_t> pixelBytes(const gfx::Bitmap& bitmap);
// The pixels as floats (0...1 before `scale`): grey or premultiplied R G B A.
// The bitmap must have 1 or 4 channels.
std::vector<float> floatPixels(const gfx::Bitmap& bitmap, float scale);
// With rgbOnly: R G B floats of a 4-channel 8-bit bitmap, alpha dropped.
// Without: floatPixels(bitmap, scale). The bitmap must have 8-bit components.
std::vector<float> floatPixels(const gfx::Bitmap& bitmap, bool rgbOnly, float scale);

// A bitmap over interleaved 8-bit components (channels = size / (width ×
// height)): grey for 1, RGB for 3, premultiplied RGBA for 4; nothing for
// other counts. width × height must not be 0.
std::optional<gfx::Bitmap> makeBitmap(std::span<const std::uint8_t> bytes, int width, int height);
// A bitmap over interleaved floats divided by `divisor`, in 8-bit components.
// width × height must not be 0 and the channel count must be 1, 3 or 4.
gfx::Bitmap makeBitmap(std::span<const float> floats, int width, int height, float divisor);
// The bitmap of a pixel buffer; nothing for an empty one.
std::optional<gfx::Bitmap> bitmapFromPixelBuffer(const PixelBuffer& pixelBuffer);
// A redraw in premultiplied RGBA of 8 bits; nothing for deeper components.
std::optional<gfx::Bitmap> redrawnRGBA(const gfx::Bitmap& bitmap);

// The colour of the pixel at (x, y) cut to whole numbers; nothing outside the bitmap.
std::optional<gfx::Color> color(const gfx::Bitmap& bitmap, double x, double y);
// The mean colour of the pixels at the points; nothing when none gave a colour.
std::optional<gfx::Color> averageColor(const gfx::Bitmap& bitmap, std::span<const gfx::Point> points);

// The image of interleaved floats in 0...255 (scale 1, up).
std::optional<gfx::Image> imageFromFloatPixels(std::span<const float> floats, int width, int height);

} // namespace QuorUtils
