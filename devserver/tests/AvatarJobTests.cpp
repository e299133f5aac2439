// Avatar jobs of the local AI platform over HTTP on loopback: signed URLs in
// their three shapes, the daily limit, expiring uploads, status by
// correlation id, the scripted faults, and the pictures and clips made.

#include "ProgramSupport.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/VideoAsset.hpp"
#include "vision/FaceDetector.hpp"
#include "dispatch/Testing.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Outcome = devserver::AIPlatformService::AvatarOutcome;
using Shape = devserver::AIPlatformService::URLShape;

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, not an error,
// so the failure shows up later in the test that uses it.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// The picture is read from disk on the first call and shared by later ones; the returned reference
// stays valid until the program ends.
const std::string& selfie() {
    static const std::string bytes = fixture("astronaut.png");
    return bytes;
}

// Parsing is told not to throw, so a body that is not JSON gives a discarded value and the test
// fails on its checks instead of on an exception.
struct Reply : devservertest::HttpReply {
    Json json() const { return Json::parse(body, nullptr, false); }
};

// Same order of arguments as the helper beneath, with the plain reply wrapped so that json() can
// be called on it.
Reply http(const std::string& method, const std::string& url, const std::string& body = {},
           const std::vector<std::string>& headers = {}) {
    return {devservertest::http(method, url, body, headers)};
}

// A signed-URL request of an avatar kind with its block.
Json request(const std::string& kind, Json block, const std::string& user = "user-1") {
    // The block is stored under the kind with dashes turned into underscores: "face-swap-image"
    // has its block in "face_swap_image", while operation_type keeps the dashes.
    std::string key = kind;
    std::replace(key.begin(), key.end(), '-', '_');
    return Json{{"file_key", "test.jpeg"}, {"app_id", "com.pictora.editor"}, {"user_id", user},
                {"operation_type", kind},  {"app_platform", "IOS"},          {key, std::move(block)}};
}

// One entry of a "people" array; input_image_count decides how many upload URLs that person gets.
Json person(int photos, const char* gender) {
    return {{"input_image_count", photos}, {"skin_color", "caucasian skin"}, {"gender", gender}};
}

// The photo URLs of an answer's "data" in upload order, and its marker URL.
struct Targets {
    std::vector<std::string> photos;
    std::string marker;
};
// Accepts the three URL shapes, so the other helpers need not know which one a job uses. People
// are tried first, then lists inside "content", then the top level. An empty people array falls
// through to the next shape. URLs are plain strings under people but objects with an "upload_url"
// in the other two.
Targets targets(const Json& data) {
    Targets t;
    const Json* content = data.contains("content") ? &data["content"] : nullptr;
    if (content && content->contains("people") && !(*content)["people"].empty()) {
        for (const auto& p : (*content)["people"])
            for (const auto& url : p["upload_urls"]) t.photos.push_back(url);
    } else if (content && content->contains("upload_urls")) {
        for (const auto& inner : (*content)["upload_urls"])
            for (const auto& entry : inner) t.photos.push_back(entry["upload_url"]);
    } else {
        for (const auto& entry : data.value("upload_urls", Json::array())) t.photos.push_back(entry["upload_url"]);
    }
    // The marker may sit inside "content" or at the top level. With neither, it stays an empty
    // string, which run() takes as nothing to send.
    if (content && content->contains("completed_url")) t.marker = (*content)["completed_url"];
    else t.marker = data.value("completed_url", "");
    return t;
}

// Runs the AI platform in a server of its own for each test. Tests script faults through platform_
// and look at the outcome over HTTP. The usual path is data() for the URLs, run() for the uploads
// and finished() for the end result.
class AvatarJobTest : public ::testing::Test {
protected:
    AvatarJobTest() {
        platform_ = std::make_shared<devserver::AIPlatformService>(server_);
        server_.registerService(platform_);
    }
    // This body runs before the members are destroyed, so the server stops while the platform and
    // the map of kinds still exist.
    ~AvatarJobTest() override { server_.stop(); }

