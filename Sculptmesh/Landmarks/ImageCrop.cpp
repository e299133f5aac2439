#include "Sculptmesh/Landmarks/ImageCrop.hpp"

#include <algorithm>

namespace Sculptmesh {

Rect bitmapCropRect(Rect rect, Size size, double scale, ImageOrientation orientation) {
    // Quarter turns written out exactly, so whole-pixel rectangles stay whole.
    AffineTransform rotation;
    Point offset{0, 0};
    switch (orientation) {
    case ImageOrientation::down: // turned by -pi
        rotation = {-1, 0, 0, -1, 0, 0};
        offset = {-size.width, -size.height};
        break;
    case ImageOrientation::right: // turned by -pi/2
        rotation = {0, -1, 1, 0, 0, 0};
        offset = {-size.width, 0};
        break;
    case ImageOrientation::left: // turned by +pi/2
        rotation = {0, 1, -1, 0, 0, 0};
        offset = {0, -size.height};
        break;
    default:
        break;
    }
    // The offset is in points, so it is scaled along with the rectangle.
    const auto map = [&](double x, double y) {
        return rotation.apply(Point{(x + offset.x) * scale, (y + offset.y) * scale});
    };
    const Point corners[] = {map(rect.minX(), rect.minY()), map(rect.maxX(), rect.minY()),
                             map(rect.minX(), rect.maxY()), map(rect.maxX(), rect.maxY())};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace Sculptmesh
