/*
 * Exercises helpers for views, controllers, permissions, cells and capture hiding against a test
 * driver that lays out, animates and renders a window. A test builds a small hierarchy, calls a
 * helper, lets the driver settle or advance its clock, and then reads frames, pixels or controller
 * state. Layout, animation and main-queue work become visible after that driver step, so its place
 * before the expectations matters. Nib and storyboard registrations are shared by the process, so
 * tests that add them remove them before ending.
 */
#include <gtest/gtest.h>

#include "QuorUtils/UI/ScreenshotInvincibleContainer.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "Support.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Presentation.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/Views.hpp"

using namespace QuorUtils;
using ui::testing::Driver;

namespace {

// A 300 by 400 window at scale 1, so points and pixels coincide in rendered images. The driver is
// declared first: it is built before the controller it shows and destroyed after this struct's
// reference to that controller is released.
struct Scene {
    Driver driver{{{300, 400}, 1, {}}};
    std::shared_ptr<ui::ViewController> controller = std::make_shared<ui::ViewController>();
    Scene() { driver.show(controller); }
    const std::shared_ptr<ui::View>& root() { return controller->view(); }
};

// A coordinate without a colour reads as clear. A test that expects clear should therefore pick a
// point inside the image, or it would pass for the wrong reason.
gfx::Color at(const gfx::Image& image, int x, int y) {
    return image.bitmap().colorAt(x, y).value_or(gfx::Color::clear());
}

// Each channel, alpha included, may differ by the tolerance. The default 0.02 is about five steps
// of a 0 to 255 channel, enough for rounding while rendering.
bool near(const gfx::Color& a, const gfx::Color& b, double tolerance = 0.02) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

// A nested type shows that className of a type keeps the enclosing class, "Outer.Inner", while
// className of an object gives the last part, "Inner". The virtual destructor makes the type
// polymorphic, so its runtime type can be looked up through a reference.
struct Outer {
    struct Inner {
        virtual ~Inner() = default;
    };
};

// These two differ in nothing but their type. Their names matter, because helpers turn them into
// storyboard names and scene identifiers that the tests match as strings.
class EditorVC : public ui::ViewController {};
class OtherVC : public ui::ViewController {};

} // namespace

TEST(UIKitExtensions, HexColourTable) {
    struct Case {
        std::string text;
        int r, g, b;
    };
    // The text is read as one hexadecimal number and its low 24 bits are split into red, green and
    // blue. FFF is therefore 0x000FFF: red 0, green 0x0F or 15, blue 255. Text without leading
    // digits reads as zero and gives black, not an error.
    for (const auto& c : std::vector<Case>{
             {"#785CE6", 120, 92, 230},
             {"785CE6", 120, 92, 230},
             {"#5CBDE6", 92, 189, 230},
             {"", 0, 0, 0},
             {"#", 0, 0, 0},
             {"hello", 0, 0, 0},
             {"FFF", 0, 15, 255},                            // shorthand is not expanded
             {"11223344", 0x22, 0x33, 0x44},                 // RR dropped
             {"  0x785CE6", 120, 92, 230},                   // the scanner skips spaces and 0x
             {"#12zz", 0, 0, 0x12},                          // stops at the first non-digit
             {"FFFFFFFFFFFFFFFFFF102030", 0x10, 0x20, 0x30}, // past 64 bits: the low 24 stay
         }) {
        SCOPED_TRACE(c.text);
        const gfx::Color color = makeColor(c.text, 0.5);
        EXPECT_NEAR(color.red, c.r / 255.0, 1e-9);
        EXPECT_NEAR(color.green, c.g / 255.0, 1e-9);
        EXPECT_NEAR(color.blue, c.b / 255.0, 1e-9);
        EXPECT_DOUBLE_EQ(color.alpha, 0.5);
    }
    // Whole-number channels are divided by 255, so 51 becomes 0.2.
    EXPECT_EQ(makeColor(255, 0, 51, 0.25), gfx::Color::rgba(1, 0, 0.2, 0.25));
}

TEST(UIKitExtensions, ConstraintCopiesAndAnchorHelpers) {
    auto parent = ui::View::make(gfx::Rect{0, 0, 200, 100});
    auto child = ui::View::make();
    parent->addSubview(child);
    // The helper activates the constraint it returns; 5 is the constant and 750 the priority.
    auto source = equal(child->widthAnchor(), parent->widthAnchor(), 5, 750);
    source->setIdentifier("width");
    // The copy changes the multiplier and keeps the items, constant, priority and identifier, but
    // it starts inactive. A caller that swaps the two has to deactivate the source, since for the
    // 200-point parent one asks for a width of 205 and the other for 405.
    auto copy = withMultiplier(*source, 2);
    EXPECT_TRUE(source->isActive());
    EXPECT_FALSE(copy->isActive());
    EXPECT_EQ(copy->identifier(), "width");
    EXPECT_EQ(copy->priority(), 750);
    EXPECT_EQ(copy->multiplier(), 2);
    EXPECT_EQ(copy->constant(), 5);
    EXPECT_EQ(copy->secondItem(), std::static_pointer_cast<ui::LayoutItem>(parent));

    auto fixed = child->heightAnchor().constraintEqualToConstant(30);
    // A constant constraint has no second item, and the copy must carry that absence over together
    // with the matching notAnAttribute.
    auto fixedCopy = withMultiplier(*fixed, 3);
    EXPECT_FALSE(fixedCopy->secondItem());
    EXPECT_EQ(fixedCopy->secondAttribute(), ui::LayoutAttribute::notAnAttribute);

    auto min = greaterOrEqual(child->heightAnchor(), 40.0, 999);
    EXPECT_TRUE(min->isActive());
    EXPECT_EQ(min->relation(), ui::LayoutRelation::greaterThanOrEqual);
    EXPECT_EQ(min->priority(), 999);
    // Unlike equal and greaterOrEqual, this one just builds the constraint and leaves activation
    // to the caller.
    auto made = makeConstraint(child, ui::LayoutAttribute::width, ui::LayoutRelation::equal, nullptr,
                               ui::LayoutAttribute::notAnAttribute, 1, 12);
    EXPECT_FALSE(made->isActive());
}

