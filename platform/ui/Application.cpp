/*
 * Keeps one lazily created application and routes lifecycle changes, links and remote
 * notifications to its delegate and scenes. Lifecycle notices arrive through observers set up in
 * the constructor. Links take one of two paths: open() runs a scheme's handler at once, while
 * handOver() answers web links through the delegate and parses others on a work queue before
 * delivering them on the main queue. Both look handlers up in one table keyed by lower-case
 * scheme. Termination runs once, whether asked for in code or by a stop signal, and
 * holdStopSignals() has to run before other threads start.
 */
#include "ui/Application.hpp"
#include "ui/Notices.hpp"
#include "ui/Termination.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/detail/WindowList.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "ui/Window.hpp"

namespace ui {

namespace {
std::atomic<bool> terminating{false};

// Returns the slot itself by reference, so callers can swap or empty it, and can tell that no
// application exists without creating one.
std::unique_ptr<Application>& instance() {
    static std::unique_ptr<Application> app;
    return app;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

// Creates the application on first use, and again if the slot was emptied by endApplication().
Application& Application::shared() {
    auto& app = instance();
    if (!app) app = std::make_unique<Application>();
    return *app;
}

void Application::reset() {
    // Out of the slot first: the windows the old one lets go find the new one.
    auto old = std::exchange(instance(), std::make_unique<Application>());
    // The old application is destroyed before the flag and the notices are cleared, so whatever
    // its teardown leaves in them is cleared too.
    old.reset();
    terminating = false;
    detail::forgetNotices();
}

// Empties the slot before destroying the application, so a forgetWindow() call made during
// teardown finds nothing and returns.
void endApplication() {
    auto app = std::move(instance());
    app.reset();
}

// Looks in the slot instead of calling shared(), which would create an application just to remove
// a window from it.
void detail::forgetWindow(const Window* window) {
    if (auto& app = instance()) app->removeWindow(window);
}

Application::Application() {
    for (const char* scheme : {"http", "https", "mailto"})
        schemes_[scheme] = [](const core::URL& url) { return openWithDesktop(url); };
    // No store app here: its links open the store's web page in the browser.
    schemes_["itms-apps"] = [](const core::URL& url) {
        // Keeps everything from the first colon on, so only the scheme changes; a result that does
        // not parse makes the handler return false.
        auto web = core::URL::parse("https" + url.absoluteString().substr(url.absoluteString().find(':')));
        return web && openWithDesktop(*web);
    };
    auto& center = core::NotificationCenter::defaultCenter();
    using SceneMethod = void (SceneDelegate::*)(WindowScene&);
    auto forward = [this](std::string_view name, void (ApplicationDelegate::*method)(), SceneMethod sceneMethod) {
        observers_.push_back(core::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this, method, sceneMethod](const core::Notification&) {
                // The application's delegate hears of a change first, then the scenes' delegates
                // in the order the scenes were connected.
                if (delegate_) (delegate_.get()->*method)();
                if (!sceneMethod) return;
                for (auto& scene : scenes_)
                    if (auto d = scene->delegate()) (d.get()->*sceneMethod)(*scene);
            }));
    };
    (void)center;
    forward(core::UIApplicationWillResignActiveNotification, &ApplicationDelegate::willResignActive,
            &SceneDelegate::sceneWillResignActive);
    forward(core::UIApplicationDidEnterBackgroundNotification, &ApplicationDelegate::didEnterBackground,
            &SceneDelegate::sceneDidEnterBackground);
    forward(core::UIApplicationWillEnterForegroundNotification, &ApplicationDelegate::willEnterForeground,
            &SceneDelegate::sceneWillEnterForeground);
    forward(core::UIApplicationDidBecomeActiveNotification, &ApplicationDelegate::didBecomeActive,
            &SceneDelegate::sceneDidBecomeActive);
    // Scene delegates have no callback for termination, so the null method ends the observer after
    // the application's delegate.
    forward(UIApplicationWillTerminateNotification, &ApplicationDelegate::willTerminate, nullptr);
}

Application::~Application() {
    // What the delegate and scenes hold (windows among them) goes while the
    // lists a window's destruction reaches into still exist.
    scenes_.clear();
    delegate_.reset();
    // The observers capture this, so they must not outlive the application.
    for (const auto& token : observers_) core::NotificationCenter::defaultCenter().removeObserver(token);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& w : windows_)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

// Null clears the key window and leaves the list alone. A window not yet listed is appended as the
// newest; a listed one keeps its place.
void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    key_ = window;
    if (!window) return;
    bool known = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.lock() == window; });
    if (!known) windows_.push_back(window);
}

