#include <gtest/gtest.h>

#include <cstring>

#include "scene/Node.hpp"
#include "scene/Skinner.hpp"
#include "SceneTestSupport.hpp"

namespace scene {
namespace {

// A 2 x 2 plane (9 vertices, the centre is vertex 4) with three bones under it: an anchor at
// the origin, `a` at (0.5, 0.5) and `b` at (-0.5, 0).
struct Rig {
    std::shared_ptr<Node> plane = Node::make("plane");
    std::shared_ptr<Node> anchor = Node::make("anchor"), a = Node::make("a"), b = Node::make("b");

    Rig() {
        plane->geometry = *Geometry::makePlane(2, 2, 2, 2);
        plane->setPosition({3, 0, 1}); // the plane's own placement must not matter
        for (auto& bone : {anchor, a, b}) plane->addChildNode(bone);
        a->setPosition({0.5f, 0.5f, 0});
        b->setPosition({-0.5f, 0, 0});
    }

    std::shared_ptr<Skinner> skin(std::vector<BoneWeights> weights, std::vector<BoneIndices> indices) {
        std::vector<Matrix4> inverseBinds;
        for (auto& bone : {anchor, a, b}) inverseBinds.push_back(*invert(bone->transform()));
        auto skinner = Skinner::make(plane->geometry, {anchor, a, b}, inverseBinds, std::move(weights),
                                     std::move(indices));
        EXPECT_TRUE(skinner.has_value());
        plane->skinner = *skinner;
        return *skinner;
    }

