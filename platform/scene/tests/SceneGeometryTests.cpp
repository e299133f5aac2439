/*
 * Checks the geometry that planes and custom sources produce: vertex layout, validation, and the
 * adjacency tables derived from the triangle list. The factories return an error for bad sources,
 * while constructing a Geometry directly accepts them, which one test uses to see how the tables
 * treat stray indices. Expected tables are written out in full, so a change of vertex or triangle
 * order shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "scene/Geometry.hpp"

namespace scene {
namespace {

TEST(SceneGeometry, PlaneRowsRunFromTheBottomWithUprightTextureCoordinates) {
    auto plane = Geometry::makePlane(2, 2, 1, 1);
    ASSERT_TRUE(plane.has_value());
    const auto& g = **plane;
    const Vec3 positions[] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
    // Texture v runs down while y runs up, so the bottom row has v = 1.
    const Vec2 uvs[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    ASSERT_EQ(g.vertices().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.vertices()[i].x, positions[i].x);
        EXPECT_EQ(g.vertices()[i].y, positions[i].y);
        EXPECT_EQ(g.texCoords()[i].x, uvs[i].x);
        EXPECT_EQ(g.texCoords()[i].y, uvs[i].y);
        EXPECT_EQ(g.normals()[i].z, 1);
    }
    // Both triangles run counterclockwise seen from +z, the side the normals point to.
    EXPECT_EQ(g.indices(), (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(g.firstMaterial(), nullptr);
}

TEST(SceneGeometry, PlaneSegmentCountsAreCheckedAgainstSixteenBitIndices) {
    auto plane = Geometry::planeSources(300, 200, 50, 50);
    ASSERT_TRUE(plane.has_value());
    // 50 segments a side make 51 * 51 = 2601 vertices, and 50 * 50 cells of two triangles make
    // 15000 indices.
    EXPECT_EQ(plane->vertices.size(), 2601u);
    EXPECT_EQ(plane->indices.size(), 15000u);
    EXPECT_EQ(*std::max_element(plane->indices.begin(), plane->indices.end()), 2600);
    EXPECT_EQ(plane->vertices.back().x, 150);
    EXPECT_EQ(plane->vertices.back().y, 100);
    EXPECT_EQ(plane->texCoords.back().x, 1);
    EXPECT_EQ(plane->texCoords.back().y, 0);

    EXPECT_TRUE(Geometry::planeSources(1, 1, 255, 255).has_value()); // 65536 vertices
    // 257 * 256 = 65792 vertices would need indices above 65535; the case before, 256 * 256, ends
    // exactly there.
    EXPECT_FALSE(Geometry::planeSources(1, 1, 256, 255).has_value());
    EXPECT_FALSE(Geometry::planeSources(1, 1, 0, 4).has_value());
    EXPECT_FALSE(Geometry::planeSources(1, 1, 4, -1).has_value());
    EXPECT_FALSE(Geometry::planeSources(-1, 1, 1, 1).has_value());
}

TEST(SceneGeometry, CustomGeometryIsChecked) {
    const GeometrySources good{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}};
    auto made = Geometry::make(good);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)->indices().size(), 3u);

    // Each variant breaks a single rule of the good sources: an index equal to the vertex count,
    // an incomplete triangle, or a non-empty attribute list shorter than the vertices. The empty
    // normals in the good sources are accepted.
    GeometrySources badIndex = good;
    badIndex.indices = {0, 1, 3};
    GeometrySources partialTriangle = good;
    partialTriangle.indices = {0, 1};
    GeometrySources fewNormals = good;
    fewNormals.normals = {{0, 0, 1}};
    GeometrySources fewTexCoords = good;
    fewTexCoords.texCoords = {{0, 0}};
    for (const GeometrySources* bad : {&badIndex, &partialTriangle, &fewNormals, &fewTexCoords}) {
        auto result = Geometry::make(*bad);
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().message.empty());
    }
}

// Each triangle gets a mask in which bit e stands for the edge from corner e to the next, so edge
// 1 gives 2 and edge 2 gives 4.
TEST(SceneGeometry, InnerEdgesAreThoseTwoTrianglesShareRunningOppositeWays) {
    // One cell: triangles 0 1 2 and 1 3 2 meet on 1-2, the first's edge 1 and the second's edge 2.
    EXPECT_EQ((*Geometry::makePlane(1, 1))->innerEdges(), (std::vector<std::uint8_t>{2, 4}));
    const std::vector<Vec3> four{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // An edge run the same way by both, or shared by three, is not inner.
    EXPECT_EQ((*Geometry::make({four, {}, {}, {0, 1, 2, 1, 2, 3}}))->innerEdges(), (std::vector<std::uint8_t>{0, 0}));
    // Edge 1-2 belongs to three triangles and drops out. Edges 0-1 and 0-2 are shared by the first
    // and third only: bits 0 and 2 make 5 for the first, bits 0 and 1 make 3 for the third.
    EXPECT_EQ((*Geometry::make({four, {}, {}, {0, 1, 2, 1, 3, 2, 1, 0, 2}}))->innerEdges(),
              (std::vector<std::uint8_t>{5, 0, 3}));
}

TEST(SceneGeometry, EachVertexListsTheTrianglesThatUseItOnce) {
    // One cell: triangles 0 1 2 and 1 3 2.
    const auto cell = *Geometry::makePlane(1, 1);
    // Vertex v's triangles lie from start[v] up to start[v + 1]; vertex 1 has entries 1 and 2,
    // triangles 0 and 1.
    EXPECT_EQ(cell->vertexTriangleStart(), (std::vector<std::uint32_t>{0, 1, 3, 5, 6}));
    EXPECT_EQ(cell->vertexTriangles(), (std::vector<std::uint32_t>{0, 0, 1, 0, 1, 1}));
    // Unchecked sources: a corner named twice counts once, a missing vertex not at all.
    const std::vector<Vec3> four{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const Geometry loose({four, {}, {}, {0, 0, 1, 1, 2, 9}});
    // Vertex 3 is used by no triangle, so its start equals the end, 4.
    EXPECT_EQ(loose.vertexTriangleStart(), (std::vector<std::uint32_t>{0, 1, 3, 4, 4}));
    EXPECT_EQ(loose.vertexTriangles(), (std::vector<std::uint32_t>{0, 0, 1, 1}));
    // Blocks of triangles and the band of vertices each uses.
    using Band = std::array<std::uint16_t, 2>;
    EXPECT_EQ(cell->blockVertexRanges(), (std::vector<Band>{{0, 3}}));
    EXPECT_EQ(loose.blockVertexRanges(), (std::vector<Band>{{0, 2}}));
    // 10 x 10 cells, 11 vertices a row: 64 triangles are 32 cells, the first from row 0
    // column 0 (vertex 0) to row 3 column 1 (vertices 34, 35, 45, 46).
    const auto grid = *Geometry::makePlane(1, 1, 10, 10);
    // The 200 triangles make three blocks of 64 and one of 8. The last holds cells 6 to 9 of row
    // 9, so its band starts at vertex 9 * 11 + 6 = 105. Bands overlap because neighbouring cells
    // share vertices.
    EXPECT_EQ(grid->blockVertexRanges(), (std::vector<Band>{{0, 46}, {35, 81}, {70, 116}, {105, 120}}));
}

} // namespace
} // namespace scene
