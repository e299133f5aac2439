#include "ui/WindowHost.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Memory.hpp"
#include "core/NotificationCenter.hpp"
#include "core/Startup.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/RunLoop.hpp"
#include "ui/Application.hpp"
#include "ui/IncrementalRenderer.hpp"
#include "ui/Renderer.hpp"
#include "ui/Screen.hpp"
#include "ui/Termination.hpp"
#include "ui/detail/DisplayConnection.hpp"

namespace ui {

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    std::shared_ptr<Touch> touch;
    // The window's picture, kept between frames, and its SDL view.
    gfx::Bitmap pixels;
    SDL_Surface* source = nullptr;
    IncrementalRenderer frames;
    std::vector<gfx::Rect> drawn;
    // Its X window was destroyed by another client.
    bool destroyed = false;
    ~Impl() {
        if (source) SDL_FreeSurface(source);
    }
};

namespace {
// The display connected by connectDisplay(), not yet taken over by a host.
bool displayConnectedAhead = false;

}  // namespace

void WindowHost::connectDisplay() {
    if (displayConnectedAhead) return;
    detail::handleDisplayErrors();
    displayConnectedAhead = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

namespace {
// The windows the open hosts show, with the scale each is drawn at.
std::vector<std::pair<const Window*, double>>& shownWindows() {
    static std::vector<std::pair<const Window*, double>> windows;
    return windows;
}
}  // namespace

std::optional<double> WindowHost::drawingScale(const Window& window) {
    for (const auto& [shown, scale] : shownWindows())
        if (shown == &window) return scale;
    return std::nullopt;
}

std::expected<std::unique_ptr<WindowHost>, std::string> WindowHost::open(std::shared_ptr<Window> window, Options options) {
    if (!window) return std::unexpected(std::string("no window"));
    detail::handleDisplayErrors();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string(SDL_GetError()));
    // The window system's own events tell when another client destroys the window.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // The host holds the display once, as if it had connected itself.
    if (std::exchange(displayConnectedAhead, false)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::unique_ptr<WindowHost> host(new WindowHost());
    host->impl_ = std::make_unique<Impl>();
    host->window_ = std::move(window);
    gfx::Size size = host->window_->bounds().size;
    double scale = options.scale;
    if (scale <= 0) {
        // Fit the phone into the usable part of the display, never above 2×.
        SDL_Rect usable{0, 0, 1280, 1024};
        SDL_GetDisplayUsableBounds(0, &usable);
        scale = std::min({2.0, usable.w * 0.95 / size.width, usable.h * 0.95 / size.height});
        scale = std::max(0.25, scale);
    }
    host->scale_ = scale;
    shownWindows().push_back({host->window_.get(), scale});
    // Frames are drawn by our renderer: the plain window surface (shared memory on X11)
    // spares loading a GL driver for a texture copy. The environment may still ask for one.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI * 0 | (options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    // Whole pixels the tree covers: a pixel rounded up past its edge would show
    // the frame's black through the fraction left over.
    auto pixels = [scale](double points) { return std::max(1, static_cast<int>(std::floor(points * scale + 1e-6))); };
    host->impl_->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                           pixels(size.width), pixels(size.height), flags);
    if (!host->impl_->window) {
        std::string error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return std::unexpected(error);
    }
    SDL_StartTextInput();
    host->window_->makeKeyAndVisible();
    // A clicked notification brings the window back.
    Application::shared().setActivationHandler([sdl = host->impl_->window] {
        SDL_RestoreWindow(sdl);
        SDL_RaiseWindow(sdl);
    });
    return host;
}

