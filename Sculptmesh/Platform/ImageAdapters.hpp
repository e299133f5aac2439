#pragma once

#include <array>
#include <memory>
#include <optional>

#include "Sculptmesh/Landmarks/FaceObservation.hpp"
#include "gfx/Image.hpp"
#include "scene/Material.hpp"
#include "scene/Pixels.hpp"
#include "vision/FaceObservation.hpp"
#include "vision/Pixels.hpp"

// Bridges between the platform's image, scene and face-detection types.
namespace Sculptmesh::adapters {

// The upright pixels of an image, R G B A bytes with premultiplied alpha.
gfx::Bitmap rgbaPixels(const gfx::Image& image);

// Where red, green and blue sit in a four-byte pixel of `layout`, for the detector to read
// such pixels in place; nothing for layouts it cannot read as they are.
std::optional<std::array<int, 3>> colourOffsets(gfx::PixelLayout layout);

// What the face detector reads; empty for an empty image.
vision::Image visionImage(const gfx::Image& image);

// A texture of the bitmap's pixels; nothing for an empty bitmap.
std::shared_ptr<const scene::Texture> texture(const gfx::Bitmap& bitmap);
// The same, reading RGBA pixels where they are while the texture lives.
std::shared_ptr<const scene::Texture> texture(std::shared_ptr<const gfx::Bitmap> bitmap);

// A snapshot's pixels as an image of scale 1.
gfx::Image image(const scene::Image& snapshot);

// The detector's face in the library's own form.
FaceObservation observation(const vision::FaceObservation& face);

} // namespace Sculptmesh::adapters
