// The pictures the AI screens name, looked up the way the application finds
// them: its own images first, then the core's bundle.

#include "QuorVestiroCore/Records/RemoteValues.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "core/Bundle.hpp"
#include "gfx/Image.hpp"
#include "ui/Resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

class ApplicationArtTest : public ::testing::Test {
protected:
    ApplicationArtTest() {
        core::Bundle::setMain(core::Bundle::at(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora"));
        ui::Image::clearCache();
    }
    ~ApplicationArtTest() override {
        core::Bundle::setMain(std::nullopt);
        ui::Image::clearCache();
    }
};

double luminance(const gfx::Color& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// The strongest contrast ratio any pixel of the picture reaches over `background`.
double strongestContrast(const gfx::Image& picture, gfx::Color background) {
    const auto& pixels = picture.bitmap();
    const double bg = luminance(background);
    double best = 1;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const auto c = *pixels.colorAt(x, y);
            const gfx::Color over{c.red * c.alpha + background.red * (1 - c.alpha),
                                  c.green * c.alpha + background.green * (1 - c.alpha),
                                  c.blue * c.alpha + background.blue * (1 - c.alpha)};
            const double l = luminance(over);
            best = std::max(best, (std::max(l, bg) + 0.05) / (std::min(l, bg) + 0.05));
        }
    return best;
}

} // namespace

TEST_F(ApplicationArtTest, EveryPictureTheScreensNameIsDrawn) {
    // The crop screen asks the application's images only.
    for (auto ratio : QuorVestiroCore::allCropRatios)
        for (const auto& name : {QuorVestiroCore::iconName(ratio), QuorVestiroCore::selectedIconName(ratio)})
            if (name) {
                EXPECT_TRUE(ui::Image::named(*name)) << *name;
            }
    // The result screens: the back button, the pager's error picture, the
    // video's play and pause marks, the profile and style marks.
    for (const char* name : {"vestiro_left_arrow", "vestiro_variantErrorImg", "vestiro_videoPlayIcon",
                             "vestiro_videoPauseIcon", "vestiro_styleSelectedIcon", "vestiro_styleUnselectedIcon",
                             "vestiro_styleCheckIcon"})
        EXPECT_TRUE(QuorVestiroCore::imageNamed(name)) << name;
}

TEST_F(ApplicationArtTest, TheUnchosenMarkReadsOnTheProfileCardsAndOverAPicture) {
    auto mark = QuorVestiroCore::imageNamed("vestiro_styleUnselectedIcon");
    ASSERT_TRUE(mark);
    // The profile sheet's light card, the style tiles' dark shade, and a bright photo.
    for (auto background : {gfx::Color::hex(0xF4F3F8), gfx::Color::hex(0x1A1A22), gfx::Color::hex(0xFFFFFF),
                            gfx::Color::hex(0x202020)})
        EXPECT_GE(strongestContrast(*mark, background), 3.0)
            << background.red << " " << background.green << " " << background.blue;
}
