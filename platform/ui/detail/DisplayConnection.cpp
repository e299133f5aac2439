#include "ui/detail/DisplayConnection.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Shutdown.hpp"
#include "ui/Termination.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>
#include <thread>
#include <unistd.h>

namespace ui::detail {

namespace {

std::atomic<bool> lost{false};

[[noreturn]] void leave() {
    std::fflush(nullptr);
    _exit(0);
}

// On the main thread: what quitting saves is saved, workers get their grace.
[[noreturn]] void end() {
    terminateApplication();
    dispatch::shutdown();
    leave();
}

// Xlib exits when this returns, so it never does.
int connectionLost(Display*) {
    if (!lost.exchange(true)) std::fprintf(stderr, "[ui] the display connection was lost; the application ends\n");
    if (dispatch::isMainThread()) end();
    // This thread may hold what the main thread needs (SDL's locks among them):
    // the main thread meets the loss itself on its next call to the display.
    dispatch::DispatchQueue::main().async([] { end(); });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    leave();
}

int requestFailed(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "[ui] X request %d failed: %s\n", static_cast<int>(error->request_code), text);
    return 0;
}

}  // namespace

void handleDisplayErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(requestFailed);
        XSetIOErrorHandler(connectionLost);
    });
}

bool displayLost() { return lost; }

namespace {

// The X window SDL shows `window` in now, with its display; none when not on X.
std::pair<Display*, ::Window> xWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {nullptr, 0};
    return {info.info.x11.display, info.info.x11.window};
}

}  // namespace

bool destroysWindow(const SDL_SysWMmsg* message, SDL_Window* window) {
    if (!message || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != DestroyNotify) return false;
    const auto [display, xwindow] = xWindowOf(window);
    return xwindow != 0 && message->msg.x11.event.xdestroywindow.window == xwindow;
}

bool windowExists(SDL_Window* window) {
    const auto [display, xwindow] = xWindowOf(window);
    if (!display) return true;
    if (lost) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, xwindow, &attributes) != 0;
}

}  // namespace ui::detail