WindowHost::~WindowHost() {
    std::erase_if(shownWindows(), [this](const auto& shown) { return shown.first == window_.get(); });
    if (impl_ && impl_->window) {
        Application::shared().setActivationHandler(nullptr);
        // A window another client destroyed is not SDL's to take down: that asks the display
        // about it (hiding it, its input context) and can wait for ever for an answer. What SDL
        // keeps for it stays until the process ends.
        if (impl_->destroyed || !detail::windowExists(impl_->window)) return;
        SDL_StopTextInput();
        SDL_DestroyWindow(impl_->window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Releases what SDL keeps beside its subsystems (the session bus connection).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
}

namespace {
std::optional<KeyCode> keyOf(SDL_Keycode key) {
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KeyCode::returnKey;
    case SDLK_BACKSPACE: return KeyCode::backspace;
    case SDLK_DELETE: return KeyCode::deleteForward;
    case SDLK_TAB: return KeyCode::tab;
    case SDLK_ESCAPE: return KeyCode::escape;
    case SDLK_LEFT: return KeyCode::left;
    case SDLK_RIGHT: return KeyCode::right;
    case SDLK_UP: return KeyCode::up;
    case SDLK_DOWN: return KeyCode::down;
    case SDLK_HOME: return KeyCode::home;
    case SDLK_END: return KeyCode::end;
    default: return std::nullopt;
    }
}
}  // namespace

bool WindowHost::pumpEvents() {
    SDL_Event e;
    auto sendTouch = [&](TouchPhase phase, int x, int y, int clicks) {
        gfx::Point p{x / scale_, y / scale_};
        if (phase == TouchPhase::began) {
            impl_->touch = std::make_shared<Touch>();
            impl_->touch->windowLocation = impl_->touch->previousWindowLocation = p;
            impl_->touch->tapCount = std::max(1, clicks);
        }
        auto touch = impl_->touch;
        if (!touch) return;
        touch->previousWindowLocation = touch->windowLocation;
        touch->windowLocation = p;
        touch->phase = phase;
        touch->timestamp = dispatch::uptime();
        Event event{{touch}, touch->timestamp};
        if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) impl_->touch.reset();
        window_->sendEvent(event);
    };
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: closed_ = true; running_ = false; break;
        case SDL_SYSWMEVENT:
            // Gone with no close asked (another client, or a window manager that went with its frame):
            // the application ends as when closed, rather than run on drawing into nothing.
            if (detail::destroysWindow(e.syswm.msg, impl_->window)) {
                std::fprintf(stderr, "[ui] the window was destroyed from outside; the application ends\n");
                impl_->destroyed = true;
                closed_ = true;
                running_ = false;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) sendTouch(TouchPhase::began, e.button.x, e.button.y, e.button.clicks);
            break;
        case SDL_MOUSEMOTION:
            if (impl_->touch && (e.motion.state & SDL_BUTTON_LMASK)) sendTouch(TouchPhase::moved, e.motion.x, e.motion.y, 0);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) sendTouch(TouchPhase::ended, e.button.x, e.button.y, 0);
            break;
        case SDL_MOUSEWHEEL: {
            // preciseX/Y carry a touchpad's fractions; a wheel notch moves about three lines.
            constexpr double pointsPerNotch = 40;
            const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            gfx::Point delta{e.wheel.preciseX * flip * pointsPerNotch, -e.wheel.preciseY * flip * pointsPerNotch};
            // Shift turns a plain wheel sideways, as desktop programs do.
            if ((SDL_GetModState() & KMOD_SHIFT) && delta.x == 0) std::swap(delta.x, delta.y);
            window_->sendScroll({e.wheel.mouseX / scale_, e.wheel.mouseY / scale_}, delta);
            break;
        }
        case SDL_TEXTINPUT: window_->sendText(e.text.text); break;
        case SDL_KEYDOWN:
            if (auto key = keyOf(e.key.keysym.sym)) window_->sendKey(*key);
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_MINIMIZED:
                if (impl_->touch) sendTouch(TouchPhase::cancelled, 0, 0, 0);
                core::lifecycle::enterBackground();
                break;
            case SDL_WINDOWEVENT_HIDDEN:
                // X servers without a window manager unmap and map a new
                // window once; only minimising sends the application away.
                if (impl_->touch) sendTouch(TouchPhase::cancelled, 0, 0, 0);
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
                if (core::lifecycle::applicationState() == core::lifecycle::ApplicationState::background)
                    core::lifecycle::enterForeground(true);
                forceRedraw();
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (core::lifecycle::applicationState() == core::lifecycle::ApplicationState::active)
                    core::lifecycle::resignActive();
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (core::lifecycle::applicationState() == core::lifecycle::ApplicationState::inactive)
                    core::lifecycle::becomeActive();
                break;
            case SDL_WINDOWEVENT_EXPOSED: forceRedraw(); break;
            case SDL_WINDOWEVENT_CLOSE: closed_ = true; running_ = false; break;
            default: break;
            }
            break;
        default: break;
        }
    }
    return !closed_;
}

