#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "dispatch/Testing.hpp"
#include "ui/Animation.hpp"
#include "ui/IncrementalRenderer.hpp"
#include "ui/Renderer.hpp"
#include "ui/View.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "SampleTree.hpp"

using namespace ui;

namespace {

constexpr double scale = 2;

// A window's picture kept between frames, as the window host keeps it.
struct Frames {
    IncrementalRenderer renderer;
    gfx::Bitmap pixels;
    std::vector<gfx::Rect> render(const View& root) {
        auto b = root.bounds();
        if (pixels.empty())
            pixels = gfx::Bitmap(int(b.width() * scale), int(b.height() * scale), gfx::PixelLayout::bgra8Premultiplied);
        return renderer.render(pixels, *root.layer(), scale, gfx::Appearance::light);
    }
};

// The whole tree drawn afresh the way the host draws a first frame.
gfx::Bitmap drawnWhole(const View& root) {
    auto b = root.bounds();
    gfx::Bitmap pixels(int(b.width() * scale), int(b.height() * scale), gfx::PixelLayout::bgra8Premultiplied);
    gfx::Canvas canvas(pixels, scale);
    canvas.setFillColor(gfx::Color::black());
    canvas.fillRect({0, 0, b.width(), b.height()});
    Renderer::Options o;
    o.backdrop = &pixels;
    Renderer::renderContent(canvas, *root.layer(), o);
    return pixels;
}

// Pixels that differ between two pictures of one size. A gradient drawn in a
// group's smaller picture may round a step differently where its rows start.
int differing(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            if (std::abs(int(a.row(y)[x]) - int(b.row(y)[x])) > 2) {
                if (count == 0)
                    ADD_FAILURE() << "first at " << x / 4 << "," << y << ": " << int(a.row(y)[x]) << " against "
                                  << int(b.row(y)[x]);
                ++count;
                x += 3 - x % 4;
            }
    return count;
}

gfx::Rect boundsOf(const std::vector<gfx::Rect>& rects) {
    gfx::Rect all = gfx::Rect::null();
    for (const auto& r : rects) all = all.unionWith(r);
    return all;
}

// Device pixels of a rectangle in points, with room for antialiasing and the damage margin.
gfx::Rect device(const gfx::Rect& points, double grow = 3) {
    return gfx::Rect{points.minX() * scale, points.minY() * scale, points.width() * scale, points.height() * scale}
        .insetBy(-grow * scale, -grow * scale);
}

// A card with a shadow and a label, a dot far from it, and a glass that blurs a
// stripe with a caption on it.
struct Scene {
    std::shared_ptr<View> root = View::make(gfx::Rect{0, 0, 280, 160});
    std::shared_ptr<View> card, dot, stripe, glass, other;
    std::shared_ptr<Label> label = View::make<Label>(gfx::Rect{10, 120, 120, 24});
    std::shared_ptr<Label> caption = View::make<Label>(gfx::Rect{4, 4, 60, 24});
    Scene() {
        card = sample::build(*root);
        root->addSubview(label);
        label->setText("Before");
        dot = View::make(gfx::Rect{260, 140, 10, 10});
        dot->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
        root->addSubview(dot);
        other = View::make(gfx::Rect{252, 132, 12, 12});
        other->setBackgroundColor(gfx::Color::rgba(0, 0.6, 0));
        root->addSubview(other);
        stripe = View::make(gfx::Rect{210, 10, 20, 50});
        stripe->setBackgroundColor(gfx::Color::rgba(0, 0, 0.8));
        root->addSubview(stripe);
        glass = View::make(gfx::Rect{200, 15, 70, 40});
        glass->layer()->setBackdropBlurRadius(8);
        glass->setBackgroundColor(gfx::Color::white(1, 0.3));
        root->addSubview(glass);
        glass->addSubview(caption);
        caption->setText("Glass");
    }
};

// A scene drawn once, then changed and laid out, for the next frame to redraw.
struct ChangedScene {
    dispatch::testing::ManualTime time;
    Scene scene;
    Frames frames;
    explicit ChangedScene(const std::function<void(Scene&)>& change) {
        frames.render(*scene.root);
        change(scene);
        scene.root->layoutIfNeeded();
    }
};

}  // namespace

TEST(IncrementalRender, AnIdleTreeDrawsNothing) {
    dispatch::testing::ManualTime time;
    Scene scene;
    Frames frames;
    EXPECT_EQ(boundsOf(frames.render(*scene.root)), device(scene.root->bounds(), 0)) << "the first frame is whole";
    EXPECT_TRUE(frames.render(*scene.root).empty());
    // A change outside the tree moves the display generation but damages nothing here.
    auto elsewhere = View::make(gfx::Rect{0, 0, 50, 50});
    elsewhere->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    EXPECT_TRUE(frames.render(*scene.root).empty());
    EXPECT_FALSE(frames.renderer.animating());
    // A lost picture is drawn whole again.
    frames.renderer.invalidate();
    EXPECT_EQ(boundsOf(frames.render(*scene.root)), device(scene.root->bounds(), 0));
}

