#pragma once

#include "ShellSupport.hpp"

#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "rx/Subjects.hpp"
#include "services/Testing.hpp"
#include "ui/Resources.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/DesktopStandIn.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace screentest {

// A headless window on the manual clock with the application's resources,
// user defaults in a temporary file, fresh shared objects, recording service
// fakes and a launch environment the test controls.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("pictora-screen-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        core::UserDefaults::setStandard(core::UserDefaults(dir_ / "defaults.plist"));
        core::Bundle::setMain(core::Bundle::at(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora"));
        core::Locale::setCurrent(core::Locale("en_US"));
        ui::Image::clearCache();
        ui::clearLocalizationCache();
        Pictora::ThemeChanger::loadColors(core::Bundle::main());
        resetShared();
        // The avatar store over these defaults, its lists read.
        QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
        sink = std::make_shared<shelltest::RecordingSink>();
        Pictora::AnalyticsSink::setShared(sink);

        Pictora::LaunchEnvironment environment;
        environment.isFirstLaunch = [this] { return firstLaunch; };
        environment.isStartupOperationsCompleted = [this] { return startupCompleted(); };
        environment.isForceUpdateRequired = [this] { return forceUpdate.publisher(); };
        environment.findCreatingResult = [this] { return creatingResult; };
        Pictora::LaunchEnvironment::setCurrent(std::move(environment));
    }
    void TearDown() override {
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        Pictora::LaunchEnvironment::setCurrent(Pictora::LaunchEnvironment::standard());
        resetShared();
        Pictora::AnalyticsSink::setShared(nullptr);
        core::Locale::setCurrent(std::nullopt);
        core::Bundle::setMain(std::nullopt);
        core::UserDefaults::resetStandard();
        ui::Image::clearCache();
        QuorAITrainedFlow::AITrainedFlowKeeper::waitForWrites();
        // A result still being written to the disk cache may come and go
        // while the folder is removed.
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    static void resetShared() {
        shelltest::resetShellShared();
        QuorAnalytics::AnalyticsManager::resetShared();
    }

    // Screen names handed to session recording, in order.
    std::vector<std::string> taggedScreens() const {
        std::vector<std::string> names;
        for (const auto& call : services.log->calls("recording", "tagScreenName"))
            names.push_back(call.args.at("name").get<std::string>());
        return names;
    }
    bool waitFor(const std::function<bool()>& condition) { return driver.time().runUntil(condition); }
    // Where a screen's pictures go: the documented ones when PICTORA_UPDATE_SCREENSHOTS is set.
    std::filesystem::path screenshotFolder() const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                          : dir_ / "screenshots";
    }

    ui::testing::DesktopStandIn desktop_;
    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 1, {}}};
    services::testing::FakeServices services;
    std::shared_ptr<shelltest::RecordingSink> sink;
    bool firstLaunch = false;
    std::function<bool()> startupCompleted = [] { return false; };
    rx::Published<bool> forceUpdate{false};
    std::optional<std::string> creatingResult;
    std::filesystem::path dir_;
};

} // namespace screentest
