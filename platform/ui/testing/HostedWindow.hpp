#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "gfx/Image.hpp"
#include "ui/Responder.hpp"
#include "ui/WindowHost.hpp"
#include "ui/testing/Driver.hpp"

namespace ui::testing {

// A window shown through the desktop window host (the one `make run` uses)
// on a display, virtual when the environment has none. Input goes in as
// desktop events through the host; each call then settles the window.
class HostedWindow {
public:
    // How the test runs the main loop: `settle` runs what is due and lays out,
    // `advance` moves the clock on.
    struct Clock {
        std::function<void()> settle;
        std::function<void(double)> advance;
    };
    // Fails with the reason when no window can be opened. `scale` 0 fits the
    // window to the display as `make run` does.
    static std::expected<std::unique_ptr<HostedWindow>, std::string> open(std::shared_ptr<Window> window, Clock clock,
                                                                         double scale = 0);
    static std::expected<std::unique_ptr<HostedWindow>, std::string> open(Driver& driver, double scale = 0);
    ~HostedWindow();

    WindowHost& host() { return *host_; }
    // Points are in window coordinates.
    void click(gfx::Point at);
    void drag(gfx::Point from, gfx::Point to, double duration = 0.3, int steps = 10);
    // Wheel or touchpad turns as the desktop reports them: positive `up` away
    // from the user, positive `right` to the right, fractions for touchpads.
    void wheel(gfx::Point at, double right, double up);
    void key(KeyCode key);
    // Draws the window afresh and returns what the desktop window shows.
    gfx::Image frame();
    // Draws what changed since the last frame, as the running window does,
    // and returns what the desktop window shows.
    gfx::Image shown();

private:
    HostedWindow(Clock clock, std::unique_ptr<WindowHost> host) : clock_(std::move(clock)), host_(std::move(host)) {}
    void pump();
    Clock clock_;
    std::unique_ptr<WindowHost> host_;
};

}  // namespace ui::testing
