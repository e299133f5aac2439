/*
 * Serves a local HTTP imitation of an AI image platform: clients get signed upload URLs, send
 * photos, and worker threads turn these into pictures that are stored and handed back as signed
 * links. An effect job is analysed on its first upload and then takes any number of apply
 * requests, each with its own image id; an avatar job starts at its marker upload, or at once when
 * it names a trained model. Progress is read by state fetches, and effect jobs also publish
 * events. One mutex guards the shared maps and the switches that the setters at the end use to
 * provoke failures.
 */
#include "devserver/services/ai/AIPlatformService.hpp"

#include "devserver/services/ai/AIProcessing.hpp"
#include "devserver/services/ai/AvatarJobs.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace devserver {

using Json = nlohmann::json;
using avatar::completedState;
using avatar::failedState;
using avatar::isAvatarKind;
using avatar::readyState;

namespace {

// Writes two lowercase digits per byte, high half first, so the bytes 0x3f 0x0a become "3f0a".
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// The argument counts bytes, not characters: 16 bytes give the 32 digits of a correlation id, 12
// bytes the 24 of an image id.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
    return hex(buffer.data(), buffer.size());
}

// SHA-256 yields 32 bytes, so the result has 64 digits. The buffer has OpenSSL's maximum digest
// size, and length tells how much of it was filled.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return hex(digest, length);
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The service's error body; a key only where the client is meant to recognise it.
Response errorBody(int status, const std::string& message, std::optional<std::string> key = std::nullopt) {
    Json error{{"message", message}};
    if (key) error["key"] = *key;
    return Response::json(status, Json{{"error", error}}.dump());
}

// Shared by the endpoints that check an x-api-key header and by the avatar switch that refuses
// with the same body.
Response invalidAuth() { return errorBody(401, "The API key is missing or wrong.", "INVALID_AUTH_MESSAGE"); }

// Every operation type is either one of these two or an avatar kind; signedUrl refuses the rest,
// so code that holds a job can treat "not an effect" as "avatar".
bool isEffectKind(const std::string& op) { return op == "sd-inference" || op == "sd-inference-qrcode"; }
// The request block of an operation: hyphens become underscores.
std::string blockKey(std::string op) {
    std::replace(op.begin(), op.end(), '-', '_');
    return op;
}

