#pragma once

// The application as the program runs it, for road tests: folders of its own,
// the bundled settings pointed at a local server, and its launch.

#include "AlbumSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/Json.hpp"
#include "gfx/Codec.hpp"
#include "core/NotificationCenter.hpp"
#include "net/Reachability.hpp"
#include "net/URLSession.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushChannel.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "ThemedScreenshots.hpp"

namespace roadtest {

// The machine's network as the application's reachability test sees it.
class OneInterfaceUp : public net::NetworkInterfaceProvider {
public:
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        net::NetworkInterface wired{"eth0"};
        wired.isUp = wired.isRunning = wired.hasAddress = true;
        return std::vector{wired};
    }
};

// The first visible button in a view tree that `matches`.
inline std::shared_ptr<ui::Button> findButton(const ui::View& view, const std::function<bool(const ui::Button&)>& matches) {
    for (const auto& sub : view.subviews()) {
        if (auto button = std::dynamic_pointer_cast<ui::Button>(sub); button && !button->isHidden() && matches(*button))
            return button;
        if (auto found = findButton(*sub, matches))
            return found;
    }
    return nullptr;
}
// The first visible button of `tag` in a view tree.
inline std::shared_ptr<ui::Button> buttonTagged(const ui::View& view, int tag) {
    return findButton(view, [tag](const ui::Button& button) { return button.tag() == tag; });
}

struct Reply {
    int status = 0;
    std::string body;
};

