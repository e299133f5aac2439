#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/App/SingleInstance.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageCache.hpp"
#include "services/Backend.hpp"
#include "ui/Screen.hpp"
#include "ui/Termination.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

std::filesystem::path bundledSettings() {
    return std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json";
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AppLaunchTest : public ShellTest {
protected:
    void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
    Settings defaultsFile() { return *Settings::loadFile(bundledSettings()); }

    // Records every service call in order.
    LaunchServices recording(std::vector<std::string>& calls) {
        LaunchServices s;
        s.becomeNotificationDelegate = [&] { calls.push_back("notificationDelegate"); };
        s.configureAnalytics = [&, this](const LaunchAnalyticsConfiguration& c) {
            calls.push_back("configureAnalytics");
            analytics = c;
        };
        s.applySavedTheme = [&] { calls.push_back("theme"); };
        s.userIdentifier = [&] {
            calls.push_back("userIdentifier");
            return std::string("install-1");
        };
        s.loadTools = [&] { calls.push_back("tools"); };
        s.configureImageCache = [&] { calls.push_back("imageCache"); };
        s.sendPhotoNumberProperties = [&] { calls.push_back("photoNumbers"); };
        s.handleLink = [&](const std::string& link, bool fromLaunch) {
            calls.push_back("link " + link + (fromLaunch ? " launch" : " later"));
        };
        s.startAICore = [&] { calls.push_back("aiCore"); };
        s.applicationWillEnterForeground = [&] { calls.push_back("foreground"); };
        s.regionCode = [this] { return region; };
        s.coinFlip = [&] {
            calls.push_back("draw");
            return draw;
        };
        return s;
    }

    std::optional<LaunchAnalyticsConfiguration> analytics;
    std::optional<std::string> region = "DE";
    int draw = 0;
};

} // namespace

TEST_F(AppLaunchTest, BundledSettingsPointAtTheLocalServer) {
    auto s = defaultsFile();
    EXPECT_EQ(s.server, "http://127.0.0.1:8080");
    EXPECT_EQ(s.serverPort, 8080);
    EXPECT_EQ(s.catalogueHost, "http://127.0.0.1:8080");
    EXPECT_EQ(s.imageProcess.realtimeURL, "ws://127.0.0.1:8080/graphql/realtime");
    EXPECT_EQ(s.imageProcess.gatewayHost, "127.0.0.1:8080");
    EXPECT_NE(s.bundleIdentifier.find("pictora"), std::string::npos);
    EXPECT_EQ(s.analytics.productAnalyticsKey.size(), 32u);
    EXPECT_EQ(s.analytics.attributionDevKey.size(), 22u);
    EXPECT_EQ(s.analytics.social.appId.size(), 16u);
    EXPECT_EQ(s.analytics.sessionRecordingKey.size(), 15u);
    EXPECT_EQ(s.analytics.social.displayName, "Pictr");

    s.apply();
    EXPECT_EQ(core::Bundle::main().identifier(), s.bundleIdentifier);
    EXPECT_EQ(core::Bundle::main().shortVersion(), s.shortVersion);
    EXPECT_EQ(core::Bundle::main().buildVersion(), s.buildVersion);
    EXPECT_EQ(ui::Screen::main().profile(), *ui::DeviceProfile::parse(s.deviceProfile));

    // The services' hosts and keys.
    const auto& job = ImageProcessConfig::current();
    EXPECT_EQ(job.uploadFunctionURL, "http://127.0.0.1:8080/functions/image-upload");
    EXPECT_EQ(job.statusFunctionURL, "http://127.0.0.1:8080/functions/image-status");
    EXPECT_EQ(job.restBaseURL, s.platformHost);
    EXPECT_EQ(job.catalogueBaseURL, s.catalogueHost);
    EXPECT_EQ(job.apiKey, s.imageProcess.apiKey);
    EXPECT_EQ(GraphQLNetwork::shared()->configuration().realtimeEndpoint, s.imageProcess.realtimeURL);
    auto hosts = QuorAnalytics::ServiceHosts::current();
    for (const auto* set : {&hosts.prod, &hosts.dev}) {
        EXPECT_EQ(set->contentHost, s.contentHost);
        EXPECT_EQ(set->eventsHost, s.eventsHost);
        EXPECT_EQ(set->platformHost, s.platformHost);
        EXPECT_EQ(set->eventsApiKey, s.eventsApiKey);
    }
    EXPECT_FALSE(QuorUtils::QRVUtils::shared().apiKey()) << "the bundled settings sign nothing";
}

