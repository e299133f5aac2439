#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"

namespace Sculptmesh::testing {

// A drawn face in face space (400 x 500, y up) whose features sit on the vertices of a
// 50-segment plane where the tests look: left eye centred on (128, 300), nose box
// (165, 200, 70, 100), mouth line at y 170, jaw line along the lower half of an ellipse.
inline std::vector<Point> ellipsePoints(Point centre, double rx, double ry, double fromDegrees,
                                        double stepDegrees, int count) {
    std::vector<Point> points;
    for (int k = 0; k < count; ++k) {
        const double a = (fromDegrees + stepDegrees * k) * std::numbers::pi / 180;
        points.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
    }
    return points;
}

inline FacialLandmarks syntheticFace() {
    FacialLandmarks face;
    face.faceSize = {400, 500};
    std::vector<Point> all;
    const auto add = [&](LandmarkType type, std::vector<Point> points) {
        all.insert(all.end(), points.begin(), points.end());
        face.setLandmark(Landmark(std::move(points)), type);
    };
    add(LandmarkType::leftEye, ellipsePoints({128, 300}, 30, 12, 0, 45, 8));
    add(LandmarkType::rightEye, ellipsePoints({272, 300}, 30, 12, 0, 45, 8));
    add(LandmarkType::leftEyebrow, {{95, 330}, {115, 337}, {140, 337}, {160, 330}});
    add(LandmarkType::rightEyebrow, {{240, 330}, {260, 337}, {285, 337}, {305, 330}});
    add(LandmarkType::nose,
        {{200, 300}, {190, 260}, {165, 225}, {198, 245}, {200, 200}, {202, 245}, {235, 225}, {210, 260}});
    add(LandmarkType::outerLips, {{165, 180},
                                  {180, 190},
                                  {200, 186},
                                  {220, 190},
                                  {235, 180},
                                  {240, 170},
                                  {220, 152},
                                  {200, 150},
                                  {180, 152},
                                  {160, 170}});
    add(LandmarkType::innerLips, {{170, 170}, {200, 175}, {230, 170}, {215, 165}, {200, 164}, {185, 165}});
    add(LandmarkType::faceContour, ellipsePoints({200, 300}, 160, 260, 180, 18, 11));
    face.setLandmark(Landmark(std::move(all)), LandmarkType::all);
    return face;
}

} // namespace Sculptmesh::testing
