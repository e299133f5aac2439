#pragma once
// The AI platform on the local server, under "<prefix>/platform": signed
// upload URLs, PUT uploads to them, effect apply, state fetches and cancel;
// the super-resolution host at "<prefix>/superres" and the events host at
// "<prefix>/events". Uploaded photos are really processed (AIProcessing) on
// worker threads; effect jobs publish their events through the AI gateway.
// Avatar jobs (AvatarJobs) start when their upload marker arrives and are
// asked about by correlation id. Uploads, results, catalogues and clips live
// at signed URLs under "<prefix>/storage.net", which expire.

#include "devserver/Server.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    // Jobs one day may start (avatar jobs: per user and kind); 0: no limit.
    int dailyLimit = 0;
    // How long an avatar job works after its photos arrive before its
    // results are made, as the real service takes a while.
    std::chrono::milliseconds avatarJobTime{0};
    // Jobs, stored results and trained models kept at most, by bytes and age:
    // the oldest go first, never a job still being worked on.
    RetentionLimits retained;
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
    // Avatar jobs one user may start a day per kind (effect jobs: all users
    // together); 0: no limit.
    void setDailyLimit(int jobs);
    // Every signed-URL request is refused as with a full day (429).
    void setDailyLimitReached(bool reached);
    // Moves the server's clock on: signed URLs expire, a new day begins.
    void advanceClock(std::chrono::seconds by);
    // Signed-URL requests are refused as from a restricted region (403).
    void setRegionRestricted(bool restricted);
    // Avatar jobs wait after their marker (READY_TO_PROCESS) until released.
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
    // Finished super-resolution jobs name no URL at all ("signed_urls" empty).
    void setSuperResolutionEmptyURLs(bool on);
    // Finished super-resolution jobs name a stored object that is no picture.
    void setSuperResolutionBrokenPicture(bool on);
    // The next `count` super-resolution requests are refused with the status
    // and, when given, the error key (429; 401 with "INVALID_AUTH_MESSAGE").
    void refuseSuperResolution(int status, std::optional<std::string> key = std::nullopt, int count = 1);
    // The next `count` downloads of stored results (pictures, clips) get no answer.
    void dropResultDownloads(int count = 1);
    // Avatar jobs fail with their kind's server error.
    void setFailAvatarJobs(bool fail);

    // How avatar jobs end once their photos are in (read when a job ends, so
    // a held job ends as scripted at its release).
    enum class AvatarOutcome {
        completed,                // the kind's completion sub-state with "content"
        error,                    // state ERROR
        failure,                  // state FAILURE with the kind's server error
        inProgress,               // SUCCESS and IN_PROGRESS for good
        completedWithoutContent,  // the completion sub-state, no "content"
        fluxLoraCompleted,        // flux jobs end on FLUX_LORA_PROCESS_COMPLETED (with content)
    };
    void setAvatarOutcome(AvatarOutcome outcome);
    // Avatar signed-URL requests are refused with the key INVALID_AUTH_MESSAGE (401).
    void setInvalidAuth(bool invalid);
    // Avatar signed-URL answers carry no correlation id.
    void setOmitCorrelationId(bool omit);
    // Avatar signed-URL answers bring this many upload URLs fewer than asked.
    void setMissingUploadURLs(int count);
    enum class URLShape { kindDefault, topLevel, contentLists, contentPeople };
    // Where avatar answers put their upload URLs: "upload_urls", "content.upload_urls"
    // or "content.people"; by default the kind decides.
    void setUploadURLShape(URLShape shape);
    // The next PUT of photo `index` (its place in the answer's order, from 0)
    // is dropped without an answer.
    void dropUpload(int index);
    // The next marker PUT is answered 500 and starts nothing.
    void failMarkerUpload();
    // The next `count` requests to the platform's "/image-process/..." wait `delay` first.
    void delayReplies(std::chrono::milliseconds delay, int count = 1);
    // The next `count` PUTs to upload URLs wait `delay` first.
    void delayUploads(std::chrono::milliseconds delay, int count = 1);
    // Effect applies fail with SD_INFERENCE_INTERNAL_SERVER_ERROR.
    void setInferenceError(bool fail);
    // The next `count` cancels are answered 500 and leave their jobs running.
    void failNextCancels(int count = 1);
    // The effect catalogue served is not a catalogue.
    void setBadCatalogue(bool bad);

    // Observation for tests.
    // Jobs started today (the count the daily limit checks): effect jobs by
    // their signed URLs, avatar jobs once processing starts.
    int jobsStartedToday() const;
    int avatarJobsStartedToday(const std::string& userId, const std::string& operationType) const;
    // Device registrations received, as JSON text.
    std::vector<std::string> registeredDevices() const;
    std::optional<std::string> lastCorrelationId() const;
    // Whether a job of this correlation id is kept (signed URLs asked for
    // and the job not given back before its first upload).
    bool holdsJob(const std::string& correlationId) const;
    // What the jobs' uploads, the stored results and the trained models hold,
    // within AIPlatformOptions::retained.
    std::size_t heldBytes() const;
    // What arrived at a job's upload URLs, by name ("photo0.jpeg", ...,
    // "upload_completed.json"), in name order.
    std::vector<std::pair<std::string, std::string>> receivedUploads(const std::string& correlationId) const;
    // Waits until nothing of the job runs or is pending; a job given back, let go or
    // never known counts as idle once its last work has ended. False at `timeout`.
    bool waitForIdle(const std::string& correlationId, std::chrono::milliseconds timeout) const;
    // A signed URL for a path of the server, valid until `expires`.
    std::string signedURL(const std::string& path, std::int64_t expires) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace devserver