TEST_F(AppLaunchTest, PictoraConfigNamesAnotherFile) {
    auto json = *core::parseJson(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(bundledSettings())), {}));
    json["server"] = "http://127.0.0.1:9191";
    json["bundleIdentifier"] = "org.pictora.test";
    auto other = dir_ / "other.json";
    write(other, json.dump());
    ScopedEnv env("PICTORA_CONFIG", other.string());
    auto s = Settings::load();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->source, other);
    EXPECT_EQ(s->serverPort, 9191);
    EXPECT_EQ(s->catalogueHost, "http://127.0.0.1:9191");
    EXPECT_EQ(s->imageProcess.gatewayHost, "127.0.0.1:9191");
    EXPECT_EQ(s->bundleIdentifier, "org.pictora.test");
}

TEST_F(AppLaunchTest, BadSettingsFilesGiveClearErrors) {
    auto base = *core::parseJson(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(bundledSettings())), {}));
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{ not json", "is not valid JSON"},
        {"[]", "must be a JSON object"},
        {[&] { auto j = base; j["analytics"].erase("productAnalyticsKey"); return j.dump(); }(),
         "\"analytics.productAnalyticsKey\" is missing"},
        {[&] { auto j = base; j["catalogueHost"] = 5; return j.dump(); }(), "\"catalogueHost\" must be a text"},
        {[&] { auto j = base; j["server"] = "ftp://x"; return j.dump(); }(), "\"server\" must be an http(s) address"},
        {[&] { auto j = base; j["deviceProfile"] = "big"; return j.dump(); }(), "\"deviceProfile\""},
        {[&] { auto j = base; j["bundleIdentifier"] = "a/b"; return j.dump(); }(), "\"bundleIdentifier\""},
        {[&] { auto j = base; j["requestSigningKey"] = "0123456789"; return j.dump(); }(), "\"requestSigningKey\""},
    };
    auto file = dir_ / "bad.json";
    for (const auto& c : cases) {
        write(file, c.text);
        auto s = Settings::loadFile(file);
        ASSERT_FALSE(s) << c.text;
        EXPECT_NE(s.error().find(c.message), std::string::npos) << s.error();
        EXPECT_NE(s.error().find(file.string()), std::string::npos) << s.error();
    }
    auto missing = Settings::loadFile(dir_ / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot be read"), std::string::npos);
}

TEST_F(AppLaunchTest, LaunchRunsItsStepsInOrder) {
    std::vector<std::string> calls;
    AppDelegate delegate(defaultsFile(), recording(calls));
    auto result = delegate.launch(core::Json{{"url", "com.pictora.editor://open?from=x"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(calls, (std::vector<std::string>{"notificationDelegate", "configureAnalytics", "theme",
                                               "userIdentifier", "tools", "imageCache", "photoNumbers",
                                               "link com.pictora.editor://open?from=x launch", "aiCore",
                                               "foreground"}));
    EXPECT_EQ(GlobalKeeper::shared().customUserId, "install-1");
    EXPECT_EQ(defaults().string("customUserId"), "install-1");
    EXPECT_EQ(EventsModule::shared().apiUserId, "install-1");
    ASSERT_TRUE(analytics);
    EXPECT_EQ(analytics->productAnalyticsKey, delegate.settings().analytics.productAnalyticsKey);
    // The bundled backend file, with the settings' server filled in.
    auto backend = services::BackendOptions::fromFile(analytics->backendSettingsPath);
    ASSERT_TRUE(backend) << analytics->backendSettingsPath;
    EXPECT_EQ(backend->remoteConfigURL, delegate.settings().server + "/remote-config/config.json");
    EXPECT_EQ(backend->documentStoreURL, delegate.settings().server + "/documents");
    EXPECT_EQ(analytics->social.displayName, "Pictr");
    EXPECT_FALSE(analytics->sessionRecordingAppKey);
    EXPECT_FALSE(analytics->inDebugMode);
    EXPECT_EQ(analytics->environment, "prod");

    // A later link is not a launch link.
    delegate.openURL(*core::URL::parse("com.pictora.editor://again"));
    EXPECT_EQ(calls.back(), "link com.pictora.editor://again later");
}

TEST_F(AppLaunchTest, QuittingWritesTheDefaultsAFailedWriteLeftOut) {
    auto delegate = std::make_shared<AppDelegate>(defaultsFile(), LaunchServices{});
    ui::Application::shared().setDelegate(delegate);
    // The defaults' folder is a file for a while: the change is held in memory only.
    const auto folder = dir_ / "later";
    write(folder, "in the way");
    core::UserDefaults::setStandard(core::UserDefaults(folder / "defaults.plist"));
    ::testing::internal::CaptureStderr();
    defaults().set("draftPhotoNumber", 3);
    ::testing::internal::GetCapturedStderr();
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);

    ui::terminateApplication();
    clock.runUntilIdle();
    std::ifstream in(folder / "defaults.plist");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("draftPhotoNumber"), std::string::npos) << "the delegate flushed on termination";
}

TEST_F(AppLaunchTest, LaunchOptionsWithoutAUsableURLRouteNothing) {
    for (auto options : {core::Json{{"url", 5}}, core::Json{{"other", "a://b"}}, core::Json{{"url", "no scheme"}}}) {
        std::vector<std::string> calls;
        AppDelegate delegate(defaultsFile(), recording(calls));
        ASSERT_TRUE(delegate.launch(options));
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("link"); }), 0)
            << options.dump();
    }
}

