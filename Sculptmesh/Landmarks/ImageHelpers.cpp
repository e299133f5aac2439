/*
 * Makes a photo upright or cuts a part out of it, returning nothing when there are no pixels to
 * work on.
 */
#include "Sculptmesh/Landmarks/ImageHelpers.hpp"

#include "Sculptmesh/Landmarks/ImageCrop.hpp"
#include "gfx/ImageOps.hpp"

namespace Sculptmesh {

std::optional<gfx::Image> portraitImage(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    if (image.orientation() == gfx::Orientation::up)
        return image;
    gfx::Image up = gfx::upright(image);
    if (up.empty())
        return std::nullopt;
    return up;
}

std::optional<gfx::Image> cropped(const gfx::Image& image, const Rect& rect) {
    if (image.empty())
        return std::nullopt;
    // The rectangle is given as displayed, so it must be turned and scaled to the stored bitmap's
    // pixels before the cut.
    const Rect pixels = bitmapCropRect(rect, image.size(), image.scale(), image.orientation());
    return gfx::croppedPixels(image, pixels.gfxRect());
}

} // namespace Sculptmesh
