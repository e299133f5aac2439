#pragma once

#include <array>

namespace Sculptmesh {

// A group of face points, taken one to one from the detector's regions.
enum class LandmarkType {
    leftEye,
    rightEye,
    leftEyebrow,
    rightEyebrow,
    nose,
    outerLips,
    innerLips,
    faceContour,
    all,
};

} // namespace Sculptmesh
