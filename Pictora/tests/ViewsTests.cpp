/*
 * Builds the custom views and controls for real and checks their properties, layers and, where
 * looks matter, rendered pixels. A test that draws puts its view under the white root of a Scene,
 * settles or advances the driver's clock, renders, then samples the image with the two colour
 * helpers. The switch test also swaps the main bundle for the application's resources and sets a
 * theme source shared by all switches, so it has to put both back. The remaining tests work on
 * loose views and plain values.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Pictora/Views/GradientButton.hpp"
#include "Pictora/Views/GradientView.hpp"
#include "Pictora/Views/SwitchButton.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ScreenshotInvincibleContainer.hpp"
#include "core/Bundle.hpp"
#include "ui/testing/Driver.hpp"

using namespace Pictora;
using ui::testing::Driver;

namespace {

// The white background is a known colour for the pixel tests: where a view is cut away or draws
// nothing, a sample has to come out white.
struct Scene {
    Driver driver{{{300, 400}, 1, {}}};
    std::shared_ptr<ui::ViewController> controller = std::make_shared<ui::ViewController>();
    Scene() {
        driver.show(controller);
        controller->view()->setBackgroundColor(gfx::Color::whiteColor());
    }
    const std::shared_ptr<ui::View>& root() { return controller->view(); }
};

// Where colorAt has no colour to give, the result is clear. A check for low alpha would then pass
// without testing anything, so sampled points must lie inside the image: for a 200 by 48 snapshot
// the last one is 199,47.
gfx::Color at(const gfx::Image& image, int x, int y) {
    return image.bitmap().colorAt(x, y).value_or(gfx::Color::clear());
}

// Alpha is compared like the other channels, so a transparent pixel is not near an opaque one of
// the same colour. The default tolerance of 0.03 is between 7 and 8 steps of an 8-bit channel.
bool near(const gfx::Color& a, const gfx::Color& b, double tolerance = 0.03) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

// The application's own resources as the main bundle.
struct AppBundle {
    // The image cache is emptied on both swaps, so that a picture looked up by name under one
    // bundle is not served under the other.
    AppBundle() {
        core::Bundle::setMain(core::Bundle::at(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora"));
        ui::Image::clearCache();
    }
    ~AppBundle() {
        core::Bundle::setMain(std::nullopt);
        ui::Image::clearCache();
    }
};

// The button pointer must be set before the first toggle, because the callback reads the button's
// status through it.
struct Recorder : SwitchDelegate {
    std::vector<bool> seen;
    SwitchButton* button = nullptr;
    std::vector<bool> statusWhenTold;
    void switchValueChanged(bool s) override {
        seen.push_back(s);
        // Read during the call, this shows whether the delegate is told before or after the status
        // flips.
        statusWhenTold.push_back(button->status);
    }
};

} // namespace

// colorWithHex answers with a colour even for text it can't use. Eight digits carry alpha first:
// 80FF0000 is red with alpha 0x80, which is 128 of 255. A digit count it doesn't know, such as the
// five of 12345, gives black, and surrounding blanks and the hash are optional.
TEST(HexColours, NonFailingTable) {
    struct Case {
        std::string text;
        gfx::Color expected;
    };
    for (const auto& c : std::vector<Case>{
             {"#FF0000", gfx::Color::rgba(1, 0, 0)},
             {"F00", gfx::Color::rgba(1, 0, 0)},
             {"80FF0000", gfx::Color::rgba(1, 0, 0, 128 / 255.0)},
             {"12345", gfx::Color::rgba(0, 0, 0)},
             {"  #00ff7f  ", gfx::Color::rgba(0, 1, 127 / 255.0)},
             {"", gfx::Color::rgba(0, 0, 0)},
             {"#GGG", gfx::Color::rgba(0, 0, 0)},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(near(colorWithHex(c.text), c.expected, 1e-9));
    }
}

// The strict counterpart returns nothing for bad text. It wants the hash, refuses the three-digit
// form, and takes alpha last: #FF000080 is the same half-clear red that colorWithHex spells
// 80FF0000. In #12GGGG two good digits don't rescue the rest.
TEST(HexColours, FailingTable) {
    struct Case {
        std::string text;
        std::optional<gfx::Color> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"#FF000080", gfx::Color::rgba(1, 0, 0, 128 / 255.0)},
             {"#00FF00", gfx::Color::rgba(0, 1, 0)},
             {"FF0000", std::nullopt},
             {"#GGGGGG", std::nullopt},
             {"#12GGGG", std::nullopt},
             {"#FFF", std::nullopt},
             {"#", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        auto got = colorWithHexString(c.text);
        // Once both sides agree on having a value, a present result means a present expectation,
        // so the dereference below is sound.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_TRUE(near(*got, *c.expected, 1e-9));
        }
    }
}

TEST(ViewExtensions, InterfaceFileProperties) {
    auto v = ui::View::make(gfx::Rect{0, 0, 10, 10});
    // Starting from no corners, the mask afterwards holds just the bits set here: 1 for top left
    // plus 8 for bottom right makes 9, and taking top left away again leaves 8.
    v->layer()->setMaskedCorners(0);
    setTopLeft(*v, true);
    setBottomRight(*v, true);
    EXPECT_EQ(v->layer()->maskedCorners(), 9u);
    setTopLeft(*v, false);
    EXPECT_EQ(v->layer()->maskedCorners(), 8u);
    EXPECT_TRUE(bottomRight(*v));
    EXPECT_FALSE(topRight(*v));

    setBorderUIColor(*v, gfx::Color::rgba(1, 0, 0));
    // Setting no border colour is ignored: the red set before is still read back.
    setBorderUIColor(*v, std::nullopt);
    EXPECT_EQ(borderUIColor(*v), gfx::Color::rgba(1, 0, 0));
    setShadowColor(*v, std::nullopt);
    EXPECT_EQ(shadowColor(*v), gfx::Color::black());
    setShouldRasterize(*v, true);
    EXPECT_TRUE(shouldRasterize(*v));
    // Turning rasterization on must also take over the screen's scale, since a layer cached at a
    // lower scale looks blurred on a denser screen.
    EXPECT_EQ(v->layer()->rasterizationScale(), ui::Screen::main().scale());

    auto button = ui::View::make<ui::Button>();
    // A key without a translation becomes the title itself. The property works one way: reading it
    // back gives nothing, and setting no key clears the title.
    setXibLocalizedKey(*button, std::string("no.such.key"));
    EXPECT_EQ(button->title(ui::ControlState::normal), "no.such.key");
    EXPECT_FALSE(xibLocalizedKey(*button));
    setXibLocalizedKey(*button, std::nullopt);
    EXPECT_FALSE(button->title(ui::ControlState::normal));

    std::vector<int> three{1, 2, 3};
    // Index 2 is the last valid one of three; one past the end and a negative index both give an
    // empty result instead of reading outside the vector.
    EXPECT_EQ(safeSubscript(three, 2), 3);
    EXPECT_FALSE(safeSubscript(three, 3));
    EXPECT_FALSE(safeSubscript(three, -1));

    auto parent = ui::View::make();
    auto width = parent->widthAnchor().constraintEqualToConstant(40);
    width->setPriority(500);
    width->setIdentifier("w");
    // The result is a fresh constraint rather than a full copy. Priority 500 falls back to
    // required, the identifier is lost and the constraint is inactive, so a caller has to set
    // these again and activate it.
    auto copy = Pictora::withMultiplier(*width, 2);
    EXPECT_FALSE(copy->secondItem());
    EXPECT_FALSE(copy->isActive());
    EXPECT_EQ(copy->priority(), ui::LayoutPriority::required);
    EXPECT_TRUE(copy->identifier().empty());
}

TEST(ViewExtensions, GradientLayersBlurAndShadow) {
    Scene s;
    auto v = ui::View::make(gfx::Rect{0, 0, 200, 48});
    s.root()->addSubview(v);
    auto g = makeGradientLayer(*v, {gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 0, 1)},
                               GradientStyle::horizontal(), 13, 200, 48, 24);
    // Being the front sublayer, the gradient is drawn first and lies beneath whatever else the
    // view shows.
    EXPECT_EQ(v->layer()->sublayers().front(), g);
    EXPECT_EQ(g->maskedCorners(), 13u);
    EXPECT_EQ(g->startPoint(), (gfx::Point{0, 0}));
    EXPECT_EQ(g->endPoint(), (gfx::Point{1, 0}));
    auto image = v->snapshot(1);
    EXPECT_GT(at(image, 100, 2).alpha, 0.9);
    // Corner mask 13 rounds all but the top-right corner.
    EXPECT_GT(at(image, 199, 0).blue, 0.9);
    // With radius 24 the bottom-right arc is centred on 176,24. The middle of pixel 199,47 is
    // about 33 away from it, so the pixel is cut off; 1,1 is cut off by the top-left arc in the
    // same way.
    EXPECT_LT(at(image, 199, 47).alpha, 0.1);
    EXPECT_LT(at(image, 1, 1).alpha, 0.1);

    // Custom styles are equal when their points are, but a custom style differs from a named one.
    EXPECT_EQ(GradientStyle::custom({0, 0}, {1, 1}), GradientStyle::custom({0, 0}, {1, 1}));
    EXPECT_NE(GradientStyle::custom({0, 0}, {1, 1}), GradientStyle::topLeftBottomRight());

    // This effect view wasn't added by addBlurBackground, yet the removal below takes it too, as
    // it is a direct child of the same type.
    auto other = ui::View::make<ui::VisualEffectView>();
    v->addSubview(other);
    auto blur = addBlurBackground(v, 0, 21, 1);
    EXPECT_EQ(v->subviews().front(), blur);
    EXPECT_EQ(blur->frame(), v->bounds());
    EXPECT_TRUE(blur->clipsToBounds());
    // An effect view further down, inside the blur's content, keeps its parent: the removal
    // doesn't descend.
    auto nested = ui::View::make<ui::VisualEffectView>();
    blur->contentView()->addSubview(nested);
    removeBlurBackground(*v);
    EXPECT_TRUE(v->subviews().empty());
    EXPECT_TRUE(nested->superview());

    addShadow(*v, gfx::Color::black(), false, {0, 1}, 1, 2);
    EXPECT_EQ(v->layer()->shadowOffset(), (gfx::Size{0, 1}));
    // Masking has to stay off here because a layer that clips to its bounds cuts off its own
    // shadow. The gradient border below turns clipping on, so the two helpers work against each
    // other on one view.
    EXPECT_FALSE(v->layer()->masksToBounds());
    auto border = addGradientBorder(*v, gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 0, 1), 8, 2);
    EXPECT_EQ(border->endPoint(), (gfx::Point{1.5, 0.5}));
    EXPECT_EQ(v->layer()->cornerRadius(), 8);
    EXPECT_TRUE(v->clipsToBounds());
}

TEST(ViewExtensions, TapBounceIgnoresTouchesAndCompletesOnce) {
    Scene s;
    auto v = ui::View::make(gfx::Rect{50, 50, 100, 100});
    s.root()->addSubview(v);
    int done = 0;
    animateTap(v, [&] { ++done; });
    EXPECT_FALSE(v->isUserInteractionEnabled());
    s.driver.advance(0.05);
    // The presentation layer holds the value in flight, here a scale of about 0.975 on the way
    // down, while the view's own transform holds the value set on the model.
    EXPECT_NEAR(v->layer()->presentation().transform.a, 0.975, 0.01);
    s.driver.advance(0.1);
    // At 0.15 s the bounce still runs and touches stay off; by 0.25 s it has ended and they are
    // back on.
    EXPECT_FALSE(v->isUserInteractionEnabled());
    s.driver.advance(0.1);
    EXPECT_TRUE(v->isUserInteractionEnabled());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(v->transform().a, 1);
    // Another second gives a stray second completion time to show up.
    s.driver.advance(1);
    EXPECT_EQ(done, 1);

    auto hideIt = hide(v);
    hideIt();
    EXPECT_TRUE(v->isHidden());
    unhide(v)();
    EXPECT_FALSE(v->isHidden());
}

TEST(ViewExtensions, HideFromScreenCapture) {
    Scene s;
    // A view without a superview has no place to put a container, so the call must leave it alone.
    auto loose = ui::View::make();
    hideFromScreenCapture(loose, true);
    EXPECT_FALSE(loose->superview());

    auto image = ui::View::make(gfx::Rect{20, 20, 100, 100});
    image->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
    s.root()->addSubview(image);
    auto sibling = ui::View::make(gfx::Rect{0, 0, 10, 10});
    s.root()->addSubview(sibling);
    hideFromScreenCapture(image, true);
    // The container goes on top of the old superview's children, above the sibling that was added
    // after the image.
    auto container =
        std::dynamic_pointer_cast<QuorUtils::ScreenshotInvincibleContainer>(s.root()->subviews().back());
    ASSERT_TRUE(container);
    EXPECT_TRUE(image->isDescendant(container.get()));
    s.driver.settle();
    // The image's frame ended at 120, so blue at 150,150 proves that it now fills its container.
    EXPECT_TRUE(near(at(s.driver.render(1), 150, 150), gfx::Color::rgba(0, 0, 1))); // fills the old superview
    // The same point in a render with the flag set shows the white root: the protected picture is
    // left out.
    EXPECT_TRUE(near(at(s.driver.render(1, true), 150, 150), gfx::Color::whiteColor()));

    auto shown = ui::View::make(gfx::Rect{0, 0, 10, 10});
    auto holder = ui::View::make(gfx::Rect{0, 0, 50, 50});
    s.root()->addSubview(holder);
    holder->addSubview(shown);
    // With false the view is still wrapped, but the container's secure entry is off.
    hideFromScreenCapture(shown, false);
    EXPECT_FALSE(std::static_pointer_cast<QuorUtils::ScreenshotInvincibleContainer>(holder->subviews().back())
                     ->isSecureTextEntry());
}

TEST(GradientView, DirectionsColoursAndPixels) {
    struct Case {
        int raw;
        gfx::Point start, end;
    };
    // The values 9 and -1 match no direction and get the same points as 2, top to bottom, yet the
    // raw number is read back as it was set.
    for (const auto& c : std::vector<Case>{{0, {0, 0.5}, {1, 0.5}},
                                           {2, {0.5, 0}, {0.5, 1}},
                                           {5, {1, 1}, {0, 0}},
                                           {8, {0, 0.75}, {1, 0.25}},
                                           {9, {0.5, 0}, {0.5, 1}},
                                           {-1, {0.5, 0}, {0.5, 1}}}) {
        auto v = ui::View::make<GradientView>(gfx::Rect{0, 0, 10, 10});
        v->setGradientInt(c.raw);
        EXPECT_EQ(v->gradientInt(), c.raw);
        EXPECT_EQ(v->gradientLayer().startPoint(), c.start) << c.raw;
        EXPECT_EQ(v->gradientLayer().endPoint(), c.end) << c.raw;
    }

    Scene s;
    auto v = ui::View::make<GradientView>(gfx::Rect{0, 0, 100, 100});
    s.root()->addSubview(v);
    v->setStartColor(gfx::Color::rgba(1, 0, 0));
    v->setEndColor(gfx::Color::rgba(0, 0, 1));
    v->setGradientInt(0);
    s.driver.settle();
    auto image = s.driver.render(1);
    EXPECT_GT(at(image, 2, 50).red, 0.9);
    EXPECT_GT(at(image, 97, 50).blue, 0.9);
    // Pixel 50 lies halfway between red and blue, so about half the red is left.
    EXPECT_NEAR(at(image, 50, 50).red, 0.5, 0.06);

    // An empty list differs from an unset one: it wins over the start and end colours and leaves
    // the layer without colours, so the white root shows through. The layout pass brings it to the
    // layer.
    v->colorsWithoutIB = std::vector<gfx::Color>{};
    v->setNeedsLayout();
    s.driver.settle();
    EXPECT_TRUE(v->gradientLayer().colors().empty());
    EXPECT_TRUE(near(at(s.driver.render(1), 50, 50), gfx::Color::whiteColor()));
}

TEST(GradientButton, ColoursStyleAndLayerOrder) {
    Scene s;
    auto button = ui::View::make<GradientButton>(gfx::Rect{20, 20, 200, 50});
    EXPECT_EQ(button->colors, GradientButton::defaultColors());
    button->colors = {gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 1, 0), gfx::Color::rgba(0, 0, 1),
                      gfx::Color::black()};
    button->setupGradient();
    // Four colours end up as two on the layer, while the three set next are all kept.
    EXPECT_EQ(button->gradientLayer->colors().size(), 2u);
    button->colors.pop_back();
    button->cornerRadius = 25;
    button->setupGradient();
    EXPECT_EQ(button->gradientLayer->colors().size(), 3u);
    // One background layer at a time.
    EXPECT_EQ(std::count_if(
                  button->layer()->sublayers().begin(), button->layer()->sublayers().end(),
                  [](const auto& l) { return std::dynamic_pointer_cast<ui::GradientLayer>(l) != nullptr; }),
              1);
    button->setTitle("Create");
    s.root()->addSubview(button);
    s.driver.settle();
    EXPECT_EQ(button->layer()->sublayers().front(), button->gradientLayer);
    EXPECT_EQ(button->layer()->cornerRadius(), 25);

    // The button covers x 20 to 220 and y 20 to 70. Sampling at x 30 and 210 is 5 percent in from
    // the ends, where the end colours still dominate; y 45 is mid-height, where the rounded ends
    // are widest.
    auto image = s.driver.render(1);
    EXPECT_GT(at(image, 30, 45).red, 0.8);                               // left end red
    EXPECT_GT(at(image, 120, 24).green, 0.8);                            // middle green (above the title)
    EXPECT_GT(at(image, 210, 45).blue, 0.8);                             // right end blue
    EXPECT_TRUE(near(at(image, 21, 21), gfx::Color::whiteColor(), 0.1)); // rounded away

    int taps = 0;
    button->addTarget(ui::ControlEvent::touchUpInside, [&] { ++taps; });
    s.driver.tap(*button);
    EXPECT_EQ(taps, 1);
}

TEST(SwitchButton, ToggleTellsDelegateFirstThenFollowsTheTheme) {
    // Declared before the scene, the bundle is destroyed after it, so the views go while their
    // resources are still in place.
    AppBundle bundle;
    Scene s;
    // The source is shared by all switches, so it is emptied here at the start and again at the
    // end, when the closure would otherwise refer to a local variable that is gone.
    auto& source = SwitchButton::themeSource();
    source = nullptr;
    auto sw = ui::View::make<SwitchButton>(gfx::Rect{20, 20, 51, 31});
    s.root()->addSubview(sw);
    auto recorder = std::make_shared<Recorder>();
    recorder->button = sw.get();
    sw->delegate = recorder;
    EXPECT_FALSE(sw->status);
    EXPECT_FALSE(sw->onImage); // no theme applied yet: nothing chosen

    // No theme: the status flips, the images stay.
    s.driver.tap(*sw);
    EXPECT_TRUE(sw->status);
    EXPECT_EQ(recorder->seen, std::vector<bool>{true});
    // The delegate was passed true while the button's status still read false: it is told first,
    // and the flip follows.
    EXPECT_EQ(recorder->statusWhenTold, std::vector<bool>{false});
    EXPECT_FALSE(sw->onImage);

    std::optional<SwitchTheme> theme = SwitchTheme::light;
    source = [&] { return theme; };
    sw->toggle();
    EXPECT_FALSE(sw->status);
    ASSERT_TRUE(sw->offImage);
    EXPECT_EQ(*sw->offImage, *ui::Image::named("switch-off-light"));
    s.driver.advance(0.2); // touches pass the switch by while it cross-dissolves
    s.driver.tap(*sw);
    ASSERT_TRUE(sw->onImage);
    EXPECT_EQ(*sw->onImage, *ui::Image::named("switch-on-light"));
    EXPECT_EQ(sw->currentImage(), sw->onImage);
    s.driver.advance(0.2);
    auto image = s.driver.render(1);
    // The switch spans x 20 to 71 and y 20 to 51, so this point is 10 in from the left at about
    // mid-height.
    EXPECT_TRUE(near(at(image, 30, 35), gfx::Color::hex(0x785CE6), 0.05)); // on track, left of the knob

    // The closure holds a reference to this variable, so changing it changes what the next
    // updateAppearance reads.
    theme = SwitchTheme::dark;
    sw->hasTheme = false;
    sw->updateAppearance();
    EXPECT_EQ(*sw->onImage, *ui::Image::named("switch-on-dark"));
    EXPECT_EQ(*sw->offImage, *ui::Image::named("switch-off-dark"));
    source = nullptr;
}
