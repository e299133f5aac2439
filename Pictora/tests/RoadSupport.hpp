#pragma once

// The application as the program runs it, for road tests: folders of its own,
// the bundled settings pointed at a local server, and its launch.

#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/App/Settings.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/Json.hpp"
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
#include "ui/Screen.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
        ASSERT_TRUE(clock.runUntil([] { return QuorAnalytics::AnalyticsManager::shared().isStartupOperationsCompleted(); },
                                   std::chrono::seconds(20)));
    }

    Reply fetch(net::URLRequest request) {
        std::optional<std::expected<net::DataResponse, net::URLError>> outcome;
        net::URLSession::shared().data(std::move(request), [&](auto o) {
            dispatch::DispatchQueue::main().async([&outcome, o] { outcome = o; });
        });
        clock.runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20));
        if (!outcome || !*outcome)
            return {};
        return {(*outcome)->response.statusCode, core::stringFromData((*outcome)->data)};
    }
    Reply get(const std::string& url) { return fetch(net::URLRequest(core::URL::parse(url))); }

    std::shared_ptr<Pictora::AppDelegate> delegate_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

} // namespace roadtest
