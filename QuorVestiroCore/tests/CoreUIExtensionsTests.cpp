/*
 * Checks the core's UI helpers one family at a time: colours and art, localized text, layer
 * styling and gradients, animations, image redrawing, capture protection, nib views and named
 * labels. Most tests build a small view or bitmap, call one helper, then read back properties or
 * single pixels. The colour table, the nib registry and the main screen are shared by the whole
 * process, so tests that change them put them back at the end. Animation tests run on a manual
 * clock, and the capture tests need the driver to settle before deferred work shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextField.hpp"
#include "ui/testing/Driver.hpp"

namespace QuorVestiroCore {
namespace {

// The assertion leaves only this helper when the colour is absent, which keeps the dereferences
// below valid; the calling test carries on with its next line. Channels are fractions such as 127
// / 255, hence the tolerance instead of exact equality.
void expectColor(const std::optional<gfx::Color>& c, double r, double g, double b, double a) {
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->red, r, 1e-9);
    EXPECT_NEAR(c->green, g, 1e-9);
    EXPECT_NEAR(c->blue, b, 1e-9);
    EXPECT_NEAR(c->alpha, a, 1e-9);
}

TEST(CoreUIExtensions, HexColours) {
    expectColor(colorFromHex("#FF0000"), 1, 0, 0, 1);
    // Eight digits carry alpha in the last pair: 0x80 is 128, so alpha is 128 / 255. With six
    // digits alpha is 1.
    expectColor(colorFromHex("#FF000080"), 1, 0, 0, 128 / 255.0);
    expectColor(colorFromHex("#0a7Fc3"), 10 / 255.0, 127 / 255.0, 195 / 255.0, 1);
    // Rejected in turn: no hash, three digits, seven digits, letters beyond F at the start and in
    // the middle, an inner space, nothing at all, a lone hash, and nine digits.
    for (const char* bad : {"FF0000", "#F00", "#FF00000", "#GG0000", "#12G456", "#FF00 0", "", "#", "#FF0000800"})
        EXPECT_FALSE(colorFromHex(bad)) << bad;
}

TEST(CoreUIExtensions, NamedColoursComeFromTheCoreUnlessTheApplicationHasThem) {
    // Starts from an empty shared table, so the colours found below can come only from the core's
    // own fallback and not from an earlier test.
    gfx::NamedColors::shared().removeAll();
    auto main = namedColor("VestiroMainColor");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->light, *gfx::Color::fromHex("#7B4DFF"));
    EXPECT_EQ(main->dark, *gfx::Color::fromHex("#7B4DFF"));
    // With an appearance given, the lookup yields one colour instead of the light and dark pair.
    EXPECT_EQ(namedColor("VestiroPageBg", gfx::Appearance::dark), gfx::Color::fromHex("#0E0E13"));
    EXPECT_FALSE(namedColor("VestiroNoSuchColor"));

    // The application's own entry wins, also when the core's table is loaded later.
    gfx::NamedColors::shared().set("VestiroAppTitle1", gfx::Color::hex(0x123456));
    // Loading copies the core's colours into the shared table but must skip names already there,
    // or an application could not restyle a core screen.
    EXPECT_GT(loadCoreColors(), 10u);
    EXPECT_EQ(namedColor("VestiroAppTitle1")->light, gfx::Color::hex(0x123456));
    // After loading, the toolkit's general lookup finds core colours too, equal to what the core's
    // own lookup returned before.
    EXPECT_EQ(ui::namedColor("VestiroMainColor"), main);
    gfx::NamedColors::shared().removeAll();
}

TEST(CoreUIExtensions, VideoArtShipsWithTheCore) {
    for (const char* name : {"vestiro_2", "vestiro_2m", "vestiro_removeWatermark"}) {
        auto image = imageNamed(name);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->scale(), 2) << name;
    }
    // The edge art lets the after image through on its left and hides it on its right.
    auto edge = imageNamed("vestiro_2m", 1);
    // Samples the middle row a few pixels in from each side, where the fade should have all but
    // reached its end value.
    const int y = edge->pixelHeight() / 2;
    EXPECT_LT(edge->bitmap().colorAt(2, y)->alpha, 0.05);
    EXPECT_GT(edge->bitmap().colorAt(edge->pixelWidth() - 3, y)->alpha, 0.95);
    EXPECT_FALSE(imageNamed("vestiro_missing_art"));
}

TEST(CoreUIExtensions, LocalizedKeys) {
    auto label = ui::View::make<ui::Label>();
    // A key without a translation is shown as it stands, so a forgotten entry is visible on screen
    // and not blank.
    setLocalizedKey(*label, std::string("No such key here"));
    EXPECT_EQ(label->text(), "No such key here");
    // The key cannot be read back even right after it was set; a caller that needs it later has to
    // keep it.
    EXPECT_FALSE(localizedKey(*label));
    setLocalizedKey(*label, std::nullopt);
    EXPECT_FALSE(label->text());

    auto button = ui::View::make<ui::Button>();
    setLocalizedKey(*button, std::string("Original"));
    EXPECT_EQ(button->title(ui::ControlState::normal), "Original");
    // An absent key clears the title, just as it clears a label's text.
    setLocalizedKey(*button, std::nullopt);
    EXPECT_FALSE(button->title(ui::ControlState::normal));
}

TEST(CoreUIExtensions, AbsentColoursLeaveTheLayerAlone) {
    auto view = ui::View::make();
    setBorderUIColor(*view, gfx::DynamicColor(gfx::Color::hex(0x00FF00)));
    setShadowColor(*view, gfx::DynamicColor(gfx::Color::hex(0x0000FF)));
    // Passing no colour is a no-op here, not a reset: the green border and blue shadow set above
    // must survive.
    setBorderUIColor(*view, std::nullopt);
    setShadowColor(*view, std::nullopt);
    EXPECT_EQ(borderUIColor(*view), gfx::Color::hex(0x00FF00));
    EXPECT_EQ(shadowColor(*view), gfx::Color::hex(0x0000FF));
    setShouldRasterize(*view, true);
    EXPECT_TRUE(shouldRasterize(*view));
    // Rasterizing also has to adopt the screen's scale, as a layer cached at a lower scale would
    // look blurred.
    EXPECT_EQ(view->layer()->rasterizationScale(), ui::Screen::main().scale());
}

TEST(CoreUIExtensions, GradientLayers) {
    const gfx::Color red = gfx::Color::hex(0xFF0000), green = gfx::Color::hex(0x00FF00),
                     blue = gfx::Color::hex(0x0000FF);
    auto view = ui::View::make(gfx::Rect{0, 0, 100, 20});
    auto two = applyGradient(*view, {red, blue}, GradientStyle::horizontal(), {100, 20});
    // The size argument, not the view's bounds, sets the layer's frame: the view is 100 by 20, yet
    // this layer is 50 by 10.
    auto three = applyGradient(*view, {red, green, blue}, GradientStyle::vertical(), {50, 10});
    auto four = applyGradient(*view, {red, green, blue, red}, GradientStyle::topLeftBottomRight(), {100, 20});
    // Three colours get explicit stops at 0.25, 0.5 and 0.75; two or four leave the stops empty,
    // which spreads the colours evenly.
    EXPECT_TRUE(two->locations().empty());
    EXPECT_EQ(three->locations(), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_TRUE(four->locations().empty());
    EXPECT_EQ(three->frame(), (gfx::Rect{0, 0, 50, 10}));
    // Each call adds a layer at the bottom; earlier ones stay above it.
    ASSERT_EQ(view->layer()->sublayers().size(), 3u);
    // Index 0 is the bottom of the stack, so the newest gradient is there and the first one has
    // moved up to index 2.
    EXPECT_EQ(view->layer()->sublayers()[0], four);
    EXPECT_EQ(view->layer()->sublayers()[2], two);

    struct Case {
        GradientStyle style;
        gfx::Point start, end;
    };
    // Start and end are in unit coordinates with y growing downwards, so top left is (0, 0) and
    // bottom right is (1, 1) whatever the layer's size.
    const Case cases[] = {
        {GradientStyle::custom({0.2, 0.3}, {0.7, 0.9}), {0.2, 0.3}, {0.7, 0.9}},
        {GradientStyle::topRightBottomLeft(), {1, 0}, {0, 1}},
        {GradientStyle::topLeftBottomRight(), {0, 0}, {1, 1}},
        {GradientStyle::bottomRightTopLeft(), {1, 1}, {0, 0}},
        {GradientStyle::bottomLeftTopRight(), {0, 1}, {1, 0}},
        {GradientStyle::horizontal(), {0, 0}, {1, 0}},
        {GradientStyle::vertical(), {0, 0}, {0, 1}},
    };
    for (const auto& c : cases) {
        auto layer = applyGradient(*view, {red, blue}, c.style, {10, 10});
        EXPECT_EQ(layer->startPoint(), c.start);
        EXPECT_EQ(layer->endPoint(), c.end);
    }
    EXPECT_EQ(GradientStyle::custom({0, 0}, {1, 1}), GradientStyle::custom({0, 0}, {1, 1}));
    EXPECT_NE(GradientStyle::custom({0, 0}, {1, 1}), GradientStyle::custom({0, 0}, {1, 0.5}));

    // A horizontal text gradient: red on the left, blue on the right.
    auto horizontal = makeHorizontalGradientLayer({red, blue}, {100, 10});
    EXPECT_EQ(horizontal->startPoint(), (gfx::Point{0, 0.5}));
    EXPECT_EQ(horizontal->endPoint(), (gfx::Point{1, 0.5}));
    // The layer comes back detached: it serves as a source for the pattern image and belongs to no
    // view.
    EXPECT_FALSE(horizontal->superlayer());
    auto tile = patternImage(*horizontal, {100, 10});
    ASSERT_EQ(tile.pixelWidth(), 100);
    // Pixel 2 of 100 lies about 2.5% along the blend, leaving red near 0.975; pixel 97 mirrors
    // that for blue.
    EXPECT_GT(tile.bitmap().colorAt(2, 5)->red, 0.9);
    EXPECT_GT(tile.bitmap().colorAt(97, 5)->blue, 0.9);
    // A zero width yields an empty image, so callers can ask before layout has given the text a
    // size.
    EXPECT_TRUE(patternImage(*horizontal, {0, 10}).empty());
}

TEST(CoreUIExtensions, RotationAndShakeRunOnTheClock) {
    // The manual clock has to exist before the animations start, so that their begin times are
    // taken from it.
    dispatch::testing::ManualTime time;
    auto view = ui::View::make(gfx::Rect{0, 0, 20, 20});
    startRotationAnimation(*view);
    auto spin = std::dynamic_pointer_cast<ui::BasicAnimation>(view->layer()->animation("rotationAnimation"));
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->repeatCount, std::numeric_limits<float>::max());
    time.advance(1.25); // a turn and a quarter, cumulative
    auto angle = ui::Layer::value(view->layer()->presentation(), "transform.rotation.z");
    // Whole turns drop out of the angle read back: 1.25 turns leaves a quarter, and 0.25 × 2π is
    // π/2.
    EXPECT_NEAR(std::get<double>(*angle), std::numbers::pi / 2, 1e-6);

    shake(*view);
    ASSERT_TRUE(view->layer()->animation("shake"));
    // Nine values make eight gaps over one second, so 1/8 s lands exactly on the second value, an
    // offset of 20.
    time.advance(1.0 / 8); // the second of nine evenly spaced values
    auto x = ui::Layer::value(view->layer()->presentation(), "transform.translation.x");
    EXPECT_NEAR(std::get<double>(*x), 20, 1e-6);
    // At 1.125 s the shake is past its end and removes itself, while the rotation under its own
    // key keeps running.
    time.advance(1);
    EXPECT_FALSE(view->layer()->animation("shake"));
    EXPECT_TRUE(view->layer()->animation("rotationAnimation"));
}

// Four pixels: red and green on top, blue and white below.
gfx::Image quad(gfx::Orientation orientation, double scale = 1) {
    // Four different colours make every turn or mirroring tell itself apart. The stored pixels are
    // the same for each orientation; only the tag passed to the image differs.
    gfx::Bitmap b(2, 2, gfx::PixelLayout::bgra8Premultiplied);
    b.setColor(0, 0, gfx::Color::hex(0xFF0000));
    b.setColor(1, 0, gfx::Color::hex(0x00FF00));
    b.setColor(0, 1, gfx::Color::hex(0x0000FF));
    b.setColor(1, 1, gfx::Color::hex(0xFFFFFF));
    return gfx::Image(std::move(b), scale, orientation);
}

TEST(CoreUIExtensions, FixedOrientation) {
    auto up = quad(gfx::Orientation::up, 2);
    auto same = fixedOrientation(up);
    ASSERT_TRUE(same);
    // An image already upright is handed back without redrawing, so it shares its pixels and keeps
    // its scale of 2.
    EXPECT_TRUE(same->sharesPixelsWith(up));
    EXPECT_EQ(same->scale(), 2);

    // Shown turned half round: the white pixel comes first.
    auto down = fixedOrientation(quad(gfx::Orientation::down));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->orientation(), gfx::Orientation::up);
    EXPECT_EQ(down->bitmap().colorAt(0, 0), gfx::Color::hex(0xFFFFFF));
    EXPECT_EQ(down->bitmap().colorAt(1, 1), gfx::Color::hex(0xFF0000));

    // A quarter turn: the stored bottom-left pixel shows at the top left.
    auto right = fixedOrientation(quad(gfx::Orientation::right));
    // Turning clockwise brings the left column to the top: stored blue goes to the top left and
    // stored red to the top right.
    EXPECT_EQ(right->bitmap().colorAt(0, 0), gfx::Color::hex(0x0000FF));
    EXPECT_EQ(right->bitmap().colorAt(1, 0), gfx::Color::hex(0xFF0000));

    // The point size stays, at scale 1.
    auto big = gfx::Image(gfx::testing::solid(40, 20, gfx::Color::hex(0x336699)), 2, gfx::Orientation::left);
    auto upright = fixedOrientation(big);
    EXPECT_EQ(upright->scale(), 1);
    // 40 by 20 pixels at scale 2 are 20 by 10 points; the quarter turn swaps them to 10 by 20,
    // which at scale 1 is also the pixel size.
    EXPECT_EQ(upright->size(), (gfx::Size{10, 20}));
    // An image without pixels gives no result, so callers must check before using it.
    EXPECT_FALSE(fixedOrientation(gfx::Image()));
}

TEST(CoreUIExtensions, ResizedAndBlended) {
    auto photo = gfx::Image(gfx::testing::solid(8, 8, gfx::Color::hex(0xFF0000)), 2);
    auto small = resized(photo, {10, 5});
    ASSERT_TRUE(small);
    // Without a scale argument the source's is kept: 10 points at scale 2 make 20 pixels. An
    // explicit 1 makes 10.
    EXPECT_EQ(small->scale(), 2);
    EXPECT_EQ(small->pixelWidth(), 20);
    EXPECT_EQ(resized(photo, {10, 5}, 1)->pixelWidth(), 10);
    EXPECT_FALSE(resized(photo, {0, 5}));

    // Destination-out cuts the overlay's opaque top-left corner away.
    auto cut = gfx::Image(gfx::testing::solid(2, 2, gfx::Color::whiteColor()), 1);
    // The overlay is drawn at its own size from the top left, 2 by 2 points on a 4 by 4 photo.
    // Destination-out multiplies what is there by one minus the overlay's alpha, so (1, 1) is
    // cleared and (3, 3) stays red.
    auto blendedImage = blended(photo, cut, gfx::BlendMode::destinationOut);
    EXPECT_EQ(blendedImage.size(), (gfx::Size{4, 4}));
    EXPECT_EQ(blendedImage.scale(), 1);
    EXPECT_LT(blendedImage.bitmap().colorAt(1, 1)->alpha, 0.01);
    EXPECT_EQ(blendedImage.bitmap().colorAt(3, 3), gfx::Color::hex(0xFF0000));
}

TEST(CoreUIExtensions, SmallViewHelpers) {
    auto parent = ui::View::make(gfx::Rect{0, 0, 100, 60});
    auto child = ui::View::make(gfx::Rect{10, 10, 40, 20});
    auto grandchild = ui::View::make();
    parent->addSubview(child);
    child->addSubview(grandchild);
    EXPECT_TRUE(isSubview(*child, *parent));
    // Only direct children count; a grandchild does not.
    EXPECT_FALSE(isSubview(*grandchild, *parent));

    makeCircular(*child);
    // The radius is half the width, 40 / 2, and not half the height of 20.
    EXPECT_EQ(cornerRadius(*child), 20);
    EXPECT_TRUE(masksToBounds(*child));
    addShadow(*child, gfx::Color::black(), 4, 0.5f, 6);
    // A layer that clips to its bounds would cut off its own shadow, so adding one turns clipping
    // off. Calling it after makeCircular therefore undoes that part.
    EXPECT_FALSE(masksToBounds(*child));
    EXPECT_EQ(shadowOffset(*child), (gfx::Size{0, 4}));
    setBorder(*child, std::nullopt, 2);
    // Here an absent colour becomes clear, unlike setBorderUIColor, which keeps the old one.
    EXPECT_EQ(borderUIColor(*child), gfx::Color::clear());

    parent->setBackgroundColor(gfx::Color::hex(0x00FF00));
    auto shot = snapshotImage(*parent, {100, 60}, true);
    EXPECT_EQ(shot.scale(), 1);
    // The child spans x 10 to 50 and y 10 to 30, so this pixel lies just past its corner and shows
    // the parent's background.
    EXPECT_EQ(shot.bitmap().colorAt(50, 30), gfx::Color::hex(0x00FF00));
    EXPECT_TRUE(snapshotImage(*parent, {0, 0}, false).empty());
}

TEST(CoreUIExtensions, ProtectFromCaptureHidesTheViewFromScreenshots) {
    ui::testing::Driver driver;
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);
    auto secret = ui::View::make(gfx::Rect{100, 200, 120, 80});
    secret->setBackgroundColor(gfx::Color::hex(0xFF0000));
    root->view()->addSubview(secret);
    auto field = ui::View::make<ui::TextField>();
    protectFromCapture(secret, field);
    EXPECT_EQ(secret->superview(), root->view()); // later, on the main queue
    driver.settle();

    // The field takes the view's place in the parent and the view moves inside the field, so code
    // relying on the direct superview sees a change.
    EXPECT_EQ(field->superview(), root->view());
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_TRUE(secret->isDescendant(field.get()));
    const auto frame = driver.frameInWindow(*secret);
    EXPECT_EQ(frame, (gfx::Rect{100, 200, 120, 80}));
    // The middle of the view, 100 + 120 / 2 and 200 + 80 / 2 in points, times three pixels per
    // point.
    const int x = 160 * 3, y = 240 * 3;
    EXPECT_EQ(driver.render(0, false).bitmap().colorAt(x, y), gfx::Color::hex(0xFF0000));
    // The same pixel rendered as a screenshot must not be red, since content inside a secure field
    // is left out of captures.
    EXPECT_NE(driver.render(0, true).bitmap().colorAt(x, y), gfx::Color::hex(0xFF0000));
}

TEST(CoreUIExtensions, ProtectFromCaptureLeavesTheViewShownWhileTheScreenIsCaptured) {
    ui::testing::Driver driver;
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);
    auto secret = ui::View::make(gfx::Rect{0, 0, 10, 10});
    root->view()->addSubview(secret);
    auto field = ui::View::make<ui::TextField>();
    // Stays set through both the call and the settling, so the deferred work also sees a captured
    // screen. It is cleared before the check because the main screen is shared with other tests.
    ui::Screen::main().setCaptured(true);
    protectFromCapture(secret, field);
    driver.settle();
    ui::Screen::main().setCaptured(false);
    EXPECT_FALSE(field->isSecureTextEntry());
}

// Adds nothing of its own: the type's name is what selects the nib, so renaming it means renaming
// the registration too.
struct GreetingView : NibView {
    using NibView::NibView;
};
struct UnregisteredView : NibView {
    using NibView::NibView;
};

TEST(CoreUIExtensions, NibViewsFillThemselvesFromTheirNib) {
    // Must be registered before the view is made, as the content is loaded during construction.
    ui::Nib::registerNib("GreetingView", [] {
        auto label = ui::View::make<ui::Label>();
        label->setText(std::string("Hello"));
        return label;
    });
    auto view = ui::View::make<GreetingView>(gfx::Rect{0, 0, 120, 40});
    ASSERT_TRUE(std::dynamic_pointer_cast<ui::Label>(view->view));
    EXPECT_TRUE(isSubview(*view->view, *view));
    EXPECT_FALSE(view->view->translatesAutoresizingMaskIntoConstraints());
    view->setFrame({0, 0, 200, 50});
    // The content follows the new frame through constraints, so its size is right only after a
    // layout pass.
    view->layoutIfNeeded();
    EXPECT_EQ(view->view->frame(), (gfx::Rect{0, 0, 200, 50}));
    ui::Nib::unregister("GreetingView");

    // A missing nib ends the process instead of leaving an empty view. The death test runs the
    // construction in a child process, so this one survives.
    EXPECT_DEATH(ui::View::make<UnregisteredView>(), "no nib named \"UnregisteredView\"");
}


// A named label changes only what its options name: a plain one keeps the
// label's own alignment, one line and no text.
TEST(CoreUIExtensions, NamedLabelsTakeOnlyTheOptionsTheyAreGiven) {
    // Each row pairs options with the full expected state, so an option that disturbs a
    // neighbouring property fails too. Zero lines means no limit.
    struct Case {
        const char* name;
        NamedLabelOptions options;
        gfx::TextAlignment alignment;
        int lines;
        std::optional<std::string> text;
    } cases[] = {
        {"plain", {}, gfx::TextAlignment::natural, 1, std::nullopt},
        {"centred", centredLines(), gfx::TextAlignment::center, 0, std::nullopt},
        {"centred with text", centredLines("Hello"), gfx::TextAlignment::center, 0, "Hello"},
        {"two lines", {.lines = 2}, gfx::TextAlignment::natural, 2, std::nullopt},
        {"text only", {.text = "Hi"}, gfx::TextAlignment::natural, 1, "Hi"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failure messages, as the rows share the same assertions.
        SCOPED_TRACE(c.name);
        auto label = makeNamedLabel(c.name, 15, gfx::FontWeight::semibold, c.options);
        EXPECT_EQ(label->accessibilityIdentifier(), c.name);
        EXPECT_EQ(label->font(), gfx::Font::system(15, gfx::FontWeight::semibold));
        EXPECT_EQ(label->textAlignment(), c.alignment);
        EXPECT_EQ(label->numberOfLines(), c.lines);
        // Compares optionals, so a label given no text must have none, which differs from an empty
        // string.
        EXPECT_EQ(label->text(), c.text);
    }
}

} // namespace
} // namespace QuorVestiroCore
