/*
 * Gives each shell test a process state of its own and records what the shell sends to analytics.
 * SetUp points the process-wide user defaults, main bundle and locale at test values, drops the
 * shared shell objects and installs a recording sink. The test body then drives the shell with the
 * manual clock and reads the sink back. TearDown first drains the pending work, then undoes these
 * settings and removes the folder. As the state belongs to the whole process, two such tests can't
 * run at once in one process.
 */
#pragma once

#include "Pictora/App/Settings.hpp"
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "QuorAnalytics/Support/ServiceHosts.hpp"
#include "QuorUtils/Security/QRVUtils.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "Pictora/Shell/SessionManager.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "core/Bundle.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/Testing.hpp"
#include "services/DynamicLinks.hpp"
#include "services/PushChannel.hpp"
#include "ui/Application.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/testing/DesktopStandIn.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace shelltest {

// Which fields are filled depends on the kind: events and recordings carry parameters and no
// value, while a property carries its value and an error keeps its description there, both with
// empty parameters.
struct Call {
    std::string kind; // "event", "recording", "property", "error"
    std::string name;
    Pictora::Parameters parameters;
    std::optional<std::string> value;
};

// Appends and reads both take the mutex, so calls may arrive from worker threads while a test
// looks on. Readers get copies that later calls don't change.
class RecordingSink : public Pictora::AnalyticsSink {
public:
    // The unnamed flag isn't stored, so a test can't check it through this sink.
    void logEvent(const std::string& name, const Pictora::Parameters& parameters, bool) override {
        add({"event", name, parameters, std::nullopt});
    }
    void logSessionRecordingEvent(const std::string& name, const Pictora::Parameters& parameters) override {
        add({"recording", name, parameters, std::nullopt});
    }
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
        add({"property", name, {}, value});
    }
    void recordError(const std::string& domain, const std::string& description) override {
        add({"error", domain, {}, description});
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Filters the copy made by calls(), so the lock isn't held during the loop. The order of
    // arrival is kept.
    std::vector<Call> of(const std::string& kind) const {
        std::vector<Call> out;
        for (auto& c : calls())
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    // The last write wins. An empty result means either that the property was never set or that it
    // was last set to no value; of("property") tells the two apart.
    std::optional<std::string> property(const std::string& name) const {
        std::optional<std::string> last;
        for (auto& c : of("property"))
            if (c.name == name)
                last = c.value;
        return last;
    }

private:
    void add(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Fresh shared objects of the shell, so no test sees another's state.
inline void resetShellShared() {
    Pictora::DeeplinkRouter::resetShared();
    Pictora::RemoteConfigHelper::resetShared();
    Pictora::EventsModule::resetShared();
    Pictora::ThemeChanger::resetShared();
    Pictora::GlobalKeeper::resetShared();
}

// Undoes Settings::apply() beyond the bundle and the screen.
inline void resetAppliedSettings() {
    Pictora::Settings::setCurrent(std::nullopt);
    Pictora::ImageProcessConfig::setCurrent(std::nullopt);
    Pictora::GraphQLNetwork::setShared(nullptr);
    QuorAnalytics::ServiceHosts::setCurrent({});
    QuorUtils::QRVUtils::shared().installApiKeyFromSetting("");
    services::PushChannel::setShared(nullptr);
    QuorVestiroCore::AIServiceHosts::setCurrent({});
}

// A fresh process state per test: user defaults in a temporary file, the
// module's shared objects new, the main bundle at the module's sources, the
// manual clock, and a recording analytics sink.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps the folders of different tests and runs apart.
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("pictora-shell-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        core::UserDefaults::setStandard(core::UserDefaults(dir_ / "defaults.plist"));
        core::Bundle::setMain(core::Bundle::at(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora"));
        core::Locale::setCurrent(core::Locale("en_US"));
        ui::Application::reset();
        // Comes after the new defaults are in place, so shared objects made from here on read the
        // empty temporary file and not the previous test's values.
        resetShared();
        sink = std::make_shared<RecordingSink>();
        Pictora::AnalyticsSink::setShared(sink);
    }
    void TearDown() override {
        // Work still queued must finish while the test's defaults, sink and shared objects are in
        // place; run later, it would act on state that is already reset.
        clock.runUntilIdle();
        resetShared();
        resetAppliedSettings();
        Pictora::AnalyticsSink::setShared(nullptr);
        Pictora::GlobalKeeper::setSessionCountSource(nullptr);
        Pictora::SessionManager::shared().uid.reset();
        Pictora::RemoteConfigHelper::setRemoteValues(nullptr);
        core::Locale::setCurrent(std::nullopt);
        core::Bundle::setMain(std::nullopt);
        // Flushes the test's defaults: a worker's write ends before the folder goes.
        core::UserDefaults::resetStandard();
        ui::Application::reset();
        ui::UserNotificationCenter::reset();
        services::DynamicLinks::setShared(nullptr);
        // With an error code, a failed removal is ignored and doesn't throw out of the teardown.
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    static void resetShared() { resetShellShared(); }
    // Runs the main loop until the condition holds (work hops through the global queue).
    bool waitFor(const std::function<bool()>& condition) { return clock.runUntil(condition); }
    core::UserDefaults defaults() const { return core::UserDefaults::standard(); }

    ui::testing::DesktopStandIn desktop_;
    dispatch::testing::ManualTime clock;
    std::filesystem::path dir_;
    std::shared_ptr<RecordingSink> sink;
};

} // namespace shelltest
