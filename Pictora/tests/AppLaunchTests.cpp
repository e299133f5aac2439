/*
 * Checks application start-up by its visible effects: reading settings, running the launch steps,
 * passing a second start's link to the running instance, and registering the desktop link handler.
 * A fixture supplies fake launch services that append a name to a list, so the order of steps can
 * be compared as plain text. Other tests run real programs with a hand-built environment and read
 * what these leave in files. Much of the state involved is process-wide (defaults, keeper, router,
 * environment variables), so the order of set-up lines and the extent of each ScopedEnv block
 * decide what the code under test sees.
 */
#include "Intruder.hpp"
#include "ScopedEnv.hpp"
#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/App/SingleInstance.hpp"
#include "core/FileLocations.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageCache.hpp"
#include "services/Backend.hpp"
#include "ui/Screen.hpp"
#include "ui/Termination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

extern char** environ;

using namespace Pictora;
using shelltest::ScopedEnv;
using shelltest::ShellTest;

namespace {

// Resolved against the source folder fixed at compile time, so the working directory does not
// matter but the source tree has to be present when the tests run.
std::filesystem::path bundledSettings() {
    return std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json";
}

// Runs a program with exactly `env` and waits for it; its exit code, -1 when it did not exit.
int runWith(std::vector<std::string> argv, std::vector<std::string> env, const std::filesystem::path& output) {
    // posix_spawnp takes null-terminated arrays of mutable char pointers, which here point into
    // the strings of argv and env. Both are taken by value, so the text stays alive and writable
    // until the function returns; neither vector may change once its pointers are collected.
    std::vector<char*> args, envp;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the file first and standard error is then duplicated from it,
    // so the two actions must stay in this order. Appending lets several runs share one file,
    // which keeps earlier output at hand for a failure message.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait with EINTR; repeating it makes sure the child is reaped and
    // status is filled in before it is decoded.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1, the same as a failed spawn, so
    // callers that compare with 0 treat both as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This process's environment without the variables named.
std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        // The equals sign is part of the comparison and the match starts at the beginning of the
        // entry. Leaving out DISPLAY drops "DISPLAY=:0" but keeps "WAYLAND_DISPLAY=wayland-0", so
        // a caller that wants both gone has to name both.
        if (std::none_of(names.begin(), names.end(),
                         [&](std::string_view name) { return entry.starts_with(std::string(name) + "="); }))
            out.emplace_back(entry);
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a program that wrote nothing shows up
// as a text mismatch in the calling test.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the values the fake services report and the analytics configuration they capture. The
// services refer back to these members, so a test can change region or draw between two calls on
// the same delegate.
class AppLaunchTest : public ShellTest {
protected:
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anyone reads it. Scripts written this way depend on that too, since Linux refuses to execute
    // a file that is still open for writing.
    void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
    // Parses the bundled file anew on each call, so a test may change its copy freely. The result
    // is dereferenced without a check, which makes a valid bundled file a precondition of nearly
    // every test here.
    Settings defaultsFile() { return *Settings::loadFile(bundledSettings()); }

    // Records every service call in order.
    LaunchServices recording(std::vector<std::string>& calls) {
        // The lambdas hold calls by reference and the fixture by pointer, so both must outlive the
        // delegate that receives these services.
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
        s.handleLink = [&](std::shared_ptr<const std::string> link, bool fromLaunch) {
            calls.push_back("link " + *link + (fromLaunch ? " launch" : " later"));
        };
        s.startAICore = [&] { calls.push_back("aiCore"); };
        s.applicationWillEnterForeground = [&] { calls.push_back("foreground"); };
        // Leaves no entry in calls, so the expected lists say nothing about how often the region
        // is asked for.
        s.regionCode = [this] { return region; };
        s.coinFlip = [&] {
            calls.push_back("draw");
            return draw;
        };
        return s;
    }

    // Stays empty until configureAnalytics is called, so its presence shows that a launch got as
    // far as that step.
    std::optional<LaunchAnalyticsConfiguration> analytics;
    // Lies outside the region where sessions are sampled, so an ordinary launch draws nothing; the
    // sampling test switches to "US".
    std::optional<std::string> region = "DE";
    // What coinFlip returns: 0 puts the device in the recording sample, 1 leaves it out.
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
    // Keys are checked by length only, so exchanging one for another of equal length passes while
    // a cut or padded one fails.
    EXPECT_EQ(s.analytics.productAnalyticsKey.size(), 32u);
    EXPECT_EQ(s.analytics.attributionDevKey.size(), 22u);
    EXPECT_EQ(s.analytics.social.appId.size(), 16u);
    EXPECT_EQ(s.analytics.sessionRecordingKey.size(), 15u);
    EXPECT_EQ(s.analytics.social.displayName, "Pictr");

    // Copies the settings into process-wide objects; the checks that follow read those shared
    // objects and compare them with s.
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
    // The prod and dev sets must carry the same hosts and key, so the chosen environment does not
    // change which server is contacted.
    for (const auto* set : {&hosts.prod, &hosts.dev}) {
        EXPECT_EQ(set->contentHost, s.contentHost);
        EXPECT_EQ(set->eventsHost, s.eventsHost);
        EXPECT_EQ(set->platformHost, s.platformHost);
        EXPECT_EQ(set->eventsApiKey, s.eventsApiKey);
    }
    EXPECT_FALSE(QuorUtils::QRVUtils::shared().apiKey()) << "the bundled settings sign nothing";
}

TEST_F(AppLaunchTest, PictoraConfigNamesAnotherFile) {
    // istreambuf_iterator needs a non-const lvalue stream, which a temporary ifstream is not.
    // Dereferencing the unique_ptr gives one, and it lives until the end of the full expression,
    // after the text has been read.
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
    // After the first two texts, which are no settings object at all, each case changes one key in
    // a fresh copy of valid settings, so the error can only come from that key. Nested keys are
    // reported with a dotted path: erasing productAnalyticsKey inside analytics must name
    // "analytics.productAnalyticsKey".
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
        // The message has to name the file as well as the problem, because PICTORA_CONFIG can make
        // the settings come from some other place.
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
    // The whole list is compared, so an added, repeated or reordered step fails just as a missing
    // one does. No "draw" appears, because region is "DE" and nothing is drawn there.
    EXPECT_EQ(calls, (std::vector<std::string>{"notificationDelegate", "configureAnalytics", "theme",
                                               "userIdentifier", "tools", "imageCache", "photoNumbers",
                                               "link com.pictora.editor://open?from=x launch", "aiCore",
                                               "foreground"}));
    // The one identifier returned by the service has to reach three places: the keeper, the stored
    // defaults and the events module.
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
    // The device is outside the sampled region, so the launch passes no recording key on, although
    // the settings hold one.
    EXPECT_FALSE(analytics->sessionRecordingAppKey);
    EXPECT_FALSE(analytics->inDebugMode);
    EXPECT_EQ(analytics->environment, "prod");

    // A later link is not a launch link.
    delegate.openURL(*core::URL::parse("com.pictora.editor://again"));
    EXPECT_EQ(calls.back(), "link com.pictora.editor://again later");
}

TEST_F(AppLaunchTest, QuittingWritesTheDefaultsAFailedWriteLeftOut) {
    // Empty services are enough, since this test does not launch; the delegate only has to react
    // to termination.
    auto delegate = std::make_shared<AppDelegate>(defaultsFile(), LaunchServices{});
    ui::Application::shared().setDelegate(delegate);
    // The defaults' folder is a file for a while: the change is held in memory only.
    const auto folder = dir_ / "later";
    write(folder, "in the way");
    core::UserDefaults::setStandard(core::UserDefaults(folder / "defaults.plist"));
    ::testing::internal::CaptureStderr();
    defaults().set("draftPhotoNumber", 3);
    ::testing::internal::GetCapturedStderr();
    // With the obstacle gone the same path can be written. Nothing changes the defaults from here
    // on, so finding the key in the file proves that termination wrote the value held in memory.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);

    ui::terminateApplication();
    // Lets work queued by the termination run before the file is read.
    clock.runUntilIdle();
    std::ifstream in(folder / "defaults.plist");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("draftPhotoNumber"), std::string::npos) << "the delegate flushed on termination";
}

TEST_F(AppLaunchTest, LaunchOptionsWithoutAUsableURLRouteNothing) {
    // Three ways to have no usable link: a value that is not text, no "url" key, and text without
    // a scheme. None of them may make the launch fail.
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
    // Here the failure is read back through launchError(), whereas launch() hands it to its
    // caller.
    delegate.didFinishLaunching();
    ASSERT_TRUE(delegate.launchError());
    EXPECT_NE(delegate.launchError()->find("absent.json"), std::string::npos);
    // configureAnalytics is absent, so the missing file is noticed before that service is called,
    // and none of the later steps run.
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
    // A draw of 0 selects the device, and the choice is stored as 1.
    EXPECT_TRUE(delegate.isSessionRecordingUser());
    EXPECT_EQ(defaults().integer("uxCamUserNumber"), 1);
    // Changing the draw must have no effect now: the stored 1 answers the question, and the count
    // below confirms that the coin was flipped only once.
    draw = 1;
    EXPECT_TRUE(delegate.isSessionRecordingUser());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw"), 1);

    // These stored numbers all mean "not selected" and are brought to the one value 2, so 7 and -1
    // do not survive the call.
    for (std::int64_t stored : {2, 7, -1}) {
        GlobalKeeper::shared().uxCamUserNumber = stored;
        EXPECT_FALSE(delegate.isSessionRecordingUser()) << stored;
        EXPECT_EQ(defaults().integer("uxCamUserNumber"), 2);
    }
    // Zero means that nothing has been drawn yet, so the coin decides again. draw is still 1 from
    // above, which leaves the device out and stores 2.
    GlobalKeeper::shared().uxCamUserNumber = 0;
    EXPECT_FALSE(delegate.isSessionRecordingUser());
    EXPECT_EQ(GlobalKeeper::shared().uxCamUserNumber, 2);

    // With 1 stored and the region still "US", a launch has to pass the recording key on. The
    // first delegate was not launched, so analytics can only have been filled by this one.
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
    // Set after construction, which works because the delegate calls through its own services
    // member.
    delegate.services.resetToLaunchScreen = [&] { ++resets; };
    // A remote notification carries its link under "notificationDeeplink", while the responses
    // further down carry theirs under "link".
    delegate.handleRemoteNotification({{"notificationDeeplink", "com.pictora.editor://n"}});
    EXPECT_EQ(calls.back(), "link com.pictora.editor://n later");

    int completed = 0;
    calls.clear();
    // A response without a link routes nothing, but its completion handler must still run exactly
    // once.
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

    // The router is shared by the whole process, so the flag left by the active case is cleared by
    // hand; otherwise the final check would see the old value.
    DeeplinkRouter::shared().aiShowResultDeeplinked = false;
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
    delegate.handleNotificationResponse({{"link", "com.pictora.editor://r"}}, [&] { ++completed; });
    EXPECT_EQ(resets, 0); // posted, not run in the callback
    clock.runUntilIdle();
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(DeeplinkRouter::shared().aiShowResultDeeplinked);
    // The application state is process-wide too and is put back to active for whatever runs next.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
}

TEST_F(AppLaunchTest, ASecondStartHandsItsLinkToTheRunningOne) {
    auto socket = dir_ / "app.sock";
    // Nothing exists at the path yet; "nobody" is the answer that tells a start to become the
    // application itself.
    EXPECT_EQ(SingleInstance::sendToRunning(socket, "x://nobody"), SingleInstance::HandOver::nobody);
    std::vector<std::string> received;
    auto running = SingleInstance::acquire(socket, [&](const std::string& link) { received.push_back(link); });
    ASSERT_TRUE(running) << running.error();
    auto second = SingleInstance::acquire(socket, nullptr);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another instance"), std::string::npos);

    // At more than 300000 bytes the link cannot be counted on to arrive in one read, so the
    // receiver has to gather the pieces until the sender has finished.
    std::string big = "com.pictora.editor://share?imageData=" + std::string(300000, 'A');
    EXPECT_EQ(SingleInstance::sendToRunning(socket, "com.pictora.editor://open?from=2nd"),
              SingleInstance::HandOver::delivered);
    EXPECT_EQ(SingleInstance::sendToRunning(socket, big), SingleInstance::HandOver::delivered);
    EXPECT_EQ(SingleInstance::sendToRunning(socket, ""), SingleInstance::HandOver::delivered); // a start without a link
    // Three hand-overs were acknowledged but two entries are expected, because a start without a
    // link does not reach the handler.
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], "com.pictora.editor://open?from=2nd");
    EXPECT_EQ(received[1], big);
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    // Destroying the instance must also remove its socket file, after which a later start is told
    // that nobody is running.
    running->reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(SingleInstance::sendToRunning(socket, "x://after"), SingleInstance::HandOver::nobody);
}