TEST(IncrementalRender, AStyleSetAboveReachesTheViewsBelowUntilOneSetsItsOwn) {
    dispatch::testing::ManualTime time;
    auto root = View::make(gfx::Rect{0, 0, 60, 40});
    auto middle = View::make(gfx::Rect{0, 0, 60, 40});
    const gfx::DynamicColor both{gfx::Color::rgba(1, 1, 1), gfx::Color::rgba(0, 0, 1)};
    auto follows = View::make(gfx::Rect{0, 0, 30, 40});
    auto own = View::make(gfx::Rect{30, 0, 30, 40});
    follows->setBackgroundColor(both);
    own->setBackgroundColor(both);
    own->setOverrideUserInterfaceStyle(UserInterfaceStyle::light);
    root->addSubview(middle);
    middle->addSubview(follows);
    middle->addSubview(own);
    Frames frames;
    frames.render(*root);
    auto blueAt = [&](int x) { return frames.pixels.row(40)[x * 4] > 200 && frames.pixels.row(40)[x * 4 + 1] < 50; };
    EXPECT_FALSE(blueAt(20));
    root->setOverrideUserInterfaceStyle(UserInterfaceStyle::dark);
    EXPECT_EQ(boundsOf(frames.render(*root)), device({0, 0, 30, 40}, 2).intersection(device(root->bounds(), 0)))
        << "only the view that follows";
    EXPECT_TRUE(blueAt(20)) << "a view two levels down follows the root";
    EXPECT_FALSE(blueAt(90)) << "a view with its own style keeps it";
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
}

TEST(IncrementalRender, AChangeRedrawsOnlyWhereItShowsAndMatchesAWholeDrawing) {
    struct Case {
        std::string name;
        std::function<void(Scene&)> change;
        // Where the redrawn pixels must lie, in points.
        std::function<gfx::Rect(Scene&)> within;
    };
    auto dotArea = [](Scene& s) { return s.dot->frame(); };
    const std::vector<Case> cases{
        {"colour", [](Scene& s) { s.dot->setBackgroundColor(gfx::Color::rgba(0, 0, 1)); }, dotArea},
        {"moved", [](Scene& s) { s.dot->setFrame({240, 100, 10, 10}); },
         [](Scene&) { return gfx::Rect{240, 100, 30, 50}; }},
        {"hidden", [](Scene& s) { s.dot->setHidden(true); }, dotArea},
        {"removed", [](Scene& s) { s.dot->removeFromSuperview(); }, dotArea},
        {"added", [](Scene& s) {
             auto extra = View::make(gfx::Rect{100, 120, 8, 8});
             extra->setBackgroundColor(gfx::Color::rgba(1, 1, 0));
             s.root->addSubview(extra);
         }, [](Scene&) { return gfx::Rect{100, 120, 8, 8}; }},
        {"brought in front", [](Scene& s) { s.root->bringSubviewToFront(s.other); },
         [](Scene& s) { return s.other->frame(); }},
        {"text", [](Scene& s) { s.label->setText("After, longer"); },
         [](Scene& s) { return s.label->convert(s.label->bounds(), nullptr); }},
        // The card's shadow is drawn from everything on it.
        {"under a shadow", [](Scene& s) { s.card->subviews()[0]->setBackgroundColor(gfx::Color::rgba(0, 1, 0)); },
         [](Scene& s) { return s.card->frame().insetBy(-12, -12); }},
        {"group opacity", [](Scene& s) { s.card->setAlpha(0.5); },
         [](Scene& s) { return s.card->frame().insetBy(-12, -12); }},
        // Under the glass: its blur is made again, over the reach of the blur.
        {"under the glass", [](Scene& s) { s.stripe->setBackgroundColor(gfx::Color::rgba(1, 0.5, 0)); },
         [](Scene& s) { return s.glass->frame().insetBy(-14, -14); }},
        {"on the glass", [](Scene& s) { s.caption->setText("Clear"); },
         [](Scene& s) { return s.caption->convert(s.caption->bounds(), nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedScene changed(c.change);
        auto& scene = changed.scene;
        auto& frames = changed.frames;
        auto redrawn = frames.render(*scene.root);
        ASSERT_FALSE(redrawn.empty());
        EXPECT_TRUE(device(c.within(scene)).contains(boundsOf(redrawn))) << boundsOf(redrawn).minX() << ","
                                                                         << boundsOf(redrawn).minY() << " "
                                                                         << boundsOf(redrawn).width() << "x"
                                                                         << boundsOf(redrawn).height();
        EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
        EXPECT_TRUE(frames.render(*scene.root).empty());
    }
}

TEST(IncrementalRender, ABlurIsKeptUntilWhatLiesUnderItChanges) {
    dispatch::testing::ManualTime time;
    Scene scene;
    Frames frames;
    frames.render(*scene.root);
    const auto first = frames.renderer.blursMade();
    EXPECT_EQ(first, 1u);
    // Above the glass, and beside it: the blur is kept.
    scene.caption->setText("Other");
    scene.dot->setBackgroundColor(gfx::Color::rgba(0, 1, 1));
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    // Under it, within the blur's reach past its edge: made again.
    scene.stripe->setFrame({136, 10, 4, 60});
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first + 1);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    // The glass itself moved: made again for its new place.
    scene.glass->setFrame({130, 30, 56, 40});
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first + 2);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    // Drawn whole, with the same under it: kept, and kept on for the frames after.
    frames.renderer.invalidate();
    frames.render(*scene.root);
    scene.dot->setBackgroundColor(gfx::Color::rgba(1, 0, 1));
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first + 2);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    // Drawn whole after what lies under it changed: made again.
    scene.stripe->setFrame({140, 10, 8, 60});
    frames.renderer.invalidate();
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first + 3);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    // A picture that was lost keeps nothing of what it showed: the blur is made from what is drawn now.
    frames.pixels = gfx::Bitmap(frames.pixels.width(), frames.pixels.height(), gfx::PixelLayout::bgra8Premultiplied);
    frames.renderer.invalidate();
    frames.render(*scene.root);
    EXPECT_EQ(frames.renderer.blursMade(), first + 3);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
}

