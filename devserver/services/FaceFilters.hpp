#pragma once
// The face filters the image-process service applies: one deterministic
// colour operation per filter id, laid over a face through a soft mask so
// nothing outside the face changes and the face has no edge; and the small
// pictures the catalogue names as the filters' icons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gfx {
class Bitmap;
}

namespace devserver {

using PixelOp = std::function<void(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)>;

// The operation of a filter id (a catalogue variant), or nothing for an unknown id.
std::optional<PixelOp> faceFilterOperation(const std::string& filterId);

// A face's box in fractions of the picture, origin top-left.
struct FaceRegion {
    double left = 0, top = 0, width = 0, height = 0;
};

// How much of the filter a point of the picture gets (0...1): all of it in the
// middle of the ellipse the face's box holds, fading to nothing at its rim.
// Coordinates in pixels of a picture of the given size.
double faceMaskWeight(const FaceRegion& face, int pictureWidth, int pictureHeight, double x, double y);

// Applies the operation to an opaque RGBA picture (bytes R G B A) through the face's mask.
void applyWithinFace(gfx::Bitmap& rgba, const FaceRegion& face, const PixelOp& op);

// A PNG icon of the filter: a drawn face ("female" or "male") with the filter
// applied to it, or without a filter when `filterId` is nothing (the "none" cell).
// Nothing for an unknown gender or filter id.
std::optional<std::string> faceFilterIcon(const std::string& gender, const std::optional<std::string>& filterId);

}  // namespace devserver