const std::vector<gfx::Rect>& WindowHost::lastDrawn() const { return impl_->drawn; }

void WindowHost::forceRedraw() {
    drawnGeneration_ = 0;
    impl_->frames.invalidate();
}

bool WindowHost::renderIfNeeded() {
    window_->layoutIfNeeded();
    auto generation = Layer::displayGeneration();
    // Animations that all hold show what the last frame drew.
    if (generation == drawnGeneration_ &&
        (!impl_->frames.animating() || dispatch::uptime() < impl_->frames.nextChange()))
        return false;
    drawnGeneration_ = generation;
    SDL_Surface* surface = SDL_GetWindowSurface(impl_->window);
    if (!surface) return false;
    auto& d = *impl_;
    std::jthread faultingIn;
    if (d.pixels.width() != surface->w || d.pixels.height() != surface->h || !d.source) {
        if (d.source) SDL_FreeSurface(d.source);
        // A new window surface (memory shared with the display) takes a page fault for each
        // of its pages at the first copy into it: a helper brings them in while we draw (the
        // copy takes them itself when no thread can be started).
        try {
            faultingIn = std::jthread(core::faultInPages, surface->pixels, static_cast<std::size_t>(surface->pitch) * surface->h);
        } catch (const std::system_error&) {
        }
        d.pixels = gfx::Bitmap(surface->w, surface->h, gfx::PixelLayout::bgra8Premultiplied);
        // Every frame is drawn over black, so it goes to the window as a plain copy, not a blend;
        // a window whose pixels hold the colours where ours do takes it row by row as it stands.
        const SDL_PixelFormat& window = *surface->format;
        const bool same = window.BytesPerPixel == 4 && window.Rmask == 0xFF0000 && window.Gmask == 0xFF00 &&
                          window.Bmask == 0xFF;
        d.source = SDL_CreateRGBSurfaceWithFormatFrom(d.pixels.data(), d.pixels.width(), d.pixels.height(), 32,
                                                      static_cast<int>(d.pixels.rowBytes()),
                                                      same ? window.format : Uint32(SDL_PIXELFORMAT_ARGB8888));
        if (!d.source) return false;
        SDL_SetSurfaceBlendMode(d.source, SDL_BLENDMODE_NONE);
        d.frames.invalidate();
    }
    const auto& drawn = d.frames.render(d.pixels, *window_->layer(), scale_, TraitCollection{window_->effectiveUserInterfaceStyle()}.appearance());
    if (drawn.empty()) return false;
    d.drawn = drawn;
    if (faultingIn.joinable()) faultingIn.join();
    std::vector<SDL_Rect> rects;
    for (const auto& r : drawn) {
        SDL_Rect rect{static_cast<int>(r.minX()), static_cast<int>(r.minY()), static_cast<int>(r.width()),
                      static_cast<int>(r.height())};
        SDL_Rect target = rect;
        SDL_BlitSurface(d.source, &rect, surface, &target);
        rects.push_back(rect);
    }
    SDL_UpdateWindowSurfaceRects(impl_->window, rects.data(), static_cast<int>(rects.size()));
    if (frames_++ == 0) core::startup::firstFrameShown();
    return true;
}