TEST_F(AppLaunchTest, AStaleSocketIsTakenOver) {
    auto socket = dir_ / "stale.sock";
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating null have to fit into sun_path, 108 bytes on Linux, so the test
    // folder's path must be short.
    std::strcpy(addr.sun_path, socket.c_str());
    // bind creates the socket file, and closing the descriptor does not delete it. What remains is
    // a path that exists but refuses connections, unlike that of a live instance, for which
    // acquire fails.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket));
    auto taken = SingleInstance::acquire(socket, nullptr);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error());
}

// A start that finds the data folder's lock held while nothing listens yet (its holder
// is still starting) hands its link over once the holder listens, and runs itself when
// the holder goes without ever listening.
TEST_F(AppLaunchTest, AStartWaitsForTheDataFoldersHolderToListenOrGo) {
    const auto folder = dir_ / "data", socket = dir_ / "app.sock";
    {
        // The two locks compete although they belong to one process, so the second can play a
        // later start. holder must be declared first to be the one that gets the lock.
        DataFolderLock holder(folder), later(folder);
        ASSERT_TRUE(holder.held());
        ASSERT_TRUE(later.heldElsewhere());
        // handOver blocks until someone listens or the lock is free, so it runs on its own thread
        // while this one starts to listen. It may begin before or after acquire; both orders must
        // end in delivered.
        auto handing =
            std::async(std::launch::async, [&] { return SingleInstance::handOver(later, socket, "x://a", {}); });
        auto running = SingleInstance::acquire(socket, nullptr);
        ASSERT_TRUE(running) << running.error();
        EXPECT_EQ(handing.get(), SingleInstance::HandOver::delivered);
        // Having delivered its link, the later start has nothing left to run and must not own the
        // data folder.
        EXPECT_FALSE(later.held());
    }
    // Kept behind a pointer so that the lock can be released in the middle of the test. The
    // listener from the first half ended with its block, so nobody will ever answer on the socket.
    auto holder = std::make_unique<DataFolderLock>(folder);
    DataFolderLock later(folder);
    auto handing = std::async(std::launch::async, [&] { return SingleInstance::handOver(later, socket, "x://b", {}); });
    holder.reset();
    EXPECT_EQ(handing.get(), SingleInstance::HandOver::nobody);
    // "nobody" comes together with the lock, so the start can go on as the application without
    // another one taking the folder in between.
    EXPECT_TRUE(later.held());
}

