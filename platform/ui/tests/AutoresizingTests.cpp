/*
 * Checks how a view's frame follows the size of its superview through its autoresizing mask. Each
 * test builds a small tree, resizes a container and compares the subviews' frames with worked-out
 * numbers or with a second tree. A size set through a frame or bounds is expected to reach the
 * subviews within that call, while one that comes from constraints shows only after layoutIfNeeded
 * on an ancestor. The cases cover proportional sharing, nested views, transforms, animation, and
 * sizes that pass through zero or below.
 */
#include <gtest/gtest.h>

#include "dispatch/Testing.hpp"
#include "ui/View.hpp"

using namespace ui;

namespace {

// Compares with a tolerance because proportional shares such as 100 * 20 / 140 have no exact
// binary form. The text in `what` tells table and loop cases apart when one fails.
void expectRect(const gfx::Rect& actual, const gfx::Rect& expected, const std::string& what = {}) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

}  // namespace

// On each axis the change in container size is split among the flexible parts by their current
// lengths. With both side margins flexible, 100 extra points go to margins of 20 and 120, so the
// left one gains 100 * 20 / 140, about 14.29. With the width flexible too, 200 extra points over
// 20 + 60 + 120 double every part. A margin may go below zero, as the top one does at 10 - 30 =
// -20, but a width or height stops at 0.
TEST(Autoresizing, FlexiblePartsShareTheChangeInProportion) {
    using M = AutoresizingMask;
    // A 60x40 child at (20, 10) in a 200x100 container: margins 20 | 120 across, 10 | 50 down.
    struct Case {
        unsigned mask;
        gfx::Size container;
        // In the container's own coordinates, so the container's origin of (5, 5) must not show up
        // in it.
        gfx::Rect expected;
    } cases[] = {
        {M::none, {300, 150}, {20, 10, 60, 40}},
        {M::flexibleWidth | M::flexibleHeight, {300, 150}, {20, 10, 160, 90}},
        {M::flexibleWidth | M::flexibleHeight, {150, 80}, {20, 10, 10, 20}},
        {M::flexibleWidth | M::flexibleHeight, {50, 20}, {20, 10, 0, 0}},   // never negative
        {M::flexibleLeftMargin | M::flexibleBottomMargin, {300, 150}, {120, 10, 60, 40}},
        {M::flexibleRightMargin | M::flexibleBottomMargin, {300, 150}, {20, 10, 60, 40}},
        {M::flexibleLeftMargin | M::flexibleRightMargin, {300, 100}, {20 + 100.0 * 20 / 140, 10, 60, 40}},
        {M::flexibleLeftMargin | M::flexibleWidth | M::flexibleRightMargin, {400, 100}, {40, 10, 120, 40}},
        {M::flexibleTopMargin | M::flexibleBottomMargin, {200, 150}, {20, 10 + 50.0 * 10 / 60, 60, 40}},
        {M::flexibleHeight | M::flexibleBottomMargin, {200, 150}, {20, 10, 60, 40 + 50.0 * 40 / 90}},
        {M::flexibleTopMargin, {200, 70}, {20, -20, 60, 40}},
    };
    for (const auto& c : cases) {
        auto container = View::make(gfx::Rect{5, 5, 200, 100});
        auto child = View::make(gfx::Rect{20, 10, 60, 40});
        child->setAutoresizingMask(c.mask);
        container->addSubview(child);
        // The child's frame is read right after this call, with no layout pass between.
        container->setFrame({5, 5, c.container.width, c.container.height});
        expectRect(child->frame(), c.expected, "mask " + std::to_string(c.mask));
    }
}

