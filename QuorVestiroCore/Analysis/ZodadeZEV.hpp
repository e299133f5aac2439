#pragma once
// The job client of an AI effect or face-illusion analysis: it subscribes to
// the job's events on the AI gateway, uploads the photo, turns the events into
// a published sub-state, downloads the effect catalogue the analysis names and
// remembers the signed URL of the finished result. One per view model; make
// it with make(): callbacks hold it weakly, so dropping it ends the job.

#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Analysis/SubscribeEventSubscription.hpp"
#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "core/URL.hpp"
#include "gfx/Image.hpp"
#include "rx/Cancellable.hpp"
#include "rx/Subjects.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace QuorVestiroCore {

class QuorAIService;

class ZodadeZEV : public std::enable_shared_from_this<ZodadeZEV> {
public:

    // Without a network the shared one; without a service one of API version 2.
    static std::shared_ptr<ZodadeZEV> make(std::shared_ptr<VuvaviNetwork> network = nullptr,
                                           std::shared_ptr<QuorAIService> webService = nullptr);
    ~ZodadeZEV();
    ZodadeZEV(const ZodadeZEV&) = delete;
    ZodadeZEV& operator=(const ZodadeZEV&) = delete;

    // Written by the event handler; the editor may write them too (main thread).
    std::optional<std::string> finalSignedUrl;
    std::optional<std::string> lastRequestedId;
    // Seconds the catalogue download may take before the static list applies.
    std::atomic<double> catalogueTimeout = 20;

    rx::Published<std::optional<EffectListResponse>> effectsResponse;
    rx::Published<VestiroLambdaSubState> subState;
    rx::Published<std::optional<VestiroEffectData>> effectsData;

    // Subscribes to the channel, then encodes and uploads the photo in the
    // background; a failure publishes ANALYSIS_INCOMPLETE from there.
    // `finished` runs once the upload has ended either way, on its thread.
    void startAnalysis(const core::URL& uploadUrl, const std::optional<gfx::Image>& image, const std::string& channel,
                       std::function<void()> finished = {});
    // Replaces (and cancels) the running subscription.
    void subscribe(const std::string& channel);
    // Downloads and publishes the catalogue on a global queue.
    void fetchEffects(const std::string& url);
    void cancel();

    bool canceling() const { return canceling_; }
    bool hasSubscription() const { return subscription_.has_value(); }
    // The editor stops listening itself when it starts polling.
    void cancelSubscription();
    const std::shared_ptr<QuorAIService>& webService() const { return webService_; }

private:
    ZodadeZEV(std::shared_ptr<VuvaviNetwork> network, std::shared_ptr<QuorAIService> webService);
    void handle(const graphql::Result& result);
    void handleCompleted(const SubscribeEventSubscription::Data::SubscribeEvent& event);

    std::shared_ptr<VuvaviNetwork> network_;
    std::shared_ptr<QuorAIService> webService_;
    std::optional<rx::AnyCancellable> subscription_;
    std::atomic<bool> canceling_ = false;
};

} // namespace QuorVestiroCore
