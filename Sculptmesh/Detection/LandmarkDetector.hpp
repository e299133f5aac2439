#pragma once

#include <functional>
#include <vector>

#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "gfx/Image.hpp"

namespace Sculptmesh {

// Finds the faces of a photo and their landmarks in image space (Landmarks), in the
// 65-point layout the skeleton addresses by position.
class LandmarkDetector {
public:
    virtual ~LandmarkDetector() = default;
    // Returns at once; `completion` runs later, exactly once, on the main queue, with one
    // entry per face (empty when there is none or detection failed).
    virtual void findLandmarks(const gfx::Image& image,
                               std::function<void(std::vector<FacialLandmarks>)> completion) = 0;
};

// The library's detector over the platform's face landmarks, run on the global queue.
class AppleLandmarkDetector : public LandmarkDetector {
public:
    AppleLandmarkDetector() = default;
    void findLandmarks(const gfx::Image& image,
                       std::function<void(std::vector<FacialLandmarks>)> completion) override;
};

} // namespace Sculptmesh
