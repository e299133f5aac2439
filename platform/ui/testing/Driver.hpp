#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/Testing.hpp"
#include "gfx/Image.hpp"
#include "ui/Screen.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"

namespace ui::testing {

// Drives a window headless as a person would: taps, drags and typing go in
// through hit testing and gesture recognisers, time moves on the manual
// dispatch clock, and what shows can be found, read and rendered.
class Driver {
public:
    // A window of the profile's size, on a fresh manual clock and application.
    explicit Driver(DeviceProfile profile = {});
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    const std::shared_ptr<Window>& window() const { return window_; }
    dispatch::testing::ManualTime& time() { return *time_; }
    const DeviceProfile& profile() const { return profile_; }

    // Installs the root, shows the window and lays it out.
    void show(std::shared_ptr<ViewController> root);
    // Lays out and runs the work that is due now.
    void settle();

    // Finders, depth first in subview order.
    std::shared_ptr<View> find(const std::string& accessibilityIdentifier) const;
    std::shared_ptr<View> find(const std::function<bool(const View&)>& predicate) const;
    std::vector<std::shared_ptr<View>> findAll(const std::function<bool(const View&)>& predicate) const;
    template <class T>
    std::shared_ptr<T> find() const {
        return std::dynamic_pointer_cast<T>(find([](const View& v) { return dynamic_cast<const T*>(&v) != nullptr; }));
    }
    template <class T>
    std::vector<std::shared_ptr<T>> findAll() const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& v : findAll([](const View& v) { return dynamic_cast<const T*>(&v) != nullptr; }))
            out.push_back(std::dynamic_pointer_cast<T>(v));
        return out;
    }
    // In the window, not hidden (nor any ancestor), alpha above zero.
    static bool isVisible(const View& view);
    // The view's frame in window coordinates.
    gfx::Rect frameInWindow(const View& view) const;

    // Touches. Points are in window coordinates.
    void tap(gfx::Point point, int count = 1);
    // Taps the centre of the view; false when the view is not visible.
    bool tap(const View& view, int count = 1);
    bool tap(const std::string& accessibilityIdentifier, int count = 1);
    void longPress(gfx::Point point, double duration = 1.0);
    bool longPress(const View& view, double duration = 1.0);
    void drag(gfx::Point from, gfx::Point to, double duration = 0.3, int steps = 10);
    void pinch(gfx::Point center, double startDistance, double endDistance, double duration = 0.3, int steps = 10);
    // Low-level: one touch phase at a point (a fresh touch at `began`).
    void touch(TouchPhase phase, gfx::Point point);

    // Keyboard input for the focused responder.
    bool typeText(const std::string& text);
    bool pressKey(KeyCode key);

    void advance(double seconds);
    void runUntilIdle();
    // Runs until `done` while real work (a server, a decoder) goes on beside
    // the test: the manual clock turns at most `speed` times as fast as the
    // wall clock, in steps of at most `maxStep`, so deadlines on it cannot pass
    // before that work could have answered, however loaded the machine.
    bool runUntilAlongsideRealWork(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                   double maxStep = 0.05, double speed = 1);

    // The window as it shows (forCapture false) or as a screenshot would
    // (forCapture true), at `scale` (the profile's when 0).
    gfx::Image render(double scale = 0, bool forCapture = false);
    // Writes a PNG (parent folders made); false on failure.
    bool renderToPNG(const std::filesystem::path& path, double scale = 0, bool forCapture = false);

private:
    void send(const std::vector<std::shared_ptr<Touch>>& touches);
    DeviceProfile profile_;
    DeviceProfile savedProfile_;
    std::unique_ptr<dispatch::testing::ManualTime> time_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<Touch> current_;
};

}  // namespace ui::testing
