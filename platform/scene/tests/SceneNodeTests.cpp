/*
 * Exercises a node's transform, its place in the hierarchy and its store of animations. Position,
 * angles and scale are set both singly and through the matrix, to show that each view follows the
 * other. The hierarchy tests then cover world transforms, moves between parents, refused links and
 * lookup by name.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/Node.hpp"
#include "SceneTestSupport.hpp"

namespace scene {
namespace {

TEST(SceneNode, TransformComponentsStayInStepWithTheMatrix) {
    auto n = Node::make("bone");
    n->setPosition({1, 2, 3});
    n->setEulerAngles({0, 0, kPi / 2});
    n->setScale({2, 2, 1});
    EXPECT_EQ(n->transform(), composeTransform({1, 2, 3}, {0, 0, kPi / 2}, {2, 2, 1}));
    // Scale, then rotate, then translate.
    expectNear(transformPoint({1, 0, 0}, n->transform()), {1, 4, 3});
    // The point above went from (1, 0, 0) to (2, 0, 0) by the scale, to (0, 2, 0) by the turn,
    // then to (1, 4, 3).
    expectNear(n->position(), {1, 2, 3});

    // Setting the matrix updates the components.
    n->setTransform(rotate(n->transform(), -kPi / 4, 0, 0, 1));
    // The new turn acts before the scale, but x and y are scaled alike, so no shear arises and the
    // angle is simply 90 - 45 = 45 degrees.
    expectNear(n->position(), {1, 2, 3});
    expectNear(n->eulerAngles(), {0, 0, kPi / 4}, 1e-5f);
    expectNear(n->scale(), {2, 2, 1}, 1e-5f);

    // Moving a node keeps the rest of a matrix that has no exact decomposition.
    const Matrix4 sheared = rotate(makeScale(1, 1.3f, 1), 0.4f, 0, 0, 1);
    n->setTransform(sheared);
    // Only the translation row may change here: rebuilding the matrix from angles and scale would
    // lose the shear, and the exact comparison below would fail.
    n->setPosition({7, 8, 9});
    Matrix4 expected = sheared;
    expected.m41 = 7, expected.m42 = 8, expected.m43 = 9;
    EXPECT_EQ(n->transform(), expected);
    // Adding to the translation row through the matrix moves the position.
    Matrix4 lifted = n->transform();
    lifted.m42 += 5;
    n->setTransform(lifted);
    expectNear(n->position(), {7, 13, 9});
}

TEST(SceneNode, WorldTransformsComposeThroughTheHierarchy) {
    auto root = Node::make("root");
    auto a = Node::make("a"), b = Node::make("b"), c = Node::make("c");
    root->addChildNode(a);
    a->addChildNode(b);
    b->addChildNode(c);
    root->setPosition({0, 0, -1});
    a->setPosition({10, 0, 0});
    b->setEulerAngles({0, 0, kPi / 2});
    c->setPosition({1, 0, 0});
    // The origin of c is (1, 0, 0) in b, which turns it to (0, 1, 0); a adds 10 to x and root
    // takes 1 from z.
    expectNear(transformPoint({0, 0, 0}, c->worldTransform()), {10, 1, -1});
    expectNear(transformPoint({1, 0, 0}, c->worldTransform()), {10, 2, -1});
    const Matrix4 expected =
        multiply(multiply(multiply(c->transform(), b->transform()), a->transform()), root->transform());
    // Compared exactly, so the expected product is grouped from the child upwards; another
    // grouping could round differently.
    EXPECT_EQ(c->worldTransform(), expected);
    EXPECT_EQ(root->worldTransform(), root->transform());
}

TEST(SceneNode, ChildrenMoveBetweenParentsAndCyclesAreRefused) {
    auto p1 = Node::make("p1"), p2 = Node::make("p2");
    auto x = Node::make("x"), y = Node::make("y"), g = Node::make("g");
    EXPECT_TRUE(p1->addChildNode(x));
    EXPECT_TRUE(p1->addChildNode(y));
    EXPECT_TRUE(x->addChildNode(g));
    // Adding x to a second parent also takes it out of the first, which keeps only y.
    EXPECT_TRUE(p2->addChildNode(x));
    EXPECT_EQ(p1->childNodes().size(), 1u);
    EXPECT_EQ(x->parent(), p2);
    EXPECT_TRUE(p1->addChildNode(y)); // again: stays once, at the end
    EXPECT_EQ(p1->childNodes().size(), 1u);

    EXPECT_FALSE(x->addChildNode(x));
    // g hangs below x, which now hangs below p2, so this link would close a ring.
    EXPECT_FALSE(g->addChildNode(p2));
    EXPECT_FALSE(p2->addChildNode(nullptr));
    // The refused call left p2 without a parent.
    EXPECT_EQ(p2->parent(), nullptr);

    // It shares its name with the grandchild under x, and x was added before it: a plain
    // depth-first search would find the grandchild first.
    auto twin = Node::make("g");
    p2->addChildNode(twin);
    EXPECT_EQ(p2->childNode("g"), twin);                // direct children only
    EXPECT_EQ(p2->childNode("g", true), twin);          // a direct child comes first
    twin->removeFromParentNode();
    EXPECT_EQ(twin->parent(), nullptr);
    EXPECT_EQ(p2->childNode("g"), nullptr);
    // With the twin gone, the recursive search reaches the grandchild.
    EXPECT_EQ(p2->childNode("g", true), g);
    EXPECT_EQ(p2->childNode("missing", true), nullptr);
}

TEST(SceneNode, AnimationsAreKeptByKey) {
    auto n = Node::make();
    BasicAnimation swing;
    swing.fromValue = Matrix4::identity();
    swing.toValue = makeTranslation(1, 0, 0);
    swing.duration = 1;
    swing.repeatCount = BasicAnimation::infiniteRepeat;
    swing.autoreverses = true;
    n->addAnimation(swing, "nil");
    swing.duration = 2;
    // Adding under a key already in use replaces the animation, so one key remains, with the
    // duration of 2.
    n->addAnimation(swing, "nil");
    ASSERT_EQ(n->animationKeys(), std::vector<std::string>{"nil"});
    EXPECT_EQ(n->animation("nil")->duration, 2);
    // The test never sets the key path; this is its default.
    EXPECT_EQ(n->animation("nil")->keyPath, "transform");
    EXPECT_TRUE(std::isinf(n->animation("nil")->repeatCount));
    // An unknown key gives null rather than an empty animation.
    EXPECT_EQ(n->animation("other"), nullptr);
    n->addAnimation(swing, "other");
    n->removeAnimation("nil");
    EXPECT_EQ(n->animationKeys(), std::vector<std::string>{"other"});
    n->removeAllAnimations();
    EXPECT_TRUE(n->animationKeys().empty());
}

} // namespace
} // namespace scene