    // Returns the raw reply whatever its status, for tests that expect a refusal; data() is the
    // variant that expects 200.
    Reply signedUrl(const Json& body) {
        return http("POST", server_.url("/ai/platform/image-process/signed-url"), body.dump(),
                    {"Content-Type: application/json", "x-api-version: 2"});
    }
    Json data(const Json& body) {
        auto reply = signedUrl(body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        Json d = reply.json().value("data", Json::object());
        // Remembers the kind for later status requests, which must name it. Ids taken directly
        // from signedUrl() are not recorded here, and an answer without a correlation id records
        // nothing.
        if (d.contains("correlation_id")) kinds_[d["correlation_id"]] = body.value("operation_type", "");
        return d;
    }
    Reply put(const std::string& url, const std::string& bytes) { return http("PUT", url, bytes); }
    // The status as the job's own kind asks for it, unless another is named.
    Reply stateReply(const std::string& cid, std::optional<std::string> kind = std::nullopt) {
        std::string url = server_.url("/ai/platform/image-process/state-fetching?app_id=com.pictora.editor&app_platform=IOS");
        // Looking up an id that was never recorded yields an empty kind, and the platform answers
        // that with 404.
        url += "&operation_type=" + kind.value_or(kinds_[cid]);
        url += "&correlation_id=" + cid;
        return http("GET", url);
    }
    Json state(const std::string& cid, std::optional<std::string> kind = std::nullopt) {
        auto reply = stateReply(cid, std::move(kind));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().value("data", Json::object());
    }
    // Photos to every target, then the marker: the correlation id.
    std::string run(const Json& body) {
        // The photos go first because the marker is what starts the job; a marker sent early would
        // start it before its photos had arrived.
        Json d = data(body);
        auto t = targets(d);
        for (const auto& url : t.photos) EXPECT_EQ(put(url, selfie()).status, 200);
        if (!t.marker.empty()) {
            EXPECT_EQ(put(t.marker, R"({"completed":true})").status, 200);
        }
        return d.value("correlation_id", "");
    }
    // Waits inside the process until the job has nothing left to run, then asks over HTTP, so no
    // polling is needed. The ceiling only bounds a job that hangs.
    Json finished(const std::string& cid) {
        EXPECT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
        return state(cid);
    }

    devserver::Server server_;
    std::map<std::string, std::string> kinds_;  // correlation id → the kind it was asked for as
    std::shared_ptr<devserver::AIPlatformService> platform_;
};

TEST_F(AvatarJobTest, UploadURLsComeInTheShapeOfTheKindOrTheOneScripted) {
    // "where" selects which layout the loop checks, and perPerson lists the expected number of
    // URLs in each group, in order.
    struct Case {
        const char* kind;
        Json block;
        Shape shape;
        const char* where;  // "top", "lists", "people"
        std::vector<std::size_t> perPerson;
    };
    // The first six rows use the default shape of each kind; the last three force another shape on
    // a kind. In the forced top-level ai-mix, two people with two photos each give a single list
    // of 4, as that shape has no grouping.
    const std::vector<Case> cases = {
        {"vestiro", {{"input_image_count", 12}, {"gender", "female"}, {"selection", Json::array()}}, Shape::kindDefault, "top", {12}},
        {"animate-diff", {{"input_image_count", 3}, {"selection", Json::array()}}, Shape::kindDefault, "top", {3}},
        {"ai-mix", {{"selection", Json::array()}, {"people", {person(2, "female"), person(1, "male")}}}, Shape::kindDefault, "people", {2, 1}},
        {"ai-mix-video", {{"video_ids", {"v"}}, {"people", {person(1, "female"), person(3, "male")}}}, Shape::kindDefault, "people", {1, 3}},
        {"face-swap-image", {{"collection_id", "swap_eras"}, {"people", {person(4, "female")}}}, Shape::kindDefault, "lists", {4}},
        {"flux-lora", {{"collection_id", "flux_dream"}, {"people", {person(15, "male")}}}, Shape::kindDefault, "lists", {15}},
        {"ai-mix", {{"selection", Json::array()}, {"people", {person(2, "female"), person(2, "male")}}}, Shape::topLevel, "top", {4}},
        {"vestiro", {{"input_image_count", 2}}, Shape::contentPeople, "people", {2}},
        {"ai-mix-video", {{"people", {person(1, "female"), person(2, "male")}}}, Shape::contentLists, "lists", {1, 2}},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share the same checks.
        SCOPED_TRACE(std::string(c.kind) + " " + c.where);
        platform_->setUploadURLShape(c.shape);
        Json d = data(request(c.kind, c.block));
        ASSERT_TRUE(d.contains("correlation_id"));
        std::vector<std::size_t> counts;
        std::string marker;
        // Image numbers start at 1 and run on across the inner lists. For counts {1, 2} the first
        // list holds number 1 and the second holds 2 and 3.
        int number = 0;
        if (std::string(c.where) == "top") {
            EXPECT_FALSE(d.contains("content"));
            for (const auto& entry : d["upload_urls"]) EXPECT_EQ(entry["image_number"], ++number);
            counts.push_back(d["upload_urls"].size());
            marker = d.value("completed_url", "");
        } else if (std::string(c.where) == "lists") {
            EXPECT_FALSE(d.contains("upload_urls"));
            for (const auto& inner : d["content"]["upload_urls"]) {
                for (const auto& entry : inner) EXPECT_EQ(entry["image_number"], ++number);
                counts.push_back(inner.size());
            }
            marker = d["content"].value("completed_url", "");
        } else {
            EXPECT_FALSE(d.contains("upload_urls"));
            // Person ids, unlike image numbers, count from zero: person0, person1.
            int id = 0;
            for (const auto& p : d["content"]["people"]) {
                EXPECT_EQ(p["id"], "person" + std::to_string(id++));
                for (const auto& url : p["upload_urls"]) EXPECT_TRUE(url.is_string());
                counts.push_back(p["upload_urls"].size());
            }
            marker = d["content"].value("completed_url", "");
        }
        EXPECT_EQ(counts, c.perPerson);
        // The marker URL carries an expiry like the photo URLs, and the platform refuses it after
        // that time too.
        EXPECT_NE(marker.find("/upload_completed.json?expires="), std::string::npos) << marker;
        EXPECT_EQ(d.contains("model_id"), std::string(c.kind) == "vestiro") << "a model id only for training";
    }
}

TEST_F(AvatarJobTest, DailyLimitCountsStartedJobsPerUserKindAndDay) {
    // With a limit of one, a single started job is enough to fill the day.
    platform_->setDailyLimit(1);
    Json job = request("face-swap-image", {{"collection_id", "swap_eras"}, {"people", {person(1, "female")}}});
    // The limit check asks for URLs and sends nothing: it uses no job, and
    // once given back the platform keeps none for it.
    auto check = signedUrl(job);
    ASSERT_EQ(check.status, 200);
    const std::string checked = check.json()["data"]["correlation_id"];
    // Asking for URLs already creates a job on the platform, though it is not counted against the
    // limit until it is started.
    EXPECT_TRUE(platform_->holdsJob(checked));
    EXPECT_EQ(http("PATCH", server_.url("/ai/platform/image-process/state-fetching/cancel?operation_type=face-swap-image"
                                        "&correlation_id=" + checked)).status, 200);
    EXPECT_FALSE(platform_->holdsJob(checked));
    EXPECT_TRUE(platform_->waitForIdle(checked, std::chrono::milliseconds(0))) << "nothing of it is left to run";
    std::string cid = run(job);
    // The earlier check was cancelled and not counted, which is why this run is allowed and the
    // count below is exactly 1.
    ASSERT_FALSE(cid.empty());
    EXPECT_EQ(platform_->avatarJobsStartedToday("user-1", "face-swap-image"), 1);

    auto full = signedUrl(job);
    EXPECT_EQ(full.status, 429);
    EXPECT_EQ(full.json()["error"]["key"], "DAILY_LIMIT_REACHED");
    // Reuses the same block for another user, so the user id is the only thing that differs from
    // the refused request.
    EXPECT_EQ(signedUrl(request("face-swap-image", job["face_swap_image"], "user-2")).status, 200) << "another user";
    EXPECT_EQ(signedUrl(request("flux-lora", {{"collection_id", "flux_dream"}, {"people", {person(1, "male")}}})).status, 200)
        << "another kind";

    // Moves only the platform's clock; a full 24 hours always lands on another day, whatever time
    // the test runs at.
    platform_->advanceClock(24h);
    EXPECT_EQ(signedUrl(job).status, 200) << "a new day";
    // Forces the refusal for everyone: user-3 has started no job and is still answered 429.
    platform_->setDailyLimitReached(true);
    EXPECT_EQ(signedUrl(request("ai-mix", {{"people", {person(1, "male")}}}, "user-3")).status, 429);
    // Lets the started job end before the fixture is torn down.
    EXPECT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
}

TEST_F(AvatarJobTest, UploadsNeedTheirSignatureAndExpire) {
    Json d = data(request("vestiro", {{"input_image_count", 2}, {"gender", "male"}}));
    auto t = targets(d);
    ASSERT_EQ(t.photos.size(), 2u);
    EXPECT_EQ(put(t.photos[0], selfie()).status, 200);
    auto forged = t.photos[1];
    // Changes the last character to one it certainly was not: a '0' becomes '1' and anything else
    // becomes '0'. The URL is otherwise intact, so the refusal is due to this one character.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(put(forged, selfie()).status, 403);

    auto received = platform_->receivedUploads(d["correlation_id"]);
    // The forged upload must leave no trace. The accepted one is stored byte for byte under a name
    // counted from zero.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "photo0.jpeg");
    EXPECT_EQ(received[0].second, selfie());

    // One second more than an hour puts both the unused photo URL and the marker past their
    // expiry.
    platform_->advanceClock(3601s);
    auto late = put(t.photos[1], selfie());
    EXPECT_EQ(late.status, 403);
    EXPECT_NE(late.body.find("expired"), std::string::npos);
    EXPECT_EQ(put(t.marker, "{}").status, 403);
    // Nothing started: the marker never arrived.
    auto s = state(d["correlation_id"], "vestiro");
    EXPECT_EQ(s["process"]["sub_state"], "IN_PROGRESS");
}

TEST_F(AvatarJobTest, StatusIsFoundByCorrelationIdAndTheJobsOwnKind) {
    // Must be set before run(), or the job could finish before its waiting state is looked at.
    platform_->setHoldAvatarJobs(true);
    std::string cid = run(request("ai-mix", {{"selection", {{{"prompt_id", "mix_duo_female_1"}, {"output_image_count", 1}}}},
                                              {"people", {person(1, "female"), person(1, "male")}}}));
    Json s = state(cid, "ai-mix");
    // "state" already says SUCCESS while the job waits; progress is told by "sub_state", and
    // "content" is absent until there are results.
    EXPECT_EQ(s["process"]["state"], "SUCCESS");
    EXPECT_EQ(s["process"]["sub_state"], "AI_MIX_IMAGES_READY_TO_PROCESS");
    EXPECT_FALSE(s.contains("content"));
    // A right id with the wrong kind, or with an empty one, is treated as an unknown job.
    for (const std::string kind : {"vestiro", ""})
        EXPECT_EQ(stateReply(cid, kind).status, 404) << "asked for as \"" << kind << "\"";
    platform_->setHoldAvatarJobs(false);
    Json done = finished(cid);
    EXPECT_EQ(done["process"]["sub_state"], "AI_MIX_IMAGES_PROCESS_COMPLETED");
    // One prompt was asked for with one output, hence one category holding one picture.
    ASSERT_EQ(done["content"].size(), 1u);
    EXPECT_EQ(done["content"][0]["image_urls"].size(), 1u);

    auto unknown = http("GET", server_.url("/ai/platform/image-process/state-fetching?correlation_id=nope"));
    EXPECT_EQ(unknown.status, 404);
}

TEST_F(AvatarJobTest, RefusalsAndAnswersAsScripted) {
    // The same request serves every fault below. Each lasting switch is turned back before the
    // next is tried, so that faults do not mix.
    Json vestiro = request("vestiro", {{"input_image_count", 3}, {"gender", "female"}});

    platform_->setInvalidAuth(true);
    auto refused = signedUrl(vestiro);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["error"]["key"], "INVALID_AUTH_MESSAGE");
    platform_->setInvalidAuth(false);

