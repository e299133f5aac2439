/*
 * Checks the constraint solver by building small view trees of known size, activating constraints
 * and comparing the resulting frames with values worked out by hand. Frames are read after
 * layoutIfNeeded, which picks up the changes made since the pass before, so a test is a chain of
 * change, pass and check. The handler for unsatisfiable constraints and the application's layout
 * direction belong to the whole process, so the tests that set them put them back before they end.
 */
#include <gtest/gtest.h>

#include "dispatch/Testing.hpp"
#include "ui/LayoutEngine.hpp"
#include "ui/View.hpp"
#include "ui/testing/Views.hpp"
#include "ui/Window.hpp"

using namespace ui;

namespace {

// With the translation off, constraints alone place the view. Views made without this, such as the
// roots, keep the frame they were given and serve the constraints as fixed points.
std::shared_ptr<View> constrained() {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    return v;
}

// Reports a natural size that a test can rewrite while it runs. size is a plain field, so the test
// follows a write with invalidateIntrinsicContentSize.
class IntrinsicView : public View {
public:
    gfx::Size size;
    explicit IntrinsicView(gfx::Size s) : size(s) { setTranslatesAutoresizingMaskIntoConstraints(false); }
    gfx::Size intrinsicContentSize() const override { return size; }
};

}  // namespace

TEST(Layout, PinsCentresAndAspect) {
    auto root = View::make(gfx::Rect{0, 0, 300, 200});
    auto pinned = constrained();
    auto centered = constrained();
    // A child of pinned tied to root's edges: it belongs at (100, 50) in root, and as pinned
    // starts at (10, 5), its own frame reads (90, 45). Its width is 2 * 30 = 60.
    auto aspect = constrained();
    root->addSubview(pinned);
    root->addSubview(centered);
    pinned->addSubview(aspect);
    // pinned runs from 10 to 300 - 20 across and from 5 to 200 - 15 down, so it is 270 by 180.
    // Trailing and bottom insets are negative because the constant is added to a coordinate that
    // grows to the right and down.
    LayoutConstraint::activate({
        pinned->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 10),
        pinned->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -20),
        pinned->topAnchor().constraintEqualTo(root->topAnchor(), 5),
        pinned->bottomAnchor().constraintEqualTo(root->bottomAnchor(), -15),
        centered->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        centered->centerYAnchor().constraintEqualTo(root->centerYAnchor()),
        centered->widthAnchor().constraintEqualToConstant(40),
        centered->heightAnchor().constraintEqualTo(centered->widthAnchor(), 0.5, 0),
        aspect->widthAnchor().constraintEqualTo(aspect->heightAnchor(), 2, 0),
        aspect->heightAnchor().constraintEqualToConstant(30),
        aspect->topAnchor().constraintEqualTo(root->topAnchor(), 50),
        aspect->leftAnchor().constraintEqualTo(root->leftAnchor(), 100),
    });
    root->layoutIfNeeded();
    EXPECT_EQ(pinned->frame(), (gfx::Rect{10, 5, 270, 180}));
    EXPECT_EQ(centered->frame(), (gfx::Rect{130, 90, 40, 20}));
    // Constraints across levels are solved in the common space; the frame is in the superview.
    EXPECT_EQ(aspect->frame(), (gfx::Rect{90, 45, 60, 30}));

    // Incremental: a changed constant moves the view at the next pass.
    root->constraints();
    // Only the constraint that set 40 has width as its first attribute. The height constraint
    // names width second, so it is passed over and follows by itself: 100 * 0.5 = 50.
    for (auto& c : centered->constraints())
        if (c->firstAttribute() == LayoutAttribute::width) c->setConstant(100);
    root->layoutIfNeeded();
    EXPECT_EQ(centered->frame(), (gfx::Rect{100, 75, 100, 50}));
}

