#pragma once

#include "Pictora/Shell/ThemeChanger.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"

// The screen's pictures in the light and the dark theme, turned as the
// settings' switch turns them.
inline void showTheme(ui::Window& window, gfx::Appearance appearance) {
    Pictora::ThemeChanger::shared().show(
        appearance == gfx::Appearance::dark ? Pictora::ThemeTypes::DARK : Pictora::ThemeTypes::LIGHT, window);
}

inline ::testing::AssertionResult themedScreenshotsLookRight(ui::testing::Driver& driver, const std::filesystem::path& png) {
    return ui::testing::screenshotsLookRight(driver, png, showTheme);
}
