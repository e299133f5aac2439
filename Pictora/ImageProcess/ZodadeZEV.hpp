#pragma once

#include "Pictora/ImageProcess/BaseAPI.hpp"
#include "Pictora/ImageProcess/FilterJobShell.hpp"
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "Pictora/ImageProcess/Models/ContentSubState.hpp"
#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "Pictora/ImageProcess/QuorvaneService.hpp"
#include "Pictora/Utilities/QRVTimer.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Image.hpp"
#include "net/URLSession.hpp"
#include "rx/Subjects.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// The client of the image-process service for the photo editor: one
// face-filter job at a time, from the upload of the photo through the
// analysis and the catalogue to filters applied face by face. Events come
// over the gateway's subscription; when none arrives within 15 seconds the
// status function URL is polled every 10 seconds. Every outcome, failures
// included, is an assignment of `subState`. Main thread only.
class ZodadeZEV {
public:
    using ContentSubState = Pictora::ContentSubState;

    struct CancelledItem {
        std::string faceId;
        std::string filterId;
        std::string imageId;
    };

    static constexpr double pollingInterval = 10.0;
    static constexpr double watchdogInterval = 15.0;

    explicit ZodadeZEV(ImageProcessConfig config = ImageProcessConfig::current(),
                       std::shared_ptr<GraphQLNetwork> gateway = nullptr,
                       std::shared_ptr<FilterJobShell> shell = nullptr);
    ~ZodadeZEV();
    ZodadeZEV(const ZodadeZEV&) = delete;
    ZodadeZEV& operator=(const ZodadeZEV&) = delete;

    // Published: every assignment is announced, equal values too.
    rx::Published<std::optional<FaceResponse>> faceResponse;
    rx::Published<std::optional<ContentSubState>> subState;

    // Address of the last filtered result.
    std::optional<std::string> finalSignedUrl;
    // Written by the editor when the user cancels a running apply.
    bool manualCancelling = false;
    std::optional<CancelledItem> cancelledItem;

    // PROCESS_COMPLETED, READY_TO_APPLY_FACE_FILTER, FACE_FILTER_APPLIED,
    // PROCESS_INCOMPLETE, STARTED_APPLYING, PICTORA_INTERNAL_SERVER_ERROR,
    // LAMBDA_APPLYING_INCOMPLETE, NO_INTERNET_APPLY, REQUEST_LIMIT.
    static const std::vector<ContentSubState>& filterSubStates();
    bool isFilterSubState(std::optional<ContentSubState> state) const;

    // Starts a job for the photo; nothing without one.
    void startProcess(const std::optional<gfx::Image>& image);
    void uploadImage(const std::optional<gfx::Image>& image, const std::string& address);
    void subscribe(const std::string& channel);
    void loadEditorFilters(FaceResponse response);
    void publishFaceResponse(FaceResponse response);

    // `base` is the picture `imageId` names. When the service no longer knows
    // the job (it was restarted and lost it), the job starts over with that
    // picture, once: a new upload, subscription and analysis, and the filter
    // goes on the same face of the new job.
    void applyFilter(const std::optional<std::string>& faceId, const std::optional<std::string>& filterId,
                     const std::optional<std::string>& imageId, std::optional<gfx::Image> base = std::nullopt);
    // Whether a completed result's context belongs to the apply the user cancelled.
    bool isCancelledResult(const core::Json& context) const;
    void startPolling();
    void countFailedPoll();
    void stopTimers();
    // Starts the watchdog again for a job still waiting for its analysis or
    // result once stopTimers() left it without one; nothing otherwise.
    void resumeTimers();
    // Abandons the job: timers, the last poll and the subscription stop; late
    // replies of the job are dropped. The realtime connection stays for the next job.
    void cancelProcess();

    // Observation.
    std::int64_t tryCount() const { return tryCount_; }
    bool analyzing() const { return analyzing_; }
    bool canceling() const { return canceling_; }
    // The editor clears it before a new apply.
    void setCanceling(bool value) { canceling_ = value; }
    bool isPollingTimerRunning() const;
    bool isWatchingAnalysis() const;
    bool isWatchingApply() const;
    bool hasSubscription() const { return subscription_.has_value(); }
    const ImageProcessConfig& config() const { return config_; }

    // Encodes the photo for its upload, away from the main thread.
    dispatch::DispatchQueue photoWork{"imageprocess.upload"};

private:
    void handleSubscriptionEvent(const GraphQLResult& result);
    void handleCompletedEvent(const core::Json& event);
    void handlePollReply(std::uint64_t job, const std::optional<net::DataResponse>& reply);
    void poll();
    void cancelSubscription();
    void failAnalysis(ContentSubState state);
    void sendUpload(std::uint64_t job, std::vector<std::uint8_t> jpeg, const core::URL& url);
    void createJob(const gfx::Image& photo);
    void startOver(const std::string& faceId, const std::string& filterId, const gfx::Image& base);
    void applyAfterStartOver(const FaceResponse& response);
    void finishCompleted(const std::vector<std::optional<std::string>>& signedUrls);
    std::unique_ptr<QRVTimer> makeTimer(double interval, void (ZodadeZEV::*tick)());
    void analysisWatchdogTick();
    void applyWatchdogTick();
    void pollTick();
    static void stop(const std::unique_ptr<QRVTimer>& timer);

    ImageProcessConfig config_;
    std::shared_ptr<GraphQLNetwork> gateway_;
    std::shared_ptr<FilterJobShell> shell_;
    BaseAPI api_;
    QuorvaneService webService_;

    std::optional<rx::AnyCancellable> subscription_;
    std::unique_ptr<QRVTimer> listTimer_;
    std::unique_ptr<QRVTimer> responseStartingTimer_;
    std::unique_ptr<QRVTimer> filterStartingTimer_;
    bool isPolling_ = false;
    std::int64_t tryCount_ = 1;
    bool analyzing_ = false;
    bool canceling_ = false;
    // The gateway answered the current apply, before or after its HTTP reply.
    bool applyAnswered_ = false;
    std::weak_ptr<net::URLSessionTask> networkTask_;
    // Replies of an earlier or cancelled job carry an older number and are dropped.
    std::uint64_t job_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // The apply waiting for a job started over: the face is the one of the
    // first analysis, found again in the new one by its box.
    struct StartingOver {
        std::string faceId;
        std::string filterId;
    };
    std::optional<StartingOver> startingOver_;
    // Face ids of the first analysis -> the same faces in the job started over.
    std::map<std::string, std::string> faceIdsOfJob_;
};

} // namespace Pictora
