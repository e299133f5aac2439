/*
 * Finds the size a resize should produce: scaleToFill takes the requested size as it is, and the
 * aspect modes apply one factor to both sides.
 */
#include "QuorUtils/Images/ResizeMode.hpp"

#include <algorithm>
#include <cmath>

namespace QuorUtils {

double scaleFactor(ResizeMode mode, gfx::Size from, gfx::Size to) {
    // Both source sides must be non-zero, as they are divisors.
    const double rw = to.width / from.width, rh = to.height / from.height;
    switch (mode) {
    case ResizeMode::aspectFill:
        return std::max(rw, rh);
    case ResizeMode::aspectFit:
        return std::min(rw, rh);
    case ResizeMode::scaleToFill:
        return rw;
    }
    return rw;
}

gfx::Size targetSize(ResizeMode mode, gfx::Size from, gfx::Size to) {
    if (mode == ResizeMode::scaleToFill)
        return to;
    // 300×200 into 100×100 has ratios 0.333 and 0.5: aspectFit gives 100×67, aspectFill 150×100.
    const double f = scaleFactor(mode, from, to);
    // std::round rounds halves away from zero.
    return {std::round(from.width * f), std::round(from.height * f)};
}

} // namespace QuorUtils