TEST(IncrementalRender, AShadowIsKeptWhileItsAlphaStaysTheSame) {
    struct Case {
        std::string name;
        std::function<void(Scene&)> change;
        bool madeAgain;
    };
    const std::vector<Case> cases{
        {"whole frame, nothing changed", [](Scene&) {}, false},
        // Inside the card's opaque shape: the alpha is the same.
        {"colour on the card", [](Scene& s) { s.card->subviews()[0]->setBackgroundColor(gfx::Color::rgba(0, 1, 0)); }, false},
        {"out past the card's edge", [](Scene& s) { s.card->subviews()[0]->setFrame({110, -8, 50, 60}); }, true},
        {"corners", [](Scene& s) { s.card->layer()->setCornerRadius(2); }, true},
        {"shadow colour", [](Scene& s) { s.card->layer()->setShadowColor(gfx::Color::rgba(1, 0, 0)); }, true},
        {"shadow opacity", [](Scene& s) { s.card->layer()->setShadowOpacity(0.6); }, true},
        {"shadow radius", [](Scene& s) { s.card->layer()->setShadowRadius(3); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedScene changed(c.change);
        auto& scene = changed.scene;
        auto& frames = changed.frames;
        const auto before = Renderer::shadowsMade();
        frames.renderer.invalidate();
        frames.render(*scene.root);
        EXPECT_EQ(Renderer::shadowsMade() - before, c.madeAgain ? 1u : 0u);
        // The same as a scene whose layers were never drawn, so nothing of it was kept.
        Scene fresh;
        c.change(fresh);
        fresh.root->layoutIfNeeded();
        EXPECT_EQ(differing(frames.pixels, drawnWhole(*fresh.root)), 0);
    }
}

// A layer that counts the drawings of its content.
class CountingLayer : public Layer {
public:
    mutable int draws = 0;
    void drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance appearance) const override {
        ++draws;
        Layer::drawContents(canvas, state, appearance);
    }
};

// A panel parked just below its window with a deep shadow, only the top of which shows.
struct Parked {
    Parked() {
        root->setBackgroundColor(gfx::Color::whiteColor());
        panel->setBackgroundColor(gfx::Color::rgba(0.3, 0.3, 0.35));
        panel->layer()->setCornerRadius(20);
        panel->layer()->setMaskedCorners(layerMinXMinYCorner | layerMaxXMinYCorner);
        panel->layer()->setShadowOpacity(0.4);
        panel->layer()->setShadowRadius(20);
        panel->layer()->setShadowOffset({0, 4});
        content->setFrame({20, 10, 160, 20});
        content->setBackgroundColor(gfx::Color::rgba(0, 0.5, 1));
        panel->layer()->addSublayer(content);
        root->addSubview(panel);
    }
    std::shared_ptr<View> root = View::make(gfx::Rect{0, 0, 200, 100});
    std::shared_ptr<View> panel = View::make(gfx::Rect{0, 108, 200, 80});
    std::shared_ptr<CountingLayer> content = std::make_shared<CountingLayer>();
};

TEST(IncrementalRender, AGroupBelowTheWindowShowsItsKeptShadowAndIsDrawnAgainOnlyWhenItChanges) {
    struct Case {
        const char* name;
        std::function<void(Parked&)> change;
        int drawsAfter;  // of the content over the two whole frames after the change
    };
    const Case cases[] = {
        {"nothing", [](Parked&) {}, 0},
        {"its content", [](Parked& p) { p.content->setBackgroundColor(gfx::Color::rgba(1, 0.5, 0)); }, 1},
        {"its corners", [](Parked& p) { p.panel->layer()->setCornerRadius(4); }, 1},
        {"its shadow", [](Parked& p) { p.panel->layer()->setShadowRadius(10); }, 1},
        {"moved up into sight", [](Parked& p) { p.panel->setFrame({0, 90, 200, 80}); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parked parked;
        Frames frames;
        frames.render(*parked.root);
        frames.renderer.invalidate();
        frames.render(*parked.root);
        EXPECT_EQ(parked.content->draws, 1) << "a whole frame shows the kept shadow";
        c.change(parked);
        for (int i = 0; i < 2; ++i) {
            frames.renderer.invalidate();
            frames.render(*parked.root);
        }
        EXPECT_EQ(parked.content->draws, 1 + c.drawsAfter);
        // The same as a panel never drawn, so nothing of it was kept.
        Parked fresh;
        c.change(fresh);
        EXPECT_EQ(differing(frames.pixels, drawnWhole(*fresh.root)), 0);
    }
}

TEST(IncrementalRender, AnAnimationRedrawsItsOwnBoundsAndStopsWhenDone) {
    dispatch::testing::ManualTime time;
    Scene scene;
    Frames frames;
    frames.render(*scene.root);
    View::animate(1, [&] { scene.dot->setFrame({260, 80, 10, 10}); });
    frames.render(*scene.root);
    EXPECT_TRUE(frames.renderer.animating());
    EXPECT_LE(frames.renderer.nextChange(), dispatch::uptime()) << "it moves from its first frame";
    time.advance(0.5);
    auto redrawn = frames.render(*scene.root);
    ASSERT_FALSE(redrawn.empty());
    EXPECT_TRUE(device({260, 80, 10, 70}).contains(boundsOf(redrawn)));
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    time.advance(0.6);
    time.runUntilIdle();
    frames.render(*scene.root);
    EXPECT_FALSE(frames.renderer.animating());
    EXPECT_TRUE(std::isinf(frames.renderer.nextChange()));
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*scene.root)), 0);
    EXPECT_TRUE(frames.render(*scene.root).empty());
    // Key frames that hold tell when they move again.
    View::animateKeyframes(2, 0, AnimationOptions::repeat, [&] {
        View::addKeyframe(0.5, 0.25, [&] { scene.dot->setFrame({200, 80, 10, 10}); });
    });
    const double start = dispatch::uptime();
    frames.render(*scene.root);
    EXPECT_NEAR(frames.renderer.nextChange(), start + 1, 1e-9);
}
// A picture arriving in a rounded view that clips it, at a place that leaves its
// top and bottom rows part-covered, drawn alone under a partial redraw and again
// (its scaled pixels then kept): the same as the whole window drawn afresh.
TEST(IncrementalRender, APictureWithFractionalEdgesArrivingAloneMatchesAWholeDrawing) {
    dispatch::testing::ManualTime time;
    auto root = View::make(gfx::Rect{0, 0, 200, 120});
    root->setBackgroundColor(gfx::Color::whiteColor());
    auto view = View::make<ImageView>(gfx::Rect{20.5, 30.25, 120, 40.5});
    view->setContentMode(ContentMode::scaleAspectFill);
    view->setClipsToBounds(true);
    view->layer()->setCornerRadius(8);
    root->addSubview(view);
    auto dot = View::make(gfx::Rect{170, 90, 10, 10});
    dot->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    root->addSubview(dot);
    Frames frames;
    frames.render(*root);

    gfx::Bitmap dark(300, 100, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) dark.setColor(x, y, gfx::Color::rgba(0.1, 0.15 + x % 7 * 0.02, 0.3));
    view->setImage(ui::Image(gfx::Image(std::move(dark), 1)));
    root->layoutIfNeeded();
    auto redrawn = frames.render(*root);
    EXPECT_TRUE(device(view->frame()).contains(boundsOf(redrawn)));
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
    // Drawn again beside a change: from the kept scaled pixels.
    dot->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
    dot->setFrame({130, 60, 20, 20});
    frames.render(*root);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
}

