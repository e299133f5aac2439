#pragma once

#include "Sculptmesh/Geometry/Geometry.hpp"
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"

namespace Sculptmesh {

// The part of the photo a face plane shows: a rectangle in the frame turned by -angle.
struct FaceRegion {
    double angle = 0; // radians, within -pi/2 ... pi/2
    Rect rect;

    friend bool operator==(const FaceRegion&, const FaceRegion&) = default;
};

// From the jaw line's chord and the left eyebrow; a zero region when either is missing.
FaceRegion faceRegion(const FacialLandmarks& landmarks);

} // namespace Sculptmesh
