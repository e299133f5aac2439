/*
 * Takes a photo from upload slot to signed result address, over HTTP with events on a realtime
 * channel. upload() opens a job, put() stores the photo and queues analyse(), and startApply(),
 * reached by REST or GraphQL, queues apply() once faces are known. One worker thread runs the
 * queue. It decodes and filters without the mutex, then takes it again to record the outcome,
 * publish an event and wake waiters. Retention may drop a job in between, so each step looks it up
 * again by correlation id.
 */
#include "devserver/services/ImageProcessService.hpp"

#include "core/Data.hpp"
#include "core/Json.hpp"
#include "devserver/services/FaceFilters.hpp"
#include "devserver/services/GraphQLDocument.hpp"
#include "devserver/services/RealtimeGateway.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "vision/FaceDetector.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace devserver {

namespace {

using Json = nlohmann::json;

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Two hex digits per byte, so randomHex(16) gives the 32 characters of a correlation id.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
    return core::hexString(core::Data(buffer.begin(), buffer.end()));
}

// HMAC-SHA-256 as 64 hex digits. The buffer has room for the largest digest OpenSSL makes; length
// says how much of it was filled.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return core::hexString(core::Data(digest, digest + length));
}

// The upload and status functions put the message at the top level, while restError() nests it
// under "error".
Response functionError(int status, const std::string& message) {
    return Response::json(status, Json{{"title", std::to_string(status)}, {"message", message}}.dump());
}

// graphQL() reads the message back out of this body at "/error/message", so the two must change
// together.
Response restError(int status, const std::string& message) {
    return Response::json(status, Json{{"error", {{"message", message}}}}.dump());
}

struct FaceBox {
    std::string id;
    double left = 0, top = 0, width = 0, height = 0;  // fractions of the image, origin top-left
};

// The icon paths are relative to the catalogue's "url_prefix" and carry the filter id, which
// icon() takes out of the file name again. Both are written even when the filter is for one
// gender.
Json filterItem(const std::string& id, const std::string& name, std::vector<std::string> variants,
               std::vector<std::string> gender = {"male", "female"}, const std::string& type = "free") {
    return Json{{"id", id},
                {"name", name},
                {"type", type},
                {"gender", gender},
                {"variants", variants},
                {"selected_index", 0},
                {"female_icon", "icons/female/" + id + ".png"},
                {"male_icon", "icons/male/" + id + ".png"}};
}

}  // namespace

struct ImageProcessService::Impl {
    // A job goes from created through analysing to analysed, noFace or failed. From analysed it
    // goes through applying to completed or failed, and from either of those it can return to
    // applying, because the faces are kept.
    enum class Stage { created, analysing, analysed, noFace, applying, completed, failed };

    struct Job {
        std::string correlationId;
        std::string appId;
        std::string appPlatform;
        Stage stage = Stage::created;
        // Reported to clients only; jobs are removed by keepLocked(), not by this time.
        std::int64_t deleteTime = 0;
        std::string originalImageId;
        // The upload is "img-<correlation id>"; results add "-r1", "-r2" and so on.
        std::map<std::string, std::string> images;  // image id → JPEG bytes
        // Left to right, with ids "face-0", "face-1" and so on. Empty until an analysis has found
        // someone, which is what startApply() tests.
        std::vector<FaceBox> faces;
        Json analysis = Json::object();
        Json completedContext = Json::object();
        std::vector<std::string> signedUrls;
        // Counted up when an apply starts, so a failed one uses up its number and no result id is
        // given twice.
        int results = 0;
    };

    Server& server;
    ImageProcessOptions options;
    std::string baseURL;

    // Guards the jobs, the retention record, the work queue, the stop flag and the three switches.
    // Mutable so that const queries can lock it.
    mutable std::mutex mutex;
    // Shared by the worker, waitForIdle() and applyREST(), which wait for different things. Hence
    // notify_all: waking a single waiter could pick one whose condition does not hold.
    mutable std::condition_variable changed;
    std::map<std::string, Job> jobs;
    // Initialised from options, so it has to stay declared after it.
    Retention kept{options.retained};
    std::optional<std::string> lastCorrelationId;
    // Icons drawn so far, by "<gender>/<id>".
    std::mutex iconMutex;
    // Has a mutex of its own, so drawing an icon does not hold up the jobs.
    std::map<std::string, std::string> icons;
    std::unique_ptr<RealtimeGateway> gateway;
    bool silent = false;
    bool malformed = false;
    bool resultBeforeApplyReply = false;

    std::deque<std::function<void()>> work;
    bool stopping = false;
    // Declared last, so everything run() touches has been constructed before the thread can start.
    std::thread worker;

