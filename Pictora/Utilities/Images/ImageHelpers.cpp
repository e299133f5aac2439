/*
 * Prepares photos for the editor and draws small helper images. prepareForEditor runs the costly
 * part on the caller's queue, first capping the size and then turning the image upright, and
 * delivers the result on the main queue. Scaling goes through resized, which keeps the image's own
 * scale.
 */
#include "Pictora/Utilities/Images/ImageHelpers.hpp"

#include <algorithm>

#include "QuorUtils/Images/ImageHelpers.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/ImageOps.hpp"
#include "ui/Screen.hpp"

namespace Pictora {

gfx::Image downscaledForEditor(const gfx::Image& image) {
    const gfx::Size size = image.size();
    // The cap is compared in pixels, while size() is in points. At scale 2, an image of 1500 by
    // 2000 points has a shorter side of 3000 pixels; the factor 1600 / 3000 gives 800 points,
    // which is 1600 pixels again.
    const double shorter = std::min(size.width * image.scale(), size.height * image.scale());
    if (shorter <= editorMaximumShortSide)
        return image;
    const double factor = editorMaximumShortSide / shorter;
    gfx::Image out = resized(image, {size.width * factor, size.height * factor});
    // A failed resize falls back to the full-size image, so the cap is not guaranteed.
    return out.empty() ? image : out;
}

std::optional<gfx::Image> normalizedOrientation(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    // Pixels are immutable and shared, so the copy of an up image costs nothing.
    if (image.orientation() == gfx::Orientation::up)
        return image;
    gfx::Image up = gfx::upright(image);
    if (up.empty())
        return std::nullopt;
    return up;
}

void prepareForEditor(const dispatch::DispatchQueue& work, gfx::Image image,
                      std::function<void(std::optional<gfx::Image>)> done) {
    work.async([image = std::move(image), done = std::move(done)] {
        // Capping first means the turn handles fewer pixels.
        auto prepared = normalizedOrientation(downscaledForEditor(image));
        dispatch::DispatchQueue::main().async([prepared = std::move(prepared), done] { done(prepared); });
    });
}

gfx::Image resized(const gfx::Image& image, gfx::Size size) {
    return QuorUtils::resized(image, size, QuorUtils::ResizeMode::scaleToFill, image.scale(), true);
}

std::optional<gfx::Image> filledCircle(const gfx::Color& color, double diameter) {
    // Written as a negation so that NaN is rejected along with zero and negative diameters.
    if (!(diameter > 0))
        return std::nullopt;
    gfx::Image out = gfx::ImageRenderer({diameter, diameter}, ui::Screen::main().scale(), false)
                         .image([&](gfx::Canvas& c) {
                             c.setFillColor(color);
                             c.fillEllipse({0, 0, diameter, diameter});
                         });
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace Pictora
