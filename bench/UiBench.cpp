// What a user of the window feels, each measured in one run against its peer:
// CPU at rest on a static screen, the onboarding's animation (the questionnaire's
// loading view) and the animated dashboard
// against a bare SDL window waiting on the same kind of event loop; a whole
// frame of the home and editor screens at scale 1 and 2 against the budget of
// a 60 Hz display; the longest the main thread stalls while the AI effect's
// result screen makes its comparison video from a small and a large portrait, and
// the memory that takes; the CPU of that video looping on the Video tab against
// the ffmpeg libraries' own player (ffplay) showing the same file in a window of
// the same size; resident memory after walking the roads once and twice; the longest
// turn of the main loop over each road a user takes, on an idle machine and beside eight
// busy processes.
//
// The application runs with its own wiring and bundled settings against the
// local services program, in child processes of this one (one per measure), on
// the display in DISPLAY.

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"
#include "Pictora/Onboarding/QuestionnaireLoadingView.hpp"
#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "Pictora/Views/HorizontalCollectionView.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "PictoraShareExtension/ShareViewController.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "QuorAIEditorFlow/Camera/QuorCameraVC.hpp"
#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Result/CustomSegmentedControl.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "core/Bundle.hpp"
#include "core/FileLocations.hpp"
#include "core/Json.hpp"
#include "core/Memory.hpp"
#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Shutdown.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/Capture.hpp"
#include "media/Player.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/IncrementalRenderer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/WindowHost.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Slider.hpp"

#include "BenchTable.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <tuple>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the main loop's turns

// The window host looks at its input with SDL_PollEvent and waits for it with
// SDL_WaitEvent(Timeout). Defined here, ahead of SDL's own, they time how long the main
// thread goes between looking at its input, its waits left out: the longest such turn is
// the longest a click would sit unread. Raw: a turn that draws a frame counts whole.
// The main thread's own processor time is kept beside each turn: on a loaded machine a
// turn's length is mostly the wait for a processor.
double threadCpuSeconds() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
}
struct Turns {
    bool on = false;
    double mark = 0, markCpu = 0, longest = 0, longestCpu = 0, busiest = 0, busiestFrom = 0, busiestTo = 0;
    // What the road was waiting for, at the start of this turn, during the longest turn, and during
    // the turn of most processor time.
    std::string step, markStep, where, busiestWhere;
    std::string during() const { return markStep == step ? step : markStep + " -> " + step; }
    void start() {
        on = true;
        restart(bench::wallSeconds());
        longest = longestCpu = busiest = 0;
    }
    // A turn starts now (the loop's wait, or the bench's own work, ended).
    void restart(double now) {
        mark = now;
        markCpu = threadCpuSeconds();
        markStep = step;
    }
    void seen(double now) {
        const double cpu = threadCpuSeconds();
        if (on && now - mark > longest) {
            longest = now - mark;
            longestCpu = cpu - markCpu;
            where = during();
        }
        if (on && cpu - markCpu > busiest) {
            busiest = cpu - markCpu;
            busiestFrom = mark;
            busiestTo = now;
            busiestWhere = during();
        }
        mark = now;
        markCpu = cpu;
        markStep = step;
    }
};
Turns& turns() {
    static Turns t;
    return t;
}
bool onMainThread() { return gettid() == getpid(); }
template <class F> F sdl(const char* name) {
    auto real = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (!real) bench::fail(std::string("no ") + name + " in SDL");
    return real;
}

}  // namespace

extern "C" {
int SDL_PollEvent(SDL_Event* event) {
    static const auto real = sdl<int (*)(SDL_Event*)>("SDL_PollEvent");
    if (onMainThread()) turns().seen(bench::wallSeconds());
    return real(event);
}
int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
    static const auto real = sdl<int (*)(SDL_Event*, int)>("SDL_WaitEventTimeout");
    if (!onMainThread()) return real(event, timeout);
    turns().seen(bench::wallSeconds());
    const int result = real(event, timeout);
    turns().restart(bench::wallSeconds());
    return result;
}
int SDL_WaitEvent(SDL_Event* event) {
    static const auto real = sdl<int (*)(SDL_Event*)>("SDL_WaitEvent");
    if (!onMainThread()) return real(event);
    turns().seen(bench::wallSeconds());
    const int result = real(event);
    turns().restart(bench::wallSeconds());
    return result;
}
}  // extern "C"

namespace {

// ---------------------------------------------------------------- processes

// Runs this program with `arguments` and returns what it printed; stops the run on failure.
std::string runSelf(const std::vector<std::string>& arguments) {
    static const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> all{self};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string command;
    for (const auto& a : all) command += "'" + a + "' ";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) bench::fail("cannot start " + command);
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (int status = pclose(pipe); status != 0) bench::fail(command + "ended with status " + std::to_string(status));
    return out;
}

// The value of "<name> <value>" among a child's lines.
double valueOf(const std::string& output, const std::string& name) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
    bench::fail("no " + name + " in: " + output);
}