TEST(UIKitExtensions, ClassNamesLayersAndImages) {
    EXPECT_EQ(className<Outer::Inner>(), "Outer.Inner");
    Outer::Inner inner;
    EXPECT_EQ(className(inner), "Inner");
    EXPECT_EQ(className<EditorVC>(), "EditorVC");
    std::shared_ptr<ui::ViewController> vc = std::make_shared<EditorVC>();
    EXPECT_EQ(className(*vc), "EditorVC");

    auto layer = ui::Layer::make();
    disableImplicitAnimations(*layer);
    EXPECT_EQ(layer->actions().size(), 6u);
    // The entry must exist and hold a null action. Testing for the key first also keeps at() from
    // being called for a missing one.
    EXPECT_TRUE(layer->actions().count("position") && !layer->actions().at("position"));

    auto gradient = makeGradientLayer({gfx::Color::black(), gfx::Color::whiteColor()}, {0, 0}, {1, 1});
    EXPECT_EQ(gradient->colors().size(), 2u);
    EXPECT_EQ(gradient->endPoint(), (gfx::Point{1, 1}));

    // An empty image has no pixels to build a context from, so callers must test the result before
    // using it.
    EXPECT_FALSE(makeBitmapContext(gfx::Image{}));
    auto image = gfx::ImageRenderer({4, 3}, 1).image([](gfx::Canvas& c) {
        c.setFillColor(gfx::Color::rgba(0, 1, 0));
        c.fillRect({0, 0, 4, 3});
    });
    auto bitmap = makeBitmapContext(image);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), 4);
    EXPECT_TRUE(near(bitmap->colorAt(2, 2).value(), gfx::Color::rgba(0, 1, 0)));
}

TEST(UIKitExtensions, WindowsAndRoot) {
    // This has to come before the scene, while no window exists. A driver kept alive by an earlier
    // test would make it fail.
    EXPECT_FALSE(rootViewController());
    Scene s;
    EXPECT_EQ(firstWindow(), s.driver.window());
    EXPECT_EQ(rootViewController(), s.controller);
}

TEST(UIKitExtensions, PermissionPromptsAskOnceAndRemember) {
    ScratchDefaults defaults;
    Scene s;
    auto& permissions = ui::Permissions::shared();
    int prompts = 0;
    std::function<void(bool)> pending;
    permissions.setPrompt([&](ui::PermissionKind, std::function<void(bool)> answer) {
        ++prompts;
        pending = std::move(answer);
    });

    // Already decided: answered at once, on this thread, without a prompt.
    permissions.setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
    std::optional<bool> tracking;
    requestTrackingAuthorization([&](bool granted) { tracking = granted; });
    EXPECT_EQ(tracking, false);
    permissions.setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::authorized);
    std::optional<bool> camera;
    requestCaptureAccess(CaptureMediaType::video, [&](bool granted) { camera = granted; });
    EXPECT_EQ(camera, true);
    EXPECT_EQ(prompts, 0);

    // Undecided: the prompt asks; the answer arrives on the main queue and is kept.
    permissions.setStatus(ui::PermissionKind::microphone, ui::AuthorizationStatus::notDetermined);
    std::optional<bool> microphone;
    requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { microphone = granted; });
    ASSERT_EQ(prompts, 1);
    pending(true);
    // The reply has been given, yet the caller has not heard it: delivery waits in the main queue
    // until settle runs it.
    EXPECT_FALSE(microphone);
    s.driver.settle();
    EXPECT_EQ(microphone, true);
    microphone.reset();
    // The stored answer now takes the short path, so the callback runs before the call returns and
    // the prompt count stays at 1.
    requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { microphone = granted; });
    EXPECT_EQ(microphone, true);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(currentTrackingStatus(), ui::AuthorizationStatus::denied);
    // The permissions object is shared and the prompt captures locals of this test by reference,
    // so it has to be cleared before they go out of scope.
    permissions.setPrompt(nullptr);
}