    // Whether `skinner`'s vertices now equal, bit for bit, those of a skinner made afresh.
    void expectAsFresh(const Skinner& skinner, const std::vector<BoneWeights>& weights,
                       const std::vector<BoneIndices>& indices, const char* what) {
        const auto vertices = skinner.skinnedVertices(*plane);
        auto fresh = Skinner::make(plane->geometry, skinner.bones(), skinner.boneInverseBindTransforms(), weights,
                                   indices);
        ASSERT_TRUE(fresh.has_value());
        const auto expected = (*fresh)->skinnedVertices(*plane);
        ASSERT_EQ(vertices.size(), expected.size());
        EXPECT_EQ(std::memcmp(vertices.data(), expected.data(), vertices.size() * sizeof(Vec3)), 0) << what;
    }
};

TEST(SceneSkinner, BonesAtRestLeaveTheMeshUnchanged) {
    Rig rig;
    std::vector<BoneWeights> weights(9, {0.5f, 0.25f, 0.25f, 0});
    std::vector<BoneIndices> indices(9, {0, 1, 2, 0});
    auto skinner = rig.skin(weights, indices);
    const auto skinned = skinner->skinnedVertices(*rig.plane);
    ASSERT_EQ(skinned.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) expectNear(skinned[i], rig.plane->geometry->vertices()[i]);
}

TEST(SceneSkinner, AVertexOnOneBoneFollowsIt) {
    Rig rig;
    std::vector<BoneWeights> weights(9, {1, 0, 0, 0});
    std::vector<BoneIndices> indices(9, {0, 0, 0, 0});
    indices[4] = {1, 0, 0, 0}; // the centre on bone a
    auto skinner = rig.skin(weights, indices);

    rig.a->setPosition({1.5f, 2.5f, 0});
    expectNear(skinner->skinnedVertices(*rig.plane)[4], {1, 2, 0});
    expectNear(skinner->skinnedVertices(*rig.plane)[0], {-1, -1, 0}); // anchored vertex stays

    // Turned a quarter about its own origin: the centre, (-0.5, -0.5) from the bone, swings
    // to (0.5, -0.5) from it.
    rig.a->setPosition({0.5f, 0.5f, 0});
    rig.a->setEulerAngles({0, 0, kPi / 2});
    expectNear(skinner->skinnedVertices(*rig.plane)[4], {1, 0, 0});

    // Scaling a parent bone carries the child bone and its vertices along.
    rig.a->setEulerAngles({0, 0, 0});
    auto child = Node::make("child");
    rig.b->addChildNode(child);
    child->setPosition({0.5f, 0, 0}); // at the plane's centre
    std::vector<Matrix4> inverseBinds = {Matrix4::identity(), *invert(rig.a->transform()),
                                         *invert(multiply(child->transform(), rig.b->transform()))};
    indices[4] = {2, 0, 0, 0};
    auto nested = Skinner::make(rig.plane->geometry, {rig.anchor, rig.a, child}, inverseBinds, weights, indices);
    ASSERT_TRUE(nested.has_value());
    rig.b->setScale({2, 2, 1});
    expectNear((*nested)->skinnedVertices(*rig.plane)[4], {0.5f, 0, 0});
}

TEST(SceneSkinner, WeightsBlendBoneMovesLinearly) {
    Rig rig;
    std::vector<BoneWeights> weights(9, {1, 0, 0, 0});
    std::vector<BoneIndices> indices(9, {0, 0, 0, 0});
    weights[4] = {0.25f, 0.75f, 0, 0};
    indices[4] = {1, 2, 0, 0};
    auto skinner = rig.skin(weights, indices);
    rig.a->setPosition({4.5f, 0.5f, 0}); // moved by (4, 0)
    rig.b->setPosition({-0.5f, 4, 0});   // moved by (0, 4)
    expectNear(skinner->skinnedVertices(*rig.plane)[4], {1, 3, 0});
}

TEST(SceneSkinner, PosesInTurnGiveTheVerticesOfAFreshSkinner) {
    // One skinner goes through several poses, each moving some bones; its vertices must be
    // bit for bit those of a skinner that sees the last pose first.
    Rig rig;
    std::vector<BoneWeights> weights(9, {1, 0, 0, 0});
    std::vector<BoneIndices> indices(9, {0, 0, 0, 0});
    weights[4] = {0.25f, 0.75f, 0, 0}, indices[4] = {1, 2, 0, 0};
    weights[2] = {0.5f, 0.5f, 0, 0}, indices[2] = {1, 1, 0, 0}; // one bone in two slots
    indices[6] = {2, 0, 0, 0};
    auto skinner = rig.skin(weights, indices);
    const struct {
        Vec3 a, b;
    } poses[] = {{{1.3f, 0.5f, 0}, {-0.5f, 0, 0}}, {{1.3f, 0.5f, 0}, {-0.7f, 0.9f, 0}},
                 {{0.1f, 0.2f, 0}, {-0.7f, 0.9f, 0}}, {{0.5f, 0.5f, 0}, {-0.5f, 0, 0}}};
    for (const auto& pose : poses) {
        rig.a->setPosition(pose.a);
        rig.b->setPosition(pose.b);
        rig.expectAsFresh(*skinner, weights, indices, "posed");
    }
    expectNear(skinner->skinnedVertices(*rig.plane)[6], rig.plane->geometry->vertices()[6]);
}

// Vertices worked out before are kept only while no transform and no parent changed: a bone
// taken under another node, or left without its parent, moves them with no transform set.
TEST(SceneSkinner, ChangesOfTheGraphAloneMoveTheVerticesToo) {
    Rig rig;
    std::vector<BoneWeights> weights(9, {1, 0, 0, 0});
    std::vector<BoneIndices> indices(9, {0, 0, 0, 0});
    indices[4] = {1, 0, 0, 0};
    auto skinner = rig.skin(weights, indices);
    auto expectFresh = [&](const char* what) { rig.expectAsFresh(*skinner, weights, indices, what); };
    expectFresh("at rest");
    auto joint = Node::make("joint");
    joint->setPosition({0.25f, -0.5f, 0});
    rig.plane->addChildNode(joint);
    const Vec3 before = skinner->skinnedVertices(*rig.plane)[4];
    joint->addChildNode(rig.a);
    expectFresh("under a placed node");
    EXPECT_NE(skinner->skinnedVertices(*rig.plane)[4].x, before.x);
    joint->removeFromParentNode();
    expectFresh("under a node out of the graph");
    joint.reset();
    expectFresh("its parent gone");
}

TEST(SceneSkinner, AReaderLearnsWhichVerticesMovedSinceItsLastRead) {
    Rig rig;
    std::vector<BoneWeights> weights(9, {1, 0, 0, 0});
    std::vector<BoneIndices> indices(9, {0, 0, 0, 0});
    indices[4] = {1, 0, 0, 0}, indices[7] = {2, 0, 0, 0};
    auto skinner = rig.skin(weights, indices);
    auto read = [&](const SkinnedRead& seen) {
        std::vector<std::size_t> moved;
        SkinnedRead now;
        skinner->useSkinnedVertices(*rig.plane, [&](const SkinnedVertices& skinned) {
            skinned.forEachMovedSince(seen, [&](std::size_t v) { moved.push_back(v); });
            now = skinned.read;
        });
        return std::pair{moved, now};
    };
    const auto [first, start] = read({});
    EXPECT_EQ(first.size(), 9u); // nothing read before: all of them
    EXPECT_TRUE(read(start).first.empty());

    rig.a->setPosition({1, 1, 0});
    const auto [afterA, one] = read(start);
    EXPECT_EQ(afterA, std::vector<std::size_t>{4});
    rig.b->setPosition({0, 1, 0});
    const auto [afterB, two] = read(one);
    EXPECT_EQ(afterB, std::vector<std::size_t>{7});
    // A reader two passes behind learns both.
    EXPECT_EQ(read(start).first, (std::vector<std::size_t>{4, 7}));
    EXPECT_TRUE(read(two).first.empty());

    // Another skinner's read, or one from before the vertices were computed whole, is no
    // guide: every vertex is named.
    auto other = Skinner::make(rig.plane->geometry, skinner->bones(), skinner->boneInverseBindTransforms(), weights,
                               indices);
    ASSERT_TRUE(other.has_value());
    SkinnedRead otherRead;
    (*other)->useSkinnedVertices(*rig.plane, [&](const SkinnedVertices& skinned) { otherRead = skinned.read; });
    EXPECT_EQ(read(otherRead).first.size(), 9u);
}

TEST(SceneSkinner, BonesOutsideTheSkinnedNodeActThroughWorldSpace) {
    auto root = Node::make("root");
    auto plane = Node::make("plane");
    plane->geometry = *Geometry::makePlane(2, 2, 1, 1);
    plane->setPosition({10, 0, 0});
    auto bone = Node::make("bone");
    root->addChildNode(plane);
    root->addChildNode(bone);
    bone->setPosition({10, 0, 0}); // rests at the plane's origin
    auto skinner = Skinner::make(plane->geometry, {bone}, {Matrix4::identity()},
                                 std::vector<BoneWeights>(4, {1, 0, 0, 0}),
                                 std::vector<BoneIndices>(4, {0, 0, 0, 0}));
    ASSERT_TRUE(skinner.has_value());
    bone->setPosition({11, 2, 0});
    expectNear((*skinner)->skinnedVertices(*plane)[0], {0, 1, 0});
}

TEST(SceneSkinner, InconsistentBuffersAreRefused) {
    auto geometry = *Geometry::makePlane(1, 1, 1, 1);
    auto bone = Node::make();
    const std::vector<BoneWeights> weights(4, {1, 0, 0, 0});
    const std::vector<BoneIndices> indices(4, {0, 0, 0, 0});
    std::vector<BoneIndices> badIndex = indices;
    badIndex[2] = {0, 0, 1, 0};
    EXPECT_TRUE(Skinner::make(geometry, {bone}, {Matrix4::identity()}, weights, indices).has_value());
    EXPECT_FALSE(Skinner::make(nullptr, {bone}, {Matrix4::identity()}, weights, indices).has_value());
    EXPECT_FALSE(Skinner::make(geometry, {}, {}, weights, indices).has_value());
    EXPECT_FALSE(Skinner::make(geometry, {bone}, {}, weights, indices).has_value());
    EXPECT_FALSE(Skinner::make(geometry, {bone}, {Matrix4::identity()}, {weights[0]}, indices).has_value());
    EXPECT_FALSE(Skinner::make(geometry, {bone}, {Matrix4::identity()}, weights, badIndex).has_value());
    EXPECT_FALSE(Skinner::make(geometry, {nullptr}, {Matrix4::identity()}, weights, indices).has_value());
}

} // namespace
} // namespace scene