    platform_->setRegionRestricted(true);
    EXPECT_EQ(signedUrl(vestiro).status, 403);
    platform_->setRegionRestricted(false);

    // The URLs still come without the id, but the job's status can then not be asked for.
    platform_->setOmitCorrelationId(true);
    Json anonymous = data(vestiro);
    EXPECT_FALSE(anonymous.contains("correlation_id"));
    EXPECT_EQ(anonymous["upload_urls"].size(), 3u);
    platform_->setOmitCorrelationId(false);

    // Two of the three URLs are held back, leaving one. In the mix, the second person's only URL
    // goes first and then one of the first person's two, so the counts fall from 2 and 1 to 1 and
    // 0.
    platform_->setMissingUploadURLs(2);
    EXPECT_EQ(data(vestiro)["upload_urls"].size(), 1u);
    Json mix = data(request("ai-mix", {{"people", {person(2, "female"), person(1, "male")}}}));
    EXPECT_EQ(targets(mix).photos.size(), 1u) << "taken from the last people first";
    EXPECT_EQ(mix["content"]["people"][0]["upload_urls"].size(), 1u);
    platform_->setMissingUploadURLs(0);

    // A dropped photo PUT gets no answer; the same URL takes the photo afterwards.
    Json d = data(vestiro);
    auto t = targets(d);
    // Photo 0 still goes through; the connection for photo 1 fails, so the check is on the curl
    // code, there being no HTTP status to read.
    platform_->dropUpload(1);
    EXPECT_EQ(put(t.photos[0], selfie()).status, 200);
    auto dropped = put(t.photos[1], selfie());
    EXPECT_NE(dropped.code, CURLE_OK);
    EXPECT_EQ(put(t.photos[1], selfie()).status, 200);
    EXPECT_EQ(put(t.photos[2], selfie()).status, 200);
    // A marker answered 500 starts nothing; sent again, it does.
    platform_->failMarkerUpload();
    EXPECT_EQ(put(t.marker, "{}").status, 500);
    EXPECT_EQ(state(d["correlation_id"])["process"]["sub_state"], "IN_PROGRESS");
    // Held before the marker is sent again, so that the waiting sub_state can be seen before the
    // job runs.
    platform_->setHoldAvatarJobs(true);
    EXPECT_EQ(put(t.marker, "{}").status, 200);
    EXPECT_EQ(state(d["correlation_id"])["process"]["sub_state"], "VESTIRO_DREAMBOOTH_READY_TO_PROCESS");
    // Set while the job is still held, so it is in place when the job is let go. The job then goes
    // idle, yet its status keeps reporting IN_PROGRESS.
    platform_->setAvatarOutcome(Outcome::inProgress);
    platform_->setHoldAvatarJobs(false);
    EXPECT_EQ(finished(d["correlation_id"])["process"]["sub_state"], "IN_PROGRESS");