// The local services program on a free port while alive.
class Services {
public:
    explicit Services(std::vector<std::string> options = {}) {
        int out[2];
        if (pipe(out) != 0) bench::fail("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with this program, which a failed check leaves without running destructors.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<const char*> argv{"devserver", "--port", "0"};
            for (const auto& option : options) argv.push_back(option.c_str());
            argv.push_back(nullptr);
            execv(PICTORA_DEVSERVER, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        close(out[0]);
        if (address.empty()) bench::fail("the local services did not start");
    }
    ~Services() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string address;

private:
    pid_t pid_ = -1;
};

// The bundled settings pointed at the services, written to `file`.
void writeSettings(const fs::path& file, const std::string& server) {
    std::ifstream bundled(fs::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
    auto json = core::parseJson(std::string(std::istreambuf_iterator<char>(bundled), {}));
    if (!json) bench::fail("the bundled settings do not parse");
    (*json)["server"] = server;
    std::ofstream(file) << json->dump(2);
}

// A photo library of one portrait, `width` × `height` pixels, cut from the fixture at `crop`.
void writePortraitLibrary(const fs::path& library, int width, int height, gfx::Rect crop) {
    fs::create_directories(library);
    auto face = gfx::loadImage(fs::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    if (!face) bench::fail("no portrait fixture");
    auto head = gfx::croppedPixels(gfx::upright(*face), crop);
    auto bytes = gfx::encodeJPEG(gfx::resampled(*head, width, height), 0.9);
    std::ofstream(library / "selfie.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// The photo library with the portrait of `side` pixels: 1800 × 1800, or 3000 × 4000 as a
// phone's camera takes it.
fs::path portraitLibrary(const fs::path& dir, int side) {
    return side == 1800 ? dir / "PICTORA_PHOTO_LIBRARY" : dir / ("PICTORA_PHOTO_LIBRARY_" + std::to_string(side));
}

fs::path selfieLibrary(const fs::path& dir);

// Folders of an installation of its own, the bundled settings pointed at the
// services, and a portrait among the photos; children inherit the environment.
void prepareInstallation(const fs::path& dir, const std::string& server) {
    fs::create_directories(dir);
    setenv("PICTORA_PHOTO_LIBRARY", portraitLibrary(dir, 1800).c_str(), 1);
    writeSettings(dir / "settings.json", server);
    setenv("PICTORA_CONFIG", (dir / "settings.json").c_str(), 1);
    writePortraitLibrary(portraitLibrary(dir, 1800), 1800, 1800, {72, 0, 310, 310});
    writePortraitLibrary(portraitLibrary(dir, 4000), 3000, 4000, {56, 0, 384, 512});
    for (const char* name : {"selfie0.jpg", "selfie1.jpg", "selfie2.jpg"}) {
        fs::create_directories(selfieLibrary(dir));
        fs::copy_file(portraitLibrary(dir, 1800) / "selfie.jpg", selfieLibrary(dir) / name);
    }
}

// Resident memory of this process: now, or at its peak (VmHWM).
double residentMegabytes(const std::string& field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024;
    return 0;
}

// ---------------------------------------------------------------- the application

// The program as main() wires it, up to its first screen, in this process.
class App {
public:
    explicit App(bool firstRun) {
        core::returnLargeBlocksWhenFreed();
        // Settings, state and photos of this run alone; the settings file is shared.
        const char* base = std::getenv("PICTORA_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/run-XXXXXX";
        char* folder = mkdtemp(pattern.data());
        if (!folder) bench::fail("no temporary folder");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            fs::create_directories(fs::path(folder) / name);
            setenv(name, (fs::path(folder) / name).c_str(), 1);
        }
        // The photos as prepared, copied: a road that saves its result (the editor's) would
        // otherwise put it first in the pickers of every later run, and the AI effect road
        // then sends the editor's inverted face instead of the portrait.
        if (const char* photos = std::getenv("PICTORA_PHOTO_LIBRARY"); photos && *photos) {
            const fs::path own = fs::path(folder) / "photos";
            std::error_code error;
            fs::copy(photos, own, fs::copy_options::recursive, error);
            if (error) bench::fail("cannot copy the photos: " + error.message());
            setenv("PICTORA_PHOTO_LIBRARY", own.c_str(), 1);
        }
        core::Bundle::setMain(core::Bundle::at(fs::path(PICTORA_BINARY_DIR) / "Pictora"));
        auto settings = Pictora::Settings::load();
        if (!settings) bench::fail(settings.error());
        Pictora::Settings::setCurrent(*settings);
        settings->apply();
        if (!firstRun) {
            // The onboarding ran before; tracking and notifications were answered; photos allowed.
            core::UserDefaults::standard().set("showOnboarding", true);
            core::UserDefaults::standard().set(
                "photos.authorization.readWrite",
                core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
            ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
            ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
        }
        // As the program starts its window.
        Pictora::prepareToShowWindow();
        delegate = Pictora::makeApplicationDelegate(*settings);
        ui::Application::shared().setDelegate(delegate);
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
        delegate->window = ui::Window::make(ui::Screen::main().bounds());
        delegate->didFinishLaunching();
        if (delegate->launchError()) bench::fail(*delegate->launchError());
        window = delegate->window;
        navigation = Pictora::makeMainRoot();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        core::lifecycle::becomeActive();
    }

    // Runs the main loop until `done` or the time is up: with a window, the window's own loop,
    // `done` checked on each turn of a 60 Hz tick.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        if (host && !done()) {
            auto waiting = std::make_shared<bool>(true);
            std::function<void()> check = [&, waiting] {
                if (!*waiting) return;
                if (done() || std::chrono::steady_clock::now() > end) return host->stop();
                dispatch::asyncAfter(1.0 / 60, check);
            };
            dispatch::asyncAfter(1.0 / 60, check);
            host->run();
            *waiting = false;
            return done();
        }
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            dispatch::RunLoop::main().runUntil(done, 20ms);
            window->layoutIfNeeded();
            if (host) host->renderIfNeeded();
        }
        return true;
    }
    void settle(std::chrono::milliseconds time) {
        waitFor([] { return false; }, time);
    }

    template <class T> std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(navigation->topViewController());
    }
    template <class T> std::shared_ptr<T> reach(std::chrono::milliseconds limit = 60s) {
        std::shared_ptr<T> screen;
        waitFor([&] { return (screen = top<T>()) != nullptr; }, limit);
        return screen;
    }

    // A finger down and up in the middle of the view.
    void tap(const ui::View& view) { tap(middleOf(view)); }
    void tap(gfx::Point point) {
        for (auto phase : {ui::TouchPhase::began, ui::TouchPhase::ended}) {
            touch(point, phase);
            dispatch::RunLoop::main().runUntilIdle();
            window->layoutIfNeeded();
        }
    }

    // One phase of a finger at `point`, without running the loop: for steps run by the
    // application's own loop.
    void touch(gfx::Point point, ui::TouchPhase phase) {
        if (!finger_) finger_ = std::make_shared<ui::Touch>();
        finger_->windowLocation = finger_->previousWindowLocation = point;
        finger_->phase = phase;
        ui::Event event;
        event.allTouches = {finger_};
        event.timestamp = finger_->timestamp = dispatch::uptime();
        window->sendEvent(event);
        if (phase == ui::TouchPhase::ended) finger_.reset();
    }
    static gfx::Point middleOf(const ui::View& view) {
        const gfx::Rect frame = view.convert(view.bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    // Runs `steps` in the application's own loop (the window host's), checking the one at
    // hand on each turn of a 60 Hz tick until it holds; `onTick` runs first on every tick.
    // The loop stops after the last step; a step that takes longer than its limit fails the run.
    struct Step {
        std::string what;
        std::function<bool()> done;
        double limit = 60;
    };
    void runSteps(std::vector<Step> steps, const std::function<void(double now)>& onTick) {
        if (!host) bench::fail("no window to run in");
        std::size_t at = 0;
        double since = bench::wallSeconds();
        std::function<void()> tick = [&] {
            const double now = bench::wallSeconds();
            onTick(now);
            if (steps[at].done()) {
                since = now;
                if (++at == steps.size()) return host->stop();
            }
            if (now - since > steps[at].limit) bench::fail(steps[at].what + " did not come in time");
            dispatch::asyncAfter(1.0 / 60, tick);
        };
        dispatch::asyncAfter(1.0 / 60, tick);
        host->run();
        if (at < steps.size()) bench::fail("the window closed before " + steps[at].what);
    }
    // Steps that tap the middle of what `view` gives, a finger down on one tick and up on the next.
    static std::vector<Step> tapSteps(App& app, const std::string& what, std::function<ui::View*()> view) {
        auto point = std::make_shared<gfx::Point>();
        return {{what, [&app, view, point] {
                     auto* v = view();
                     if (!v) return false;
                     *point = middleOf(*v);
                     app.touch(*point, ui::TouchPhase::began);
                     return true;
                 }},
                {what, [&app, point] {
                     app.touch(*point, ui::TouchPhase::ended);
                     return true;
                 }}};
    }

    std::shared_ptr<Pictora::DashboardVC> dashboard() {
        auto home = reach<Pictora::DashboardVC>();
        if (!home) bench::fail("the dashboard did not show");
        // Its pictures come from the services.
        waitFor([&] { return tile(*home, 0) && !tile(*home, 0)->imageView->image().empty(); }, 30s);
        settle(2s);
        return home;
    }
    static std::shared_ptr<Pictora::FeaturedItemCell> tile(Pictora::DashboardVC& home, int item) {
        for (const auto& cell : home.collectionView->visibleCells())
            if (auto grid = std::dynamic_pointer_cast<Pictora::FeedFeaturedHCell>(cell))
                return std::dynamic_pointer_cast<Pictora::FeaturedItemCell>(
                    grid->collectionView->cellForItem(ui::IndexPath::forItem(item, 0)));
        return nullptr;
    }

    // The editor on the portrait through the dashboard's first tool, its analysis done.
    std::shared_ptr<Pictora::EditorVC> editor(Pictora::DashboardVC& home) {
        auto album = albumFrom(home, 0);
        album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));
        std::shared_ptr<Pictora::EditorVC> screen;
        // Consent is asked once; a later visit starts straight away.
        const bool consented = Pictora::GlobalKeeper::shared().cloudPermission;
        waitFor([&] { return (screen = top<Pictora::EditorVC>()) && (consented || screen->presentedViewController()); }, 60s);
        if (!screen || (!consented && !screen->presentedViewController())) bench::fail("the editor did not ask for consent");
        if (!consented) {
            // Consent: its first button agrees.
            std::function<std::shared_ptr<ui::Button>(const ui::View&)> firstButton = [&](const ui::View& view) {
                for (const auto& sub : view.subviews()) {
                    if (auto button = std::dynamic_pointer_cast<ui::Button>(sub); button && button->tag() == 0 && !button->isHidden())
                        return button;
                    if (auto found = firstButton(*sub)) return found;
                }
                return std::shared_ptr<ui::Button>();
            };
            auto agree = firstButton(*screen->presentedViewController()->view());
            if (!agree) bench::fail("no consent button");
            agree->sendActions(ui::ControlEvent::touchUpInside);
        }
        const auto& vm = screen->viewModel();
        if (!waitFor([&] {
                return vm->processState.value() == Pictora::EditorVM::State::resultImageDownloaded &&
                       screen->progressView->isHidden();
            }, 120s))
            bench::fail("the editor did not finish its filter");
        settle(1s);
        return screen;
    }

    std::shared_ptr<Pictora::AlbumVC> albumFrom(Pictora::DashboardVC& home, int item) {
        std::shared_ptr<Pictora::FeaturedItemCell> entry;
        waitFor([&] { return (entry = tile(home, item)) != nullptr; });
        if (!entry) bench::fail("no tool " + std::to_string(item) + " on the dashboard");
        tap(*entry);
        std::shared_ptr<Pictora::AlbumVC> album;
        waitFor([&] {
            album = top<Pictora::AlbumVC>();
            return album && album->viewModel()->resultAssetsToDraw.size() == 1u;
        }, 60s);
        if (!album) bench::fail("the album did not show the portrait");
        return album;
    }

    std::shared_ptr<Pictora::SettingsVC> settingsFrom(Pictora::DashboardVC& home) {
        home.navBarSettingsTapped();
        std::shared_ptr<Pictora::SettingsVC> screen;
        waitFor([&] {
            auto presented = std::dynamic_pointer_cast<ui::NavigationController>(home.presentedViewController());
            screen = presented ? std::dynamic_pointer_cast<Pictora::SettingsVC>(presented->topViewController()) : nullptr;
            return screen != nullptr;
        });
        if (!screen) bench::fail("the settings did not show");
        settle(1s);
        return screen;
    }

    // What shows over everything else, or nothing.
    std::shared_ptr<ui::ViewController> presented() const {
        std::shared_ptr<ui::ViewController> top = navigation;
        while (top->presentedViewController()) top = top->presentedViewController();
        if (top != navigation) return top;
        auto screen = navigation->topViewController();
        while (screen && screen->presentedViewController()) screen = screen->presentedViewController();
        return screen == navigation->topViewController() ? nullptr : screen;
    }
    template <class T> std::shared_ptr<T> presentedAs(std::chrono::milliseconds limit = 30s) {
        std::shared_ptr<T> found;
        waitFor([&] { return (found = std::dynamic_pointer_cast<T>(presented())) != nullptr; }, limit);
        settle(300ms);
        return found;
    }
    // The AI effects tile's photo source sheet, answered with `source`.
    void aiEffectSource(Pictora::DashboardVC& home, const char* source) {
        std::shared_ptr<Pictora::FeaturedItemCell> entry;
        waitFor([&] { return (entry = tile(home, 2)) != nullptr; });
        if (!entry) bench::fail("no AI effects tile on the dashboard");
        tap(*entry);
        auto sheet = presentedAs<ui::AlertController>();
        auto button = sheet ? sheet->buttonFor(source) : nullptr;
        if (!button) bench::fail(std::string("the AI effects tile offered no ") + source);
        settle(500ms);
        tap(*button);
    }
    // An AI effect of the portrait, from the tile through the gallery to the effect
    // screen, its effect done and ready to be saved.
    std::shared_ptr<QuorAIEditorFlow::EditEffectVC> aiEffectReady(Pictora::DashboardVC& home) {
        aiEffectSource(home, "Gallery");
        auto picker = presentedAs<photos::PhotoPickerController>();
        if (!picker) bench::fail("the AI effect's gallery did not show");
        // A photo saved into the library by another road would be sent in its place.
        const auto& offered = picker->listedAssets();
        if (offered.empty() || offered.front().originalFilename != "selfie.jpg")
            bench::fail("the AI effect's gallery does not offer the portrait first");
        picker->toggle(0);
        std::shared_ptr<QuorAIEditorFlow::EditEffectVC> effect;
        std::shared_ptr<QuorVestiroCore::QuorWarningVC> warning;
        // A warning in place of the effect ends the wait: it stays up until answered.
        waitFor([&] {
            effect = top<QuorAIEditorFlow::EditEffectVC>();
            warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
            return warning || (effect && !effect->mainView.lock()->isHidden() &&
                               effect->btnSave.lock()->isUserInteractionEnabled() && effect->hudIndicatorMainView.lock()->isHidden());
        }, 180s);
        if (warning) bench::fail("the AI effect did not finish: it warned " + warningText(*warning));
        if (!effect || effect->mainView.lock()->isHidden() || !effect->btnSave.lock()->isUserInteractionEnabled() ||
            !effect->hudIndicatorMainView.lock()->isHidden())
            bench::fail("the AI effect did not finish");
        return effect;
    }
    // A warning's id, title and description, as it shows them.
    static std::string warningText(QuorVestiroCore::QuorWarningVC& warning) {
        auto text = [](const std::weak_ptr<ui::Label>& weak) {
            auto label = weak.lock();
            return label && label->text() ? "\"" + *label->text() + "\"" : std::string("(none)");
        };
        const auto id = warning.viewModel()->warningId;
        return (id ? *id : std::string("(no id)")) + ": " + text(warning.lblTitle) + ", " + text(warning.lblDesc);
    }
    // On to its result screen, which starts on its comparison video.
    std::shared_ptr<QuorAIEditorFlow::ShareEffectVC> aiEffectResult(Pictora::DashboardVC& home) {
        return aiEffectSaved(*aiEffectReady(home));
    }
    std::shared_ptr<QuorAIEditorFlow::ShareEffectVC> aiEffectSaved(QuorAIEditorFlow::EditEffectVC& effect) {
        tap(*effect.btnSave.lock());
        auto result = reach<QuorAIEditorFlow::ShareEffectVC>();
        if (!result || !waitFor([&] { return !result->imageView.lock()->image().empty(); }, 60s))
            bench::fail("the AI effect's result screen did not show its picture");
        answerRatingQuestion();
        return result;
    }
    // The rating question, when it comes up over the result: "Not really".
    void answerRatingQuestion() {
        std::shared_ptr<ui::AlertController> question;
        waitFor([&] { return (question = std::dynamic_pointer_cast<ui::AlertController>(presented())) != nullptr; }, 3s);
        if (auto notReally = question ? question->buttonFor("Not really") : nullptr) {
            tap(*notReally);
            waitFor([&] { return presented() == nullptr; }, 10s);
        }
    }
    // The result screen's Video tab.
    void showVideoTab(QuorAIEditorFlow::ShareEffectVC& result) {
        auto tabs = result.segmentControl.lock();
        const gfx::Rect frame = tabs->convert(tabs->bounds(), nullptr);
        for (int attempt = 0; attempt < 3 && tabs->selectedSegmentIndex() != 1; ++attempt) {
            answerRatingQuestion();
            tap(gfx::Point{frame.minX() + frame.width() * 0.75, frame.midY()});
            settle(200ms);
        }
        if (tabs->selectedSegmentIndex() != 1) bench::fail("the Video tab did not open");
    }

    // Back to the dashboard: what is presented goes, the stack returns to its root.
    void home() {
        auto presented = [&]() -> std::shared_ptr<ui::ViewController> {
            for (const auto& vc : navigation->viewControllers())
                if (vc->presentedViewController()) return vc->presentedViewController();
            return navigation->presentedViewController();
        };
        for (int i = 0; i < 5 && presented(); ++i) {
            ui::dismiss(presented(), false, nullptr);
            settle(300ms);
        }
        navigation->popToRootViewController(false);
        settle(1s);
    }

    std::shared_ptr<Pictora::AppDelegate> delegate;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> navigation;
    std::unique_ptr<ui::WindowHost> host;

private:
    std::shared_ptr<ui::Touch> finger_;
};

// Leaves without tearing the application down: workers may still run.
[[noreturn]] void leave() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// ---------------------------------------------------------------- children

double cpuSeconds() { return bench::processCpuSeconds(); }

// What the calling thread has had of a processor: time run, and time spent ready to run
// but waiting for one (the scheduler's own count, which a loaded machine makes long).
struct ThreadTimes {
    double cpu = 0, queued = 0;
};
ThreadTimes threadTimes() {
    ThreadTimes t;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    t.cpu = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
    // Run time, run-queue wait and time slices, in nanoseconds; absent without scheduler statistics.
    std::ifstream stat("/proc/thread-self/schedstat");
    double run = 0, queued = 0;
    if (stat >> run >> queued) t.queued = queued * 1e-9;
    return t;
}

// The process's share of a core while the window shows `screen`, untouched.
// The onboarding is the questionnaire, answered up to its last question: its
// loading animation runs while measured (it lasts four seconds).
void restChild(const std::string& screen, double seconds) {
    App app(screen == "onboarding");
    std::function<void()> start = [] {};
    std::shared_ptr<ui::View> loading;
    if (screen == "onboarding") {
        std::shared_ptr<ui::NavigationController> stack;
        if (!app.waitFor([&] {
                auto home = app.top<Pictora::DashboardVC>();
                return home && (stack = std::dynamic_pointer_cast<ui::NavigationController>(home->presentedViewController()));
            }, 60s))
            bench::fail("the questionnaire did not show");
        auto shown = [&]<class T>(T*) {
            std::shared_ptr<T> vc;
            app.waitFor([&] { return (vc = std::dynamic_pointer_cast<T>(stack->topViewController())) != nullptr; }, 10s);
            if (!vc) bench::fail("the questionnaire stopped before its last question");
            app.settle(500ms);
            return vc;
        };
        app.tap(*shown(static_cast<Pictora::OnboardingQuestionnaireWelcomeVC*>(nullptr))->btnContinue);
        app.tap(*shown(static_cast<Pictora::OnboardingQuestionnaireGenderVC*>(nullptr))->optionViews.at(0));
        app.tap(*shown(static_cast<Pictora::OnboardingQuestionnaireAgeVC*>(nullptr))->optionViews.at(0));
        app.tap(*shown(static_cast<Pictora::OnboardingQuestionnaireFeatureVC*>(nullptr))->skipButton);
        auto last = shown(static_cast<Pictora::OnboardingQuestionnaireFrequencyVC*>(nullptr));
        app.tap(*last->optionViews.at(0));
        start = [&loading, last] {
            last->finishButton->sendActions(ui::ControlEvent::touchUpInside);
            for (const auto& sub : last->view()->subviews())
                if (std::dynamic_pointer_cast<Pictora::QuestionnaireLoadingView>(sub)) loading = sub;
            if (!loading) bench::fail("the questionnaire's loading view did not show");
        };
        // Measured from its first frames to before it ends.
        seconds = std::min(seconds, 3.0);
    } else {
        auto home = app.dashboard();
        if (screen == "settings") app.settingsFrom(*home);
    }
    auto host = ui::WindowHost::open(app.window, {"Pictora bench", 0, false});
    if (!host) bench::fail("no window: " + host.error());
    // Settled first (pictures in, first frames shown), then measured.
    double cpu0 = 0, wall0 = 0, share = 0;
    int frames0 = 0;
    auto& main = dispatch::DispatchQueue::main();
    main.asyncAfter(dispatch::DispatchTime::now() + 1.5, start);
    main.asyncAfter(dispatch::DispatchTime::now() + 2, [&] {
        cpu0 = cpuSeconds();
        wall0 = bench::wallSeconds();
        frames0 = (*host)->framesDrawn();
    });
    main.asyncAfter(dispatch::DispatchTime::now() + 2 + seconds, [&] {
        share = (cpuSeconds() - cpu0) / (bench::wallSeconds() - wall0);
        if (loading && !loading->window()) bench::fail("the onboarding's animation ended while measured");
        (*host)->stop();
    });
    (*host)->run();
    const int frames = (*host)->framesDrawn() - frames0;
    if (loading && frames < 10) bench::fail("the onboarding's animation drew " + std::to_string(frames) + " frames");
    std::printf("cpu %.5f\nframes %d\n", share, frames);
    leave();
}

// The same for a bare SDL window of the same size waiting for events.
void bareChild(double seconds) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) bench::fail(SDL_GetError());
    SDL_Rect usable{0, 0, 1280, 1024};
    SDL_GetDisplayUsableBounds(0, &usable);
    const gfx::Size size = ui::Screen::main().bounds().size;
    const double scale = std::max(0.25, std::min({2.0, usable.w * 0.95 / size.width, usable.h * 0.95 / size.height}));
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(size.width * scale),
                                          int(size.height * scale), SDL_WINDOW_SHOWN);
    if (!window) bench::fail(SDL_GetError());
    auto draw = [&] {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 20, 20, 30));
        SDL_UpdateWindowSurface(window);
    };
    draw();
    const double start = bench::wallSeconds();
    double cpu0 = 0, wall0 = 0;
    bool measuring = false;
    for (;;) {
        const double now = bench::wallSeconds();
        if (!measuring && now >= start + 2) {
            measuring = true;
            cpu0 = cpuSeconds();
            wall0 = now;
        }
        const double end = measuring ? wall0 + seconds : start + 2;
        if (measuring && now >= end) break;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, std::max(1, int((end - now) * 1000))) && e.type == SDL_WINDOWEVENT &&
            e.window.event == SDL_WINDOWEVENT_EXPOSED)
            draw();
    }
    std::printf("cpu %.5f\n", (cpuSeconds() - cpu0) / (bench::wallSeconds() - wall0));
    SDL_DestroyWindow(window);
    leave();
}