// The entries as the application and install-desktop write them, run by the
// desktop's own xdg-open (no desktop environment), wherever the programs are.
TEST_F(AppLaunchTest, TheDesktopsOwnOpenerRunsTheEntriesWhereverTheProgramsAre) {
    const std::string id = "com.pictora.editor";
    const std::string link = id + "://pictora?showResult=1";
    const auto started = dir_ / "started.txt", output = dir_ / "output.txt";
    // The second name holds spaces, a quote, a dollar sign and parentheses, each of which has to
    // come through the quoting in the desktop entry unchanged; "$HOME" must not be expanded.
    for (std::string folder : {"build", "my builds/it's $HOME (2)"}) {
        SCOPED_TRACE(folder);
        const auto home = dir_ / "home", build = dir_ / folder;
        // Entries and default choices from the previous round would otherwise answer for this one.
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        // Stand-ins for the two programs, writing down how they were started.
        for (auto [program, name] : {std::pair{"Pictora/Pictora", "Pictora"},
                                     {"PictoraShareExtension/PictoraShareExtension", "extension"}}) {
            std::filesystem::create_directories((build / program).parent_path());
            // printf repeats its format for each argument, so a start with one link writes the
            // program's name and then the link, each on its own line. The quoted "$@" keeps a path
            // with spaces as a single argument.
            write(build / program,
                  std::string("#!/bin/sh\nprintf '%s\\n' ") + name + " \"$@\" > '" + started.string() + "'\n");
            std::filesystem::permissions(build / program, std::filesystem::perms::owner_all);
        }
        // A HOME of its own and no desktop environment: xdg-open's generic mode.
        const std::vector<std::string> env{"PATH=" + std::string(std::getenv("PATH")), "HOME=" + home.string(),
                                           "DISPLAY=:0"};
        // Deletes the previous record first, so the text returned belongs to this run and is empty
        // when no program was started.
        auto open = [&](const std::string& target) {
            std::filesystem::remove(started);
            EXPECT_EQ(runWith({"xdg-open", target}, env, output), 0) << readText(output);
            return readText(started);
        };
        ASSERT_EQ(runWith({"bash", std::string(PICTORA_SOURCE_DIR) + "/scripts/install-desktop", build.string()}, env,
                          output),
                  0)
            << readText(output);
        EXPECT_EQ(open(link), "Pictora\n" + link + "\n");
        // "Open With" → "Edit in Pictora", the person's choice for pictures.
        const auto photo = home / "my photo (1).png";
        std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/coffee.png", photo);
        ASSERT_EQ(runWith({"xdg-mime", "default", id + ".share.desktop", "image/png"}, env, output), 0);
        EXPECT_EQ(open(photo.string()), "extension\n" + photo.string() + "\n");

        // The application writes the same entry, which runs without install-desktop too.
        const auto written = readText(home / ".local/share/applications" / (id + ".desktop"));
        EXPECT_NE(written.find("MimeType=x-scheme-handler/com.pictora.editor;\n"), std::string::npos);
        // Removes what install-desktop put there, so the last open can only be served by the entry
        // that writeDesktopEntry creates.
        std::filesystem::remove_all(home / ".local/share");
        {
            // writeDesktopEntry runs in this process and not in a child, so HOME has to be changed
            // here; with XDG_DATA_HOME unset the entry goes below that home.
            ScopedEnv ownHome("HOME", home.string());
            ScopedEnv data("XDG_DATA_HOME", nullptr);
            auto entry = writeDesktopEntry(id, "Pictora", build / "Pictora/Pictora");
            ASSERT_TRUE(entry) << entry.error();
            // The script and the application must produce identical text, so a change to one of
            // them needs the same change in the other.
            EXPECT_EQ(readText(*entry), written);
        }
        EXPECT_EQ(open(link), "Pictora\n" + link + "\n");
    }
}

