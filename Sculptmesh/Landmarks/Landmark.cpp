/*
 * Computes the box and centre of a point group once, when it is built.
 */
#include "Sculptmesh/Landmarks/Landmark.hpp"

namespace Sculptmesh {

Landmark::Landmark(std::vector<Point> points) : points_(std::move(points)) {
    if (points_.empty())
        return;
    // Starting from the first point rather than zero keeps the origin out of the box when all
    // points lie away from it.
    double minX = points_.front().x, maxX = minX;
    double minY = points_.front().y, maxY = minY;
    for (const Point& p : points_) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    boundingBox_ = {minX, minY, maxX - minX, maxY - minY};
    center_ = {minX + boundingBox_.width / 2, minY + boundingBox_.height / 2};
}

} // namespace Sculptmesh