// A before-and-after reveal: a plain view that clips slides across a rounded
// card while the picture in it moves the other way, so it stays where it is.
// Each frame redraws the strip the clip's edge crossed, not the pictures, and
// matches a whole drawing, up to and across the card's rounded corners.
TEST(IncrementalRender, AClipSlidingOverAStillPictureRedrawsOnlyTheStripItCrossed) {
    dispatch::testing::ManualTime time;
    auto picture = [](double red) {
        gfx::Bitmap pixels(160, 90, gfx::PixelLayout::bgra8Premultiplied);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) pixels.setColor(x, y, gfx::Color::rgba(red, 0.2 + (x + y) % 9 * 0.07, 0.4));
        auto view = View::make<ImageView>();
        view->setImage(ui::Image(gfx::Image(std::move(pixels), 1)));
        view->setContentMode(ContentMode::scaleAspectFill);
        view->setClipsToBounds(true);
        return view;
    };
    auto root = View::make(gfx::Rect{0, 0, 200, 120});
    root->setBackgroundColor(gfx::Color::whiteColor());
    const double W = 171.3, H = 90.7;
    auto card = View::make(gfx::Rect{10.5, 10.25, W, H});
    card->setClipsToBounds(true);
    card->layer()->setCornerRadius(9);
    root->addSubview(card);
    auto back = picture(0.9);
    back->setFrame({0, 0, W, H});
    card->addSubview(back);
    auto container = View::make(gfx::Rect{W / 2, 0, W / 2, H});
    container->setClipsToBounds(true);
    card->addSubview(container);
    auto front = picture(0.1);
    front->setFrame({-W / 2, 0, W, H});
    container->addSubview(front);
    auto divider = View::make(gfx::Rect{0, 0, 2, H});
    divider->setBackgroundColor(gfx::Color::whiteColor());
    container->addSubview(divider);
    Frames frames;
    frames.render(*root);

    constexpr int steps = 8;
    auto slide = [&](double to, std::optional<double> widest) {
        View::animate(1, 0, AnimationOptions::curveLinear, [&] {
            container->setFrame({to, 0, W - to, H});
            front->setFrame({-to, 0, W, H});
        });
        frames.render(*root);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(step);
            time.advance(1.0 / steps);
            auto redrawn = frames.render(*root);
            ASSERT_FALSE(redrawn.empty());
            // (The last frame ends the animation, which redraws the layers it moved.)
            if (widest && step < steps - 1) {
                EXPECT_LE(boundsOf(redrawn).width(), *widest * scale);
            }
            EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
        }
        time.runUntilIdle();
        frames.render(*root);
        EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
    };
    // The strip and the divider on its edge.
    slide(W * 0.15, (W / 2 - W * 0.15) / steps + 6);
    // Into the card's corners: drawn as whole as needed.
    slide(0, std::nullopt);
    EXPECT_TRUE(frames.render(*root).empty());
}