// Whole frames of `screen` at scale 1 and 2, as the window draws after its picture is lost.
// A frame of an animated screen costs what its animations show at that instant (the
// home's reveal and clips: 2 to 10 ms at scale 2), so the frames are spread over
// `count` / 5 seconds, longer than a cycle of the home's reveal, and the median is taken.
void framesChild(const std::string& screen, int count) {
    App app(false);
    auto home = app.dashboard();
    if (screen == "editor") app.editor(*home);
    struct Scale {
        double scale;
        gfx::Bitmap pixels;
        ui::IncrementalRenderer frames;
        std::vector<double> times;
    };
    const gfx::Size size = app.window->bounds().size;
    std::vector<std::unique_ptr<Scale>> scales;
    for (double scale : {1.0, 2.0}) {
        scales.push_back(std::make_unique<Scale>());
        scales.back()->scale = scale;
        scales.back()->pixels =
            gfx::Bitmap(int(size.width * scale), int(size.height * scale), gfx::PixelLayout::bgra8Premultiplied);
    }
    for (int i = -2; i < count; ++i) {
        if (i >= 0) app.settle(200ms);
        app.window->layoutIfNeeded();
        for (auto& s : scales) {
            s->frames.invalidate();
            const double t0 = bench::wallSeconds();
            s->frames.render(s->pixels, *app.window->layer(), s->scale, gfx::Appearance::light);
            if (i >= 0) s->times.push_back(bench::wallSeconds() - t0);
        }
    }
    for (const auto& s : scales) std::printf("frame%g %.6f\n", s->scale, bench::median(s->times));
    leave();
}

