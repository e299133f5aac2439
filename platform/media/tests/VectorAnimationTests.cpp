#include "core/Bundle.hpp"
#include "dispatch/Testing.hpp"
#include "media/VectorAnimation.hpp"
#include "ui/IncrementalRenderer.hpp"
#include "ui/Layer.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace media;

namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/media/tests/fixtures";

std::string movingBox() {
    std::ifstream in(kFixtures / "moving_box.json");
    std::stringstream json;
    json << in.rdbuf();
    return json.str();
}

bool redAt(const gfx::Image& image, int x, int y) {
    auto c = image.bitmap().colorAt(x, y);
    return c && c->alpha > 0.9 && c->red > 0.9 && c->green < 0.1;
}

} // namespace

TEST(VectorAnimationTests, FramesAtTwoTimesDifferAsTheShapeMoves) {
    auto animation = LottieAnimation::named("moving_box", core::Bundle::at(kFixtures));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->size().width, 100);
    EXPECT_EQ(animation->frameRate(), 30);
    EXPECT_EQ(animation->endFrame(), 29);
    EXPECT_NEAR(animation->duration(), 1, 1e-9);

    auto first = animation->render(0, 100, 100);
    auto last = animation->render(29, 100, 100);
    EXPECT_TRUE(redAt(first, 20, 50));
    EXPECT_FALSE(redAt(first, 80, 50));
    EXPECT_TRUE(redAt(last, 80, 50));
    EXPECT_FALSE(redAt(last, 20, 50));
    EXPECT_FALSE(first.bitmap() == last.bitmap());
    // Scaled to the size asked for.
    EXPECT_TRUE(redAt(animation->render(0, 50, 50), 10, 25));

    EXPECT_FALSE(LottieAnimation::named("absent", core::Bundle::at(kFixtures)));
    EXPECT_FALSE(LottieAnimation::fromData("{not json", "broken"));
}

TEST(VectorAnimationTests, TheViewPlaysOnTheDispatchClock) {
    dispatch::testing::ManualTime time;
    auto view = ui::View::make<LottieAnimationView>(LottieAnimation::fromData(movingBox()));
    view->setFrame({0, 0, 100, 100});
    EXPECT_EQ(view->intrinsicContentSize().width, 100);

    std::vector<bool> completions;
    view->play([&](bool finished) { completions.push_back(finished); });
    EXPECT_TRUE(view->isAnimationPlaying());
    time.advance(0.5);
    EXPECT_NEAR(view->currentFrame(), 15, 1);
    auto middle = view->snapshot(1, false);
    EXPECT_TRUE(redAt(middle, 50, 50));
    EXPECT_FALSE(redAt(middle, 20, 50));

    time.advance(1);
    EXPECT_FALSE(view->isAnimationPlaying());
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(view->currentFrame(), 29);

    // Looping keeps going past the end; stop ends it and rewinds.
    view->setLoopMode(LottieLoopMode::loop);
    view->setCurrentFrame(0);
    view->play([&](bool finished) { completions.push_back(finished); });
    time.advance(1.5);
    EXPECT_TRUE(view->isAnimationPlaying());
    EXPECT_LT(view->currentFrame(), 20);
    view->stop();
    EXPECT_EQ(completions, (std::vector<bool>{true, false}));
    EXPECT_EQ(view->currentFrame(), 0);
    EXPECT_TRUE(redAt(view->snapshot(1, false), 20, 50));
}

TEST(VectorAnimationTests, AnAnimationMadeAt60IsDrawnAt30AndStillFollowsTheClock) {
    dispatch::testing::ManualTime time;
    std::string sixty = movingBox();
    sixty.replace(sixty.find("\"fr\":30"), 7, "\"fr\":60");
    auto view = ui::View::make<LottieAnimationView>(LottieAnimation::fromData(sixty, "sixty"));
    ASSERT_EQ(view->animation()->frameRate(), 60);
    view->setFrame({0, 0, 100, 100});
    view->setLoopMode(LottieLoopMode::loop);
    view->play();
    // A display refreshing 120 times a second asks for frames for a quarter of a second.
    int redraws = 0;
    for (int step = 0; step < 30; ++step) {
        const auto before = ui::Layer::displayGeneration();
        time.advance(1.0 / 120);
        if (ui::Layer::displayGeneration() != before) ++redraws;
    }
    EXPECT_GE(redraws, 6);
    EXPECT_LE(redraws, 8);
    EXPECT_NEAR(view->currentFrame(), 15, 1) << "a quarter of a second of a 60-frame-a-second animation";
}