// The bundled settings file with the server's address in place of its
// default, written into `dir`, named by PICTORA_CONFIG, loaded, made current
// and applied as the program does at start.
inline Pictora::Settings applyBundledSettings(const std::filesystem::path& dir, const std::string& server,
                                              const std::function<void(core::Json&)>& edit = {}) {
    std::ifstream bundled(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
    auto json = core::parseJson(std::string(std::istreambuf_iterator<char>(bundled), {}));
    EXPECT_TRUE(json);
    (*json)["server"] = server;
    if (edit)
        edit(*json);
    auto file = dir / "settings.json";
    std::ofstream(file) << json->dump(2);
    setenv("PICTORA_CONFIG", file.c_str(), 1);
    auto settings = Pictora::Settings::load();
    unsetenv("PICTORA_CONFIG");
    EXPECT_TRUE(settings) << settings.error();
    Pictora::Settings::setCurrent(*settings);
    settings->apply();
    return *settings;
}

class RoadTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The installation's folders: the services' state, caches and filled resource copies.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "PICTORA_PHOTO_LIBRARY"}) {
            if (const char* old = std::getenv(name))
                savedEnvironment_.emplace_back(name, old);
            else
                savedEnvironment_.emplace_back(name, std::nullopt);
            setenv(name, (dir_ / name).c_str(), 1);
        }
        net::setInterfaceProvider(std::make_shared<OneInterfaceUp>());
    }

    void TearDown() override {
        delegate_.reset();
        clock.runUntilIdle();
        QuorAnalytics::AnalyticsManager::resetShared();
        QuorAnalytics::PostLaunchHandler::resetShared();
        QuorAnalytics::RemoteConfigManager::resetShared();
        QuorAnalytics::EventManager::resetShared();
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
        QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
        services::Backend::reset();
        services::AppAnalytics::setShared(nullptr);
        services::CrashReporter::setShared(nullptr);
        services::InstallAttribution::setShared(nullptr);
        services::SocialSDK::setShared(nullptr);
        services::SessionRecording::setShared(nullptr);
        services::PushMessaging::setShared(nullptr);
        services::RemoteConfig::setShared(nullptr);
        services::DocumentStore::setShared(nullptr);
        Pictora::unregisterMainStoryboard();
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        photos::PhotoLibrary::resetShared();
        net::setInterfaceProvider(nullptr);
        ShellTest::TearDown();
        for (const auto& [name, value] : savedEnvironment_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    Pictora::Settings startWithBundledSettings(const std::string& server,
                                               const std::function<void(core::Json&)>& edit = {}) {
        return applyBundledSettings(dir_, server, edit);
    }

    // The program's launch up to its start-up services' completion.
    void launch(const Pictora::Settings& settings) {
        delegate_ = Pictora::makeApplicationDelegate(settings);
        ui::Application::shared().setDelegate(delegate_);
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
        delegate_->window = ui::Window::make(ui::Screen::main().bounds());
        delegate_->didFinishLaunching();
        ASSERT_FALSE(delegate_->launchError()) << *delegate_->launchError();
        core::lifecycle::becomeActive();
        ASSERT_TRUE(clock.runUntil([] { return QuorAnalytics::AnalyticsManager::shared().isStartupOperationsCompleted(); }));
    }

    Reply fetch(net::URLRequest request) {
        std::optional<std::expected<net::DataResponse, net::URLError>> outcome;
        net::URLSession::shared().data(std::move(request), [&](auto o) {
            dispatch::DispatchQueue::main().async([&outcome, o] { outcome = o; });
        });
        clock.runUntil([&] { return outcome.has_value(); });
        if (!outcome || !*outcome)
            return {};
        return {(*outcome)->response.statusCode, core::stringFromData((*outcome)->data)};
    }
    Reply get(const std::string& url) { return fetch(net::URLRequest(core::URL::parse(url))); }

    std::shared_ptr<Pictora::AppDelegate> delegate_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

// The program's window with the main storyboard's first screen in it, the
// clock run while its main loop works, and a finger on it.
class WindowRoadTest : public RoadTest {
protected:
    // The onboarding ran before; tracking and notifications were answered.
    void answerFirstRun() {
        Pictora::GlobalKeeper::shared().showOnboarding = true;
        core::UserDefaults::standard().set("showOnboarding", true);
        ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
        ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
    }

    void showMainRoot() {
        window_ = delegate_->window;
        navigation = Pictora::makeMainRoot();
        window_->setRootViewController(navigation);
        window_->makeKeyAndVisible();
    }

    // The program launched with `settings` up to its dashboard; `prepare` runs
    // once it has started, before the window shows its root.
    std::shared_ptr<Pictora::DashboardVC> launchToDashboard(const Pictora::Settings& settings,
                                                            const std::function<void()>& prepare) {
        launch(settings);
        if (HasFatalFailure())
            return nullptr;
        prepare();
        showMainRoot();
        std::shared_ptr<Pictora::DashboardVC> home;
        const auto shown = [&] { return (home = std::dynamic_pointer_cast<Pictora::DashboardVC>(navigation->topViewController())) != nullptr; };
        // The start-up services have answered: the launch screen's seconds
        // run on the clock alone.
        settle(200, shown);
        advance(shown);
        return home;
    }
    // The same on the bundled settings pointed at `server`.
    std::shared_ptr<Pictora::DashboardVC> launchToDashboard(const std::string& server,
                                                            const std::function<void()>& prepare = [] {}) {
        return launchToDashboard(startWithBundledSettings(server), prepare);
    }

    // Runs the clock in small steps, `advanceSteps` of them unless told.
    bool advance(const std::function<bool()>& done, int steps = 0) {
        for (int step = 0; step < (steps > 0 ? steps : advanceSteps) && !done(); ++step) {
            clock.advance(0.05);
            clock.runUntil(done, std::chrono::milliseconds(30));
            window_->layoutIfNeeded();
        }
        return done();
    }
    // The clock moved on in small steps, with no real waiting, so that the
    // screen's animations run out (or until `done`).
    void settle(int steps = 20, const std::function<bool()>& done = [] { return false; }) {
        for (int step = 0; step < steps && !done(); ++step) {
            clock.advance(0.05);
            window_->layoutIfNeeded();
        }
    }
    // A finger down and up in the middle of the view, the main loop run after each.
    void tap(const ui::View& view) {
        const gfx::Rect frame = view.convert(view.bounds(), nullptr);
        for (auto phase : {ui::TouchPhase::began, ui::TouchPhase::ended}) {
            if (phase == ui::TouchPhase::began)
                finger_ = std::make_shared<ui::Touch>();
            finger_->windowLocation = finger_->previousWindowLocation = {frame.midX(), frame.midY()};
            finger_->phase = phase;
            ui::Event event;
            event.allTouches = {finger_};
            event.timestamp = finger_->timestamp = dispatch::uptime();
            window_->sendEvent(event);
            clock.runUntilIdle();
            window_->layoutIfNeeded();
        }
    }

    // Whether a finger put on the middle of the view would touch it.
    bool touchable(const ui::View& view) const {
        const gfx::Rect frame = view.convert(view.bounds(), nullptr);
        for (auto v = window_->hitTest({frame.midX(), frame.midY()}); v; v = v->superview())
            if (v.get() == &view)
                return true;
        return false;
    }
    std::filesystem::path library() const { return dir_ / "PICTORA_PHOTO_LIBRARY"; }

    // The photo folder's one portrait, a head `side` pixels square.
    void writeHeadshot(int side = 1800) {
        std::filesystem::create_directories(library());
        albumtest::writeJpeg(library() / "selfie.jpg", albumtest::headshot(side));
        photos::PhotoLibrary::resetShared();
    }
    // The album the dashboard's tool tile at `item` opens, once it lists the portrait.
    std::shared_ptr<Pictora::AlbumVC> openAlbum(Pictora::DashboardVC& home, int item) {
        std::shared_ptr<Pictora::FeaturedItemCell> entry;
        EXPECT_TRUE(advance([&] { return (entry = tile(home, item)) != nullptr; }));
        if (!entry)
            return nullptr;
        EXPECT_TRUE(touchable(*entry));
        tap(*entry);
        std::shared_ptr<Pictora::AlbumVC> album;
        EXPECT_TRUE(advance([&] {
            album = std::dynamic_pointer_cast<Pictora::AlbumVC>(navigation->topViewController());
            return album && album->viewModel()->resultAssetsToDraw.size() == 1u;
        }, 1200));
        // Its push's slide done before anything on it is tapped.
        settle();
        return album;
    }
    void tapFirstPortrait(Pictora::AlbumVC& album) {
        std::shared_ptr<ui::CollectionViewCell> cell;
        ASSERT_TRUE(advance([&] { return (cell = album.faceCollectionView->cellForItem(ui::IndexPath::forItem(0, 0))) != nullptr; }));
        EXPECT_TRUE(touchable(*cell));
        tap(*cell);
    }
    // The face studio's portrait tapped: the editor, its consent dialog agreed to.
    std::shared_ptr<Pictora::EditorVC> openPortraitInEditor(Pictora::AlbumVC& album) {
        tapFirstPortrait(album);
        std::shared_ptr<Pictora::EditorVC> editor;
        const bool asked = advance([&] {
            editor = std::dynamic_pointer_cast<Pictora::EditorVC>(navigation->topViewController());
            return editor && editor->presentedViewController();
        }, 1200);
        EXPECT_TRUE(asked) << "no consent dialog over the editor";
        if (!asked)
            return nullptr;
        // Its presentation done before the finger lands on it; the first button agrees.
        settle();
        auto agree = buttonTagged(*editor->presentedViewController()->view(), 0);
        EXPECT_TRUE(agree);
        if (!agree)
            return nullptr;
        EXPECT_TRUE(touchable(*agree));
        tap(*agree);
        return editor;
    }
    // The editor's analysis done and a filter's result shown.
    bool filterApplied(Pictora::EditorVC& editor) {
        const auto& vm = editor.viewModel();
        return advance([&] {
            return vm->processState.value() == Pictora::EditorVM::State::resultImageDownloaded && editor.progressView->isHidden();
        }, 2400);
    }

    // The dashboard's tool grid's tile of the entry at `item`.
    static std::shared_ptr<Pictora::FeaturedItemCell> tile(Pictora::DashboardVC& home, int item) {
        for (const auto& cell : home.collectionView->visibleCells())
            if (auto grid = std::dynamic_pointer_cast<Pictora::FeedFeaturedHCell>(cell))
                return std::dynamic_pointer_cast<Pictora::FeaturedItemCell>(
                    grid->collectionView->cellForItem(ui::IndexPath::forItem(item, 0)));
        return nullptr;
    }

    // The window (the program's unless told) in both themes, drawn by the desktop
    // window host, among the documented screenshots when PICTORA_UPDATE_SCREENSHOTS
    // is set, else in the test's folder; every label, icon and control measured.
    void saveScreenshot(const std::string& name, const std::shared_ptr<ui::Window>& in = nullptr) {
        auto out = std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                            : dir_;
        auto shown = in ? in : window_;
        EXPECT_TRUE(ui::testing::screenshotsLookRight(
            shown,
            [this, shown] {
                clock.runUntilIdle();
                shown->layoutIfNeeded();
            },
            out / name, showTheme));
    }

    int advanceSteps = 600;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<ui::Touch> finger_;
};

// The avatar flow's road: the job's keepers fresh around each test and the
// dashboard the program launches to.
class AvatarRoadTest : public WindowRoadTest {
protected:
    void SetUp() override {
        WindowRoadTest::SetUp();
        QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
        QuorAITrainedFlow::FaceSwapKeeper::shared().reset();
    }
    void TearDown() override {
        QuorAITrainedFlow::FaceSwapKeeper::shared().reset();
        QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(std::nullopt);
        WindowRoadTest::TearDown();
    }

    // `settle` lets the screen's animations run out afterwards.
    void tap(const ui::View& view, bool settle = true) {
        WindowRoadTest::tap(view);
        if (settle)
            WindowRoadTest::settle();
    }

    // The screen on top once it is a T, its push's slide done before anything on it is tapped.
    template <class T> std::shared_ptr<T> topAs() {
        std::shared_ptr<T> screen;
        advance([&] { return (screen = std::dynamic_pointer_cast<T>(navigation->topViewController())) != nullptr; });
        settle();
        return screen;
    }
    std::string topName() const {
        auto top = navigation->topViewController();
        return top ? top->className() : std::string();
    }

    // A job of `path` made from one selfie through the creating screen's
    // pipeline and left creating; nothing when its upload does not start.
    // The pipeline's states up to then are kept in jobStartStates.
    std::shared_ptr<QuorAITrainedFlow::UploadPhotoVM> startOneSelfieJob(QuorVestiroCore::VestiroPathType path,
                                                                        std::optional<std::string> collection) {
        using namespace QuorAITrainedFlow;
        auto library = photos::PhotoLibrary::shared().folder();
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                                   library / "selfie.png", std::filesystem::copy_options::overwrite_existing);
        auto assets = photos::PhotoLibrary::shared().pickerImageAssets();
        EXPECT_EQ(assets.size(), 1u);
        if (assets.empty())
            return nullptr;
        const auto id = assets.front().localIdentifier;
        auto& job = FaceSwapKeeper::shared();
        job.collection = std::move(collection);
        job.people = {std::make_shared<FaceSwapPerson>(
            "female", "caucasian skin",
            std::vector{photos::PhotoPickerResult{id, std::make_shared<photos::ItemProvider>(id)}}, std::vector{id},
            std::map<std::string, gfx::Size>{})};
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(path);
        auto vm = std::make_shared<UploadPhotoVM>();
        vm->pickerResults = job.people.front()->photoPickerResults;
        jobStartStates.clear();
        rx::DisposeBag bag;
        vm->state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
            if (auto value = dynamic_cast<const QuorVestiroCore::EnumViewState<UploadPhotoViewState>*>(state.get()))
                jobStartStates.push_back(toString(value->value));
        }).store(bag);
        vm->startProcess();
        const bool started = clock.runUntil([&] { return jobStartStates.size() >= 2; });
        EXPECT_TRUE(started);
        if (!started)
            return nullptr;
        vm->updateResultState(ResultState::creating);
        return vm;
    }

    std::vector<std::string> jobStartStates;
};

} // namespace roadtest