// Every road from the dashboard once and again; resident memory after each walk.
void walkChild() {
    App app(false);
    // A front camera that sees the portrait, and leave to use it given before.
    media::CaptureDevice::setSystemDevicesEnabled(false);
    media::CaptureDevice::addSimulatedCamera(
        "Front", media::CaptureDevicePosition::front,
        *gfx::loadImage(fs::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png"));
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::authorized);
    auto host = ui::WindowHost::open(app.window, {"Pictora bench", 1, true});
    if (host) app.host = std::move(*host);
    auto home = app.dashboard();
    auto walk = [&] {
        // Settings, and back.
        app.settingsFrom(*home);
        app.home();
        // A face filter through the album and the editor to the share screen.
        auto editor = app.editor(*home);
        if (const auto& save = editor->saveButtonItem(); save && save->customView) {
            app.tap(*save->customView);
            app.reach<Pictora::ShareFullVC>(30s);
            app.settle(1s);
        }
        app.home();
        // Reshape on the portrait.
        auto album = app.albumFrom(*home, 1);
        album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));
        app.waitFor([&] {
            auto screen = app.top<Pictora::ReshapeVC>();
            return screen && screen->hasFace() && !screen->toolContainer->isHidden();
        }, 60s);
        app.settle(1s);
        app.home();
        // An AI effect of the portrait, to its result screen and comparison video.
        {
            auto result = app.aiEffectResult(*home);
            app.showVideoTab(*result);
            if (!app.waitFor([&] { return result->videoState == QuorVestiroCore::VideoOutputState::ready; }, 300s))
                bench::fail("the comparison video was not made");
            app.settle(2s);
        }
        app.home();
        // The AI effect's camera screen.
        app.aiEffectSource(*home, "Camera");
        if (!app.presentedAs<QuorAIEditorFlow::QuorCameraVC>()) bench::fail("the camera screen did not show");
        app.settle(2s);
        app.home();
        // The other tools and every card of the feed: opened, looked at, left.
        for (int item = 3; item < 4; ++item) {
            if (auto entry = App::tile(*home, item)) {
                app.tap(*entry);
                app.settle(3s);
                app.home();
            }
        }
        for (int section = 1; section < home->collectionView->numberOfSections(); ++section) {
            home->collectionView->scrollToItem(ui::IndexPath::forItem(0, section), ui::ScrollPosition::top, false);
            app.settle(2s);
        }
        home->collectionView->scrollToItem(ui::IndexPath::forItem(0, 0), ui::ScrollPosition::top, false);
        app.settle(3s);
    };
    walk();
    std::printf("once %.1f\n", residentMegabytes());
    std::fflush(stdout);
    walk();
    std::printf("twice %.1f\n", residentMegabytes());
    leave();
}