TEST(Autoresizing, CardFollowsItsContainerDownTheTree) {
    using M = AutoresizingMask;
    // Made at zero size, as a card is before its container is placed.
    auto container = View::make();
    auto card = View::make();
    // Given as a raw number, this mask has to make the card grow from 0x0 to the container's full
    // 320x80.
    card->setAutoresizingMask(18);
    auto content = View::make();
    content->setAutoresizingMask(M::flexibleWidth | M::flexibleHeight);
    // The card is still 0 wide, so x = -10 with width 10 puts the badge's right edge at the card's
    // right edge. Only the left margin gives, so at a card width of 320 the badge moves to -10 +
    // 320 = 310.
    auto badge = View::make(gfx::Rect{-10, 0, 10, 10});   // on the card's right edge
    badge->setAutoresizingMask(M::flexibleLeftMargin);
    container->addSubview(card);
    card->addSubview(content);
    card->addSubview(badge);
    container->setBounds({0, 0, 320, 80});
    expectRect(card->frame(), {0, 0, 320, 80});
    expectRect(content->frame(), {0, 0, 320, 80});
    expectRect(badge->frame(), {310, 0, 10, 10});

    // A transform stays; the untransformed frame follows.
    content->setTransform(gfx::AffineTransform::makeScale(0.5, 0.5));
    // With a 0.5 scale the content's frame is no longer its layout size, so the checks below read
    // bounds and center: 400x80 centred on (200, 40).
    container->setBounds({0, 0, 400, 80});
    expectRect(card->frame(), {0, 0, 400, 80});
    EXPECT_EQ(content->bounds().size, (gfx::Size{400, 80}));
    EXPECT_EQ(content->center(), (gfx::Point{200, 40}));
    EXPECT_EQ(content->transform(), gfx::AffineTransform::makeScale(0.5, 0.5));

    // Switched off, the subviews stay; views under constraints ignore their mask.
    card->setAutoresizesSubviews(false);
    // The switch is on the card, so the card itself still follows the container to 300. The badge
    // keeps the x it got at width 400, which is 310 + 80 = 390.
    container->setBounds({0, 0, 300, 80});
    expectRect(card->frame(), {0, 0, 300, 80});
    EXPECT_EQ(badge->frame().origin.x, 390);
    card->setAutoresizesSubviews(true);
    auto constrained = View::make(gfx::Rect{0, 0, 50, 50});
    constrained->setTranslatesAutoresizingMaskIntoConstraints(false);
    constrained->setAutoresizingMask(18);
    container->addSubview(constrained);
    constrained->widthAnchor().constraintEqualToConstant(50)->setActive(true);
    constrained->heightAnchor().constraintEqualToConstant(50)->setActive(true);
    // The container shrinks by 100x40, which would change the constrained view's size if its mask
    // were applied. Its constraints must hold it at 50x50, even though it is then taller than the
    // container.
    container->setBounds({0, 0, 200, 40});
    container->layoutIfNeeded();
    EXPECT_EQ(constrained->bounds().size, (gfx::Size{50, 50}));
}

TEST(Autoresizing, ContainerPlacedByConstraintsCarriesItsCard) {
    auto root = View::make(gfx::Rect{0, 0, 300, 200});
    auto container = View::make();
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(container);
    LayoutConstraint::activate({
        container->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 10),
        container->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -10),
        container->topAnchor().constraintEqualTo(root->topAnchor(), 20),
        container->heightAnchor().constraintEqualToConstant(60),
    });
    // Added while the container is still 0x0, so the whole 280x60 that layout gives the container
    // counts as growth. The card ends up 280x60 at (8, 8) and overhangs the container by 8 on the
    // right and bottom.
    auto card = View::make(gfx::Rect{8, 8, 0, 0});
    card->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
    container->addSubview(card);
    root->layoutIfNeeded();
    expectRect(container->frame(), {10, 20, 280, 60});
    expectRect(card->frame(), {8, 8, 280, 60});

    // A constrained sibling that follows the card is solved against the card's new frame.
    auto label = View::make();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(label);
    LayoutConstraint::activate({
        label->leadingAnchor().constraintEqualTo(card->trailingAnchor(), 1),
        label->topAnchor().constraintEqualTo(card->topAnchor()),
        label->widthAnchor().constraintEqualToConstant(5),
        label->heightAnchor().constraintEqualToConstant(5),
    });
    // The container becomes 400 - 20 = 380 wide and the card grows with it. The label's leading
    // edge is then 8 + 380 + 1 = 389; solved against the card's old width it would be 289.
    root->setFrame({0, 0, 400, 200});
    root->layoutIfNeeded();
    expectRect(card->frame(), {8, 8, 380, 60});
    expectRect(label->frame(), {389, 8, 5, 5});
}

TEST(Autoresizing, FollowsAnAnimatedResize) {
    dispatch::testing::ManualTime time;
    auto container = View::make(gfx::Rect{0, 0, 100, 100});
    auto card = View::make(gfx::Rect{0, 0, 100, 100});
    card->setAutoresizingMask(AutoresizingMask::flexibleWidth);
    container->addSubview(card);
    // The card is resized inside the animation block, so it has to animate along with the
    // container. Its frame holds the final 200 at once, while the presentation frame is halfway
    // from 100 to 200 after 0.5 of the 1.0 seconds.
    View::animate(1.0, 0, AnimationOptions::curveLinear, [&] { container->setFrame({0, 0, 200, 100}); });
    EXPECT_EQ(card->frame().size.width, 200);
    time.advance(0.5);
    EXPECT_NEAR(card->presentationFrame().size.width, 150, 1e-9);
    time.advance(0.5);
    EXPECT_FALSE(card->layer()->hasAnimations());
}

