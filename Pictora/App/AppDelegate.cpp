/*
 * Assembles the application's delegate and passes launch, links and push messages on to a table of
 * replaceable functions. makeApplicationDelegate sets up the router, theme and storyboard, fills
 * the table and gives it to the delegate. launch then finds the backend settings, configures
 * analytics and prepares the theme, user identifier and tools before it hands over a launch link.
 * For links, handleLink takes the text and routeLink has the screens act on it, so handleLink has
 * to come first. The delegate's methods share the user identifier, the recording draw and the flag
 * for links being resolved through GlobalKeeper.
 */
#include "Pictora/App/AppDelegate.hpp"

#include "Pictora/Album/AlbumWiring.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Home/Legacy/FeedAIAvatarPolling.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Shell/AnalyticsWiring.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Launch/AICoreLaunch.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "core/Bundle.hpp"
#include "core/Startup.hpp"
#include "core/Locale.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/RuntimeModule.hpp"
#include "gfx/Text.hpp"
#include "imagecache/ImageCache.hpp"
#include "imagecache/ImageDownloader.hpp"
#include "services/DynamicLinks.hpp"
#include "services/PushChannel.hpp"
#include "services/PushMessaging.hpp"
#include "services/SocialSDK.hpp"
#include "ui/ApplicationSettings.hpp"
#include "ui/SettingsFileNotices.hpp"
#include "ui/Window.hpp"

#include <filesystem>
#include <random>

