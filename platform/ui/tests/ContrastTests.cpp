#include <gtest/gtest.h>

#include <filesystem>

#include "gfx/Codec.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Screenshots.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

std::shared_ptr<Label> label(View& parent, gfx::Rect frame, const std::string& text, gfx::DynamicColor color) {
    auto l = std::make_shared<Label>();
    l->setFrame(frame);
    l->setText(text);
    l->setFont(gfx::Font::system(17, 600));
    l->setTextColor(color);
    l->setAccessibilityIdentifier(text);
    parent.addSubview(l);
    return l;
}

ui::Image squareIcon() {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect x="4" y="4" width="16" height="16"/></svg>)";
    auto doc = gfx::SVGDocument::fromData({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
    return ui::Image::fromSVG(std::move(*doc)).withRenderingMode(ImageRenderingMode::alwaysTemplate);
}

// A 28 pt picture icon: a disc of `plate` (none: no plate) with a thin bar of `ink` across it.
std::shared_ptr<ImageView> pictureIcon(View& parent, gfx::Point at, const std::string& id, std::optional<gfx::Color> plate,
                                       gfx::Color ink) {
    auto image = gfx::ImageRenderer({28, 28}, 2).image([&](gfx::Canvas& canvas) {
        if (plate) {
            canvas.setFillColor(*plate);
            canvas.fillEllipse({1, 1, 26, 26});
        }
        canvas.setFillColor(ink);
        canvas.fillRect({7, 13, 14, 2.5});
    });
    auto icon = std::make_shared<ImageView>(ui::Image(image));
    icon->setFrame({at.x, at.y, 28, 28});
    icon->setAccessibilityIdentifier(id);
    parent.addSubview(icon);
    return icon;
}

const ui::testing::ContrastReading* reading(const ui::testing::ScreenshotReport& report, const std::string& appearance,
                                            const std::string& id) {
    for (const auto& r : report.readings)
        if (r.what.rfind(appearance + ": ", 0) == 0 && r.what.find("#" + id + " ") != std::string::npos) return &r;
    return nullptr;
}

// A screen of its own, white on light and black on dark.
View& page(Driver& driver) {
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    auto& root = *controller->view();
    root.setBackgroundColor(gfx::DynamicColor(gfx::Color::whiteColor(), gfx::Color::black()));
    return root;
}

}  // namespace

