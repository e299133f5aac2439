/*
 * Makes a plane geometry from a rest mesh, given or freshly built, by copying it into the scene's
 * own source arrays while the geometry shares the untouched original.
 */
#include "Sculptmesh/Mesh/NonCachingPlane.hpp"

namespace Sculptmesh {

NonCachingPlane::NonCachingPlane(scene::GeometrySources sources, std::shared_ptr<const GeometryData> data)
    : scene::Geometry(std::move(sources)), geometryData_(std::move(data)) {}

std::expected<std::shared_ptr<NonCachingPlane>, GeometryError>
NonCachingPlane::create(float width, float height, int widthSegmentCount, int heightSegmentCount,
                        std::shared_ptr<const GeometryData> geometryData) {
    if (!geometryData) {
        auto made = GeometryData::make(widthSegmentCount, heightSegmentCount, width, height);
        if (!made)
            return std::unexpected(made.error());
        geometryData = std::make_shared<const GeometryData>(std::move(*made));
    }
    // Grids from make have passed this limit already; a mesh handed in has not been checked here
    // before.
    if (geometryData->vertices.size() > 65536)
        return std::unexpected(GeometryError::tooManyVertices);
    scene::GeometrySources sources;
    sources.vertices.reserve(geometryData->vertices.size());
    for (const Vec3f& v : geometryData->vertices)
        sources.vertices.push_back({v.x, v.y, v.z});
    sources.texCoords.reserve(geometryData->texCoords.size());
    for (const Vec2f& t : geometryData->texCoords)
        sources.texCoords.push_back({t.x, t.y});
    sources.indices = geometryData->indices;
    // The mesh pointer is moved last, once the loops and the index copy have read through it.
    return std::make_shared<NonCachingPlane>(std::move(sources), std::move(geometryData));
}

} // namespace Sculptmesh