namespace Pictora {

namespace {
// Discards whatever the function returns, so services whose answer matters, such as userIdentifier
// and socialOpenURL, are tested and called directly instead.
template <class F, class... A> void call(const F& f, A&&... args) {
    if (f)
        f(std::forward<A>(args)...);
}
std::shared_ptr<const std::string> sharedLink(std::string link) { return std::make_shared<const std::string>(std::move(link)); }
} // namespace

// An empty saved text counts as none. A new UUID is not saved here but by launch, so two calls
// before that would give two different identifiers.
std::string installationIdentifier() {
    if (auto saved = core::UserDefaults::standard().string("customUserId"); saved && !saved->empty())
        return *saved;
    return core::UUID().uuidString();
}

void configureImageCache() {
    // WebP decodes wherever images are decoded; the server may offer it first.
    imagecache::ImageDownloader::shared().setValue("image/webp,image/*,*/*;q=0.8", "Accept");
    imagecache::ImageCache::shared().clearMemory();
    imagecache::ImageCache::shared().clearDisk();
}

// Leaves becomeNotificationDelegate, configureAnalytics and applicationWillEnterForeground unset;
// launch passes over them unless they are filled in afterwards.
LaunchServices LaunchServices::standard() {
    LaunchServices s;
    s.applySavedTheme = [] { ThemeChanger::shared().applySavedTheme(); };
    s.loadTools = [] { TuneToolManager::shared().loadTools(); };
    s.userIdentifier = installationIdentifier;
    s.configureImageCache = Pictora::configureImageCache;
    s.sendPhotoNumberProperties = [] { EventsModule::shared().sendPhotoNumberProperties(); };
    s.handleLink = [](std::shared_ptr<const std::string> link, bool fromLaunch) {
        DeeplinkRouter::shared().handle(std::move(link), fromLaunch);
    };
    s.routeLink = [] { DeeplinkRouter::shared().requestRoute(); };
    s.regionCode = [] { return core::Locale::current().regionCode(); };
    s.coinFlip = [] {
        // Each thread keeps its own device, so draws reuse it without sharing it between threads.
        static thread_local std::random_device device;
        return std::uniform_int_distribution<int>(0, 1)(device);
    };
    s.resetToLaunchScreen = Pictora::resetToLaunchScreen;
    s.startAICore = Pictora::startAICore;
    s.pushTokenReceived = [](const core::Data& token) {
        services::PushMessaging::shared()->setAPNSToken(token, services::APNSTokenType::unknown);
    };
    s.messageReceived = [](const core::Json& payload) { services::PushMessaging::shared()->appDidReceiveMessage(payload); };
    s.dynamicLinkTarget = [](const std::string& url) -> std::optional<std::string> {
        if (auto link = services::DynamicLinks::shared()->dynamicLinkFromCustomSchemeURL(url))
            return link->url;
        return std::nullopt;
    };
    s.resolveUniversalLink = [](const std::string& url, std::function<void(std::optional<std::string>)> done) {
        // Reduces the service's answer to the target text: a missing link becomes nullopt, and the
        // error is not passed on.
        return services::DynamicLinks::shared()->handleUniversalLink(
            url, [done](const std::optional<services::DynamicLink>& link, const std::optional<services::ServiceError>&) {
                done(link ? link->url : std::nullopt);
            });
    };
    s.socialOpenURL = [](const std::string& url, const std::optional<std::string>& source,
                         const std::optional<core::Json>& annotation) {
        return services::SocialSDK::shared()->openURL(url, source, annotation);
    };
    return s;
}

void wirePushChannel() {
    ui::Application::shared().setRemoteNotificationRegistrar([] {
        // The handlers capture nothing and look up the shared application on each call, so they
        // stay valid whichever delegate is in place.
        services::PushChannel::Handlers handlers;
        handlers.onToken = [](const core::Data& token) { ui::Application::shared().didRegisterForRemoteNotifications(token); };
        handlers.onError = [](const services::ServiceError& error) {
            ui::Application::shared().didFailToRegisterForRemoteNotifications(error.description);
        };
        handlers.onMessage = [](const core::Json& payload) { ui::Application::shared().didReceiveRemoteNotification(payload); };
        services::PushChannel::shared()->registerDevice(std::move(handlers));
    });
}

std::shared_ptr<AppDelegate> makeApplicationDelegate(const Settings& settings) {
    DeeplinkRouter::configureShared({settings.bundleIdentifier, settings.webSiteRoot, settings.catalogueHost});
    configureAICore(settings);
    ThemeChanger::loadColors(core::Bundle::main());
    registerMainStoryboard();
    wirePhotoAccess();
    wireFeedAIAvatarPolling();
    ui::Application::shared().registerOwnScheme(settings.bundleIdentifier);
    // Where the person changes what the application may use.
    ui::registerApplicationSettingsPage(ui::Application::shared());
    wirePushChannel();
    auto services = LaunchServices::standard();
    // Works on the local table, so it has to run before the table is moved into the delegate
    // below.
    wireAnalytics(services);
    return std::make_shared<AppDelegate>(settings, std::move(services));
}

void prepareToShowWindow() {
    core::startup::deferLoadingUntilFirstFrame();
    gfx::openLibrariesAhead();
    // The first screen's fonts need it.
    gfx::prepareFonts();
    loadEditorAhead();
}

AppDelegate::AppDelegate(Settings settings, LaunchServices services)
    : services(std::move(services)), settings_(std::move(settings)) {}

// Answers true even when the launch failed; the reason is then kept for launchError. If launch was
// already called directly, nothing runs again here, and that call's error went to its caller
// alone.
bool AppDelegate::didFinishLaunching() {
    if (launched_)
        return true;
    auto result = launch(launchOptions);
    if (!result)
        launchError_ = result.error();
    return true;
}

std::expected<void, std::string> AppDelegate::launch(const std::optional<core::Json>& options) {
    // Set before anything can fail, so a failed launch is not tried again by didFinishLaunching.
    launched_ = true;
    // A settings file that could not be read: the person hears where it is.
    ui::showSettingsFileNotices();
    // weak_from_this gives an empty pointer unless a shared_ptr owns the delegate, as the one from
    // makeApplicationDelegate does.
    ui::UserNotificationCenter::current().setDelegate(weak_from_this());
    call(services.becomeNotificationDelegate);

    // A settings file of another deployment may name its own backend file by path.
    std::optional<std::filesystem::path> backend;
    // An absolute path to an existing regular file is taken as it stands. Any other name, such as
    // "backend.json" or an absolute path where no file exists, is looked up in the application's
    // resources.
    if (std::filesystem::path named = settings_.analytics.backendSettingsFile;
        named.is_absolute() && std::filesystem::is_regular_file(named))
        backend = named;
    else
        backend = core::Bundle::main().path(settings_.analytics.backendSettingsFile);
    // Returning here or just below skips the rest of the sequence: analytics, theme, user
    // identifier, tools and the launch link.
    if (!backend)
        return std::unexpected("the backend settings file \"" + settings_.analytics.backendSettingsFile +
                               "\" is missing from the application's resources");
    // Its service addresses may name the server as the settings do.
    auto expanded = settings_.expandedFile(*backend);
    if (!expanded)
        return std::unexpected("the backend settings file: " + expanded.error());
    backend = *expanded;
    LaunchAnalyticsConfiguration analytics;
    analytics.appleAppID = settings_.analytics.appleAppID;
    analytics.productAnalyticsKey = settings_.analytics.productAnalyticsKey;
    analytics.attributionDevKey = settings_.analytics.attributionDevKey;
    analytics.backendSettingsPath = backend->string();
    analytics.social.appId = settings_.analytics.social.appId;
    analytics.social.clientToken = settings_.analytics.social.clientToken;
    analytics.social.displayName = settings_.analytics.social.displayName;
    if (isSessionRecordingUser())
        analytics.sessionRecordingAppKey = settings_.analytics.sessionRecordingKey;
    call(services.configureAnalytics, analytics);

    call(services.applySavedTheme);

    if (services.userIdentifier) {
        // Saving the value under "customUserId" is what lets installationIdentifier return the
        // same one at the next launch. The keeper and the events module receive it before
        // sendPhotoNumberProperties runs.
        auto userId = services.userIdentifier();
        GlobalKeeper::shared().customUserId = userId;
        core::UserDefaults::standard().set("customUserId", userId);
        EventsModule::shared().apiUserId = userId;
    }

    call(services.loadTools);
    call(services.configureImageCache);
    call(services.sendPhotoNumberProperties);

    if (options && options->is_object() && options->contains(kLaunchOptionsURLKey)) {
        const auto& value = (*options)[kLaunchOptionsURLKey];
        // Text that does not parse, or that has no scheme, such as "album/3", is ignored. No
        // routeLink follows here, unlike for a link opened later; the true marks it as the launch
        // link.
        if (value.is_string())
            if (auto url = core::URL::parse(value.get<std::string>()); url && url->scheme())
                call(services.handleLink, sharedLink(url->absoluteString()), true);
    }

    call(services.startAICore);
    // A launch also counts as coming to the foreground: willEnterForeground calls the same
    // service.
    call(services.applicationWillEnterForeground);
    return {};
}

// Draws a US device once and keeps the outcome. With uxCamUserNumber at 0, a flip of 0 stores 1
// (recorded) and a flip of 1 stores 2 (not recorded); later calls find 1 or 2 and flip no more. A
// device with another region, or none, returns before the draw, so its number stays as it was and
// it can still be drawn if its region changes. Without a coinFlip service, a 0 turns into 2.
bool AppDelegate::isSessionRecordingUser() {
    auto region = services.regionCode ? services.regionCode() : std::nullopt;
    if (!region || *region != "US")
        return false;
    auto& keeper = GlobalKeeper::shared();
    bool recorded = keeper.uxCamUserNumber == 1 ||
                    (keeper.uxCamUserNumber == 0 && services.coinFlip && services.coinFlip() == 0);
    keeper.uxCamUserNumber = recorded ? 1 : 2;
    core::UserDefaults::standard().set("uxCamUserNumber", keeper.uxCamUserNumber);
    return recorded;
}

void AppDelegate::willEnterForeground() { call(services.applicationWillEnterForeground); }

// Quitting leaves no change of the defaults or the avatar jobs behind: a write still running on
// another queue ends first, and one that failed is made again.
void AppDelegate::willTerminate() {
    core::UserDefaults::standard().flush();
    QuorAITrainedFlow::AITrainedFlowKeeper::flush();
}

bool AppDelegate::openURL(const core::URL& url) { return handleOpenURL(url.absoluteString()); }

bool AppDelegate::openHandedOverURL(std::shared_ptr<const core::URL> url) {
    const std::string& text = url->absoluteString();
    // This shared_ptr points at the URL's own text while sharing ownership of the whole URL, so a
    // long link is not copied and stays valid as long as someone holds it. The URL must not be
    // null.
    return handleOpenURL(std::shared_ptr<const std::string>(std::move(url), &text));
}

bool AppDelegate::handleOpenURL(const std::string& link, const OpenURLOptions& options) {
    return handleOpenURL(sharedLink(link), options);
}

bool AppDelegate::handleOpenURL(std::shared_ptr<const std::string> link, const OpenURLOptions& options) {
    // A picture handed over in the link is the router's alone: the services that only
    // look at the link or log it get it without the picture's megabytes.
    const auto split = splitImageData(*link);
    // Binds to one of two strings that both outlive the calls below, so no copy of the link is
    // made.
    const std::string& bare = split.imageData ? split.link : *link;
    std::optional<std::string> target = services.dynamicLinkTarget ? services.dynamicLinkTarget(bare) : std::nullopt;
    // A dynamic link's target takes the place of the link; without one, the router gets the
    // original text, picture data included.
    call(services.handleLink, target ? sharedLink(*target) : link, false);
    call(services.routeLink);
    // False does not mean the link went unused, because the router has already been given it.
    // Without a socialOpenURL service the answer is false as well.
    return services.socialOpenURL && services.socialOpenURL(bare, options.sourceApplication, options.annotation);
}

bool AppDelegate::continueUserActivity(const ui::UserActivity& activity) { return handleUserActivity(activity); }

bool AppDelegate::handleUserActivity(const ui::UserActivity& activity) {
    if (!activity.webpageURL || !services.resolveUniversalLink)
        return false;
    // Counted before the service is called. With two links under way the count is 2: the first
    // answer brings it to 1 and the flag stays up, the second brings it to 0 and lowers it.
    ++resolvingLinks_;
    GlobalKeeper::shared().waitForDeeplinkFirebase = true;
    // Copies of both functions travel with the answer, so a link resolved after the delegate is
    // gone can still be handed on.
    auto handleLink = services.handleLink;
    auto routeLink = services.routeLink;
    // Serves as a sign of life, and its number is not read: the delegate holds the only owner, so
    // once it is gone expired() is true and the block does not touch this.
    std::weak_ptr<int> resolving = resolvingCount_;
    // The service calls back on its own thread; the flag and the router are the main queue's.
    auto done = [handleLink, routeLink, resolving, this](std::optional<std::string> target) {
        dispatch::DispatchQueue::main().async([handleLink, routeLink, target, resolving, this] {
            // A later link still resolving keeps the flag up.
            if (!resolving.expired() && --resolvingLinks_ == 0)
                GlobalKeeper::shared().waitForDeeplinkFirebase = false;
            // A link that could not be resolved only lowers the count and possibly the flag; the
            // router hears nothing of it.
            if (target) {
                call(handleLink, sharedLink(*target), false);
                call(routeLink);
            }
        });
    };
    return services.resolveUniversalLink(activity.webpageURL->absoluteString(), done);
}

void AppDelegate::didRegisterForRemoteNotifications(const core::Data& deviceToken) {
    call(services.pushTokenReceived, deviceToken);
}

void AppDelegate::didReceiveRemoteNotification(const core::Json& payload) { handleRemoteNotification(payload); }

void AppDelegate::willPresent(const ui::Notification&, std::function<void(unsigned)> completion) {
    // Asks for both sound and alert whatever the notification holds, and answers at once.
    completion(ui::presentSound | ui::presentAlert);
}

void AppDelegate::didReceive(const ui::NotificationResponse& response, std::function<void()> completion) {
    handleNotificationResponse(response.notification.content.userInfo, completion);
}

// The link goes to handleLink, but no routeLink follows, unlike after a notification response. The
// payload reaches messageReceived whether or not it holds a usable link; the type tests come first
// because get needs a string.
void AppDelegate::handleRemoteNotification(const core::Json& payload) {
    if (payload.is_object() && payload.contains("notificationDeeplink") && payload["notificationDeeplink"].is_string())
        call(services.handleLink, sharedLink(payload["notificationDeeplink"].get<std::string>()), false);
    call(services.messageReceived, payload);
}

void AppDelegate::handleNotificationResponse(const core::Json& userInfo, const std::function<void()>& completion) {
    if (userInfo.is_object() && userInfo.contains("link") && userInfo["link"].is_string()) {
        call(services.handleLink, sharedLink(userInfo["link"].get<std::string>()), false);
        // An inactive application is sent back to the launch screen on a later main-queue turn. In
        // another state, active or background, the screens stay and routeLink has them act on the
        // link at once.
        if (ui::Application::shared().applicationState() == ui::ApplicationState::inactive) {
            // Copied because the queued block may run after the delegate is gone.
            auto reset = services.resetToLaunchScreen;
            dispatch::DispatchQueue::main().async([reset] { call(reset); });
        } else {
            DeeplinkRouter::shared().aiShowResultDeeplinked = true;
            call(services.routeLink);
        }
    }
    // Runs for a response without a link too, and does not wait for a queued reset to the launch
    // screen.
    if (completion)
        completion();
}

} // namespace Pictora
