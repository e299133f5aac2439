/*
 * Exercises hit testing, gesture recognition, text focus and exclusive touch by feeding scripted
 * input into a window through a test driver. Input goes from the driver to the window, which picks
 * a view. The view's touch overrides log what it hears, while recognisers on it or its ancestors
 * call handlers that count or record states. Time moves under the driver's control, so a
 * recogniser that waits on time settles only once the test advances the clock. Tests therefore
 * advance between taps and then compare the counts with the log.
 */
#include <gtest/gtest.h>

#include "ui/GestureRecognizer.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

// Records touch callbacks by name in arrival order, so a test can tell a touch that ran its course
// ("began", "ended") from one a recogniser took over ("began", "cancelled").
class TouchLog : public View {
public:
    using View::View;
    std::vector<std::string> events;
    void touchesBegan(const Touches&, const Event&) override { events.push_back("began"); }
    void touchesMoved(const Touches&, const Event&) override { events.push_back("moved"); }
    void touchesEnded(const Touches&, const Event&) override { events.push_back("ended"); }
    void touchesCancelled(const Touches&, const Event&) override { events.push_back("cancelled"); }
};

// A 200 by 400 window with a logging view covering 50 to 150 on both axes, so (100, 100) is its
// centre. Members are destroyed in reverse order of declaration, so the driver outlives this
// struct's own references to the controller and target.
struct Scene {
    Driver driver{{{200, 400}, 1, {}}};
    std::shared_ptr<ViewController> controller = std::make_shared<ViewController>();
    std::shared_ptr<TouchLog> target;
    Scene() {
        driver.show(controller);
        target = View::make<TouchLog>(gfx::Rect{50, 50, 100, 100});
        controller->view()->addSubview(target);
    }
};

}  // namespace

TEST(HitTesting, PicksTopmostInteractiveViewAndConvertsPoints) {
    auto root = View::make(gfx::Rect{0, 0, 200, 200});
    auto a = View::make(gfx::Rect{10, 10, 100, 100});
    auto b = View::make(gfx::Rect{50, 50, 100, 100});
    auto inner = View::make(gfx::Rect{10, 10, 20, 20});
    root->addSubview(a);
    root->addSubview(b);
    b->addSubview(inner);
    // Both a and b contain (55, 55), and b wins because it was added later. In b's coordinates the
    // point is (5, 5), short of inner, which starts at 10. The next point becomes (15, 15) and
    // lands in inner.
    EXPECT_EQ(root->hitTest({55, 55}), b);
    EXPECT_EQ(root->hitTest({65, 65}), inner);
    EXPECT_EQ(root->hitTest({20, 20}), a);
    // Disabling or hiding b takes its whole subtree out of hit testing: inner is passed over too,
    // and the search falls through to a behind it.
    b->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({65, 65}), a);
    b->setUserInteractionEnabled(true);
    b->setHidden(true);
    EXPECT_EQ(root->hitTest({65, 65}), a);
    b->setHidden(false);
    root->bringSubviewToFront(a);
    EXPECT_EQ(root->hitTest({65, 65}), a);
    root->sendSubviewToBack(a);
    EXPECT_EQ(root->subviews().front(), a);
    EXPECT_EQ(root->hitTest({300, 300}), nullptr);

    // Conversion climbs to the common ancestor and down again. inner's origin is (10, 10) in b and
    // b's is (50, 50) in root, giving (60, 60). Two lines on, (5, 5) becomes (65, 65) in root and
    // then (55, 55) in a.
    EXPECT_EQ(inner->convert(gfx::Point{0, 0}, root.get()), (gfx::Point{60, 60}));
    EXPECT_EQ(root->convert(gfx::Point{60, 60}, inner.get()), (gfx::Point{0, 0}));
    EXPECT_EQ(inner->convert(gfx::Point{5, 5}, a.get()), (gfx::Point{55, 55}));
    // Scaled about its centre, b doubles: its (0, 0) moves to (0, 0) in root.
    b->setTransform(gfx::AffineTransform::makeScale(2, 2));
    EXPECT_EQ(b->convert(gfx::Point{0, 0}, root.get()), (gfx::Point{0, 0}));
    // b now spans 0 to 200 in root, so the point is inside it although its frame before the
    // transform ended at 150.
    EXPECT_EQ(root->hitTest({195, 195}), b);
    b->setBounds({20, 0, 100, 100});   // scrolled content
    EXPECT_EQ(inner->convert(gfx::Point{0, 0}, b.get()), (gfx::Point{10, 10}));
    // A bounds origin of 20 makes x = 20 the visible left edge of b, so that point now lands where
    // (0, 0) did. inner's place within b's own coordinates is unaffected.
    EXPECT_EQ(b->convert(gfx::Point{20, 0}, root.get()), (gfx::Point{0, 0}));

    root->setTag(1);
    inner->setTag(7);
    EXPECT_EQ(root->viewWithTag(7), inner);
    EXPECT_EQ(root->viewWithTag(9), nullptr);
    auto c = View::make();
    root->insertSubview(c, 0);
    EXPECT_EQ(root->subviews().front(), c);
    // The layer tree must mirror the view order, or drawing order and hit order would disagree.
    EXPECT_EQ(root->layer()->sublayers().front(), c->layer());
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
}

