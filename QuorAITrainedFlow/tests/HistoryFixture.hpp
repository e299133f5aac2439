/*
 * Gives the history tests a complete surrounding to run in: an AI platform service on the local
 * test server, hosts that point at it, emptied shared keepers and a resource folder holding the
 * vestiro_ images. The constructor prepares this shared state and the destructor puts it back, so
 * one test's jobs and hosts do not reach the next. Asynchronous calls go through await, which
 * drives the manual clock until the answer has passed over the main queue. Jobs started on the
 * server have their ids remembered, because teardown must wait for them before it stops the
 * server.
 */
#pragma once
// A headless window over the local AI platform, empty avatar stores and a
// way to start real avatar jobs on the server, for the history and the
// module settings.

#include "QuorVestiroCore/tests/ScreenFixture.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVM.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/Reachability.hpp"
#include "dispatch/Testing.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QuorAITrainedFlow::testing {

// Given both to the platform's options and to hosts(), so the service and its clients agree on the
// key.
inline constexpr const char* kHistoryPlatformKey = "5a1f0e2d-7c3b-4d9a-8e61-2f4b6c8d0a97";
inline constexpr const char* kCancelPath = "/ai/platform/image-process/state-fetching/cancel";
// The cancel path begins with this text; requestsTo compares whole paths, so a cancel is not
// counted as a status request.
inline constexpr const char* kStateFetchPath = "/ai/platform/image-process/state-fetching";

// Whatever is passed as nullopt stays missing on the job, which is how tests make undated jobs or
// jobs without a correlation. The date is in seconds, on the same scale as now().
inline AIVestiroResultRef job(std::optional<std::string> path, ResultState state, std::optional<std::string> correlation,
                              std::optional<double> created = std::nullopt) {
    auto r = std::make_shared<AIVestiroResult>(std::nullopt, std::nullopt, state);
    r->path = std::move(path);
    r->correlation = std::move(correlation);
    r->creationDate = created;
    return r;
}

class HistoryTest : public QuorVestiroCore::testing::ScreenCoreTest {
protected:
    // Relies on the base class having set up server_ and bundle_, as both are used here. The
    // platform is registered before the hosts that lead to it become current.
    HistoryTest() {
        devserver::AIPlatformOptions options;
        options.platformKey = kHistoryPlatformKey;
        platform_ = std::make_shared<devserver::AIPlatformService>(*server_, options);
        server_->registerService(platform_);
        QuorVestiroCore::AIServiceHosts::setCurrent(hosts());
        AITrainedFlowKeeper::resetShared();
        FaceSwapKeeper::shared().reset();
        // This application starts the AI core as not the AI product itself.
        QuorVestiroCore::VestiroSessionKeeper::shared().isRealVestiroApp.set(false);
        // The shared art the AI screens take from the application's images.
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        // Overwriting lets the copy succeed when the folder already holds these files; without
        // that option copy_file reports an existing target as an error.
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        // Cleared after the copy, so lookups made before the files were in place do not linger.
        ui::Image::clearCache();
        registerModuleScenes();
    }
    // The order matters: pending screen work runs out first, then the window lets go of its
    // controller, then the server's jobs end, and the shared keepers are emptied last, when little
    // is left that could still write to them.
    ~HistoryTest() override {
        driver.advance(2);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        // Released before the waits below, since a job still held would not finish and the wait
        // would run to its ceiling.
        platform_->setHoldAvatarJobs(false);
        for (const auto& cid : started_)
            platform_->waitForIdle(cid, dispatch::testing::kHangCeiling);
        server_->stop();
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
        QuorVestiroCore::AIServiceHosts::setCurrent({});
        ui::Image::clearCache();
    }

