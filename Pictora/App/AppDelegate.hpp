#pragma once

#include "Pictora/App/Settings.hpp"
#include "core/Json.hpp"
#include "ui/Application.hpp"
#include "ui/UserNotifications.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Window;
}

namespace Pictora {

// What the launch hands the analytics gateway.
struct LaunchAnalyticsConfiguration {
    std::string appleAppID;
    std::string productAnalyticsKey;
    std::string attributionDevKey;
    std::string backendSettingsPath;
    struct Social {
        std::string appId;
        std::string clientToken;
        std::string displayName;
        bool isAdvertiserIDCollectionEnabled = true;
        bool isAutoLogAppEventsEnabled = true;
    } social;
    // Present only for a device drawn for session recording.
    std::optional<std::string> sessionRecordingAppKey;
    std::string environment = "prod";
    bool inDebugMode = false;
    bool isCrashLoggingEnabled = true;
};

// The services the launch sequence and the delegate's entries call. An unset
// service is skipped, so the application can start before every module is in.
struct LaunchServices {
    std::function<void()> becomeNotificationDelegate;
    std::function<void(const LaunchAnalyticsConfiguration&)> configureAnalytics;
    std::function<void()> applySavedTheme;
    // The per-installation user identifier.
    std::function<std::string()> userIdentifier;
    std::function<void()> loadTools;
    std::function<void()> configureImageCache;
    std::function<void()> sendPhotoNumberProperties;
    // The link is shared with whoever handed it: a picture rides in it, megabytes long.
    std::function<void(std::shared_ptr<const std::string> link, bool fromLaunch)> handleLink;
    // Has the screens act on the link handled last, as on one the
    // application was launched with (it came while the application ran).
    std::function<void()> routeLink;
    std::function<void()> startAICore;
    std::function<void()> applicationWillEnterForeground;
    // The region code of the current locale.
    std::function<std::optional<std::string>()> regionCode;
    // A uniform draw from {0, 1}.
    std::function<int()> coinFlip;
    std::function<void()> resetToLaunchScreen;
    // The platform's device token for pushed messages.
    std::function<void(const core::Data& deviceToken)> pushTokenReceived;
    // A pushed message's payload, for the push-messaging service's records.
    std::function<void(const core::Json& payload)> messageReceived;
    // The target of a dynamic link carried by a custom-scheme URL, if it is one.
    std::function<std::optional<std::string>(const std::string& url)> dynamicLinkTarget;
    // Resolves a universal link: whether the dynamic-link service takes it;
    // `done` gets the target (nothing when unresolved) once, on the service's thread.
    std::function<bool(const std::string& url, std::function<void(std::optional<std::string> target)> done)>
        resolveUniversalLink;
    // The social-network SDK's URL hook.
    std::function<bool(const std::string& url, const std::optional<std::string>& sourceApplication,
                       const std::optional<core::Json>& annotation)>
        socialOpenURL;

    // The services of this module (theme, image cache, events, router, locale,
    // random draw, user identifier, the reset to the launch screen, push
    // messaging, dynamic links, the social SDK's URL hook); the rest are set
    // by the application as they arrive.
    static LaunchServices standard();
};

// The launch options' key for the link the application was started with.
inline constexpr const char* kLaunchOptionsURLKey = "url";

// What an opened URL comes with.
struct OpenURLOptions {
    std::optional<std::string> sourceApplication;
    std::optional<core::Json> annotation;
};

class AppDelegate : public ui::ApplicationDelegate,
                    public ui::UserNotificationCenterDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    AppDelegate(Settings settings, LaunchServices services);

    std::shared_ptr<ui::Window> window;
    LaunchServices services;
    const Settings& settings() const { return settings_; }

    // Runs once before didFinishLaunching; a "url" text is the launch link.
    std::optional<core::Json> launchOptions;

    // The launch sequence; fails only when the backend settings file is
    // missing from the application (a packaging error).
    std::expected<void, std::string> launch(const std::optional<core::Json>& options);
    const std::optional<std::string>& launchError() const { return launchError_; }

    bool didFinishLaunching() override;
    void willEnterForeground() override;
    void willTerminate() override;
    bool openURL(const core::URL& url) override;
    bool openHandedOverURL(std::shared_ptr<const core::URL> url) override;
    bool continueUserActivity(const ui::UserActivity& activity) override;
    void didRegisterForRemoteNotifications(const core::Data& deviceToken) override;
    void didReceiveRemoteNotification(const core::Json& payload) override;
    void willPresent(const ui::Notification& notification, std::function<void(unsigned options)> completion) override;
    void didReceive(const ui::NotificationResponse& response, std::function<void()> completion) override;

    bool isSessionRecordingUser();
    // The social SDK's answer.
    bool handleOpenURL(const std::string& link, const OpenURLOptions& options = {});
    bool handleOpenURL(std::shared_ptr<const std::string> link, const OpenURLOptions& options = {});
    // Whether the dynamic-link service takes the link.
    bool handleUserActivity(const ui::UserActivity& activity);
    void handleRemoteNotification(const core::Json& payload);
    // `completion` runs once, after the link (if any) was handed on.
    void handleNotificationResponse(const core::Json& userInfo, const std::function<void()>& completion);

private:
    Settings settings_;
    std::optional<std::string> launchError_;
    bool launched_ = false;
    // Universal links handed to the dynamic-link service and not yet resolved (main queue).
    int resolvingLinks_ = 0;
    std::shared_ptr<int> resolvingCount_ = std::make_shared<int>(0);
};

// The delegate as the program makes it, over settings already applied: the
// link router and the theme set up from them, the main storyboard and the
// application's own scheme registered, and the module's launch services
// joined by the analytics module's.
std::shared_ptr<AppDelegate> makeApplicationDelegate(const Settings& settings);

// A program about to show the application's window: helper threads hold their library loads
// until its first frame is up, then open drawing's libraries ahead of their first use; the
// fonts are read meanwhile.
void prepareToShowWindow();

// The image downloader asks for WebP first; every launch starts with an empty
// image cache, memory and disk.
void configureImageCache();

// The launch's default per-installation identifier: the saved one, else a new UUID.
std::string installationIdentifier();

// Registration for remote notifications goes through the push channel, whose
// token and messages reach the application (and so its delegate).
void wirePushChannel();

} // namespace Pictora
