/*
 * Decides in pixels but truncates in points, so the redrawn photo keeps its own scale.
 */
#include "QuorAIEditorFlow/Common/ImageCap.hpp"

#include <cmath>

#include "gfx/ImageOps.hpp"

namespace QuorAIEditorFlow {

gfx::Image cappedToOneMegapixel(const gfx::Image& photo) {
    if (photo.empty() || !(photo.scale() > 0)) return photo;
    const double scale = photo.scale();
    const gfx::Size points = photo.size();
    const double width = points.width * scale;
    const double height = points.height * scale;
    const double megapixels = width * height / 1'000'000.0;
    if (!(megapixels > 1)) return photo;
    const double root = std::sqrt(megapixels);
    // A photo of 2000 by 1500 points at scale 2 has 12 megapixels; dividing by about 3.464 gives
    // 577 by 433 points, redrawn as 1154 by 866 pixels.
    const double newWidth = std::trunc(width / root / scale);
    const double newHeight = std::trunc(height / root / scale);
    const int pixelWidth = static_cast<int>(std::lround(newWidth * scale));
    const int pixelHeight = static_cast<int>(std::lround(newHeight * scale));
    // A very thin photo can truncate to zero on one side.
    if (pixelWidth <= 0 || pixelHeight <= 0) return photo;
    gfx::Image redrawn = gfx::resampled(gfx::upright(photo), pixelWidth, pixelHeight);
    if (redrawn.empty()) return photo;
    return redrawn;
}

}  // namespace QuorAIEditorFlow