    platform_->delayReplies(600ms);
    // Only the lower bound is checked, as a slow machine may add any amount of time. The steady
    // clock is not moved by changes to the system time.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(signedUrl(vestiro).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 600ms);
    platform_->delayUploads(600ms);
    before = std::chrono::steady_clock::now();
    EXPECT_EQ(put(targets(data(vestiro)).photos[0], selfie()).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 600ms);
}

TEST_F(AvatarJobTest, JobsEndAsScripted) {
    struct Case {
        Outcome outcome;
        const char* kind;
        const char* state;
        const char* subState;
        // Whether the final status must have a "content" key; some completed outcomes come without
        // one.
        bool content;
    };
    // An outcome reads differently by kind: vestiro completes as
    // VESTIRO_DREAMBOOTH_PROCESS_COMPLETED and flux-lora as plain PROCESS_COMPLETED. The
    // fluxLoraCompleted outcome gives flux-lora its longer name. inProgress pairs the state
    // SUCCESS with the sub_state IN_PROGRESS.
    const std::vector<Case> cases = {
        {Outcome::error, "animate-diff", "ERROR", "ANIMATE_DIFF_INTERNAL_SERVER_ERROR", false},
        {Outcome::failure, "vestiro", "FAILURE", "DREAMBOOTH_INTERNAL_SERVER_ERROR", false},
        {Outcome::inProgress, "ai-mix-video", "SUCCESS", "IN_PROGRESS", false},
        {Outcome::completedWithoutContent, "vestiro", "SUCCESS", "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED", false},
        {Outcome::completedWithoutContent, "flux-lora", "SUCCESS", "PROCESS_COMPLETED", false},
        {Outcome::fluxLoraCompleted, "flux-lora", "SUCCESS", "FLUX_LORA_PROCESS_COMPLETED", true},
        {Outcome::completed, "flux-lora", "SUCCESS", "PROCESS_COMPLETED", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.subState);
        platform_->setAvatarOutcome(c.outcome);
        // One block covers most kinds. The collection id "no_such_collection" does not keep the
        // last two flux-lora rows from expecting a "content" key.
        Json block = std::string(c.kind) == "ai-mix-video"
                         ? Json{{"video_ids", {"v"}}, {"people", {person(1, "female"), person(1, "male")}}}
                         : Json{{"input_image_count", 1}, {"collection_id", "no_such_collection"},
                                {"people", {person(1, "female")}}};
        // These two kinds count photos with a flat input_image_count, so the people list is taken
        // out.
        if (std::string(c.kind) == "vestiro" || std::string(c.kind) == "animate-diff") block.erase("people");
        Json s = finished(run(request(c.kind, block)));
        EXPECT_EQ(s["process"]["state"], c.state);
        EXPECT_EQ(s["process"]["sub_state"], c.subState);
        EXPECT_EQ(s.contains("content"), c.content);
    }
}

}  // namespace

