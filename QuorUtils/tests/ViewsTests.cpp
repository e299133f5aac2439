/*
 * Checks FlatSlider, ImageDiffView and ScrollableView through exact layout numbers and simulated
 * touches. Host places the view under test at a fixed frame and Driver shows it, after which
 * drags, settling and elapsed time are all driven by the test. Most expected values follow from
 * those frames: the slider is 210 points wide and the scroll view 300 by 400. Delegate calls,
 * played feedback and published zoom scales are collected in lists, so that a missing or an extra
 * event shows up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QuorUtils/Views/FlatSlider.hpp"
#include "QuorUtils/Views/ImageDiffView.hpp"
#include "QuorUtils/Views/ScrollableView.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/Views.hpp"

using namespace QuorUtils;
using ui::testing::Driver;

namespace {

// Both fields have to be set before the controller is shown, because viewDidLoad uses content and
// frame without checking them.
struct Host : ui::ViewController {
    std::shared_ptr<ui::View> content;
    gfx::Rect frame;
    void viewDidLoad() override {
        content->setFrame(frame);
        view()->addSubview(content);
    }
};

// Stores the value the slider holds at the moment of the call, next to the gesture state, so order
// and timing can be checked afterwards.
struct SliderLog : FlatSliderDelegate {
    std::vector<std::pair<float, ui::GestureState>> calls;
    void flatSliderValueChanged(FlatSlider& s, ui::GestureState state) override { calls.push_back({s.value(), state}); }
};

struct SliderFixture : ::testing::Test {
    Driver driver{{{390, 844}, 1, {}}};
    std::shared_ptr<FlatSlider> slider = ui::View::make<FlatSlider>();
    std::shared_ptr<SliderLog> log = std::make_shared<SliderLog>();
    void SetUp() override {
        auto host = std::make_shared<Host>();
        host->content = slider;
        // 210 points less the 10-point thumb leaves 200 points of travel. Over the default range
        // of 100 units that makes two points per unit, which the drags in these tests rely on.
        host->frame = {90, 200, 210, 30};
        slider->delegate = log;
        driver.show(host);
    }
    // The thumb's centre in the window.
    gfx::Point thumb() { return driver.frameInWindow(*slider->handleView()).origin + gfx::Point{5, 11}; }
};

}  // namespace

TEST_F(SliderFixture, MapsValuesToTheThumbAndClamps) {
    EXPECT_FLOAT_EQ(slider->value(), 50);
    // Width 210, thumb 10: two points per unit.
    EXPECT_DOUBLE_EQ(slider->handleLeftConstraint()->constant(), 105);
    // The centre starts 5 points in, half the thumb, so (45 - 5) / 2 = 20.
    EXPECT_FLOAT_EQ(slider->valueForHandleCenterX(45), 20);
    // 150 is clamped to 100, whose centre is 100 * 2 + 5 = 205.
    slider->setValue(150);
    EXPECT_FLOAT_EQ(slider->value(), 100);
    EXPECT_DOUBLE_EQ(slider->handleLeftConstraint()->constant(), 205);
    // Off-centre mode: the fill runs from the leading edge to the thumb.
    EXPECT_DOUBLE_EQ(slider->fillerCenterLeadingConstraint()->constant(), -105);
    // The fill's constants are measured from the track's centre at 105: the leading edge is 0 -
    // 105 and the thumb 205 - 105 = 100.
    EXPECT_DOUBLE_EQ(slider->fillerCenterTrailingConstraint()->constant(), 100);
    slider->setSnapsToCenter(true);
    // With snapping on, the fill runs between the centre and the thumb. A value of 30 puts the
    // thumb at 65, so the leading constant is 65 - 105 = -40. At 50 both ends meet and the fill
    // has no width.
    slider->setValue(30);
    EXPECT_DOUBLE_EQ(slider->fillerCenterLeadingConstraint()->constant(), -40);
    EXPECT_DOUBLE_EQ(slider->fillerCenterTrailingConstraint()->constant(), 0);
    slider->setValue(50);
    EXPECT_DOUBLE_EQ(slider->fillerCenterLeadingConstraint()->constant(), 0);
    EXPECT_DOUBLE_EQ(slider->fillerCenterTrailingConstraint()->constant(), 0);
    // Values set from code are not reported to the delegate, only those from a gesture.
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(SliderFixture, SnapsToTheCentreAndReportsTheEndLater) {
    slider->setSnapsToCenter(true);
    slider->setValue(20);
    // The thumb's position is read from its frame, so the layout has to settle after setValue and
    // before thumb() is called.
    driver.settle();
    // Feedback is kept outside the slider and adds up, so the list is emptied to count only the
    // ticks of the drags below.
    ui::clearPlayedFeedback();
    const auto start = thumb();
    // 59 points are 29.5 units, which takes 20 to 49.5, close enough to 50 to be caught.
    driver.drag(start, start + gfx::Point{59, 0}, 0.3, 6);   // towards 49.5
    EXPECT_FLOAT_EQ(slider->value(), 50);
    EXPECT_TRUE(slider->isSnapped());
    // One tick as it clicks in, none while it is held there.
    const ui::PlayedFeedback tick{.kind = ui::PlayedFeedback::Kind::selection};
    EXPECT_EQ(ui::playedFeedback(), std::vector<ui::PlayedFeedback>{tick});
    ASSERT_FALSE(log->calls.empty());
    EXPECT_NE(log->calls.back().second, ui::GestureState::ended);
    const auto before = log->calls.size();
    // The ended call is held back after the release: it is still missing after 0.05 s and has
    // arrived by 0.11 s.
    driver.advance(0.05);
    EXPECT_EQ(log->calls.size(), before);
    driver.advance(0.06);
    ASSERT_EQ(log->calls.size(), before + 1);
    EXPECT_EQ(log->calls.back().second, ui::GestureState::ended);
    // 3 points are 1.5 units. 51.5 is still inside the zone, so the value stays at 50 and no
    // second tick is played.
    driver.drag(thumb(), thumb() + gfx::Point{3, 0}, 0.3, 6);
    EXPECT_FLOAT_EQ(slider->value(), 50);
    // Lets the delayed end of this drag pass before the next one begins.
    driver.advance(0.2);

    // Leaving the zone releases it; coming back ticks again.
    driver.drag(thumb(), thumb() + gfx::Point{12, 0}, 0.3, 6);
    // 12 points are 6 units, enough to leave the zone, and the value follows the finger again.
    EXPECT_FLOAT_EQ(slider->value(), 56);
    EXPECT_FALSE(slider->isSnapped());
    EXPECT_EQ(ui::playedFeedback().size(), 1u);
    // 11 points back are 5.5 units, from 56 to 50.5, inside the zone again.
    driver.drag(thumb(), thumb() - gfx::Point{11, 0}, 0.3, 6);
    EXPECT_FLOAT_EQ(slider->value(), 50);
    EXPECT_EQ(ui::playedFeedback(), (std::vector<ui::PlayedFeedback>{tick, tick}));
}

TEST_F(SliderFixture, RightToLeftDragsIncreaseLeftwards) {
    // Created before the layout changes, so that constraint conflicts from either direction end up
    // in the list checked last.
    ui::testing::BrokenConstraints broken;
    slider->setValue(75);
    driver.settle();
    // Two points per unit: the fill runs from the leading edge to the thumb's centre.
    EXPECT_EQ(slider->handleView()->frame(), (gfx::Rect{150, 4, 10, 22}));
    EXPECT_EQ(slider->fillerView()->frame(), (gfx::Rect{0, 11, 155, 8}));
    slider->setSemanticContentAttribute(ui::SemanticContentAttribute::forceRightToLeft);
    driver.settle();
    // Mirrored, and the fill stays inside the track.
    EXPECT_EQ(slider->bgView()->frame(), (gfx::Rect{0, 11, 210, 8}));
    // The mirrored x is 210 - (150 + 10) = 50. The fill keeps its width of 155 and now starts at
    // 210 - 155 = 55.
    EXPECT_EQ(slider->handleView()->frame(), (gfx::Rect{50, 4, 10, 22}));
    EXPECT_EQ(slider->fillerView()->frame(), (gfx::Rect{55, 11, 155, 8}));
    slider->setSnapsToCenter(true);
    // 30 lies 65 points from the leading edge, which is now the right one: 210 - 65 = 145. The
    // fill spans 105 to 145, 40 points.
    slider->setValue(30);
    driver.settle();
    EXPECT_EQ(slider->fillerView()->frame(), (gfx::Rect{105, 11, 40, 8}));
    slider->setValue(50);
    // Snapping goes off before the drag, which starts from 50 and would otherwise begin in the
    // snap zone.
    slider->setSnapsToCenter(false);
    driver.settle();
    const auto start = thumb();
    // 40 points to the left are 20 units, added here because of the direction.
    driver.drag(start, start - gfx::Point{40, 0}, 0.3, 6);
    EXPECT_FLOAT_EQ(slider->value(), 70);
    EXPECT_EQ(broken.list, std::vector<std::string>{});
}

// A slider from make has its three subviews at once, while one built by make_shared gets them by
// the time it is shown. Whatever was set before then must survive in both cases.
TEST(FlatSlider, KeepsTheValueAndRangeSetBeforeItJoinsAView) {
    struct Case {
        const char* made;
        std::shared_ptr<FlatSlider> slider;
        bool setUpAtOnce;
    };
    for (auto& c : std::vector<Case>{{"through make", ui::View::make<FlatSlider>(), true},
                                     {"by itself", std::make_shared<FlatSlider>(), false}}) {
        auto& slider = c.slider;
        EXPECT_FLOAT_EQ(slider->value(), 50) << c.made;
        EXPECT_EQ(slider->subviews().size(), c.setUpAtOnce ? 3u : 0u) << c.made;
        // The range goes in before the value, because setValue clamps to the range in force and
        // -30 lies below the default one.
        slider->setMinimumValue(-50);
        slider->setMaximumValue(50);
        slider->setValue(-30);
        Driver driver{{{390, 844}, 1, {}}};
        auto host = std::make_shared<Host>();
        host->content = slider;
        host->frame = {90, 200, 210, 30};
        driver.show(host);
        driver.settle();
        EXPECT_EQ(slider->subviews().size(), 3u) << c.made;
        EXPECT_FLOAT_EQ(slider->minimumValue(), -50) << c.made;
        EXPECT_FLOAT_EQ(slider->maximumValue(), 50) << c.made;
        EXPECT_FLOAT_EQ(slider->value(), -30) << c.made;
        // 20 units above the minimum at two points per unit.
        EXPECT_EQ(slider->handleView()->frame(), (gfx::Rect{40, 4, 10, 22})) << c.made;
        EXPECT_EQ(slider->fillerView()->frame(), (gfx::Rect{0, 11, 45, 8})) << c.made;
    }
}

TEST(ImageDiffView, SplitConstantsAndSingleImage) {
    auto view = ImageDiffView::create();
    view->setFrame({0, 0, 300, 200});
    view->layoutIfNeeded();
    ui::Image before(gfx::Image(gfx::Bitmap(4, 4, gfx::PixelLayout::bgra8Premultiplied)));
    view->setImages(before, before);
    // The same constraint is read after every split, so setSplit has to change its constant and
    // not replace the object.
    auto trailing = view->handleTrailingConstraint.lock();
    // The three constants fit 300 - 301 * split: 149.5 at one half, 300 at 0 and -1 at 1.
    EXPECT_DOUBLE_EQ(trailing->constant(), 149.5);
    view->setSplit(0);
    EXPECT_DOUBLE_EQ(trailing->constant(), 300);
    view->setSplit(1);
    EXPECT_DOUBLE_EQ(trailing->constant(), -1);
    view->setSplit(0.25);
    view->layoutIfNeeded();
    // A quarter of the same 301 points is 75.25.
    EXPECT_DOUBLE_EQ(view->beforeImageView.lock()->superview()->frame().width(), 75.25);
    // With one image there is nothing to compare: the handle and the before side are hidden, while
    // the after side holds a picture. Passing two images again brings the handle back.
    view->setImages(before, std::nullopt);
    EXPECT_TRUE(view->handleImageView.lock()->isHidden());
    EXPECT_TRUE(view->beforeImageView.lock()->superview()->isHidden());
    EXPECT_FALSE(view->afterImageView.lock()->image().empty());
    view->setImages(before, before);
    EXPECT_FALSE(view->handleImageView.lock()->isHidden());
    view->setHandleInsets(10, 20);
    EXPECT_DOUBLE_EQ(view->handleBottomConstraint.lock()->constant(), 20);
    EXPECT_EQ(view->beforeImageView.lock()->contentMode(), ui::ContentMode::scaleAspectFill);
}

namespace {
using Sized = ui::testing::SizedView;

// sub is declared last and so destroyed first, which ends the subscription before the zooms list
// its callback writes to is gone.
struct ScrollFixture : ::testing::Test {
    Driver driver{{{390, 844}, 1, {}}};
    std::shared_ptr<ScrollableView> scroll = std::make_shared<ScrollableView>();
    std::vector<double> zooms;
    rx::AnyCancellable sub;
    void SetUp() override {
        auto host = std::make_shared<Host>();
        host->content = scroll;
        host->frame = {0, 0, 300, 400};
        // Keeps automatic insets out of contentInset, so the tests see only what the centring
        // sets.
        scroll->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
        driver.show(host);
        sub = scroll->zoomScalePublisher.sink([this](double z) { zooms.push_back(z); });
    }
};
}  // namespace

TEST_F(ScrollFixture, FitsCentresAndAllowsOverZoomOutOnlyForTallContent) {
    scroll->overZoomOutRatio = 1.25;
    auto tall = std::make_shared<Sized>(gfx::Size{300, 1200});
    scroll->setContent(tall);
    driver.settle();
    // The fitted scale is the smaller of 300 / 300 and 400 / 1200. The minimum is that divided by
    // the ratio of 1.25, and the maximum here is eight times the fit.
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), 1.0 / 3 / 1.25);
    EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), 8.0 / 3);
    EXPECT_DOUBLE_EQ(zooms.back(), 1.0 / 3);
    // At one third the content is 100 points wide, which leaves (300 - 100) / 2 = 100 on the left.
    EXPECT_DOUBLE_EQ(scroll->contentInset().left, 100);
    EXPECT_DOUBLE_EQ(scroll->contentInset().top, 0);

    auto wide = std::make_shared<Sized>(gfx::Size{600, 400});
    scroll->setContent(wide);
    driver.settle();
    // 300 / 600 decides the fit here. The minimum equals it, so the ratio has no effect on wide
    // content, and the 200-point height leaves (400 - 200) / 2 = 100 above.
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);
    EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), 0.5);
    EXPECT_DOUBLE_EQ(scroll->contentInset().top, 100);

    // Zero is neither published nor used for centring.
    const auto published = zooms.size();
    scroll->setMinimumZoomScale(0);
    scroll->setZoomScale(0);
    EXPECT_EQ(zooms.size(), published);
    EXPECT_DOUBLE_EQ(scroll->contentInset().top, 100);
}

TEST_F(ScrollFixture, RestoresASavedStateOnceAndZoomsToRectsWithinTheContent) {
    ScrollViewParams saved;
    saved.zoomScale = 1;
    saved.contentOffset = {100, 0};
    auto wide = std::make_shared<Sized>(gfx::Size{600, 400});
    // The saved scale of 1 wins over the fitted 0.5, and the saved state is then used up.
    scroll->setContent(wide, saved);
    driver.settle();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(scroll->contentOffset(), (gfx::Point{100, 0}));
    EXPECT_FALSE(scroll->initialScrollViewParams());
    // A new content size fits again, 300 / 600 = 0.5, since no saved state is left to apply.
    wide->set({600, 300});
    driver.settle();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);

    wide->set({600, 400});
    driver.settle();
    scroll->zoom(gfx::Rect{550, 350, 50, 50}, false);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 3);
    // At scale 3 the rect starts at (1650, 1050), but content of 1800 by 1200 in a 300 by 400 view
    // can scroll no further than (1500, 800).
    EXPECT_EQ(scroll->contentOffset(), (gfx::Point{1500, 800}));
    ScrollViewParams now(*scroll);
    EXPECT_EQ(now.contentSize, (gfx::Size{1800, 1200}));
}

TEST_F(ScrollFixture, ScrollEndWaitsForDeceleration) {
    int ends = 0, begins = 0;
    auto a = scroll->scrollEndPublisher.sink([&](rx::Void) { ++ends; });
    auto b = scroll->scrollBeginPublisher.sink([&](rx::Void) { ++begins; });
    auto tall = std::make_shared<Sized>(gfx::Size{300, 4000});
    scroll->setContent(tall);
    driver.settle();
    // Fitted, 4000 points would shrink to the view's 400 and leave nothing to scroll. Scale 1
    // gives the drag room.
    scroll->setZoomScale(1);
    scroll->setContentOffset({0, 0});
    driver.drag({150, 350}, {150, 100}, 0.1, 5);
    EXPECT_EQ(begins, 1);
    // The quick drag of 250 points in 0.1 s leaves the view moving after the release, so the end
    // is published only once it has come to rest.
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_EQ(ends, 0);
    driver.advance(3);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(scroll->isPinchZoomEnabled());
    scroll->setPinchZoomEnabled(false);
    EXPECT_FALSE(scroll->isPinchZoomEnabled());
}