TEST(ViewHelpers, PinningInsetsAndOrder) {
    Scene s;
    auto a = ui::View::make();
    auto b = ui::View::make();
    addSubview(*s.root(), a, LayoutEdgeInsets::zero());
    // The insets are top, left, bottom, right. With 10, 20, 30, 40 the origin becomes 20, 10 and
    // the size 240 by 360. Index 0 places the view at the front of the subview list, below the one
    // added earlier.
    insertSubview(*s.root(), b, 0, {10.0, 20.0, 30.0, 40.0});
    EXPECT_EQ(s.root()->subviews().back(), a);
    EXPECT_EQ(s.root()->subviews().front(), b);
    s.driver.settle();
    EXPECT_EQ(a->frame(), (gfx::Rect{0, 0, 300, 400}));
    EXPECT_EQ(b->frame(), (gfx::Rect{20, 10, 300 - 20 - 40, 400 - 10 - 30}));
    for (const auto& c : b->constraints())
        EXPECT_EQ(c->priority(), ui::LayoutPriority::required);

    // Only the set edges are pinned.
    auto c = ui::View::make();
    s.root()->addSubview(c);
    // Counting before and after isolates what pinEdges adds to this view: one constraint for each
    // edge that has a value, here top and right.
    const auto before = c->constraints().size();
    LayoutEdgeInsets insets;
    insets.top = 8;
    insets.right = 16;
    pinEdges(*c, *s.root(), insets);
    auto cs = c->constraints();
    ASSERT_EQ(cs.size() - before, 2u);
    // Two pinned edges fix a corner but no size, so width and height are added. The x position
    // follows from the right edge: 300 - 16 - 50 = 234.
    setSize(*c, LayoutSize{50.0, 20.0});
    s.driver.settle();
    EXPECT_EQ(c->frame(), (gfx::Rect{300 - 16 - 50, 8, 50, 20}));

    // Right to left: leading is the right edge, so the margins swap sides.
    ui::testing::BrokenConstraints broken;
    auto d = ui::View::make();
    s.root()->setSemanticContentAttribute(ui::SemanticContentAttribute::forceRightToLeft);
    d->setSemanticContentAttribute(ui::SemanticContentAttribute::forceRightToLeft);
    // Left acts as the leading edge here: the 10 is measured from the right side of the root, so
    // the view starts at 300 - 10 - 40 = 250.
    LayoutEdgeInsets lead;
    lead.left = 10;
    lead.top = 0;
    s.root()->addSubview(d);
    pinEdges(*d, *s.root(), lead);
    setSize(*d, LayoutSize{40.0, 10.0});
    s.driver.settle();
    EXPECT_EQ(d->frame(), (gfx::Rect{300 - 10 - 40, 0, 40, 10}));
    // The views laid out before the switch follow it: their left and right insets trade places.
    EXPECT_EQ(a->frame(), (gfx::Rect{0, 0, 300, 400}));
    EXPECT_EQ(b->frame(), (gfx::Rect{40, 10, 300 - 20 - 40, 400 - 10 - 30}));
    EXPECT_EQ(c->frame(), (gfx::Rect{16, 8, 50, 20}));
    // An empty list shows that the change of direction was solved without having to drop a
    // constraint.
    EXPECT_EQ(broken.list, std::vector<std::string>{});
    EXPECT_TRUE(isRightToLeft(*d));
    // The answer comes from the view's own attribute, which c has not been given. Its frame was
    // mirrored all the same, because its edges are tied to the root.
    EXPECT_FALSE(isRightToLeft(*c));
}

TEST(ViewHelpers, AspectFitSizesAndPriorities) {
    struct Case {
        double ratio;
        gfx::Rect expected;
    };
    // The ratio is width over height, tried in a 300 by 200 container. Ratio 1 is limited by the
    // height: 200 by 200 with 50 left on each side. Ratio 3 is limited by the width: 300 by 100
    // with 50 above and below. Ratio 1.5 matches the container and fills it.
    for (const auto& c :
         std::vector<Case>{{1, {50, 0, 200, 200}}, {3, {0, 50, 300, 100}}, {1.5, {0, 0, 300, 200}}}) {
        Scene s;
        auto container = ui::View::make(gfx::Rect{0, 0, 300, 200});
        s.root()->addSubview(container);
        auto content = ui::View::make();
        addSubviewAspectFit(*container, content, c.ratio);
        s.driver.settle();
        EXPECT_EQ(content->frame(), c.expected) << c.ratio;
    }

    Scene s;
    auto v = ui::View::make();
    s.root()->addSubview(v);
    // The pair holds the width and height constraints; a dimension that was not given yields null,
    // so callers must check before using either.
    auto [w, h] = setSize(*v, LayoutSize{std::optional<double>(24), std::nullopt});
    EXPECT_TRUE(w);
    EXPECT_FALSE(h);
    // A required height beats a 750 one.
    setSize(*v, LayoutSize{std::nullopt, std::optional<double>(10)}, ui::LayoutPriority::defaultHigh);
    // The earlier height of 10 stays in place. Calling setSize again adds a constraint instead of
    // replacing one, and the priority decides which of them wins.
    setSize(*v, LayoutSize{std::nullopt, std::optional<double>(30)});
    s.driver.settle();
    EXPECT_EQ(v->frame().size, (gfx::Size{24, 30}));

    auto wide = ui::View::make();
    s.root()->addSubview(wide);
    setSize(*wide, LayoutSize{std::nullopt, std::optional<double>(30)});
    // The multiplier is width over height, so the fixed height of 30 leads to a width of 60.
    auto ratio = setAspectRatio(*wide, 2);
    EXPECT_EQ(ratio->multiplier(), 2);
    EXPECT_TRUE(ratio->isActive());
    s.driver.settle();
    EXPECT_EQ(wide->frame().size, (gfx::Size{60, 30}));
}

