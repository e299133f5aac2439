#include "scene/Geometry.hpp"

#include <cmath>

namespace scene {

Geometry::Geometry(GeometrySources sources) : sources_(std::move(sources)) {}

std::optional<GeometryError> Geometry::validate(const GeometrySources& s) {
    const std::size_t n = s.vertices.size();
    if (n > 65536) return GeometryError{"more vertices than 16-bit indices can address"};
    if (!s.normals.empty() && s.normals.size() != n)
        return GeometryError{"normal count differs from vertex count"};
    if (!s.texCoords.empty() && s.texCoords.size() != n)
        return GeometryError{"texture coordinate count differs from vertex count"};
    if (s.indices.size() % 3 != 0) return GeometryError{"index count is not a multiple of 3"};
    for (std::uint16_t i : s.indices)
        if (i >= n) return GeometryError{"index " + std::to_string(i) + " names no vertex"};
    return std::nullopt;
}

std::expected<std::shared_ptr<Geometry>, GeometryError> Geometry::make(GeometrySources sources) {
    if (auto error = validate(sources)) return std::unexpected(*error);
    return std::make_shared<Geometry>(std::move(sources));
}

std::expected<GeometrySources, GeometryError>
Geometry::planeSources(float width, float height, int widthSegments, int heightSegments) {
    if (widthSegments < 1 || heightSegments < 1)
        return std::unexpected(GeometryError{"a plane needs at least one segment each way"});
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        return std::unexpected(GeometryError{"a plane needs a finite, non-negative size"});
    const long long columns = widthSegments + 1LL, rows = heightSegments + 1LL;
    if (columns * rows > 65536)
        return std::unexpected(GeometryError{"too many segments for 16-bit indices"});
    const int W = widthSegments, H = heightSegments;
    GeometrySources s;
    s.vertices.resize(columns * rows);
    s.normals.assign(columns * rows, Vec3{0, 0, 1});
    s.texCoords.resize(columns * rows);
    s.indices.resize(6LL * W * H);
    std::size_t k = 0;
    for (int r = 0; r <= H; ++r)
        for (int c = 0; c <= W; ++c) {
            const int n = r * (W + 1) + c;
            s.vertices[n] = {width / W * c - width * 0.5f, height / H * r - height * 0.5f, 0};
            s.texCoords[n] = {float(c) / W, 1 - float(r) / H};
            if (c < W && r < H) {
                const std::uint16_t quad[6] = {
                    std::uint16_t(n), std::uint16_t(n + 1), std::uint16_t(n + W + 1),
                    std::uint16_t(n + 1), std::uint16_t(n + W + 2), std::uint16_t(n + W + 1)};
                for (std::uint16_t i : quad) s.indices[k++] = i;
            }
        }
    return s;
}

std::expected<std::shared_ptr<Geometry>, GeometryError>
Geometry::makePlane(float width, float height, int widthSegments, int heightSegments) {
    auto sources = planeSources(width, height, widthSegments, heightSegments);
    if (!sources) return std::unexpected(sources.error());
    return std::make_shared<Geometry>(std::move(*sources));
}

} // namespace scene
