#pragma once

#include <map>
#include <optional>
#include <vector>

#include "Sculptmesh/Geometry/Geometry.hpp"

namespace Sculptmesh {

// Regions of a face-landmark result, in the detector's 65-point layout.
enum class FaceLandmarkRegion {
    leftEye,
    rightEye,
    leftEyebrow,
    rightEyebrow,
    nose,
    noseCrest,
    medianLine,
    outerLips,
    innerLips,
    leftPupil,
    rightPupil,
    faceContour,
};

// One detected face as the detector delivers it. The box is normalised to the image
// (0 to 1, origin at the bottom left); every point is normalised within the box.
struct FaceObservation {
    struct Landmarks {
        std::map<FaceLandmarkRegion, std::vector<Point>> regions;
        std::vector<Point> allPoints;
    };

    Rect boundingBox;
    std::optional<Landmarks> landmarks; // absent when the detector found none
};

} // namespace Sculptmesh
