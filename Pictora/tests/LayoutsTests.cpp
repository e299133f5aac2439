/*
 * Lays out real collection views and snackbar panels without a screen and checks the resulting
 * frames, scales and timings. makeCollection joins a layout to an Items source and runs a first
 * layout pass, so a test can question the layout straight away. The tests keep their own pointers
 * to layout and source, change them later and then lay out again before reading new values. The
 * snackbar tests move the driver's clock by hand to step over the delayed hide.
 */
#include <gtest/gtest.h>

#include "Pictora/Views/CollectionLayouts.hpp"
#include "Pictora/Views/QuorSnackbar.hpp"
#include "ui/testing/Driver.hpp"

using namespace Pictora;

namespace {

struct Items : ui::CollectionViewDataSource {
    int count = 0;
    int numberOfItems(ui::CollectionView&, int) override { return count; }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& cv, const ui::IndexPath& ip) override {
        return cv.dequeueReusableCell("cell", ip);
    }
};

std::shared_ptr<ui::CollectionView> makeCollection(gfx::Rect frame, std::shared_ptr<ui::CollectionViewLayout> layout,
                                                   const std::shared_ptr<Items>& items) {
    auto cv = std::make_shared<ui::CollectionView>(frame, std::move(layout));
    // Keeps automatic insets out of the content, so the expected positions below follow from the
    // frame and the section insets alone.
    cv->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    // The identifier must match the one Items dequeues, and the registration has to come before
    // the layout pass that asks for cells.
    cv->registerCell<ui::CollectionViewCell>("cell");
    cv->setDataSource(items);
    cv->layoutIfNeeded();
    return cv;
}

// With no rotation in the transform, its a component is the horizontal scale.
double scaleOf(const ui::LayoutAttributes& a) { return a.transform.a; }

}  // namespace

TEST(ZoomFlowLayout, ScalesByDistanceAndRestsWithAnItemCentred) {
    ui::testing::Driver driver;
    auto items = std::make_shared<Items>();
    items->count = 20;
    auto layout = std::make_shared<ZoomFlowLayout>();
    layout->itemSize = {200, 200};
    layout->sectionInset = {0, 95, 0, 95};   // the first item's centre under the view's
    auto cv = makeCollection({0, 0, 390, 200}, layout, items);

    auto attrs = *layout->layoutAttributesForElements({0, 0, 4000, 200});
    ASSERT_GE(attrs.size(), 15u);
    EXPECT_DOUBLE_EQ(scaleOf(attrs[0]), 1);
    // The centres are 200 points apart, so item 1 scales to 1 - 0.08 = 0.92. Item 13 would reach 1
    // - 1.04 = -0.04, which is held at 0.
    EXPECT_DOUBLE_EQ(scaleOf(attrs[1]), 1 - 0.0004 * 200);
    // 2600 points away: shrunk to nothing, not mirrored.
    EXPECT_DOUBLE_EQ(scaleOf(attrs[13]), 0);
    // The view's centre moves from 195 to 395, which is the centre of item 1.
    cv->setContentOffset({200, 0});
    attrs = *layout->layoutAttributesForElements({0, 0, 4000, 200});
    EXPECT_DOUBLE_EQ(scaleOf(attrs[1]), 1);

    // Halfway between two items: the first the flow layout returns wins.
    EXPECT_EQ(layout->targetContentOffset({100, 7}, {}), (gfx::Point{0, 7}));
    // The proposed centre is 530 + 195 = 725. Item 3, centred at 795, is nearer than item 2 at
    // 595, so the offset becomes 795 - 195 = 600.
    EXPECT_EQ(layout->targetContentOffset({530, 0}, {}), (gfx::Point{600, 0}));
    // Nothing in reach: the proposed offset stands.
    EXPECT_EQ(layout->targetContentOffset({90000, 0}, {}), (gfx::Point{90000, 0}));
}

