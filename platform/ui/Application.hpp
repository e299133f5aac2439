#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Data.hpp"
#include "core/Json.hpp"
#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/DesktopOpen.hpp"

namespace ui {

class Window;
class ViewController;

using ApplicationState = core::lifecycle::ApplicationState;

// Something the person was doing that reaches the application: a web page
// link opened on the desktop is one of kind browsingWeb.
struct UserActivity {
    static constexpr const char* browsingWeb = "browsingWeb";
    std::string activityType = browsingWeb;
    std::optional<core::URL> webpageURL;
};

// Callbacks of the application's life; every one is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching() { return true; }
    virtual void willResignActive() {}
    virtual void didEnterBackground() {}
    virtual void willEnterForeground() {}
    virtual void didBecomeActive() {}
    virtual void willTerminate() {}
    // A URL of one of the application's own schemes.
    virtual bool openURL(const core::URL& url) { (void)url; return false; }
    // The same for a link handed over from the desktop, which the delegate may keep
    // without a copy: a picture rides in such a link, megabytes long.
    virtual bool openHandedOverURL(std::shared_ptr<const core::URL> url) { return openURL(*url); }
    // A web link handed to the application; true when it took it.
    virtual bool continueUserActivity(const UserActivity& activity) { (void)activity; return false; }
    // Remote notifications: the device token once registered, or why not; a pushed payload.
    virtual void didRegisterForRemoteNotifications(const core::Data& deviceToken) { (void)deviceToken; }
    virtual void didFailToRegisterForRemoteNotifications(const std::string& error) { (void)error; }
    virtual void didReceiveRemoteNotification(const core::Json& payload) { (void)payload; }
};

class WindowScene;

// Callbacks of a window scene's life; the scene delegate usually owns the window.
class SceneDelegate {
public:
    virtual ~SceneDelegate() = default;
    virtual void willConnect(WindowScene& scene) { (void)scene; }
    virtual void sceneDidBecomeActive(WindowScene&) {}
    virtual void sceneWillResignActive(WindowScene&) {}
    virtual void sceneWillEnterForeground(WindowScene&) {}
    virtual void sceneDidEnterBackground(WindowScene&) {}
    virtual void openURLContexts(WindowScene&, const std::vector<core::URL>&) {}
    std::shared_ptr<Window> window;
};

// The one desktop "scene" that holds the application's windows.
class WindowScene {
public:
    std::shared_ptr<SceneDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<SceneDelegate> delegate) { delegate_ = std::move(delegate); }
    std::vector<std::shared_ptr<Window>> windows() const;

private:
    std::shared_ptr<SceneDelegate> delegate_;
};

// The running application: its state (mirrored from core::lifecycle), its
// windows and key window, its delegate, and opening URLs by scheme.
class Application {
public:
    static Application& shared();
    // A fresh application (tests).
    static void reset();

    ApplicationState applicationState() const { return core::lifecycle::applicationState(); }

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // Visible windows, oldest first.
    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const { return key_.lock(); }
    void setKeyWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const Window* window);

    // Opens a URL by its scheme's handler; `completion` (on the main queue)
    // says whether a handler took it.
    using URLHandler = std::function<bool(const core::URL&)>;
    void open(const core::URL& url, std::function<void(bool)> completion = nullptr);
    bool canOpenURL(const core::URL& url) const;
    // Adds or replaces the handler of a scheme (lower case); the configuration
    // adds the schemes it knows.
    void registerScheme(const std::string& scheme, URLHandler handler);
    void unregisterScheme(const std::string& scheme);
    // The application's own schemes, handed to the delegate's openURL.
    void registerOwnScheme(const std::string& scheme);
    // The latest URLs opened, in order, a long one by its start (for tests and logs).
    const std::vector<std::string>& openedURLs() const { return opened_; }

    // Connected scenes, oldest first; connecting calls the delegate's willConnect.
    std::vector<std::shared_ptr<WindowScene>> connectedScenes() const { return scenes_; }
    void connectScene(const std::shared_ptr<WindowScene>& scene);

    // A link from the desktop (a start's argument, a later start's hand-over):
    // an http(s) link is a web page activity, true when the delegate took it.
    // A link of another scheme is read off the main queue (it may carry a picture
    // of megabytes) and reaches its scheme's handler on the main queue, links in
    // the order handed over; true when its scheme has a handler. One that turns
    // out not to be a URL is dropped with a log line.
    bool handOver(std::string link);
    // Where handed-over links are read.
    dispatch::DispatchQueue linkWork{"application.links"};

    // Remote notifications: registration goes through the registrar the
    // configuration installs (the push channel); its outcome reaches the
    // delegate. Without a registrar the registration fails.
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const { return registeredForRemote_; }
    using RemoteNotificationRegistrar = std::function<void()>;
    void setRemoteNotificationRegistrar(RemoteNotificationRegistrar registrar) { registrar_ = std::move(registrar); }
    // What the registrar reports: the token or the failure reaches the delegate.
    void didRegisterForRemoteNotifications(const core::Data& deviceToken);
    void didFailToRegisterForRemoteNotifications(const std::string& error);
    // A pushed payload: the delegate hears of it, then its alert is shown as
    // the user-notification centre shows notifications.
    void didReceiveRemoteNotification(const core::Json& payload);

    // Brings the application to the front (a notification was clicked): the
    // window host raises its window; the application becomes active.
    void activate();
    void setActivationHandler(std::function<void()> handler) { activation_ = std::move(handler); }

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

    Application();
    ~Application();

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::weak_ptr<Window>> windows_;
    std::weak_ptr<Window> key_;
    // Takes a link read off the main queue, and its text as recorded, to its scheme's handler.
    void deliver(const std::string& scheme, std::shared_ptr<const core::URL> url, std::string record);

    std::map<std::string, URLHandler> schemes_;
    // Schemes whose links go to the delegate.
    std::set<std::string> ownSchemes_;
    std::vector<std::string> opened_;
    void remember(std::string record);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool idleTimerDisabled_ = false;
    bool registeredForRemote_ = false;
    RemoteNotificationRegistrar registrar_;
    std::function<void()> activation_;
    std::vector<core::ObserverToken> observers_;
    std::vector<std::shared_ptr<WindowScene>> scenes_;
};

}  // namespace ui