// A start from a shell with another runtime folder, or none, finds the running
// application of the same user and data.
TEST_F(AppLaunchTest, AStartWithAnotherRuntimeFolderHandsItsLinkToTheRunningOne) {
    const std::string id = "com.pictora.editor";
    for (auto sub : {"data", "run", "other-run", "tmp"})
        std::filesystem::create_directories(dir_ / sub);
    ::chmod((dir_ / "run").c_str(), 0700);
    ::chmod((dir_ / "other-run").c_str(), 0700);
    // Stays set for the whole test because the rendezvous name depends on the data folder; the
    // runtime folder is set only while the first instance starts.
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").string());
    ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
    std::vector<std::string> received;
    std::unique_ptr<SingleInstance> running;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_ / "run").string());
        auto socket = SingleInstance::socketPath(id);
        ASSERT_TRUE(socket) << socket.error();
        // The socket path follows XDG_RUNTIME_DIR, but the rendezvous name does not. Listening
        // under both lets a start with a different runtime folder find this instance.
        auto acquired = SingleInstance::acquire(
            *socket, [&](const std::string& link) { received.push_back(link); }, SingleInstance::rendezvousName(id));
        ASSERT_TRUE(acquired) << acquired.error();
        // Moves ownership out of the block, so the instance goes on listening after its runtime
        // folder variable is gone.
        running = std::move(*acquired);
    }
    // The program itself; without a display it could not become a second application.
    const std::string program = std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora";
    // Copied while XDG_DATA_HOME and TMPDIR are set above, so the spawned program uses the test's
    // data folder and arrives at the same rendezvous name.
    auto env = environmentWithout({"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(runWith({program, id + "://pictora?from=none"}, env, dir_ / "output.txt"), 0) << readText(dir_ / "output.txt");
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "other-run").string());
    EXPECT_EQ(runWith({program, id + "://pictora?from=other"}, env, dir_ / "output.txt"), 0) << readText(dir_ / "output.txt");
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    // runWith returns only when its program has exited, so the links arrive in the order of the
    // two starts.
    EXPECT_EQ(received, (std::vector<std::string>{id + "://pictora?from=none", id + "://pictora?from=other"}));

    // Another data folder is another application's.
    const auto name = SingleInstance::rendezvousName(id);
    ScopedEnv otherData("XDG_DATA_HOME", (dir_ / "tmp").string());
    EXPECT_NE(SingleInstance::rendezvousName(id), name);
}