TEST_F(AppLaunchTest, MissingBackendSettingsStopTheLaunchAtAnalytics) {
    std::vector<std::string> calls;
    auto settings = defaultsFile();
    settings.analytics.backendSettingsFile = "absent.json";
    AppDelegate delegate(settings, recording(calls));
    delegate.didFinishLaunching();
    ASSERT_TRUE(delegate.launchError());
    EXPECT_NE(delegate.launchError()->find("absent.json"), std::string::npos);
    EXPECT_EQ(calls, (std::vector<std::string>{"notificationDelegate"}));
}

TEST_F(AppLaunchTest, SessionRecordingSampleIsDrawnOncePerDeviceInTheRegion) {
    std::vector<std::string> calls;
    AppDelegate delegate(defaultsFile(), recording(calls));
    // Outside the region nothing is drawn or stored.
    EXPECT_FALSE(delegate.isSessionRecordingUser());
    EXPECT_FALSE(defaults().value("uxCamUserNumber"));
    region = "US";
    draw = 0;
    EXPECT_TRUE(delegate.isSessionRecordingUser());
    EXPECT_EQ(defaults().integer("uxCamUserNumber"), 1);
    draw = 1;
    EXPECT_TRUE(delegate.isSessionRecordingUser());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw"), 1);

    for (std::int64_t stored : {2, 7, -1}) {
        GlobalKeeper::shared().uxCamUserNumber = stored;
        EXPECT_FALSE(delegate.isSessionRecordingUser()) << stored;
        EXPECT_EQ(defaults().integer("uxCamUserNumber"), 2);
    }
    GlobalKeeper::shared().uxCamUserNumber = 0;
    EXPECT_FALSE(delegate.isSessionRecordingUser());
    EXPECT_EQ(GlobalKeeper::shared().uxCamUserNumber, 2);

    GlobalKeeper::shared().uxCamUserNumber = 1;
    std::vector<std::string> launchCalls;
    AppDelegate recorded(defaultsFile(), recording(launchCalls));
    ASSERT_TRUE(recorded.launch(std::nullopt));
    ASSERT_TRUE(analytics && analytics->sessionRecordingAppKey);
    EXPECT_EQ(*analytics->sessionRecordingAppKey, recorded.settings().analytics.sessionRecordingKey);
}

TEST_F(AppLaunchTest, NotificationsRouteTheirLinks) {
    std::vector<std::string> calls;
    AppDelegate delegate(defaultsFile(), recording(calls));
    int resets = 0;
    delegate.services.resetToLaunchScreen = [&] { ++resets; };
    delegate.handleRemoteNotification({{"notificationDeeplink", "com.pictora.editor://n"}});
    EXPECT_EQ(calls.back(), "link com.pictora.editor://n later");

    int completed = 0;
    calls.clear();
    delegate.handleNotificationResponse({{"other", 1}}, [&] { ++completed; });
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(calls.empty());

    // Active: the AI results flag, no reset.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    delegate.handleNotificationResponse({{"link", "com.pictora.editor://r"}}, [&] { ++completed; });
    clock.runUntilIdle();
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(DeeplinkRouter::shared().aiShowResultDeeplinked);
    EXPECT_EQ(resets, 0);

    DeeplinkRouter::shared().aiShowResultDeeplinked = false;
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
    delegate.handleNotificationResponse({{"link", "com.pictora.editor://r"}}, [&] { ++completed; });
    EXPECT_EQ(resets, 0); // posted, not run in the callback
    clock.runUntilIdle();
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(DeeplinkRouter::shared().aiShowResultDeeplinked);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
}