    Impl(Server& s, ImageProcessOptions o) : server(s), options(std::move(o)), baseURL(s.url()) {
        // Without a configured secret each instance draws its own, and addresses signed by one
        // instance do not verify in another.
        if (options.signingSecret.empty())
            options.signingSecret = randomHex(32);
        RealtimeGatewayOptions gatewayOptions;
        gatewayOptions.keyAccepted = [this](const std::string& key) { return keyAccepted(key); };
        gatewayOptions.connectionTimeoutMs = options.connectionTimeoutMs;
        gatewayOptions.keepAliveInterval = options.keepAliveInterval;
        gateway = std::make_unique<RealtimeGateway>(std::move(gatewayOptions));
        worker = std::thread([this] { run(); });
    }

    // The flag is set under the mutex so the worker cannot miss it between testing its condition
    // and going to sleep. A running task finishes and queued ones are dropped. The join comes
    // before any member is destroyed.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    // Call without the mutex held: it is locked here and is not recursive.
    void enqueue(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            work.push_back(std::move(task));
        }
        changed.notify_all();
    }

    // Runs tasks one at a time in the order they were queued, so an analysis and an apply never
    // overlap. The lock is held except while a task runs.
    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (work.empty()) {
                changed.wait(lock, [this] { return stopping || !work.empty(); });
                // Goes round to test stopping again, since the wait also ends at shutdown with
                // nothing queued.
                continue;
            }
            auto task = std::move(work.front());
            work.pop_front();
            // Tasks lock the mutex themselves, so calling one with it held would deadlock; it also
            // lets requests through during slow image work.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    // ---- events

    // Sends to every subscriber of the channel; keeps the event for the next
    // subscriber when there is none. Call with the mutex held.
    void publishLocked(const std::string& channel, const std::string& subState, const std::string& contextText,
                       const std::vector<std::string>& signedUrls, bool failed = false) {
        // Only the event is left out. The job has still moved on, so status() shows the new stage.
        if (silent)
            return;
        // The channel name is the job's correlation id. The context travels as JSON text inside a
        // string, so a receiver has to parse it a second time.
        Json event = {{"__typename", "Event"},
                      {"channel", channel},
                      {"context", contextText},
                      {"process",
                       {{"__typename", "Process"},
                        {"correlation_id", channel},
                        {"delete_time", nowSeconds() + 86400},
                        {"state", failed ? "ERROR" : "SUCCESS"},
                        {"sub_state", subState}}},
                      {"signed_urls", signedUrls}};
        gateway->publish(channel, event);
    }

    // Sends text that does not parse, then a well-formed event with no "__typename" and an empty
    // context. Call with the mutex held.
    void sendMalformedLocked(const std::string& channel) {
        gateway->sendRaw(channel, "{not json");
        Json event = {{"channel", channel},
                      {"context", "{}"},
                      {"process", {{"correlation_id", channel}, {"state", "SUCCESS"}, {"sub_state", "filters_ready"}}},
                      {"signed_urls", Json::array()}};
        gateway->publish(channel, event);
    }

    // Notes what a job holds now; the oldest jobs go when there is too much.
    void keepLocked(const std::string& cid) {
        // Recounted from scratch each time, so call it after the images have changed, with the
        // mutex held. A 2,000,000-byte photo with a 1,500,000-byte result counts as 3,501,024.
        std::size_t bytes = 1024;  // the record itself
        for (const auto& [id, image] : jobs.at(cid).images) bytes += image.size();
        // Erasing from a std::map leaves references to the other jobs valid, which callers holding
        // one rely on.
        for (const auto& gone : kept.add(cid, bytes)) jobs.erase(gone);
    }

    // ---- routes

    Response upload(const Request& request) {
        // Opens an empty job and tells the client where to send the photo. No image data passes
        // through here; the job stays in created until put() is called.
        auto body = core::parseJson(request.body);
        if (!body || !body->is_object())
            return functionError(400, "The body is not a JSON object.");
        for (const char* key : {"file_key", "app_id", "app_platform", "operation_type"})
            if (!body->contains(key) || !(*body)[key].is_string())
                return functionError(400, std::string("Missing \"") + key + "\".");
        if ((*body)["operation_type"] != "pictora")
            return functionError(400, "Unknown operation type.");
        if (!options.appId.empty() && (*body)["app_id"] != options.appId)
            return functionError(403, "Unknown application.");
        Job job;
        job.correlationId = randomHex(16);
        job.appId = (*body)["app_id"].get<std::string>();
        job.appPlatform = (*body)["app_platform"].get<std::string>();
        job.deleteTime = nowSeconds() + 86400;
        // Copied out first, because the job is moved into the map below and the id is needed after
        // that.
        std::string cid = job.correlationId;
        {
            std::lock_guard lock(mutex);
            jobs.emplace(cid, std::move(job));
            keepLocked(cid);
            lastCorrelationId = cid;
        }
        // The slot's file name is the correlation id plus ".jpg"; put() cuts the suffix off to
        // find the job again.
        return Response::json(200, Json{{"upload_url", baseURL + kUploadPrefix + "/" + cid + ".jpg"},
                                        {"correlation_id", cid}}
                                       .dump());
    }

    Response put(const Request& request) {
        std::string name = request.param("name");
        // Five characters is the shortest name with anything in front of ".jpg".
        if (name.size() < 5 || name.substr(name.size() - 4) != ".jpg")
            return Response::error(404, "No such upload slot.");
        std::string cid = name.substr(0, name.size() - 4);
        auto contentType = request.headers.get("Content-Type").value_or("");
        if (contentType != "image/jpeg")
            return Response::error(415, "Photos are sent as image/jpeg.");
        // Counted from the header, before anything is decoded: a small file may claim a huge picture.
        if (auto info = gfx::readImageInfo(std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()),
                                                     request.body.size()));
            info && static_cast<long long>(info->width) * info->height > gfx::kMaxImagePixels)
            return Response::error(413, "The photo has more than " + std::to_string(gfx::kMaxImagePixels >> 20) +
                                            " megapixels.");
        {
            std::lock_guard lock(mutex);
            auto it = jobs.find(cid);
            if (it == jobs.end())
                return Response::error(404, "No such upload slot.");
            // The check and the change to analysing happen under one lock, so of two simultaneous
            // uploads to a slot one wins and the other gets 409.
            if (it->second.stage != Stage::created)
                return Response::error(409, "The photo was uploaded already.");
            it->second.stage = Stage::analysing;
            it->second.originalImageId = "img-" + cid;
            it->second.images[it->second.originalImageId] = request.body;
            keepLocked(cid);
        }
        server.putBlob(std::string(kUploadPrefix) + "/" + name, Blob{request.body, contentType});
        // Queued after the lock is released, since enqueue() takes it again. The reply goes out
        // without waiting for the analysis.
        enqueue([this, cid] { analyse(cid); });
        return Response{200, {}, {}};
    }

    // Runs on the worker in three parts: copy the photo under the lock, find faces without it,
    // then lock again to store the outcome. The events sent are ANALYZING and then one final
    // state, or more when malformed events are switched on.
    void analyse(const std::string& cid) {
        std::string bytes;
        {
            std::lock_guard lock(mutex);
            auto it = jobs.find(cid);
            if (it == jobs.end()) return;  // let go meanwhile
            auto& job = it->second;
            // A copy, so the work below needs no lock and goes on even if the job is dropped
            // meanwhile.
            bytes = job.images.at(job.originalImageId);
            publishLocked(cid, "ANALYZING", "{}", {});
        }
        // Three outcomes are kept apart: no value means decoding or detection failed, an empty
        // list means nobody was found, and otherwise these are the faces.
        std::optional<std::vector<FaceBox>> faces;
        auto image = gfx::decodeImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (image) {
            // Searched as it shows, in its own pixels.
            auto found = vision::detectFaces(*image);
            if (found) {
                faces.emplace();
                int index = 0;
                auto ordered = *found;
                // Numbers the faces from left to right, so that ids and configured genders do not
                // depend on the order the detector reports them in.
                std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
                    return a.boundingBox.x < b.boundingBox.x;
                });
                for (const auto& face : ordered) {
                    const auto& box = face.boundingBox;
                    // The detector measures y upwards from the bottom edge, a FaceBox downwards
                    // from the top. A box at y 0.5 with height 0.3 reaches up to 0.8, so its top
                    // is 0.2.
                    faces->push_back(FaceBox{"face-" + std::to_string(index++), box.x, 1.0 - (box.y + box.height),
                                             box.width, box.height});
                }
            } else {
                std::cerr << "devserver: face detection failed: " << found.error().message << "\n";
            }
        }
        std::lock_guard lock(mutex);
        // Looked up again because the job may have been dropped while the lock was released.
        auto found = jobs.find(cid);
        if (found == jobs.end()) return;
        auto& job = found->second;
        if (!faces) {
            job.stage = Stage::failed;
            publishLocked(cid, "ANALYSIS_INCOMPLETE", "{}", {}, true);
        } else if (faces->empty()) {
            job.stage = Stage::noFace;
            publishLocked(cid, "NO_FACE_FOUND", "{}", {});
        } else {
            job.faces = *faces;
            Json details = Json::array();
            for (std::size_t i = 0; i < job.faces.size(); ++i) {
                const auto& face = job.faces[i];
                // A list of genders is used in rotation: with two entries, face 2 gets the first
                // again. An empty list gives every face the single default.
                const auto& gender =
                    options.faceGenders.empty() ? options.faceGender : options.faceGenders[i % options.faceGenders.size()];
                Json detail = {{"face_id", face.id}, {"age", options.faceAge}, {"gender", gender}};
                // A face listed here is reported without its box, but job.faces keeps it, so
                // filters still work on that face.
                if (std::find(options.facesWithoutBox.begin(), options.facesWithoutBox.end(), i) ==
                    options.facesWithoutBox.end())
                    detail["bounding_box"] = {
                        {"height", face.height}, {"left", face.left}, {"top", face.top}, {"width", face.width}};
                details.push_back(std::move(detail));
            }
            // Kept in the job because status() returns it both after the analysis and after a
            // completed apply.
            job.analysis = {{"face_details", details},
                            {"s3_object_key", std::string("uploads/") + job.originalImageId + ".jpg"},
                            {"categories", Json::array()},
                            {"image_id", job.originalImageId},
                            {"filters_url", baseURL + kCataloguePath}};
            job.stage = Stage::analysed;
            // Only the events are damaged. job.analysis stays whole, so a client that falls back
            // to status() still gets the full record. Index 0 exists, as this branch has at least
            // one face.
            if (malformed) {
                sendMalformedLocked(cid);
                Json broken = job.analysis;
                broken["face_details"][0].erase("gender");
                publishLocked(cid, "FILTERS_READY", broken.dump(), {});
            } else {
                publishLocked(cid, "FILTERS_READY", job.analysis.dump(), {});
            }
        }
        changed.notify_all();
    }

    // Validates and starts an apply; the reply's data record, or an error.
    std::variant<Json, Response> startApply(const Json& input) {
        // A missing or non-string entry reads as empty text and is refused by one of the checks
        // below. An input that is not an object reads the same way, since contains() is then
        // false.
        auto text = [&](const char* key) {
            return input.contains(key) && input[key].is_string() ? input[key].get<std::string>() : std::string();
        };
        std::string cid = text("correlation_id"), imageId = text("image_id"), faceId = text("face_id"),
                    filterId = text("filter_id");
        if (text("operation_type") != "pictora")
            return restError(400, "Unknown operation type.");
        if (!options.appId.empty() && text("app_id") != options.appId)
            return restError(403, "Unknown application.");
        std::unique_lock lock(mutex);
        auto it = jobs.find(cid);
        if (it == jobs.end())
            return restError(404, "No such job.");
        auto& job = it->second;
        if (job.stage == Stage::applying)
            return restError(409, "A filter is being applied already.");
        // Tests the faces and not the stage, so a further filter may follow a completed or failed
        // apply, while a photo that is still waiting or has no face is refused.
        if (job.faces.empty())
            return restError(409, "The photo has not been analysed.");
        // Accepts earlier results as well as the original, which lets filters be stacked: applying
        // to "-r1" can give "-r2".
        if (!job.images.count(imageId))
            return restError(404, "No such image.");
        auto face = std::find_if(job.faces.begin(), job.faces.end(), [&](const FaceBox& f) { return f.id == faceId; });
        if (face == job.faces.end())
            return restError(404, "No such face.");
        // apply() dereferences the same lookup without testing it, so an unknown filter has to be
        // stopped here.
        if (!faceFilterOperation(filterId))
            return restError(400, "No such filter.");
        // Set before the lock is released, so a second request gets 409 until this apply has
        // ended.
        job.stage = Stage::applying;
        std::string resultId = job.originalImageId + "-r" + std::to_string(++job.results);
        // enqueue() locks the same mutex. From here on the job may be dropped, so only the copied
        // ids are used.
        lock.unlock();
        enqueue([this, cid, imageId, faceId, filterId, resultId] { apply(cid, imageId, faceId, filterId, resultId); });
        // Says that the work was accepted, not that it is done; the outcome comes as an event or
        // through status().
        return Json{{"correlation_id", cid},
                    {"app_id", text("app_id")},
                    {"app_platform", text("app_platform")},
                    {"image_id", imageId},
                    {"face_id", faceId},
                    {"filter_id", filterId},
                    {"status_code", 200},
                    {"message", "Applying the filter."},
                    {"operation_type", "pictora"},
                    {"state", "SUCCESS"},
                    {"sub_state", "STARTED_APPLYING"}};
    }

    Response applyREST(const Request& request) {
        auto body = core::parseJson(request.body);
        if (!body || !body->is_object())
            return restError(400, "The body is not a JSON object.");
        auto outcome = startApply(*body);
        if (auto* error = std::get_if<Response>(&outcome))
            return *error;
        const Json& data = std::get<Json>(outcome);
        std::unique_lock lock(mutex);
        // Holds the reply back until the worker has left the applying stage, so the outcome's
        // event is published first. A failed or dropped job ends the wait too, and after 10
        // seconds the reply goes out anyway.
        if (resultBeforeApplyReply) {
            const std::string cid = data.value("correlation_id", "");
            changed.wait_for(lock, std::chrono::seconds(10), [&] {
                auto it = jobs.find(cid);
                return it == jobs.end() || it->second.stage != Stage::applying;
            });
        }
        lock.unlock();
        return Response::json(200, Json{{"data", data}}.dump());
    }

    // Runs on the worker in the same three parts as analyse(). The source image is left untouched
    // and the result is added beside it under resultId.
    void apply(const std::string& cid, const std::string& imageId, const std::string& faceId,
               const std::string& filterId, const std::string& resultId) {
        std::string bytes;
        FaceBox face;
        {
            std::lock_guard lock(mutex);
            auto it = jobs.find(cid);
            if (it == jobs.end()) return;  // let go meanwhile
            auto& job = it->second;
            // startApply() has checked the image and the face, and neither is taken out of a job
            // that still exists, so both lookups here succeed.
            bytes = job.images.at(imageId);
            face = *std::find_if(job.faces.begin(), job.faces.end(), [&](const FaceBox& f) { return f.id == faceId; });
        }
        std::optional<std::string> result;
        auto image = gfx::decodeImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (image) {
            // Turned upright first, because the face box is in fractions of the picture as it is
            // shown; on unrotated pixels the mask would land elsewhere.
            auto bitmap = gfx::upright(*image).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
            // Through a soft mask of the face: the rest of the photo stays as it was.
            applyWithinFace(bitmap, {face.left, face.top, face.width, face.height}, *faceFilterOperation(filterId));
            // JPEG has no alpha channel, so the bitmap is marked opaque before encoding.
            bitmap.setOpaque(true);
            if (auto jpeg = gfx::encodeJPEG(gfx::Image(std::move(bitmap)), 0.9))
                result = std::string(jpeg->begin(), jpeg->end());
        }
        std::lock_guard lock(mutex);
        auto found = jobs.find(cid);
        if (found == jobs.end()) return;
        auto& job = found->second;
        if (!result) {
            // Faces and earlier images stay, so the client may try another filter.
            job.stage = Stage::failed;
            publishLocked(cid, "PROCESS_INCOMPLETE", "{}", {}, true);
        } else {
            job.images[resultId] = *result;
            // Counted again now that the result has been added, which may push out older jobs.
            keepLocked(cid);
            std::string path = std::string(kResultPrefix) + "/" + resultId + ".jpg";
            // Replaces the list, so only the newest result's address is reported. Earlier results
            // stay in images and can still be fetched with an address signed before.
            job.signedUrls = {signedURL(path, nowSeconds() + options.resultURLLifetime.count())};
            job.completedContext = {{"face_id", faceId},
                                    {"filter_id", filterId},
                                    {"original_image_s3_key", "uploads/" + imageId + ".jpg"},
                                    {"image_id", resultId}};
            job.stage = Stage::completed;
            publishLocked(cid, "PROCESS_COMPLETED", job.completedContext.dump(), job.signedUrls);
        }
        changed.notify_all();
    }

    // For clients that poll instead of listening. An existing job is answered with HTTP 200 even
    // if it failed; the failure is in "state".
    Response status(const Request& request) {
        auto cid = request.queryValue("correlation_id").value_or("");
        if (request.queryValue("operation_type").value_or("") != "pictora")
            return functionError(400, "Unknown operation type.");
        std::lock_guard lock(mutex);
        auto it = jobs.find(cid);
        if (it == jobs.end())
            return functionError(404, "No such job.");
        const auto& job = it->second;
        std::string state = "SUCCESS", subState = "IN_PROGRESS";
        Json context = Json::object();
        Json urls = Json::array();
        switch (job.stage) {
        case Stage::created:
            subState = "READY_TO_PROCESS";
            break;
        // Both keep the defaults, SUCCESS with IN_PROGRESS.
        case Stage::analysing:
        case Stage::applying:
            break;
        case Stage::analysed:
            subState = "FILTERS_READY";
            context = job.analysis;
            break;
        case Stage::completed:
            subState = "PROCESS_COMPLETED";
            // The analysis again, but with the result's image id in place of the original's, so
            // the client keeps the faces and has the id to apply the next filter to.
            context = job.analysis;
            context["image_id"] = job.completedContext["image_id"];
            urls = job.signedUrls;
            break;
        // Not told apart here, whereas the events name NO_FACE_FOUND separately.
        case Stage::noFace:
        case Stage::failed:
            state = "ERROR";
            subState = "PICTORA_INTERNAL_SERVER_ERROR";
            break;
        }
        Json process = {{"app_id", job.appId},
                        {"operation_type", "pictora"},
                        {"delete_time", job.deleteTime},
                        {"producer", "image-process"},
                        {"correlation_id", job.correlationId},
                        {"app_platform", job.appPlatform},
                        {"sub_state", subState},
                        {"state", state}};
        return Response::json(200, Json{{"data", {{"process", process}, {"signed_urls", urls}, {"context", context}}}}.dump());
    }

    // Serves an image to holders of a signed address. The signature is checked first, then the
    // expiry, then whether the image exists.
    Response result(const Request& request) {
        std::string path = std::string(kResultPrefix) + "/" + request.param("name");
        auto expires = request.queryValue("expires");
        auto signature = request.queryValue("signature");
        if (!expires || !signature)
            return Response::error(403, "The address is not signed.");
        std::int64_t until = 0;
        try {
            // Throws on text without a leading number and on values out of range; both are
            // answered like a missing signature.
            until = std::stoll(*expires);
        } catch (...) {
            return Response::error(403, "The address is not signed.");
        }
        // Built from the expiry exactly as it was sent, so altering the path or the time changes
        // the expected signature.
        std::string expected = hmacHex(options.signingSecret, path + "\n" + *expires);
        // CRYPTO_memcmp reads the given number of bytes from both sides, so the sizes have to
        // match first. Its running time does not depend on where the texts differ.
        if (expected.size() != signature->size() ||
            CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0)
            return Response::error(403, "The signature does not match.");
        // The expiry second itself still counts as valid.
        if (nowSeconds() > until)
            return Response::error(403, "The address has expired.");
        std::string name = request.param("name");
        if (name.size() < 5 || name.substr(name.size() - 4) != ".jpg")
            return Response::error(404, "No such result.");
        std::string imageId = name.substr(0, name.size() - 4);
        std::lock_guard lock(mutex);
        // Searches the jobs by image id, since the address carries no separate correlation id.
        // Once retention has dropped a job, its unexpired addresses end in 404.
        for (const auto& [cid, job] : jobs)
            if (auto it = job.images.find(imageId); it != job.images.end())
                return Response::bytes(200, it->second, "image/jpeg");
        return Response::error(404, "No such result.");
    }

    // Signs the path, a newline and the expiry, without the host; result() rebuilds the same text.
    // Changing the order or separator in one place makes every address fail in the other.
    std::string signedURL(const std::string& path, std::int64_t expires) const {
        std::string e = std::to_string(expires);
        return baseURL + path + "?expires=" + e + "&signature=" + hmacHex(options.signingSecret, path + "\n" + e);
    }

    // Builds tabs holding rows holding filters, as JSON text. An empty ids returns everything;
    // otherwise only the filters named there, with the tabs and rows that still hold one.
    std::string catalogue(const std::vector<std::string>& ids) const {
        Json tones = {{"subcategory_name", "Tones"},
                      {"gender", {"male", "female"}},
                      {"subcategory_id", "tones"},
                      {"multiselect", false},
                      {"multiselect_tip", false},
                      {"filters",
                       {filterItem("grey", "Grey", {"grey"}), filterItem("sepia", "Sepia", {"sepia", "sepia-light"}),
                        filterItem("invert", "Invert", {"invert"})}},
                      {"female_none_icon", "icons/female/none.png"},
                      {"male_none_icon", "icons/male/none.png"}};
        Json temperature = {{"subcategory_name", "Temperature"},
                            {"gender", {"male", "female"}},
                            {"subcategory_id", "temperature"},
                            {"multiselect", false},
                            {"filters", {filterItem("warm", "Warm", {"warm"}), filterItem("cool", "Cool", {"cool"})}},
                            {"female_none_icon", "icons/female/none.png"},
                            {"male_none_icon", "icons/male/none.png"}};
        // Lights may be stacked; a tab and a row per gender.
        Json light = {{"subcategory_name", "Light"},
                      {"gender", {"male", "female"}},
                      {"subcategory_id", "light"},
                      {"multiselect", true},
                      {"multiselect_tip", true},
                      {"multiselect_default", false},
                      {"filters",
                       {filterItem("bright", "Bright", {"bright", "bright-soft"}, {"male", "female"}, "pro"),
                        filterItem("dark", "Dark", {"dark"})}},
                      {"female_none_icon", "icons/female/none.png"},
                      {"male_none_icon", "icons/male/none.png"}};
        Json classic = {{"subcategory_name", "Classic"},
                        {"gender", {"male"}},
                        {"subcategory_id", "classic"},
                        {"multiselect", false},
                        {"filters", {filterItem("noir", "Noir", {"noir"}, {"male"})}},
                        {"male_none_icon", "icons/male/none.png"}};
        // The filter id and its variant differ in this row: it is listed as "glow", but icon()
        // draws it with "bright-soft".
        Json glow = {{"subcategory_name", "Glow"},
                     {"gender", {"female"}},
                     {"subcategory_id", "glow"},
                     {"multiselect", false},
                     {"filters", {filterItem("glow", "Glow", {"bright-soft"}, {"female"})}},
                     {"female_none_icon", "icons/female/none.png"}};
        Json tabs = {{{"super_category_name", "Colour"},
                      {"gender", {"male", "female"}},
                      {"super_category_id", "colour"},
                      {"subcategories", {tones, temperature, light}}},
                     {{"super_category_name", "Mood"},
                      {"gender", {"male"}},
                      {"super_category_id", "mood"},
                      {"subcategories", {classic}}},
                     {{"super_category_name", "Beauty"},
                      {"gender", {"female"}},
                      {"super_category_id", "beauty"},
                      {"subcategories", {glow}}}};
        if (!ids.empty()) {
            std::set<std::string> wanted(ids.begin(), ids.end());
            Json keptTabs = Json::array();
            // Tabs and rows are copied, since each is cut down before it is kept. For ids {"noir"}
            // the outcome is the Mood tab with the Classic row and that one filter.
            for (auto tab : tabs) {
                Json keptRows = Json::array();
                for (auto row : tab["subcategories"]) {
                    Json keptFilters = Json::array();
                    // Compared with the filter's id and not with its variants, so "sepia-light"
                    // matches nothing.
                    for (const auto& filter : row["filters"])
                        if (wanted.count(filter["id"].get<std::string>()))
                            keptFilters.push_back(filter);
                    // Rows and tabs left empty are dropped. If no id is known, the reply has an
                    // empty "super_categories" list.
                    if (!keptFilters.empty()) {
                        row["filters"] = keptFilters;
                        keptRows.push_back(row);
                    }
                }
                if (!keptRows.empty()) {
                    tab["subcategories"] = keptRows;
                    keptTabs.push_back(tab);
                }
            }
            tabs = keptTabs;
        }
        return Json{{"url_prefix", baseURL + "/pictora/"}, {"super_categories", tabs}}.dump();
    }

    // ---- icons

    // "icons/<gender>/<filter id>.png" and "icons/<gender>/none.png" of the
    // catalogue: a face with the filter's first variant applied.
    Response icon(const Request& request) {
        const std::string gender = request.param("gender"), name = request.param("name");
        if (!name.ends_with(".png"))
            return Response::error(404, "No such icon.");
        const std::string id = name.substr(0, name.size() - 4);
        std::optional<std::string> variant;
        // "none" is not in the catalogue; it is drawn with no variant at all.
        if (id != "none") {
            // Asks the catalogue for this one id, so a filter added there gets its icon without a
            // second list to maintain.
            auto tabs = nlohmann::json::parse(catalogue({id}))["super_categories"];
            for (const auto& tab : tabs)
                for (const auto& row : tab["subcategories"])
                    for (const auto& filter : row["filters"])
                        if (filter["id"] == id && !filter["variants"].empty())
                            variant = filter["variants"][0].get<std::string>();
            if (!variant)
                return Response::error(404, "No such icon.");
        }
        const std::string key = gender + "/" + id;
        // Held while drawing, so an icon asked for twice at once is drawn once. A failed drawing
        // is not stored.
        std::lock_guard lock(iconMutex);
        auto made = icons.find(key);
        if (made == icons.end()) {
            auto png = faceFilterIcon(gender, variant);
            if (!png)
                return Response::error(404, "No such icon.");
            made = icons.emplace(key, std::move(*png)).first;
        }
        return Response::bytes(200, made->second, "image/png");
    }

    // ---- GraphQL

    bool keyAccepted(const std::string& key) const { return options.apiKey.empty() || key == options.apiKey; }

    // Offers the same apply as applyREST() in GraphQL's reply form. The input is taken from the
    // variable "applyFilterInput", not from arguments written in the query.
    Response graphQL(const Request& request) {
        if (!keyAccepted(request.headers.get("x-api-key").value_or("")))
            return Response::json(401, R"({"errors":[{"errorType":"UnauthorizedException","message":"You are not authorized."}]})");
        auto body = core::parseJson(request.body);
        if (!body || !body->is_object() || !body->contains("query") || !(*body)["query"].is_string())
            return Response::json(400, R"({"errors":[{"message":"No query."}]})");
        std::string query = (*body)["query"];
        // The query is searched as text and not parsed, so this name is what selects the
        // operation.
        if (query.find("apply_filter") == std::string::npos)
            return Response::json(200, R"({"data":null,"errors":[{"message":"Unknown operation."}]})");
        Json variables = body->value("variables", Json::object());
        if (!variables.is_object())
            return Response::json(400, R"({"errors":[{"message":"The variables are not an object."}]})");
        auto outcome = startApply(variables.value("applyFilterInput", Json::object()));
        // A refused apply is answered with HTTP 200 and an "errors" list, as is usual in GraphQL.
        // The status startApply() chose is dropped and only its message is passed on.
        if (auto* error = std::get_if<Response>(&outcome)) {
            auto parsed = core::parseJson(error->body);
            std::string message = parsed ? parsed->value("/error/message"_json_pointer, std::string("failed")) : "failed";
            return Response::json(200, Json{{"data", nullptr}, {"errors", {{{"message", message}}}}}.dump());
        }
        Json data = std::get<Json>(outcome);
        Json reply = {{"__typename", "ApplyFilterOutput"}};
        // Everything in the record except "state" and "sub_state", whichever fields the query
        // selected.
        for (const char* key : {"correlation_id", "operation_type", "image_id", "filter_id", "face_id", "app_platform",
                                "app_id", "status_code", "message"})
            reply[key] = data[key];
        return Response::json(200, Json{{"data", {{"apply_filter", reply}}}}.dump());
    }

};

