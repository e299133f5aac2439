#pragma once

#include <array>

#include "vision/FaceObservation.hpp"

namespace vision {

// A point or rectangle in image pixels with the origin at the top-left corner, y down,
// continuous coordinates (a pixel's centre is at +0.5).
struct PixelPoint {
    double x = 0;
    double y = 0;
};

struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The 68 points of the common face-annotation scheme the landmark model predicts
// (jaw 0-16, brows 17-26, nose 27-35, eyes 36-47, lips 48-67).
using Points68 = std::array<PixelPoint, 68>;

// The face box normalised to the image with the origin at the bottom-left corner.
NormalizedRect normalizedFaceBox(const PixelRect& face, double imageWidth, double imageHeight);

// Maps the 68 predicted points onto the 65-point layout of FaceLandmarks, normalised inside
// the face's box (points outside the box get coordinates outside 0...1).
FaceLandmarks landmarksFrom68(const Points68& points, const PixelRect& face);

} // namespace vision
