#pragma once

#include <vector>

#include "Sculptmesh/Geometry/Geometry.hpp"

namespace Sculptmesh {

// One group of face points with the box around them.
class Landmark {
public:
    // Box and centre come from the points; an empty list gives a zero box.
    explicit Landmark(std::vector<Point> points);

    const std::vector<Point>& points() const { return points_; }
    const Rect& boundingBox() const { return boundingBox_; }
    const Point& center() const { return center_; }

    friend bool operator==(const Landmark&, const Landmark&) = default;

private:
    std::vector<Point> points_;
    Rect boundingBox_;
    Point center_;
};

} // namespace Sculptmesh