TEST(Layout, PrioritiesAndInequalities) {
    auto root = View::make(gfx::Rect{0, 0, 200, 100});
    auto v = constrained();
    root->addSubview(v);
    // A wish for 500 at priority 250 meets the limit of root's 200, so the width gets as near as
    // the limit allows. The height has only a lower bound and settles on it.
    auto wide = v->widthAnchor().constraintEqualToConstant(500);
    wide->setPriority(250);
    auto within = v->widthAnchor().constraintLessThanOrEqualTo(root->widthAnchor());
    LayoutConstraint::activate({
        wide,
        within,
        v->heightAnchor().constraintGreaterThanOrEqualToConstant(30),
        v->leftAnchor().constraintEqualTo(root->leftAnchor()),
        v->topAnchor().constraintEqualTo(root->topAnchor()),
    });
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size, (gfx::Size{200, 30}));
    // Now neither width constraint may yield and they cannot both hold, so one is broken and
    // reported while the width stays 200.
    wide->setPriority(LayoutPriority::required);
    std::vector<std::string> broken;
    // The handler refers to broken, so it is cleared straight after the pass, before an ASSERT
    // could leave the test and destroy the list.
    LayoutConstraint::setUnsatisfiableHandler([&](const LayoutConstraint&, const std::string& m) { broken.push_back(m); });
    root->layoutIfNeeded();
    LayoutConstraint::setUnsatisfiableHandler(nullptr);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(v->frame().size.width, 200);
    // Once what it contradicted goes, the broken constraint holds again.
    within->setActive(false);
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size.width, 500);
}

TEST(Layout, IntrinsicSizeHuggingAndResistance) {
    auto root = View::make(gfx::Rect{0, 0, 100, 50});
    auto a = std::make_shared<IntrinsicView>(gfx::Size{70, 20});
    auto b = std::make_shared<IntrinsicView>(gfx::Size{60, 20});
    root->addSubview(a);
    root->addSubview(b);
    // a and b share a 100-point row; b resists compression more, a hugs less.
    b->setContentCompressionResistancePriority(800, LayoutAxis::horizontal);
    LayoutConstraint::activate({
        a->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        b->leadingAnchor().constraintEqualTo(a->trailingAnchor()),
        b->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        a->topAnchor().constraintEqualTo(root->topAnchor()),
        b->topAnchor().constraintEqualTo(root->topAnchor()),
    });
    root->layoutIfNeeded();
    // The natural widths add up to 70 + 60 = 130, 30 more than the row has. a gives up the whole
    // 30 and b keeps its 60.
    EXPECT_EQ(a->frame(), (gfx::Rect{0, 0, 40, 20}));
    EXPECT_EQ(b->frame(), (gfx::Rect{40, 0, 60, 20}));

    // With room to spare, the lower hugging priority grows.
    root->setFrame({0, 0, 200, 50});
    // The row of 200 has 70 points to spare. a now holds on to its natural width less firmly than
    // b, so it takes them: 70 + 70 = 140.
    a->setContentHuggingPriority(200, LayoutAxis::horizontal);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame().size.width, 140);
    EXPECT_EQ(b->frame().size.width, 60);

    // The roles are turned round: b now hugs less, so a keeps its new width of 10 and b stretches
    // to 200 - 10 = 190.
    a->size = {10, 10};
    a->invalidateIntrinsicContentSize();
    a->setContentHuggingPriority(LayoutPriority::defaultLow, LayoutAxis::horizontal);
    b->setContentHuggingPriority(100, LayoutAxis::horizontal);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame().size, (gfx::Size{10, 10}));
    EXPECT_EQ(b->frame().size.width, 190);
    EXPECT_EQ(a->systemLayoutSizeFitting({0, 0}), (gfx::Size{10, 10}));
}

TEST(Layout, RightToLeftMirrorsLeadingAndTrailing) {
    auto root = View::make(gfx::Rect{0, 0, 300, 100});
    auto v = constrained();
    root->addSubview(v);
    LayoutConstraint::activate({
        v->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 10),
        v->widthAnchor().constraintEqualToConstant(50),
        v->topAnchor().constraintEqualTo(root->topAnchor()),
        v->heightAnchor().constraintEqualToConstant(10),
    });
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().origin.x, 10);
    // Leading now means the right edge and the constant turns round with it, so v starts at 300 -
    // 10 - 50 = 240. The direction is set on root alone and reaches v from there.
    root->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    root->layoutIfNeeded();
    EXPECT_EQ(v->effectiveUserInterfaceLayoutDirection(), UserInterfaceLayoutDirection::rightToLeft);
    EXPECT_EQ(v->frame().origin.x, 240);
    // left and right stay put.
    auto w = constrained();
    root->addSubview(w);
    LayoutConstraint::activate({w->leftAnchor().constraintEqualTo(root->leftAnchor(), 5),
                                w->widthAnchor().constraintEqualToConstant(20)});
    root->layoutIfNeeded();
    EXPECT_EQ(w->frame().origin.x, 5);
}

