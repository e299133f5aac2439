/*
 * Derives the tilted crop of a face from its landmarks. The jaw line's end-to-end chord sets the
 * angle and width; the distances from it to the jaw's middle point and to the brow set the height.
 */
#include "Sculptmesh/Mesh/FaceRegion.hpp"

#include <cmath>

namespace Sculptmesh {

FaceRegion faceRegion(const FacialLandmarks& landmarks) {
    const Landmark* contour = landmarks.get(LandmarkType::faceContour);
    const Landmark* brow = landmarks.get(LandmarkType::leftEyebrow);
    if (!contour || !brow || contour->points().empty() || brow->points().size() < 3)
        return {};

    const auto& points = contour->points();
    // Ordered left to right, the chord keeps its angle within a quarter turn either way.
    Point left = points.front(), right = points.back();
    if (right.x < left.x)
        std::swap(left, right);

    const double d1 = distanceToSegment(left, right, points[points.size() / 2]).distance;
    const Point browTop{brow->points()[2].x, brow->boundingBox().maxY()};
    const double d2 = distanceToSegment(left, right, browTop).distance;

    const double angle = std::atan2(right.y - left.y, right.x - left.x);
    const float chord = static_cast<float>(math::distance(left, right));
    const double height = d1 + d2;
    const Point turned = AffineTransform::makeRotation(-angle).apply(left);

    FaceRegion region;
    region.angle = angle;
    region.rect.x = turned.x - double(chord * 0.25f * 0.5f);
    // With d1 60 and d2 40 the rect starts 80 below the chord and is 140 high, leaving 20 spare at
    // each end.
    region.rect.y = turned.y - (d1 + height * 0.4 * 0.5);
    region.rect.width = double(chord + chord * 0.25f);
    region.rect.height = height + height * 0.4;
    return region;
}

} // namespace Sculptmesh