TEST_F(AppLaunchTest, FoldersAnotherUserMadeInTheSharedTemporaryFolderAreNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user is played by root's child";
    // The link carries a token so that the final check on what the other user received stands for
    // something that must not leak.
    const std::string id = "com.pictora.editor", secret = id + "://secret-link?token=abc123";
    const std::string uid = std::to_string(::geteuid());
    // A temporary folder shared as /tmp is, and a file of the victim's.
    const auto shared = dir_ / "tmp";
    // Mode 01777 lets every user create entries while the sticky bit restricts who may remove
    // them. dir_ gets 0755 so that the other user can pass through it to the shared folder.
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    ::chmod(dir_.c_str(), 0755);
    const auto victimFile = dir_ / "notes.txt";
    write(victimFile, "mine");
    ::chmod(victimFile.c_str(), 0600);
    auto settings = defaultsFile();
    settings.server = "http://127.0.0.1:9";
    const auto backend = dir_ / "backend.json";
    write(backend, R"({"API_KEY": "key-123", "URL": "${server}/v1"})");
    // Where the filled settings would go, as a probe in a folder of the test's own shows.
    std::filesystem::path probe;
    {
        std::filesystem::create_directories(dir_ / "probe");
        ScopedEnv tmp("TMPDIR", (dir_ / "probe").string());
        auto filled = settings.expandedFile(backend);
        ASSERT_TRUE(filled) << filled.error();
        probe = *filled;
    }
    // Both folders lie in the shared folder and carry this user's id, for example "pictora-0" for
    // root, so the other user can occupy them beforehand.
    const auto settingsFolder = shared / (core::applicationName() + "-" + uid);
    const auto socket = shared / ("pictora-" + uid) / (id + ".sock");

    ScopedEnv tmp("TMPDIR", shared.string());
    // Without a runtime folder the socket path falls back to the shared temporary folder, which is
    // the case to be tested.
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").string());
    const auto rendezvous = SingleInstance::rendezvousName(id);
    // Has to be in place before the application first uses the shared folder. Only the file name
    // is taken from the probe, as its folder belonged to a different TMPDIR.
    Intruder intruder(settingsFolder,
                      {probe.filename().string(), probe.filename().string() + "." + std::to_string(::getpid())},
                      victimFile, socket, rendezvous);
    ASSERT_TRUE(intruder.ready());

    // The filled settings: in a folder of this user's alone, readable by this user alone.
    auto filled = settings.expandedFile(backend);
    ASSERT_TRUE(filled) << filled.error();
    EXPECT_EQ(readText(victimFile), "mine");
    // An occupied folder is passed over in favour of another one, so filling the settings still
    // succeeds.
    EXPECT_NE(filled->parent_path(), settingsFolder);
    EXPECT_NE(readText(*filled).find("http://127.0.0.1:9/v1"), std::string::npos);
    struct stat folder{}, file{};
    // lstat does not follow symbolic links, so a link at either path would be judged as a link and
    // not by the target's owner and mode.
    ASSERT_EQ(::lstat(filled->parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::lstat(filled->c_str(), &file), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    // A later start neither takes the intruder's folder nor hands the link to its listeners.
    auto path = SingleInstance::socketPath(id);
    // Unlike the filled settings, the socket path has no substitute: the call fails and says that
    // the folder is another user's.
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find("another user"), std::string::npos) << path.error();
    // Someone does listen at these addresses, but under a different user id, and that has to count
    // as nobody.
    EXPECT_EQ(SingleInstance::sendToRunning(socket, secret, rendezvous), SingleInstance::HandOver::nobody);

    // The application runs without the name the intruder holds, and takes links from this user only.
    std::filesystem::create_directories(dir_ / "run");
    // Once acquired, the folder and the socket are opened to everyone. File permissions then
    // cannot be what refuses the other user; the listener has to check who connects.
    const auto own = dir_ / "run/app.sock";
    std::vector<std::string> received;
    auto running = SingleInstance::acquire(
        own, [&](const std::string& link) { received.push_back(link); }, rendezvous);
    ASSERT_TRUE(running) << running.error();
    ::chmod((dir_ / "run").c_str(), 0755);
    ::chmod(own.c_str(), 0777);
    // The other user hands a link over as a start would, without asking who listens.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, own.c_str(), own.string().size() + 1);
    // Built before the fork, so the child needs little more than system calls; another thread
    // could hold the allocator's lock at the moment of forking.
    const std::string foreign = id + "://from-another-user";
    pid_t other = ::fork();
    // The child reports by exit code: 0 when its link was not acknowledged, 1 when it was, 2 when
    // changing user failed and 3 when it could not connect. Only 0 passes, so a broken set-up is
    // not mistaken for a refusal.
    if (other == 0) {
        // The group ids go first, because a process that has given up root may no longer change
        // them.
        if (::setresgid(Intruder::kUid, Intruder::kUid, Intruder::kUid) != 0 ||
            ::setresuid(Intruder::kUid, Intruder::kUid, Intruder::kUid) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        // The listener may close the connection early; without MSG_NOSIGNAL the resulting SIGPIPE
        // would kill the child before it could report an exit code.
        [[maybe_unused]] auto n = ::send(fd, foreign.data(), foreign.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);
    }
    int status = -1;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user's link was taken: " << status;
    EXPECT_EQ(SingleInstance::sendToRunning(own, id + "://own"), SingleInstance::HandOver::delivered);
    ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
    // Comparing the whole list shows both that this user's link still gets through and that the
    // other user's did not arrive before it.
    EXPECT_EQ(received, std::vector<std::string>{id + "://own"});

    EXPECT_EQ(intruder.received(), "");
}

// Started without HOME, the application keeps its data in the home the user database
// gives: its link handler's entry goes there too, and later starts look for it by the
// same name as with HOME set to that home.
TEST_F(AppLaunchTest, WithoutHomeTheLinkHandlerIsRegisteredInTheUsersOwnHome) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_dir);
    // Copied at once, since getpwuid returns static storage that a later call may overwrite.
    const std::filesystem::path home = user->pw_dir;
    // The process id keeps this entry apart from a real one in the user's home, which this test
    // writes to.
    const std::string id = "com.pictora.editor.test" + std::to_string(::getpid());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    std::string name;
    {
        ScopedEnv own("HOME", home.string());
        name = SingleInstance::rendezvousName(id);
    }
    ScopedEnv none("HOME", nullptr);
    EXPECT_EQ(SingleInstance::rendezvousName(id), name);

    const auto applications = home / ".local/share/applications";
    // What the test makes in the real home goes with it.
    auto made = applications;
    // Climbs to the topmost folder that does not exist yet. If ~/.local exists but ~/.local/share
    // does not, made ends as ~/.local/share, and removing it takes away everything the test
    // created.
    while (!std::filesystem::exists(made.parent_path()))
        made = made.parent_path();
    // Must be asked before the entry is written, because writing creates the folders; folders that
    // were there already are left alone at the end.
    const bool existed = std::filesystem::exists(made);
    auto entry = writeDesktopEntry(id, "Pictora", "/opt/Pictora");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(*entry, applications / (id + ".desktop"));
    EXPECT_NE(readText(*entry).find("Exec=/opt/Pictora %u\n"), std::string::npos) << readText(*entry);
    std::filesystem::remove(applications / (id + ".desktop"));
    if (!existed)
        std::filesystem::remove_all(made);
}