TEST(Gestures, TapCountsAndCancellingTheView) {
    Scene s;
    int singles = 0, doubles = 0;
    auto single = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++singles; });
    auto twice = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++doubles; });
    twice->numberOfTapsRequired = 2;
    // Makes the single tap hold back until the double tap has failed. Without it a double tap
    // would count as a single one too.
    single->requireToFail(twice);
    s.target->addGestureRecognizer(single);
    s.target->addGestureRecognizer(twice);

    s.driver.tap(*s.target);
    EXPECT_EQ(singles, 0);   // waits for the double tap to fail
    s.driver.advance(0.5);
    EXPECT_EQ(singles, 1);
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(s.target->events, (std::vector<std::string>{"began", "cancelled"}));

    s.driver.tap(*s.target, 2);
    s.driver.advance(0.5);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(singles, 1);

    // A tap outside reaches nobody; a tap again works after the last one settled.
    s.driver.tap(gfx::Point{10, 300});
    // Lets the pending taps run out, so that the next tap starts a new count and is not paired
    // with an earlier one.
    s.driver.advance(0.5);
    s.driver.tap(*s.target);
    s.driver.advance(0.5);
    EXPECT_EQ(singles, 2);

    // The double tap recogniser still cancels by default, but it fails here, so the view gets its
    // normal "ended".
    single->cancelsTouchesInView = false;
    s.target->events.clear();
    s.driver.tap(*s.target);
    s.driver.advance(0.5);
    EXPECT_EQ(s.target->events, (std::vector<std::string>{"began", "ended"}));
}

TEST(Gestures, LongPressOnTheManualClock) {
    Scene s;
    std::vector<GestureState> states;
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) { states.push_back(r.state()); });
    press->minimumPressDuration = 0.8;
    s.target->addGestureRecognizer(press);
    // Held for 0.5 s against a required 0.8 s, so the handler must not run at all, not even to
    // report a failure.
    s.driver.longPress(*s.target, 0.5);
    EXPECT_TRUE(states.empty());
    s.driver.touch(TouchPhase::began, {100, 100});
    s.driver.advance(0.79);
    EXPECT_TRUE(states.empty());
    // Brings the hold to 0.81 s, just past the threshold. The press begins while the finger is
    // still down, and lifting it only adds the ended state.
    s.driver.advance(0.02);
    EXPECT_EQ(states, (std::vector<GestureState>{GestureState::began}));
    s.driver.touch(TouchPhase::ended, {100, 100});
    EXPECT_EQ(states, (std::vector<GestureState>{GestureState::began, GestureState::ended}));
}

TEST(Gestures, PanTranslationVelocityPinchAndSwipe) {
    Scene s;
    std::vector<gfx::Point> translations;
    std::vector<GestureState> states;
    gfx::Point velocity;
    // Declared before it is assigned because the handler uses it. The capture is by reference; a
    // copy taken at that moment would hold a null pointer.
    std::shared_ptr<PanGestureRecognizer> pan;
    pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        states.push_back(r.state());
        translations.push_back(pan->translation(s.target.get()));
        if (r.state() == GestureState::changed) velocity = pan->velocity(nullptr);
    });
    s.target->addGestureRecognizer(pan);
    s.driver.drag({60, 60}, {140, 100}, 0.4, 8);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), GestureState::began);
    EXPECT_EQ(states.back(), GestureState::ended);
    EXPECT_EQ(translations.back(), (gfx::Point{80, 40}));
    // 80 points across and 40 down in 0.4 s give 200 and 100 points per second.
    EXPECT_NEAR(velocity.x, 200, 1e-6);
    EXPECT_NEAR(velocity.y, 100, 1e-6);

    // setTranslation resets the reference mid-gesture.
    translations.clear();
    // Drops the first handler, which would otherwise keep appending its own translations to the
    // same vector.
    pan->removeAllTargets();
    pan->addTarget([&](GestureRecognizer& r) {
        if (r.state() == GestureState::began) pan->setTranslation({0, 0}, nullptr);
        translations.push_back(pan->translation(nullptr));
    });
    s.driver.drag({60, 60}, {120, 60}, 0.3, 6);
    EXPECT_EQ(translations.front(), (gfx::Point{0, 0}));
    // Six steps cover 60 points, 10 each. The pan begins after the first step and is reset there,
    // which leaves 50.
    EXPECT_EQ(translations.back(), (gfx::Point{50, 0}));
    s.target->removeGestureRecognizer(pan);

    double scale = 0;
    auto pinch = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& r) {
        scale = static_cast<PinchGestureRecognizer&>(r).scale;
    });
    s.target->addGestureRecognizer(pinch);
    s.driver.pinch({100, 100}, 20, 60);
    // The scale is relative to the start of the pinch: 60 / 20 = 3. The handler overwrites it on
    // each call, so the last value is the one checked.
    EXPECT_NEAR(scale, 3, 1e-9);
    s.target->removeGestureRecognizer(pinch);

    int lefts = 0;
    auto swipe = std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { ++lefts; });
    swipe->direction = swipeLeft;
    s.target->addGestureRecognizer(swipe);
    s.driver.drag({140, 100}, {60, 100}, 0.2, 4);
    EXPECT_EQ(lefts, 1);
    // The same stroke reversed must leave the count at 1, since the recogniser accepts only its
    // set direction.
    s.driver.drag({60, 100}, {140, 100}, 0.2, 4);
    EXPECT_EQ(lefts, 1);
}

