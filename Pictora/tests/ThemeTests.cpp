/*
 * Checks how a theme is chosen, saved and turned into colours. The fixture loads the bundle's
 * colours into the process-wide registry and hands the changer a window. Some tests then look
 * colours up by asset name; the others apply a saved or first theme and compare the changer, the
 * saved string and the window's override. A test may empty the registry, since SetUp fills it
 * again for the next one.
 */
#include "ShellSupport.hpp"

#include "ui/Window.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {
class ThemeTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gfx::NamedColors::shared().removeAll();
        // If nothing is loaded, the assertion leaves SetUp and the test body is skipped, so
        // missing assets show up here and not as many failed lookups.
        ASSERT_GT(ThemeChanger::loadColors(core::Bundle::main()), 0u);
        window = ui::Window::make({{0, 0}, {390, 844}});
        // The window is read at each call, through this fixture. That holds because the base
        // TearDown drops the changer before the fixture is destroyed.
        ThemeChanger::shared().setWindowSource([this] { return window; });
    }
    std::shared_ptr<ui::Window> window;
};
} // namespace

TEST_F(ThemeTest, EveryRolePaletteAndEditorColourHasLightAndDarkValues) {
    // The casts need enumerators that run from 0 without gaps up to the count. A new one is then
    // covered by itself, and the failure prints its asset name.
    for (std::size_t i = 0; i < kThemeRoleCount; ++i) {
        auto name = assetName(static_cast<ThemeRole>(i));
        EXPECT_TRUE(gfx::NamedColors::shared().find(name)) << name;
    }
    for (std::size_t i = 0; i < kThemePaletteCount; ++i) {
        auto name = assetName(static_cast<ThemePalette>(i));
        EXPECT_TRUE(gfx::NamedColors::shared().find(name)) << name;
    }
    for (std::size_t i = 0; i < kEditorColorCount; ++i) {
        auto name = std::string(assetName(static_cast<EditorColor>(i)));
        EXPECT_TRUE(gfx::NamedColors::shared().find(name)) << name;
    }
    auto background = role(ThemeRole::background);
    EXPECT_NE(background.light, background.dark);
}

TEST_F(ThemeTest, AssetNamesChangeTheFirstLetter) {
    // Palette names get a small first letter, OnBg giving onBg, while roles get a capital one.
    // Editor colours have hyphenated names of their own.
    EXPECT_EQ(assetName(ThemePalette::OnBg), "onBg");
    EXPECT_EQ(assetName(ThemePalette::AppPrimary), "appPrimary");
    EXPECT_EQ(assetName(ThemeRole::onBackgroundLow), "OnBackgroundLow");
    // The lookup goes by this exact spelling, so the string and the asset's name can only change
    // together.
    EXPECT_EQ(assetName(EditorColor::selectedButtonTint), "editor-selected-buttont-tint");
    EXPECT_EQ(palette("OnBg"), palette(ThemePalette::OnBg));
    EXPECT_EQ(paletteFromRawName("Surface60"), ThemePalette::Surface60);
    // Raw names are matched with their case: the enumerator's spelling is found, the asset's
    // spelling isn't.
    EXPECT_EQ(paletteFromRawName("surface60"), std::nullopt);
}

TEST_F(ThemeTest, EditorColoursResolveForTheCurrentThemeAndDarkWhileNone) {
    auto asset = *gfx::NamedColors::shared().find("editor-background");
    // No theme has been applied yet, so the dark value is expected.
    EXPECT_EQ(editorColor(EditorColor::background), asset.dark);
    ThemeChanger::shared().currentTheme = ThemeTypes::LIGHT;
    EXPECT_EQ(editorColor(EditorColor::background), asset.light);
    EXPECT_EQ(editorColor(EditorColor::background, 0.5), asset.light.withAlpha(0.5));
    // The asset's own alpha stays without an alpha.
    auto tip = *gfx::NamedColors::shared().find("editor-tip-background");
    // The theme is still light from above, hence the comparison with the light value.
    EXPECT_EQ(editorColor(EditorColor::tipBackground).alpha, tip.light.alpha);
    gfx::NamedColors::shared().removeAll();
    // A missing editor colour gives a clear one, unlike a missing palette colour, which ends the
    // program.
    EXPECT_EQ(editorColor(EditorColor::background), gfx::Color::clear());
}

TEST_F(ThemeTest, MissingPaletteAssetStopsTheProgram) {
    gfx::NamedColors::shared().removeAll();
    // The call dies in a child process, so the test run itself goes on. The pattern is the asset
    // name, which must appear in the child's error output.
    EXPECT_DEATH(palette(ThemePalette::Accent), "accent");
}

TEST_F(ThemeTest, FirstLaunchTakesTheWindowStyleAndSavesIt) {
    // Nothing is saved yet, so the window's own style decides, and the result is saved for later
    // launches.
    window->setWindowStyle(ui::UserInterfaceStyle::dark);
    ThemeChanger::shared().applySavedTheme();
    EXPECT_EQ(ThemeChanger::shared().currentTheme, ThemeTypes::DARK);
    EXPECT_EQ(defaults().string("currentTheme"), "DARK");
    EXPECT_EQ(window->overrideUserInterfaceStyle(), ui::UserInterfaceStyle::dark);
    // Later the saved choice wins over the window.
    window->setWindowStyle(ui::UserInterfaceStyle::light);
    ThemeChanger::shared().applySavedTheme();
    EXPECT_EQ(ThemeChanger::shared().currentTheme, ThemeTypes::DARK);
}

TEST_F(ThemeTest, FirstLaunchWithoutAWindowIsLight) {
    ThemeChanger::shared().setWindowSource([] { return std::shared_ptr<ui::Window>(); });
    ThemeChanger::shared().applySavedTheme();
    EXPECT_EQ(ThemeChanger::shared().currentTheme, ThemeTypes::LIGHT);
    // The fallback is saved as well, so the next launch finds a choice already made.
    EXPECT_EQ(defaults().string("currentTheme"), "LIGHT");
}

TEST_F(ThemeTest, SavedStringsOtherThanLightAreDarkAndStayAsSaved) {
    // The comparison is exact: "light" in small letters isn't "LIGHT" and so gives dark.
    for (auto [saved, expected] : {std::pair{"LIGHT", ThemeTypes::LIGHT}, std::pair{"light", ThemeTypes::DARK},
                                   std::pair{"DARK", ThemeTypes::DARK}}) {
        GlobalKeeper::shared().currentTheme = saved;
        ThemeChanger::shared().applySavedTheme();
        EXPECT_EQ(ThemeChanger::shared().currentTheme, expected) << saved;
        // Applying must not write the theme back in its usual spelling: "light" stays "light"
        // although dark is shown.
        EXPECT_EQ(GlobalKeeper::shared().currentTheme, saved);
        EXPECT_EQ(window->overrideUserInterfaceStyle(),
                  expected == ThemeTypes::LIGHT ? ui::UserInterfaceStyle::light : ui::UserInterfaceStyle::dark);
    }
}
