#pragma once

#include "Sculptmesh/Geometry/Geometry.hpp"
#include "gfx/Image.hpp"

namespace Sculptmesh {

// How an image's bitmap is turned for display, in the platform's order.
using ImageOrientation = gfx::Orientation;

// The bitmap rectangle, in pixels, that shows the rectangle `rect` given in the image's
// points, for an image of `size` points at `scale` pixels per point.
Rect bitmapCropRect(Rect rect, Size size, double scale, ImageOrientation orientation);

} // namespace Sculptmesh
