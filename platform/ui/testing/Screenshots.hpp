#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gfx/Color.hpp"
#include "ui/testing/Contrast.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/HostedWindow.hpp"

namespace ui::testing {

// What taking a screen's pictures found.
struct ScreenshotReport {
    std::string error;                        // set when the window could not be drawn or written
    std::vector<ContrastReading> readings;    // both appearances, light first
    std::vector<ContrastReading> failures() const;
    // Every failure, one per line, with its appearance.
    std::string summary() const;
    explicit operator bool() const { return error.empty() && failures().empty(); }
};

// Turns a window to an appearance. The default overrides the window's style;
// an application whose colours also follow its own theme setting passes its own.
using AppearanceSwitch = std::function<void(Window&, gfx::Appearance)>;
void setWindowAppearance(Window& window, gfx::Appearance appearance);

// Shows the driver's window through the desktop window host (as `make run`
// does, on a virtual display when there is none, at the scale the host picks)
// in the light and then the dark appearance; writes "<name>-light.png" and
// "<name>-dark.png" into `folder` and measures the contrast of every label,
// icon and control in each frame. The window's appearance is put back after.
ScreenshotReport screenshots(Driver& driver, const std::filesystem::path& folder, const std::string& name,
                             const AppearanceSwitch& turn = setWindowAppearance);
// The same for a window the test runs itself; `settle` runs what is due and lays out.
ScreenshotReport screenshots(const std::shared_ptr<Window>& window, const std::function<void()>& settle,
                             const std::filesystem::path& folder, const std::string& name,
                             const AppearanceSwitch& turn = setWindowAppearance);

}  // namespace ui::testing
