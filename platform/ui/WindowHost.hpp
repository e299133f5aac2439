#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Image.hpp"
#include "ui/Window.hpp"

namespace ui {

// Shows a window on the desktop through SDL2 (software surface): draws it
// when something changed, turns the mouse into touches and the keyboard into
// text input, sends the application to the background when minimised, and
// pumps the dispatch main loop. Main thread only.
class WindowHost {
public:
    struct Options {
        std::string title = "Pictora";
        // Pixels per point on the desktop; 0 fits the device profile to the display.
        double scale = 0;
        bool hidden = false;
    };
    // Fails with SDL's message when no display can be opened.
    static std::expected<std::unique_ptr<WindowHost>, std::string> open(std::shared_ptr<Window> window, Options options);
    static std::expected<std::unique_ptr<WindowHost>, std::string> open(std::shared_ptr<Window> window) {
        return open(std::move(window), Options{});
    }
    // Connects to the display ahead of open(), in a program that has started no thread yet:
    // connecting reads the keyboard's compose table a character at a time through stdio,
    // which locks every read once a second thread exists (several times slower). open()
    // takes the connection over; a failure here is left for open() to report.
    static void connectDisplay();
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Handles pending desktop events; false once the window was closed.
    bool pumpEvents();
    // Lays out and redraws what changed (animations included); true when
    // something was drawn. Nothing is drawn while nothing changes.
    bool renderIfNeeded();
    // The next frame draws the whole window.
    void forceRedraw();
    // Pumps events, the main loop and drawing until stop(), the window closes
    // (which terminates the application) or the application terminates. Waits
    // for events and posted work in between, at the display's pace while
    // something animates.
    void run();
    void stop() { running_ = false; }

    double scale() const { return scale_; }
    // The scale the host showing `window` draws it at; nothing when no host shows it.
    static std::optional<double> drawingScale(const Window& window);
    int framesDrawn() const { return frames_; }
    // The device rectangles the last frame redrew and presented.
    const std::vector<gfx::Rect>& lastDrawn() const;
    // What the desktop window shows now.
    gfx::Image readPixels() const;
    const std::shared_ptr<Window>& window() const { return window_; }

    struct Impl;

private:
    WindowHost() = default;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Window> window_;
    double scale_ = 1;
    std::uint64_t drawnGeneration_ = 0;
    int frames_ = 0;
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace ui