// The steps from the Save tap on the effect screen to the result screen's Video tab:
// the rating question, when it comes up over the result, is answered "Not really".
std::vector<App::Step> stepsToTheVideoTab(App& app, QuorAIEditorFlow::EditEffectVC& effect,
                                          std::shared_ptr<QuorAIEditorFlow::ShareEffectVC>& result) {
    auto steps = App::tapSteps(app, "the Save tap", [&effect] { return effect.btnSave.lock().get(); });
    steps.push_back({"the result screen", [&app, &result] {
                         result = app.top<QuorAIEditorFlow::ShareEffectVC>();
                         return result && !result->imageView.lock()->image().empty();
                     }});
    // The tab is tapped every fifth of a second until it is chosen, the question answered first.
    auto turns = std::make_shared<int>(0);
    auto finger = std::make_shared<std::optional<gfx::Point>>();
    steps.push_back({"the Video tab", [&app, &result, turns, finger] {
                         auto tabs = result->segmentControl.lock();
                         if (tabs->selectedSegmentIndex() == 1 && !*finger) return true;
                         if (*finger) {
                             app.touch(**finger, ui::TouchPhase::ended);
                             finger->reset();
                         } else if (++*turns % 12 == 0) {
                             auto question = std::dynamic_pointer_cast<ui::AlertController>(app.presented());
                             auto notReally = question ? question->buttonFor("Not really") : nullptr;
                             const gfx::Rect frame = tabs->convert(tabs->bounds(), nullptr);
                             *finger = notReally ? App::middleOf(*notReally)
                                                 : gfx::Point{frame.minX() + frame.width() * 0.75, frame.midY()};
                             app.touch(**finger, ui::TouchPhase::began);
                         }
                         return false;
                     }, 10});
    return steps;
}

// The longest the application's own main loop goes without turning while the result
// screen of an AI effect makes its comparison video from the portrait of `side` pixels
// (which starts as soon as the screen has its picture, its spinner turning), and the
// same while the screen plays the finished video on the Video tab, as long or at most
// 5 s; the process's peak memory. The loop is the window host's, from the Save tap on.
// Of the gaps while the video is made, also the most processor time the main thread
// used in one (its own work), and of the longest gap, what it used and how long it was
// ready to run but waited for a processor (a loaded machine's share, not its work).
void videoStallChild(int side) {
    const char* dir = std::getenv("PICTORA_BENCH_DIR");
    if (!dir) bench::fail("no bench folder");
    setenv("PICTORA_PHOTO_LIBRARY", portraitLibrary(dir, side).c_str(), 1);
    App app(false);
    auto host = ui::WindowHost::open(app.window, {"Pictora bench", 0, false});
    if (!host) bench::fail("no window: " + host.error());
    app.host = std::move(*host);
    auto home = app.dashboard();
    auto effect = app.aiEffectReady(*home);
    std::shared_ptr<QuorAIEditorFlow::ShareEffectVC> result;
    // A gap counts when the video was being made at either of its ends.
    double last = bench::wallSeconds(), worst = 0, playing = 0, madeFrom = 0, madeUntil = 0;
    ThreadTimes lastTimes = threadTimes(), worstTimes;
    double busiest = 0;
    bool wasMaking = false;
    auto ready = [&] { return result && result->videoState == QuorVestiroCore::VideoOutputState::ready; };
    auto steps = stepsToTheVideoTab(app, *effect, result);
    // From the Save tap (the finger's lift) on: the wait for the video, and the loop's turns.
    double savedAt = 0, readyAt = 0;
    steps[1].done = [lift = steps[1].done, &savedAt] {
        savedAt = bench::wallSeconds();
        turns().start();
        return lift();
    };
    steps.push_back({"the comparison video", [&] {
                         if (!ready()) return false;
                         readyAt = bench::wallSeconds();
                         return true;
                     }, 300});
    steps.push_back({"its playing", [&] {
                         return bench::wallSeconds() - madeUntil >= std::clamp(madeUntil - madeFrom, 1.0, 5.0);
                     }});
    app.runSteps(std::move(steps), [&](double now) {
        const bool isMaking = result && result->videoState == QuorVestiroCore::VideoOutputState::creating;
        const ThreadTimes times = threadTimes();
        const ThreadTimes gap{times.cpu - lastTimes.cpu, times.queued - lastTimes.queued};
        lastTimes = times;
        if (isMaking || wasMaking) {
            if (now - last > worst) {
                worst = now - last;
                worstTimes = gap;
            }
            busiest = std::max(busiest, gap.cpu);
        }
        if (ready() && !wasMaking) playing = std::max(playing, now - last);
        if (isMaking && !wasMaking && madeFrom == 0) madeFrom = now;
        if (!isMaking && wasMaking) madeUntil = now;
        wasMaking = isMaking;
        last = now;
    });
    std::printf("stall %.6f\nplaying %.6f\nseconds %.3f\npeak %.1f\nbusiest %.6f\nstallcpu %.6f\nstallqueued %.6f\n"
                "fromsave %.3f\nturn %.6f\nwhere %s\n",
                worst - 1.0 / 60, playing - 1.0 / 60, madeUntil - madeFrom, residentMegabytes("VmHWM:"), busiest,
                worstTimes.cpu, worstTimes.queued, readyAt - savedAt, turns().longest, turns().where.c_str());
    leave();
}

// The process's share of a core while the result screen loops its comparison video on
// the Video tab, untouched, in the application's own loop; the video's file and the
// window's size in pixels, for the peer to show the same.
void videoLoopChild(double seconds) {
    App app(false);
    auto host = ui::WindowHost::open(app.window, {"Pictora bench", 0, false});
    if (!host) bench::fail("no window: " + host.error());
    app.host = std::move(*host);
    auto home = app.dashboard();
    auto result = app.aiEffectResult(*home);
    app.showVideoTab(*result);
    if (!app.waitFor([&] { return result->videoState == QuorVestiroCore::VideoOutputState::ready; }, 300s))
        bench::fail("the comparison video was not made");
    auto player = result->videoPlayerView.lock();
    if (!app.waitFor([&] { return player->queuePlayer && player->queuePlayer->rate() > 0; }, 30s))
        bench::fail("the comparison video does not play");
    double cpu0 = 0, wall0 = 0, share = 0;
    auto& main = dispatch::DispatchQueue::main();
    main.asyncAfter(dispatch::DispatchTime::now() + 2, [&] {
        cpu0 = cpuSeconds();
        wall0 = bench::wallSeconds();
    });
    main.asyncAfter(dispatch::DispatchTime::now() + 2 + seconds, [&] {
        share = (cpuSeconds() - cpu0) / (bench::wallSeconds() - wall0);
        app.host->stop();
    });
    app.host->run();
    if (player->queuePlayer->rate() <= 0) bench::fail("the comparison video stopped while measured");
    const gfx::Size size = app.window->bounds().size;
    std::printf("cpu %.5f\nvideo %s\nwidth %d\nheight %d\n", share,
                (core::documentsDirectory() / "OutputVideo.mp4").c_str(), int(std::lround(size.width * app.host->scale())),
                int(std::lround(size.height * app.host->scale())));
    leave();
}

