/*
 * Runs a face-filter job from photo to result: it creates the job, uploads the photo, loads the
 * filter catalogue, applies a chosen filter and publishes progress in subState. Answers arrive as
 * gateway events or, when a watchdog has waited in vain, by polling the status URL; both routes
 * end in the same methods. Late callbacks are told apart by two captured values: alive expires
 * with the object, and job differs from job_ once another job was created or the process was
 * cancelled. If an apply meets a job the service no longer knows, the picture is analysed again
 * and the apply repeated.
 */
#include "Pictora/ImageProcess/ZodadeZEV.hpp"

#include "Pictora/ImageProcess/Models/ApplyResponseRecords.hpp"
#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"
#include "Pictora/ImageProcess/URLs.hpp"
#include "core/URL.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>

namespace Pictora {

namespace {

void log(const std::string& line) {
    std::cerr << "Pictora - " << line << "\n";
}

// Returns nullopt for a non-object, a missing key or a value that is not a string, so callers can
// pass raw JSON unchecked. An empty string is returned as it is.
std::optional<std::string> textField(const core::Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A server that was reached but did not answer in time, or answered without
// end, failed the job: that is no lack of network.
bool serverFailed(const std::optional<net::URLError>& transport) {
    using Code = net::URLError::Code;
    // Without a transport error this is false. A timeout during an apply therefore ends in
    // LAMBDA_APPLYING_INCOMPLETE, while other transport errors that brought no status end in
    // NO_INTERNET_APPLY.
    return transport && (transport->code == Code::timedOut || transport->code == Code::dataLengthExceedsMaximum);
}

} // namespace

// The states that belong to applying a filter. REQUEST_LIMIT is listed too, although creating a
// job can also set it.
const std::vector<ContentSubState>& ZodadeZEV::filterSubStates() {
    static const std::vector<ContentSubState> states = {
        ContentSubState::PROCESS_COMPLETED,          ContentSubState::READY_TO_APPLY_FACE_FILTER,
        ContentSubState::FACE_FILTER_APPLIED,        ContentSubState::PROCESS_INCOMPLETE,
        ContentSubState::STARTED_APPLYING,           ContentSubState::PICTORA_INTERNAL_SERVER_ERROR,
        ContentSubState::LAMBDA_APPLYING_INCOMPLETE, ContentSubState::NO_INTERNET_APPLY,
        ContentSubState::REQUEST_LIMIT,
    };
    return states;
}

// A null gateway or shell is replaced by the shared instance, so the members hold whatever those
// supply.
ZodadeZEV::ZodadeZEV(ImageProcessConfig config, std::shared_ptr<GraphQLNetwork> gateway,
                     std::shared_ptr<FilterJobShell> shell)
    : faceResponse(std::nullopt), subState(std::nullopt), config_(std::move(config)),
      gateway_(gateway ? std::move(gateway) : GraphQLNetwork::shared()),
      shell_(shell ? std::move(shell) : FilterJobShell::shared()),
      webService_(std::make_shared<QuorUtils::NetworkManager>(QuorUtils::makeDefaultSession(), 2)) {
    // Captures its own shared pointer to the shell rather than this, so the check does not depend
    // on the object's lifetime.
    api_.isReachable = [shell = shell_] { return shell->isConnectedToNetwork(); };
}

// networkTask_ is weak, so a poll that has already gone is skipped. Posted callbacks that run
// later find alive expired and return before they touch a member.
ZodadeZEV::~ZodadeZEV() {
    if (auto task = networkTask_.lock())
        task->cancel();
    cancelSubscription();
}

bool ZodadeZEV::isFilterSubState(std::optional<ContentSubState> state) const {
    // No state yet counts as not belonging to the apply.
    if (!state)
        return false;
    const auto& states = filterSubStates();
    return std::find(states.begin(), states.end(), *state) != states.end();
}

// ---- analysis

void ZodadeZEV::startProcess(const std::optional<gfx::Image>& image) {
    // Without an image nothing changes, not even the state of an earlier job.
    if (!image)
        return;
    subState = std::nullopt;
    // The pending apply and the face id map refer to the previous job's faces and would mislead an
    // apply on the new one.
    startingOver_.reset();
    faceIdsOfJob_.clear();
    if (!shell_->isConnectedToNetwork()) {
        subState = ContentSubState::NO_INTERNET;
        return;
    }
    subState = ContentSubState::STARTED;
    createJob(*image);
}

// The upload address of a new job, the subscription to its channel and the
// upload. While a job starts over its steps are part of the apply, which
// stays STARTED_APPLYING, and its failures are failures of the apply.
void ZodadeZEV::createJob(const gfx::Image& photo) {
    // The same keys as LambdaParams::encode, written by hand without its optional members.
    core::Json body = {{"file_key", "jpg"},
                       {"app_id", config_.appId},
                       {"app_platform", config_.platform},
                       {"operation_type", core::toString(LambdaOperationType::pictora)}};
    // The old channel is closed before the number changes, because the subscription callback does
    // not compare job numbers.
    cancelSubscription();
    canceling_ = false;
    // Raised before the callbacks capture it: if this makes 5, a late reply that captured 4 is
    // dropped.
    auto job = ++job_;
    std::weak_ptr<int> alive = alive_;
    api_.sendRequest<UploadUrlResponse>(
        "POST", body, toString(URLs::prodSignedUrlApi, config_), "", true, "application/json", std::nullopt,
        [this, alive, job, photo](const UploadUrlResponse& reply) {
            if (alive.expired() || job != job_)
                return;
            // Stored in the shell because applyFilter and poll read the id from there.
            shell_->setCorrelationId(reply.correlation_id);
            // Subscribing comes before the upload, so the channel has been asked for before the
            // service can have a photo to analyse.
            subscribe(reply.correlation_id);
            if (!startingOver_)
                subState = ContentSubState::ANALYZING;
            uploadImage(photo, reply.upload_url);
        },
        [this, alive, job](const ErrorMessage& error, const std::optional<net::URLError>& transport) {
            if (alive.expired() || job != job_)
                return;
            cancelSubscription();
            // Read before the reset below, since the choice of failure state depends on it.
            const bool applying = startingOver_.has_value();
            startingOver_.reset();
            // The limit is tested first and has one state for both phases. Next, a transport error
            // that is not the server's fault means no network; the rest, timeouts included, counts
            // as an incomplete job.
            if (error.title == "429")
                subState = ContentSubState::REQUEST_LIMIT;
            else if (transport && !serverFailed(transport))
                subState = applying ? ContentSubState::NO_INTERNET_APPLY : ContentSubState::NO_INTERNET;
            else
                subState = applying ? ContentSubState::LAMBDA_APPLYING_INCOMPLETE : ContentSubState::ANALYSIS_INCOMPLETE;
        });
}

void ZodadeZEV::uploadImage(const std::optional<gfx::Image>& image, const std::string& address) {
    // Without a photo, its bytes or an address the job cannot go on: say so
    // rather than wait for an analysis that never comes.
    auto url = core::URL::parse(address);
    // An address that parses but has no scheme is refused as well, because a request needs an
    // absolute URL.
    if (!image || !url || !url->scheme()) {
        failAnalysis(ContentSubState::ANALYSIS_INCOMPLETE);
        return;
    }
    // Encoding a photo of the editor's size takes long: the main loop goes on meanwhile.
    std::weak_ptr<int> alive = alive_;
    // Captured now, as job_ may have moved on by the time the encoding is done.
    const auto job = job_;
    // The work touches no member: this is merely handed on to the posted callback, which first
    // checks that the object still exists.
    photoWork.async([this, alive, job, image = *image, url = *url] {
        auto jpeg = gfx::encodeJPEG(image, 0.9);
        std::optional<std::vector<std::uint8_t>> bytes;
        // An empty encoding is treated like a failed one and leaves bytes unset.
        if (jpeg && !jpeg->empty())
            bytes = std::move(*jpeg);
        dispatch::post([this, alive, job, url, bytes = std::move(bytes)]() mutable {
            if (alive.expired())
                return;
            // A job left meanwhile still gets its photo, as one whose upload had started;
            // only its answers are dropped.
            if (bytes)
                sendUpload(job, std::move(*bytes), url);
            else if (job == job_)
                failAnalysis(ContentSubState::ANALYSIS_INCOMPLETE);
        });
    });
}

// Sends the photo to the address given for it; its success starts the wait for the analysis.
void ZodadeZEV::sendUpload(std::uint64_t job, std::vector<std::uint8_t> jpeg, const core::URL& url) {
    net::URLRequest request(url);
    request.httpMethod = "PUT";
    request.setValue("image/jpeg", "Content-Type");
    std::weak_ptr<int> alive = alive_;
    net::URLSession::shared()
        .uploadTask(request, std::move(jpeg),
                    [this, alive, job](std::expected<net::DataResponse, net::URLError> outcome) {
                        // 0 stands for no HTTP reply and so falls into the failure branch below.
                        int status = outcome ? outcome->response.statusCode : 0;
                        dispatch::post([this, alive, job, status] {
                            if (alive.expired() || job != job_)
                                return;
                            // Exactly 200 is taken as success; a 204 would fail the analysis.
                            if (status == 200) {
                                // During a start-over analyzing_ stays false, so later network and
                                // polling failures are reported as failures of the apply.
                                if (!startingOver_) {
                                    subState = ContentSubState::ANALYZING_CONTINUE;
                                    analyzing_ = true;
                                }
                                // Bridges a missing gateway event: if FILTERS_READY has not been
                                // reached when this ticks, polling takes over.
                                responseStartingTimer_ = makeTimer(watchdogInterval, &ZodadeZEV::analysisWatchdogTick);
                                responseStartingTimer_->start(false);
                            } else {
                                failAnalysis(ContentSubState::ANALYSIS_INCOMPLETE);
                                log("uploading error");
                            }
                        });
                    })
        ->resume();
}

void ZodadeZEV::subscribe(const std::string& channel) {
    std::weak_ptr<int> alive = alive_;
    // Checks just that the object is alive, so an older subscription has to be cancelled before
    // this is called, as createJob does.
    subscription_ = gateway_->subscribe(SubscribeEventSubscription{channel}, [this, alive](const GraphQLResult& result) {
        if (!alive.expired())
            handleSubscriptionEvent(result);
    });
}

// Reads one gateway event step by step; an event that lacks an expected part is dropped and leaves
// the state and the timers as they were.
void ZodadeZEV::handleSubscriptionEvent(const GraphQLResult& result) {
    if (!result || !result->data.is_object())
        return;
    const core::Json& data = result->data;
    auto eventIt = data.find("subscribe_event");
    if (eventIt == data.end() || !eventIt->is_object())
        return;
    const core::Json& event = *eventIt;
    auto processIt = event.find("process");
    if (processIt == event.end())
        return;
    auto text = textField(*processIt, "sub_state");
    if (!text)
        return;
    // Texts outside the ContentSubState table are ignored.
    auto state = core::fromString<ContentSubState>(*text);
    if (!state)
        return;
    switch (*state) {
    case ContentSubState::FILTERS_READY: {
        // The event has arrived, so neither the watchdog nor polling may go on to fetch the same
        // result.
        stopTimers();
        auto context = textField(event, "context");
        // The context is JSON inside a string and needs its own decoding; a missing one is turned
        // into an error so both cases share the branch below.
        auto response = context ? core::JSONDecoder{}.decode<FaceResponse>(*context)
                                : core::Decoded<FaceResponse>(std::unexpected(core::DecodingError{}));
        if (!response) {
            failAnalysis(ContentSubState::ANALYSIS_INCOMPLETE);
            return;
        }
        // Tested before the shell and faceResponse are touched: the second analysis feeds the
        // waiting apply and leaves the faces the editor shows unchanged.
        if (startingOver_) {
            applyAfterStartOver(*response);
            return;
        }
        shell_->setOriginalImageId(response->image_id);
        loadEditorFilters(std::move(*response));
        break;
    }
    case ContentSubState::NO_FACE_FOUND:
        // During a start-over failAnalysis replaces this state with a failed apply.
        failAnalysis(ContentSubState::NO_FACE_FOUND);
        break;
    case ContentSubState::PROCESS_COMPLETED:
        handleCompletedEvent(event);
        break;
    // Other known texts, such as ANALYZING, change nothing here; this class sets its progress
    // states itself.
    default:
        break;
    }
}

// Looks for the catalogue in order: the shell's remote one, then a download from filters_url, and
// if that download fails, the filters the shell already holds. The faces are published together
// with whichever is used.
void ZodadeZEV::loadEditorFilters(FaceResponse response) {
    if (auto remote = shell_->remoteCatalogue()) {
        shell_->setEditorFilters(remote);
        response.filtersAll = remote;
        // Set before subState, so whoever reacts to FILTERS_READY finds the matching response.
        faceResponse = response;
        subState = ContentSubState::FILTERS_READY;
        return;
    }
    std::optional<core::URL> url;
    if (response.filters_url)
        url = core::URL::parse(*response.filters_url);
    if (!url || !url->scheme()) {
        // No catalogue to show: the analysis cannot be used.
        failAnalysis(ContentSubState::ANALYSIS_INCOMPLETE);
        return;
    }
    // Skips the local cache, so the catalogue is requested from the server again.
    net::URLRequest request(url, net::CachePolicy::reloadIgnoringLocalCacheData);
    request.setValue(shell_->headerLanguageCode(), "X-Language");
    request.setValue("application/json", "Content-Type");
    std::weak_ptr<int> alive = alive_;
    auto job = job_;
    net::URLSession::shared().data(request, [this, alive, job, response](auto outcome) {
        dispatch::post([this, alive, job, response, outcome = std::move(outcome)] {
            if (alive.expired() || job != job_)
                return;
            // A failed, empty or undecodable download does not fail the analysis: the faces are
            // good, so they are published with the shell's filters.
            if (!outcome) {
                log("Filter loading error: " + outcome.error().description());
                publishFaceResponse(response);
                return;
            }
            if (outcome->data.empty()) {
                publishFaceResponse(response);
                return;
            }
            auto editor = core::JSONDecoder{}.decode<Editor>(outcome->data);
            if (!editor) {
                log("Invalid Response");
                publishFaceResponse(response);
                return;
            }
            // The captured response is const inside this lambda, so the catalogue goes into a
            // copy.
            auto published = response;
            shell_->setEditorFilters(*editor);
            published.filtersAll = *editor;
            faceResponse = published;
            subState = ContentSubState::FILTERS_READY;
        });
    });
}

// The fallback of loadEditorFilters; again the response is set before the state.
void ZodadeZEV::publishFaceResponse(FaceResponse response) {
    response.filtersAll = shell_->editorFilters();
    faceResponse = response;
    subState = ContentSubState::FILTERS_READY;
}

// Common end of a failed analysis: no timer or subscription may later report on a job already
// given up.
void ZodadeZEV::failAnalysis(ContentSubState state) {
    stopTimers();
    cancelSubscription();
    // To the user a start-over is part of the apply, so NO_FACE_FOUND, for example, becomes
    // LAMBDA_APPLYING_INCOMPLETE.
    if (startingOver_) {
        startingOver_.reset();
        state = ContentSubState::LAMBDA_APPLYING_INCOMPLETE;
    }
    subState = state;
}

// ---- apply

void ZodadeZEV::applyFilter(const std::optional<std::string>& faceId, const std::optional<std::string>& filterId,
                            const std::optional<std::string>& imageId, std::optional<gfx::Image> base) {
    subState = std::nullopt;
    // applyAfterStartOver takes its copy of the plan before it calls this method, so nothing is
    // lost here.
    startingOver_.reset();
    if (!shell_->isConnectedToNetwork()) {
        subState = ContentSubState::NO_INTERNET_APPLY;
        return;
    }
    // All four ids are needed; if one is missing, no request is sent and subState stays empty.
    auto correlationId = shell_->correlationId();
    if (!correlationId || !faceId || !filterId || !imageId)
        return;
    canceling_ = false;
    // Cleared before the request goes out, because the completion event can arrive before the HTTP
    // reply and sets it to true.
    applyAnswered_ = false;
    subState = ContentSubState::STARTED_APPLYING;
    LambdaFilterApplyParams params;
    params.app_id = config_.appId;
    params.app_platform = config_.platform;
    params.correlation_id = *correlationId;
    params.operation_type = LambdaOperationType::pictora;
    params.image_id = *imageId;
    params.filter_id = *filterId;
    // Callers keep using the ids of the first analysis. If a start-over mapped "a" to "x", "x" is
    // sent; an id without an entry goes out unchanged.
    auto mapped = faceIdsOfJob_.find(*faceId);
    params.face_id = mapped == faceIdsOfJob_.end() ? *faceId : mapped->second;
    std::weak_ptr<int> alive = alive_;
    // An apply takes no number of its own; it belongs to the current job and goes stale with it.
    auto job = job_;
    // The callback keeps the caller's face id, not the mapped one, because a start-over matches
    // against the faces of the first analysis.
    webService_.request<LambdaFilterApplyResponse>(
        QuorvaneAPI::aiFilterApply(params, config_.restBaseURL),
        [this, alive, job, base = std::move(base), faceId = *faceId,
         filterId = *filterId](std::optional<QuorvaneReply<LambdaFilterApplyResponse>> reply) {
            // An empty reply means the request was cancelled, so the state is left alone.
            if (!reply)
                return;
            auto status = reply->status;
            const bool failedByServer = serverFailed(reply->transportError);
            dispatch::post([this, alive, job, status, failedByServer, base, faceId, filterId] {
                if (alive.expired() || job != job_)
                    return;
                if (!status) {
                    // No answer at all: the request may never have arrived,
                    // or its server kept it past its deadline.
                    stopTimers();
                    subState = failedByServer ? ContentSubState::LAMBDA_APPLYING_INCOMPLETE : ContentSubState::NO_INTERNET_APPLY;
                    manualCancelling = false;
                } else if (*status == 429) {
                    stopTimers();
                    subState = ContentSubState::REQUEST_LIMIT;
                    manualCancelling = false;
                } else if (*status == 404 && base) {
                    // The service does not know the job, its picture or its face.
                    startOver(faceId, filterId, *base);
                } else if (*status >= 200 && *status <= 299) {
                    // From here, network and polling failures are named as those of the apply.
                    analyzing_ = false;
                    // The gateway's result (a dropped, cancelled one too) can beat this reply;
                    // an answered apply needs no watchdog.
                    if (subState.value() == ContentSubState::STARTED_APPLYING && !applyAnswered_) {
                        filterStartingTimer_ = makeTimer(watchdogInterval, &ZodadeZEV::applyWatchdogTick);
                        filterStartingTimer_->start(false);
                    }
                } else {
                    // Also takes a 404 that came without a base picture, since there is nothing to
                    // start over with.
                    stopTimers();
                    subState = ContentSubState::LAMBDA_APPLYING_INCOMPLETE;
                    manualCancelling = false;
                }
            });
        });
}

// Begins a new job from the base picture and remembers the wanted face and filter until its
// analysis arrives.
void ZodadeZEV::startOver(const std::string& faceId, const std::string& filterId, const gfx::Image& base) {
    stopTimers();
    analyzing_ = false;
    // Has to be set before createJob, whose callbacks read it to keep the state at
    // STARTED_APPLYING.
    startingOver_ = StartingOver{faceId, filterId};
    createJob(base);
}

// Links the old face ids to those of the new analysis and repeats the apply. startingOver_ must
// hold a plan, which both callers check.
void ZodadeZEV::applyAfterStartOver(const FaceResponse& response) {
    stopTimers();
    // Copied before the reset, which in turn comes before applyFilter so that the plan is used
    // once.
    auto plan = *startingOver_;
    startingOver_.reset();
    // Each face of the first analysis is the new one whose box is nearest (the
    // picture is the same photo, filtered), or without boxes the one in its place.
    const auto first = faceResponse.value() ? faceResponse.value()->face_details.value_or(std::vector<FaceDetail>{})
                                            : std::vector<FaceDetail>{};
    const auto faces = response.face_details.value_or(std::vector<FaceDetail>{});
    // A box with left 0.2 and width 0.4 has its centre at x = 0.4.
    auto center = [](const BoundingBox& b) { return std::pair{b.left + b.width / 2, b.top + b.height / 2}; };
    std::map<std::string, std::string> ids;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (!first[i].face_id)
            continue;
        std::optional<std::string> found;
        // Infinity lets the first new face with an id be taken, however far away it is.
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < faces.size(); ++j) {
            if (!faces[j].face_id)
                continue;
            // Without both boxes, the face at the same index gets 0 and the others 1. If the one
            // at the same index has no id, the first other face is taken.
            double distance = i == j ? 0 : 1;
            if (first[i].bounding_box && faces[j].bounding_box) {
                auto [x0, y0] = center(*first[i].bounding_box);
                auto [x1, y1] = center(*faces[j].bounding_box);
                // With an old centre at (0.3, 0.4), new centres at (0.3, 0.5) and (0.7, 0.8) lie
                // about 0.1 and 0.57 away, so the first is chosen.
                distance = std::hypot(x1 - x0, y1 - y0);
            }
            // Strictly less, so on a tie the earlier face stays.
            if (distance < nearest) {
                nearest = distance;
                found = faces[j].face_id;
            }
        }
        if (found)
            ids[*first[i].face_id] = *found;
    }
    // The apply cannot be repeated without a counterpart for the chosen face or an id for the new
    // picture.
    if (!ids.contains(plan.faceId) || !response.image_id) {
        subState = ContentSubState::LAMBDA_APPLYING_INCOMPLETE;
        return;
    }
    // Stored before the call below, which looks up the new face id in this map.
    faceIdsOfJob_ = std::move(ids);
    // No base picture is passed, so a second 404 ends as a failed apply instead of starting over
    // again and again.
    applyFilter(plan.faceId, plan.filterId, response.image_id);
}

