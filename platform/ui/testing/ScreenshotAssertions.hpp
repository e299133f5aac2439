#pragma once

// For GoogleTest programs: EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, folder / "screen.png")).
#include <gtest/gtest.h>

#include "ui/testing/Screenshots.hpp"

namespace ui::testing {

// Takes the screen's pictures in both appearances ("<stem>-light.png" and
// "<stem>-dark.png" beside `png`) and fails with every label, icon or control
// that does not stand out enough, or when the window could not be drawn.
inline ::testing::AssertionResult screenshotsLookRight(Driver& driver, const std::filesystem::path& png,
                                                       const AppearanceSwitch& turn = setWindowAppearance) {
    auto report = screenshots(driver, png.parent_path(), png.stem().string(), turn);
    if (report) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << png.stem().string() << ":\n" << report.summary();
}

inline ::testing::AssertionResult screenshotsLookRight(const std::shared_ptr<Window>& window,
                                                       const std::function<void()>& settle,
                                                       const std::filesystem::path& png,
                                                       const AppearanceSwitch& turn = setWindowAppearance) {
    auto report = screenshots(window, settle, png.parent_path(), png.stem().string(), turn);
    if (report) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << png.stem().string() << ":\n" << report.summary();
}

// The pictures alone: fails only when the window could not be drawn. For
// screens whose colours are still being put right.
inline ::testing::AssertionResult screenshotsTaken(Driver& driver, const std::filesystem::path& png,
                                                   const AppearanceSwitch& turn = setWindowAppearance) {
    auto report = screenshots(driver, png.parent_path(), png.stem().string(), turn);
    if (report.error.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report.error;
}

inline ::testing::AssertionResult screenshotsTaken(const std::shared_ptr<Window>& window,
                                                   const std::function<void()>& settle,
                                                   const std::filesystem::path& png,
                                                   const AppearanceSwitch& turn = setWindowAppearance) {
    auto report = screenshots(window, settle, png.parent_path(), png.stem().string(), turn);
    if (report.error.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report.error;
}

}  // namespace ui::testing
