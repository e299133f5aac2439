// Pictora [--server-port] [link]: reads the settings, hands a link to a running
// instance or starts the application in its window.

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/App/SingleInstance.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "core/FileLocations.hpp"
#include "core/Memory.hpp"
#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Shutdown.hpp"
#include "services/ServiceLog.hpp"
#include "ui/Application.hpp"
#include "ui/LinkHandOver.hpp"
#include "ui/Screen.hpp"
#include "ui/SystemSettings.hpp"
#include "ui/Termination.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"
#include "ui/WindowHost.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

std::filesystem::path executablePath(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0) : self;
}

// Workers and timers would otherwise run on while the statics they use are
// destroyed; a task that does not finish in time leaves them in place.
int leave(int code) {
    if (!dispatch::shutdown()) {
        (void)core::UserDefaults::flushAll();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // The screens and windows go now, while the statics they use still exist: the
    // AI editor flow keeps its camera and picker in a static of its own, which
    // would otherwise go after the photo library's.
    ui::endApplication();
    QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
    // The analytics hand what they hold to their logs now; after that nothing logs,
    // so nothing does while the statics are destroyed (a full disk fails each line).
    QuorAnalytics::AnalyticsManager::resetShared();
    services::ServiceLog::close();
    // Writes the workers queued were dropped with them: what they held is written here.
    (void)core::UserDefaults::flushAll();
    return code;
}

int usage() {
    std::fprintf(stderr, "usage: Pictora [--server-port] [link]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: a stop signal quits as closing the window does (it waits
    // for terminateOnSignals() below).
    ui::holdStopSignals();
    core::returnLargeBlocksWhenFreed();
    bool printPort = false;
    std::optional<std::string> link;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--server-port")
            printPort = true;
        else if (!arg.empty() && arg.front() != '-' && !link)
            link = std::string(arg);
        else
            return usage();
    }

    auto settings = Pictora::Settings::load();
    if (!settings) {
        std::fprintf(stderr, "Pictora: %s\n", settings.error().c_str());
        return 1;
    }
    if (printPort) {
        std::printf("%u\n", static_cast<unsigned>(settings->serverPort));
        return 0;
    }
    // A link too long for an argument came as a stash in the runtime folder.
    if (link) {
        if (auto taken = ui::takeStashedLink(*link)) {
            link = std::move(*taken);
        } else {
            std::fprintf(stderr, "Pictora: %s\n", taken.error().c_str());
            link.reset();
        }
    }
    Pictora::Settings::setCurrent(*settings);
    settings->apply();
    core::setApplicationName(settings->displayName);

    // One application per data folder, whatever holds the socket names: checked first.
    const auto dataFolder = core::applicationSupportDirectory();
    Pictora::DataFolderLock dataLock(dataFolder);
    if (!dataLock.held() && !dataLock.heldElsewhere())
        std::fprintf(stderr, "Pictora: %s; a second start on this data folder would not be noticed\n",
                     dataLock.error().c_str());
    auto socket = Pictora::SingleInstance::socketPath(settings->bundleIdentifier);
    if (!socket)
        std::fprintf(stderr, "Pictora: %s; links are looked for by name only\n", socket.error().c_str());
    const auto rendezvous = Pictora::SingleInstance::rendezvousName(settings->bundleIdentifier);
    // The wait for a running instance that does not answer may be interrupted.
    ui::releaseStopSignals();
    const auto handOver =
        Pictora::SingleInstance::handOver(dataLock, socket.value_or(""), link.value_or(""), rendezvous);
    ui::holdStopSignals();
    const char* what = link ? "the link was not handed over" : "no window was opened";
    switch (handOver) {
    case Pictora::SingleInstance::HandOver::delivered:
        if (!link)
            std::fprintf(stderr, "Pictora: already running\n");
        return 0;
    case Pictora::SingleInstance::HandOver::noAnswer:
        std::fprintf(stderr,
                     "Pictora: %s is already running but did not answer within %lld seconds (stopped or "
                     "hanging); %s\n",
                     settings->displayName.c_str(),
                     static_cast<long long>(Pictora::SingleInstance::kHandOverPatience.count() / 1000), what);
        return 1;
    case Pictora::SingleInstance::HandOver::nobody:
        break;
    }
    if (dataLock.heldElsewhere()) {
        std::fprintf(stderr, "Pictora: %s is already running for this data folder (%s), but later starts cannot "
                             "reach it; %s\n",
                     settings->displayName.c_str(), dataFolder.c_str(), what);
        return 1;
    }

    // Still on this thread alone: see connectDisplay().
    ui::WindowHost::connectDisplay();
    ui::terminateOnSignals();
    // Helper threads load their libraries once the window shows.
    Pictora::prepareToShowWindow();

    // The link handler is registered once the window shows, beside the application: the
    // desktop's tool for it is a shell script that takes longer than showing the window.
    dispatch::DispatchQueue::main().asyncAfter(
        dispatch::DispatchTime::now() + 2,
        [executable = executablePath(argv[0]), id = settings->bundleIdentifier, name = settings->displayName] {
            std::thread([=] { Pictora::registerLinkHandler(id, name, executable); }).detach();
        });

    auto delegate = Pictora::makeApplicationDelegate(*settings);
    ui::Application::shared().setDelegate(delegate);
    // The date and time the AI screens send the person to, where the desktop has a settings program.
    ui::registerDateAndTimeSettings(ui::Application::shared());

    auto instance = Pictora::SingleInstance::acquire(
        socket.value_or(""),
        [](std::string received) {
            if (!received.empty())
                ui::Application::shared().handOver(std::move(received));
        },
        rendezvous);
    if (!instance)
        std::fprintf(stderr, "Pictora: %s; links from later starts will not arrive\n", instance.error().c_str());

    // An application launches inactive and becomes active once shown.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
    // The window exists before the launch, so a first launch takes the desktop's appearance.
    delegate->window = ui::Window::make(ui::Screen::main().bounds());
    // A web page link continues as an activity once launched; any other link is the launch link.
    bool webLink = link && (link->starts_with("http://") || link->starts_with("https://"));
    if (link && !webLink)
        delegate->launchOptions = core::Json{{Pictora::kLaunchOptionsURLKey, *link}};
    delegate->didFinishLaunching();
    if (delegate->launchError()) {
        std::fprintf(stderr, "Pictora: %s\n", delegate->launchError()->c_str());
        return leave(1);
    }
    if (webLink)
        ui::Application::shared().handOver(*link);

    // As the main storyboard's first screen: made after the launch routine.
    delegate->window->setRootViewController(Pictora::makeMainRoot());
    delegate->window->makeKeyAndVisible();

    auto host = ui::WindowHost::open(delegate->window, {.title = settings->displayName});
    if (!host) {
        std::fprintf(stderr, "Pictora: no window: %s\n", host.error().c_str());
        return leave(1);
    }
    // Shown: active now, whether or not a window manager ever gives the window focus.
    core::lifecycle::becomeActive();
    (*host)->run();
    return leave(0);
}