TEST(ColumnFlowLayout, FillsTheWidthWithSquareCells) {
    ui::testing::Driver driver;
    auto items = std::make_shared<Items>();
    items->count = 7;
    auto layout = std::make_shared<ColumnFlowLayout>(3);
    layout->minimumInteritemSpacing = 2;
    layout->minimumLineSpacing = 2;
    auto cv = makeCollection({0, 0, 375, 600}, layout, items);
    // Two gaps of 2 leave 371 points for three columns; 123.67 is rounded down so that three cells
    // still fit in a row. Item 3 then opens the second row at 123 + 2 = 125.
    EXPECT_EQ(layout->itemSize, (gfx::Size{123, 123}));
    EXPECT_EQ(cv->layoutAttributesForItem({0, 3})->frame.origin.y, 125);

    layout->sectionInset = {0, 10, 0, 10};
    cv->setFrame({0, 0, 320, 600});
    cv->layoutIfNeeded();
    EXPECT_EQ(layout->itemSize, (gfx::Size{98, 98}));   // floor((320 - 24) / 3)
    // The cell size depends on the width, so a change from 320 to 300 asks for new metrics, while
    // a plain scroll at the same width does not.
    EXPECT_TRUE(layout->invalidationContextForBoundsChange({0, 0, 300, 600}).invalidateFlowLayoutDelegateMetrics);
    EXPECT_FALSE(layout->invalidationContextForBoundsChange({0, 50, 320, 600}).invalidateFlowLayoutDelegateMetrics);
}

TEST(CenteredFlowLayout, CentresNarrowRowsAndLeavesFullOnes) {
    ui::testing::Driver driver;
    auto items = std::make_shared<Items>();
    items->count = 2;
    auto layout = std::make_shared<CenteredFlowLayout>();
    layout->itemSize = {50, 50};
    layout->minimumLineSpacing = 10;
    auto cv = makeCollection({0, 0, 390, 60}, layout, items);
    auto attrs = *layout->layoutAttributesForElements(cv->bounds());
    ASSERT_EQ(attrs.size(), 2u);
    // The row is 50 + 10 + 50 = 110 wide, and the second cell follows at 140 + 50 + 10 = 200.
    EXPECT_DOUBLE_EQ(attrs[0].frame.minX(), 140);   // (390 - 110) / 2
    EXPECT_DOUBLE_EQ(attrs[1].frame.minX(), 200);
    EXPECT_EQ(cv->cellForItem({0, 0})->frame().origin.x, 140);

    items->count = 10;
    cv->reloadData();
    cv->layoutIfNeeded();
    attrs = *layout->layoutAttributesForElements({0, 0, 1000, 60});
    // Ten cells need 10 * 50 + 9 * 10 = 590 points, more than the 390 on hand, so the row keeps
    // its place at the left edge.
    EXPECT_DOUBLE_EQ(attrs[0].frame.minX(), 0);
}

TEST(QuorSnackbar, CloseHidesAfterADelayAndRunsTheHandlerOnce) {
    ui::testing::Driver driver;
    auto container = ui::View::make(gfx::Rect{0, 0, 300, 100});
    auto panel = std::make_shared<QuorSnackbar>(gfx::Rect{0, 0, 300, 100});
    container->addSubview(panel);
    int handled = 0;
    panel->handler = [&] { ++handled; };
    panel->setVisible(true);
    EXPECT_FALSE(container->isHidden());
    std::weak_ptr<QuorSnackbar> weak = panel;
    panel->closeAction();
    // The test gives up its own references here, so what keeps the panel alive from now on is the
    // pending hide.
    panel->removeFromSuperview();
    panel.reset();
    EXPECT_FALSE(weak.expired());   // kept until the delayed hide
    driver.advance(0.05);
    EXPECT_EQ(handled, 0);
    // At 0.05 seconds the handler has not run and at 0.15 it has; the further second shows that it
    // does not run again.
    driver.advance(0.1);
    EXPECT_EQ(handled, 1);
    driver.advance(1);
    EXPECT_EQ(handled, 1);

    auto alone = std::make_shared<QuorSnackbar>();
    bool ran = false;
    // A panel without a container still has to call the completion, and does so before setVisible
    // returns.
    alone->setVisible(true, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(alone->indicator());
    EXPECT_EQ(alone->indicator(), alone->indicator());
}

TEST(QuorSnackbar, HidingAPanelInItsContainer) {
    ui::testing::Driver driver;
    auto container = ui::View::make(gfx::Rect{0, 0, 300, 100});
    auto panel = std::make_shared<QuorSnackbar>(gfx::Rect{0, 0, 300, 100});
    container->addSubview(panel);
    bool ran = false;
    // Visibility is applied to the container around the panel, and the completion runs without the
    // clock moving.
    panel->setVisible(false, [&] { ran = true; });
    EXPECT_TRUE(container->isHidden());
    EXPECT_DOUBLE_EQ(container->alpha(), 0);
    EXPECT_TRUE(ran);
}
