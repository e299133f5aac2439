/*
 * Builds triangle meshes and, once per mesh, the tables derived from the index list: edges shared
 * inside the surface, the triangles around each vertex, and the vertex range of each block of
 * triangles. The constructor computes all of them from the sources it takes over and does not
 * check those sources; it leaves indices beyond the vertex count out of the vertex tables. The
 * make functions report bad input as an error value instead. Planes come from a generator that
 * refuses sizes it cannot index.
 */
#include "scene/Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace scene {

namespace {

// Lists the edges of all triangles, sorts them so that uses of the same edge become neighbours,
// then looks at each group. Triangles (0,1,2) and (1,3,2) share edge 1-2, run as 1 to 2 at corner
// 1 and as 2 to 1 at corner 2, so the results are 2 and 4.
std::vector<std::uint8_t> findInnerEdges(const std::vector<std::uint16_t>& indices) {
    const std::size_t triangles = indices.size() / 3;
    std::vector<std::uint8_t> inner(triangles, 0);
    // Each edge as (lower, higher, direction, triangle and corner); equal ends sort together.
    struct Edge {
        // The lower index sits in the high 16 bits, so both directions of an edge give the same
        // key: 1-2 and 2-1 are both 65538.
        std::uint32_t ends;
        std::uint32_t where; // triangle * 4 + corner
        bool forward;
    };
    std::vector<Edge> edges;
    edges.reserve(triangles * 3);
    for (std::size_t t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint16_t a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
            // A repeated corner spans no edge; its bit stays clear.
            if (a == b) continue;
            edges.push_back({std::uint32_t(std::min(a, b)) << 16 | std::max(a, b), std::uint32_t(t * 4 + k), a < b});
        }
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.ends < y.ends; });
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j].ends == edges[i].ends) ++j;
        // One use is a border, three or more a branching surface, and two in the same direction
        // mean the windings disagree; none of these is marked.
        if (j - i == 2 && edges[i].forward != edges[i + 1].forward)
            for (std::size_t k = i; k < j; ++k) inner[edges[k].where / 4] |= std::uint8_t(1u << (edges[k].where % 4));
        i = j;
    }
    return inner;
}

} // namespace

// The inner edges are computed from sources_, not from the moved-from parameter, so sources_ must
// stay declared before innerEdges_.
Geometry::Geometry(GeometrySources sources)
    : sources_(std::move(sources)), innerEdges_(findInnerEdges(sources_.indices)) {
    // Counted, then filled: one array for all vertices.
    const std::size_t n = sources_.vertices.size();
    const auto& indices = sources_.indices;
    vertexTriangleStart_.assign(n + 1, 0);
    // Visits each distinct corner that names a vertex. Without the equality tests a triangle such
    // as (5,5,7) would be listed twice for vertex 5. Counting and filling share this visitor, so
    // their totals agree.
    auto corners = [&](std::size_t t, auto&& f) {
        const std::uint16_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a < n) f(a);
        if (b < n && b != a) f(b);
        if (c < n && c != a && c != b) f(c);
    };
    const std::size_t triangles = indices.size() / 3;
    // Counts go one place up, at v + 1, so that the running sum below turns them into starts:
    // counts 2, 1, 3 become 0, 2, 3, 6.
    for (std::size_t t = 0; t < triangles; ++t) corners(t, [&](std::uint16_t v) { ++vertexTriangleStart_[v + 1]; });
    for (std::size_t v = 0; v < n; ++v) vertexTriangleStart_[v + 1] += vertexTriangleStart_[v];
    vertexTriangles_.resize(vertexTriangleStart_[n]);
    // A separate write position per vertex, so the starts stay intact. Triangles are visited in
    // index order, which leaves each vertex's list ascending.
    std::vector<std::uint32_t> fill(vertexTriangleStart_.begin(), vertexTriangleStart_.end() - 1);
    for (std::size_t t = 0; t < triangles; ++t)
        corners(t, [&](std::uint16_t v) { vertexTriangles_[fill[v]++] = std::uint32_t(t); });
    for (std::size_t first = 0; first < triangles; first += kTriangleBlock) {
        // Low above high marks an empty range, which the first corner replaces: corners 7, 3, 9
        // give {7,7}, {3,7}, {3,9}.
        std::array<std::uint16_t, 2> range{1, 0};
        for (std::size_t t = first; t < std::min(triangles, first + kTriangleBlock); ++t)
            corners(t, [&](std::uint16_t v) {
                range = range[0] > range[1] ? std::array<std::uint16_t, 2>{v, v}
                                            : std::array<std::uint16_t, 2>{std::min(range[0], v), std::max(range[1], v)};
            });
        blockVertexRanges_.push_back(range);
    }
}

std::optional<GeometryError> Geometry::validate(const GeometrySources& s) {
    const std::size_t n = s.vertices.size();
    // Exactly 65536 is allowed, since the highest 16-bit index is 65535.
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
    // Widened before adding, so the largest int segment count does not overflow. 255 by 255
    // segments give 65536 vertices and just fit.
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
            // Centres the plane: width 2 in two segments puts the columns at -1, 0 and 1.
            s.vertices[n] = {width / W * c - width * 0.5f, height / H * r - height * 0.5f, 0};
            s.texCoords[n] = {float(c) / W, 1 - float(r) / H};
            // The last row and column only close the cells before them and start none.
            if (c < W && r < H) {
                // With W = 2, the cell at n = 0 becomes (0,1,3) and (1,4,3).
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
    // Skips validate because the generator already yields matching counts and indices within
    // range.
    return std::make_shared<Geometry>(std::move(*sources));
}

} // namespace scene
