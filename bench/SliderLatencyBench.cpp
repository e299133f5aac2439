// The Reshape slider dragged on the face-tune screen in a real window at scale 2, on two
// processors: from each movement of the pointer to the first frame presented after the window
// host took it in, and from the release to the frame that shows it. The pointer moves 60 times
// a second from another thread, through SDL's own event queue; the window host runs its own
// loop. The budget is one frame at 60 frames a second.
//
// Needs a display (run under xvfb-run).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sched.h>

#include <SDL2/SDL.h>

#include "BenchTable.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "core/Bundle.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/WindowHost.hpp"
#include "ui/controls/Slider.hpp"
#include "vision/FaceDetector.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kFrame = 1.0 / 60;
constexpr int kMoves = 60;
constexpr int kDrags = 5;

// What the window host does, seen from SDL: when it last found its event queue empty, and
// when it presented each frame (with the emptying before it). Main thread only.
struct Presented {
    double at, pumped;
};
double lastPumped = 0;
std::vector<Presented> presented;
std::mutex presentedMutex;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void notePresent() {
    std::lock_guard lock(presentedMutex);
    presented.push_back({now(), lastPumped});
}

} // namespace

// The host's calls land here first; each goes on to SDL.
extern "C" int SDL_PollEvent(SDL_Event* event) {
    static auto poll = real<int (*)(SDL_Event*)>("SDL_PollEvent");
    const int got = poll(event);
    if (!got) {
        std::lock_guard lock(presentedMutex);
        lastPumped = now();
    }
    return got;
}

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window) {
    static auto update = real<int (*)(SDL_Window*)>("SDL_UpdateWindowSurface");
    const int result = update(window);
    notePresent();
    return result;
}

extern "C" int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    static auto update = real<int (*)(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
    const int result = update(window, rects, count);
    notePresent();
    return result;
}

namespace {

// This process on the first two processors it may use, before any thread starts.
void twoProcessors() {
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        bench::fail("no processor set");
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &two), ++taken;
    if (sched_setaffinity(0, sizeof two, &two) != 0)
        bench::fail("cannot keep to two processors");
}

// The portrait's upper part around the face, as a selfie frames it.
gfx::Image portrait() {
    auto image = gfx::loadImage(fs::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    if (!image)
        bench::fail("fixture: " + image.error().message);
    auto head = gfx::croppedPixels(gfx::upright(*image), {72, 0, 310, 310});
    if (!head)
        bench::fail("fixture crop");
    return gfx::resampled(*head, 1200, 1200);
}

void push(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x, e.motion.y = y, e.motion.state = SDL_BUTTON_LMASK;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x, e.button.y = y;
    }
    if (SDL_PushEvent(&e) != 1)
        bench::fail(std::string("event not queued: ") + SDL_GetError());
}

// Runs the host's own loop until `done` holds, asked every few milliseconds on the main queue.
void runUntil(ui::WindowHost& host, const std::function<bool()>& done, double seconds) {
    const double deadline = now() + seconds;
    std::function<void()> check;
    check = [&] {
        if (done() || now() > deadline) {
            host.stop();
            return;
        }
        dispatch::DispatchQueue::main().asyncAfter(dispatch::Seconds(0.005), check);
    };
    dispatch::DispatchQueue::main().async(check);
    host.run();
    if (!done())
        bench::fail("timed out");
}

} // namespace

