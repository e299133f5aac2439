#pragma once

#include <optional>

#include "gfx/Image.hpp"

namespace gfx {

// Lanczos-3 resampling, separable, on premultiplied pixels (no dark fringes
// at transparent edges). Any layout; float layouts are resampled as floats.
Bitmap resampled(const Bitmap& bitmap, int width, int height);
// The image resampled so that it shows `pixelWidth` × `pixelHeight` pixels
// upright; the orientation and the scale stay (the stored pixels are
// resampled, so an oriented image is resampled before it is turned).
Image resampled(const Image& image, int pixelWidth, int pixelHeight);
// The same pixels as upright(resampled(image, pixelWidth, pixelHeight)), turned as they are
// resampled: one pass and one picture less.
Image uprightResampled(const Image& image, int pixelWidth, int pixelHeight);

// Pixels turned and flipped so that the orientation is up; the same image
// when it already is. The scale stays.
Image upright(const Image& image);
// Quarter turns clockwise (negative: counter-clockwise).
Bitmap rotated90(const Bitmap& bitmap, int quarterTurns);
Bitmap flipped(const Bitmap& bitmap, bool horizontally, bool vertically);
// Turned by an angle (radians, clockwise on screen) about its centre into the
// bounding box of the turned image; the corners outside are `fill`. Upright
// first; the scale stays.
Image rotated(const Image& image, double radians, Color fill = Color::clear());

// The pixels in `rect` (bitmap pixels, as stored), cut to the bitmap; the
// scale and orientation stay. Nothing when the rect misses the bitmap.
std::optional<Image> croppedPixels(const Image& image, const Rect& rect);

// Gaussian blur with standard deviation `sigma` in pixels; edges are clamped
// (pixels beyond the border repeat the edge), so they do not fade.
Bitmap gaussianBlur(const Bitmap& bitmap, double sigma);
Image gaussianBlur(const Image& image, double sigma);
// Mean over a kernelWidth × kernelHeight window centred on each pixel, borders
// reflected without repeating the edge pixel.
Bitmap boxFilter(const Bitmap& bitmap, int kernelWidth, int kernelHeight);

struct Letterbox {
    Image image;
    Rect rect;   // where the source sits, in points
};
// The upright image centred on a canvas (points; nothing: a square of its
// longer side) at x = floor((cw − w) / 2), y = floor((ch − h) / 2). The canvas
// around it is `fill`. An opaque result shows transparent parts of the image
// over black; otherwise they stay transparent. Nothing when the canvas is
// smaller than the image.
std::optional<Letterbox> letterboxed(const Image& image, std::optional<Size> canvas = std::nullopt,
                                     Color fill = Color::black(), bool opaque = true);

// Number of worker threads the image operations use.
int imageThreadCount();

}  // namespace gfx