TEST_F(AppLaunchTest, ASecondStartHandsItsLinkToTheRunningOne) {
    auto socket = dir_ / "app.sock";
    EXPECT_FALSE(SingleInstance::sendToRunning(socket, "x://nobody"));
    std::vector<std::string> received;
    auto running = SingleInstance::acquire(socket, [&](const std::string& link) { received.push_back(link); });
    ASSERT_TRUE(running) << running.error();
    auto second = SingleInstance::acquire(socket, nullptr);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another instance"), std::string::npos);

    std::string big = "com.pictora.editor://share?imageData=" + std::string(300000, 'A');
    EXPECT_TRUE(SingleInstance::sendToRunning(socket, "com.pictora.editor://open?from=2nd"));
    EXPECT_TRUE(SingleInstance::sendToRunning(socket, big));
    EXPECT_TRUE(SingleInstance::sendToRunning(socket, "")); // a start without a link
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], "com.pictora.editor://open?from=2nd");
    EXPECT_EQ(received[1], big);
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    running->reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(SingleInstance::sendToRunning(socket, "x://after"));
}

TEST_F(AppLaunchTest, AStaleSocketIsTakenOver) {
    auto socket = dir_ / "stale.sock";
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket));
    auto taken = SingleInstance::acquire(socket, nullptr);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error());
}

TEST_F(AppLaunchTest, DesktopEntryRegistersTheScheme) {
    ScopedEnv env("XDG_DATA_HOME", (dir_ / "data").string());
    auto entry = writeDesktopEntry("com.pictora.editor", "Pictora", "/opt/my apps/Pictora");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(*entry, dir_ / "data/applications/com.pictora.editor.desktop");
    std::ifstream in(*entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("MimeType=x-scheme-handler/com.pictora.editor;\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/my apps/Pictora\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
}

// The desktop's tool runs only while the user's list does not already name the entry.
TEST_F(AppLaunchTest, LinkHandlerAsksTheDesktopOnlyWhenNotAlreadyDefault) {
    const auto bin = dir_ / "bin", log = dir_ / "xdg-mime.log";
    std::filesystem::create_directories(bin);
    write(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").string());
    std::filesystem::create_directories(dir_ / "config");
    const std::string id = "com.pictora.editor";
    struct Case {
        const char* list;
        bool asks;
    } cases[] = {
        {nullptr, true},
        {"[Default Applications]\nx-scheme-handler/com.pictora.editor=com.pictora.editor.desktop\n", false},
        {"[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/com.pictora.editor=com.pictora.editor.desktop;other.desktop;\n", false},
        {"[Default Applications]\nx-scheme-handler/com.pictora.editor=other.desktop;com.pictora.editor.desktop;\n", true},
        {"[Added Associations]\nx-scheme-handler/com.pictora.editor=com.pictora.editor.desktop;\n", true},
        {"[Default Applications]\nx-scheme-handler/com.pictora.editor.beta=com.pictora.editor.desktop\n", true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(log);
        std::filesystem::remove(dir_ / "config/mimeapps.list");
        if (c.list)
            write(dir_ / "config/mimeapps.list", c.list);
        EXPECT_TRUE(registerLinkHandler(id, "Pictora", "/opt/Pictora")) << (c.list ? c.list : "no list");
        EXPECT_EQ(std::filesystem::exists(log), c.asks) << (c.list ? c.list : "no list");
    }
    std::ifstream asked(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(asked), {}),
              "default com.pictora.editor.desktop x-scheme-handler/com.pictora.editor\n");
}

TEST_F(AppLaunchTest, BackendSettingsMayBeNamedByPath) {
    std::vector<std::string> calls;
    auto settings = defaultsFile();
    auto backend = dir_ / "backend.json";
    write(backend, R"({"PROJECT_ID": "other"})");
    settings.analytics.backendSettingsFile = backend.string();
    AppDelegate delegate(settings, recording(calls));
    ASSERT_TRUE(delegate.launch(std::nullopt));
    EXPECT_EQ(analytics->backendSettingsPath, backend.string());
}

TEST_F(AppLaunchTest, EveryLaunchEmptiesTheImageCache) {
    auto& cache = imagecache::ImageCache::shared();
    auto image = gfx::decodeImage(core::dataFromString(std::string(std::istreambuf_iterator<char>(
        *std::make_unique<std::ifstream>(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/coffee.png",
                                         std::ios::binary)), {})));
    ASSERT_TRUE(image);
    cache.store(*image, std::nullopt, "launch-test", imagecache::ImageCacheType::memory);
    ASSERT_TRUE(cache.imageFromMemoryCache("launch-test"));
    std::vector<std::string> calls;
    auto services = recording(calls);
    services.configureImageCache = LaunchServices::standard().configureImageCache;
    AppDelegate delegate(defaultsFile(), services);
    ASSERT_TRUE(delegate.launch(std::nullopt));
    EXPECT_FALSE(cache.imageFromMemoryCache("launch-test"));
}