// Tells whether a completed result belongs to the apply the user cancelled; face, filter and
// picture must match.
bool ZodadeZEV::isCancelledResult(const core::Json& context) const {
    if (!manualCancelling || !cancelledItem)
        return false;
    if (textField(context, "face_id") != cancelledItem->faceId)
        return false;
    if (textField(context, "filter_id") != cancelledItem->filterId)
        return false;
    // Searching for an empty string succeeds at position 0, so an empty id would match whatever
    // key arrived.
    if (cancelledItem->imageId.empty())
        return false;
    // The key merely has to contain the id: "in/42.jpg" matches "42". A missing key is treated as
    // empty and does not match.
    return textField(context, "original_image_s3_key").value_or("").find(cancelledItem->imageId) != std::string::npos;
}

void ZodadeZEV::handleCompletedEvent(const core::Json& event) {
    // Set before the returns below, so that a later HTTP reply starts no watchdog, even when the
    // result is dropped as cancelled.
    applyAnswered_ = true;
    stopTimers();
    auto text = textField(event, "context");
    std::optional<core::Json> context = text ? core::parseJson(*text) : std::nullopt;
    if (context && context->is_object()) {
        // The mark is used up by one matching result; subState is not touched for it.
        if (isCancelledResult(*context)) {
            manualCancelling = false;
            cancelledItem.reset();
            log("Cancelled operation");
            return;
        }
        if (auto imageId = textField(*context, "image_id"))
            shell_->setOverImageId(*imageId);
    }
    // A missing or unreadable context is logged but not fatal: the signed addresses decide whether
    // there is a result.
    if (!context) {
        stopTimers();
        log("new image id not found.");
    }
    // Entries that are not strings become nullopt rather than being left out, so the first entry
    // stays the first.
    std::vector<std::optional<std::string>> urls;
    auto it = event.find("signed_urls");
    if (it != event.end() && it->is_array())
        for (const auto& entry : *it)
            urls.push_back(entry.is_string() ? std::optional<std::string>(entry.get<std::string>()) : std::nullopt);
    finishCompleted(urls);
}

