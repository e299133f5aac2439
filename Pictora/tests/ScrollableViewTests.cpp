/*
 * Checks how a scroll view scales its content to fit, centres it with insets, limits the zoom and
 * publishes each new scale. A test first calls the fixture's show, which puts the view in a
 * simulated window and starts logging published scales, and then sets the content. Setting content
 * fits it at once and queues a second fit, so the driver has to run the queue before a result
 * counts as final. Several checks rely on the gap between those two fits.
 */
#include <gtest/gtest.h>

#include <utility>

#include "Pictora/Views/ScrollableView.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/Views.hpp"

using namespace Pictora;
using ui::testing::Driver;

namespace {

using Sized = ui::testing::SizedView;

struct Host : ui::ViewController {
    std::shared_ptr<ui::View> content;
    gfx::Rect frame;
    void viewDidLoad() override {
        content->setFrame(frame);
        // Moving the pointer out leaves only the view tree and the fixture owning the content. The
        // last test needs this: a copy kept here could hold the view alive after it is removed.
        view()->addSubview(std::exchange(content, nullptr));
    }
};

struct PictoraScrollFixture : ::testing::Test {
    Driver driver{{{390, 844}, 1, {}}};
    std::shared_ptr<ScrollableView> scroll = std::make_shared<ScrollableView>();
    std::vector<double> zooms;
    rx::AnyCancellable sub;
    void show(gfx::Size size) {
        auto host = std::make_shared<Host>();
        host->content = scroll;
        host->frame = {0, 0, size.width, size.height};
        // Keeps automatic insets out of the way, so the insets a test reads are the ones that
        // centre the content.
        scroll->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
        driver.show(host);
        // The current scale arrives on subscription, so the log already holds 1.0 before any
        // content is set.
        sub = scroll->zoomScalePublisher.sink([this](double z) { zooms.push_back(z); });
    }
};

} // namespace

TEST_F(PictoraScrollFixture, FitsByTheSmallerRatioAllowsThreeTimesAndCentres) {
    struct Case {
        gfx::Size view, content;
        double fit;
        gfx::EdgeInsets insets;
    };
    // The fit is the smaller of the two side ratios. For 600x400 in 300x400 they are 0.5 and 1, so
    // the content becomes 300x200 and the 200 points left over split into 100 above and 100 below.
    for (const auto& c : std::vector<Case>{
             {{300, 400}, {600, 400}, 0.5, {100, 0, 100, 0}},
             {{300, 400}, {300, 1200}, 1.0 / 3, {0, 100, 0, 100}},
             {{300, 300}, {150, 150}, 2, {0, 0, 0, 0}},
         }) {
        SCOPED_TRACE(testing::Message() << c.content.width << "x" << c.content.height);
        scroll = std::make_shared<ScrollableView>();
        // The log is shared by the cases; without clearing it the check for a single 1.0 would
        // fail from the second case on.
        zooms.clear();
        show(c.view);
        EXPECT_EQ(zooms, std::vector<double>{1.0});
        scroll->setContent(std::make_shared<Sized>(c.content));
        driver.settle();
        EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), c.fit);
        EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), c.fit * 3);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), c.fit);
        EXPECT_DOUBLE_EQ(scroll->zoomScalePublisher.value(), c.fit);
        EXPECT_EQ(scroll->contentInset(), c.insets);
        EXPECT_EQ(driver.frameInWindow(*scroll->contentView()).size,
                  (gfx::Size{c.content.width * c.fit, c.content.height * c.fit}));
    }
}

TEST_F(PictoraScrollFixture, RefitsAtOnceWhenTheContentResizesAndAgainFromTheQueue) {
    show({300, 400});
    auto photo = std::make_shared<Sized>(gfx::Size{600, 400});
    scroll->setContent(photo);
    // Fitted by the layout setContent runs, before the queued refit.
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);
    // 1.2 lies between the limits 0.5 and 1.5, so it holds until the refit queued by setContent
    // runs and puts 0.5 back.
    scroll->setZoomScale(1.2);
    EXPECT_DOUBLE_EQ(zooms.back(), 1.2);
    driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);

    // The ratios are now 1 and 0.25. At 0.25 the content is 75 wide, leaving (300 - 75) / 2 =
    // 112.5 on either side.
    photo->set({300, 1600});
    scroll->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.25);
    EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), 0.75);
    EXPECT_EQ(scroll->contentInset(), (gfx::EdgeInsets{0, 112.5, 0, 112.5}));

    // A replaced view no longer refits; the new one does.
    auto next = std::make_shared<Sized>(gfx::Size{150, 100});
    scroll->setContent(next);
    EXPECT_FALSE(photo->superview());
    EXPECT_EQ(scroll->contentView()->subviews(), std::vector<std::shared_ptr<ui::View>>{next});
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    // Had the old view still been followed, this size would bring the scale down to 0.1.
    photo->set({3000, 3000});
    driver.settle();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
}

TEST_F(PictoraScrollFixture, PinchStopsAtTheLimitsAndAbnormalScalesAreNotPublished) {
    show({300, 400});
    scroll->setContent(std::make_shared<Sized>(gfx::Size{600, 400}));
    driver.settle();
    driver.pinch({150, 200}, 50, 400);
    driver.advance(1);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1.5);
    EXPECT_DOUBLE_EQ(zooms.back(), 1.5);

    scroll->fitZoomScale();
    const auto published = zooms.size();
    const auto insets = scroll->contentInset();
    // The lower limit goes to zero first, so that it cannot be what keeps the zero scale out.
    scroll->setMinimumZoomScale(0);
    scroll->setZoomScale(0);
    EXPECT_EQ(zooms.size(), published);
    EXPECT_EQ(scroll->contentInset(), insets);
}

TEST_F(PictoraScrollFixture, AQueuedRefitOutlivingTheViewDoesNothing) {
    show({300, 400});
    scroll->setContent(std::make_shared<Sized>(gfx::Size{600, 400}));
    scroll->removeFromSuperview();
    // The refit is still queued here. The weak pointer shows that it does not own the view, and
    // running the queue afterwards shows that it copes with the view being gone.
    std::weak_ptr<ScrollableView> gone = scroll;
    sub = {};
    scroll.reset();
    EXPECT_TRUE(gone.expired());
    driver.runUntilIdle();
}