// The desktop's tool runs only while the user's list does not already name the entry.
TEST_F(AppLaunchTest, LinkHandlerAsksTheDesktopOnlyWhenNotAlreadyDefault) {
    const auto bin = dir_ / "bin", log = dir_ / "xdg-mime.log";
    std::filesystem::create_directories(bin);
    // Stands in for the real tool and only logs its arguments. Its folder goes to the front of
    // PATH so that it is found first.
    write(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").string());
    std::filesystem::create_directories(dir_ / "config");
    const std::string id = "com.pictora.editor";
    // A null list means that no mimeapps.list exists. The tool is skipped only when the entry
    // comes first for exactly this scheme under Default Applications: second place, Added
    // Associations, or the scheme with ".beta" appended all lead to asking.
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
        // The log's existence is what tells whether the tool ran, so the one from the previous
        // case has to go.
        std::filesystem::remove(log);
        std::filesystem::remove(dir_ / "config/mimeapps.list");
        if (c.list)
            write(dir_ / "config/mimeapps.list", c.list);
        EXPECT_TRUE(registerLinkHandler(id, "Pictora", "/opt/Pictora")) << (c.list ? c.list : "no list");
        EXPECT_EQ(std::filesystem::exists(log), c.asks) << (c.list ? c.list : "no list");
    }
    // The last case asks, so its log is still there; the single line shows that the tool ran once
    // and with which arguments.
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
    // A full path is used as it stands: the service gets this very file, which has no ${server} to
    // fill in, and not a copy.
    EXPECT_EQ(analytics->backendSettingsPath, backend.string());
}

TEST_F(AppLaunchTest, EveryLaunchEmptiesTheImageCache) {
    auto& cache = imagecache::ImageCache::shared();
    auto image = gfx::decodeImage(core::dataFromString(std::string(std::istreambuf_iterator<char>(
        *std::make_unique<std::ifstream>(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/coffee.png",
                                         std::ios::binary)), {})));
    ASSERT_TRUE(image);
    cache.store(*image, std::nullopt, "launch-test", imagecache::ImageCacheType::memory);
    // Without this check the final one would also pass if the image had never been stored.
    ASSERT_TRUE(cache.imageFromMemoryCache("launch-test"));
    std::vector<std::string> calls;
    auto services = recording(calls);
    // Only this step is the real one; the others still just record, so the emptied cache can be
    // put down to it.
    services.configureImageCache = LaunchServices::standard().configureImageCache;
    AppDelegate delegate(defaultsFile(), services);
    ASSERT_TRUE(delegate.launch(std::nullopt));
    EXPECT_FALSE(cache.imageFromMemoryCache("launch-test"));
}
