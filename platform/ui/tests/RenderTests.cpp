/*
 * Draws small view and layer trees into images and compares single pixels with colours worked out
 * by hand. Trees without a window are drawn through a view's snapshot, while the capture and file
 * tests go through a driver's window. Sample points sit clear of edges unless the edge itself is
 * under test, so that smoothing does not disturb them. The transition tests put a manual clock in
 * place before adding the animation, then advance it to the middle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "ui/Renderer.hpp"
#include "ui/View.hpp"
#include "ui/testing/Driver.hpp"
#include "SampleTree.hpp"

using namespace ui;

namespace {

// Takes pixels, not points, so coordinates double in a picture drawn at scale 2. A place outside
// the picture reads as clear, which fails against an opaque colour instead of stopping the test.
gfx::Color at(const gfx::Image& image, int x, int y) { return image.bitmap().colorAt(x, y).value_or(gfx::Color::clear()); }

// The default tolerance is about 5 steps of 255 in each channel, room for rounding and colour
// blending but not for a wrong colour.
void expectColor(const gfx::Color& actual, const gfx::Color& expected, double tolerance = 0.02) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance);
}

const gfx::Color red = gfx::Color::rgba(1, 0, 0), blue = gfx::Color::rgba(0, 0, 1), white = gfx::Color::whiteColor();

}  // namespace

TEST(Render, BackgroundCornersBorderAndAlpha) {
    auto root = View::make(gfx::Rect{0, 0, 100, 100});
    root->setBackgroundColor(white);
    auto card = View::make(gfx::Rect{10, 10, 80, 80});
    card->setBackgroundColor(red);
    // The corner's arc is centred on (30, 30) in the root. Pixel (11, 11) lies about 26 from it,
    // beyond the radius of 20, so the white root shows.
    card->layer()->setCornerRadius(20);
    card->layer()->setBorderWidth(4);
    card->layer()->setBorderColor(blue);
    root->addSubview(card);
    // Placed in the card's coordinates, so it covers 50 to 70 in the root, and the sample at (55,
    // 55) falls inside it.
    auto faded = View::make(gfx::Rect{40, 40, 20, 20});
    faded->setBackgroundColor(gfx::Color::black());
    faded->setAlpha(0.5);
    card->addSubview(faded);

    auto image = root->snapshot(1);
    ASSERT_EQ(image.pixelWidth(), 100);
    expectColor(at(image, 11, 11), white);          // cut off by the rounded corner
    expectColor(at(image, 30, 30), red);            // inside
    expectColor(at(image, 50, 11), blue);           // border on the top edge
    expectColor(at(image, 55, 55), gfx::Color::rgba(0.5, 0, 0));   // half black over red
}

TEST(Render, MaskedCornersClippingGradientAndShadow) {
    auto root = View::make(gfx::Rect{0, 0, 120, 120});
    root->setBackgroundColor(white);
    auto box = View::make(gfx::Rect{20, 20, 80, 80});
    box->setBackgroundColor(blue);
    box->layer()->setCornerRadius(30);
    // Limits the radius to the top left corner. The samples near the top left and top right
    // corners differ only through this.
    box->layer()->setMaskedCorners(layerMinXMinYCorner);
    box->setClipsToBounds(true);
    // Reaches from 80 to 140 in the root, while the box ends at 100. Clipping must keep the red at
    // 99 and cut it at 105.
    auto overflow = View::make(gfx::Rect{60, 60, 60, 60});
    overflow->setBackgroundColor(red);
    box->addSubview(overflow);
    root->addSubview(box);

    auto gradient = GradientLayer::make();
    gradient->setFrame({0, 0, 20, 100});
    gradient->setColors({red, blue});
    // Start and end are fractions of the layer's size, so this runs from top to bottom. The 100
    // rows put row 0 within one percent of red and row 99 within one percent of blue.
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({0, 1});
    root->layer()->addSublayer(gradient);

    auto image = root->snapshot(1);
    expectColor(at(image, 21, 21), white);    // the masked corner is round
    expectColor(at(image, 98, 21), blue);     // the others stay square
    expectColor(at(image, 99, 99), red);      // subview inside the clip
    expectColor(at(image, 105, 105), white);  // and cut outside it
    auto top = at(image, 10, 0), bottom = at(image, 10, 99);
    EXPECT_GT(top.red, 0.95);
    EXPECT_LT(top.blue, 0.05);
    EXPECT_GT(bottom.blue, 0.95);
    EXPECT_LT(bottom.red, 0.05);

    // A shadow darkens what lies outside the bounds.
    auto shadowRoot = View::make(gfx::Rect{0, 0, 100, 100});
    shadowRoot->setBackgroundColor(white);
    auto raised = View::make(gfx::Rect{30, 30, 40, 40});
    // White on white, so the shadow is the only thing that can darken a pixel.
    raised->setBackgroundColor(white);
    raised->layer()->setShadowOpacity(1);
    raised->layer()->setShadowRadius(4);
    // Moves the shadow's lower edge from 70 to 76, which puts the sample at y 73 inside it though
    // below the view. Its upper edge is at 36, too far from y 10 for a radius of 4 to reach.
    raised->layer()->setShadowOffset({0, 6});
    shadowRoot->addSubview(raised);
    auto shadowed = shadowRoot->snapshot(1);
    EXPECT_LT(at(shadowed, 50, 73).red, 0.6);     // below the view
    expectColor(at(shadowed, 50, 50), white);      // the view itself
    expectColor(at(shadowed, 50, 10), white);      // far above
}

TEST(Render, ShapeLayerMaskAndTransform) {
    auto root = View::make(gfx::Rect{0, 0, 100, 100});
    root->setBackgroundColor(white);
    auto shape = ShapeLayer::make();
    shape->setFrame({0, 0, 100, 100});
    gfx::Path path;
    path.moveTo({10, 50});
    path.lineTo({90, 50});
    shape->setPath(path);
    // Without a fill the stroke alone is drawn. At width 6 it covers y 47 to 53, which is pixels
    // 94 to 106 at scale 2.
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(blue);
    shape->setLineWidth(6);
    root->layer()->addSublayer(shape);

    auto masked = View::make(gfx::Rect{0, 0, 40, 40});
    masked->setBackgroundColor(red);
    // A mask works through its opacity, so its black never shows. It keeps the left 20 points of
    // the red view and cuts the rest.
    auto mask = Layer::make();
    mask->setFrame({0, 0, 20, 40});
    mask->setBackgroundColor(gfx::Color::black());
    masked->layer()->setMask(mask);
    root->addSubview(masked);

    auto turned = View::make(gfx::Rect{60, 0, 40, 20});
    turned->setBackgroundColor(gfx::Color::rgba(0, 1, 0));
    turned->setTransform(gfx::AffineTransform::makeRotation(M_PI / 2));
    root->addSubview(turned);

    // Drawn at scale 2, so the sample positions below are twice the point positions: pixel (60,
    // 10) is point (30, 5), just past the mask.
    auto image = root->snapshot(2);
    ASSERT_EQ(image.pixelWidth(), 200);
    expectColor(at(image, 100, 100), blue);
    expectColor(at(image, 100, 80), white);
    expectColor(at(image, 10, 10), red);      // kept by the mask
    expectColor(at(image, 60, 10), white);    // cut by the mask
    // Rotated a quarter turn about its centre (80, 10): now 20 wide and 40 high.
    expectColor(at(image, 160, 50), gfx::Color::rgba(0, 1, 0));
    // This is point (64, 5), inside the view before it turned and outside afterwards. The sample
    // before it, point (80, 25), is the reverse, so the pair fails if the rotation is left out.
    expectColor(at(image, 128, 10), white);
}

TEST(Render, CaptureHiddenContentStaysOffScreenshots) {
    ui::testing::Driver driver({{200, 200}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto& root = controller->view();
    root->setBackgroundColor(white);
    auto secret = View::make(gfx::Rect{50, 50, 100, 100});
    secret->setBackgroundColor(red);
    // Affects drawing for a capture and nothing else. What lies behind must show in its place, so
    // the expected colour is the root's white and not a blank.
    secret->setHiddenFromCapture(true);
    root->addSubview(secret);

    expectColor(at(driver.render(1, false), 100, 100), red);
    expectColor(at(driver.render(1, true), 100, 100), white);
    // The same rule has to hold when a view is drawn directly. The plain drawing after it must
    // show red again, so a capture leaves no lasting change in the tree.
    expectColor(at(root->snapshot(1, true), 100, 100), white);
    expectColor(at(root->snapshot(1, false), 100, 100), red);
}

TEST(Render, DarkAppearanceResolvesDynamicColours) {
    auto root = View::make(gfx::Rect{0, 0, 10, 10});
    root->setBackgroundColor(gfx::DynamicColor{white, gfx::Color::black()});
    expectColor(at(root->snapshot(1), 5, 5), white);
    // The background is not set again, so the second picture shows that the view kept both colours
    // and chose between them by its current style.
    root->setOverrideUserInterfaceStyle(UserInterfaceStyle::dark);
    expectColor(at(root->snapshot(1), 5, 5), gfx::Color::black());
}

TEST(Render, ViewTreeToPNG) {
    ui::testing::Driver driver({{160, 120}, 2, {10, 0, 10, 0}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    sample::build(*controller->view());

    auto path = std::filesystem::path(PICTORA_BINARY_DIR) / "test-output" / "ui" / "view-tree.png";
    // Clears a picture left by an earlier run, so that finding the file afterwards proves this run
    // wrote it. Removing a file that is not there is no error.
    std::filesystem::remove(path);
    ASSERT_TRUE(driver.renderToPNG(path));
    ASSERT_TRUE(std::filesystem::exists(path));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of reading the file.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = gfx::decodeImage(bytes);
    ASSERT_TRUE(decoded);
    // 160 by 120 points at scale 2. The colour sample below doubles its point position for the
    // same reason.
    EXPECT_EQ(decoded->pixelWidth(), 320);
    EXPECT_EQ(decoded->pixelHeight(), 240);
    expectColor(decoded->bitmap().colorAt(2 * 105, 2 * 60).value(), blue, 0.03);   // the ellipse's centre
}

TEST(Render, BackdropBlurSoftensWhatLiesBehind) {
    auto root = View::make(gfx::Rect{0, 0, 60, 60});
    root->setBackgroundColor(white);
    auto stripe = View::make(gfx::Rect{0, 0, 30, 60});
    stripe->setBackgroundColor(gfx::Color::black());
    root->addSubview(stripe);
    auto glass = View::make(gfx::Rect{10, 10, 40, 40});
    // The glass has no background, so any change inside it comes from the blur. The black edge at
    // x 30 runs through its middle, where black and white mix to a grey far from both ends.
    glass->layer()->setBackdropBlurRadius(10);
    root->addSubview(glass);
    auto image = root->snapshot(1);
    auto edge = at(image, 30, 30);
    EXPECT_GT(edge.red, 0.2);   // the hard edge is blurred into grey
    EXPECT_LT(edge.red, 0.8);
    expectColor(at(image, 5, 30), gfx::Color::black());   // outside the glass it stays sharp
    expectColor(at(image, 55, 30), white);

    // Inside a translucent group, the blur still reads the pixels behind it.
    glass->removeFromSuperview();
    auto group = View::make(gfx::Rect{5, 5, 50, 50});
    // Just enough to make the group translucent while hardly changing its colours. The group has
    // no background, so a blur that read the group's own content alone would find nothing to
    // soften.
    group->setAlpha(0.99);
    root->addSubview(group);
    // Group and glass are each offset by 5, which puts the glass back at (10, 10) in the root. The
    // same sample points and limits therefore apply as before.
    glass->setFrame({5, 5, 40, 40});
    group->addSubview(glass);
    auto grouped = root->snapshot(1);
    EXPECT_GT(at(grouped, 30, 30).red, 0.2);
    EXPECT_LT(at(grouped, 30, 30).red, 0.8);
    expectColor(at(grouped, 5, 30), gfx::Color::black(), 0.03);
}

TEST(Render, StrokeEndTrimsTheOutline) {
    auto root = View::make(gfx::Rect{0, 0, 100, 20});
    root->setBackgroundColor(white);
    auto line = ShapeLayer::make();
    line->setFrame({0, 0, 100, 20});
    gfx::Path path;
    path.moveTo({0, 10});
    path.lineTo({100, 10});
    line->setPath(path);
    line->setFillColor(std::nullopt);
    line->setStrokeColor(blue);
    line->setLineWidth(4);
    // Half of a 100 point line, so the stroke ends at x 50: the sample at 25 is on it and the one
    // at 75 is past it.
    line->setStrokeEnd(0.5);
    root->layer()->addSublayer(line);
    auto image = root->snapshot(1);
    expectColor(at(image, 25, 10), blue);
    expectColor(at(image, 75, 10), white);
}

TEST(Render, ContentsImagePlacedByGravity) {
    gfx::Bitmap pixels(2, 1, gfx::PixelLayout::bgra8Premultiplied);
    pixels.setColor(0, 0, red);
    pixels.setColor(1, 0, red);
    auto root = View::make(gfx::Rect{0, 0, 40, 40});
    root->setBackgroundColor(white);
    root->layer()->setContents(gfx::Image(pixels));
    // Two by one pixels fit into 40 by 40 at a factor of 20, the smaller of 40/2 and 40/1. The
    // picture is 40 by 20 and covers rows 10 to 30, leaving row 5 white.
    root->layer()->setContentsGravity(ContentsGravity::resizeAspect);
    auto fit = root->snapshot(1);
    expectColor(at(fit, 20, 20), red);
    expectColor(at(fit, 20, 5), white);   // letterboxed: 40 × 20 in the middle
    root->layer()->setContentsGravity(ContentsGravity::resize);
    expectColor(at(root->snapshot(1), 20, 5), red);
}

TEST(Render, SlideTransitionsShowOldAndNewOffset) {
    // A 100x20 strip, red before and blue after, half way through a linear transition.
    // 'r' is the old content, 'b' the new.
    const gfx::Color green = gfx::Color::rgba(0, 1, 0);
    struct Case {
        TransitionType type;
        std::optional<TransitionSubtype> subtype;
        const char* shows;   // at 25 and 75 along the strip
        bool vertical = false;
    } cases[] = {
        {TransitionType::push, TransitionSubtype::fromRight, "rb"},
        {TransitionType::push, TransitionSubtype::fromLeft, "br"},
        {TransitionType::push, std::nullopt, "br"},   // from the left unless told
        {TransitionType::moveIn, TransitionSubtype::fromRight, "rb"},
        {TransitionType::moveIn, TransitionSubtype::fromLeft, "br"},
        {TransitionType::reveal, TransitionSubtype::fromRight, "rb"},
        {TransitionType::reveal, TransitionSubtype::fromLeft, "br"},
        {TransitionType::push, TransitionSubtype::fromBottom, "rb", true},
        {TransitionType::push, TransitionSubtype::fromTop, "br", true},
        {TransitionType::reveal, TransitionSubtype::fromTop, "br", true},
    };
    for (const auto& c : cases) {
        // Created anew for each case and before the animation is added, so that the transition
        // runs on this clock.
        dispatch::testing::ManualTime time;
        gfx::Size size = c.vertical ? gfx::Size{20, 100} : gfx::Size{100, 20};
        // Leaves 10 points of white around the strip, where anything sliding out of its area would
        // show.
        auto root = View::make(gfx::Rect{0, 0, size.width + 20, size.height + 20});
        root->setBackgroundColor(white);
        auto strip = View::make(gfx::Rect{10, 10, size.width, size.height});
        strip->setBackgroundColor(red);
        // A marker on the old content's leading quarter shows where it went.
        auto marker = View::make(gfx::Rect{0, 0, size.width / 4, size.height / 4});
        marker->setBackgroundColor(green);
        strip->addSubview(marker);
        root->addSubview(strip);

        Transition t;
        t.type = c.type;
        t.subtype = c.subtype;
        t.duration = 1;
        // Added while the strip is still red and carries its marker, which makes that the old
        // picture. The changes that follow form the new one, so moving them above this line would
        // leave nothing to slide.
        strip->layer()->addAnimation(std::make_shared<Transition>(t), "transition");
        strip->setBackgroundColor(blue);
        marker->removeFromSuperview();
        // Half of a transition of one second, so the boundary between old and new lies 50 along
        // the strip, midway between the samples at 25 and 75.
        time.advance(0.5);

        SCOPED_TRACE(std::to_string(int(c.type)) + "/" + std::to_string(c.subtype ? int(*c.subtype) : -1));
        auto image = root->snapshot(1);
        // Adds the 10 point margin and reads along the strip's middle. The marker is only 5 deep
        // across the strip, so it does not disturb these samples.
        auto sample = [&](double along) {
            return c.vertical ? at(image, 20, int(10 + along)) : at(image, int(10 + along), 20);
        };
        for (int i = 0; i < 2; ++i) {
            auto expected = c.shows[i] == 'r' ? red : blue;
            expectColor(sample(i == 0 ? 25 : 75), expected);
        }
        // Only the strip's own area shows the slide; what moved out of it is cut.
        expectColor(c.vertical ? at(image, 20, 5) : at(image, 5, 20), white);
        expectColor(c.vertical ? at(image, 20, 115) : at(image, 115, 20), white);
        // The old picture moves with push and reveal (its marker half way on, or
        // out of sight), and stays put under a move-in (its marker in place, or covered).
        bool oldMoves = c.type != TransitionType::moveIn;
        bool oldFirst = c.shows[0] == 'r';
        // Under a push from the left, the old picture moves by 50 and its marker covers 50 to 75,
        // so 52 is on it. From the right it ends up at -50 and is out of sight, written as -1. A
        // move-in from the right leaves the marker at 0 to 25, read at 2, while one from the left
        // covers it.
        int markerAt = oldFirst ? (oldMoves ? -1 : 2) : (oldMoves ? 52 : -1);
        if (markerAt >= 0) {
            auto m = c.vertical ? at(image, 12, 10 + markerAt) : at(image, 10 + markerAt, 12);
            expectColor(m, green);
        }

        // Brings the clock to the full second. Both halves must now be the new blue, with nothing
        // of the old picture left.
        time.advance(0.5);
        auto end = root->snapshot(1);
        expectColor(c.vertical ? at(end, 20, 35) : at(end, 35, 20), blue);
        expectColor(c.vertical ? at(end, 20, 85) : at(end, 85, 20), blue);
    }
}

TEST(Render, TransitionsOfASeeThroughLayerMixOldAndNewBeforeItsOpacity) {
    // A half-transparent strip over white, red before and blue after, half way through.
    const gfx::Color redOverWhite = gfx::Color::rgba(1, 0.5, 0.5), blueOverWhite = gfx::Color::rgba(0.5, 0.5, 1);
    for (TransitionType type : {TransitionType::moveIn, TransitionType::fade}) {
        dispatch::testing::ManualTime time;
        auto root = View::make(gfx::Rect{0, 0, 120, 40});
        root->setBackgroundColor(white);
        auto strip = View::make(gfx::Rect{10, 10, 100, 20});
        strip->setBackgroundColor(red);
        strip->setAlpha(0.5);
        root->addSubview(strip);
        Transition t;
        t.type = type;
        t.subtype = TransitionSubtype::fromRight;
        t.duration = 1;
        strip->layer()->addAnimation(std::make_shared<Transition>(t), "transition");
        strip->setBackgroundColor(blue);
        time.advance(0.5);
        auto image = root->snapshot(1);
        SCOPED_TRACE(int(type));
        if (type == TransitionType::moveIn) {
            expectColor(at(image, 35, 20), redOverWhite, 0.03);
            // The boundary is at x 60, so this point shows the new picture. Were the old one still
            // beneath it, half blue over pale red would give (0.5, 0.25, 0.75), darker than
            // expected.
            expectColor(at(image, 85, 20), blueOverWhite, 0.03);   // the old picture does not show through
        } else {
            // Mixing comes first: half red and half blue give (0.5, 0, 0.5), and half of that over
            // white gives (0.75, 0.5, 0.75). Applying the strip's opacity to each picture
            // separately would let more white through and raise green above 0.5.
            expectColor(at(image, 60, 20), gfx::Color::rgba(0.75, 0.5, 0.75), 0.03);   // not brighter than either end
        }
    }
}