namespace {

// The image decoder takes bytes, while HTTP bodies and fixtures are held as strings.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Faces the detector finds in an encoded picture; -1 when it does not decode.
int facesIn(const std::string& encoded, int* width = nullptr, int* height = nullptr) {
    // The picture is decoded, turned upright, brought to BGRA, freed of premultiplied alpha and
    // reordered to RGBA for the detector. The reported width and height are those of the upright
    // picture, and they stay untouched when decoding fails.
    auto image = gfx::decodeImage(bytesOf(encoded));
    if (!image) return -1;
    gfx::Image up = gfx::upright(*image);
    const gfx::Bitmap& bitmap = up.bitmap();
    // Converts only when the layout differs, because the next call expects premultiplied BGRA.
    gfx::Bitmap bgra = bitmap.layout() == gfx::PixelLayout::bgra8Premultiplied
                           ? bitmap
                           : bitmap.converted(gfx::PixelLayout::bgra8Premultiplied);
    auto pixels = gfx::unpremultipliedBGRA(bgra);
    // Swaps blue and red in each four-byte pixel, leaving green and alpha in place: B G R A
    // becomes R G B A, the order the view declares.
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    if (width) *width = bgra.width();
    if (height) *height = bgra.height();
    // The view only points into the pixel array, so that array must live until detection is done.
    // Rows are tightly packed, four bytes a pixel.
    vision::PixelBufferView view{pixels.data(), bgra.width(), bgra.height(), bgra.width() * 4, vision::PixelFormat::RGBA8};
    auto found = vision::detectFaces(view);
    // A detector failure also gives -1, so checks for at least one face fail on it as they do on a
    // picture with none.
    return found ? static_cast<int>(found->size()) : -1;
}

// Adds checks on the content of finished jobs: pictures and clips are fetched by the URLs in the
// status, decoded and searched for faces.
class AvatarResultTest : public AvatarJobTest {
protected:
    std::string get(const std::string& url) {
        auto reply = http("GET", url);
        EXPECT_EQ(reply.status, 200) << url;
        return reply.body;
    }
    // Every photo target gets the next of `photos` in turn.
    Json finishedJob(const Json& body, const std::vector<std::string>& photos) {
        Json d = data(body);
        auto t = targets(d);
        // The photos repeat when there are more targets than pictures: three targets and two
        // pictures are sent as first, second, first.
        for (std::size_t i = 0; i < t.photos.size(); ++i) EXPECT_EQ(put(t.photos[i], photos[i % photos.size()]).status, 200);
        // Sent after the photos and without a test for an empty URL, so this helper suits only
        // jobs whose answer contains a marker.
        EXPECT_EQ(put(t.marker, "{}").status, 200);
        Json s = finished(d["correlation_id"]);
        EXPECT_EQ(s["process"]["state"], "SUCCESS");
        return s;
    }
    // A category's pictures: as many as asked, each a picture of its stated
    // size; the first and the last (framed differently) show a face.
    void expectPictures(const Json& category, std::size_t count, const std::string& size) {
        // These assertions end the helper before the loop indexes into either array. They return
        // from this function only; the calling test goes on.
        ASSERT_EQ(category["image_urls"].size(), count) << category.dump();
        ASSERT_EQ(category["images"].size(), count);
        EXPECT_EQ(category["dimensions"], size);
        for (std::size_t i = 0; i < count; ++i) {
            // The same URLs appear twice, as a plain list and as objects with dimensions, and the
            // two must agree in order.
            EXPECT_EQ(category["images"][i]["image_url"], category["image_urls"][i]);
            EXPECT_EQ(category["images"][i]["dimensions"], size);
            std::string picture = get(category["image_urls"][i]);
            // Face detection is kept to the two ends; pictures between them are only decoded and
            // measured. With a count of 1, the single picture is both first and last.
            if (i == 0 || i + 1 == count) {
                int w = 0, h = 0;
                EXPECT_GE(facesIn(picture, &w, &h), 1) << category["prompt_id"] << " " << i;
                // The size is measured from the decoded pixels, so it checks the stated
                // "dimensions" against the real picture.
                EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), size);
            } else {
                auto image = gfx::decodeImage(bytesOf(picture));
                ASSERT_TRUE(image);
                EXPECT_EQ(std::to_string(image->bitmap().width()) + "x" + std::to_string(image->bitmap().height()), size);
            }
        }
    }
    // An MP4 of H.264 video, three seconds long, whose first frame shows a face.
    void expectClip(const std::string& url) {
        std::string bytes = get(url);
        // Must come before the substr below, which throws when its start lies past the end of the
        // string.
        ASSERT_GT(bytes.size(), 64u);
        // An MP4 file opens with a box: four bytes of length, then its four-letter type, which is
        // "ftyp" for the file type box.
        EXPECT_EQ(bytes.substr(4, 4), "ftyp");
        EXPECT_NE(bytes.find("avc1"), std::string::npos) << "an H.264 sample entry";
        EXPECT_NE(bytes.find("avcC"), std::string::npos);
        // The process id keeps test programs running at the same time from writing to one file.
        auto file = std::filesystem::temp_directory_path() / ("avatar-clip-" + std::to_string(::getpid()) + ".mp4");
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the reader opens the file.
        std::ofstream(file, std::ios::binary) << bytes;
        auto info = media::readVideoInfo(file);
        auto frames = media::readAllFrames(file);
        // Removed before the assertions, so a failed check does not leave the clip behind.
        std::filesystem::remove(file);
        ASSERT_TRUE(info && frames);
        // The length is checked twice: as the container states it and by the time of the last
        // decoded frame.
        EXPECT_NEAR(info->duration, 3.0, 0.1);
        EXPECT_NEAR(frames->back().time, 3.0, 0.1);
        // The frame is encoded as PNG because facesIn() takes an encoded picture.
        auto first = gfx::encodePNG(frames->front().image);
        ASSERT_TRUE(first);
        EXPECT_GE(facesIn(std::string(first->begin(), first->end())), 1);
    }
};

