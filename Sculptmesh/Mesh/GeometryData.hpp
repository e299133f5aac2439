#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "Sculptmesh/Geometry/Geometry.hpp"

namespace Sculptmesh {

enum class GeometryError {
    invalidSegmentCount, // a segment count below 1
    tooManyVertices,     // more vertices than 16-bit indices can address
};

// The rest mesh of a face plane: a grid centred on the origin, bottom row first,
// with one texture coordinate per vertex and a 16-bit triangle list.
struct GeometryData {
    std::vector<Vec3f> vertices;
    std::vector<Vec2f> texCoords;
    std::vector<std::uint16_t> indices;

    // Refuses counts below 1 and grids of more than 65536 vertices before allocating.
    static std::expected<GeometryData, GeometryError> make(int widthSegmentCount, int heightSegmentCount,
                                                           float width, float height);
};

} // namespace Sculptmesh