// The share of a core the ffmpeg libraries' own player takes looping `video` in a
// window of `width` × `height`, measured like the project's after 2 s.
double ffplayCpu(const std::string& video, int width, int height, double seconds) {
    const pid_t pid = fork();
    if (pid < 0) bench::fail("fork");
    if (pid == 0) {
        const std::string w = std::to_string(width), h = std::to_string(height);
        execlp("ffplay", "ffplay", "-loglevel", "quiet", "-an", "-loop", "0", "-x", w.c_str(), "-y", h.c_str(),
               "-window_title", "ffplay bench", video.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto ticks = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        double total = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i)
            if (i >= 12) total += std::stod(field);
        return total / double(sysconf(_SC_CLK_TCK));
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = ticks(), wall0 = bench::wallSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double share = (ticks() - cpu0) / (bench::wallSeconds() - wall0);
    const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    bench::endChild(pid);
    if (!running) bench::fail("ffplay did not play " + video);
    return share;
}


// ---------------------------------------------------------------- roads

// The photo library of the avatar road: three selfies, as its import asks for.
fs::path selfieLibrary(const fs::path& dir) { return dir / "PICTORA_PHOTO_LIBRARY_selfies"; }

// Sets what the road waits for now, where a long turn is told.
void step(const std::string& what) { turns().step = what; }

// Waits in the window's loop for `done`, which must come within `limit`.
void expect(App& app, const std::string& what, const std::function<bool()>& done,
            std::chrono::milliseconds limit = 120s) {
    step(what);
    if (!app.waitFor(done, limit)) bench::fail(what + " did not come in time");
}

// The editor's face filters: Face Studio, the portrait, then Sepia, Grey and Invert, each
// to its result on the face, then Save to the result screen.
void editorRoad(App& app, Pictora::DashboardVC& home) {
    step("the editor");
    auto editor = app.editor(home);
    const auto& vm = editor->viewModel();
    for (const char* id : {"sepia", "grey", "invert"}) {
        const auto& filters = vm->visibleFilterItemModels.value();
        const auto at = std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f && f->id == id; });
        if (at == filters.end()) bench::fail(std::string("the editor offers no ") + id);
        const auto item = ui::IndexPath::forItem(int(at - filters.begin()), 0);
        step(std::string("the ") + id + " tap");
        const auto& shown = vm->editedImage.value();
        const std::uint8_t* before = shown ? shown->bitmap().data() : nullptr;
        if (!editor->shouldSelectItem(*editor->filterCollectionView, item)) bench::fail(std::string("cannot pick ") + id);
        editor->didSelectItem(*editor->filterCollectionView, item);
        step(std::string("the ") + id + " result");
        if (!app.waitFor([&] {
                const auto& edited = vm->editedImage.value();
                auto selected = vm->selectedFilterCell();
                // A result fetched ahead of the tap comes from the editor's cache.
                const auto state = vm->processState.value();
                return selected && selected->id == id && edited && edited->bitmap().data() != before &&
                       (state == Pictora::EditorVM::State::resultImageDownloaded ||
                        state == Pictora::EditorVM::State::resultImageFromCache) &&
                       editor->progressView->isHidden();
            }, 120s)) {
            auto selected = vm->selectedFilterCell();
            const auto& edited = vm->editedImage.value();
            bench::fail(std::string("the ") + id + " result did not come in time: selected " +
                        (selected ? selected->id : "none") + ", state " + std::to_string(int(vm->processState.value())) +
                        ", new picture " + (edited && edited->bitmap().data() != before ? "yes" : "no") + ", progress " +
                        (editor->progressView->isHidden() ? "hidden" : "shown") + ", presented " +
                        (app.presented() ? app.presented()->className() : "nothing"));
        }
        app.settle(500ms);
    }
    step("the Save tap");
    const auto& save = editor->saveButtonItem();
    if (!save || !save->customView) bench::fail("the editor has no Save button");
    app.tap(*save->customView);
    std::shared_ptr<Pictora::ShareFullVC> result;
    expect(app, "the result screen", [&] {
        result = app.top<Pictora::ShareFullVC>();
        return result && result->isViewLoaded() && !result->imageView->image().empty();
    });
    app.settle(1s);
}

// Reshape: the portrait from its album to the face-tune screen, a tool chosen, its slider moved.
void reshapeRoad(App& app, Pictora::DashboardVC& home) {
    step("the reshape album");
    auto album = app.albumFrom(home, 1);
    step("the reshape screen");
    album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));
    std::shared_ptr<Pictora::ReshapeVC> screen;
    expect(app, "the reshape screen's face", [&] {
        screen = app.top<Pictora::ReshapeVC>();
        return screen && screen->hasFace() && !screen->toolContainer->isHidden();
    });
    app.settle(1s);
    for (int tool : {1, 2}) {
        step("a tool change");
        screen->didSelectItem(*screen->toolCollectionView, ui::IndexPath::forItem(tool, 0));
        app.settle(300ms);
        step("the slider");
        ui::Slider& slider = *screen->slider;
        for (int i = 1; i <= 10; ++i) {
            slider.setValue(slider.minimumValue() + (slider.maximumValue() - slider.minimumValue()) * i / 10);
            slider.sendActions(ui::ControlEvent::valueChanged);
            app.settle(50ms);
        }
        app.settle(500ms);
    }
}

// The AI effect: the gallery's portrait picked, the effect made, saved, its result
// screen, and its share sheet.
void aiEffectRoad(App& app, Pictora::DashboardVC& home) {
    step("the AI effect");
    auto effect = app.aiEffectReady(home);
    step("the Save tap");
    auto result = app.aiEffectSaved(*effect);
    app.settle(500ms);
    step("the share tap");
    app.tap(*result->btnShare.lock());
    expect(app, "the share sheet", [&] { return std::dynamic_pointer_cast<ui::ActivityViewController>(app.presented()) != nullptr; });
    app.settle(1s);
}

