#pragma once

#include "QuorAnalytics/tests/AnalyticsFixture.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

#include "devserver/services/AIRemoteConfig.hpp"
#include "services/Backend.hpp"
#include "services/RemoteConfig.hpp"
#include "ui/testing/DesktopStandIn.hpp"

#include <atomic>
#include <fstream>
#include <memory>

namespace QuorVestiroCore::testing {

// A count of answers bumped from network threads: completions hold the count
// itself, as an answer can arrive after the test let go of the object counting.
class AnswerCount {
public:
    operator int() const { return *count_; }
    std::shared_ptr<std::atomic<int>> shared() const { return count_; }

private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

// An installation of the analytics fixture with the AI core's shared state
// back at its start, and a way to fetch the local server's remote values.
class CoreTest : public QuorAnalytics::testing::AnalyticsTest {
protected:
    CoreTest() { resetCore(); }
    ~CoreTest() override {
        resetCore();
        services::RemoteConfig::setShared(nullptr);
        services::Backend::reset();
    }

    static void resetCore() {
        VestiroSessionKeeper::resetShared();
        VestiroSessionKeeper::setDeviceRegistrar({});
        QuorVestiroCore::shared().setConfig(std::nullopt);
        auto& edit = VestiroEditKeeper::shared();
        edit.reset();
        edit.selectedRatio.set(ProCropRatioEnum::c1x1);
        auto& events = VestiroEventsKeeper::shared();
        events.path.set(std::nullopt);
        events.collection.set(std::nullopt);
        events.genders.set(std::nullopt);
        events.skins.set(std::nullopt);
        events.cropRatio.set(std::nullopt);
        VestiroDeepLinkRouter::shared().deeplinkParameters.set(std::nullopt);
    }

    // The local remote-configuration service reading the fixture's server.
    void useServerRemoteConfig() {
        services::BackendOptions options;
        options.projectID = "pictora-test";
        options.remoteConfigURL = server_->url(devserver::AnalyticsServices::kRemoteConfigPath);
        services::Backend::configure(options);
        services::RemoteConfig::setShared(services::makeLocalRemoteConfig());
        QuorAnalytics::RemoteConfigManager::resetShared();
    }

    // The server's AI entries with some replaced (null removes one).
    void serveEntries(const core::Json& changes) {
        auto entries = core::Json::parse(devserver::aiRemoteConfigEntries());
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null())
                entries.erase(it.key());
            else
                entries[it.key()] = *it;
        }
        analytics_->setRemoteConfigEntries(entries.dump());
    }

    // One fetch-and-activate through the manager; true once it has been applied.
    bool fetch() {
        auto& manager = QuorAnalytics::RemoteConfigManager::shared();
        manager.isDataLoaded = false;
        manager.fetchAndActivate();
        return waitFor([&] { return manager.isDataLoaded.value(); });
    }

    void writeMainResource(const std::string& name, const std::string& text) {
        std::ofstream(dir_.path() / name) << text;
    }

    std::string serverAddress() const {
        auto url = server_->url();
        return url.ends_with('/') ? url.substr(0, url.size() - 1) : url;
    }

    ui::testing::DesktopStandIn desktop_;
};

} // namespace QuorVestiroCore::testing