namespace {

// A picture as a host may hand it over: left from before, in a colour nothing draws.
gfx::Bitmap stale(const View& root) {
    auto b = root.bounds();
    gfx::Bitmap pixels(int(b.width() * scale), int(b.height() * scale), gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            auto* p = pixels.row(y) + x * 4;
            p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    return pixels;
}

// A screen with content, and another laid over it, the way a stack of screens is drawn.
struct Stack {
    std::shared_ptr<View> root = View::make(gfx::Rect{0, 0, 200, 140});
    std::shared_ptr<View> below = View::make(gfx::Rect{0, 0, 200, 140});
    std::shared_ptr<View> top = View::make(gfx::Rect{0, 0, 200, 140});
    std::shared_ptr<Label> label = View::make<Label>(gfx::Rect{10, 10, 120, 24});
    Stack() {
        below->setBackgroundColor(gfx::Color::rgba(0.9, 0.9, 0.2));
        label->setText("Below");
        below->addSubview(label);
        auto patch = View::make(gfx::Rect{20, 60, 40, 30});
        patch->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
        below->addSubview(patch);
        auto corner = View::make(gfx::Rect{150, 100, 40, 30});
        corner->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
        below->addSubview(corner);
        root->addSubview(below);
        top->setBackgroundColor(gfx::Color::rgba(0.1, 0.3, 0.6));
        root->addSubview(top);
    }
};

std::shared_ptr<View> glass(const gfx::Rect& frame) {
    auto g = View::make(frame);
    g->layer()->setBackdropBlurRadius(8);
    g->setBackgroundColor(gfx::Color::white(1, 0.3));
    return g;
}

// The stack changed and drawn whole over a stale picture, which must come out as a
// whole drawing does; what the frame left out and cleared.
struct StackFrame {
    std::size_t leftOut = 0, cleared = 0;
};
StackFrame drawnOverStale(const std::function<void(Stack&)>& change) {
    dispatch::testing::ManualTime time;
    Stack stack;
    change(stack);
    stack.root->layoutIfNeeded();
    Frames frames;
    frames.pixels = stale(*stack.root);
    frames.render(*stack.root);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*stack.root)), 0);
    return {frames.renderer.layersLeftOut(), frames.renderer.pixelsCleared()};
}

}  // namespace