// Tolerates a non-object, a missing key and a value of another type alike, giving the fallback for
// each; callers therefore cannot tell absent from empty. Use optionalText where that matters.
std::string textValue(const Json& object, const char* key, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Keeps a missing or non-string value apart from an empty string, so that an absent prompt or
// variant reaches the processing as "not given".
std::optional<std::string> optionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Built from the string's own pointer and length: keep the string alive and unchanged while the
// result is in use. The workers pass local copies for this reason.
ai::BytesView view(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}
std::string text(const ai::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The state a state fetch of an effect job may name; the finer ones of the
// events read as a server error there.
std::string fetchSubState(const std::string& subState) {
    static const char* known[] = {"READY_TO_PROCESS", "IN_PROGRESS", "PROCESS_COMPLETED", "EFFECTS_READY",
                                  "PICTORA_INTERNAL_SERVER_ERROR"};
    for (const char* k : known)
        if (subState == k) return subState;
    return "PICTORA_INTERNAL_SERVER_ERROR";
}

}  // namespace

// Held by shared_ptr because route handlers and workers capture it as well as the service object.
// shared_from_this gives each worker its own reference, so the Impl outlives the work.
struct AIPlatformService::Impl : std::enable_shared_from_this<Impl> {
    // One piece of work with its own image id: an apply or a super-resolution.
    struct Work {
        std::string correlationId;
        std::string operationType;
        std::string appId;
        // The state says whether the work is going well, the sub-state how far it is: work in
        // progress already reads SUCCESS, and only the sub-state shows that it is done.
        std::string state = "SUCCESS";
        std::string subState = "IN_PROGRESS";
        std::vector<std::string> signedUrls;
        bool nullUrl = false;  // signed_urls holds one null
        Json context = Json::object();
    };

    // Made when upload URLs are handed out, and kept until it is given back by a cancel or let go
    // by keepLocked. While running is above zero neither of these removes it, which is what lets
    // workers use jobs.at.
    struct Job {
        std::string correlationId;
        std::string operationType;
        std::string appId;
        Json request;
        std::string userId;
        // The names the client was given URLs for, in upload order. For avatar jobs personOfUpload
        // runs parallel to this list, so both must grow together.
        std::vector<std::string> uploadNames;
        std::vector<int> personOfUpload;  // avatar jobs: whose photo each name is
        // Received bytes by file name, the avatar marker included. Sorted by name, not by number;
        // use uploadNames when the order of photos matters.
        std::map<std::string, std::string> uploads;
        // Set for "vestiro" jobs only: either the known model the request named or a fresh id
        // under which this job's photos will be remembered.
        std::string modelId;
        // Tells a finished job with an empty content list from one that has none to show; a fetch
        // sends "content" only when this is set.
        bool hasContent = false;
        std::string state = "SUCCESS";
        std::string subState = "IN_PROGRESS";
        Json context = Json::object();
        Json content = Json::array();
        std::vector<std::string> signedUrls;
        // Makes the start happen once: later uploads, or a repeated marker, find it set and start
        // no second worker.
        bool started = false;
        bool cancelled = false;
        // Workers busy with this job: the analysis, each apply or the avatar run. Raise it under
        // the lock before the worker is started, so that there is no moment at which the job looks
        // idle or may be let go.
        int running = 0;
    };

    // A reference, so the server has to outlive this object and its workers, which ask it for
    // URLs.
    Server& server;
    AIPlatformOptions options;
    AIEventPublisher publisher;
    std::string platform, superres, events, storageRoot;

    // Not recursive. store, spawn, publish, finish and thumbnail take it themselves and must be
    // called without it; the helpers ending in Locked, startWorker, startAvatar and
    // avatarSignedUrl expect it to be held.
    mutable std::mutex mutex;
    // Signalled when work ends, a hold is changed, a job is cancelled or the service stops.
    // Whatever changes a value that a wait looks at has to notify here, or the waiter sleeps on.
    mutable std::condition_variable changed;
    std::map<std::string, Job> jobs;
    // By image id. Entries are not erased, so a worker finds its own with at() even after its job
    // has gone.
    std::map<std::string, Work> works;
    std::map<std::string, std::pair<std::string, std::string>> storage;  // path → bytes, content type
    std::map<std::string, std::vector<std::string>> modelPhotos;  // a trained model's selfies
    // What the jobs, stored objects and models hold: "job:<cid>", "object:<path>", "model:<id>".
    Retention kept{options.retained};
    std::vector<std::string> devices;
    std::optional<std::string> lastCorrelationId;
    std::pair<std::int64_t, int> startedToday{0, 0};  // effect jobs: day number, count
    std::map<std::tuple<std::string, std::string, std::int64_t>, int> avatarStarts;  // user, kind, day → jobs
    // Added to the system time by now(). Atomic, so time can be read with or without the lock.
    std::atomic<std::int64_t> clockOffset{0};
    AIPlatformService::AvatarOutcome avatarOutcome = AIPlatformService::AvatarOutcome::completed;
    AIPlatformService::URLShape urlShape = AIPlatformService::URLShape::kindDefault;
    // How many photo URLs the next avatar replies leave out, taken from the last person backwards.
    int missingUploadURLs = 0;
    int failingCancels = 0;  // cancels still to refuse with 500
    bool regionRestricted = false, holdAvatars = false, holdEffects = false, completionWithoutURL = false, malformedContext = false,
         superResNeverDone = false, superResNullURL = false, superResEmptyURLs = false, superResBrokenPicture = false,
         inferenceError = false, badCatalogue = false,
         dailyLimitReached = false, invalidAvatarAuth = false, omitCorrelationId = false, stopping = false;
    // The flag is shared between the thread and the list: the thread sets it as its last step, and
    // startWorker reads it to know which threads can be joined without waiting for their work.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    std::optional<ai::DenyList> denyList;

    Impl(Server& s, AIPlatformOptions o, AIEventPublisher p)
        : server(s), options(std::move(o)), publisher(std::move(p)) {
        // With no secret given, each instance makes its own, so URLs signed by one instance are
        // refused by another.
        if (options.signingSecret.empty()) options.signingSecret = randomHex(32);
        platform = options.prefix + "/platform";
        superres = options.prefix + "/superres";
        events = options.prefix + "/events";
        // Signed URLs sit on a storage host of their own, as they would remotely.
        storageRoot = options.prefix + "/storage.net";
    }

    // The time for expiry dates, signatures and day numbers. A day is now() / 86400, so it changes
    // at midnight UTC: second 86399 is in day 0 and second 86400 in day 1.
    std::int64_t now() const { return nowSeconds() + clockOffset.load(); }

    // Sets stopping first, so that no new worker starts and held ones wake. The list is swapped
    // out and joined without the lock, because workers need the lock to finish; joining under it
    // would deadlock.
    void shutdown() {
        std::vector<Worker> running;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            running.swap(workers);
        }
        changed.notify_all();
        for (auto& worker : running) worker.thread.join();
    }

    // Runs work off the server's threads; the service joins them when it ends.
    void spawn(std::function<void()> work) {
        std::lock_guard lock(mutex);
        startWorker(std::move(work));
    }
    // Called with the lock held. Finished workers are joined first, so a long
    // run does not keep every thread it ever started.
    void startWorker(std::function<void()> work) {
        // During shutdown the work is dropped: the worker list has already been taken for joining,
        // and a thread added now would be left unjoined.
        if (stopping) return;
        std::erase_if(workers, [](Worker& w) {
            // A set flag means the work has returned and the thread is only exiting, so joining it
            // here holds the lock only briefly.
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers.push_back({std::thread([work = std::move(work), done] {
                               work();
                               done->store(true);
                           }),
                           done});
    }

    // The signature covers the path, a newline and the expiry, so altering either one invalidates
    // it. The host is not covered; checkSignature sees only the path and must build exactly the
    // same text.
    std::string signedURL(const std::string& path, std::int64_t expires) const {
        std::string e = std::to_string(expires);
        return server.url(path) + "?expires=" + e + "&signature=" + hmacHex(options.signingSecret, path + "\n" + e);
    }
    // Turns a storage key such as "results/<cid>/0.jpg" into a full link that holds for
    // urlLifetime from now. Takes no lock, so it can be called in either situation.
    std::string signedStorage(const std::string& key) const {
        return signedURL(storageRoot + "/" + key, now() + options.urlLifetime.count());
    }
    // Nothing when the request's signature holds; else the refusal.
    std::optional<Response> checkSignature(const Request& request) const {
        auto expires = request.queryValue("expires");
        auto signature = request.queryValue("signature");
        // The signature is compared before the expiry is parsed, so the number read below is text
        // that was signed here.
        if (!expires || !signature || hmacHex(options.signingSecret, request.path + "\n" + *expires) != *signature)
            return errorBody(403, "The signature does not match.");
        char* end = nullptr;
        long long at = std::strtoll(expires->c_str(), &end, 10);
        // Anything after the digits is refused too. A link is still good in the very second it
        // names: with expires=100 it works at 100 and fails at 101.
        if (*end != '\0' || at < now()) return errorBody(403, "Request has expired.");
        return std::nullopt;
    }

    // Adds or replaces an object and counts its size, which may push older entries out. Takes the
    // lock itself.
    void store(const std::string& key, std::string bytes, std::string type) {
        std::lock_guard lock(mutex);
        // Read before the next line moves the bytes away, after which the string's size can no
        // longer be relied on.
        auto size = bytes.size();
        storage[key] = {std::move(bytes), std::move(type)};
        keepLocked("object:" + key, size);
    }

    // Under the lock: notes what an entry holds now and lets the oldest go,
    // but not a job that is still being worked on.
    void keepLocked(const std::string& key, std::size_t bytes) {
        // Asked about an entry before it is dropped. Objects and models may always go; a job may
        // go once it has no worker, or when its record is already gone.
        auto mayGo = [this](const std::string& entry) {
            auto it = entry.starts_with("job:") ? jobs.find(entry.substr(4)) : jobs.end();
            return it == jobs.end() || it->second.running == 0;
        };
        // The prefix tells which map an entry belongs to, and the lengths 4, 7 and 6 cut it off:
        // "object:results/a.jpg" erases "results/a.jpg" from storage. A new kind of entry needs a
        // branch here, or its data would stay after its accounting is gone.
        for (const auto& gone : kept.add(key, bytes, mayGo)) {
            if (gone.starts_with("job:")) jobs.erase(gone.substr(4));
            else if (gone.starts_with("object:")) storage.erase(gone.substr(7));
            else if (gone.starts_with("model:")) modelPhotos.erase(gone.substr(6));
        }
    }
    // Call after a job is added and after each upload, since the total changes: a job with one
    // photo of 500000 bytes counts as 501024. The job must be in the map, as at() throws
    // otherwise.
    void keepJobLocked(const std::string& cid) {
        std::size_t bytes = 1024;  // the record itself
        for (const auto& [name, upload] : jobs.at(cid).uploads) bytes += upload.size();
        keepLocked("job:" + cid, bytes);
    }

    // Sends the event for a job; the channel doubles as the correlation id. The lock is taken only
    // to read the switch and is released before the publisher runs, so a slow publisher does not
    // block requests.
    void publish(const std::string& channel, const std::string& state, const std::string& subState,
                 const Json& context, const std::vector<std::string>& signedUrls) {
        if (!publisher) return;
        bool malformed;
        {
            std::lock_guard lock(mutex);
            malformed = malformedContext;
        }
        // The context travels as JSON text inside a string, not as a nested object, so the
        // receiver has to parse it a second time. The malformed variant is text on which that
        // second parse fails.
        Json event{{"channel", channel},
                   {"context", malformed ? std::string("{\"inference\": [unreadable") : context.dump()},
                   {"process",
                    {{"correlation_id", channel},
                     {"delete_time", static_cast<double>(now() + 86400)},
                     {"state", state},
                     {"sub_state", subState}}},
                   {"signed_urls", signedUrls}};
        publisher(channel, event);
    }

    // ---- events host

    Response registerDevice(const Request& request) {
        // With no key configured the header is not looked at. The same holds for the gateway key
        // in apply.
        if (!options.platformKey.empty() && request.headers.get("x-api-key") != options.platformKey)
            return invalidAuth();
        // Parsing without exceptions yields a discarded value for bad input, which is not an
        // object, so the check below answers broken JSON and wrong types with the same 400.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return errorBody(400, "Expected a JSON object.");
        for (const char* key : {"user_id", "push_token", "app_id", "app_platform"})
            if (!body.contains(key) || !body[key].is_string()) return errorBody(400, std::string(key) + " is missing.");
        std::lock_guard lock(mutex);
        devices.push_back(body.dump());
        return Response::json(200, R"({"data":{}})");
    }

    // ---- signed URLs

    Response signedUrl(const Request& request) {
        // Hands out the upload URL and creates the job behind it. The checks run in order: body,
        // operation, region, then for effect jobs the daily limit; a refused request leaves no
        // job.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return errorBody(400, "Expected a JSON object.");
        for (const char* key : {"file_key", "app_id", "app_platform"})
            if (!body.contains(key) || !body[key].is_string()) return errorBody(400, std::string(key) + " is missing.");
        std::string op = textValue(body, "operation_type");
        if (!isEffectKind(op) && !isAvatarKind(op)) return errorBody(400, "Unknown operation_type.");

        std::lock_guard lock(mutex);
        if (regionRestricted) return errorBody(403, "The service is not available in this region.");
        // Avatar kinds branch off here with the lock still held. They have their own limit,
        // counted per user and kind when a job starts, while effect jobs share one count, raised
        // as soon as the URL is given out.
        if (isAvatarKind(op)) return avatarSignedUrl(body, op);
        std::int64_t today = now() / 86400;
        // The count restarts at the first request of a new day; nothing resets it at midnight
        // itself, so readers have to compare the day number too.
        if (startedToday.first != today) startedToday = {today, 0};
        // A limit of zero or less means no limit. With a limit of 3, three requests pass with the
        // counts 0, 1 and 2, and the fourth is refused as "3 of 3".
        if (dailyLimitReached || (options.dailyLimit > 0 && startedToday.second >= options.dailyLimit))
            return dailyLimitFull(startedToday.second);
        ++startedToday.second;

        Job job;
        job.correlationId = randomHex(16);
        job.operationType = op;
        job.appId = textValue(body, "app_id");
        job.request = body;
        job.uploadNames.push_back("photo.jpeg");
        Json data{{"correlation_id", job.correlationId},
                  {"upload_url", signedURL(storageRoot + "/uploads/" + job.correlationId + "/photo.jpeg",
                                           now() + options.urlLifetime.count())}};
        lastCorrelationId = job.correlationId;
        // Copied because the job is moved into the map on the next line and its own id can no
        // longer be used.
        std::string cid = job.correlationId;
        jobs.emplace(cid, std::move(job));
        keepJobLocked(cid);
        return Response::json(200, Json{{"data", data}}.dump());
    }

    Response dailyLimitFull(int started) const {
        return errorBody(429,
                         "Daily limit reached: " + std::to_string(started) + " of " +
                             std::to_string(options.dailyLimit) + " jobs started today.",
                         "DAILY_LIMIT_REACHED");
    }

    // Called with the lock held. Looks up today's entry only, so an earlier day's starts drop out
    // without any reset.
    int avatarStartsToday(const std::string& user, const std::string& op) const {
        auto it = avatarStarts.find({user, op, now() / 86400});
        return it == avatarStarts.end() ? 0 : it->second;
    }

    // Called with the lock held. Photos go to "photo<k>.jpeg", k counting
    // through every person's photos in order; the marker to "upload_completed.json".
    Response avatarSignedUrl(const Json& body, const std::string& op) {
        if (invalidAvatarAuth) return invalidAuth();
        std::string user = textValue(body, "user_id");
        int started = avatarStartsToday(user, op);
        if (dailyLimitReached || (options.dailyLimit > 0 && started >= options.dailyLimit)) return dailyLimitFull(started);

        Job job;
        job.correlationId = randomHex(16);
        job.operationType = op;
        job.appId = textValue(body, "app_id");
        job.userId = user;
        job.request = body;
        const std::int64_t expires = now() + options.urlLifetime.count();
        // Reads job.correlationId through a reference, so all URLs must be made before the job is
        // moved into the map.
        auto uploadURL = [&](const std::string& name) {
            return signedURL(storageRoot + "/uploads/" + job.correlationId + "/" + name, expires);
        };
        // The options of an operation sit under its own name, "flux-lora" under "flux_lora". A
        // missing or non-object block counts as empty, and photosPerPerson then decides on that.
        Json block = body.value(blockKey(op), Json::object());
        if (!block.is_object()) block = Json::object();
        std::string model = textValue(block, "model_id");
        Json data = Json::object();
        // Leaves the id out of the reply only. The job still has it, and lastCorrelationId still
        // gives it.
        if (!omitCorrelationId) data["correlation_id"] = job.correlationId;
        bool startNow = false;
        if (op == "vestiro" && !model.empty() && modelPhotos.contains(model)) {
            // A trained model needs no photos: the job starts at once.
            job.modelId = model;
            data["upload_urls"] = Json::array();
            data["model_id"] = model;
            startNow = true;
        } else {
            auto counts = avatar::photosPerPerson(block);
            // Takes URLs away from the last person first and moves to the one before when that
            // person has none left. With counts {3, 2} and 3 missing, the second person drops to 0
            // and the first to 2. It ends early when nobody has any left.
            for (int missing = missingUploadURLs, p = static_cast<int>(counts.size()) - 1; missing > 0 && p >= 0;) {
                if (counts[p] > 0) {
                    --counts[p];
                    --missing;
                } else {
                    --p;
                }
            }
            std::vector<std::vector<std::string>> urls(counts.size());
            for (std::size_t p = 0; p < counts.size(); ++p)
                for (int i = 0; i < counts[p]; ++i) {
                    // The list's length before the push is the photo's number, so numbering starts
                    // at 0 and runs on across people: with counts {2, 3} the second person gets
                    // photo2 to photo4.
                    std::string name = "photo" + std::to_string(job.uploadNames.size()) + ".jpeg";
                    job.uploadNames.push_back(name);
                    job.personOfUpload.push_back(static_cast<int>(p));
                    urls[p].push_back(uploadURL(name));
                }
            // image_number counts from 1, one more than the number in the file name: photo0.jpeg
            // is image 1. The offset "first" lets numbers run on from one list to the next.
            auto numbered = [](const std::vector<std::string>& list, std::size_t first) {
                Json out = Json::array();
                for (std::size_t i = 0; i < list.size(); ++i)
                    out.push_back({{"image_number", first + i + 1}, {"upload_url", list[i]}});
                return out;
            };
            std::string marker = uploadURL("upload_completed.json");
            // An explicit setting wins; kindDefault falls through to the shape that belongs to the
            // operation. All shapes carry the same URLs and marker, only arranged differently.
            auto shape = urlShape == AIPlatformService::URLShape::topLevel        ? avatar::URLShape::topLevel
                         : urlShape == AIPlatformService::URLShape::contentLists  ? avatar::URLShape::contentLists
                         : urlShape == AIPlatformService::URLShape::contentPeople ? avatar::URLShape::contentPeople
                                                                                  : avatar::defaultShape(op);
            if (shape == avatar::URLShape::topLevel) {
                std::vector<std::string> all;
                for (const auto& list : urls) all.insert(all.end(), list.begin(), list.end());
                data["upload_urls"] = numbered(all, 0);
                data["completed_url"] = marker;
            } else if (shape == avatar::URLShape::contentLists) {
                Json lists = Json::array();
                // Counts the photos of the people before: with lists of 2 and 3 the second one
                // starts at offset 2 and its images are numbered 3 to 5.
                std::size_t first = 0;
                for (const auto& list : urls) {
                    lists.push_back(numbered(list, first));
                    first += list.size();
                }
                data["content"] = {{"upload_urls", lists}, {"completed_url", marker}};
            } else {
                // Here the URLs are plain strings without image numbers, grouped under "person0",
                // "person1" and so on.
                Json people = Json::array();
                for (std::size_t p = 0; p < urls.size(); ++p)
                    people.push_back({{"id", "person" + std::to_string(p)}, {"upload_urls", urls[p]}});
                data["content"] = {{"people", people}, {"completed_url", marker}};
            }
            // The fresh id goes into the reply, so the client can name it in a later request; the
            // photos are filed under it when the job runs.
            if (op == "vestiro") {
                // A model id the platform does not know trains a new model.
                job.modelId = "model-" + randomHex(8);
                data["model_id"] = job.modelId;
            }
        }
        lastCorrelationId = job.correlationId;
        std::string cid = job.correlationId;
        jobs.emplace(cid, std::move(job));
        keepJobLocked(cid);
        // Only after the job is in the map, because startAvatar looks it up there. No marker
        // upload will come for such a job.
        if (startNow) startAvatar(cid);
        return Response::json(200, Json{{"data", data}}.dump());
    }

    // ---- uploads and storage

    Response upload(const Request& request) {
        if (auto refused = checkSignature(request)) return *refused;
        auto slash = request.rest.find('/');
        if (slash == std::string::npos) return errorBody(404, "No such upload.");
        std::string cid = request.rest.substr(0, slash), name = request.rest.substr(slash + 1);
        std::unique_lock lock(mutex);
        auto it = jobs.find(cid);
        if (it == jobs.end()) return errorBody(404, "No such job.");
        Job& job = it->second;
        if (job.cancelled) return errorBody(409, "The job was cancelled.");
        job.uploads[name] = request.body;
        // Counted again because the new bytes change what the job holds.
        keepJobLocked(cid);
        if (isEffectKind(job.operationType)) {
            if (!job.started) {
                job.started = true;
                job.subState = "READY_TO_PROCESS";
                // Raised before the lock is released, so that neither a cancel nor keepLocked can
                // remove the job between here and the worker's first look at it.
                ++job.running;
                auto self = shared_from_this();
                // spawn takes the lock itself, so it has to be free by then. startAvatar below
                // works under the lock instead.
                lock.unlock();
                spawn([self, cid] { self->analyse(cid); });
            }
        } else if (name == "upload_completed.json") {
            startAvatar(cid);
        } else if (std::find(job.uploadNames.begin(), job.uploadNames.end(), name) == job.uploadNames.end()) {
            job.uploads.erase(name);
            return errorBody(404, "No such upload.");
        }
        return Response::text(200, "");
    }

    // Looks among stored objects first and only then tries to make a thumbnail. The lock is
    // dropped in between, since thumbnail locks for itself and the image work is slow.
    Response serveStorage(const Request& request) {
        if (auto refused = checkSignature(request)) return *refused;
        {
            std::lock_guard lock(mutex);
            auto it = storage.find(request.rest);
            if (it != storage.end()) return Response::bytes(200, it->second.first, it->second.second);
        }
        if (auto made = thumbnail(request.rest)) return Response::bytes(200, *made, "image/jpeg");
        return errorBody(404, "No such object.");
    }

    // ---- effect jobs

    // Thumbnails show each effect on the job's own photo; their paths carry
    // their signatures, so the catalogue's base joined with a path is signed.
    Json catalogue(const std::string& cid, const std::string& op) const {
        const auto& effects = op == "sd-inference-qrcode" ? ai::illusionEffects() : ai::aiEffects();
        Json list = Json::array();
        std::int64_t expires = now() + options.urlLifetime.count();
        for (const auto& effect : effects) {
            // The custom-prompt effect comes from the remote configuration, not the list.
            if (effect.id == "custom_prompt") continue;
            Json variants = Json::array();
            for (const auto& v : effect.variants) variants.push_back({{"id", v.id}, {"name", v.name}});
            std::string path = cid + "/" + effect.id + ".jpg";
            std::string signedPath = signedURL(storageRoot + "/thumbnails/" + path, expires);
            // The thumbnail value is what follows "/thumbnails/" (12 characters) in the signed
            // URL, "<cid>/<id>.jpg?expires=...&signature=...". The client joins it to baseUrl,
            // which ends in that same part.
            list.push_back({{"id", effect.id},
                            {"name", effect.name},
                            {"thumbnail", signedPath.substr(signedPath.find("/thumbnails/") + 12)},
                            {"variants", variants}});
        }
        return {{"baseUrl", server.url(storageRoot + "/thumbnails/")}, {"effects", list}};
    }

    // Made on first request: the effect on the job's photo, 256 pixels wide.
    std::optional<std::string> thumbnail(const std::string& key) {
        // The prefix "thumbnails/" has 11 characters, so the search starts at the job id. In
        // "thumbnails/ab12/neon.jpg" the slash is found at 15, the id is "ab12", and the 5 taken
        // off at the end covers that slash and ".jpg", leaving "neon".
        auto slash = key.find('/', 11);
        if (!key.starts_with("thumbnails/") || slash == std::string::npos || !key.ends_with(".jpg")) return std::nullopt;
        std::string cid = key.substr(11, slash - 11);
        std::string effectId = key.substr(slash + 1, key.size() - slash - 5);
        std::string photo, op;
        {
            // Copies the photo out, so the effect runs without the lock and the job may vanish
            // meanwhile.
            std::lock_guard lock(mutex);
            auto it = jobs.find(cid);
            if (it == jobs.end() || !it->second.uploads.contains("photo.jpeg")) return std::nullopt;
            photo = it->second.uploads["photo.jpeg"];
            op = it->second.operationType;
        }
        auto result = op == "sd-inference-qrcode"
                          ? ai::illusion(view(photo), effectId, std::nullopt, std::nullopt, ai::DenyList())
                          : ai::applyEffect(view(photo), effectId);
        if (!result) return std::nullopt;
        auto image = gfx::decodeImage(result->jpeg);
        if (!image) return std::nullopt;
        auto size = image->bitmap();
        // Never enlarges: a photo narrower than 256 keeps its width. The height follows the
        // proportions, 1024 by 768 giving 256 by 192, and stays at least 1 for very flat pictures.
        int width = std::min(256, size.width());
        int height = std::max(1, size.height() * width / std::max(1, size.width()));
        auto jpeg = gfx::encodeJPEG(gfx::resampled(*image, width, height), 0.85);
        if (!jpeg) return std::nullopt;
        std::string bytes(jpeg->begin(), jpeg->end());
        // Filed under the requested key, so the next request is answered from storage while the
        // object is kept.
        store(key, bytes, "image/jpeg");
        return bytes;
    }

    // The last step of an effect worker. After it the job may be let go, so nothing may touch the
    // job's record afterwards. Waiters are woken so that waitForIdle looks again.
    void finish(const std::string& cid) {
        {
            std::lock_guard lock(mutex);
            if (auto it = jobs.find(cid); it != jobs.end()) --it->second.running;
        }
        changed.notify_all();
    }

    // Runs on a worker after the first upload: finds the faces, stores the catalogue, records the
    // outcome, then publishes it. Relies on upload having raised running, which keeps the job in
    // the map for both at() calls.
    void analyse(const std::string& cid) {
        std::string photo, op;
        {
            std::lock_guard lock(mutex);
            auto& job = jobs.at(cid);
            photo = job.uploads["photo.jpeg"];
            op = job.operationType;
        }
        auto faces = ai::analyseFaces(view(photo));
        std::string state = "SUCCESS", subState;
        Json context = Json::object();
        // Three outcomes: the analysis failed, with an unreadable image told apart from other
        // errors; it worked but found nobody; or there is at least one face, and only then is a
        // catalogue made.
        if (!faces) {
            state = "FAILURE";
            subState = faces.error().code == ai::ProcessingError::Code::invalidImage ? "INVALID_IMAGE_ERROR"
                                                                                     : "PICTORA_INTERNAL_SERVER_ERROR";
        } else if (faces->empty()) {
            state = "FAILURE";
            subState = "NO_FACE_FOUND";
        } else {
            subState = "EFFECTS_READY";
            Json details = Json::array();
            for (const auto& face : *faces)
                details.push_back({{"face_id", face.faceId},
                                   {"age", face.age},
                                   {"gender", face.gender},
                                   {"bounding_box",
                                    {{"height", face.box.height},
                                     {"left", face.box.left},
                                     {"top", face.box.top},
                                     {"width", face.box.width}}}});
            bool bad;
            {
                std::lock_guard lock(mutex);
                bad = badCatalogue;
            }
            std::string key = "effects/" + cid + "/catalogue.json";
            // Stored before its signed link goes into the context, so the link already leads
            // somewhere when a client reads it. store takes the lock, hence the separate short
            // block above for reading the switch.
            store(key, bad ? std::string("{\"effects\": [unreadable") : catalogue(cid, op).dump(), "application/json");
            context = {{"face_details", details}, {"effects_url", signedStorage(key)}};
        }
        {
            std::lock_guard lock(mutex);
            auto& job = jobs.at(cid);
            job.state = state;
            job.subState = subState;
            job.context = context;
        }
        // The record is updated before the event goes out, so a client that fetches on receiving
        // it sees the same result. finish comes last, so an idle job has also published.
        publish(cid, state, subState, context, {});
        finish(cid);
    }

    // Answers at once with an image id and leaves the effect to a worker. Needs an effect job
    // whose photo has arrived; each accepted request gets its own Work, so several can run on one
    // job.
    Response apply(const Request& request) {
        if (!options.gatewayKey.empty() && request.headers.get("x-api-key") != options.gatewayKey)
            return invalidAuth();
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return errorBody(400, "Expected a JSON object.");
        std::string cid = textValue(body, "correlation_id");
        std::unique_lock lock(mutex);
        auto it = jobs.find(cid);
        if (it == jobs.end() || !isEffectKind(it->second.operationType)) return errorBody(404, "No such job.");
        Job& job = it->second;
        if (!job.uploads.contains("photo.jpeg")) return errorBody(409, "The photo has not arrived.");
        // A prompt with a denied word is refused in the reply itself; no work starts.
        if (auto prompt = optionalText(body, "prompt"); prompt && job.operationType == "sd-inference-qrcode") {
            // Loaded on first need and then kept. If loading fails, an empty list takes its place
            // and no further attempt is made.
            if (!denyList) {
                auto loaded = ai::DenyList::load(ai::DenyList::defaultPath());
                denyList = loaded ? *loaded : ai::DenyList();
            }
            // The refusal travels in an HTTP 200 reply; the 400 is only the status_code field
            // inside. It names no image id, as there is nothing to poll.
            if (denyList->isDenied(*prompt))
                return Response::json(200, Json{{"data",
                                                 {{"app_platform", "IOS"},
                                                  {"status_code", 400},
                                                  {"state", "FAILURE"},
                                                  {"sub_state", "VIOLATING_CONTENT_ERROR"},
                                                  {"operation_type", job.operationType},
                                                  {"correlation_id", cid},
                                                  {"message", "The prompt is not allowed."},
                                                  {"app_id", job.appId}}}}
                                               .dump());
        }
        std::string imageId = randomHex(12);
        Work work;
        work.correlationId = cid;
        work.operationType = job.operationType;
        work.appId = job.appId;
        // Entered before the reply is sent, so a fetch that follows immediately finds the image in
        // progress.
        works[imageId] = work;
        ++job.running;
        Json data{{"app_platform", "IOS"},
                  {"status_code", 200},
                  {"state", "SUCCESS"},
                  {"sub_state", "IN_PROGRESS"},
                  {"operation_type", job.operationType},
                  {"correlation_id", cid},
                  {"message", "Processing"},
                  {"image_id", imageId},
                  {"app_id", job.appId}};
        // Echoes the choice back only where the client sent it as a string.
        for (const char* key : {"effect_id", "variant_id"})
            if (auto value = optionalText(body, key)) data[key] = *value;
        auto self = shared_from_this();
        lock.unlock();
        spawn([self, cid, imageId, body] { self->runApply(cid, imageId, body); });
        return Response::json(200, Json{{"data", data}}.dump());
    }

    // Computes one effect without the lock and then records it. The lock is held at the start to
    // copy the photo and switches and at the end to write the result.
    void runApply(const std::string& cid, const std::string& imageId, const Json& body) {
        std::string photo, op;
        bool failInference;
        {
            std::lock_guard lock(mutex);
            auto& job = jobs.at(cid);
            photo = job.uploads["photo.jpeg"];
            op = job.operationType;
            failInference = inferenceError;
            // The list is not replaced once set, so it can be read further down without the lock.
            if (!denyList) {
                auto loaded = ai::DenyList::load(ai::DenyList::defaultPath());
                denyList = loaded ? *loaded : ai::DenyList();
            }
        }
        std::string effect = textValue(body, "effect_id");
        auto variant = optionalText(body, "variant_id");
        auto prompt = optionalText(body, "prompt");
        auto skin = optionalText(body, "skin_color");
        // Starts from the general failure; each branch below overwrites only what it knows better.
        // The inferenceError switch skips the work and leaves these values standing.
        std::string state = "FAILURE", subState = "SD_INFERENCE_INTERNAL_SERVER_ERROR";
        Json context = Json::object();
        std::vector<std::string> urls;
        if (!failInference) {
            auto result = op == "sd-inference-qrcode"
                              ? ai::illusion(view(photo), effect, variant, prompt, *denyList)
                              : ai::applyEffect(view(photo), effect, variant, skin);
            if (result) {
                // The image id is part of the key, so results of several applies on one job do not
                // overwrite each other.
                std::string key = "results/" + cid + "/" + imageId + ".jpg";
                store(key, text(result->jpeg), "image/jpeg");
                urls = {signedStorage(key)};
                state = "SUCCESS";
                subState = "PROCESS_COMPLETED";
                context = {{"inference", {{"model_id", "local-stylise"}, {"filter_id", result->filterId}}}};
            } else if (result.error().code == ai::ProcessingError::Code::deniedPrompt) {
                subState = "VIOLATING_CONTENT_ERROR";
            } else if (result.error().code == ai::ProcessingError::Code::noFace) {
                subState = "NO_FACE_FOUND";
            }
        }
        {
            std::unique_lock lock(mutex);
            // A held result stays in progress, for polls and events alike.
            changed.wait(lock, [&] { return !holdEffects || stopping; });
            // Clears the links but leaves the state as it is: the work reads as completed with no
            // address, for fetches and events alike, since both use this list.
            if (completionWithoutURL) urls.clear();
            auto& work = works.at(imageId);
            work.state = state;
            work.subState = subState;
            work.signedUrls = urls;
            work.context = context;
            bool cancelled = jobs.at(cid).cancelled;
            if (cancelled) {
                work.state = "ERROR";
                urls.clear();
            }
        }
        publish(cid, state, subState, context, urls);
        finish(cid);
    }

    // ---- super-resolution

    // The storage key an image_path names: the key itself, or the whole
    // signed address of a stored object.
    std::string storageKey(std::string path) const {
        if (auto scheme = path.find("://"); scheme != std::string::npos) {
            auto slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? std::string() : path.substr(slash);
            path = path.substr(0, path.find('?'));
            const std::string root = storageRoot + "/";
            return path.starts_with(root) ? path.substr(root.size()) : std::string();
        }
        return path.substr(0, path.find('?'));
    }

    // Called with the lock held. Pictures of avatar jobs are enlarged
    // fourfold; effect results to a 3840-pixel side.
    bool isAvatarPicture(const std::string& key) const {
        // The 8 is the length of "results/"; what follows up to the next slash is the job id. An
        // already enlarged picture lies under "results/superres/", where no job is found, so it
        // counts as an effect result.
        if (!key.starts_with("results/")) return false;
        auto end = key.find('/', 8);
        if (end == std::string::npos) return false;
        auto job = jobs.find(key.substr(8, end - 8));
        return job != jobs.end() && isAvatarKind(job->second.operationType);
    }

    // Enlarges a stored picture on a worker. No event is published, so the client learns the
    // outcome only by fetching with the image id.
    Response superResolution(const Request& request) {
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return errorBody(400, "Expected a JSON object.");
        std::string path = storageKey(textValue(body, "image_path"));
        std::unique_lock lock(mutex);
        auto stored = storage.find(path);
        if (path.empty() || stored == storage.end()) return errorBody(404, "No stored picture at image_path.");
        std::string imageId = randomHex(12);
        Work work;
        work.correlationId = textValue(body, "correlation_id");
        work.operationType = "super-res";
        work.appId = textValue(body, "app_id");
        works[imageId] = work;
        // Copied under the lock, so the worker does not depend on the stored object, which may be
        // let go in the meantime.
        std::string source = stored->second.first;
        Json reply{{"app_platform", "IOS"},      {"status_code", 200},          {"state", "SUCCESS"},
                   {"sub_state", "IN_PROGRESS"}, {"operation_type", "super-res"}, {"correlation_id", work.correlationId},
                   {"message", "Processing"},    {"image_id", imageId},          {"app_id", work.appId}};
        // Returns after the work was entered but before any worker starts: the image stays in
        // progress, and waitForIdle for its correlation id runs into its timeout.
        if (superResNeverDone) return Response::json(200, reply.dump());
        // The switches are read now, so a change made while the worker runs affects later requests
        // only. fourfold is settled here too, because isAvatarPicture reads the jobs and needs the
        // lock.
        bool nullUrl = superResNullURL, noUrls = superResEmptyURLs, brokenPicture = superResBrokenPicture;
        bool fourfold = isAvatarPicture(path);
        auto self = shared_from_this();
        lock.unlock();
        spawn([self, imageId, source, nullUrl, noUrls, brokenPicture, fourfold] {
            auto result = fourfold ? ai::superResolve(view(source), 4) : ai::superResolveToSide(view(source), 3840);
            std::string key = "results/superres/" + imageId + ".jpg";
            // Has to come before the lock below, which store takes itself. The broken variant
            // stores text under a picture's content type, so the download succeeds and the
            // decoding fails.
            if (result) self->store(key, brokenPicture ? std::string("not a picture") : text(result->jpeg), "image/jpeg");
            std::lock_guard lock(self->mutex);
            auto& w = self->works.at(imageId);
            w.state = result ? "SUCCESS" : "FAILURE";
            w.subState = result ? "PROCESS_COMPLETED" : "PICTORA_INTERNAL_SERVER_ERROR";
            // No link on failure or with the empty-URLs switch. nullUrl is a separate mark,
            // because a list of strings cannot hold the null that stateFetch puts in its place.
            if (result && !noUrls) w.signedUrls = {self->signedStorage(key)};
            w.nullUrl = result && nullUrl;
            self->changed.notify_all();
        });
        return Response::json(200, reply.dump());
    }

    // ---- avatar jobs

    // Called with the lock held. A job counts against the day once it starts.
    void startAvatar(const std::string& cid) {
        auto& job = jobs.at(cid);
        // A second marker, or one for a job already under way, changes nothing, so the day's count
        // goes up once per job.
        if (job.started || job.cancelled) return;
        job.started = true;
        job.subState = readyState(job.operationType);
        ++avatarStarts[{job.userId, job.operationType, now() / 86400}];
        ++job.running;
        auto self = shared_from_this();
        // startWorker rather than spawn, because the lock is already held.
        startWorker([self, cid] { self->runAvatar(cid); });
    }

    // Waits, gathers the photos, makes the content without the lock and records the result. Every
    // path reaches the last block, which lowers the running count that startAvatar raised.
    void runAvatar(const std::string& cid) {
        using Outcome = AIPlatformService::AvatarOutcome;
        avatar::AvatarInput input;
        Json block;
        Outcome outcome;
        bool ended;
        {
            std::unique_lock lock(mutex);
            // Gives the job a visible duration; stopping or cancelling cuts it short. The hold
            // after it has no time limit and ends by release, stop or cancel.
            changed.wait_for(lock, options.avatarJobTime, [&] { return stopping || jobs.at(cid).cancelled; });
            changed.wait(lock, [&] { return !holdAvatars || stopping || jobs.at(cid).cancelled; });
            auto& job = jobs.at(cid);
            input.operationType = job.operationType;
            block = job.request.value(blockKey(job.operationType), Json::object());
            // Goes by the list of names, not the map, whose order would put "photo10.jpeg" before
            // "photo2.jpeg". Photos that did not arrive or are empty are skipped, so the job runs
            // on what is there.
            for (std::size_t i = 0; i < job.uploadNames.size(); ++i) {
                auto it = job.uploads.find(job.uploadNames[i]);
                if (it == job.uploads.end() || it->second.empty()) continue;
                std::size_t person = static_cast<std::size_t>(job.personOfUpload[i]);
                // Grows the list up to this person's index, so people keep their places: if only
                // person 2 sent photos, the entries 0 and 1 exist and are empty.
                if (input.photos.size() <= person) input.photos.resize(person + 1);
                input.photos[person].push_back(it->second);
            }
            // With photos at hand the model is filed under its id, from the first person's
            // pictures. Without them, the photos of an earlier job are used; if that model has
            // been let go, the list stays as it is.
            if (!job.modelId.empty()) {
                if (input.photos.empty() || input.photos.front().empty()) {
                    if (auto known = modelPhotos.find(job.modelId); known != modelPhotos.end())
                        input.photos = {known->second};
                } else {
                    modelPhotos[job.modelId] = input.photos.front();
                    std::size_t bytes = 0;
                    for (const auto& photo : input.photos.front()) bytes += photo.size();
                    keepLocked("model:" + job.modelId, bytes);
                }
            }
            // Read after the waits, so a test can still choose the outcome while the job is held.
            outcome = avatarOutcome;
            ended = stopping || job.cancelled;
        }
        // Points at the local block, which stays alive until makeContent has returned.
        input.block = &block;
        std::string state = "SUCCESS", subState = completedState(input.operationType);
        std::expected<Json, std::string> content = Json::array();
        bool withContent = false;
        // Each chosen outcome fixes state and sub-state without making pictures;
        // completedWithoutContent matches no branch and so keeps the completed state with no
        // content. With inProgress the worker ends while the job goes on reading as in progress.
        if (ended || outcome == Outcome::failure) {
            state = "FAILURE";
            subState = failedState(input.operationType);
        } else if (outcome == Outcome::error) {
            state = "ERROR";
            subState = failedState(input.operationType);
        } else if (outcome == Outcome::inProgress) {
            subState = "IN_PROGRESS";
        } else if (outcome != Outcome::completedWithoutContent) {
            auto self = this;
            avatar::ResultSink sink;
            int stored = 0;
            // Pictures and clips share one counter, so their keys follow in the order made:
            // "0.jpg", "1.png", "2.mp4". Both functions refer to locals of this call and must not
            // be kept beyond it.
            sink.keepPicture = [self, &cid, &stored](const ai::AvatarPicture& picture) {
                std::string key = "results/" + cid + "/" + std::to_string(stored++) + (picture.png ? ".png" : ".jpg");
                self->store(key, text(picture.bytes), picture.png ? "image/png" : "image/jpeg");
                return self->signedStorage(key);
            };
            sink.keepClip = [self, &cid, &stored](const ai::Bytes& clip) {
                std::string key = "results/" + cid + "/" + std::to_string(stored++) + ".mp4";
                self->store(key, text(clip), "video/mp4");
                return self->signedStorage(key);
            };
            // Called without the lock, because the sink's functions store their results and store
            // takes it.
            content = avatar::makeContent(input, sink);
            if (!content) {
                std::cerr << "devserver: avatar job failed: " << content.error() << "\n";
                state = "FAILURE";
                subState = failedState(input.operationType);
            } else {
                withContent = true;
                if (outcome == Outcome::fluxLoraCompleted && input.operationType == "flux-lora")
                    subState = "FLUX_LORA_PROCESS_COMPLETED";
            }
        }
        {
            std::lock_guard lock(mutex);
            auto& job = jobs.at(cid);
            // cancel has already written the final state, so a late result must not overwrite it.
            // The count below goes down in any case.
            if (!job.cancelled) {
                job.state = state;
                job.subState = subState;
                job.hasContent = withContent;
                if (withContent) {
                    job.content = *content;
                    // Flattens the picture links of all categories into the one list that fetches
                    // send as signed_urls; a category without image_urls adds nothing.
                    for (const auto& category : *content)
                        for (const auto& url : category.value("image_urls", Json::array())) job.signedUrls.push_back(url);
                }
            }
            // Lowered under the same lock as the result is written, so whoever sees the job idle
            // also sees its final state.
            --job.running;
        }
        changed.notify_all();
    }

    // ---- state fetching and cancel

    Response stateFetch(const Request& request) {
        std::string op = request.queryValue("operation_type").value_or("");
        std::string cid = request.queryValue("correlation_id").value_or("");
        auto imageId = request.queryValue("image_id");
        std::lock_guard lock(mutex);
        // Avatar jobs answer by their correlation id and their own kind, as
        // the service does: a query naming another kind finds no job. A query
        // with an image id asks about the job's 4K work.
        if (auto it = jobs.find(cid); it != jobs.end() && isAvatarKind(it->second.operationType) &&
                                      !(imageId && works.contains(*imageId))) {
            const Job& job = it->second;
            if (job.operationType != op) return errorBody(404, "No such job.");
            Json data{{"process", {{"correlation_id", cid}, {"state", job.state}, {"sub_state", job.subState}}},
                      {"context", Json::object()},
                      {"signed_urls", job.signedUrls}};
            if (job.hasContent) data["content"] = job.content;
            return Response::json(200, Json{{"data", data}}.dump());
        }
        // Reached when no avatar job answered above, so a query for an avatar kind has nothing
        // left to find.
        if (isAvatarKind(op)) return errorBody(404, "No such job.");
        auto process = [&](const std::string& appId, const std::string& operation, const std::string& state,
                           const std::string& subState) {
            // delete_time is a day ahead of the moment of asking, so it moves on with each fetch;
            // it does not govern when anything here is dropped.
            return Json{{"app_id", appId},
                        {"operation_type", operation},
                        {"delete_time", static_cast<double>(now() + 86400)},
                        {"producer", "local-ai-platform"},
                        {"correlation_id", cid},
                        {"app_platform", "IOS"},
                        {"sub_state", fetchSubState(subState)},
                        {"state", state}};
        };
        if (imageId) {
            auto it = works.find(*imageId);
            // The image must belong to the job asked about; a valid image id with another
            // correlation id is answered like an unknown one.
            if (it == works.end() || it->second.correlationId != cid) return errorBody(404, "No such image.");
            const Work& work = it->second;
            // Gives [null] when the mark is set, else the list of links, which is empty while the
            // work is in progress.
            Json urls = work.nullUrl ? Json::array({nullptr}) : Json(work.signedUrls);
            Json data{{"process", process(work.appId, work.operationType, work.state, work.subState)},
                      {"signed_urls", urls},
                      {"context", Json::object()}};
            return Response::json(200, Json{{"data", data}}.dump());
        }
        auto it = jobs.find(cid);
        if (it == jobs.end() || it->second.operationType != op) return errorBody(404, "No such job.");
        const Job& job = it->second;
        Json context = job.context.is_object() ? job.context : Json::object();
        // The job as a whole has no links of its own: result pictures belong to the images, and
        // the context carries the faces and the catalogue address.
        Json data{{"process", process(job.appId, job.operationType, job.state, job.subState)},
                  {"signed_urls", Json::array()},
                  {"context", context}};
        return Response::json(200, Json{{"data", data}}.dump());
    }

    Response cancel(const Request& request) {
        auto cid = request.queryValue("correlation_id");
        auto op = request.queryValue("operation_type");
        if (!cid || !op) return errorBody(400, "correlation_id and operation_type are required.");
        {
            std::lock_guard lock(mutex);
            // Counts down before anything is looked up, so even a cancel for an unknown job uses
            // up one of the planned failures.
            if (failingCancels > 0) {
                --failingCancels;
                return errorBody(500, "The job could not be cancelled.");
            }
            auto it = jobs.find(*cid);
            if (it == jobs.end() || it->second.operationType != *op) return errorBody(404, "No such job.");
            // A job given back before anything reached it (a daily-limit
            // check's) leaves nothing behind.
            if (it->second.uploads.empty() && !it->second.started && it->second.running == 0) {
                jobs.erase(it);
                // Keeps the accounting in step with the map; otherwise the bytes of a job that is
                // gone would go on counting.
                kept.remove("job:" + *cid);
                return Response::json(200, R"({"data":{}})");
            }
            // Uploads are refused from here on, and an avatar worker drops its result. The record
            // itself stays, so the client can still fetch it.
            it->second.cancelled = true;
            // A cancelled job reads as failed from then on, at the step it had reached.
            it->second.state = "FAILURE";
            it->second.content = Json::array();
            it->second.hasContent = false;
            it->second.signedUrls.clear();
        }
        // Wakes an avatar worker out of its job time or hold, so that it ends soon after the
        // cancel.
        changed.notify_all();
        return Response::json(200, R"({"data":{}})");
    }
};

AIPlatformService::AIPlatformService(Server& server, AIPlatformOptions options, AIEventPublisher publisher)
    : impl_(std::make_shared<Impl>(server, std::move(options), std::move(publisher))) {}

// Stops the workers explicitly: the routes keep their own references to the Impl, so releasing
// this one need not destroy it.
AIPlatformService::~AIPlatformService() { impl_->shutdown(); }

// Each handler captures a copy of the shared pointer, so routes that outlive the service object
// still reach a living Impl. What matches the star arrives as request.rest, without the part
// before it: the upload handler sees "<cid>/<name>", the storage handler a whole storage key.
void AIPlatformService::install(Router& router) {
    auto impl = impl_;
    const auto& p = impl->platform;
    router.route("PUT", impl->events + "/quorvane/user-devices",
                 [impl](const Request& r) { return impl->registerDevice(r); });
    router.route("POST", p + "/image-process/signed-url", [impl](const Request& r) { return impl->signedUrl(r); });
    router.route("PUT", impl->storageRoot + "/uploads/*", [impl](const Request& r) { return impl->upload(r); });
    router.route("GET", impl->storageRoot + "/*", [impl](const Request& r) { return impl->serveStorage(r); });
    router.route("POST", p + "/image-process/apply-filter", [impl](const Request& r) { return impl->apply(r); });
    router.route("GET", p + "/image-process/state-fetching", [impl](const Request& r) { return impl->stateFetch(r); });
    router.route("PATCH", p + "/image-process/state-fetching/cancel",
                 [impl](const Request& r) { return impl->cancel(r); });
    router.route("POST", impl->superres, [impl](const Request& r) { return impl->superResolution(r); });
}

// Counts against jobs already started today, so lowering the limit to that number refuses the next
// one at once. It applies to effect and avatar jobs alike.
void AIPlatformService::setDailyLimit(int jobs) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.dailyLimit = jobs;
}
void AIPlatformService::setRegionRestricted(bool restricted) {
    std::lock_guard lock(impl_->mutex);
    impl_->regionRestricted = restricted;
}
// Releasing needs the notification as well as the flag, since held workers sleep until they are
// woken and then test the flag again.
void AIPlatformService::setHoldAvatarJobs(bool hold) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holdAvatars = hold;
    }
    impl_->changed.notify_all();
}
// Holds finished effects back just before they are recorded and published. Only releasing the hold
// or ending the service lets them through; the analysis of an upload is not affected.
void AIPlatformService::setHoldEffectResults(bool hold) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holdEffects = hold;
    }
    impl_->changed.notify_all();
}
void AIPlatformService::setCompletionWithoutURL(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->completionWithoutURL = on;
}
void AIPlatformService::setMalformedContext(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->malformedContext = on;
}
void AIPlatformService::setSuperResolutionNeverDone(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->superResNeverDone = on;
}
void AIPlatformService::setSuperResolutionNullURL(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->superResNullURL = on;
}
void AIPlatformService::setSuperResolutionEmptyURLs(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->superResEmptyURLs = on;
}
void AIPlatformService::setSuperResolutionBrokenPicture(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->superResBrokenPicture = on;
}
// Works through a fault on the server's route rather than a switch in the handler. The message
// depends on whether the status is 429, and the key is left out of the body when none is given.
void AIPlatformService::refuseSuperResolution(int status, std::optional<std::string> key, int count) {
    Json error{{"message", status == 429 ? "Too many requests." : "The request was refused."}};
    if (key) error["key"] = *key;
    impl_->server.addFault("POST", impl_->superres, Fault::respond(status, Json{{"error", error}}.dump()).times(count));
}
void AIPlatformService::dropResultDownloads(int count) {
    impl_->server.addFault("GET", impl_->storageRoot + "/results/*", Fault::drop().times(count));
}
// A shorthand over setAvatarOutcome: passing false also clears any other outcome set before.
void AIPlatformService::setFailAvatarJobs(bool fail) {
    setAvatarOutcome(fail ? AvatarOutcome::failure : AvatarOutcome::completed);
}
void AIPlatformService::setAvatarOutcome(AvatarOutcome outcome) {
    std::lock_guard lock(impl_->mutex);
    impl_->avatarOutcome = outcome;
}
void AIPlatformService::setDailyLimitReached(bool reached) {
    std::lock_guard lock(impl_->mutex);
    impl_->dailyLimitReached = reached;
}
// Moves link expiry and the day count, letting a test outdate a URL or reach a new day. The waits
// for job time and idleness run on real time and are not shortened. Calls add up.
void AIPlatformService::advanceClock(std::chrono::seconds by) { impl_->clockOffset += by.count(); }
void AIPlatformService::setInvalidAuth(bool invalid) {
    std::lock_guard lock(impl_->mutex);
    impl_->invalidAvatarAuth = invalid;
}
void AIPlatformService::setOmitCorrelationId(bool omit) {
    std::lock_guard lock(impl_->mutex);
    impl_->omitCorrelationId = omit;
}
void AIPlatformService::setMissingUploadURLs(int count) {
    std::lock_guard lock(impl_->mutex);
    // A negative count is taken as zero. The number stays in force for every later avatar job
    // until it is set again.
    impl_->missingUploadURLs = std::max(0, count);
}
void AIPlatformService::setUploadURLShape(URLShape shape) {
    std::lock_guard lock(impl_->mutex);
    impl_->urlShape = shape;
}
// The index is the number in the file name, counted from 0 across all people, so 0 hits the photo
// the client knows as image_number 1.
void AIPlatformService::dropUpload(int index) {
    impl_->server.addFault("PUT", impl_->storageRoot + "/uploads/:cid/photo" + std::to_string(index) + ".jpeg",
                           Fault::drop());
}
void AIPlatformService::failMarkerUpload() {
    impl_->server.addFault("PUT", impl_->storageRoot + "/uploads/:cid/upload_completed.json",
                           Fault::respond(500, R"({"error":{"message":"The upload could not be stored."}})"));
}
// Covers every method and everything under image-process: signed URLs, applies, fetches and
// cancels. Storage and super-resolution have other paths and keep their speed.
void AIPlatformService::delayReplies(std::chrono::milliseconds delay, int count) {
    impl_->server.addFault("*", impl_->platform + "/image-process/*", Fault::delayBy(delay).times(count));
}
void AIPlatformService::delayUploads(std::chrono::milliseconds delay, int count) {
    impl_->server.addFault("PUT", impl_->storageRoot + "/uploads/*", Fault::delayBy(delay).times(count));
}
// A copy, sorted by name, with the marker included if it came; "photo10.jpeg" therefore stands
// before "photo2.jpeg". Empty for a job that is unknown or has been let go.
std::vector<std::pair<std::string, std::string>> AIPlatformService::receivedUploads(const std::string& correlationId) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->jobs.find(correlationId);
    if (it == impl_->jobs.end()) return {};
    return {it->second.uploads.begin(), it->second.uploads.end()};
}
void AIPlatformService::setInferenceError(bool fail) {
    std::lock_guard lock(impl_->mutex);
    impl_->inferenceError = fail;
}
// Sets the number rather than adding to it, so zero calls off failures that are still outstanding.
void AIPlatformService::failNextCancels(int count) {
    std::lock_guard lock(impl_->mutex);
    impl_->failingCancels = count;
}
void AIPlatformService::setBadCatalogue(bool bad) {
    std::lock_guard lock(impl_->mutex);
    impl_->badCatalogue = bad;
}

