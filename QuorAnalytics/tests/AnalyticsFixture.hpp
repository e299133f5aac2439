/*
 * Gives each analytics test an isolated installation with a local server, fake services and a
 * manual clock. The constructor points the process-wide settings at a temporary folder and the
 * server before the shared managers are used, and the destructor undoes the replaced globals.
 * Tests drive the managers, let queued work run through time_, then read what the fakes logged or
 * what the server received.
 */
#pragma once

#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorAnalytics/Support/ServiceHosts.hpp"

#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"

#include "core/Bundle.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"
#include "core/testing/TempDir.hpp"
#include "dispatch/Testing.hpp"
#include "services/Testing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace QuorAnalytics::testing {

// A fresh installation per test: its own data folder and user defaults, the
// manual clock, recording fakes of the services, a local server with the
// analytics routes as both server sets, and new shared instances.
class AnalyticsTest : public ::testing::Test {
protected:
    static constexpr const char* kUserId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    static constexpr const char* kEventsKey = "5b1c6a2e-0d4f-4c37-9a8e-2f7d1e6b9c40";

    AnalyticsTest() : server_(std::make_unique<devserver::Server>()) {
        // Both folders lead into the temporary directory, so files that the code keeps between
        // launches start out absent in each test and vanish with it.
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        core::UserDefaults::setStandard(core::UserDefaults(dir_.path() / "defaults.plist"));
        core::Locale::setCurrent(core::Locale("en_GB"));
        bundle_ = core::Bundle::at(dir_.path());
        bundle_->setInfoValue("CFBundleIdentifier", "com.pictora.app");
        bundle_->setInfoValue("CFBundleShortVersionString", "2.14.3");
        core::Bundle::setMain(bundle_);

        services_ = std::make_unique<services::testing::FakeServices>();
        // Shared with the server, so a test can still change the answers after the service is
        // registered.
        analytics_ = std::make_shared<devserver::AnalyticsServices>(kEventsKey);
        server_->registerService(analytics_);
        ServiceHosts hosts;
        hosts.dev = {server_->url("/dev"), server_->url("/dev"), server_->url("/dev"), kEventsKey};
        hosts.prod = {server_->url(), server_->url(), server_->url(), kEventsKey};
        ServiceHosts::setCurrent(hosts);
        // Development requests go to a prefix the server does not serve, so
        // a test sees which set was chosen.
        resetShared();
        // Replaces the generated identifier with a fixed one, so tests can compare it literally.
        // It comes after resetShared, before any test asks for the gateway.
        AnalyticsManager::setUserIdentifierSource([] { return std::string(kUserId); });
    }

    // The managers go first, while the fakes, the server and the hosts they use still exist. The
    // globals are restored last, and the temporary folder is removed after this body, when the
    // members are destroyed.
    ~AnalyticsTest() override {
        resetShared();
        AnalyticsManager::setUserIdentifierSource({});
        ServiceHosts::setCurrent({});
        services_.reset();
        server_.reset();
        core::Bundle::setMain(std::nullopt);
        core::Locale::setCurrent(std::nullopt);
        core::UserDefaults::resetStandard();
    }

    static void resetShared() {
        AnalyticsManager::resetShared();
        PostLaunchHandler::resetShared();
        RemoteConfigManager::resetShared();
        EventManager::resetShared();
    }

    // A new process run over the same installation.
    void relaunch() {
        // The managers are dropped before the fakes they talk to. User defaults, data folder and
        // server stay, which is what makes this a relaunch and not a new installation. The call
        // log starts empty, because calls() now reads the new fakes.
        resetShared();
        services_.reset();
        services_ = std::make_unique<services::testing::FakeServices>();
    }

    // Written at the time of the call because the document store address contains the local
    // server's own URL.
    std::string writeBackendSettings() {
        auto path = dir_.path() / "backend.json";
        std::ofstream(path) << R"({"PROJECT_ID": "pictora-test", "DOCUMENT_STORE_URL": ")"
                            << server_->url("/documents") << R"("})";
        return path.string();
    }

    // Production environment by default, so requests reach the routes the server does serve.
    // Without a backend the path names a file that is never written here.
    AnalyticsConfiguration configuration(bool debug = false, bool withBackend = true) {
        return AnalyticsConfiguration(
            "1234567890", "0123456789abcdef0123456789abcdef", "abcdefghij0123456789AB",
            withBackend ? writeBackendSettings() : (dir_.path() / "missing.json").string(),
            AnalyticsConfiguration::Social{"1234567890123456", "fedcba9876543210fedcba9876543210", "PCT",
                                           true, true},
            std::nullopt, QuorUtils::RemoteEnvironment::prod, debug);
    }

    services::testing::CallLog& calls() { return *services_->log; }
    std::vector<services::testing::Call> events(std::string_view service, std::string_view name) {
        return calls().events(service, name);
    }

    // Waits (in real time, without sleeping) for network answers to reach the main queue.
    bool waitFor(const std::function<bool()>& done) { return time_.runUntil(done); }

    // Declared first and so destroyed last: the manual clock outlives the server, the fakes and
    // the folder.
    dispatch::testing::ManualTime time_;
    core::testing::TempDir dir_{"pictora-analytics-"};
    std::optional<core::Bundle> bundle_;
    std::unique_ptr<devserver::Server> server_;
    std::shared_ptr<devserver::AnalyticsServices> analytics_;
    std::unique_ptr<services::testing::FakeServices> services_;
};

} // namespace QuorAnalytics::testing
