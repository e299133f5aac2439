#pragma once

#include "CoreFixture.hpp"

#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "core/URL.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/testing/Driver.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace QuorVestiroCore::testing {

// The core fixture with a headless phone-sized window, a photo library in a
// folder of the test and the core's scenes registered.
class ScreenCoreTest : public CoreTest {
protected:
    ScreenCoreTest() {
        library_ = dir_.path() / "Pictures";
        std::filesystem::create_directories(library_);
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library_);
        ui::clearLocalizationCache();
        registerCoreScenes();
        loadCoreColors();
        QuorAnalytics::AnalyticsManager::shared().configure(configuration());
    }
    ~ScreenCoreTest() override {
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        photos::PhotoLibrary::resetShared();
    }

    static void authorizePhotos(photos::AuthorizationStatus status) {
        core::UserDefaults::standard().set("photos.authorization.readWrite",
                                           core::PlistValue(static_cast<std::int64_t>(status)));
    }

    // Names of the AI-flow events the analytics fakes received, in order.
    std::vector<std::string> loggedEvents(const std::string& name) {
        driver.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent" && call.args.value("name", std::string()) == name)
                out.push_back(call.args["parameters"].dump());
        return out;
    }
    // Waits for the events keeper's serial builder to hand `count` events
    // over; the guard is wide, as a loaded machine may hold its thread back.
    bool waitForEvents(const std::string& name, std::size_t count) {
        return driver.time().runUntil([&] { return loggedEvents(name).size() >= count; });
    }

    // Every event logged so far has reached the analytics: the keeper keeps
    // the order, so a marker logged now arrives after them.
    void flushEvents() {
        const auto before = loggedEvents("silentPush").size();
        VestiroEventsKeeper::shared().logEvent(EventName::silentPush);
        EXPECT_TRUE(waitForEvents("silentPush", before + 1)) << "the events keeper never delivered its marker";
    }

    std::size_t reviewRequests() const { return services_->log->calls("storeReview", "requestReview").size(); }

    std::shared_ptr<ui::ViewController> topPresented(std::shared_ptr<ui::ViewController> from) const {
        while (from && from->presentedViewController())
            from = from->presentedViewController();
        return from;
    }

    // Where a screenshot goes: the project's pictures when asked to update them.
    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS")
                   ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                   : dir_.path() / name;
    }

    std::filesystem::path library_;
    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 2, {}}};
};

} // namespace QuorVestiroCore::testing