void Application::removeWindow(const Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const auto& w) {
                                      auto s = w.lock();
                                      // Expired entries are swept out too. A window being
                                      // destroyed by its last shared_ptr can no longer be locked,
                                      // so it is this first test that removes it.
                                      return !s || s.get() == window;
                                  }),
                   windows_.end());
}

namespace {
// What the opened list keeps of a link: its start. A handed-over picture rides in its link,
// and a program that shares many would keep every one whole for its life.
std::string recorded(std::string_view link) {
    constexpr std::size_t kKept = 2048;
    if (link.size() <= kKept) return std::string(link);
    // Links are URLs, ASCII only, so a byte cut never splits a character.
    std::string kept(link.substr(0, kKept));
    // A link of 5000 bytes is kept as its first 2048 followed by "... (5000 bytes)"; one of
    // exactly 2048 stays whole.
    kept.append("... (").append(std::to_string(link.size())).append(" bytes)");
    return kept;
}
}  // namespace

bool Application::canOpenURL(const core::URL& url) const {
    auto scheme = url.scheme();
    return scheme && schemes_.count(lower(*scheme)) != 0;
}

void Application::open(const core::URL& url, std::function<void(bool)> completion) {
    bool ok = false;
    if (auto scheme = url.scheme()) {
        auto it = schemes_.find(lower(*scheme));
        if (it != schemes_.end() && it->second) {
            // Recorded before the handler runs, so a link the handler refuses is in the list as
            // well; a link without a handler is not.
            remember(recorded(url.absoluteString()));
            ok = it->second(url);
        }
    }
    // Queued even when the handler has already answered, so a caller on the main thread gets its
    // completion after open() returns. An unknown scheme reports false.
    if (completion) dispatch::DispatchQueue::main().async([completion = std::move(completion), ok] { completion(ok); });
}

void Application::registerScheme(const std::string& scheme, URLHandler handler) {
    // Drops the own-scheme mark, otherwise deliver() would go on passing handed-over links to the
    // delegate instead of the new handler.
    ownSchemes_.erase(lower(scheme));
    schemes_[lower(scheme)] = std::move(handler);
}

void Application::unregisterScheme(const std::string& scheme) {
    ownSchemes_.erase(lower(scheme));
    schemes_.erase(lower(scheme));
}

std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    // The delegate's window comes first and may not be in the application's list yet; the search
    // below keeps it from appearing twice.
    if (delegate_ && delegate_->window) out.push_back(delegate_->window);
    for (auto& w : Application::shared().windows())
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    return out;
}

void Application::connectScene(const std::shared_ptr<WindowScene>& scene) {
    if (!scene || std::find(scenes_.begin(), scenes_.end(), scene) != scenes_.end()) return;
    // Added before willConnect, so a delegate that asks for the connected scenes there finds this
    // one. Null or an already connected scene does nothing.
    scenes_.push_back(scene);
    if (auto d = scene->delegate()) d->willConnect(*scene);
}

void Application::registerOwnScheme(const std::string& scheme) {
    // Delivered is opened, whatever the delegate answers (its answer is for its own SDKs).
    registerScheme(scheme, [this](const core::URL& url) {
        if (!delegate_) return false;
        delegate_->openURL(url);
        return true;
    });
    // Must follow registerScheme(), which erases this mark.
    ownSchemes_.insert(lower(scheme));
}

void terminateApplication() {
    auto end = [] {
        // The exchange lets one caller through; later calls return until reset() clears the flag.
        // The flag is already set while the background step and the will-terminate observers run.
        if (terminating.exchange(true)) return;
        core::lifecycle::enterBackground();
        core::NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
    };
    if (dispatch::isMainThread())
        end();
    else
        dispatch::DispatchQueue::main().async(end);
}

bool isTerminating() { return terminating; }

namespace {
// One set serves the mask, the wait and the unblocking, so the three cannot drift apart.
sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The terminal or login session it was started from has ended.
    sigaddset(&stops, SIGHUP);
    return stops;
}
}  // namespace

// The mask belongs to the calling thread, and threads already running keep theirs and could still
// be ended by a stop signal. Call it on the main thread before starting others.
void holdStopSignals() {
    const sigset_t stops = stopSignals();
    // Threads started from here on inherit the mask, so only the waiter below takes them.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

// Affects the calling thread alone; a stop signal that was pending is delivered as soon as the
// mask is lifted.
void releaseStopSignals() {
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void terminateOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        holdStopSignals();
        std::thread([stops = stopSignals()] {
            int received = 0;
            // sigwait needs the signals blocked and consumes the one it returns, so the first
            // signal does not trigger the default action and the main queue can shut down in
            // order.
            if (sigwait(&stops, &received) != 0) return;
            dispatch::DispatchQueue::main().async(terminateApplication);
            // A second signal ends the process at once.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
            // The thread has to stay: it is the one that unblocked the signals, and with threads
            // that inherited the mask a second signal would otherwise just stay pending.
            for (;;) pause();
        }).detach();
    });
}

