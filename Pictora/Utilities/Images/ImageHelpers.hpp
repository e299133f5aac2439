#pragma once

#include <functional>
#include <optional>

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace Pictora {

// The longest shorter side, in pixels, of a photo handed to the editor.
inline constexpr double editorMaximumShortSide = 1600;

// The image with its shorter side capped at 1600 pixels, aspect ratio and
// scale kept; the image itself when it is within the cap.
gfx::Image downscaledForEditor(const gfx::Image& image);
// The image turned upright (mirroring undone too) at its own pixel resolution
// and scale; a copy when it is up already, nothing for an empty image.
std::optional<gfx::Image> normalizedOrientation(const gfx::Image& image);
// The photo as the editor takes it (capped, then upright), made on `work` as scaling
// a large photo takes long; `done` gets it on the main queue, nothing for an empty image.
void prepareForEditor(const dispatch::DispatchQueue& work, gfx::Image image,
                      std::function<void(std::optional<gfx::Image>)> done);
// The image drawn into `size` points at its own scale.
gfx::Image resized(const gfx::Image& image, gfx::Size size);
// A filled circle of `diameter` points at the main screen's scale; nothing
// for a diameter that gives no pixels.
std::optional<gfx::Image> filledCircle(const gfx::Color& color, double diameter);

} // namespace Pictora