TEST(Gestures, SeveralRecognisersAndFocus) {
    Scene s;
    int taps = 0, presses = 0;
    s.target->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    s.target->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) {
        // The handler also runs when the press ends, so counting only the began state gives one
        // per press.
        if (r.state() == GestureState::began) ++presses;
    }));
    s.driver.tap(*s.target);
    s.driver.longPress(*s.target);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(presses, 1);

    // Disabled interaction hides the view from touches.
    s.target->setUserInteractionEnabled(false);
    s.driver.tap(*s.target);
    EXPECT_EQ(taps, 1);
}

namespace {
// A minimal text target: it opts in to focus and appends what it is given. Returning true reports
// the text as handled.
class Field : public View {
public:
    using View::View;
    std::string text;
    bool canBecomeFirstResponder() const override { return true; }
    bool insertText(const std::string& t) override {
        text += t;
        return true;
    }
};
}  // namespace

TEST(Gestures, TextGoesToTheFirstResponder) {
    Scene s;
    auto field = View::make<Field>(gfx::Rect{0, 0, 50, 20});
    s.controller->view()->addSubview(field);
    // Nothing has focus yet, so the text has no receiver and the driver reports false.
    EXPECT_FALSE(s.driver.typeText("lost"));
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(s.driver.typeText("héllo"));
    EXPECT_EQ(field->text, "héllo");
    // Leaving the hierarchy must also give up focus, or the window would go on naming a detached
    // view as its first responder.
    field->removeFromSuperview();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(s.driver.window()->firstResponder(), nullptr);
}

namespace {
// Lets only recognisers attached to itself begin, so an ancestor's tap cannot take over a touch
// that lands here.
class Refuses : public TouchLog {
public:
    using TouchLog::TouchLog;
    bool gestureRecognizerShouldBegin(GestureRecognizer& r) override { return r.view() == this; }
};
}  // namespace

TEST(Gestures, HitViewCanRefuseAncestorsRecognisersAndExclusiveTouch) {
    Scene s;
    int outer = 0;
    s.controller->view()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++outer; }));
    auto control = View::make<Refuses>(gfx::Rect{10, 200, 50, 50});
    s.controller->view()->addSubview(control);
    s.driver.tap(*control);
    EXPECT_EQ(outer, 0);
    // With the ancestor's tap refused, nothing cancels the touch and the view sees it through to
    // the end.
    EXPECT_EQ(control->events, (std::vector<std::string>{"began", "ended"}));
    s.driver.tap(gfx::Point{150, 300});
    EXPECT_EQ(outer, 1);

    // While an exclusive-touch view is touched, other touches are ignored.
    s.target->setExclusiveTouch(true);
    s.target->events.clear();
    // The control's log still holds its earlier tap, which would spoil the check that it stays
    // empty.
    control->events.clear();
    s.driver.touch(TouchPhase::began, {100, 100});
    auto other = std::make_shared<Touch>();
    // A second touch built by hand at (30, 220), inside the control's frame of (10, 200, 50, 50),
    // while the first is still down on the target.
    other->windowLocation = other->previousWindowLocation = {30, 220};
    Event event{{other}, 0};
    s.driver.window()->sendEvent(event);
    s.driver.touch(TouchPhase::ended, {100, 100});
    // The outer tap took the touch from the target; the control saw nothing.
    EXPECT_EQ(s.target->events, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(outer, 2);
    EXPECT_TRUE(control->events.empty());
}