namespace {

// A container placed by constraints, whose size the layout engine gives (a
// negative one too), holding a 60x40 child at (20, 10) with `mask`.
struct ConstrainedContainer {
    ViewPtr root = View::make(gfx::Rect{0, 0, 500, 500});
    ViewPtr container = View::make();
    ViewPtr child = View::make(gfx::Rect{20, 10, 60, 40});
    // Kept so that resize can change their constants while they stay active.
    ConstraintPtr width, height;

    explicit ConstrainedContainer(unsigned mask) {
        container->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(container);
        width = container->widthAnchor().constraintEqualToConstant(200);
        height = container->heightAnchor().constraintEqualToConstant(100);
        LayoutConstraint::activate({container->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 10),
                                    container->topAnchor().constraintEqualTo(root->topAnchor(), 10), width, height});
        // Layout must run before the child is added, so that the container is already 200x100 and
        // the child's margins are measured from that size, not from zero.
        root->layoutIfNeeded();
        child->setAutoresizingMask(mask);
        container->addSubview(child);
    }
    // Both constants change before the single layout pass, so the container goes to the new size
    // in one step.
    void resize(gfx::Size size) {
        width->setConstant(size.width);
        height->setConstant(size.height);
        root->layoutIfNeeded();
    }
};

}  // namespace

// The child's frame must depend on the current size and not on the path to it. For example, with
// only the width flexible, a container 30 below zero clamps the child's width to 0. At 240 the
// width must be 60 + 40 = 100, whereas adding the last step of 270 to the clamped 0 would give
// 270.
TEST(Autoresizing, TheFrameFollowsTheCurrentSizeWhateverSizesCameBetween) {
    const gfx::Size steps[] = {{260, 150}, {180, -120}, {0, 0}, {-30, 40}, {240, 394}, {0, -50}, {200, 100}, {90, 60}};
    for (unsigned mask = 0; mask < 64; ++mask) {
        ConstrainedContainer walked(mask);
        for (const auto& size : steps) {
            walked.resize(size);
            ASSERT_EQ(walked.container->bounds().size, size) << "the engine's size reaches the container";
            // A fresh tree goes from 200x100 to this size in one step and serves as the reference
            // for the tree that took all the steps.
            ConstrainedContainer direct(mask);
            direct.resize(size);
            expectRect(walked.child->frame(), direct.child->frame(),
                       "mask " + std::to_string(mask) + " at " + std::to_string(size.width) + "x" +
                           std::to_string(size.height));
        }
    }

    // A child filling a screen-tall container: after a negative height it fills
    // the container again, not the screen's height.
    using M = AutoresizingMask;
    auto root = View::make(gfx::Rect{0, 0, 390, 844});
    auto container = View::make(gfx::Rect{0, 0, 390, 844});
    auto content = View::make(gfx::Rect{0, 0, 390, 844});
    content->setAutoresizingMask(M::flexibleWidth | M::flexibleHeight);
    container->addSubview(content);
    root->addSubview(container);
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto bottom = container->bottomAnchor().constraintEqualTo(root->bottomAnchor(), 0);
    LayoutConstraint::activate({container->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                container->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
                                container->topAnchor().constraintEqualTo(root->topAnchor(), 450), bottom});
    root->layoutIfNeeded();
    EXPECT_EQ(container->bounds().size, (gfx::Size{390, 394}));
    // The bottom edge lands at 844 - 900 = -56, above the top edge at 450, so the height is -56 -
    // 450 = -506. The container keeps that negative height while the content stops at 0.
    bottom->setConstant(-900);
    root->layoutIfNeeded();
    EXPECT_EQ(container->bounds().size.height, -506);
    EXPECT_EQ(content->bounds().size.height, 0);
    bottom->setConstant(0);
    root->layoutIfNeeded();
    expectRect(content->frame(), {0, 0, 390, 394});
    root->setFrame({0, 0, 390, 900});
    root->layoutIfNeeded();
    expectRect(content->frame(), {0, 0, 390, 450});

    // Placed by hand on the way: the new place is where it follows from.
    content->setFrame({10, 10, 100, 100});
    // The container goes from 450 to 394 high, so the hand-placed content loses 56 of its 100
    // points and ends at 44. Its width stays 100 because the container's width does not change.
    root->setFrame({0, 0, 390, 844});
    root->layoutIfNeeded();
    expectRect(content->frame(), {10, 10, 100, 44});
}
