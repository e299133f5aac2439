#pragma once

#include "gfx/Geometry.hpp"

namespace QuorUtils {

// How a resize fits a source size into a target size.
enum class ResizeMode {
    aspectFill,  // cover the target, keeping the aspect ratio
    aspectFit,   // fit inside the target, keeping the aspect ratio
    scaleToFill, // take the target size as it is
};

// aspectFill: the larger of the two side ratios; aspectFit: the smaller;
// scaleToFill: the width ratio.
double scaleFactor(ResizeMode mode, gfx::Size from, gfx::Size to);
// scaleToFill: the target; otherwise the source scaled by scaleFactor with
// each side rounded, halves away from zero.
gfx::Size targetSize(ResizeMode mode, gfx::Size from, gfx::Size to);

} // namespace QuorUtils