TEST(ViewHelpers, CornersGradientsAndLines) {
    Scene s;
    auto v = ui::View::make(gfx::Rect{0, 0, 100, 40});
    s.root()->addSubview(v);
    // With no radius given, half of the 40-point height is used, so the view needs its size before
    // this call.
    setCornerRadius(*v);
    EXPECT_EQ(v->layer()->cornerRadius(), 20);
    EXPECT_TRUE(v->clipsToBounds());
    EXPECT_EQ(v->layer()->maskedCorners(), ui::layerAllCorners);
    // A second call overwrites both the radius and the set of rounded corners from the first.
    setCornerRadius(*v, 6, ui::layerMinXMinYCorner);
    EXPECT_EQ(v->layer()->maskedCorners(), unsigned(ui::layerMinXMinYCorner));

    auto first = addGradient(*v, {gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 0, 1)}, {0, 0.5}, {1, 0.5});
    auto second = addGradient(*v, {gfx::Color::black(), gfx::Color::black()}, {0, 0}, {0, 1});
    EXPECT_EQ(v->layer()->sublayers().front(), second); // each goes below the others
    // With the black gradient gone and the corners square again, the snapshot shows the red to
    // blue one alone.
    second->removeFromSuperlayer();
    setCornerRadius(*v, 0);
    auto image = v->snapshot(1);
    // Gradient points are fractions of the layer: 0 to 1 at height 0.5 runs left to right, so red
    // is expected near x 2 and blue near x 97.
    EXPECT_GT(at(image, 2, 20).red, 0.9);
    EXPECT_GT(at(image, 97, 20).blue, 0.9);

    // A gradient outline: the inside stays clear.
    auto framed = ui::View::make(gfx::Rect{0, 0, 60, 60});
    framed->setBackgroundColor(gfx::Color::whiteColor());
    addGradientBorder(*framed, gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 0, 1), 0, 4, {0, 0.5},
                      {1, 0.5});
    auto outline = framed->snapshot(1);
    // The border is 4 points wide, so x 1 falls on its red end, while the centre at 30, 30 keeps
    // the white background.
    EXPECT_GT(at(outline, 1, 30).red, 0.9);
    EXPECT_TRUE(near(at(outline, 30, 30), gfx::Color::whiteColor()));

    auto line = addBottomLine(*v, 5);
    // The line is one point high at the bottom, so y is 40 - 1 = 39. The 5 is its left offset, and
    // its width equals the scene's 300 points, not the view's 100.
    EXPECT_EQ(line->frame(), (gfx::Rect{5, 39, 300, 1}));
    removeAllSubviews(*v);
    EXPECT_TRUE(v->subviews().empty());
}