// Turning the edges over one at a time would meet a contradiction on the way: read right to left,
// band's leading puts its right edge at 300 - 20 = 280, while its trailing, still read left to
// right, holds that same edge at 300 - 40 = 260. broken.list shows whether such a mixture ever
// reached the solver.
TEST(Layout, ChangingDirectionReResolvesEveryEdgeWithoutBreakingAny) {
    auto root = View::make(gfx::Rect{0, 0, 300, 100});
    auto band = constrained();  // leading and trailing insets differ
    auto half = constrained();  // from the centre to a leading offset of the thumb
    auto thumb = constrained();
    for (auto& v : {band, half, thumb}) root->addSubview(v);
    // Centre 105 and width 10 put the leading edge at exactly 100, the lower bound set on it
    // below. Mirrored, the centre is 195 and the right edge 200, again right on the bound.
    auto thumbAt = thumb->centerXAnchor().constraintEqualTo(root->leadingAnchor(), 105);
    LayoutConstraint::activate({
        band->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 20),
        band->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -40),
        band->topAnchor().constraintEqualTo(root->topAnchor()),
        band->heightAnchor().constraintEqualToConstant(8),
        half->leadingAnchor().constraintEqualTo(root->centerXAnchor(), -150),
        half->trailingAnchor().constraintEqualTo(root->centerXAnchor(), -75),
        half->topAnchor().constraintEqualTo(root->topAnchor(), 20),
        half->heightAnchor().constraintEqualToConstant(8),
        thumbAt,
        thumb->widthAnchor().constraintEqualToConstant(10),
        thumb->leadingAnchor().constraintGreaterThanOrEqualTo(root->leadingAnchor(), 100),
        thumb->topAnchor().constraintEqualTo(root->topAnchor(), 40),
        thumb->heightAnchor().constraintEqualToConstant(10),
    });
    // Set before the first pass, so the expected frames do not depend on the direction the process
    // started with.
    setApplicationLayoutDirection(UserInterfaceLayoutDirection::leftToRight);
    ui::testing::BrokenConstraints broken;
    struct Frames {
        gfx::Rect band, half, thumb;
    };
    const Frames ltr{{20, 0, 240, 8}, {0, 20, 75, 8}, {100, 40, 10, 10}};
    // Mirroring turns x into 300 - x - width: band goes from 20 to 300 - 20 - 240 = 40, and half
    // from 0 to 225.
    const Frames rtl{{40, 0, 240, 8}, {225, 20, 75, 8}, {190, 40, 10, 10}};
    // Runs the pass itself, so the changes made since the last call are solved together.
    auto expect = [&](const Frames& f, const char* when) {
        root->layoutIfNeeded();
        EXPECT_EQ(band->frame(), f.band) << when;
        EXPECT_EQ(half->frame(), f.half) << when;
        EXPECT_EQ(thumb->frame(), f.thumb) << when;
    };
    expect(ltr, "left to right");
    root->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    expect(rtl, "forced right to left");
    root->setSemanticContentAttribute(SemanticContentAttribute::unspecified);
    expect(ltr, "back to left to right");
    // The application's direction reaches views that do not force one.
    setApplicationLayoutDirection(UserInterfaceLayoutDirection::rightToLeft);
    expect(rtl, "application right to left");
    // A constant changed in the same pass as the direction.
    thumbAt->setConstant(150);
    setApplicationLayoutDirection(UserInterfaceLayoutDirection::leftToRight);
    expect({ltr.band, ltr.half, {145, 40, 10, 10}}, "moved, then left to right");
    setApplicationLayoutDirection(std::nullopt);
    EXPECT_EQ(broken.list, std::vector<std::string>{});
}

TEST(Layout, SafeAreaGuideFollowsWindowInsets) {
    dispatch::testing::ManualTime time;
    auto window = Window::make({0, 0, 390, 844});
    window->setScreenSafeAreaInsets({47, 0, 34, 0});
    auto content = View::make(gfx::Rect{0, 0, 390, 844});
    window->addSubview(content);
    auto v = constrained();
    content->addSubview(v);
    auto guide = content->safeAreaLayoutGuide();
    LayoutConstraint::activate({
        v->topAnchor().constraintEqualTo(guide->topAnchor()),
        v->bottomAnchor().constraintEqualTo(guide->bottomAnchor()),
        v->leadingAnchor().constraintEqualTo(guide->leadingAnchor()),
        v->trailingAnchor().constraintEqualTo(guide->trailingAnchor()),
    });
    window->layoutIfNeeded();
    // 47 is kept free at the top and 34 at the bottom, which leaves 844 - 47 - 34 = 763.
    EXPECT_EQ(v->frame(), (gfx::Rect{0, 47, 390, 763}));
    EXPECT_EQ(content->safeAreaInsets(), (gfx::EdgeInsets{47, 0, 34, 0}));
    // A view lower down only keeps the bottom inset it overlaps.
    content->setFrame({0, 100, 390, 744});
    window->layoutIfNeeded();
    EXPECT_EQ(v->frame(), (gfx::Rect{0, 0, 390, 710}));
}