namespace {
// The scheme a link starts with, lower case, read no further than its colon.
std::optional<std::string> schemeOf(std::string_view link) {
    for (std::size_t i = 0; i < link.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(link[i]);
        if (c == ':') return i == 0 ? std::nullopt : std::optional(lower(std::string(link.substr(0, i))));
        // A scheme is a letter followed by letters, digits, "+", "-" or ".": "A+b:x" gives "a+b",
        // while "1a:x" and ":x" give nothing. The first other character ends the scan, so a long
        // text without a scheme is not read through.
        if (!std::isalpha(c) && (i == 0 || (!std::isdigit(c) && c != '+' && c != '-' && c != '.'))) return std::nullopt;
    }
    return std::nullopt;
}
}  // namespace

bool Application::handOver(std::string link) {
    auto scheme = schemeOf(link);
    if (!scheme) return false;
    // Web links go to the delegate and are answered at once; the http and https handlers, which
    // open the desktop's browser by default, are not used here.
    if (scheme == "http" || scheme == "https") {
        auto url = core::URL::parse(link);
        if (!url) return false;
        UserActivity activity;
        activity.webpageURL = *url;
        return delegate_ && delegate_->continueUserActivity(activity);
    }
    // This lookup only decides the answer. deliver() looks again, since the handler may be
    // replaced or removed while the link is being read.
    auto it = schemes_.find(*scheme);
    if (it == schemes_.end() || !it->second) return false;
    // Reading a link looks at every character of it, and a picture may ride in it.
    linkWork.async([this, alive = std::weak_ptr<bool>(alive_), scheme = std::move(*scheme), link = std::move(link)] {
        auto url = core::URL::parse(link);
        if (!url) {
            std::fprintf(stderr, "[ui] a %s link handed over is not a URL; dropped\n", scheme.c_str());
            return;
        }
        // Recorded here too: the main queue copies nothing of it.
        std::string record = recorded(url->absoluteString());
        // The work queue merely passes this along. It is used on the main queue after the weak
        // flag is checked, so a link whose application is gone by then is dropped.
        dispatch::DispatchQueue::main().async([this, alive, scheme, record = std::move(record),
                                               read = std::make_shared<const core::URL>(std::move(*url))]() mutable {
            if (alive.lock()) deliver(scheme, std::move(read), std::move(record));
        });
    });
    return true;
}

void Application::remember(std::string record) {
    constexpr std::size_t kRemembered = 100;
    // Additions all pass through here one at a time, so testing for equality is enough to hold the
    // list at 100, the oldest going first.
    if (opened_.size() == kRemembered) opened_.erase(opened_.begin());
    opened_.push_back(std::move(record));
}

void Application::deliver(const std::string& scheme, std::shared_ptr<const core::URL> url, std::string record) {
    auto it = schemes_.find(scheme);
    if (it == schemes_.end() || !it->second) return;
    remember(std::move(record));
    // An own scheme hands the delegate the shared URL, which it may keep without a copy. With no
    // delegate the link falls to the scheme's handler. The result is ignored because handOver()
    // has already answered.
    if (ownSchemes_.count(scheme) && delegate_)
        delegate_->openHandedOverURL(std::move(url));
    else
        it->second(*url);
}

void Application::registerForRemoteNotifications() {
    // Without a registrar the failure reaches the delegate before this call returns.
    if (registrar_)
        registrar_();
    else
        didFailToRegisterForRemoteNotifications("remote notifications are not available");
}

void Application::didRegisterForRemoteNotifications(const core::Data& deviceToken) {
    // Set before the delegate is called, so a delegate that asks already sees the new state.
    registeredForRemote_ = true;
    if (delegate_) delegate_->didRegisterForRemoteNotifications(deviceToken);
}

void Application::didFailToRegisterForRemoteNotifications(const std::string& error) {
    registeredForRemote_ = false;
    if (delegate_) delegate_->didFailToRegisterForRemoteNotifications(error);
}

void Application::didReceiveRemoteNotification(const core::Json& payload) {
    if (delegate_) delegate_->didReceiveRemoteNotification(payload);
    // A payload that yields no notification still reaches the delegate but shows nothing.
    if (auto notification = UserNotificationCenter::fromRemotePayload(payload))
        UserNotificationCenter::current().deliver(*notification);
}

void Application::activate() {
    if (activation_) activation_();
    // Whether or not a window manager ever gives the window focus.
    if (core::lifecycle::applicationState() == ApplicationState::background) core::lifecycle::enterForeground(false);
    // Comes after the foreground step, so an application in the background passes through the
    // foreground before it becomes active.
    core::lifecycle::becomeActive();
}

}  // namespace ui
