#pragma once

#include <optional>

#include "Sculptmesh/Geometry/Geometry.hpp"
#include "gfx/Image.hpp"

namespace Sculptmesh {

// The image upright (the same image when it already is); nothing for an image without
// pixels. Images here are always sRGB, so no colour conversion is needed.
std::optional<gfx::Image> portraitImage(const gfx::Image& image);

// The part of the image inside `rect` (in the image's points, as displayed), keeping the
// image's scale and orientation; nothing without pixels or when the rect misses them.
std::optional<gfx::Image> cropped(const gfx::Image& image, const Rect& rect);

} // namespace Sculptmesh