ImageProcessService::ImageProcessService(Server& server, ImageProcessOptions options)
    : impl_(std::make_unique<Impl>(server, std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
ImageProcessService::~ImageProcessService() = default;

void ImageProcessService::install(Router& router) {
    // The handlers keep this bare pointer, so the service has to outlive the router's use of them.
    Impl* impl = impl_.get();
    router.route("POST", kUploadFunctionPath, [impl](const Request& r) { return impl->upload(r); });
    router.route("GET", kStatusFunctionPath, [impl](const Request& r) { return impl->status(r); });
    router.route("PUT", std::string(kUploadPrefix) + "/:name", [impl](const Request& r) { return impl->put(r); });
    router.route("POST", kApplyPath, [impl](const Request& r) { return impl->applyREST(r); });
    router.route("POST", kGraphQLPath, [impl](const Request& r) { return impl->graphQL(r); });
    router.route("GET", std::string(kResultPrefix) + "/:name", [impl](const Request& r) { return impl->result(r); });
    router.route("GET", std::string(kIconPrefix) + "/:gender/:name", [impl](const Request& r) { return impl->icon(r); });
    router.route("GET", kCataloguePath, [impl](const Request& r) {
        std::vector<std::string> ids;
        if (auto list = r.queryValue("filterIds")) {
            std::size_t start = 0;
            // Allows start to equal the size, so a trailing comma just gives one more empty piece.
            // "grey,,noir" yields "grey" and "noir", as empty pieces are skipped.
            while (start <= list->size()) {
                auto comma = list->find(',', start);
                auto id = list->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!id.empty())
                    ids.push_back(id);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // The parameter was given but named nothing. Passing the empty list on would return
            // the whole catalogue instead.
            if (ids.empty())
                return Response::json(200, R"({"super_categories":[]})");
        }
        return Response::json(200, impl->catalogue(ids));
    });
    router.websocket(kRealtimePath, [impl](std::shared_ptr<WebSocketSession> s) { impl->gateway->accept(std::move(s)); },
                     {"graphql-ws"});
}

void ImageProcessService::setSilentGateway(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

// Read by applyREST() after the apply has been queued, so it also counts for a request already on
// its way to that point.
void ImageProcessService::setResultBeforeApplyReply(bool first) {
    std::lock_guard lock(impl_->mutex);
    impl_->resultBeforeApplyReply = first;
}

// Takes effect when an analysis finishes with at least one face; events of an apply are not
// changed by it.
void ImageProcessService::setMalformedEvents(bool malformed) {
    std::lock_guard lock(impl_->mutex);
    impl_->malformed = malformed;
}

void ImageProcessService::dropRealtimeConnections() {
    impl_->gateway->dropConnections();
}

std::size_t ImageProcessService::heldBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->kept.bytes();
}

std::optional<std::string> ImageProcessService::lastCorrelationId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastCorrelationId;
}

// True once the job has come to rest, whether it succeeded or failed. A job still waiting for its
// photo is not idle, so this may be called before the upload. An unknown or dropped id waits the
// full timeout and gives false.
bool ImageProcessService::waitForIdle(const std::string& correlationId, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        auto it = impl_->jobs.find(correlationId);
        return it != impl_->jobs.end() && it->second.stage != Impl::Stage::analysing &&
               it->second.stage != Impl::Stage::applying && it->second.stage != Impl::Stage::created;
    });
}

std::size_t ImageProcessService::subscriberCount(const std::string& channel) const {
    return impl_->gateway->subscriberCount(channel);
}

std::size_t ImageProcessService::realtimeConnectionCount() const {
    return impl_->gateway->connectionCount();
}

std::vector<std::string> ImageProcessService::realtimeHeaders() const {
    return impl_->gateway->headers();
}

std::vector<std::string> ImageProcessService::startPayloads() const {
    return impl_->gateway->startPayloads();
}

// The path is signed as given, without checking that it exists. An expires in the past yields an
// address that result() refuses as expired.
std::string ImageProcessService::signedURL(const std::string& path, std::int64_t expires) const {
    return impl_->signedURL(path, expires);
}

// An empty list gives the whole catalogue, unlike an empty "filterIds" in a request.
std::string ImageProcessService::catalogueJSON(const std::vector<std::string>& filterIds) const {
    return impl_->catalogue(filterIds);
}

}  // namespace devserver
