#pragma once

#include <optional>

#include "gfx/Geometry.hpp"

namespace QuorUtils {

// Rectangle helpers for image regions. The forms that take bounds give nothing
// when the result does not meet them.

// Origin and size times the factor.
gfx::Rect scaled(const gfx::Rect& r, double factor);
// Grown by dx and dy in total, about the centre.
gfx::Rect expanded(const gfx::Rect& r, double dx, double dy);
std::optional<gfx::Rect> expanded(const gfx::Rect& r, double dx, double dy, const gfx::Rect& bounds);
// Scaled by the factor about the centre.
gfx::Rect scaledAboutCenter(const gfx::Rect& r, double factor);
std::optional<gfx::Rect> scaledAboutCenter(const gfx::Rect& r, double factor, const gfx::Rect& bounds);
// The integral rectangle within the bounds.
std::optional<gfx::Rect> integral(const gfx::Rect& r, const gfx::Rect& bounds);
// The square of the longer side, centred on the shorter one.
gfx::Rect enclosingSquare(const gfx::Rect& r);
// Mirrored in a container of height `height` (y up versus y down).
gfx::Rect flipped(const gfx::Rect& r, double height);

} // namespace QuorUtils