TEST_F(AvatarResultTest, PacksGiveTheAskedPicturesPerPromptInTheirStyles) {
    // The selfie without a face is passed over.
    Json selection = Json::array({{{"prompt_id", "ai_avatar_cartoon_female"}, {"output_image_count", 2}},
                                  {{"prompt_id", "ai_avatar_pencil_male"}, {"output_image_count", 1}},
                                  {{"prompt_id", "ai_avatar_oil_female"}, {"output_image_count", 1}},
                                  {{"prompt_id", "ai_avatar_color_map_male"}, {"output_image_count", 1}}});
    // Three photos from two files are sent as astronaut, coffee, astronaut, so the picture without
    // a face sits between two usable ones.
    Json done = finishedJob(request("vestiro", {{"input_image_count", 3}, {"gender", "female"}, {"selection", selection}}),
                            {selfie(), fixture("coffee.png")});
    EXPECT_EQ(done["process"]["sub_state"], "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED");
    ASSERT_EQ(done["content"].size(), 4u);
    // Categories come back in the order of the selection, each with its own number of pictures: 2,
    // 1, 1 and 1.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(done["content"][i]["prompt_id"], selection[i]["prompt_id"]);
        expectPictures(done["content"][i], selection[i]["output_image_count"], "512x512");
    }
    // The styles differ: a pencil picture is grey, a colour map is not.
    auto saturated = [&](const std::string& url) {
        auto image = gfx::decodeImage(bytesOf(get(url)));
        auto pixels = gfx::unpremultipliedBGRA(image->bitmap().converted(gfx::PixelLayout::bgra8Premultiplied));
        // Averages, over the pixels, the gap between the largest and smallest colour channel,
        // leaving alpha out. A grey pixel of 120, 120, 120 adds 0, while 200, 80, 40 adds 160.
        double sum = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            sum += std::max({pixels[i], pixels[i + 1], pixels[i + 2]}) - std::min({pixels[i], pixels[i + 1], pixels[i + 2]});
        return sum / (pixels.size() / 4);
    };
    // Index 1 is the pencil prompt and index 3 the colour map, following the selection above. The
    // bounds of 8 and 60, on a scale of 0 to 255, leave a wide gap between the two.
    EXPECT_LT(saturated(done["content"][1]["image_urls"][0]), 8);
    EXPECT_GT(saturated(done["content"][3]["image_urls"][0]), 60);
}