TEST(IncrementalRender, WhatAnOpaqueLayerHidesIsLeftOutAndThePictureIsTheSame) {
    struct Case {
        std::string name;
        std::function<void(Stack&)> change;
        std::size_t leftOut;
    };
    const Case cases[] = {
        {"an opaque screen over all", [](Stack&) {}, 1},
        {"its background see-through", [](Stack& s) { s.top->setBackgroundColor(gfx::Color::rgba(0.1, 0.3, 0.6, 0.6)); }, 0},
        {"faded", [](Stack& s) { s.top->setAlpha(0.9); }, 0},
        {"hidden", [](Stack& s) { s.top->setHidden(true); }, 0},
        {"rounded", [](Stack& s) { s.top->layer()->setCornerRadius(10); }, 0},
        {"turned", [](Stack& s) { s.top->setTransform(gfx::AffineTransform::makeRotation(0.05)); }, 0},
        {"casting a shadow", [](Stack& s) { s.top->layer()->setShadowOpacity(0.5); }, 0},
        {"in a rounded clip",
         [](Stack& s) {
             auto holder = View::make(s.root->bounds());
             holder->setClipsToBounds(true);
             holder->layer()->setCornerRadius(12);
             s.root->addSubview(holder);
             holder->addSubview(s.top);
         },
         0},
        // The glass shows past the cover's edge what lies under the cover near it.
        {"over half of a glass that blurs what lies below",
         [](Stack& s) {
             auto dot = View::make(gfx::Rect{86, 30, 12, 20});
             dot->setBackgroundColor(gfx::Color::rgba(0, 0.6, 0));
             s.below->addSubview(dot);
             s.below->addSubview(glass({80, 20, 60, 40}));
             s.top->setFrame({0, 0, 100, 140});
         },
         0},
        {"under a glass that blurs it", [](Stack& s) { s.top->addSubview(glass({100, 20, 60, 40})); }, 1},
        // The label reaches past the cover; the patch lies wholly under it.
        {"over half", [](Stack& s) { s.top->setFrame({0, 0, 100, 140}); }, 1},
        // Whole pixels only: the screen below shows through the soft edge, its content does not.
        {"with soft edges", [](Stack& s) { s.top->setFrame({0.3, 0.3, 199.4, 139.4}); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawnOverStale(c.change).leftOut, c.leftOut);
    }
}

TEST(IncrementalRender, AChangeUnderAnOpaqueLayerDrawsNothingOfWhatItHides) {
    dispatch::testing::ManualTime time;
    Stack stack;
    Frames frames;
    frames.render(*stack.root);
    stack.label->setText("Changed");
    EXPECT_FALSE(frames.render(*stack.root).empty()) << "the label's pixels are renewed";
    EXPECT_EQ(frames.renderer.layersLeftOut(), 1u);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*stack.root)), 0);
    // Uncovered, it is drawn as it stands now.
    stack.top->removeFromSuperview();
    frames.render(*stack.root);
    EXPECT_EQ(frames.renderer.layersLeftOut(), 0u);
    EXPECT_EQ(differing(frames.pixels, drawnWhole(*stack.root)), 0);
}

TEST(IncrementalRender, BlackIsClearedOnlyWhereNothingOpaqueCovers) {
    struct Case {
        std::string name;
        std::function<void(Stack&)> change;
        // Device pixels left black under what the layers draw.
        std::size_t cleared;
    };
    // The screen below holds two opaque patches of 80 × 60 pixels, one on each half.
    const std::size_t all = 400 * 280, patch = 80 * 60;
    const Case cases[] = {
        {"an opaque screen", [](Stack&) {}, 0},
        {"nothing opaque",
         [](Stack& s) {
             s.below->setBackgroundColor(gfx::Color::rgba(0.9, 0.9, 0.2, 0.5));
             s.top->setBackgroundColor(gfx::Color::rgba(0.1, 0.3, 0.6, 0.5));
         },
         all - 2 * patch},
        {"an opaque half",
         [](Stack& s) {
             s.below->setBackgroundColor(std::nullopt);
             s.top->setFrame({0, 0, 100, 140});
         },
         all / 2 - patch},
        {"a soft-edged half",
         [](Stack& s) {
             s.below->setBackgroundColor(std::nullopt);
             s.top->setFrame({0, 0, 100.25, 140});
         },
         all / 2 - patch},
        {"a half under a glass",
         [](Stack& s) {
             s.below->setBackgroundColor(std::nullopt);
             s.root->insertSubview(glass({80, 20, 40, 40}), s.top, false);
             s.top->setFrame({100, 0, 100, 140});
         },
         all - 2 * patch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawnOverStale(c.change).cleared, c.cleared);
    }
}