TEST(ViewHelpers, TapActionAddedTwiceRunsTheNewestOnce) {
    Scene s;
    auto v = ui::View::make(gfx::Rect{10, 10, 100, 100});
    // Interaction starts switched off to show that addTapAction turns it on; without that the tap
    // would not reach the view.
    v->setUserInteractionEnabled(false);
    s.root()->addSubview(v);
    std::vector<std::string> ran;
    addTapAction(v, [&] { ran.push_back("first"); });
    // Adding again replaces the recognizer of the first call, which keeps a view that is
    // configured repeatedly from running several actions per tap.
    addTapAction(v, [&] { ran.push_back("second"); });
    EXPECT_TRUE(v->isUserInteractionEnabled());
    EXPECT_EQ(v->gestureRecognizers().size(), 1u);
    s.driver.tap(*v);
    // The wait gives a late or repeated recognition time to show up in the list.
    s.driver.advance(0.5);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST(ViewHelpers, SpinnerFadesRotationAndInteractionOnTheClock) {
    Scene s;
    auto v = ui::View::make(gfx::Rect{0, 0, 100, 100});
    s.root()->addSubview(v);
    // The first call creates the spinner and later calls for the same view return it. That is how
    // start and stop find it when they are given just the view.
    auto spinner = activityIndicator(v);
    EXPECT_EQ(activityIndicator(v), spinner);
    startActivityIndicator(v);
    s.driver.settle();
    EXPECT_TRUE(spinner->isAnimating());
    // An origin of 40, 40 in a 100-point view means a centred spinner 20 points wide and high:
    // (100 - 20) / 2 = 40.
    EXPECT_EQ(spinner->frame().origin, (gfx::Point{40, 40}));
    stopActivityIndicator(v);
    EXPECT_TRUE(spinner->isHidden());

    disableInteraction(v, 2);
    EXPECT_FALSE(v->isUserInteractionEnabled());
    // The block lasts 2 s: at 1.9 the view is still disabled, at 2.1 it accepts input again.
    s.driver.advance(1.9);
    EXPECT_FALSE(v->isUserInteractionEnabled());
    s.driver.advance(0.2);
    EXPECT_TRUE(v->isUserInteractionEnabled());

    int done = 0;
    // The fade lasts 1 s after a delay of 0.5 s. The view's own alpha drops to 0 at once and the
    // visible value lives in the presentation layer: 1.0 s in, the fade is half done at 0.5, and
    // completion comes at 1.5 s.
    fadeOut(v, 1, 0.5, [&](bool) { ++done; });
    EXPECT_EQ(v->alpha(), 0);
    s.driver.advance(1.0);
    EXPECT_NEAR(v->layer()->presentation().opacity, 0.5, 0.05);
    s.driver.advance(0.6);
    EXPECT_EQ(done, 1);
    fadeIn(v, 0.2);
    s.driver.advance(0.3);
    EXPECT_EQ(v->layer()->presentation().opacity, 1);

    startRotating(*v);
    // The animation is stored under a fixed key, so a second start does not stack another rotation
    // on top.
    startRotating(*v);
    EXPECT_EQ(v->layer()->animationKeys(), std::vector<std::string>{"rotationAnimation"});
    s.driver.advance(1.25);
    auto angle = std::get<double>(*ui::Layer::value(v->layer()->presentation(), "transform.rotation.z"));
    // The remainder drops whole turns from the angle, which leaves a quarter turn, pi / 2, to
    // compare.
    EXPECT_NEAR(std::remainder(angle, 2 * 3.141592653589793), 3.141592653589793 / 2, 1e-3);
}

TEST(ViewHelpers, QueryValues) {
    struct Case {
        std::string url, name;
        std::optional<std::string> value;
    };
    // The first of several equal names wins, names are case-sensitive and percent escapes are
    // decoded. A name without an equals sign gives no value, just like an absent one, so a caller
    // cannot tell these two apart.
    for (const auto& c : std::vector<Case>{
             {"app://open?id=1&id=2", "id", "1"},
             {"app://open?flag&x=y", "flag", std::nullopt},
             {"app://open?Id=1", "id", std::nullopt},
             {"app://open", "id", std::nullopt},
             {"https://h.example/p?q=a%20b", "q", "a b"},
         }) {
        auto url = core::URL::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(queryValue(*url, c.name), c.value) << c.url;
    }
}

TEST(ViewHelpers, ScreensByClassNameAndTopController) {
    // The first name is the storyboard and the second the scene in it. The no-argument instantiate
    // derives both from the class name, so they have to be spelled like the class.
    ui::Storyboard::registerScene("EditorVC", "EditorVC", [] { return std::make_shared<EditorVC>(); });
    ui::Storyboard::registerInitial("Main", [] { return std::make_shared<OtherVC>(); });
    // This scene builds the wrong class on purpose, to reach the type check tested below.
    ui::Storyboard::registerScene("Main", "Wrong", [] { return std::make_shared<OtherVC>(); });
    EXPECT_TRUE(instantiate<EditorVC>());
    // The leading plus selects the storyboard's initial controller, so the identifier plays no
    // part.
    EXPECT_TRUE((instantiate<OtherVC>("+Main", "ignored")));
    EXPECT_EQ(storyboardIdentifier<EditorVC>(), "EditorVC");
    // Death tests run the statement in a child process, so the registrations here survive each
    // one. The expected text is a regular expression, which is why .* can stand for the class name
    // that was found.
    EXPECT_DEATH(instantiate<OtherVC>(), "no storyboard named \"OtherVC\"");
    EXPECT_DEATH((instantiate<EditorVC>("Main", "Wrong")), "is a .*, not a EditorVC");
    EXPECT_DEATH((instantiate<EditorVC>("Main", "Missing")), "has no scene \"Missing\"");

    Scene s;
    auto first = std::make_shared<EditorVC>();
    auto second = std::make_shared<OtherVC>();
    EXPECT_EQ(topViewController(), s.controller);
    presentFullScreen(s.controller, first, true);
    EXPECT_EQ(first->modalPresentationStyle, ui::ModalPresentationStyle::fullScreen);
    // The animated presentation needs time to finish before first presents something itself.
    s.driver.advance(0.5);
    bool done = false;
    // Without animation the completion runs before the call returns, so done can be checked
    // straight away.
    presentOverCurrentContext(first, second, false, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(second->modalTransitionStyle, ui::ModalTransitionStyle::crossDissolve);
    EXPECT_EQ(topViewController(), second);
    EXPECT_EQ(topViewController(first), second);
    // Since first is presenting second, dismissing through first removes second and leaves first
    // on screen.
    ui::dismiss(first, false);
    EXPECT_EQ(topViewController(), first);
    ui::Storyboard::unregister("EditorVC");
    ui::Storyboard::unregister("Main");
}

TEST(CaptureHiddenContainer, LeftOutOfCapturesButShownOnScreen) {
    Scene s;
    s.root()->setBackgroundColor(gfx::Color::whiteColor());
    auto holder = ui::View::make(gfx::Rect{50, 50, 100, 100});
    s.root()->addSubview(holder);
    auto secret = ui::View::make(gfx::Rect{0, 0, 100, 100});
    secret->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    auto button = ui::View::make(gfx::Rect{10, 10, 30, 30});
    secret->addSubview(button);
    holder->addSubview(secret);

    // The view is taken out of its superview and put back inside a container in the same place, so
    // the container has to be fetched from the holder and the frame in the window must not change.
    protectFromScreenCapture(secret);
    auto container = std::dynamic_pointer_cast<ScreenshotInvincibleContainer>(holder->subviews().back());
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isSecureTextEntry());
    EXPECT_EQ(container->content(), secret);
    s.driver.settle();
    EXPECT_EQ(s.driver.frameInWindow(*secret), (gfx::Rect{50, 50, 100, 100}));

    // The same window is drawn twice, the second time as a screen capture. The point 100, 100 is
    // the middle of the hidden view: red on screen, and in the capture the root's white shows
    // instead.
    const auto screen = s.driver.render(1, false);
    const auto capture = s.driver.render(1, true);
    EXPECT_TRUE(near(at(screen, 100, 100), gfx::Color::rgba(1, 0, 0)));
    EXPECT_TRUE(near(at(capture, 100, 100), gfx::Color::whiteColor()));
    // A snapshot of the holder leaves the content out too. The holder has no background, so the
    // pixel is clear, not white.
    EXPECT_TRUE(near(at(snapshot(*holder), 50, 50), gfx::Color::clear()));

    // Touches reach the content through the canvas; the field never takes focus.
    EXPECT_EQ(s.driver.window()->hitTest({65, 65}), button);
    s.driver.tap(gfx::Point{100, 100});
    EXPECT_FALSE(container->isFirstResponder());

    secret->setUserInteractionEnabled(false);
    // The container copies the content's interaction flag during layout. Changing the flag alone
    // does not reach it until a layout pass is requested and run.
    container->setNeedsLayout();
    s.driver.settle();
    EXPECT_FALSE(container->isUserInteractionEnabled());

    // Hiding depends on the secure-entry flag: once it is off, the capture shows the red content
    // as well.
    container->setSecureTextEntry(false);
    EXPECT_TRUE(near(at(s.driver.render(1, true), 100, 100), gfx::Color::rgba(1, 0, 0)));

    // Without a superview nothing happens; a decoded container hosts an empty view.
    auto loose = ui::View::make();
    protectFromScreenCapture(loose);
    EXPECT_FALSE(loose->superview());
    EXPECT_TRUE(ScreenshotInvincibleContainer::make()->content()->subviews().empty());
}

TEST(CaptureHiddenContainer, WithoutCanvasContentIsNotHosted) {
    HiddenContainerRecognizer recognizer;
    auto plain = ui::View::make();
    auto found = recognizer.getHiddenContainer(*plain);
    // A view without the wanted canvas inside gives an error value, not a crash. The assertion
    // stops the test here if a container was found, because error() is read next.
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, HiddenContainerRecognizer::Error::Kind::desiredContainerWasNotFound);
    EXPECT_EQ(found.error().className, "_UITextLayoutCanvasView");
}