// In a window, a frame redraws only the pixels it changes (none when it looks like
// the one before), and the window's picture stays that of a whole drawing.
TEST(VectorAnimationTests, AFrameInAWindowRedrawsOnlyThePixelsItChanges) {
    dispatch::testing::ManualTime time;
    const std::string moving = movingBox();
    std::string still = moving;
    still.replace(still.find("\"e\":[80,50,0]"), 13, "\"e\":[20,50,0]");
    constexpr double scale = 2;
    for (const auto& [moves, text] : {std::pair{true, moving}, std::pair{false, still}}) {
        SCOPED_TRACE(moves ? "moving" : "still");
        auto window = ui::Window::make({0, 0, 120, 120});
        auto view = ui::View::make<LottieAnimationView>(LottieAnimation::fromData(text));
        view->setFrame({10, 10, 100, 100});
        window->addSubview(view);
        ui::IncrementalRenderer renderer;
        gfx::Bitmap pixels(240, 240, gfx::PixelLayout::bgra8Premultiplied);
        auto render = [&] {
            double area = 0;
            for (const auto& r : renderer.render(pixels, *window->layer(), scale, gfx::Appearance::light))
                area += r.width() * r.height();
            return area;
        };
        render();
        view->setLoopMode(LottieLoopMode::loop);
        view->play();
        // The first frame after the window's first drawing is drawn whole.
        time.advance(1.0 / 30);
        render();
        double most = 0;
        for (int step = 0; step < 12; ++step) {
            // Two frames now and then between two drawings of the window.
            time.advance(step % 4 == 3 ? 2.0 / 30 : 1.0 / 30);
            most = std::max(most, render());
        }
        const double box = 200.0 * 200.0;
        if (moves) {
            EXPECT_GT(most, 0);
            EXPECT_LT(most, box / 8);
        } else {
            EXPECT_EQ(most, 0);
        }
        ui::IncrementalRenderer fresh;
        gfx::Bitmap whole(240, 240, gfx::PixelLayout::bgra8Premultiplied);
        fresh.render(whole, *window->layer(), scale, gfx::Appearance::light);
        EXPECT_TRUE(pixels == whole);
    }
}

// A view placed off the pixel grid, at a scale that makes its size fractional, shows
// each frame as rendered: a copy on whole pixels, not a resampled picture.
TEST(VectorAnimationTests, AFrameOffThePixelGridIsCopiedNotResampled) {
    dispatch::testing::ManualTime time;
    auto animation = LottieAnimation::fromData(movingBox());
    auto window = ui::Window::make({0, 0, 120, 120});
    auto view = ui::View::make<LottieAnimationView>(animation);
    view->setFrame({10.3, 10.3, 100.3, 100.3});
    window->addSubview(view);
    constexpr double scale = 1.5;
    ui::IncrementalRenderer renderer;
    gfx::Bitmap pixels(180, 180, gfx::PixelLayout::bgra8Premultiplied);
    renderer.render(pixels, *window->layer(), scale, gfx::Appearance::light);
    // 15.45 and 150.45 device pixels, to the nearest whole ones.
    constexpr int x0 = 15, y0 = 15, size = 150;
    const gfx::Image frame = animation->render(0, size, size);
    int differing = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            // Over the window's black, a premultiplied pixel keeps its colour channels.
            differing += std::memcmp(frame.bitmap().row(y) + x * 4, pixels.row(y0 + y) + (x0 + x) * 4, 3) != 0;
    EXPECT_EQ(differing, 0);
}