int main() {
    twoProcessors();
    if (!std::getenv("DISPLAY"))
        bench::fail("no display (run under xvfb-run)");
    const fs::path dir = fs::temp_directory_path() / ("slider_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Pictures");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    core::UserDefaults::setStandard(core::UserDefaults(dir / "defaults.plist"));
    core::Bundle::setMain(core::Bundle::at(fs::path(PICTORA_SOURCE_DIR) / "Pictora"));
    core::Locale::setCurrent(core::Locale("en_US"));
    Pictora::ThemeChanger::loadColors(core::Bundle::main());
    photos::PhotoLibrary::shared().setFolder(dir / "Pictures");
    if (auto loaded = vision::preloadModels(); !loaded)
        bench::fail("landmark model: " + loaded.error().message);
    Pictora::registerMainStoryboard();

    auto window = ui::Window::make({0, 0, 390, 844});
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    auto opened = ui::WindowHost::open(window, {.title = "slider", .scale = 2});
    if (!opened)
        bench::fail("no window: " + opened.error());
    ui::WindowHost& host = **opened;

    auto screen = std::dynamic_pointer_cast<Pictora::ReshapeVC>(ui::Storyboard::instantiate("ReshapeVC", "ReshapeVC"));
    if (!screen)
        bench::fail("no face-tune screen");
    screen->image = portrait();
    navigation->pushViewController(screen, false);
    runUntil(host, [&] { return screen->hasFace() && screen->toolContainer->alpha() == 1; }, 120);
    // The screen's own short animations end first.
    const double settled = now() + 1;
    runUntil(host, [&] { return now() > settled; }, 5);

    ui::Slider& slider = *screen->slider;
    const gfx::Point origin = slider.convertToWindow({0, 0});
    const gfx::Rect frame{origin.x, origin.y, slider.bounds().width(), slider.bounds().height()};
    auto pixelX = [&](float v) {
        const double x = frame.minX() + 14 +
                         (v - slider.minimumValue()) / (slider.maximumValue() - slider.minimumValue()) * (frame.width() - 28);
        return int(std::lround(x * host.scale()));
    };
    const int pixelY = int(std::lround(frame.midY() * host.scale()));
    const auto tool = screen->viewModel()->selectedTool->tool;

    // Each drag goes from the thumb at 0 to 80 and back, a step a frame; the pointer's times
    // are kept per movement.
    std::vector<double> latencies, releases;
    std::vector<float> finalValues;
    for (int d = 0; d < kDrags; ++d) {
        std::vector<double> moved;
        double released = 0;
        std::atomic<bool> finished{false};
        const float target = d % 2 ? 0.0f : 80.0f, start = d % 2 ? 80.0f : 0.0f;
        std::thread pointer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto next = Clock::now();
            push(SDL_MOUSEBUTTONDOWN, pixelX(start), pixelY);
            for (int m = 1; m <= kMoves; ++m) {
                next += std::chrono::microseconds(16'667);
                std::this_thread::sleep_until(next);
                moved.push_back(now());
                push(SDL_MOUSEMOTION, pixelX(start + (target - start) * float(m) / kMoves), pixelY);
            }
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
            released = now();
            push(SDL_MOUSEBUTTONUP, pixelX(target), pixelY);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        });
        runUntil(host, [&] { return finished.load(); }, 30);
        pointer.join();
        finalValues.push_back(screen->deformManager->getValue(tool));
        std::lock_guard lock(presentedMutex);
        // A movement shows in the first frame whose host loop took it in.
        auto shown = [&](double at) {
            for (const Presented& p : presented)
                if (p.pumped >= at)
                    return p.at - at;
            bench::fail("a movement was never shown");
        };
        for (double at : moved)
            latencies.push_back(shown(at));
        releases.push_back(shown(released));
        presented.clear();
        if (std::abs(finalValues.back() - target) > 1.5)
            bench::fail("the drag ended at " + std::to_string(finalValues.back()) + ", not " + std::to_string(target));
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    const double median = bench::median(latencies);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double p90 = sorted[sorted.size() * 9 / 10];
    bench::row("reshape slider at scale 2, 2 processors: pointer to frame, median (90th " + bench::ms(p90) + ")",
               bench::ms(median), bench::ms(kFrame), bench::fixed(median / kFrame), "<= 1.0");
    const double release = bench::median(releases);
    bench::row("reshape slider at scale 2, 2 processors: release to last frame", bench::ms(release), bench::ms(kFrame),
               bench::fixed(release / kFrame), "<= 1.0");
    return 0;
}