TEST(Layout, DeactivationAndRemovalFreeTheView) {
    auto root = View::make(gfx::Rect{0, 0, 100, 100});
    auto v = constrained();
    root->addSubview(v);
    auto c = v->widthAnchor().constraintEqualToConstant(30);
    LayoutConstraint::activate({c, v->heightAnchor().constraintEqualToConstant(30)});
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size.width, 30);
    EXPECT_TRUE(c->isActive());
    // c has to go before d arrives, since widths of 30 and 60 at the same priority could not both
    // hold.
    LayoutConstraint::deactivate({c});
    EXPECT_FALSE(c->isActive());
    auto d = v->widthAnchor().constraintEqualToConstant(60);
    d->setActive(true);
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size.width, 60);
    EXPECT_EQ(v->constraints().size(), 2u);

    // Removal drops constraints to the old tree and keeps those inside the subtree.
    auto inner = constrained();
    v->addSubview(inner);
    // toRoot crosses the border of the subtree about to leave; toParent ends at v, the top of that
    // subtree, and so counts as inside it.
    auto toRoot = inner->topAnchor().constraintEqualTo(root->topAnchor(), 5);
    auto toParent = inner->leftAnchor().constraintEqualTo(v->leftAnchor(), 3);
    LayoutConstraint::activate({toRoot, toParent});
    v->removeFromSuperview();
    EXPECT_FALSE(toRoot->isActive());
    EXPECT_TRUE(toParent->isActive());
    EXPECT_TRUE(d->isActive());
}

// A tree nothing asked to lay out again is not walked, and a view that asks is
// laid out alone. A view placed by its frame that no constraint reads leaves the
// solver as it was; one that a constraint reads moves what hangs on it; a
// constrained view moved by hand goes back.
TEST(Layout, APassVisitsOnlyWhatAskedForIt) {
    // Counts two things apart: passes goes up when the solver's frames are applied, layouts when
    // the view lays out its children. The base call keeps the ordinary layout going.
    struct Counted : View {
        using View::View;
        int passes = 0, layouts = 0;
        void didApplyEngineFrames() override { ++passes; }
        void layoutSubviews() override {
            ++layouts;
            View::layoutSubviews();
        }
    };
    auto root = View::make<Counted>(gfx::Rect{0, 0, 300, 200});
    auto anchor = View::make(gfx::Rect{10, 20, 50, 30});
    auto loose = View::make<Counted>(gfx::Rect{0, 0, 10, 6});
    auto follower = constrained();
    root->addSubview(anchor);
    root->addSubview(loose);
    root->addSubview(follower);
    LayoutConstraint::activate({follower->leadingAnchor().constraintEqualTo(anchor->trailingAnchor(), 4),
                                follower->topAnchor().constraintEqualTo(anchor->topAnchor()),
                                follower->widthAnchor().constraintEqualToConstant(20),
                                follower->heightAnchor().constraintEqualToConstant(20)});
    root->layoutIfNeeded();
    EXPECT_EQ(follower->frame(), (gfx::Rect{64, 20, 20, 20}));
    // Later checks compare with these, so it does not matter how many calls the first layout took.
    const int passes = root->passes, layouts = loose->layouts;
    root->layoutIfNeeded();
    EXPECT_EQ(root->passes, passes) << "nothing changed";

    // The generation stands still when a frame change does not concern the solver. loose still
    // gets one layoutSubviews of its own.
    const auto generation = layoutGeneration();
    loose->setFrame({5, 0, 12, 6});
    EXPECT_EQ(layoutGeneration(), generation) << "no constraint reads the loose view";
    root->layoutIfNeeded();
    EXPECT_EQ(loose->layouts, layouts + 1);
    EXPECT_EQ(root->passes, passes);

    // anchor is placed by its frame but read by two of follower's constraints, so its move carries
    // over: 40 + 50 + 4 = 94 across, 50 down.
    anchor->setFrame({40, 50, 50, 30});
    root->layoutIfNeeded();
    EXPECT_EQ(follower->frame(), (gfx::Rect{94, 50, 20, 20}));
    // No constraint changed here, so the pass has to notice the overwritten frame and write the
    // solved one again.
    follower->setFrame({0, 0, 20, 20});
    root->layoutIfNeeded();
    EXPECT_EQ(follower->frame(), (gfx::Rect{94, 50, 20, 20}));
}
