/*
 * Checks how views and layers animate: a change made in an animation block reaches the model at
 * once, while the presentation moves there over time. The tests set off an animation, step a clock
 * by hand and read the presentation, the completion calls or the drawn pixels at chosen moments.
 * They cover curves, delays, springs, key frames, transitions, constraints, gradients, hit testing
 * and what a replaced animation leaves behind. The clock and the main run loop outlive a single
 * test, so a test that installs its own clock or wake handler takes it out again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dispatch/Testing.hpp"
#include "ui/View.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;

// The curve is linear so that the values in between can be worked out: after 0.25 of 1 s, opacity
// has gone from 1 to 0.75 and x from 0 to 25.
TEST(Animation, BlockAnimatesPresentationAndCompletesOnce) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 100, 100});
    int calls = 0;
    bool finished = false;
    View::animate(1.0, 0, AnimationOptions::curveLinear, [&] {
        view->setAlpha(0);
        view->setFrame({100, 0, 100, 100});
    }, [&](bool f) { ++calls; finished = f; });
    // The model is at the end at once.
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_EQ(view->frame().origin.x, 100);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 1);
    time.advance(0.25);
    EXPECT_NEAR(view->layer()->presentation().opacity, 0.75, 1e-9);
    EXPECT_NEAR(view->presentationFrame().origin.x, 25, 1e-9);
    EXPECT_EQ(calls, 0);
    time.advance(0.75);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 0);
    EXPECT_FALSE(view->layer()->hasAnimations());
    // Time well past the end shows that the completion does not come again.
    time.advance(5);
    EXPECT_EQ(calls, 1);
}

TEST(Animation, CurvesDelayAndInterruption) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 10, 10});
    View::animate(1.0, 0.5, AnimationOptions::curveEaseIn, [&] { view->setAlpha(0); });
    time.advance(0.25);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 1);   // still waiting
    // The clock now stands at 1 s: 0.5 s of delay and 0.5 s of the animation. A linear fade would
    // show exactly 0.5 here, so a value above that tells the ease-in was used.
    time.advance(0.75);   // half way through an ease-in: less than half done
    double opacity = view->layer()->presentation().opacity;
    EXPECT_GT(opacity, 0.5);
    EXPECT_LT(opacity, 0.9);

    // Both completions write to one list, so it shows their order as well as their results.
    std::vector<bool> results;
    View::animate(1.0, [&] { view->setCenter({100, 100}); }, [&](bool f) { results.push_back(f); });
    time.advance(0.5);
    // A new animation of the same property takes over from where it shows now.
    View::animate(1.0, 0, AnimationOptions::curveLinear, [&] { view->setCenter({0, 0}); },
                  [&](bool f) { results.push_back(f); });
    // The replaced animation is reported unfinished as soon as the new one is added, without the
    // clock moving. A fatal check is used because the steps after it depend on the takeover.
    ASSERT_EQ(results, (std::vector<bool>{false}));
    double x = view->layer()->presentation().position.x;
    EXPECT_GT(x, 40);
    time.advance(0.5);
    // Half of a linear second from x to 0 leaves x / 2. Had the new animation begun at the model's
    // 100 instead, 50 would show.
    EXPECT_NEAR(view->layer()->presentation().position.x, x / 2, 1e-6);
    time.advance(0.5);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));

    // Removing animations reports them unfinished.
    bool removedFinished = true;
    View::animate(1.0, [&] { view->setAlpha(1); }, [&](bool f) { removedFinished = f; });
    // The completion runs inside this call: no time passes before the flag is read, and the
    // presentation is at the model's 1 straight away.
    view->removeAllAnimations();
    EXPECT_FALSE(removedFinished);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 1);
}

TEST(Animation, NothingToAnimateStillCompletes) {
    dispatch::testing::ManualTime time;
    int calls = 0;
    // The sum tells the outcomes apart: 1 is a single finished call, 2 would be a repeated one and
    // 100 an unfinished one.
    View::animate(1.0, [] {}, [&](bool f) { calls += f ? 1 : 100; });
    time.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(Animation, SpringSettlesAtTarget) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 10, 10});
    bool done = false;
    // The centre starts at x 5, so the target of 105 is a move of 100.
    View::animate(1.0, 0, 0.3, 0, 0, [&] { view->setCenter({105, 5}); }, [&](bool) { done = true; });
    double maxX = 0;
    // Twenty steps of 0.05 s cover the whole second. The overshoot lies somewhere between start
    // and end, so the largest x is gathered on the way; a look at the end alone would miss it.
    for (int i = 0; i < 20; ++i) {
        time.advance(0.05);
        maxX = std::max(maxX, view->layer()->presentation().position.x);
    }
    EXPECT_GT(maxX, 105);   // an under-damped spring overshoots
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().position.x, 105);
}

TEST(Animation, KeyframesFollowTheirSlices) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 10, 10});
    int calls = 0;
    // Start and length of a key frame are fractions of the whole duration. Opacity goes from 1 to
    // 0 in the first half and from 0 to 0.5 in the second, so 0.75 s shows 0.25. The model takes
    // the last key frame's value at once.
    View::animateKeyframes(1.0, 0, 0, [&] {
        View::addKeyframe(0, 0.5, [&] { view->setAlpha(0); });
        View::addKeyframe(0.5, 0.5, [&] { view->setAlpha(0.5); });
    }, [&](bool f) { calls += f; });
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5);
    time.advance(0.25);
    EXPECT_NEAR(view->layer()->presentation().opacity, 0.5, 1e-9);
    time.advance(0.25);
    EXPECT_NEAR(view->layer()->presentation().opacity, 0, 1e-9);
    time.advance(0.25);
    EXPECT_NEAR(view->layer()->presentation().opacity, 0.25, 1e-9);
    time.advance(0.25);
    EXPECT_EQ(calls, 1);
}

TEST(Animation, KeyframeHoldsTellWhenTheyEnd) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 10, 10});
    // The clock need not start at zero, so the times in the table are counted from here.
    const double start = dispatch::uptime();
    // Repeating every 4 s: holds 0-0.4, moves 0.4-1.2, holds 1.2-2.8 (two key frames
    // ending where the next starts, the second changing nothing), moves 2.8-4.
    View::animateKeyframes(4, 0, AnimationOptions::repeat, [&] {
        View::addKeyframe(0.1, 0.2, [&] { view->setAlpha(0.2); });
        View::addKeyframe(0.3, 0.2, [&] { view->setAlpha(0.2); });
        View::addKeyframe(0.7, 0.3, [&] { view->setAlpha(1); });
    });
    // During a hold the next change is the hold's end, and during a move it is the present moment.
    // Later cycles add their start: 9.3 is 1.3 into the third cycle, whose hold ends at 2.8,
    // giving 8 + 2.8 = 10.8.
    const struct {
        double at, next;
    } cases[] = {{0, 0.4}, {0.3, 0.4}, {0.5, 0.5}, {1.3, 2.8}, {2, 2.8}, {3, 3}, {4.1, 4.4}, {9.3, 10.8}};
    for (const auto& c : cases) {
        // The clock moves by a difference, so the table's absolute time is turned into the step
        // still to go.
        time.advance(start + c.at - dispatch::uptime());
        EXPECT_NEAR(view->layer()->nextPresentationChange() - start, c.next, 1e-9) << "at " << c.at;
    }
    // A curve over the whole cycle, or playing backwards, is not mapped: every frame may change.
    for (auto change : std::initializer_list<std::function<void(KeyframeAnimation&)>>{
             [](KeyframeAnimation& a) { a.timingFunction = TimingFunction::easeIn; },
             [](KeyframeAnimation& a) { a.autoreverses = true; }}) {
        KeyframeAnimation a("opacity");
        // The two equal values at the front would be a hold until 0.5; with either change applied,
        // the answer is the asked time itself.
        a.values = {0.0, 0.0, 1.0};
        a.duration = 1;
        change(a);
        EXPECT_DOUBLE_EQ(a.nextChange(0.2), 0.2);
    }
    // Discrete steps hold between their keys.
    KeyframeAnimation steps("opacity");
    // The four values sit at 0, 1, 2 and 3 s. From 1.5 the step at 2 s brings the same 0.5 again,
    // so the next visible change is the one at 3 s.
    steps.values = {0.0, 0.5, 0.5, 1.0};
    steps.duration = 3;
    steps.calculationMode = KeyframeAnimation::CalculationMode::discrete;
    EXPECT_DOUBLE_EQ(steps.nextChange(0.5), 1);
    EXPECT_DOUBLE_EQ(steps.nextChange(1.5), 3);
    EXPECT_DOUBLE_EQ(steps.nextChange(-1), 0) << "before it begins";
    view->layer()->removeAllAnimations();
    // Infinity stands for no change to come, which lets a caller take the smallest of several
    // times without a special case.
    EXPECT_TRUE(std::isinf(view->layer()->nextPresentationChange()));
}

TEST(Animation, TheAnimationsOfOneBlockBeginTogether) {
    // A clock that moves on every reading, as a real one does between two layers' animations.
    struct Creeping : dispatch::Clock {
        // Mutable because uptime() is const and still has to move the clock with each reading.
        mutable double now = 100;
        double uptime() const override { return now += 0.001; }
        double wallTime() const override { return 1.7e9 + now; }
        bool isManual() const override { return true; }
    };
    auto clock = std::make_shared<Creeping>();
    dispatch::setClock(clock);
    auto clip = View::make(gfx::Rect{0, 0, 100, 10});
    auto content = View::make(gfx::Rect{0, 0, 100, 10});
    clip->addSubview(content);
    for (bool keyframes : {false, true}) {
        // The clip's left edge goes from 0 to 60 while the content inside it goes from 0 to -60,
        // so on the screen the content should stand still. Begun at different readings of the
        // clock, the two would drift apart on the way.
        auto moves = [&] {
            clip->setFrame({60, 0, 40, 10});
            content->setFrame({-60, 0, 100, 10});
        };
        if (keyframes) View::animateKeyframes(1, 0, 0, [&] { View::addKeyframe(0, 1, moves); });
        else View::animate(1, moves);
        clock->now += 0.5;
        // Both presentations have to be taken at one moment; this clock would otherwise move on
        // between the two readings and spoil the comparison.
        Layer::FrozenTime frame;
        const auto a = clip->layer()->presentation(), b = content->layer()->presentation();
        // Position is the centre, so half the width is taken off to get each left edge. At half
        // way these are 30 and -30, and their sum is 0.
        EXPECT_NEAR(a.position.x - a.bounds.width() / 2 + b.position.x - b.bounds.width() / 2, 0, 1e-9) << "the content stays";
        // The second round needs the same start as the first, so the animations go before the
        // frames are put back.
        clip->layer()->removeAllAnimations();
        content->layer()->removeAllAnimations();
        clip->setFrame({0, 0, 100, 10});
        content->setFrame({0, 0, 100, 10});
    }
    // The clock is shared by the whole process, so the default returns before another test runs.
    dispatch::setClock(nullptr);
}

TEST(Animation, LayerAnimationsByKeyPath) {
    dispatch::testing::ManualTime time;
    auto layer = Layer::make();
    auto spin = std::make_shared<BasicAnimation>("transform.rotation.z");
    spin->toValue = 2 * M_PI;
    spin->duration = 1;
    spin->cumulative = true;
    spin->repeatCount = 3.4028235e38;
    layer->addAnimation(spin, "rotationAnimation");
    // Adding under a key already in use replaces what was there, so one key remains.
    layer->addAnimation(spin, "rotationAnimation");
    EXPECT_EQ(layer->animationKeys().size(), 1u);
    time.advance(0.25);
    auto t = layer->presentation().transform;
    // A quarter of a full turn is pi / 2. The angle is read back from the matrix, whose a and b
    // hold its cosine and sine.
    EXPECT_NEAR(std::atan2(t.b, t.a), M_PI / 2, 1e-6);
    time.advance(100);
    EXPECT_TRUE(layer->hasAnimations());   // endless

    auto fade = std::make_shared<KeyframeAnimation>("opacity");
    fade->values = {1.0, 0.2, 1.0};
    // The dip is reached at 0.8, so 0.4 s is half way from 1 to 0.2, which is 0.6. When the fade
    // has ended and been removed, the model's 1 shows again.
    fade->keyTimes = {0, 0.8, 1};
    fade->duration = 1;
    bool stopped = false;
    fade->didStop = [&](bool f) { stopped = f; };
    layer->addAnimation(fade, "pulse");
    time.advance(0.4);
    EXPECT_NEAR(layer->presentation().opacity, 0.6, 1e-9);
    time.advance(0.6);
    EXPECT_TRUE(stopped);
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 1);

    auto hold = std::make_shared<BasicAnimation>("opacity");
    hold->toValue = 0.0;
    hold->duration = 1;
    // Keeping the animation and filling forwards work together: one second past its end the layer
    // still shows 0. The model stays at 1 throughout, which is what removing the animation brings
    // back.
    hold->removedOnCompletion = false;
    hold->fillMode = FillMode::forwards;
    layer->addAnimation(hold, "hold");
    time.advance(2);
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0);
    layer->removeAnimation("hold");
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 1);
}

TEST(Animation, FadeTransitionCrossDissolvesOldAndNew) {
    dispatch::testing::ManualTime time;
    auto view = View::make(gfx::Rect{0, 0, 10, 10});
    view->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    bool done = false;
    View::transition(view, 1.0, AnimationOptions::transitionCrossDissolve | AnimationOptions::curveLinear,
                     [&] { view->setBackgroundColor(gfx::Color::rgba(0, 0, 1)); }, [&](bool f) { done = f; });
    time.advance(0.5);
    // The pixel is read from a drawn snapshot because the dissolve blends two pictures, while the
    // model's colour is already blue. Half way, red and blue each stand near 0.5.
    auto mid = view->snapshot(1).bitmap().colorAt(5, 5).value();
    EXPECT_NEAR(mid.red, 0.5, 0.1);
    EXPECT_NEAR(mid.blue, 0.5, 0.1);
    time.advance(0.5);
    EXPECT_TRUE(done);
    auto end = view->snapshot(1).bitmap().colorAt(5, 5).value();
    EXPECT_NEAR(end.blue, 1, 0.01);
    EXPECT_NEAR(end.red, 0, 0.01);
}

TEST(Animation, ConstraintChangesAnimateThroughLayoutIfNeeded) {
    dispatch::testing::ManualTime time;
    auto root = View::make(gfx::Rect{0, 0, 200, 100});
    auto bar = View::make();
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(bar);
    auto width = bar->widthAnchor().constraintEqualToConstant(20);
    LayoutConstraint::activate({width, bar->heightAnchor().constraintEqualToConstant(10),
                                bar->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                bar->topAnchor().constraintEqualTo(root->topAnchor())});
    // The first layout, outside a block, settles the bar at width 20 so that the animation has a
    // real frame to start from.
    root->layoutIfNeeded();
    width->setConstant(120);
    // Changing the constant moves nothing by itself; the layout inside the block sets the new
    // frame, and that is what animates. Width goes from 20 to 120, so it is 70 half way. The
    // centre goes from 10 to 60 and is then at 35, which keeps the left edge at 0.
    View::animate(1.0, 0, AnimationOptions::curveLinear, [&] { root->layoutIfNeeded(); });
    EXPECT_EQ(bar->frame().size.width, 120);
    time.advance(0.5);
    EXPECT_NEAR(bar->presentationFrame().size.width, 70, 1e-9);
    EXPECT_NEAR(bar->presentationFrame().origin.x, 0, 1e-9);
}

TEST(Animation, GradientColoursAndLocationsInterpolate) {
    dispatch::testing::ManualTime time;
    const gfx::Color red = gfx::Color::rgba(1, 0, 0), blue = gfx::Color::rgba(0, 0, 1);
    auto view = View::make(gfx::Rect{0, 0, 10, 100});
    auto gradient = GradientLayer::make();
    gradient->setFrame({0, 0, 10, 100});
    gradient->setColors({red, blue});
    gradient->setLocations({0.8, 1});
    view->layer()->addSublayer(gradient);

    auto colors = std::make_shared<BasicAnimation>("colors");
    colors->fromValue = std::vector<gfx::Color>{red, gfx::Color::rgba(0, 1, 0, 0)};
    colors->toValue = std::vector<gfx::Color>{blue, red};
    colors->duration = 1;
    gradient->addAnimation(colors, "colors");
    auto locations = std::make_shared<BasicAnimation>("locations");
    locations->fromValue = std::vector<double>{0, 0.2};
    // With no target given, the animation ends at the model's 0.8 and 1. A quarter of the way
    // through its 2 s, 0 has become 0.2 and 0.2 has become 0.4.
    locations->duration = 2;
    gradient->addAnimation(locations, "locations");

    time.advance(0.5);
    auto p = gradient->presentation();
    ASSERT_EQ(p.colors.size(), 2u);
    EXPECT_EQ(p.colors[0], gfx::Color::rgba(0.5, 0, 0.5, 1));
    EXPECT_EQ(p.colors[1], gfx::Color::rgba(0.5, 0.5, 0, 0.5));   // each component, alpha too
    ASSERT_EQ(p.locations.size(), 2u);
    EXPECT_NEAR(p.locations[0], 0.2, 1e-9);
    EXPECT_NEAR(p.locations[1], 0.4, 1e-9);
    // The model keeps what was set.
    EXPECT_EQ(gradient->colors(), (std::vector<gfx::Color>{red, blue}));

    time.advance(0.5);   // colours done; locations half way: 0.4 and 0.6
    auto image = view->snapshot(1);
    // The image is captured by reference, so after the later snapshot is assigned the same helper
    // reads the new one.
    auto pixel = [&](int y) { return image.bitmap().colorAt(5, y).value(); };
    // The view is 100 high, so y / 100 is the place on the gradient: 20 lies before the stop at
    // 0.4, 80 after the one at 0.6, and 50 midway between them.
    EXPECT_NEAR(pixel(20).red, 1, 0.02);
    EXPECT_NEAR(pixel(80).blue, 1, 0.02);
    EXPECT_NEAR(pixel(50).red, 0.5, 0.06);
    EXPECT_NEAR(pixel(50).blue, 0.5, 0.06);
    time.advance(1);
    image = view->snapshot(1);
    EXPECT_NEAR(pixel(50).red, 1, 0.02);   // back at the model's 0.8 and 1

    // Lists of different lengths cannot blend: the target shows at once.
    colors->fromValue = std::vector<gfx::Color>{red};
    // Two colours against one: the presentation is the two-colour target, though only a quarter of
    // the duration has passed.
    gradient->addAnimation(colors, "colors");
    time.advance(0.25);
    EXPECT_EQ(gradient->presentation().colors, (std::vector<gfx::Color>{blue, red}));
}

TEST(Animation, AnimatedViewsIgnoreTouchesUnlessAllowed) {
    ui::testing::Driver driver{{{200, 200}, 1, {}}};
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto back = View::make(gfx::Rect{0, 0, 200, 200});
    auto front = View::make(gfx::Rect{50, 50, 100, 100});
    auto inner = View::make(gfx::Rect{10, 10, 20, 20});
    controller->view()->addSubview(back);
    controller->view()->addSubview(front);
    front->addSubview(inner);
    auto root = controller->view();
    // Front stands at 50, 50, so this is 65, 65 in the root. It falls within inner, which covers
    // 60 to 80 both ways.
    const gfx::Point point = front->convert(gfx::Point{15, 15}, root.get());
    EXPECT_EQ(root->hitTest(point), inner);

    int taps = 0;
    // The recognizer sits on front while the taps land on inner, so a count also shows that a
    // touch on a subview reaches its parent's recognizer.
    front->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    struct Case {
        unsigned options;
        double delay;
        bool reaches;
    } cases[] = {
        {AnimationOptions::none, 0, false},
        {AnimationOptions::curveLinear, 0.5, false},   // waiting counts as animating
        {AnimationOptions::allowUserInteraction, 0, true},
        {AnimationOptions::allowUserInteraction | AnimationOptions::repeat, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        taps = 0;
        View::animate(1.0, c.delay, c.options, [&] { front->setAlpha(0.5); });
        // The whole subtree is passed by; the view behind gets the touch.
        EXPECT_EQ(root->hitTest(point), c.reaches ? inner : back);
        // Inner's corner at 60, 60 plus 5, 5 gives the point already used for the hit test.
        driver.tap(driver.frameInWindow(*inner).origin + gfx::Point{5, 5});
        driver.advance(0.2);
        EXPECT_EQ(taps, c.reaches ? 1 : 0);
        front->removeAllAnimations();
        // Alpha returns to 1 so that the next case has a change to animate.
        front->setAlpha(1);
        EXPECT_EQ(root->hitTest(point), inner);
    }

    // Once the animation ends the view takes touches again.
    taps = 0;
    View::animate(0.3, [&] { front->setCenter({100, 90}); });
    driver.advance(0.1);
    // The model's frame has already moved up by 10, so the point is converted anew instead of
    // reusing the one from above.
    EXPECT_EQ(root->hitTest(front->convert(gfx::Point{15, 15}, root.get())), back);
    driver.advance(0.3);
    EXPECT_EQ(root->hitTest(front->convert(gfx::Point{15, 15}, root.get())), inner);
    driver.tap(*inner);
    driver.advance(0.2);
    EXPECT_EQ(taps, 1);
}

// A view fed a new animation at every small step, faster than each one lasts (a
// progress bar): the animations it replaced leave nothing to run, and nothing
// to wake the loop, at the ends they would have had; the last one still ends.
TEST(Animation, ReplacedAnimationsLeaveNothingToRunAtTheirEnds) {
    dispatch::testing::ManualTime time;
    auto bar = View::make(gfx::Rect{0, 0, 0, 6});
    bool ended = false;
    // The steps are 0.01 s apart and each animation lasts 0.25 s, so an animation is replaced long
    // before its end. The loop closes at 0.5 s; the last animation began at 0.49 and is due to end
    // at 0.74.
    for (int tick = 1; tick <= 50; ++tick) {
        View::animate(0.25, 0, AnimationOptions::curveLinear, [&] { bar->setFrame({0, 0, tick * 2.0, 6}); },
                      [&](bool finished) { ended = finished; });
        time.advance(0.01);
    }
    int posts = 0;
    // The handler is set only now, so the posts counted are those made while time passes, not
    // those made by starting the animations.
    dispatch::RunLoop::main().setWakeHandler([&] { ++posts; });
    // This reaches 0.7 s, past the ends that many of the replaced animations would have had but
    // short of 0.74.
    time.advance(0.2);
    EXPECT_EQ(posts, 0) << "the replaced animations' ends";
    EXPECT_TRUE(bar->layer()->hasAnimations());
    time.advance(0.1);
    // The handler refers to a local of this test, so it has to go before the test returns.
    dispatch::RunLoop::main().setWakeHandler(nullptr);
    EXPECT_GT(posts, 0);
    // Replaced animations write false here; true can only come from the one that ran to its end.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(bar->layer()->hasAnimations());
    EXPECT_EQ(bar->layer()->presentation().bounds.size.width, 100);
}