TEST_F(AvatarResultTest, FluxPacksTakeTheCollectionsPromptsForThePerson) {
    // No selection is sent: the prompts come from the collection, and the person's gender picks
    // the male ones.
    Json done = finishedJob(request("flux-lora", {{"collection_id", "flux_dream"}, {"people", {{{"input_image_count", 2}, {"gender", "male"}}}}}),
                            {selfie()});
    EXPECT_EQ(done["process"]["sub_state"], "PROCESS_COMPLETED");
    ASSERT_EQ(done["content"].size(), 2u);
    EXPECT_EQ(done["content"][0]["prompt_id"], "flux_dream_oil_male");
    EXPECT_EQ(done["content"][1]["prompt_id"], "flux_dream_color_map_male");
    for (const auto& category : done["content"]) {
        EXPECT_EQ(category["collection_id"], "flux_dream");
        // The request names no number of outputs; three pictures a prompt are expected all the
        // same.
        expectPictures(category, 3, "512x512");
    }
}

TEST_F(AvatarResultTest, MixesAndFaceSwapsShowTheFaces) {
    // Two people share one prompt, so the result is one category with the two pictures asked for,
    // not one per person.
    Json mix = finishedJob(request("ai-mix", {{"selection", {{{"prompt_id", "mix_duo_cartoon_female"}, {"output_image_count", 2}}}},
                                              {"people", {person(1, "female"), person(1, "male")}}}),
                           {selfie()});
    EXPECT_EQ(mix["process"]["sub_state"], "AI_MIX_IMAGES_PROCESS_COMPLETED");
    ASSERT_EQ(mix["content"].size(), 1u);
    expectPictures(mix["content"][0], 2, "512x512");

    Json swap = finishedJob(request("face-swap-image", {{"collection_id", "swap_eras"}, {"people", {person(2, "female")}}}),
                            {selfie()});
    EXPECT_EQ(swap["process"]["sub_state"], "FACE_SWAP_IMAGE_PROCESS_COMPLETED");
    // Two photos of one person still give a single category; its three pictures do not follow the
    // number of photos.
    ASSERT_EQ(swap["content"].size(), 1u);
    EXPECT_EQ(swap["content"][0]["collection_id"], "swap_eras");
    expectPictures(swap["content"][0], 3, "512x640");  // the collection's female templates
}

TEST_F(AvatarResultTest, VideosAreThreeSecondH264ClipsOfTheStyledSelfies) {
    // Two clips are asked for, and they come back in the order of the selection.
    Json motion = finishedJob(request("animate-diff", {{"input_image_count", 2}, {"gender", "male"},
                                                       {"selection", {{{"video_id", "m_wave"}, {"requested_output_count", 1}},
                                                                      {{"video_id", "m_neon"}, {"requested_output_count", 1}}}}}),
                              {selfie()});
    EXPECT_EQ(motion["process"]["sub_state"], "ANIMATE_DIFF_PROCESS_COMPLETED");
    ASSERT_EQ(motion["content"].size(), 2u);
    EXPECT_EQ(motion["content"][1]["video_id"], "m_neon");
    // This kind gives its clips under "image_urls", a list, whereas the video mix below uses a
    // single "video_url".
    expectClip(motion["content"][0]["image_urls"][0]);

    Json mixVideo = finishedJob(request("ai-mix-video", {{"video_ids", {"mix_future_baby_watercolor_female"}},
                                                         {"people", {person(1, "female"), person(1, "male")}}}),
                                {selfie()});
    EXPECT_EQ(mixVideo["process"]["sub_state"], "AI_MIX_VIDEO_PROCESS_COMPLETED");
    ASSERT_EQ(mixVideo["content"].size(), 1u);
    expectClip(mixVideo["content"][0]["video_url"]);
}

TEST_F(AvatarResultTest, ATrainedModelMakesANewPackWithoutPhotos) {
    Json first = data(request("vestiro", {{"input_image_count", 1}, {"gender", "male"}}));
    auto t = targets(first);
    EXPECT_EQ(put(t.photos[0], selfie()).status, 200);
    EXPECT_EQ(put(t.marker, "{}").status, 200);
    // The first job has to finish before its model can be used again. It is an assertion because
    // the rest of the test means nothing without a trained model.
    ASSERT_EQ(finished(first["correlation_id"])["process"]["sub_state"], "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED");

    Json again = data(request("vestiro", {{"input_image_count", 1}, {"gender", "male"}, {"model_id", first["model_id"]},
                                          {"selection", {{{"prompt_id", "ai_avatar_pencil_male"}, {"output_image_count", 2}}}}}));
    // With a known model there is nothing to upload, so no marker is sent either; the job runs
    // from the request alone, and finished() can wait on it at once.
    EXPECT_EQ(again["upload_urls"], Json::array());
    EXPECT_EQ(again["model_id"], first["model_id"]);
    Json done = finished(again["correlation_id"]);
    ASSERT_EQ(done["content"].size(), 1u);
    expectPictures(done["content"][0], 2, "512x512");

    // A model the platform never trained: photos are asked for, and a new model.
    Json unknown = data(request("vestiro", {{"input_image_count", 1}, {"model_id", "model-unknown"}}));
    // The unknown id is not echoed back: the answer asks for the one photo and carries a different
    // model id.
    EXPECT_EQ(unknown["upload_urls"].size(), 1u);
    EXPECT_NE(unknown["model_id"], "model-unknown");
}

}  // namespace