namespace {
// The class name doubles as the nib name in the lookups below.
class CompareView : public ui::View {};
} // namespace

TEST(ViewHelpers, ViewsFromNibsByClassName) {
    ui::Nib::registerNib(
        "CompareView", [] { return ui::View::make<CompareView>(); }, moduleBundleName);
    EXPECT_TRUE(fromModuleNib<CompareView>());
    // The nib is registered for the module's bundle so far, and fromNib without a bundle looks
    // elsewhere, so the same name is not found.
    EXPECT_DEATH(fromNib<CompareView>(), "no nib named \"CompareView\"");
    // This plain view makes the lookup succeed and the type check fail, which separates the two
    // messages.
    ui::Nib::registerNib("CompareView", [] { return ui::View::make(); });
    EXPECT_DEATH(fromNib<CompareView>(), "holds a .*, not a CompareView");
    // Registrations are kept per bundle, so each of the two has to be removed on its own.
    ui::Nib::unregister("CompareView");
    ui::Nib::unregister("CompareView", moduleBundleName);
}

namespace {
// These names serve as nib names and as reuse identifiers, so renaming a class changes the strings
// that the tests register and expect.
class PhotoCell : public ui::CollectionViewCell {};
class HeaderView : public ui::CollectionReusableView {};
class RowCell : public ui::TableViewCell {};
} // namespace

