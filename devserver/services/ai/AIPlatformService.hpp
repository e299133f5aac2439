#pragma once
// The AI platform on the local server, under "<prefix>/platform": signed
// upload URLs, PUT uploads to them, effect apply, state fetches and cancel;
// the super-resolution host at "<prefix>/superres" and the events host at
// "<prefix>/events". Uploaded photos are really processed (AIProcessing) on
// worker threads; effect jobs publish their events through the AI gateway.
// Uploads, results, catalogues and clips live at signed URLs under
// "<prefix>/storage.net", which expire.

#include "devserver/Server.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// Hands a job's event to the AI gateway: the channel (the correlation id)
// and the "subscribe_event" object. Called from worker threads.
using AIEventPublisher = std::function<void(const std::string& channel, const nlohmann::json& subscribeEvent)>;

struct AIPlatformOptions {
    std::string prefix = "/ai";
    // "x-api-key" of the device registration; "" accepts any.
    std::string platformKey;
    // "x-api-key" of effect applies; "" accepts any.
    std::string gatewayKey;
    // Key of the URL signatures; "" draws a random one.
    std::string signingSecret;
    std::chrono::seconds urlLifetime{3600};
    // Jobs one day may start; 0: no limit.
    int dailyLimit = 0;
};

// Keep it alive until the server has stopped: the server does not own it.
class AIPlatformService : public Service {
public:
    // Without a publisher effect jobs still run; their events go nowhere.
    AIPlatformService(Server& server, AIPlatformOptions options = {}, AIEventPublisher publisher = {});
    ~AIPlatformService() override;

    std::string name() const override { return "ai-platform"; }
    void install(Router& router) override;

    // Scripted behaviour.
    void setDailyLimit(int jobs);
    // Signed-URL requests are refused as from a restricted region (403).
    void setRegionRestricted(bool restricted);
    // Avatar jobs wait after their marker until released.
    void setHoldAvatarJobs(bool hold);
    // Effect and illusion results stay in progress until released.
    void setHoldEffectResults(bool hold);
    // Completions of effect and illusion jobs carry no result URL.
    void setCompletionWithoutURL(bool on);
    // Job events carry a context that is not JSON.
    void setMalformedContext(bool on);
    // Super-resolution jobs stay in progress for good.
    void setSuperResolutionNeverDone(bool on);
    // Finished super-resolution jobs name a null URL.
    void setSuperResolutionNullURL(bool on);
    // Avatar jobs fail with their kind's server error.
    void setFailAvatarJobs(bool fail);
    // Effect applies fail with SD_INFERENCE_INTERNAL_SERVER_ERROR.
    void setInferenceError(bool fail);
    // The effect catalogue served is not a catalogue.
    void setBadCatalogue(bool bad);

    // Observation for tests.
    // Jobs started today (the count the daily limit checks).
    int jobsStartedToday() const;
    // Device registrations received, as JSON text.
    std::vector<std::string> registeredDevices() const;
    std::optional<std::string> lastCorrelationId() const;
    // Waits until the job has no work running or pending.
    bool waitForIdle(const std::string& correlationId, std::chrono::milliseconds timeout) const;
    // A signed URL for a path of the server, valid until `expires`.
    std::string signedURL(const std::string& path, std::int64_t expires) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace devserver