// Shared by event and polling. Just the first address counts: ["a", null] publishes "a", while an
// empty list or [null, "b"] fails the apply.
void ZodadeZEV::finishCompleted(const std::vector<std::optional<std::string>>& signedUrls) {
    // A completion that names no result cannot be shown: it is a failed apply.
    if (signedUrls.empty() || !signedUrls.front() || signedUrls.front()->empty()) {
        log("completed without a result address");
        subState = ContentSubState::LAMBDA_APPLYING_INCOMPLETE;
        return;
    }
    // Assigned before the state, so a reader of PROCESS_COMPLETED finds the new address.
    finalSignedUrl = signedUrls.front();
    subState = ContentSubState::PROCESS_COMPLETED;
}

// ---- watchdogs and polling

std::unique_ptr<QRVTimer> ZodadeZEV::makeTimer(double interval, void (ZodadeZEV::*tick)()) {
    // The timer holds a weak token, so a tick that outlives the object does nothing.
    std::weak_ptr<int> alive = alive_;
    return std::make_unique<QRVTimer>(
        true,
        [this, alive, tick] {
            if (!alive.expired())
                (this->*tick)();
        },
        interval);
}

// Accepts null, since the timers are created on first use. The stopped timer object is kept, and
// isRunning can still be asked.
void ZodadeZEV::stop(const std::unique_ptr<QRVTimer>& timer) {
    if (timer)
        timer->stop();
}