TEST(Contrast, EachLabelAndIconIsMeasuredAgainstWhatItIsDrawnOnInBothAppearances) {
    Driver driver({{240, 400}, 2, {}});
    auto& root = page(driver);
    // Follows the appearance: passes in both.
    label(root, {10, 10, 220, 24}, "adaptive", gfx::DynamicColor(gfx::Color::black(), gfx::Color::whiteColor()));
    // White in both: gone on light.
    label(root, {10, 40, 220, 24}, "white", gfx::Color::whiteColor());
    // #777 on white is just under 4.5:1.
    label(root, {10, 70, 220, 24}, "grey", gfx::Color::hex(0x777777));
    // A label with its own dark plate is measured against the plate.
    auto plated = label(root, {10, 100, 220, 24}, "plated", gfx::Color::whiteColor());
    plated->setBackgroundColor(gfx::Color::hex(0x202020));
    auto icon = std::make_shared<ImageView>(squareIcon());
    icon->setFrame({10, 130, 24, 24});
    icon->setTintColor(gfx::Color::hex(0xdddddd));
    icon->setAccessibilityIdentifier("pale-icon");
    root.addSubview(icon);
    // Covered by an opaque card: not measured.
    label(root, {10, 170, 220, 24}, "covered", gfx::Color::whiteColor());
    auto card = std::make_shared<View>(gfx::Rect{0, 160, 240, 40});
    card->setBackgroundColor(gfx::Color::hex(0x336699));
    root.addSubview(card);
    // Inside a disabled button: not measured.
    auto button = std::make_shared<Button>(ButtonType::custom);
    button->setFrame({10, 220, 220, 30});
    button->setTitle("off");
    button->setTitleColor(gfx::Color::white(0.9));
    button->setEnabled(false);
    root.addSubview(button);
    // Under a veil over a busy screen: not meant to be read, not measured.
    label(root, {10, 260, 100, 24}, "veiled", gfx::Color::whiteColor());
    auto veil = std::make_shared<View>(gfx::Rect{0, 255, 120, 35});
    veil->setBackgroundColor(gfx::Color::whiteColor().withAlpha(0.9));
    root.addSubview(veil);
    // A light wash is not a veil: what is under it is still read.
    label(root, {130, 260, 100, 24}, "washed", gfx::Color::black());
    auto wash = std::make_shared<View>(gfx::Rect{125, 255, 115, 35});
    wash->setBackgroundColor(gfx::Color::whiteColor().withAlpha(0.3));
    root.addSubview(wash);
    // Mostly scrolled out of its clipping parent: not measured.
    auto strip = std::make_shared<View>(gfx::Rect{200, 290, 40, 24});
    strip->setClipsToBounds(true);
    root.addSubview(strip);
    label(*strip, {0, 0, 220, 24}, "clipped", gfx::Color::whiteColor());
    // Under a wash that fades the content out towards a floating bar: not
    // measured where it is as opaque as a veil, measured where it is faint.
    const gfx::DynamicColor ink(gfx::Color::black(), gfx::Color::whiteColor());
    label(root, {10, 326, 100, 20}, "faint-wash", ink);
    label(root, {10, 368, 100, 24}, "faded", gfx::Color::hex(0xeeeeee));
    auto fading = std::make_shared<View>(gfx::Rect{0, 320, 240, 80});
    auto fade = ui::GradientLayer::make();
    fade->setFrame({0, 0, 240, 80});
    fade->setColors({gfx::Color::whiteColor().withAlpha(0), gfx::Color::whiteColor()});
    fading->layer()->addSublayer(fade);
    root.addSubview(fading);

    // Picture icons: read against what lies under them, or against their own
    // plate when they carry one.
    pictureIcon(root, {150, 40}, "faint-picture", std::nullopt, gfx::Color::hex(0xdddddd));
    pictureIcon(root, {190, 40}, "picture-on-plate", gfx::Color::hex(0xf1edff), gfx::Color::hex(0x7b4dff));
    pictureIcon(root, {150, 75}, "faint-on-plate", gfx::Color::hex(0x202020), gfx::Color::hex(0x383838));
    // Under a layer drawn over it (not a view that covers): out of sight.
    pictureIcon(root, {190, 75}, "picture-under-layer", std::nullopt, gfx::Color::black());
    auto lid = std::make_shared<View>(gfx::Rect{185, 70, 40, 40});
    auto lidLayer = ui::Layer::make();
    lidLayer->setFrame({0, 0, 40, 40});
    lidLayer->setBackgroundColor(gfx::Color::hex(0x808080));
    lid->layer()->addSublayer(lidLayer);
    root.addSubview(lid);

    const auto folder = std::filesystem::path(::testing::TempDir()) / "contrast-shots";
    auto report = ui::testing::screenshots(driver, folder, "sample");
    if (report.error.find("no window") == 0) GTEST_SKIP() << report.error;
    ASSERT_TRUE(report.error.empty()) << report.error;
    EXPECT_TRUE(std::filesystem::exists(folder / "sample-light.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "sample-dark.png"));

    struct Case {
        const char* appearance;
        const char* id;
        bool passes;
    };
    for (auto c : {Case{"light", "adaptive", true}, Case{"dark", "adaptive", true}, Case{"light", "white", false},
                   Case{"dark", "white", true}, Case{"light", "grey", false}, Case{"light", "plated", true},
                   Case{"light", "pale-icon", false}, Case{"dark", "pale-icon", true}, Case{"light", "faint-picture", false},
                   Case{"dark", "faint-picture", true}, Case{"light", "picture-on-plate", true},
                   Case{"dark", "picture-on-plate", true}, Case{"light", "faint-on-plate", false}}) {
        auto r = reading(report, c.appearance, c.id);
        ASSERT_NE(r, nullptr) << c.appearance << " " << c.id;
        EXPECT_EQ(r->passes(), c.passes) << r->what << " " << r->ratio;
    }
    EXPECT_NEAR(reading(report, "light", "adaptive")->ratio, 21, 1.5);
    EXPECT_LT(reading(report, "light", "white")->ratio, 1.1);
    EXPECT_NEAR(reading(report, "light", "grey")->ratio, 4.48, 0.3);
    EXPECT_NE(reading(report, "light", "washed"), nullptr);
    EXPECT_NE(reading(report, "light", "faint-wash"), nullptr);
    EXPECT_NEAR(reading(report, "light", "picture-on-plate")->ratio, 4.5, 0.5);
    for (const char* hidden : {"covered", "veiled", "clipped", "faded", "picture-under-layer"})
        EXPECT_EQ(reading(report, "light", hidden), nullptr) << hidden;
    for (const auto& r : report.readings) EXPECT_EQ(r.what.find("\"off\""), std::string::npos) << r.what;
    EXPECT_FALSE(report);
    EXPECT_NE(report.summary().find("light: text #white \"white\""), std::string::npos) << report.summary();

    // The window shows the appearance it had before.
    EXPECT_EQ(driver.window()->overrideUserInterfaceStyle(), UserInterfaceStyle::unspecified);
}

// A screenshot taken while views move or fade shows them where the animation
// has them, so that is where they are read, not where they will come to rest.
TEST(Contrast, ViewsOnTheMoveAreReadWhereTheyAreDrawn) {
    Driver driver({{240, 400}, 2, {}});
    auto& root = page(driver);
    const gfx::DynamicColor ink(gfx::Color::black(), gfx::Color::whiteColor());
    label(root, {10, 10, 220, 24}, "still", ink);
    auto panel = std::make_shared<View>(gfx::Rect{0, 420, 240, 40});
    root.addSubview(panel);
    label(*panel, {10, 8, 220, 24}, "sliding-in", ink);
    auto appearing = label(root, {10, 60, 220, 24}, "appearing", ink);
    appearing->setAlpha(0);
    auto leaving = std::make_shared<View>(gfx::Rect{0, 100, 240, 40});
    root.addSubview(leaving);
    label(*leaving, {10, 8, 220, 24}, "sliding-out", ink);
    driver.settle();
    View::animate(1.0, [&] {
        panel->setFrame({0, 300, 240, 40});
        appearing->setAlpha(1);
        leaving->setFrame({0, 420, 240, 40});
    });

    const auto folder = std::filesystem::path(::testing::TempDir()) / "contrast-moving";
    auto report = ui::testing::screenshots(driver, folder, "moving");
    if (report.error.find("no window") == 0) GTEST_SKIP() << report.error;
    ASSERT_TRUE(report.error.empty()) << report.error;
    EXPECT_TRUE(report) << report.summary();
    for (const char* appearance : {"light", "dark"}) {
        EXPECT_NE(reading(report, appearance, "still"), nullptr) << appearance;
        // Still below the window, and still transparent: nothing to read yet.
        EXPECT_EQ(reading(report, appearance, "sliding-in"), nullptr) << appearance;
        EXPECT_EQ(reading(report, appearance, "appearing"), nullptr) << appearance;
        // Drawn where it starts from, and read there.
        auto out = reading(report, appearance, "sliding-out");
        ASSERT_NE(out, nullptr) << appearance;
        EXPECT_GT(out->ratio, 15) << appearance;
        EXPECT_NEAR(out->frame.minY(), 108, 1) << appearance;
    }
}
