#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "QuorUtils/Images/BitmapPixels.hpp"
#include "QuorUtils/Images/ResizeMode.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace QuorUtils {

// Whether the image's pixels carry alpha; false for an empty image.
bool hasAlpha(const gfx::Image& image);

// The image drawn at the size ResizeMode gives for `size` (points, unrounded
// for scaleToFill) at `scale` (nothing: the image's own). The image itself
// when the size does not change, or, without upscaling, unless both sides shrink.
gfx::Image resized(const gfx::Image& image, gfx::Size size, ResizeMode mode,
                   std::optional<double> scale = std::nullopt, bool allowUpscaling = true);
gfx::Image resizedAtUnitScale(const gfx::Image& image, gfx::Size size, ResizeMode mode,
                              bool allowUpscaling = true);

// The part of the image inside `rect` (points of the image as displayed), cut
// from the stored pixels; scale and orientation stay. Nothing when the
// rectangle misses the image.
std::optional<gfx::Image> cropped(const gfx::Image& image, const gfx::Rect& rect);
// The image itself when it is up and sRGB; otherwise an upright redraw at its scale.
gfx::Image normalizedForDrawing(const gfx::Image& image);
// The image itself when it is sRGB already (or empty); otherwise its pixels
// converted to sRGB, keeping scale and orientation.
std::optional<gfx::Image> convertedToSRGB(const gfx::Image& image);
// Short side 512 pixels, long side cut to a multiple of 16 of at most 1024.
// The image must not be empty.
gfx::Image resizedToShortSide512(const gfx::Image& image);
// The image on an opaque black canvas (default: a square of its longer side)
// at x = floor((cw − w) / 2), y = floor((ch − h) / 2), and the rectangle it
// takes. The canvas must not be smaller than the image. (Qualify calls:
// argument lookup finds gfx::letterboxed too.)
std::pair<gfx::Image, gfx::Rect> letterboxed(const gfx::Image& image,
                                             std::optional<gfx::Size> canvas = std::nullopt);
// An opaque image of that size (points, scale 1) filled with the colour.
gfx::Image solidColor(const gfx::Color& color, gfx::Size size);
// The image with `other` drawn over it, stretched to it, in the blend mode;
// at the other image's scale.
gfx::Image blended(const gfx::Image& image, const gfx::Image& other, gfx::BlendMode mode);
// `base` with the image drawn into `rect` over it in the blend mode.
gfx::Image overlaid(const gfx::Image& image, const gfx::Image& base, const gfx::Rect& rect,
                    gfx::BlendMode mode);
// `background` stretched to the image's size with the image over it at `alpha`.
gfx::Image composited(const gfx::Image& image, const gfx::Image& background, double alpha);
// A soft white dot: a disc of 30 points on a 50-point canvas blurred by 5
// points, drawn at `side` × `side` points and `scale`.
std::optional<gfx::Image> blurredDot(int side, float scale);

// The image of a pixel buffer (scale 1, up); nothing for an empty buffer.
std::optional<gfx::Image> imageFromPixelBuffer(const PixelBuffer& pixelBuffer);
// The stored pixels (orientation not applied) as a 32-bit ARGB pixel buffer.
std::optional<PixelBuffer> pixelBuffer(const gfx::Image& image);
// Writes the image as PNG; failures are ignored.
void writePNG(const gfx::Image& image, const std::filesystem::path& path);

} // namespace QuorUtils
