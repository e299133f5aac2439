#pragma once

#include <map>

#include "Sculptmesh/Geometry/Geometry.hpp"
#include "Sculptmesh/Landmarks/FaceObservation.hpp"
#include "Sculptmesh/Landmarks/Landmark.hpp"
#include "Sculptmesh/Landmarks/LandmarkType.hpp"

namespace Sculptmesh {

// All point groups of one face. Points are in image space (origin bottom left, y up,
// in the units of the image size given) until apply() maps them into face space.
class FacialLandmarks {
public:
    FacialLandmarks() = default;
    FacialLandmarks(const FaceObservation& face, Size imageSize);

    // The group, or nullptr when the face has none.
    const Landmark* get(LandmarkType type) const;
    // Stores the landmark as given (its box is not recomputed).
    void setLandmark(Landmark landmark, LandmarkType type);

    // Maps every group through the transform, recomputing boxes, and takes the new size.
    void apply(const AffineTransform& transform, Size faceSize);

    const std::map<LandmarkType, Landmark>& landmarks() const { return landmarks_; }

    Size faceSize;

private:
    std::map<LandmarkType, Landmark> landmarks_;
};

} // namespace Sculptmesh