// A container that draws nothing itself changes no pixel of its own when it moves
// in the drawing order, but what it holds now lies over or under its siblings.
TEST(IncrementalRender, ALayerMovedInTheDrawingOrderIsDrawnInItsNewPlace) {
    struct Case {
        std::string name;
        std::function<void(View& root, const std::shared_ptr<View>& holder, const std::shared_ptr<View>& card)> move;
    };
    const Case cases[] = {
        {"brought to the front", [](View& root, const auto& holder, const auto&) { root.bringSubviewToFront(holder); }},
        {"the card sent back", [](View& root, const auto&, const auto& card) { root.sendSubviewToBack(card); }},
        {"raised", [](View&, const auto& holder, const auto&) { holder->layer()->setZPosition(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch::testing::ManualTime time;
        auto root = View::make(gfx::Rect{0, 0, 120, 80});
        root->setBackgroundColor(gfx::Color::rgba(1, 1, 1));
        auto holder = View::make(gfx::Rect{10, 10, 4, 4});
        auto held = View::make(gfx::Rect{20, 20, 50, 40});
        held->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
        holder->addSubview(held);
        root->addSubview(holder);
        auto card = View::make(gfx::Rect{50, 20, 60, 50});
        card->setBackgroundColor(gfx::Color::rgba(1, 0, 0, 0.8));
        root->addSubview(card);
        Frames frames;
        frames.render(*root);
        c.move(*root, holder, card);
        frames.render(*root);
        EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
    }
}

namespace {

// A random tree of plain layers and random changes to it, one at a time: what a layer
// can be (hidden, see-through, clipped, rounded, turned, flipped, anchored elsewhere,
// raised, covered, blurring, shaded, masked, animated, with a picture) and where it lies.
// Transitions are left out: a turned layer's old picture, resampled in a group's own
// picture, may land a pixel apart.
struct RandomTree {
    static constexpr double width = 100, height = 80;
    std::mt19937 random;
    std::shared_ptr<Layer> root = Layer::make();
    std::vector<std::shared_ptr<Layer>> layers;

    explicit RandomTree(unsigned seed) : random(seed) {
        root->setFrame({0, 0, width, height});
        for (int i = 0; i < 9; ++i) {
            auto layer = Layer::make();
            layers.push_back(layer);
            for (int what = 0; what < 4; ++what) change(*layer, what);
            attach(*layer);
        }
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    double coordinate() {
        static const double fractions[] = {0, 0, 0.25, 0.5, 0.3};
        return pick(90) - 10 + fractions[pick(5)];
    }
    gfx::Color colour() {
        static const gfx::Color colours[] = {gfx::Color::rgba(1, 0, 0), gfx::Color::rgba(0, 0.5, 1), gfx::Color::rgba(0.2, 0.8, 0.2),
                                             gfx::Color::rgba(1, 1, 0, 0.5), gfx::Color::rgba(0, 0, 0, 0)};
        return colours[pick(5)];
    }
    // Under the root or another layer not inside it, at any place among its sublayers.
    void attach(Layer& layer) {
        std::vector<Layer*> parents{root.get()};
        for (const auto& l : layers) {
            bool inside = l.get() == &layer;
            for (auto p = l->superlayer(); p && !inside; p = p->superlayer()) inside = p.get() == &layer;
            if (!inside) parents.push_back(l.get());
        }
        Layer* parent = parents[std::size_t(pick(int(parents.size())))];
        parent->insertSublayer(layer.shared_from_this(), std::size_t(pick(int(parent->sublayers().size()) + 1)));
    }
    void change(Layer& l, int what) {
        switch (what) {
        case 0: l.setFrame({coordinate(), coordinate(), double(pick(50)) + (pick(3) ? 0 : 0.5), double(pick(40))}); break;
        case 1: l.setBackgroundColor(pick(4) ? std::optional<gfx::DynamicColor>(colour()) : std::nullopt); break;
        case 2: l.setMasksToBounds(pick(2)); break;
        case 3: {
            static const gfx::AffineTransform transforms[] = {
                gfx::AffineTransform(), gfx::AffineTransform(), gfx::AffineTransform::makeScale(1.5, 0.5),
                gfx::AffineTransform::makeScale(-1, 1), gfx::AffineTransform::makeRotation(0.2), gfx::AffineTransform::makeTranslation(0.3, 0.7)};
            l.setAffineTransform(transforms[pick(6)]);
            break;
        }
        case 4: l.setOpacity(pick(3) ? 1.0 : pick(2) ? 0.6 : 0.0); break;
        case 5: l.setHidden(pick(5) == 0); break;
        case 6: l.setCornerRadius(pick(3) ? 0 : 6); break;
        case 7: l.setBorderWidth(pick(3) ? 0 : 2), l.setBorderColor(colour()); break;
        case 8: l.setAnchorPoint(pick(2) ? gfx::Point{0.5, 0.5} : gfx::Point{0, 0.25}); break;
        case 9: l.setZPosition(pick(4) ? 0 : 1); break;
        case 10: l.setCovered(pick(6) == 0); break;
        case 11: l.setBackdropBlurRadius(pick(3) ? 0 : 4); break;
        case 12: {
            gfx::Bitmap picture(6, 6, gfx::PixelLayout::bgra8Premultiplied);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x) {
                    auto* p = picture.row(y) + x * 4;
                    const std::uint8_t a = (x + y) % 2 ? 255 : 100;
                    p[0] = a, p[1] = 0, p[2] = std::uint8_t(a / 2), p[3] = a;
                }
            l.setContents(pick(2) ? gfx::Image(std::move(picture)) : gfx::Image());
            break;
        }
        case 13: l.setShadowOpacity(pick(5) ? 0 : 0.5); break;
        case 14:
            if (pick(3) == 0) l.removeFromSuperlayer();
            else attach(l);
            break;
        case 15: {
            // Scrolled: the sublayers move, the layer stays.
            auto b = l.bounds();
            b.origin = {pick(3) * 2.5, pick(3) * 3.0};
            l.setBounds(b);
            break;
        }
        case 16: {
            std::shared_ptr<Layer> mask;
            if (pick(2)) {
                mask = Layer::make();
                mask->setFrame({double(pick(10)), double(pick(10)), 20, 15});
                mask->setBackgroundColor(gfx::Color::rgba(0, 0, 0, pick(2) ? 1 : 0.5));
            }
            l.setMask(mask);
            break;
        }
        case 17: l.setMaskedCorners(unsigned(pick(16))); break;
        case 18: {
            static const char* paths[] = {"position", "opacity", "backgroundColor", "bounds"};
            const int k = pick(4);
            auto a = std::make_shared<BasicAnimation>(paths[k]);
            a->duration = 0.1 * (1 + pick(4));
            if (k == 0) a->fromValue = gfx::Point{coordinate(), coordinate()};
            if (k == 1) a->fromValue = 0.3;
            if (k == 2) a->fromValue = gfx::DynamicColor(colour());
            if (k == 3) a->fromValue = gfx::Rect{0, 0, double(pick(40)), double(pick(40))};
            l.addAnimation(a, paths[k]);
            break;
        }
        }
    }
    void step() {
        const auto layer = std::size_t(pick(int(layers.size())));
        const int what = pick(20);
        if (what == 19) dispatch::advance(0.05 * (1 + pick(3)));
        else change(*layers[layer], what);
    }
    gfx::Bitmap drawnWhole(double scale) const {
        gfx::Bitmap pixels(int(width * scale), int(height * scale), gfx::PixelLayout::bgra8Premultiplied);
        gfx::Canvas canvas(pixels, scale);
        canvas.setFillColor(gfx::Color::black());
        canvas.fillRect({0, 0, width, height});
        Renderer::Options o;
        o.backdrop = &pixels;
        Renderer::renderContent(canvas, *root, o);
        return pixels;
    }
};

// Pixels that differ clearly: an antialiased edge drawn under a clip, or a group drawn
// in a smaller picture, may come out a few levels apart.
int clearlyDiffering(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(a.row(y)[x * 4 + c]) - int(b.row(y)[x * 4 + c])) > 32) {
                    ++count;
                    break;
                }
    return count;
}

}  // namespace

TEST(IncrementalRender, RandomChangesDrawnOverTheLastFrameMatchAWholeDrawing) {
    dispatch::testing::ManualTime time;
    for (unsigned seed = 0; seed < 16; ++seed)
        for (double pixelScale : {1.0, 2.0}) {
            RandomTree tree(seed);
            IncrementalRenderer renderer;
            gfx::Bitmap pixels(int(tree.width * pixelScale), int(tree.height * pixelScale), gfx::PixelLayout::bgra8Premultiplied);
            renderer.render(pixels, *tree.root, pixelScale, gfx::Appearance::light);
            for (int step = 0; step < 30; ++step) {
                tree.step();
                renderer.render(pixels, *tree.root, pixelScale, gfx::Appearance::light);
                const int bad = clearlyDiffering(pixels, tree.drawnWhole(pixelScale));
                if (bad > 0) {
                    ADD_FAILURE() << "seed " << seed << " at scale " << pixelScale << ", step " << step << ": " << bad << " pixels";
                    break;
                }
            }
        }
}

// A label narrower than a letter or its ellipsis, or with no width at all, draws its
// text past its sides: where it was is redrawn when it goes.
TEST(IncrementalRender, TextRunningPastANarrowLabelsSidesIsRedrawnWhenItGoes) {
    dispatch::testing::ManualTime time;
    for (double width : {0.0, 4.0})
        for (int lines : {0, 1})
            for (auto alignment : {gfx::TextAlignment::left, gfx::TextAlignment::center, gfx::TextAlignment::right}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", lines " + std::to_string(lines) + ", alignment " +
                             std::to_string(int(alignment)));
                auto root = View::make(gfx::Rect{0, 0, 240, 60});
                root->setBackgroundColor(gfx::Color::rgba(1, 1, 1));
                auto label = View::make<Label>(gfx::Rect{110, 10, width, 40});
                label->setNumberOfLines(lines);
                label->setTextAlignment(alignment);
                label->setText("Wide words");
                root->addSubview(label);
                Frames frames;
                frames.render(*root);
                label->setHidden(true);
                frames.render(*root);
                EXPECT_EQ(differing(frames.pixels, drawnWhole(*root)), 0);
            }
}