    // Asks the running server for its URLs at the time of the call, so the server must exist
    // before this is used.
    QuorVestiroCore::AIServiceHosts hosts() const {
        QuorVestiroCore::AIServiceHosts hosts;
        hosts.platformURL = server_->url("/ai/platform");
        hosts.superResolutionURL = server_->url("/ai/superres");
        hosts.eventsURL = server_->url("/ai/events");
        hosts.platformKey = kHistoryPlatformKey;
        return hosts;
    }

    // Runs one request to its end on the manual clock.
    template <class T, class Start> std::optional<T> await(Start start) {
        // Written from a block on the main queue, whichever thread the completion itself arrives
        // on, so the condition polled below sees a value set in queue order.
        std::optional<T> outcome;
        start([&outcome](T value) {
            dispatch::DispatchQueue::main().async([&outcome, value = std::move(value)] { outcome = value; });
        });
        driver.time().runUntil([&] { return outcome.has_value(); });
        return outcome;
    }

    // A face-swap job started on the server (signed URLs, the photo, the
    // marker): its correlation id. Held jobs stay ready until released.
    std::string startFaceSwapJob() {
        QuorVestiroCore::QuorAIService service(nullptr, 2, hosts());
        QuorVestiroCore::QuorAISignUrlParams params;
        params.operation_type = "face-swap-image";
        params.face_swap_image = QuorVestiroCore::FaceswapProcessParams{
            std::nullopt, std::nullopt, std::nullopt, "90s-year-book",
            std::vector{QuorVestiroCore::QuorAIServicePerson{1, std::nullopt, "female"}}};
        using Outcome = std::optional<QuorUtils::RequestOutcome<QuorVestiroCore::AIVestiroResponse>>;
        // Outcome is itself an optional, so the star removes await's layer and the inner one still
        // needs the test below. A fatal assertion cannot be used in a function that returns a
        // value, hence EXPECT followed by an early return of an empty id.
        auto answer = *await<Outcome>([&](auto done) { service.requestUploadUrls(params, done); });
        EXPECT_TRUE(answer && answer->result);
        if (!answer || !answer->result)
            return {};
        const auto& data = answer->result->data;
        for (const auto& target : data.uploadTargets())
            EXPECT_TRUE(*await<bool>([&](auto done) { service.uploadData(core::dataFromString(portrait()), target, done); }));
        if (auto marker = data.markerURL()) {
            EXPECT_TRUE(*await<bool>([&](auto done) {
                service.uploadData(core::dataFromString(R"({"completed":true})"), *marker, done);
            }));
        }
        // Remembered for the destructor, which waits for these jobs.
        if (data.correlation_id)
            started_.push_back(*data.correlation_id);
        return data.correlation_id.value_or("");
    }

    // Read in binary mode so the PNG bytes arrive unchanged. A file that cannot be opened yields
    // an empty string, not an error.
    static std::string portrait() {
        std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures/astronaut.png",
                         std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // An empty method matches all methods. The server's order is kept, so back() is the last
    // request in its list.
    std::vector<devserver::Request> requestsTo(const std::string& path, const std::string& method = {}) const {
        std::vector<devserver::Request> found;
        for (const auto& r : server_->requests())
            if (r.path == path && (method.empty() || r.method == method))
                found.push_back(r);
        return found;
    }

    static double now() { return core::Date::now().timeIntervalSince1970(); }

    // The stored list of a key, as JSON.
    static nlohmann::json stored(AITrainedFlowKeeper::Keys key) {
        // A fresh keeper, not the shared one, so the result comes from what was saved and not from
        // the shared keeper's memory. A key with nothing stored gives an empty array, the same as
        // a stored empty list.
        auto keeper = AITrainedFlowKeeper();
        auto list = keeper.loadResults(key);
        nlohmann::json out = nlohmann::json::array();
        if (list)
            for (const auto& r : *list)
                out.push_back({{"correlation", r->correlation.value_or("")}, {"state", std::string(toString(r->state))}});
        return out;
    }

    std::shared_ptr<devserver::AIPlatformService> platform_;
    std::vector<std::string> started_;
};

} // namespace QuorAITrainedFlow::testing