void ZodadeZEV::analysisWatchdogTick() {
    if (subState.value() == ContentSubState::FILTERS_READY)
        return;
    // Stopped before polling begins, so this watchdog cannot tick again and start polling anew.
    stop(responseStartingTimer_);
    startPolling();
}

void ZodadeZEV::applyWatchdogTick() {
    if (subState.value() == ContentSubState::PROCESS_COMPLETED)
        return;
    stop(filterStartingTimer_);
    startPolling();
}

// Replaces waiting for the gateway by regular status requests; both watchdogs come here.
void ZodadeZEV::startPolling() {
    if (!shell_->isConnectedToNetwork()) {
        subState = analyzing_ ? ContentSubState::NO_INTERNET : ContentSubState::NO_INTERNET_APPLY;
        return;
    }
    // A cancelled process gets no polling; the flag is used up by this one refusal.
    if (canceling_) {
        canceling_ = false;
        return;
    }
    // The old timer is stopped before its pointer is overwritten, so two polling timers do not run
    // side by side.
    stop(listTimer_);
    listTimer_ = makeTimer(pollingInterval, &ZodadeZEV::pollTick);
    listTimer_->start(false);
}

void ZodadeZEV::pollTick() {
    poll();
}

void ZodadeZEV::poll() {
    if (isPolling_)
        return;
    isPolling_ = true;
    auto components = core::URLComponents::parse(toString(URLs::prodStateApi, config_));
    std::optional<core::URL> url;
    if (components) {
        components->setQueryItems(std::vector<core::URLQueryItem>{
            {"app_id", config_.appId},
            {"app_platform", config_.platform},
            {"correlation_id", shell_->correlationId().value_or("")},
            {"operation_type", std::string(core::toString(LambdaOperationType::pictora))},
        });
        url = components->url();
    }
    // A status URL that cannot be parsed counts as a failed poll, so it ends in the normal give-up
    // rather than in endless ticks.
    if (!url) {
        isPolling_ = false;
        countFailedPoll();
        return;
    }
    net::URLRequest request(url, net::CachePolicy::useProtocolCachePolicy, 60);
    std::weak_ptr<int> alive = alive_;
    auto job = job_;
    auto task = net::URLSession::shared().data(request, [this, alive, job](auto outcome) {
        std::optional<net::DataResponse> reply;
        if (outcome)
            reply = std::move(*outcome);
        // The reply is handled in a posted call; handlePollReply then compares the job number.
        dispatch::post([this, alive, job, reply = std::move(reply)] {
            if (!alive.expired())
                handlePollReply(job, reply);
        });
    });
    networkTask_ = task;
    isPolling_ = false;
}

