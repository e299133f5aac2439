/*
 * Builds the flat grid a face plane starts from, row by row in one pass that fills positions,
 * texture coordinates and triangles together.
 */
#include "Sculptmesh/Mesh/GeometryData.hpp"

namespace Sculptmesh {

std::expected<GeometryData, GeometryError> GeometryData::make(int widthSegmentCount, int heightSegmentCount,
                                                              float width, float height) {
    if (widthSegmentCount < 1 || heightSegmentCount < 1)
        return std::unexpected(GeometryError::invalidSegmentCount);
    // Widened to 64 bits, so the product cannot overflow before it is checked.
    const std::int64_t columns = std::int64_t(widthSegmentCount) + 1;
    const std::int64_t rows = std::int64_t(heightSegmentCount) + 1;
    // 65536 vertices still fit, as their indices run from 0 to 65535.
    if (columns * rows > 65536)
        return std::unexpected(GeometryError::tooManyVertices);

    const int w = widthSegmentCount, h = heightSegmentCount;
    GeometryData data;
    data.vertices.assign(std::size_t(columns * rows), Vec3f{});
    data.texCoords.assign(data.vertices.size(), Vec2f{});
    data.indices.assign(std::size_t(6) * std::size_t(w) * std::size_t(h), 0);

    const float stepX = width / float(w);
    const float stepY = height / float(h);
    std::size_t next = 0;
    for (int r = 0; r <= h; ++r) {
        for (int c = 0; c <= w; ++c) {
            const int n = r * (w + 1) + c;
            data.vertices[n] = Vec3f{stepX * float(c) - width * 0.5f, stepY * float(r) - height * 0.5f, 0};
            // The v coordinate runs against y: 1 on the bottom row, 0 on the top one.
            data.texCoords[n] = Vec2f{float(c) / float(w), 1.0f - float(r) / float(h)};
            // Vertices of the last column and row start no cell. With w 2, the cell at vertex 0
            // gives the triangles 0 1 3 and 1 4 3.
            if (c < w && r < h) {
                // Two counter-clockwise triangles seen from +z.
                const auto at = [](int i) { return static_cast<std::uint16_t>(i); };
                data.indices[next++] = at(n);
                data.indices[next++] = at(n + 1);
                data.indices[next++] = at(n + w + 1);
                data.indices[next++] = at(n + 1);
                data.indices[next++] = at(n + w + 2);
                data.indices[next++] = at(n + w + 1);
            }
        }
    }
    return data;
}

} // namespace Sculptmesh
