#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene/Material.hpp"
#include "scene/Math.hpp"

namespace scene {

// Calls f(v) for each v below n whose vertex differs bit for bit between `was` and `is`. A
// change moves a small part of a mesh: runs of vertices that did not move are passed over
// sixteen at a time.
template <class Vertex, class F>
void forEachChangedVertex(const Vertex* was, const Vertex* is, std::size_t n, F&& f) {
    constexpr std::size_t kRun = 16;
    for (std::size_t v = 0; v < n; ++v) {
        if (v % kRun == 0 && v + kRun <= n && std::memcmp(was + v, is + v, kRun * sizeof(Vertex)) == 0) {
            v += kRun - 1;
            continue;
        }
        if (std::memcmp(was + v, is + v, sizeof(Vertex)) != 0) f(v);
    }
}

// Vertex data of a triangle mesh: per-vertex positions and optionally normals and texture
// coordinates (same count as the positions), and a triangle list of 16-bit indices.
struct GeometrySources {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Vec2> texCoords;
    std::vector<std::uint16_t> indices;
};

struct GeometryError {
    std::string message;
};

// A mesh and its materials. The sources are fixed once made; materials can change.
// Subclasses may add data of their own (a geometry that keeps what it was built from).
class Geometry {
public:
    // Sources should pass validate(); the renderer skips triangles that name missing vertices.
    explicit Geometry(GeometrySources sources);
    virtual ~Geometry() = default;

    // Checks the sources and makes the geometry.
    static std::expected<std::shared_ptr<Geometry>, GeometryError> make(GeometrySources sources);
    static std::optional<GeometryError> validate(const GeometrySources& sources);

    // A flat rectangle centred on the origin in the x-y plane, facing +z, with the given
    // number of segments each way. Vertex n = row·(widthSegments+1) + column, row 0 at the
    // bottom (y = -height/2), column 0 at the left; texture coordinate (column/widthSegments,
    // 1 - row/heightSegments), so the texture appears upright; two counter-clockwise triangles
    // per cell (n, n+1, n+W+1 and n+1, n+W+2, n+W+1), cells row by row from the bottom.
    // Refuses segment counts below 1 and meshes that need indices beyond 16 bits.
    static std::expected<GeometrySources, GeometryError>
    planeSources(float width, float height, int widthSegments = 1, int heightSegments = 1);
    static std::expected<std::shared_ptr<Geometry>, GeometryError>
    makePlane(float width, float height, int widthSegments = 1, int heightSegments = 1);

    const std::vector<Vec3>& vertices() const { return sources_.vertices; }
    const std::vector<Vec3>& normals() const { return sources_.normals; }
    const std::vector<Vec2>& texCoords() const { return sources_.texCoords; }
    const std::vector<std::uint16_t>& indices() const { return sources_.indices; }
    // Per triangle, bit k set when its edge from corner k to corner k+1 is the edge of
    // exactly one other triangle, run the other way: an edge inside the mesh, where the
    // renderer needs no multisampling because the same surface continues across it.
    const std::vector<std::uint8_t>& innerEdges() const { return innerEdges_; }
    // The triangles that use vertex v: vertexTriangles()[vertexTriangleStart()[v]] up to
    // [vertexTriangleStart()[v + 1] - 1], each once, in ascending order. Indices that name
    // no vertex are left out.
    const std::vector<std::uint32_t>& vertexTriangleStart() const { return vertexTriangleStart_; }
    const std::vector<std::uint32_t>& vertexTriangles() const { return vertexTriangles_; }
    // The triangles in blocks of kTriangleBlock, in index order, and for each block the lowest
    // and highest vertex its indices name ({1, 0} when they name none).
    // In a mesh laid out row by row a block uses a narrow band of vertices, so a part of the
    // picture a block cannot reach is told from its band alone.
    static constexpr std::size_t kTriangleBlock = 64;
    const std::vector<std::array<std::uint16_t, 2>>& blockVertexRanges() const { return blockVertexRanges_; }

    // The first material is the one drawn; a geometry without one draws opaque white.
    std::vector<std::shared_ptr<Material>> materials;
    std::shared_ptr<Material> firstMaterial() const {
        return materials.empty() ? nullptr : materials.front();
    }

private:
    GeometrySources sources_;
    std::vector<std::uint8_t> innerEdges_;
    std::vector<std::uint32_t> vertexTriangleStart_, vertexTriangles_;
    std::vector<std::array<std::uint16_t, 2>> blockVertexRanges_;
};

} // namespace scene
