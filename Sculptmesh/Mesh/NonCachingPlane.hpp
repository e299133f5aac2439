#pragma once

#include <expected>
#include <memory>

#include "Sculptmesh/Mesh/GeometryData.hpp"
#include "scene/Geometry.hpp"

namespace Sculptmesh {

// A face plane's scene geometry that keeps the rest mesh it was built from.
class NonCachingPlane : public scene::Geometry {
public:
    NonCachingPlane(scene::GeometrySources sources, std::shared_ptr<const GeometryData> data);

    // Uses `geometryData` as it is when given (the size and counts are then ignored),
    // else builds a grid of the given size and counts. Refuses counts below 1 and grids
    // that 16-bit indices cannot address.
    static std::expected<std::shared_ptr<NonCachingPlane>, GeometryError>
    create(float width, float height, int widthSegmentCount, int heightSegmentCount,
           std::shared_ptr<const GeometryData> geometryData = nullptr);

    const std::shared_ptr<const GeometryData>& geometryData() const { return geometryData_; }

private:
    std::shared_ptr<const GeometryData> geometryData_;
};

} // namespace Sculptmesh