gfx::Image WindowHost::readPixels() const {
    SDL_Surface* surface = SDL_GetWindowSurface(impl_->window);
    if (!surface) return {};
    SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!copy) return {};
    gfx::Bitmap bitmap(copy->w, copy->h, gfx::PixelLayout::bgra8Premultiplied);
    SDL_LockSurface(copy);
    for (int y = 0; y < copy->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(copy->pixels) + static_cast<std::ptrdiff_t>(y) * copy->pitch;
        std::memcpy(bitmap.row(y), row, bitmap.rowBytes());
        for (int x = 0; x < copy->w; ++x) bitmap.row(y)[x * 4 + 3] = 255;
    }
    SDL_UnlockSurface(copy);
    SDL_FreeSurface(copy);
    return gfx::Image(std::move(bitmap), scale_);
}

void WindowHost::run() {
    running_ = true;
    auto& center = core::NotificationCenter::defaultCenter();
    auto ending = center.addObserver(UIApplicationWillTerminateNotification, nullptr,
                                     [this](const core::Notification&) { running_ = false; });
    // Work posted to the main loop from other threads wakes the wait below, once until it is
    // taken; what the main thread posts itself is seen before it waits.
    static const Uint32 wakeEvent = SDL_RegisterEvents(1);
    auto pending = std::make_shared<std::atomic<bool>>(false);
    dispatch::RunLoop::main().setWakeHandler([pending] {
        if (dispatch::isMainThread()) return;
        // A wake-up goes through the display, which may be gone.
        if (wakeEvent == Uint32(-1) || detail::displayLost() || pending->exchange(true)) return;
        SDL_Event wake{};
        wake.type = wakeEvent;
        SDL_PushEvent(&wake);
    });
    // However the loop ends (a throw included), nothing is left holding this host.
    struct Unhook {
        core::NotificationCenter& center;
        decltype(ending) observer;
        ~Unhook() {
            dispatch::RunLoop::main().setWakeHandler(nullptr);
            center.removeObserver(observer);
        }
    };
    std::optional<Unhook> unhook(std::in_place, center, ending);
    using Clock = std::chrono::steady_clock;
    constexpr auto framePeriod = std::chrono::microseconds(16667);
    auto nextFrame = Clock::now();
    while (running_ && pumpEvents()) {
        pending->store(false);
        dispatch::RunLoop::main().runUntilIdle();
        // Animations draw at the display's pace, and changes made meanwhile wait for their
        // next frame; a change to a still window shows at once.
        const bool animating = impl_->frames.animating();
        const bool changed = Layer::displayGeneration() != drawnGeneration_;
        if (animating ? Clock::now() >= nextFrame : changed) {
            renderIfNeeded();
            nextFrame = Clock::now() + framePeriod;
        }
        if (!running_) break;
        if (dispatch::mainWorkPending()) continue;
        // The wait ends at the next frame or the main loop's next timed work, whichever comes
        // first: a timer falls due here, without a wake-up sent through the display.
        auto wait = std::chrono::milliseconds::max();
        if (impl_->frames.animating()) {
            // Animations that all hold sleep to the end of their hold; a change wakes the wait.
            auto until = nextFrame;
            if (const double hold = std::min(impl_->frames.nextChange() - dispatch::uptime(), 60.0); hold > 0)
                until = std::max(until, Clock::now() + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(hold)));
            wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        }
        if (const double due = dispatch::nextMainDeadline();
            std::isfinite(due) && !dispatch::clock().isManual())
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::chrono::duration<double>(std::min(due - dispatch::uptime(), 60.0))));
        if (wait == std::chrono::milliseconds::max())
            SDL_WaitEvent(nullptr);
        else if (wait.count() > 0)
            SDL_WaitEventTimeout(nullptr, static_cast<int>(wait.count()));
    }
    unhook.reset();
    if (closed_) {
        // Closing the window quits: the application hears it and finishes what that posts.
        terminateApplication();
        dispatch::RunLoop::main().runUntilIdle();
    }
}

}  // namespace ui