TEST(ViewHelpers, TopControllerFollowsPresentationNavigationAndTabs) {
    Driver driver{{{300, 400}, 1, {}}};
    auto a = std::make_shared<EditorVC>();
    auto b = std::make_shared<OtherVC>(), c = std::make_shared<OtherVC>();
    auto navigation = std::make_shared<ui::NavigationController>(a);
    navigation->pushViewController(b, false);
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({navigation, c});
    driver.show(tabs);
    // The search goes down from the window's root: the tab controller's selected tab, then the top
    // of that navigation stack, which is b.
    EXPECT_EQ(topViewController(), b);
    tabs->setSelectedIndex(1);
    EXPECT_EQ(topViewController(), c);
    tabs->setSelectedIndex(0);

    // What the navigation controller presents comes first.
    auto sheet = std::make_shared<EditorVC>();
    ASSERT_TRUE(ui::present(navigation, sheet, false));
    EXPECT_EQ(topViewController(navigation), sheet);
    EXPECT_EQ(topViewController(), sheet);
    // The sheet has to go first, so that b is the top controller again before it presents
    // something.
    ui::dismiss(sheet, false);

    auto inner = std::make_shared<EditorVC>();
    auto presentedNavigation = std::make_shared<ui::NavigationController>(inner);
    ASSERT_TRUE(ui::present(b, presentedNavigation, false));
    EXPECT_EQ(topViewController(), inner);
    // Starting from a, the search looks at what a presents or contains. It does not climb to the
    // navigation controller, so the controllers above a have no effect.
    EXPECT_EQ(topViewController(a), a);
}

TEST(ViewHelpers, RootNavigationControllerOfAPresentationChain) {
    Driver driver{{{300, 400}, 1, {}}};
    auto a = std::make_shared<EditorVC>();
    auto b = std::make_shared<OtherVC>(), loose = std::make_shared<OtherVC>();
    auto navigation = std::make_shared<ui::NavigationController>(a);
    navigation->pushViewController(b, false);
    auto tabs = std::make_shared<ui::TabBarController>();
    auto plainTab = std::make_shared<OtherVC>();
    tabs->setViewControllers({navigation, plainTab});
    driver.show(tabs);
    auto inner = std::make_shared<EditorVC>();
    auto presented = std::make_shared<ui::NavigationController>(inner);
    ASSERT_TRUE(ui::present(b, presented, false));
    auto lonely = std::make_shared<ui::NavigationController>();

    struct Case {
        const char* name;
        std::shared_ptr<ui::ViewController> of;
        std::shared_ptr<ui::NavigationController> root;
    };
    // The search climbs through presenting controllers and keeps the outermost navigation: from
    // inner to the presented one, then through b to the one in the tabs. A tab controller is
    // searched downwards through its selected tab. A navigation controller that nobody presented
    // is its own root, and a null or plain controller gives null.
    for (const auto& c : std::vector<Case>{
             {"nothing", nullptr, nullptr},
             {"stacked", b, navigation},
             {"navigation itself", navigation, navigation},
             {"presented navigation", presented, navigation},
             {"inside the presented one", inner, navigation},
             {"navigation not presented", lonely, lonely},
             {"tabs selecting a navigation", tabs, navigation},
             {"plain controller", loose, nullptr},
         })
        EXPECT_EQ(rootNavigationController(c.of), c.root) << c.name;
    ui::dismiss(presented, false);
    // The second tab holds a plain controller, so there is no navigation to find along the
    // selected path.
    tabs->setSelectedIndex(1);
    EXPECT_EQ(rootNavigationController(tabs), nullptr);
}

TEST(ViewHelpers, StackSearchAndPushWithFade) {
    Driver driver{{{100, 100}, 1, {}}};
    auto red = std::make_shared<EditorVC>();
    auto blue = std::make_shared<OtherVC>();
    auto navigation = std::make_shared<ui::NavigationController>(red);
    // The bar is hidden so that the sampled pixels belong to the controllers' own views.
    navigation->setNavigationBarHidden(true, false);
    driver.show(navigation);
    red->view()->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    blue->view()->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
    driver.settle();

    // The push itself completes at once, so blue is already on top and has appeared. The fade is a
    // separate layer animation that blends the old picture into the new one.
    pushWithFade(*navigation, blue);
    EXPECT_EQ(navigation->topViewController(), blue);
    EXPECT_FALSE(navigation->isTransitioning());
    EXPECT_EQ(blue->appearanceState(), ui::ViewController::Appearance::appeared);
    const auto& fade = navigation->view()->layer()->transitionSnapshot();
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->animation->duration, 0.25);
    // Half of the 0.25 s fade mixes red and blue equally. The next 0.2 s pass its end, after which
    // the old picture must be released.
    driver.advance(0.125);
    auto half = at(driver.render(1, false), 50, 50);
    EXPECT_NEAR(half.red, 0.5, 0.1);
    EXPECT_NEAR(half.blue, 0.5, 0.1);
    driver.advance(0.2);
    EXPECT_TRUE(near(at(driver.render(1, false), 50, 50), gfx::Color::rgba(0, 0, 1)));
    EXPECT_FALSE(navigation->view()->layer()->transitionSnapshot());

    auto another = std::make_shared<EditorVC>();
    navigation->pushViewController(another, false);
    // The stack is searched from the bottom, so red is found before the newer controller of the
    // same class. Subclasses match too, which is why the base type also returns red. The
    // navigation controller is not part of its own stack.
    EXPECT_EQ(viewController<EditorVC>(*navigation), red);
    EXPECT_EQ(viewController<OtherVC>(*navigation), blue);
    EXPECT_EQ(viewController<ui::ViewController>(*navigation), red);
    EXPECT_EQ(viewController<ui::NavigationController>(*navigation), nullptr);
}