// Judges one status reply: a finished phase stops polling, while failures and unfinished work go
// to countFailedPoll.
void ZodadeZEV::handlePollReply(std::uint64_t job, const std::optional<net::DataResponse>& reply) {
    if (job != job_)
        return;
    if (!reply || reply->response.statusCode != 200) {
        countFailedPoll();
        return;
    }
    // After a manual cancel, one good reply is dropped and clears the mark; it does not count as
    // failed.
    if (manualCancelling) {
        log("oo manual cancelling 2");
        manualCancelling = false;
        return;
    }
    // An empty body is skipped without being counted.
    if (reply->data.empty())
        return;
    auto status = core::JSONDecoder{}.decode<LambdaResultResponse>(reply->data);
    if (!status) {
        log("new image id not found.");
        countFailedPoll();
        return;
    }
    const auto& data = status->data;
    // ERROR and FAILURE do not end the job at once; they use up tries, and a later poll may still
    // succeed.
    if (data.process.state != Process::State::SUCCESS) {
        countFailedPoll();
        return;
    }
    switch (data.process.sub_state) {
    case Process::SubState::FILTERS_READY:
        stop(listTimer_);
        // As with the gateway event, the second analysis goes to the waiting apply and not to the
        // editor.
        if (startingOver_) {
            applyAfterStartOver(data.context);
            break;
        }
        shell_->setOriginalImageId(data.context.image_id);
        loadEditorFilters(data.context);
        break;
    case Process::SubState::PROCESS_COMPLETED:
        stop(listTimer_);
        shell_->setOverImageId(data.context.image_id);
        finishCompleted(data.signed_urls);
        break;
    default:
        // Still at work: keep polling, so the give-up still ends a job that
        // never finishes.
        countFailedPoll();
        break;
    }
}