// An avatar video: the feed's entry, gender, skin, three selfies picked and checked, and
// the styles with their samples.
void avatarRoad(App& app, Pictora::DashboardVC& home) {
    const auto& feed = Pictora::RemoteConfigHelper::shared().homeFeedData;
    std::optional<std::pair<int, int>> place;
    for (int s = 0; feed && feed->sections && s < int(feed->sections->size()) && !place; ++s)
        if (const auto& items = (*feed->sections)[s].items)
            for (int i = 0; i < int(items->size()); ++i)
                if ((*items)[i].deeplink && (*items)[i].deeplink->id == "studio-motion") place = std::pair{s, i};
    if (!place) bench::fail("no avatar entry in the feed");
    const auto [section, item] = *place;
    step("the feed's avatar entry");
    home.collectionView->scrollToItem(ui::IndexPath::forItem(0, section), ui::ScrollPosition::centeredVertically, false);
    std::shared_ptr<ui::View> entry;
    expect(app, "the feed's avatar entry", [&] {
        auto cell = home.collectionView->cellForItem(ui::IndexPath::forItem(0, section));
        if (auto grid = std::dynamic_pointer_cast<Pictora::FeedFeaturedHCell>(cell))
            entry = grid->collectionView->cellForItem(ui::IndexPath::forItem(item, 0));
        else if (auto rows = std::dynamic_pointer_cast<Pictora::FeedHorizontal3RowCell>(cell)) {
            rows->collectionView->scrollToItem(ui::IndexPath::forItem(item, 0), ui::ScrollPosition::centeredHorizontally, false);
            rows->collectionView->layoutIfNeeded();
            entry = rows->collectionView->cellForItem(ui::IndexPath::forItem(item, 0));
        } else if (std::dynamic_pointer_cast<Pictora::FeedCollectionWideCell>(cell))
            entry = cell;
        return entry != nullptr;
    }, 30s);
    app.settle(500ms);
    app.tap(*entry);
    std::shared_ptr<QuorAITrainedFlow::SelectGenderVC> gender;
    expect(app, "the gender step", [&] { return (gender = app.top<QuorAITrainedFlow::SelectGenderVC>()) != nullptr; });
    app.settle(800ms);
    app.tap(*gender->viewFemale.lock());
    app.tap(*gender->btnContinue.lock());
    std::shared_ptr<QuorAITrainedFlow::SelectSkinVC> skin;
    expect(app, "the skin step", [&] { return (skin = app.top<QuorAITrainedFlow::SelectSkinVC>()) != nullptr; });
    app.settle(800ms);
    auto tile = skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(3, 0));
    if (!tile) bench::fail("no skin tile");
    app.tap(*tile);
    app.tap(*skin->btnContinue.lock());
    std::shared_ptr<QuorAITrainedFlow::ImportPhotoVC> import;
    expect(app, "the selfie step", [&] { return (import = app.top<QuorAITrainedFlow::ImportPhotoVC>()) != nullptr; });
    app.settle(800ms);
    app.tap(*import->btnContinue.lock());
    step("the selfie picker");
    auto picker = app.presentedAs<photos::PhotoPickerController>();
    if (!picker || picker->listedAssets().size() < 3) bench::fail("the selfie picker did not show three selfies");
    for (std::size_t i = 0; i < 3; ++i) picker->toggle(i);
    step("the selfie check");
    picker->done();
    std::shared_ptr<QuorAITrainedFlow::SelectStyleVC> styles;
    expect(app, "the styles with their samples", [&] {
        styles = app.top<QuorAITrainedFlow::SelectStyleVC>();
        if (!styles || !styles->isViewLoaded()) return false;
        auto cells = styles->styleCollection.lock()->visibleCells();
        return !cells.empty() && std::ranges::all_of(cells, [](const auto& cell) {
            auto c = std::dynamic_pointer_cast<QuorAITrainedFlow::SelectStyleCell>(cell);
            return c && !c->imgView.lock()->image().empty();
        });
    }, 180s);
    app.settle(1s);
}

// The share extension's hand-over: a photo of more than 5 MB shared into the running
// application, which opens it in the editor.
void shareHandOverRoad(App& app) {
    gfx::Bitmap noise(2000, 2000, gfx::PixelLayout::rgba8PremultipliedLast);
    std::uint32_t seed = 11;
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 2000 * 4; ++x) noise.row(y)[x] = (x % 4 == 3) ? 255 : std::uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
    const auto bytes = gfx::encodeJPEG(gfx::Image(std::move(noise)), 0.97);
    if (!bytes || bytes->size() < 5'000'000) bench::fail("the shared photo is not over 5 MB");
    auto link = PictoraShareExtension::handOverLink(Pictora::Settings::current().bundleIdentifier, *bytes);
    // Making the photo and its link is this bench's own work, which the application never waits for.
    step("the hand-over");
    turns().restart(bench::wallSeconds());
    // Moved, as the running instance takes a link a later start hands it.
    ui::Application::shared().handOver(std::move(link));
    std::shared_ptr<Pictora::EditorVC> editor;
    expect(app, "the editor on the shared photo", [&] {
        editor = app.top<Pictora::EditorVC>();
        return editor && editor->viewModel()->sourceImage.pixelWidth() > 0 && !editor->imageHolderView->imageView->image().empty();
    });
    app.settle(2s);
}

// The longest turn of the window's own loop over one road, from the dashboard at rest on.
void roadChild(const std::string& road) {
    const char* dir = std::getenv("PICTORA_BENCH_DIR");
    if (!dir) bench::fail("no bench folder");
    if (road == "avatar") setenv("PICTORA_PHOTO_LIBRARY", selfieLibrary(dir).c_str(), 1);
    App app(false);
    auto host = ui::WindowHost::open(app.window, {"Pictora bench", 0, false});
    if (!host) bench::fail("no window: " + host.error());
    app.host = std::move(*host);
    auto home = app.dashboard();
    turns().start();
    if (road == "editor") editorRoad(app, *home);
    else if (road == "reshape") reshapeRoad(app, *home);
    else if (road == "ai-effect") aiEffectRoad(app, *home);
    else if (road == "avatar") avatarRoad(app, *home);
    else if (road == "share") shareHandOverRoad(app);
    else bench::fail("no road " + road);
    turns().on = false;
    // On the monotonic clock, to cut a profile of the road to its busiest turn.
    std::fprintf(stderr, "busiest turn from %.6f to %.6f\n", turns().busiestFrom, turns().busiestTo);
    std::printf("turn %.6f\nturncpu %.6f\nbusiest %.6f\nbusywhere %s\nwhere %s\nwidth %d\nheight %d\n", turns().longest,
                turns().longestCpu, turns().busiest, turns().busiestWhere.c_str(), turns().where.c_str(),
                int(std::lround(app.window->bounds().width() * app.host->scale())),
                int(std::lround(app.window->bounds().height() * app.host->scale())));
    leave();
}

// ---------------------------------------------------------------- the table

std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100);
    return text;
}

