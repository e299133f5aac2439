#pragma once

#include "Sculptmesh/Geometry/Geometry.hpp"

namespace Sculptmesh {

// How an image's bitmap is turned for display, in the platform's order.
enum class ImageOrientation {
    up,
    down,
    left,
    right,
    upMirrored,
    downMirrored,
    leftMirrored,
    rightMirrored,
};

// The bitmap rectangle, in pixels, that shows the rectangle `rect` given in the image's
// points, for an image of `size` points at `scale` pixels per point.
Rect bitmapCropRect(Rect rect, Size size, double scale, ImageOrientation orientation);

} // namespace Sculptmesh
