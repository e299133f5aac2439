#pragma once

// Our search's faces as the face search benchmark compares them (see FaceSearch.hpp).
#include <vector>

#include "FaceSearch.hpp"
#include "vision/FaceObservation.hpp"

namespace facebench {

// The faces of a `width` x `height` picture, boxes and landmarks in its pixels.
inline std::vector<Face> facesOf(const std::vector<vision::FaceObservation>& found, double width, double height) {
    std::vector<Face> faces;
    for (const vision::FaceObservation& face : found) {
        const vision::NormalizedRect& b = face.boundingBox;
        Face f{b.x * width, (1 - b.y - b.height) * height, b.width * width, b.height * height, {}};
        if (face.landmarks)
            for (std::size_t i = 0; i < face.landmarks->allPoints.pointCount(); ++i) {
                const auto p = face.landmarks->allPoints.pointInImage(i, b, width, height);
                f.points.emplace_back(p.x, height - p.y);
            }
        faces.push_back(std::move(f));
    }
    return faces;
}

} // namespace facebench