TEST(UIKitExtensions, CellsAndSupplementaryViewsByType) {
    ui::Nib::registerNib("PhotoCell", [] { return ui::View::make<PhotoCell>(); });
    ui::Nib::registerNib("HeaderView", [] { return ui::View::make<HeaderView>(); });
    ui::Nib::registerNib("RowCell", [] { return ui::View::make<RowCell>(); });
    EXPECT_EQ(nib<PhotoCell>(), ui::Nib("PhotoCell"));
    const auto at0 = ui::IndexPath::forItem(0, 0);

    // Both ways of registering must behave alike, so each gets a fresh grid without registrations
    // from the other pass.
    for (bool fromNib : {true, false}) {
        auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{0, 0, 100, 100},
                                                       std::make_shared<ui::CollectionViewFlowLayout>());
        if (fromNib) {
            registerNib<PhotoCell>(*grid);
            registerNib<HeaderView>(*grid, ui::elementKindSectionHeader);
        } else {
            registerClass<PhotoCell>(*grid);
            registerClass<HeaderView>(*grid, ui::elementKindSectionHeader);
        }
        auto cell = dequeueCell<PhotoCell>(*grid, at0);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "PhotoCell");
        EXPECT_TRUE(dequeueSupplementaryView<HeaderView>(*grid, ui::elementKindSectionHeader, at0));
        // One dequeue makes one cell; the header is not counted as a cell.
        EXPECT_EQ(grid->cellsCreated(), 1u);
    }

    auto table = ui::View::make<ui::TableView>(gfx::Rect{0, 0, 100, 100});
    registerCellType<RowCell>(*table);
    EXPECT_EQ(dequeueCell<RowCell>(*table, at0)->reuseIdentifier(), "RowCell");

    auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{0, 0, 100, 100},
                                                   std::make_shared<ui::CollectionViewFlowLayout>());
    EXPECT_DEATH(dequeueCell<PhotoCell>(*grid, at0), "could not dequeue a cell with identifier PhotoCell");
    EXPECT_DEATH(dequeueSupplementaryView<HeaderView>(*grid, "badge", at0), "could not dequeue a view of kind badge");
    // A registration under the name that makes another class.
    grid->registerCell("PhotoCell", [] { return ui::View::make<ui::CollectionViewCell>(); });
    // The class is checked on the finished cell, so a wrong registration shows up at dequeue and
    // not when it is made.
    EXPECT_DEATH(dequeueCell<PhotoCell>(*grid, at0), "registered as \"PhotoCell\" is a .*, not a PhotoCell");
    ui::Nib::registerNib("PhotoCell", [] { return ui::View::make(); });
    // Registering the nib replaces the earlier entry for the same identifier. The nib now yields a
    // plain view, which fails the check for being a cell at all before PhotoCell is considered.
    registerNib<PhotoCell>(*grid);
    EXPECT_DEATH(dequeueCell<PhotoCell>(*grid, at0), "nib \"PhotoCell\" is a .*, not a CollectionViewCell");
    ui::Nib::unregister("PhotoCell");
    // The nib is looked up when a cell is needed, so removing it after registerNib still makes the
    // dequeue fail.
    EXPECT_DEATH(dequeueCell<PhotoCell>(*grid, at0), "no nib named \"PhotoCell\"");
    ui::Nib::unregister("HeaderView");
    ui::Nib::unregister("RowCell");
}

TEST(ViewHelpers, SnapshotsDrawPendingLayoutAtTheirScale) {
    Driver driver{{{100, 100}, 2, {}}};
    auto controller = std::make_shared<ui::ViewController>();
    driver.show(controller);
    auto card = ui::View::make(gfx::Rect{0, 0, 40, 20});
    card->setBackgroundColor(gfx::Color::whiteColor());
    controller->view()->addSubview(card);
    auto mark = ui::View::make();
    mark->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    // A right inset of 30 in a 40-point card leaves a strip 10 points wide on the left.
    addSubview(*card, mark, {0.0, 0.0, 0.0, 30.0});
    driver.settle();
    // A change that no layout pass has seen yet shows in the snapshot.
    mark->removeFromSuperview();
    // The strip is now due on the right, from 30 to 40, but no settle follows, so the snapshot has
    // to run the layout itself.
    addSubview(*card, mark, {0.0, 30.0, 0.0, 0.0});

    auto image = snapshot(*card);
    // The driver's scale is 2, so 40 points become 80 pixels. Pixel 70 is point 35, inside the
    // moved strip, and pixel 10 is point 5, where the strip used to be.
    EXPECT_EQ(image.bitmap().width(), 80);
    EXPECT_TRUE(near(at(image, 70, 20), gfx::Color::rgba(1, 0, 0)));
    EXPECT_TRUE(near(at(image, 10, 20), gfx::Color::whiteColor()));
    // At unit scale pixels equal points, so the same spot in the strip is read at 35 instead of
    // 70.
    auto unit = snapshotAtUnitScale(*card);
    EXPECT_EQ(unit.bitmap().width(), 40);
    EXPECT_TRUE(near(at(unit, 35, 10), gfx::Color::rgba(1, 0, 0)));
}
