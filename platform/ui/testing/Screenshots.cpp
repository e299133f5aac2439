/*
 * Draws a window in the light and then the dark appearance, measures the contrast in each frame
 * and saves the frame as a PNG. The driver overload passes its window and settle step on to the
 * window overload, which does the work and gathers the readings and one error text in the report.
 * The report works out its failures from the readings when asked. Settling has to follow each
 * turn, because the frame is taken straight after it.
 */
#include "ui/testing/Screenshots.hpp"

#include <fstream>
#include <sstream>

#include "gfx/Codec.hpp"
#include "ui/testing/HostedWindow.hpp"

namespace ui::testing {

std::vector<ContrastReading> ScreenshotReport::failures() const {
    std::vector<ContrastReading> out;
    for (const auto& r : readings)
        if (!r.passes()) out.push_back(r);
    return out;
}

std::string ScreenshotReport::summary() const {
    std::ostringstream out;
    if (!error.empty()) out << error << "\n";
    for (const auto& r : failures()) {
        // Fixed with two digits applies to the frame's numbers too: a ratio of 3 prints as 3.00:1.
        out.precision(2);
        out << std::fixed << r.what << " at (" << r.frame.minX() << ", " << r.frame.minY() << ", " << r.frame.width()
            << " x " << r.frame.height() << "): " << r.ratio << ":1, needs " << r.required << ":1\n";
    }
    return out.str();
}

void setWindowAppearance(Window& window, gfx::Appearance appearance) {
    window.setOverrideUserInterfaceStyle(appearance == gfx::Appearance::dark ? UserInterfaceStyle::dark
                                                                             : UserInterfaceStyle::light);
}

namespace {
bool writePNG(const gfx::Image& image, const std::filesystem::path& path) {
    auto data = gfx::encodePNG(image);
    if (!data) return false;
    std::error_code ec;
    // The error code keeps a failed creation from throwing; without the folder the stream cannot
    // open, and the result is false.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    return static_cast<bool>(out);
}
}  // namespace

ScreenshotReport screenshots(Driver& driver, const std::filesystem::path& folder, const std::string& name,
                             const AppearanceSwitch& turn) {
    return screenshots(driver.window(), [&driver] { driver.settle(); }, folder, name, turn);
}

ScreenshotReport screenshots(const std::shared_ptr<Window>& shownWindow, const std::function<void()>& settle,
                             const std::filesystem::path& folder, const std::string& name, const AppearanceSwitch& turn) {
    ScreenshotReport report;
    auto& window = *shownWindow;
    // Turning back needs both values: turn takes an appearance, while the override is a style that
    // need not say what the window shows.
    const auto before = window.overrideUserInterfaceStyle();
    const auto shownAppearance = window.traitCollection().appearance();
    settle();
    // Screenshots never move the clock.
    auto hosted = HostedWindow::open(shownWindow, {settle, [](double) {}});
    if (!hosted) {
        report.error = "no window to draw " + name + " in: " + hosted.error();
        return report;
    }
    for (auto appearance : {gfx::Appearance::light, gfx::Appearance::dark}) {
        const char* suffix = appearance == gfx::Appearance::light ? "light" : "dark";
        turn(window, appearance);
        settle();
        auto frame = (*hosted)->frame();
        // Leaving by break rather than return lets the steps after the loop put the window back.
        if (frame.empty()) {
            report.error = "the window host drew nothing for " + name;
            break;
        }
        for (auto reading : measureContrast(window, frame)) {
            reading.what = std::string(suffix) + ": " + reading.what;
            report.readings.push_back(std::move(reading));
        }
        const auto path = folder / (name + "-" + suffix + ".png");
        if (!writePNG(frame, path)) report.error = "cannot write " + path.string();
    }
    hosted->reset();
    // The default turn writes the window's override, so the saved override has to go back after
    // it, not before.
    turn(window, shownAppearance);
    window.setOverrideUserInterfaceStyle(before);
    settle();
    return report;
}

}  // namespace ui::testing
