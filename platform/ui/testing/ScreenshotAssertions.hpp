#pragma once

// For GoogleTest programs: EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, folder / "screen.png")).
#include <gtest/gtest.h>

#include "ui/testing/Screenshots.hpp"

namespace ui::testing {

// Passes when the pictures were taken and every label, icon and control stood
// out enough in both appearances.
inline ::testing::AssertionResult judged(const ScreenshotReport& report, const std::filesystem::path& png) {
    if (!report.error.empty()) return ::testing::AssertionFailure() << png.stem().string() << ": " << report.error;
    if (report) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << png.stem().string() << ":\n" << report.summary();
}

// Takes the screen's pictures in both appearances ("<stem>-light.png" and
// "<stem>-dark.png" beside `png`) and fails with every label, icon or control
// that does not stand out enough, or when the window could not be drawn.
inline ::testing::AssertionResult screenshotsLookRight(Driver& driver, const std::filesystem::path& png,
                                                       const AppearanceSwitch& turn = setWindowAppearance) {
    return judged(screenshots(driver, png.parent_path(), png.stem().string(), turn), png);
}

inline ::testing::AssertionResult screenshotsLookRight(const std::shared_ptr<Window>& window,
                                                       const std::function<void()>& settle,
                                                       const std::filesystem::path& png,
                                                       const AppearanceSwitch& turn = setWindowAppearance) {
    return judged(screenshots(window, settle, png.parent_path(), png.stem().string(), turn), png);
}

}  // namespace ui::testing