namespace {

// The program as `make run` starts it: its settings, its remote values and a whole job.
TEST(DevServerProgram, RunsAvatarJobsWithTheDailyLimitOfItsSettings) {
    // The process id in the name keeps parallel test runs from sharing a settings file.
    auto settings = std::filesystem::temp_directory_path() / ("devserver-avatar-" + std::to_string(getpid()) + ".json");
    // Written and closed before the program starts, since its path is passed on the command line.
    std::ofstream(settings) << R"({"aiServices": {"dailyLimit": 1}})";
    devservertest::RunningDevserver server({"--settings", settings.string()});
    const std::string base = server.address;
    // Every URL below is built on this address, so the test stops here if the program did not
    // report a loopback one.
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    // Remote values: every collection's selections, styles for the flow's skins with their samples.
    auto config = http("GET", base + "/remote-config/config.json").json()["entries"];
    for (const auto& path : config["all_paths_config"]["paths"])
        for (const auto& collection : path["collections"]) {
            // The key is the collection's id followed by "_selections". A missing key yields null,
            // which counts as empty, so the next assertion catches it.
            auto selections = config[collection["id"].get<std::string>() + "_selections"];
            ASSERT_FALSE(selections.empty()) << collection["id"];
            std::set<std::string> genders;
            for (const auto& s : selections) genders.insert(s["gender"].get<std::string>());
            // Compares whole sets: both genders must occur, and no other value may.
            EXPECT_EQ(genders, (std::set<std::string>{"female", "male"})) << collection["id"];
        }
    // The skin names a style may use; a name outside this set fails the check below.
    const std::set<std::string> skins{"porcelain skin", "caucasian skin", "moderate brown skin", "black skin"};
    const auto& styles = config["animate_diff_selections"];
    for (const char* list : {"m_styles", "f_styles"})
        for (const auto& style : styles[list]) {
            // Spelling matters here, as names are compared exactly.
            for (const auto& skin : style["skins"]) EXPECT_TRUE(skins.contains(skin)) << skin;
            for (const char* sample : {"sample", "sample_video"})
                EXPECT_EQ(http("GET", styles["baseUrl"].get<std::string>() + style[sample].get<std::string>()).status, 200);
        }

    Json job = request("face-swap-image", {{"collection_id", "swap_eras"}, {"people", {person(2, "male")}}});
    auto answer = http("POST", base + "/ai/platform/image-process/signed-url", job.dump(), {"Content-Type: application/json"});
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json d = answer.json()["data"];
    auto t = targets(d);
    // One person with two photos, so two targets; the assertion stops the test before a wrong
    // answer is uploaded to.
    ASSERT_EQ(t.photos.size(), 2u);
    for (const auto& url : t.photos) EXPECT_EQ(http("PUT", url, selfie(), {"Content-Type: application/jpeg"}).status, 200);
    EXPECT_EQ(http("PUT", t.marker, "{}").status, 200);
    Json state;
    // Polls, as there is no platform object here to wait on. The first request goes out at once
    // and up to 239 more follow at 250 ms intervals, which gives the job about a minute. The state
    // starts as null, for which contains() is false, so the loop is entered.
    for (int i = 0; i < 240 && !state.contains("content"); ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        state = http("GET", base + "/ai/platform/image-process/state-fetching?operation_type=face-swap-image&correlation_id=" +
                                d["correlation_id"].get<std::string>())
                    .json()["data"];
    }
    // Prints the last status when the time runs out, which shows how far the job got.
    ASSERT_TRUE(state.contains("content")) << state.dump();
    EXPECT_EQ(state["process"]["sub_state"], "FACE_SWAP_IMAGE_PROCESS_COMPLETED");
    const auto& pictures = state["content"][0]["image_urls"];
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_GE(facesIn(http("GET", pictures[0]).body), 1);

    // The same request again: the finished job has used up the limit of 1 from the settings file.
    EXPECT_EQ(http("POST", base + "/ai/platform/image-process/signed-url", job.dump()).status, 429) << "one job a day";
    // The program must also end cleanly with exit code 0; the settings file is removed only after
    // it has stopped.
    EXPECT_EQ(server.stop(), 0);
    std::filesystem::remove(settings);
}

}  // namespace
