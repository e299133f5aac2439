/*
 * Turns input given in window points into SDL events and pushes them on SDL's queue, where the
 * window host picks them up as it would real desktop input. Each push is followed by pump(), which
 * lets the host handle the queue and then settles the window through the caller's clock. Positions
 * are multiplied by the host's scale, because the events carry pixels. The capture methods settle,
 * render and then read the pixels back, in that order.
 */
#include "ui/testing/HostedWindow.hpp"

#include <SDL2/SDL.h>

#include <cmath>

#include "ui/testing/VirtualDisplay.hpp"

namespace ui::testing {

namespace {
// There is no default case, so a compiler that checks enum switches can point out a key without a
// mapping; such a key is sent as SDLK_UNKNOWN.
SDL_Keycode sdlKey(KeyCode key) {
    switch (key) {
    case KeyCode::returnKey: return SDLK_RETURN;
    case KeyCode::backspace: return SDLK_BACKSPACE;
    case KeyCode::deleteForward: return SDLK_DELETE;
    case KeyCode::tab: return SDLK_TAB;
    case KeyCode::escape: return SDLK_ESCAPE;
    case KeyCode::left: return SDLK_LEFT;
    case KeyCode::right: return SDLK_RIGHT;
    case KeyCode::up: return SDLK_UP;
    case KeyCode::down: return SDLK_DOWN;
    case KeyCode::home: return SDLK_HOME;
    case KeyCode::end: return SDLK_END;
    }
    return SDLK_UNKNOWN;
}
}  // namespace

std::expected<std::unique_ptr<HostedWindow>, std::string> HostedWindow::open(std::shared_ptr<Window> window, Clock clock,
                                                                              double scale) {
    // A display has to exist before the host can open a window on it, so this check comes first.
    if (ensureDisplay().empty()) return std::unexpected(std::string("no display and no Xvfb to start one"));
    clock.settle();
    auto host = WindowHost::open(std::move(window), {"Pictora", scale, false});
    if (!host) return std::unexpected(host.error());
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<HostedWindow> hosted(new HostedWindow(std::move(clock), std::move(*host)));
    hosted->pump();
    return hosted;
}

// The clock callbacks hold the driver by reference, so it must outlive the returned window.
std::expected<std::unique_ptr<HostedWindow>, std::string> HostedWindow::open(Driver& driver, double scale) {
    return open(driver.window(), {[&driver] { driver.settle(); }, [&driver](double s) { driver.advance(s); }}, scale);
}

HostedWindow::~HostedWindow() = default;

void HostedWindow::pump() {
    host_->pumpEvents();
    clock_.settle();
}

// At scale 2 the point (10.3, 20) becomes pixel (21, 40). Press and release are pumped separately
// with 0.05 s between, so the press is fully handled before the button comes up.
void HostedWindow::click(gfx::Point at) {
    const double s = host_->scale();
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = static_cast<int>(std::lround(at.x * s));
    down.button.y = static_cast<int>(std::lround(at.y * s));
    down.button.clicks = 1;
    SDL_PushEvent(&down);
    pump();
    clock_.advance(0.05);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&up);
    pump();
}

void HostedWindow::drag(gfx::Point from, gfx::Point to, double duration, int steps) {
    const double s = host_->scale();
    auto px = [s](double v) { return static_cast<int>(std::lround(v * s)); };
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = px(from.x);
    down.button.y = px(from.y);
    down.button.clicks = 1;
    SDL_PushEvent(&down);
    pump();
    steps = std::max(1, steps);
    gfx::Point at = from;
    for (int i = 1; i <= steps; ++i) {
        clock_.advance(duration / steps);
        const double f = double(i) / steps;
        at = {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f};
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        // Marks the left button as held, which tells a drag from a plain pointer move.
        motion.motion.state = SDL_BUTTON_LMASK;
        motion.motion.x = px(at.x);
        motion.motion.y = px(at.y);
        SDL_PushEvent(&motion);
        // Pumping at each step has the moves handled one by one at their own clock times instead
        // of piling up in the queue.
        pump();
    }
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    up.button.x = px(to.x);
    up.button.y = px(to.y);
    SDL_PushEvent(&up);
    pump();
}

void HostedWindow::wheel(gfx::Point at, double right, double up) {
    const double s = host_->scale();
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    // The whole-number fields below drop fractions: a turn of 0.5 gives y 0 and survives only in
    // preciseY.
    e.wheel.preciseX = static_cast<float>(right);
    e.wheel.preciseY = static_cast<float>(up);
    e.wheel.x = static_cast<Sint32>(right);
    e.wheel.y = static_cast<Sint32>(up);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = static_cast<Sint32>(std::lround(at.x * s));
    e.wheel.mouseY = static_cast<Sint32>(std::lround(at.y * s));
    SDL_PushEvent(&e);
    pump();
}

// Both events are queued before one pump, so no clock time passes between press and release. No
// text input event is sent.
void HostedWindow::key(KeyCode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sdlKey(key);
    SDL_PushEvent(&e);
    SDL_Event up = e;
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    SDL_PushEvent(&up);
    pump();
}

gfx::Image HostedWindow::frame() {
    clock_.settle();
    // Forces a draw even when nothing has changed since the last one.
    host_->forceRedraw();
    host_->renderIfNeeded();
    return host_->readPixels();
}

// Leaves out the forced redraw, so comparing the result with frame() can show areas that
// incremental drawing failed to update.
gfx::Image HostedWindow::shown() {
    clock_.settle();
    host_->renderIfNeeded();
    return host_->readPixels();
}

}  // namespace ui::testing
