/*
 * Checks that the shell's shared objects answer for the image processing and the views. Values set
 * through the job shell must show up in the global keeper, and the catalogue must also reach the
 * user defaults. The switch buttons get their theme through a function that reads the theme
 * changer. The fixture clears the job shell and the image cache around each test, and the theme
 * source after it, because these live for the whole process and the base fixture doesn't reset
 * them.
 */
#include "ShellSupport.hpp"

#include "Pictora/ImageProcess/FilterJobShell.hpp"
#include "Pictora/Views/SwitchButton.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

class ShellWiringTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // With nothing installed, shared() has to supply the shell itself, and the first test
        // checks which one it gives.
        FilterJobShell::setShared(nullptr);
        ui::Image::clearCache();
    }
    void TearDown() override {
        FilterJobShell::setShared(nullptr);
        // themeSource() returns a reference, so this assignment empties the function kept for the
        // whole process.
        SwitchButton::themeSource() = nullptr;
        ui::Image::clearCache();
        ShellTest::TearDown();
    }
};

// Builds the smallest full catalogue: one tab, one row and one filter, so index 0 on each level
// leads to "glow". Only the prefix varies, which lets a test tell the cached catalogue from the
// remote one.
Editor catalogue(const std::string& prefix) {
    FilterItem filter;
    filter.id = "glow";
    filter.name = "Glow";
    filter.type = "face";
    Subcategory row;
    row.name = "Light";
    row.id = "light";
    row.filters = {filter};
    SuperCategory tab;
    tab.name = "Face";
    tab.id = "face";
    tab.subcategories = {row};
    Editor editor;
    editor.urlPrefix = prefix;
    editor.superCategories = {tab};
    return editor;
}

} // namespace

TEST_F(ShellWiringTest, TheJobsShellIsTheGlobalState) {
    auto shell = FilterJobShell::shared();
    ASSERT_TRUE(std::dynamic_pointer_cast<GlobalKeeperFilterJobShell>(shell));
    auto& keeper = GlobalKeeper::shared();
    shell->setCorrelationId("cid-1");
    shell->setOriginalImageId("original-1");
    shell->setOverImageId("over-1");
    EXPECT_EQ(keeper.correlation_id, "cid-1");
    EXPECT_EQ(keeper.originalImageId, "original-1");
    EXPECT_EQ(keeper.overImageId, "over-1");
    // Clearing the value in the keeper must show through the shell, which proves that the shell
    // keeps no copy of its own.
    keeper.originalImageId.reset();
    EXPECT_FALSE(shell->originalImageId());

    // The catalogue cache is written through and read back at the next start.
    shell->setEditorFilters(catalogue("https://cdn.test/"));
    ASSERT_TRUE(keeper.editorFilters);
    // Stands for a restart: the next keeper can know the catalogue only from the user defaults.
    // The reference taken above belongs to the earlier keeper, so the lines below ask for shared()
    // again.
    GlobalKeeper::resetShared();
    ASSERT_TRUE(GlobalKeeper::shared().editorFilters);
    EXPECT_EQ(GlobalKeeper::shared().editorFilters->urlPrefix, "https://cdn.test/");
    EXPECT_EQ(shell->editorFilters()->superCategories.at(0).subcategories.at(0).filters.at(0).id, "glow");
    shell->setEditorFilters(std::nullopt);
    // No catalogue is saved as the JSON text null, so the key stays present, and the next keeper
    // reads it as no catalogue.
    EXPECT_EQ(defaults().data("editorFilters"), core::dataFromString("null"));
    GlobalKeeper::resetShared();
    EXPECT_FALSE(shell->editorFilters());

    // The remote configuration's catalogue.
    EXPECT_FALSE(shell->remoteCatalogue());
    auto remote = core::JSONEncoder{}.encode(catalogue("https://remote.test/"));
    ASSERT_TRUE(remote);
    RemoteConfigHelper::shared().decodeEditorData(*remote, false);
    ASSERT_TRUE(shell->remoteCatalogue());
    EXPECT_EQ(shell->remoteCatalogue()->urlPrefix, "https://remote.test/");

    core::Locale::setCurrent(core::Locale("zh-Hant_TW"));
    // The script is dropped but the region kept for this Chinese locale, zh-Hant_TW giving zh-TW,
    // whereas de_DE below loses its region and gives de.
    EXPECT_EQ(shell->headerLanguageCode(), "zh-TW");
    core::Locale::setCurrent(core::Locale("de_DE"));
    EXPECT_EQ(shell->headerLanguageCode(), "de");
}

TEST_F(ShellWiringTest, SwitchesFollowTheAppliedTheme) {
    // Cleared before the changer is asked for, so the source found below can't be one left from
    // earlier.
    SwitchButton::themeSource() = nullptr;
    auto& theme = ThemeChanger::shared();
    auto& source = SwitchButton::themeSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source(), std::nullopt); // nothing applied yet

    auto window = ui::Window::make({{0, 0}, {390, 844}});
    theme.setWindowSource([window] { return window; });
    GlobalKeeper::shared().currentTheme = "LIGHT";
    theme.applySavedTheme();
    EXPECT_EQ(source(), SwitchTheme::light);
    auto button = ui::View::make<SwitchButton>();
    ASSERT_TRUE(button->offImage);
    EXPECT_EQ(*button->offImage, *ui::Image::named("switch-off-light"));

    theme.currentTheme = ThemeTypes::DARK;
    // The button was made under the light theme. Its on image comes out dark, so the theme is read
    // again at the toggle and not kept from creation.
    button->toggle();
    ASSERT_TRUE(button->onImage);
    EXPECT_EQ(*button->onImage, *ui::Image::named("switch-on-dark"));

    // A new shared changer is read, none is made for the question.
    ThemeChanger::resetShared();
    EXPECT_EQ(source(), std::nullopt);
    // The reference taken at the start answers for the new changer too.
    ThemeChanger::shared().currentTheme = ThemeTypes::LIGHT;
    EXPECT_EQ(source(), SwitchTheme::light);
}