int AIPlatformService::jobsStartedToday() const {
    std::lock_guard lock(impl_->mutex);
    std::int64_t today = impl_->now() / 86400;
    // The effect count may still be yesterday's, as only a new request resets it; 5 jobs from an
    // earlier day read as 0 here.
    int count = impl_->startedToday.first == today ? impl_->startedToday.second : 0;
    for (const auto& [key, started] : impl_->avatarStarts)
        if (std::get<2>(key) == today) count += started;
    return count;
}
int AIPlatformService::avatarJobsStartedToday(const std::string& userId, const std::string& operationType) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->avatarStartsToday(userId, operationType);
}
std::vector<std::string> AIPlatformService::registeredDevices() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices;
}
// False once a job has been given back by a cancel or let go to make room.
bool AIPlatformService::holdsJob(const std::string& correlationId) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->jobs.contains(correlationId);
}
std::size_t AIPlatformService::heldBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->kept.bytes();
}

std::optional<std::string> AIPlatformService::lastCorrelationId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastCorrelationId;
}
// Returns true once no worker runs for the job and none of its images is in progress, false on
// timeout. An id that is unknown counts as idle. The images are checked separately because
// super-resolution does not raise the job's running count.
bool AIPlatformService::waitForIdle(const std::string& correlationId, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        bool pendingWork = false;
        for (const auto& [id, work] : impl_->works)
            if (work.correlationId == correlationId && work.subState == "IN_PROGRESS") pendingWork = true;
        // A job given back or let go only goes once nothing of it runs.
        auto it = impl_->jobs.find(correlationId);
        return (it == impl_->jobs.end() || it->second.running == 0) && !pendingWork;
    });
}
// Lets a caller sign any path with any expiry, including one already past, to see how the storage
// routes answer.
std::string AIPlatformService::signedURL(const std::string& path, std::int64_t expires) const {
    return impl_->signedURL(path, expires);
}

}  // namespace devserver