// Processes that only spin beside a measure, `count` of them, for as long as this lives
// (ten minutes at most).
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid < 0) bench::fail("fork");
            if (pid == 0) {
                execlp("timeout", "timeout", "600", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
            pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGTERM);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The machine's load over the last minute, told beside the measures taken under it.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

void table(int rounds, const std::string& only, const std::string& restSeconds) {
    auto wanted = [&](const std::string& measure) { return only.empty() || measure.find(only) != std::string::npos; };
    const bench::TemporaryFolder folder("pictora-ui-bench-");
    const fs::path& dir = folder.path;
    setenv("PICTORA_BENCH_DIR", dir.c_str(), 1);
    Services services, questionnaire({"--onboarding-type", "12"});
    prepareInstallation(dir, services.address);
    writeSettings(dir / "questionnaire.json", questionnaire.address);

    // At rest: the project's screen and the bare window alternate, so load falls on both alike.
    struct Rest {
        const char* screen;
        const char* measure;
        double goal;
    };
    for (const Rest& r : {Rest{"settings", "CPU at rest, static settings screen", 0.02},
                          Rest{"onboarding", "CPU at rest, onboarding's loading animation", 0.10},
                          Rest{"dashboard", "CPU at rest, animated dashboard", 0.10}}) {
        if (!wanted(r.measure)) continue;
        std::vector<double> project, peer;
        const fs::path settings = std::string(r.screen) == "onboarding" ? dir / "questionnaire.json" : dir / "settings.json";
        for (int round = 0; round < rounds; ++round) {
            setenv("PICTORA_CONFIG", settings.c_str(), 1);
            project.push_back(valueOf(runSelf({"--rest", r.screen, restSeconds}), "cpu"));
            setenv("PICTORA_CONFIG", (dir / "settings.json").c_str(), 1);
            peer.push_back(valueOf(runSelf({"--bare", restSeconds}), "cpu"));
        }
        const double a = bench::median(project), b = bench::median(peer);
        bench::row(r.measure, percent(a) + " of a core", percent(b) + " (bare SDL window)",
                   b > 0.0005 ? bench::fixed(a / b) : "-", "<= " + percent(r.goal) + " of a core");
    }

    // Whole frames against the budget of one display refresh.
    const double budget = 1.0 / 60;
    for (const char* screen : {"home", "editor"}) {
        if (!wanted(std::string("whole frame, ") + screen)) continue;
        auto out = runSelf({"--frames", screen, "31"});
        for (double scale : {1.0, 2.0}) {
            const double t = valueOf(out, "frame" + bench::fixed(scale, "%g"));
            const bool goal = std::string(screen) == "editor" && scale == 2;
            bench::row(std::string("whole frame, ") + screen + " screen, scale " + bench::fixed(scale, "%g"), bench::ms(t),
                       bench::ms(budget) + " (60 Hz budget)", bench::fixed(t / budget), goal ? "<= 8 ms" : "-");
        }
    }

    // The main thread while the comparison video is made, from a small and a large portrait.
    for (int side : {1800, 4000}) {
        const std::string portrait = std::to_string(side) + " px portrait";
        if (!wanted("main-thread stall") && !wanted(portrait)) continue;
        std::vector<double> stalls, playing, peaks, busiest;
        double stallCpu = 0, stallQueued = 0;
        for (int round = 0; round < rounds; ++round) {
            auto out = runSelf({"--video-stall", std::to_string(side)});
            const double stall = valueOf(out, "stall");
            if (stalls.empty() || stall > *std::max_element(stalls.begin(), stalls.end())) {
                stallCpu = valueOf(out, "stallcpu");
                stallQueued = valueOf(out, "stallqueued");
            }
            stalls.push_back(stall);
            playing.push_back(valueOf(out, "playing"));
            peaks.push_back(valueOf(out, "peak"));
            busiest.push_back(valueOf(out, "busiest"));
            std::fprintf(stderr,
                         "comparison video of the %s made in %.1f s; longest gap %.1f ms: %.1f ms on a processor, "
                         "%.1f ms waiting for one; most processor time in a gap %.1f ms\n",
                         portrait.c_str(), valueOf(out, "seconds"), (stall + 1.0 / 60) * 1e3,
                         valueOf(out, "stallcpu") * 1e3, valueOf(out, "stallqueued") * 1e3, busiest.back() * 1e3);
        }
        const double a = *std::max_element(stalls.begin(), stalls.end()), b = bench::median(playing);
        bench::row("longest main-thread stall while the comparison video is made, " + portrait, bench::ms(a),
                   bench::ms(b) + " (playing it)", b > 0 ? bench::fixed(a / b) : "-", "<= 50 ms");
        // The same gap split into the main thread's own work and its wait for a processor, and the
        // most work the thread did between two turns of its loop.
        bench::row("the longest stall's gap, main thread on a processor / waiting for one, " + portrait,
                   bench::ms(stallCpu) + " / " + bench::ms(stallQueued), "-", "-", "-");
        bench::row("most main-thread processor time between two turns while the video is made, " + portrait,
                   bench::ms(*std::max_element(busiest.begin(), busiest.end())), "-", "-", "-");
        bench::row("peak resident memory, the road to the comparison video, " + portrait,
                   bench::fixed(*std::max_element(peaks.begin(), peaks.end()), "%.0f MB"), "-", "-", "< 350 MB");
    }


    // The longest turn of the main loop over each road, idle and beside eight busy
    // processes: the worst of the rounds, and the median round.
    for (const char* road : {"editor", "reshape", "ai-effect", "avatar", "share"}) {
        const std::string measure = std::string("longest main-thread turn, ") + road + " road";
        if (!wanted(measure)) continue;
        for (int busy : {0, 8}) {
            std::vector<double> longest, busiest;
            std::string where, busyWhere, size;
            double worstCpu = 0;
            std::optional<BusyProcesses> beside;
            if (busy) beside.emplace(busy);
            for (int round = 0; round < rounds; ++round) {
                auto out = runSelf({"--road", road});
                const double turn = valueOf(out, "turn"), cpu = valueOf(out, "busiest");
                std::string roundWhere, roundBusyWhere;
                std::istringstream lines(out);
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("where ", 0) == 0) roundWhere = line.substr(6);
                    if (line.rfind("busywhere ", 0) == 0) roundBusyWhere = line.substr(10);
                }
                if (longest.empty() || turn > *std::max_element(longest.begin(), longest.end())) {
                    where = roundWhere;
                    worstCpu = valueOf(out, "turncpu");
                }
                if (busiest.empty() || cpu > *std::max_element(busiest.begin(), busiest.end())) busyWhere = roundBusyWhere;
                size = std::to_string(int(valueOf(out, "width"))) + "x" + std::to_string(int(valueOf(out, "height")));
                longest.push_back(turn);
                busiest.push_back(cpu);
                std::fprintf(stderr,
                             "%s road, %d busy processes beside, load %s: longest turn %.1f ms (%.1f ms on a processor), at %s; "
                             "most processor time in a turn %.1f ms, at %s\n",
                             road, busy, loadAverage().c_str(), turn * 1e3, valueOf(out, "turncpu") * 1e3,
                             roundWhere.c_str(), cpu * 1e3, roundBusyWhere.c_str());
            }
            const std::string load = busy ? "beside 8 busy processes" : "idle";
            bench::row(measure + ", " + load + ", window " + size + " [load " + loadAverage() + "; worst at " + where + ", " +
                           bench::ms(worstCpu) + " of it on a processor]",
                       bench::ms(*std::max_element(longest.begin(), longest.end())),
                       bench::ms(bench::median(longest)) + " (median round)", "-", busy ? "<= 100 ms" : "<= 50 ms");
            bench::row("most main-thread processor time in one turn, " + std::string(road) + " road, " + load + " [at " +
                           busyWhere + "]",
                       bench::ms(*std::max_element(busiest.begin(), busiest.end())),
                       bench::ms(bench::median(busiest)) + " (median round)", "-", "-");
        }
    }

    // The video from the Save tap beside eight busy processes: how long it is waited for, and
    // the longest turn of the window's loop meanwhile.
    if (wanted("comparison video from Save")) {
        std::vector<double> waits, longest;
        BusyProcesses beside(8);
        for (int round = 0; round < rounds; ++round) {
            auto out = runSelf({"--video-stall", "1800"});
            waits.push_back(valueOf(out, "fromsave"));
            longest.push_back(valueOf(out, "turn"));
            std::fprintf(stderr, "comparison video beside 8 busy processes, load %s: ready %.1f s after Save, longest turn %.1f ms\n",
                         loadAverage().c_str(), waits.back(), longest.back() * 1e3);
        }
        bench::row("comparison video from Save, 1800 px portrait, beside 8 busy processes [load " + loadAverage() +
                       "]: wait / longest main-thread turn",
                   bench::fixed(bench::median(waits), "%.1f s"),
                   bench::ms(*std::max_element(longest.begin(), longest.end())) + " (longest turn)", "-", "<= 100 ms turn");
    }

    // The comparison video looping on the result screen against ffplay showing the same file
    // in a window of the same size, rounds alternating.
    if (wanted("looping comparison video")) {
        std::vector<double> project, peer;
        for (int round = 0; round < rounds; ++round) {
            auto out = runSelf({"--video-loop", restSeconds});
            project.push_back(valueOf(out, "cpu"));
            std::string video;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("video ", 0) == 0) video = line.substr(6);
            peer.push_back(ffplayCpu(video, int(valueOf(out, "width")), int(valueOf(out, "height")),
                                     std::stod(restSeconds)));
        }
        const double a = bench::median(project), b = bench::median(peer);
        bench::row("CPU, looping comparison video on the result screen", percent(a) + " of a core",
                   percent(b) + " (ffplay, same file and window size)", bench::fixed(a / b), "<= 1.00");
    }

    // Memory over the roads.
    if (!wanted("resident memory")) return;
    auto out = runSelf({"--walk"});
    const double once = valueOf(out, "once"), twice = valueOf(out, "twice");
    bench::row("resident memory after walking the roads twice", bench::fixed(twice, "%.0f MB"),
               bench::fixed(once, "%.0f MB") + " (after once)", bench::fixed(twice / once), "<= 1.10 and < 350 MB");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "--rest") restChild(args[1], std::stod(args[2]));
    if (args.size() >= 2 && args[0] == "--bare") bareChild(std::stod(args[1]));
    if (args.size() >= 3 && args[0] == "--frames") framesChild(args[1], std::stoi(args[2]));
    if (!args.empty() && args[0] == "--walk") walkChild();
    if (args.size() >= 2 && args[0] == "--video-stall") videoStallChild(std::stoi(args[1]));
    if (args.size() >= 2 && args[0] == "--video-loop") videoLoopChild(std::stod(args[1]));
    if (args.size() >= 2 && args[0] == "--road") roadChild(args[1]);
    int rounds = 3;
    std::string only, restSeconds = "6";
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") rounds = std::stoi(args[i + 1]);
        if (args[i] == "--only") only = args[i + 1];
        if (args[i] == "--rest-seconds") restSeconds = args[i + 1];
    }
    table(rounds, only, restSeconds);
    return 0;
}
