#pragma once

#include <algorithm>
#include <cmath>

#include "gfx/Geometry.hpp"

namespace Pictora {

enum class ResizeMode { aspectFill, aspectFit };

// aspectFill: the larger side ratio; aspectFit: the smaller.
inline double scaleFactor(ResizeMode mode, gfx::Size from, gfx::Size to) {
    const double rw = to.width / from.width, rh = to.height / from.height;
    return mode == ResizeMode::aspectFill ? std::max(rw, rh) : std::min(rw, rh);
}

// The source scaled by scaleFactor, each side rounded half away from zero.
inline gfx::Size targetSize(ResizeMode mode, gfx::Size from, gfx::Size to) {
    const double f = scaleFactor(mode, from, to);
    return {std::round(from.width * f), std::round(from.height * f)};
}

} // namespace Pictora
