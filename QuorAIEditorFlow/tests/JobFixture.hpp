#pragma once
// An installation with the local AI platform and gateway on the fixture's
// server, the manual clock, the AI core's shared state at its start and a
// portrait as the edit's photo.

#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "QuorAIEditorFlow/EffectJob/AIEffectJobVM.hpp"
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "devserver/services/ai/AIGatewayService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"
#include "dispatch/Testing.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace QuorAIEditorFlow::testing {

inline constexpr const char* kPlatformKey = "0b7e4d1a-6c2f-4e9b-8a35-7d1f0c9e2b64";
inline constexpr const char* kGatewayKey = "tstk8q2w5e7r9t1y3u6i8o0p2a4s6d";
inline constexpr const char* kSignedUrlPath = "/ai/platform/image-process/signed-url";
inline constexpr const char* kApplyPath = "/ai/platform/image-process/apply-filter";
inline constexpr const char* kStatePath = "/ai/platform/image-process/state-fetching";
inline constexpr const char* kSuperResPath = "/ai/superres";
// Real time the server's face analysis and processing may take (sanitized
// builds on a loaded machine are slow).
inline constexpr auto kServerWork = dispatch::testing::kHangCeiling;

inline gfx::Image fixturePicture(const std::string& name) {
    std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto image = gfx::decodeImage(core::dataFromString(bytes.str()));
    EXPECT_TRUE(image) << name;
    return *image;
}

// The machine's network as the VPN test sees it: one wired interface, so a
// tunnel of the machine running the tests does not turn jobs away.
class OneInterfaceUp : public net::NetworkInterfaceProvider {
public:
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        net::NetworkInterface wired{"eth0"};
        wired.isUp = wired.isRunning = wired.hasAddress = true;
        return std::vector{wired};
    }
};

// The service of the AI core, counting the applies and polls it sends and
// the replies that reach it: a test waits on these, not on the wall clock.
class CountingService : public QuorVestiroCore::QuorAIService {
public:
    using QuorAIService::QuorAIService;
    QuorUtils::RequestTask applyEffect(const QuorVestiroCore::AIEffectApplyParams& params,
                                       Completion<QuorVestiroCore::AIEffectApplyResponse> completion) override {
        ++*appliesSent.shared();
        return QuorAIService::applyEffect(params, counted(applyReplies, std::move(completion)));
    }
    QuorUtils::RequestTask fetchEffectState(const QuorVestiroCore::AIEffectStateFetchparams& params,
                                            Completion<QuorVestiroCore::LambdaResultResponse> completion) override {
        ++*statePolls.shared();
        return QuorAIService::fetchEffectState(params, counted(stateReplies, std::move(completion)));
    }
    QuorVestiroCore::testing::AnswerCount appliesSent, applyReplies, statePolls, stateReplies;

private:
    template <class T>
    static Completion<T> counted(const QuorVestiroCore::testing::AnswerCount& replies, Completion<T> completion) {
        return [count = replies.shared(), completion = std::move(completion)](auto outcome) {
            completion(std::move(outcome));
            ++*count;
        };
    }
};

class JobTest : public QuorVestiroCore::testing::CoreTest {
protected:
    JobTest() {
        net::setInterfaceProvider(std::make_shared<OneInterfaceUp>());
        QuorAnalytics::AnalyticsManager::shared().configure(configuration());
        devserver::AIGatewayOptions gatewayOptions;
        gatewayOptions.apiKey = kGatewayKey;
        gateway_ = std::make_shared<devserver::AIGatewayService>(gatewayOptions);
        server_->registerService(gateway_);
        devserver::AIPlatformOptions options;
        options.platformKey = kPlatformKey;
        options.gatewayKey = kGatewayKey;
        platform_ = std::make_shared<devserver::AIPlatformService>(
            *server_, options, [gateway = gateway_](const std::string& channel, const nlohmann::json& event) {
                gateway->publish(channel, event);
            });
        server_->registerService(platform_);
        QuorVestiroCore::AIServiceHosts::setCurrent(hosts());
        QuorVestiroCore::VuvaviSettings settings;
        settings.mainEndpoint = server_->url("/ai/gateway/graphql");
        settings.realtimeEndpoint = server_->wsUrl("/ai/gateway/graphql/realtime");
        settings.hostValue = "127.0.0.1:" + std::to_string(server_->port());
        settings.authValue = kGatewayKey;
        QuorVestiroCore::VuvaviNetwork::setShared(std::make_shared<QuorVestiroCore::VuvaviNetwork>(settings));
        QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.set(fixturePicture("astronaut.png"));
    }
    ~JobTest() override {
        server_->stop();
        net::setInterfaceProvider(nullptr);
        QuorVestiroCore::VuvaviNetwork::setShared(nullptr);
        QuorVestiroCore::AIServiceHosts::setCurrent({});
    }

    QuorVestiroCore::AIServiceHosts hosts() const {
        return {server_->url("/ai/platform"), server_->url("/ai/superres"), server_->url("/ai/events"), kPlatformKey,
                kGatewayKey};
    }

    // A counting service in place of the job's own, with its API version.
    std::shared_ptr<CountingService> countingService(std::optional<int> apiVersion = 2) const {
        return std::make_shared<CountingService>(nullptr, apiVersion, hosts());
    }

    std::vector<devserver::Request> requestsTo(const std::string& path) const {
        std::vector<devserver::Request> found;
        for (const auto& r : server_->requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }

    // Advances the manual clock by one polling interval and waits for the
    // reply of the poll it sends.
    bool pollOnce(const std::shared_ptr<CountingService>& service, double seconds) {
        const int before = service->stateReplies;
        time_.advance(seconds);
        return time_.runUntil([&] { return service->stateReplies > before; }) &&
               (time_.runUntilIdle(), true);
    }

    bool serverIdle() const {
        auto cid = platform_->lastCorrelationId();
        return cid && platform_->waitForIdle(*cid, kServerWork);
    }

    std::shared_ptr<devserver::AIGatewayService> gateway_;
    std::shared_ptr<devserver::AIPlatformService> platform_;
};

// Every state a view model publishes, by name.
template <class State> struct StateLog {
    template <class VM> explicit StateLog(VM& vm) {
        vm.state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
            if (auto value = dynamic_cast<const QuorVestiroCore::EnumViewState<State>*>(state.get()))
                names.push_back(toString(value->value));
        }).store(bag);
    }
    bool has(const std::string& name) const { return std::ranges::find(names, name) != names.end(); }
    std::vector<std::string> names;
    rx::DisposeBag bag;
};

}  // namespace QuorAIEditorFlow::testing
