#pragma once

#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "core/Bundle.hpp"
#include "core/testing/TempDir.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

namespace aitest {

inline constexpr const char* kPlatformKey = "0b7e4d1a-6c2f-4e9b-8a35-7d1f0c9e2b64";
inline constexpr const char* kGatewayKey = "tstk8q2w5e7r9t1y3u6i8o0p2a4s6d";

// A local server with the AI platform, the manual clock, and a
// main bundle that names the application.
class AIServiceTest : public ::testing::Test {
protected:
    AIServiceTest() {
        std::ofstream(dir_.path() / "Info.json") << R"({"CFBundleIdentifier": "com.pictora.editor"})";
        core::Bundle::setMain(core::Bundle::at(dir_.path()));
        devserver::AIPlatformOptions options;
        options.platformKey = kPlatformKey;
        options.gatewayKey = kGatewayKey;
        platform_ = std::make_shared<devserver::AIPlatformService>(server_, options);
        server_.registerService(platform_);
    }
    ~AIServiceTest() override {
        server_.stop();
        core::Bundle::setMain(std::nullopt);
    }

    QuorVestiroCore::AIServiceHosts hosts() const {
        return {server_.url("/ai/platform"), server_.url("/ai/superres"), server_.url("/ai/events"), kPlatformKey,
                kGatewayKey};
    }
    std::shared_ptr<QuorVestiroCore::QuorAIService> makeService(std::optional<int> apiVersion = 2) const {
        return std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, apiVersion, hosts());
    }

    // Runs one request to its end on the manual clock: its completion hops
    // to the main queue. Nothing in the outer optional when it never completed.
    template <class T, class Start> std::optional<T> await(Start start, std::chrono::milliseconds timeout = dispatch::testing::kHangCeiling) {
        std::optional<T> outcome;
        start([&outcome](T value) {
            dispatch::DispatchQueue::main().async([&outcome, value = std::move(value)] { outcome = value; });
        });
        time_.runUntil([&] { return outcome.has_value(); }, timeout);
        return outcome;
    }

    // The last request the server read whose path is this one.
    std::optional<devserver::Request> lastRequest(const std::string& path) const {
        auto all = server_.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->path == path)
                return *it;
        return std::nullopt;
    }

    core::testing::TempDir dir_;
    dispatch::testing::ManualTime time_;
    devserver::Server server_;
    std::shared_ptr<devserver::AIPlatformService> platform_;
};

} // namespace aitest