// Gives up on the fourth count: three raise tryCount_ from 0 to 3, and the next finds 3, resets it
// and stops the timer.
void ZodadeZEV::countFailedPoll() {
    std::weak_ptr<int> alive = alive_;
    dispatch::post([this, alive] {
        if (alive.expired())
            return;
        if (tryCount_ >= 3) {
            tryCount_ = 0;
            stop(listTimer_);
            // analyzing_ tells which phase was being waited for.
            subState = analyzing_ ? ContentSubState::LAMBDA_ANALYSIS_INCOMPLETE
                                  : ContentSubState::LAMBDA_APPLYING_INCOMPLETE;
            log("polling stopped!");
        } else {
            ++tryCount_;
            log("polling active.." + std::to_string(tryCount_));
        }
    });
}

void ZodadeZEV::stopTimers() {
    // Gives the next round of polling its full number of tries.
    tryCount_ = 0;
    stop(listTimer_);
    stop(responseStartingTimer_);
    stop(filterStartingTimer_);
    isPolling_ = false;
}

// Restarts the watchdog that fits the current phase when no timer is running.
void ZodadeZEV::resumeTimers() {
    using enum ContentSubState;
    // A timer that still runs will carry the job on by itself; a second one would poll twice.
    if (canceling_ || isPollingTimerRunning() || isWatchingAnalysis() || isWatchingApply())
        return;
    auto state = subState.value();
    // The remaining states wait for no answer and need no timer. A start-over shows
    // STARTED_APPLYING and takes the other branch, whose tick leads to the same polling.
    if (analyzing_ && state == ANALYZING_CONTINUE) {
        responseStartingTimer_ = makeTimer(watchdogInterval, &ZodadeZEV::analysisWatchdogTick);
        responseStartingTimer_->start(false);
    } else if (!analyzing_ && state == STARTED_APPLYING) {
        filterStartingTimer_ = makeTimer(watchdogInterval, &ZodadeZEV::applyWatchdogTick);
        filterStartingTimer_->start(false);
    }
}

// The pointer is null before the first subscription and is kept after cancelling, so this can run
// repeatedly on the same one.
void ZodadeZEV::cancelSubscription() {
    if (subscription_)
        subscription_->cancel();
}

// Abandons the job without setting a state; what to show next is left to the caller.
void ZodadeZEV::cancelProcess() {
    // Blocks resumeTimers and the next startPolling until a new job or apply clears it.
    canceling_ = true;
    startingOver_.reset();
    stopTimers();
    if (auto task = networkTask_.lock())
        task->cancel();
    cancelSubscription();
    // Makes the callbacks of replies still under way stale, including an apply that cannot be
    // reached through networkTask_.
    ++job_;
}

// A timer not yet created counts as not running, here and in the two methods below.
bool ZodadeZEV::isPollingTimerRunning() const {
    return listTimer_ && listTimer_->isRunning();
}

bool ZodadeZEV::isWatchingAnalysis() const {
    return responseStartingTimer_ && responseStartingTimer_->isRunning();
}

bool ZodadeZEV::isWatchingApply() const {
    return filterStartingTimer_ && filterStartingTimer_->isRunning();
}

} // namespace Pictora
