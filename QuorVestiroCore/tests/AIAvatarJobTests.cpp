// Avatar jobs of every kind on the local AI platform, from the signed-URL
// request through the uploads and the marker to result pictures or clips.

#include "AIServiceSupport.hpp"

#include "core/Data.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoAsset.hpp"
#include "net/URLSession.hpp"
#include "dispatch/Testing.hpp"

#include <nlohmann/json.hpp>

using namespace QuorVestiroCore;
using namespace aitest;
using namespace std::chrono_literals;

namespace {

// Both layers can be empty: the optional when no outcome came back, and the result inside it when
// the request failed. Tests check the two before reading data.
template <class T> using Outcome = std::optional<QuorUtils::RequestOutcome<T>>;

// Binary mode keeps the picture's bytes unchanged. A file that can't be opened gives an empty
// string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file is read on the first call and kept for the whole run, since each job uploads the same
// picture to all its targets.
std::string portrait() {
    static const std::string bytes =
        readFile(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    return bytes;
}

QuorAIServicePerson person(const char* gender) { return {1, std::nullopt, gender}; }

// One row of the parameterised test. The name serves as the operation type of the request and
// again as the kind when the result is fetched, so it has to agree with the parameter block that
// fill sets. The clip flag says whether the result is a video or still pictures.
struct Kind {
    const char* name;
    std::function<void(QuorAISignUrlParams&)> fill;
    bool clip;
};
// GoogleTest finds this overload by argument type and prints the kind's name in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// The two effects of the first kind matter to the test below: it expects two categories with one
// picture each, and a see-through sticker in the last. Changing their number or order means
// changing those checks too.
std::vector<Kind> avatarKinds() {
    return {
        {"vestiro",
         [](auto& p) {
             p.vestiro = AIAvatarProcessParams{1, std::nullopt, "male",
                                               {{"cartoon-hero", std::nullopt, std::nullopt, 1, std::nullopt},
                                                {"sticker-pop", std::nullopt, std::nullopt, 1, std::nullopt}},
                                               std::nullopt, std::nullopt};
         },
         false},
        {"ai-mix",
         [](auto& p) {
             p.ai_mix = AIAvatarProcessParams{1, std::nullopt, "male",
                                              {{"oil-portrait", std::nullopt, std::nullopt, 1, std::nullopt}},
                                              std::nullopt, std::vector{person("male"), person("female")}};
         },
         false},
        {"face-swap-image",
         [](auto& p) {
             p.face_swap_image = FaceswapProcessParams{std::nullopt, std::nullopt, std::nullopt, "90s-year-book",
                                                       std::vector{person("male")}};
         },
         false},
        {"flux-lora",
         [](auto& p) {
             p.flux_lora = FaceswapProcessParams{std::nullopt, std::nullopt, std::nullopt, "watercolor",
                                                 std::vector{person("female")}};
         },
         false},
        {"animate-diff",
         [](auto& p) { p.animate_diff = AnimateDiffProcessParams{1, std::nullopt, "male", {{"anime-dance", 1}}}; },
         true},
        {"ai-mix-video",
         [](auto& p) {
             p.ai_mix_video = AIMixVideoProcessParams{std::vector<std::string>{"noir-mix"},
                                                      std::vector{person("male"), person("female")}};
         },
         true},
    };
}

} // namespace

// Shared steps for running a job: startJob takes it up to the marker, poll waits and fetches the
// outcome, and expectPicture and expectClip download what it made.
class AIAvatarJobTest : public AIServiceTest {
protected:
    // Blocks until the download ends. A transport error or a status other than 200 gives an empty
    // string, which the callers then report as a picture that won't decode or a clip without
    // bytes.
    std::string get(const std::string& url) {
        auto outcome = *await<std::expected<net::DataResponse, net::URLError>>(
            [&](auto done) { net::URLSession::shared().data(net::URLRequest(core::URL::parse(url)), done); });
        if (!outcome || outcome->response.statusCode != 200)
            return {};
        return core::stringFromData(outcome->data);
    }

    // Signed URLs, photos to every target, then the marker: the job's correlation id.
    std::string startJob(QuorAIService& service, const QuorAISignUrlParams& params,
                         std::optional<std::string>* model = nullptr) {
        auto answer = *await<Outcome<AIVestiroResponse>>([&](auto done) { service.requestUploadUrls(params, done); });
        EXPECT_TRUE(answer && answer->result);
        if (!answer || !answer->result)
            return {};
        // A reference into answer, which lives to the end of the function and so outlasts the
        // uploads below.
        const auto& data = answer->result->data;
        if (model)
            *model = data.model_id;
        for (const auto& target : data.uploadTargets())
            EXPECT_TRUE(*await<bool>([&](auto done) { service.uploadData(core::dataFromString(portrait()), target, done); }));
        // The marker is skipped only when the list is there and empty, which is the answer for a
        // reused model. If the list is absent altogether, the marker is still sent.
        if (!data.upload_urls || !data.upload_urls->empty()) {
            EXPECT_TRUE(data.markerURL());
            EXPECT_TRUE(*await<bool>([&](auto done) {
                service.uploadData(core::dataFromString(R"({"completed":true})"), *data.markerURL(), done);
            }));
        }
        // An answer without a correlation id becomes an empty string, the same value as the early
        // return for a failed request, so callers have one case to check.
        return data.correlation_id.value_or("");
    }

    // Fetches once and does not loop: the wait for the platform to go idle on this job comes
    // first, so the state read afterwards is settled. If no result arrives, the expectation fails
    // and a default response lets the caller go on to its own checks.
    AIResultResponse poll(QuorAIService& service, const std::string& kind, const std::string& cid) {
        EXPECT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
        auto state = *await<Outcome<AIResultResponse>>(
            [&](auto done) { service.fetchResult(VestiroResultParams(kind, cid), done); });
        EXPECT_TRUE(state && state->result);
        return state && state->result ? *state->result : AIResultResponse{};
    }

    void expectPicture(const std::string& url, bool transparent = false) {
        auto bytes = get(url);
        // The span only points into bytes, so the string has to outlive the decoding.
        auto image = gfx::decodeImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(image) << url;
        EXPECT_GT(image->size().width, 0);
        if (transparent) {
            auto pixels = image->bitmap();
            // Looks at one corner pixel: a cut-out sticker leaves it clear, while a full picture
            // would cover it.
            EXPECT_LT(pixels.colorAt(0, 0)->alpha, 0.5) << "a sticker's corner is see-through";
        }
    }

    void expectClip(const std::string& url) {
        auto bytes = get(url);
        ASSERT_FALSE(bytes.empty()) << url;
        auto file = dir_.path() / "clip.mp4";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(file, std::ios::binary) << bytes;
        auto frames = media::readAllFrames(file);
        ASSERT_TRUE(frames) << url;
        // More than ten frames shows that the clip moves on in time and isn't a single still
        // wrapped as video.
        EXPECT_GT(frames->size(), 10u);
    }
};

class AvatarKindTest : public AIAvatarJobTest, public ::testing::WithParamInterface<Kind> {};

// Runs a whole job for each kind, then checks the result in the place where that kind delivers it.
TEST_P(AvatarKindTest, EndsInPicturesOrAPlayableClip) {
    auto service = makeService();
    const Kind& kind = GetParam();
    QuorAISignUrlParams params;
    params.user_id = "user-1";
    params.operation_type = kind.name;
    kind.fill(params);
    auto cid = startJob(*service, params);
    ASSERT_FALSE(cid.empty());
    auto result = poll(*service, kind.name, cid);
    ASSERT_TRUE(result.finishes(kind.name));
    ASSERT_TRUE(result.data.content && !result.data.content->empty());
    const auto& category = result.data.content->front();
    // The clip flag alone can't tell where to look: this kind puts its clip in video_url, while
    // animate-diff, also a clip, lists its own under image_urls.
    if (std::string(kind.name) == "ai-mix-video") {
        ASSERT_TRUE(category.video_url);
        expectClip(*category.video_url);
    } else if (kind.clip) {
        ASSERT_TRUE(category.image_urls && !category.image_urls->empty());
        expectClip(category.image_urls->front());
    } else {
        ASSERT_TRUE(category.image_urls && !category.image_urls->empty());
        ASSERT_TRUE(category.dimensions);
        for (const auto& url : *category.image_urls)
            expectPicture(url);
    }
    if (std::string(kind.name) == "vestiro") {
        // Two effects were asked for with one picture each, so there must be two categories
        // holding one picture each.
        ASSERT_EQ(result.data.content->size(), 2u);
        EXPECT_EQ(result.data.content->front().image_urls->size(), 1u);
        expectPicture(result.data.content->back().image_urls->front(), true);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, AvatarKindTest, ::testing::ValuesIn(avatarKinds()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the hyphens go: "face-swap-image" becomes
                             // "faceswapimage". Kinds that differ only by hyphens would clash.
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// Runs one job to the end, then asks for a second with the first one's model id and expects
// pictures without uploading anything.
TEST_F(AIAvatarJobTest, ATrainedModelIsReusedWithoutUploads) {
    auto service = makeService();
    QuorAISignUrlParams params;
    params.operation_type = "vestiro";
    params.vestiro = AIAvatarProcessParams{1, std::nullopt, "female",
                                           {{"pencil-sketch", std::nullopt, std::nullopt, 1, std::nullopt}},
                                           std::nullopt, std::nullopt};
    std::optional<std::string> model;
    // The model id already comes with the signed-URL answer, before any photo is sent.
    auto cid = startJob(*service, params, &model);
    ASSERT_TRUE(model);
    // The first job must finish before its model is used again, so this wait can't be moved below
    // the second request.
    ASSERT_TRUE(poll(*service, "vestiro", cid).finishes("vestiro"));

    // The model of the finished job: an empty target list, and the job runs at once.
    params.vestiro->model_id = model;
    // Calls the service directly instead of startJob because the answer itself, with its empty
    // target list and unchanged model id, is what is being checked.
    auto answer = *await<Outcome<AIVestiroResponse>>([&](auto done) { service->requestUploadUrls(params, done); });
    ASSERT_TRUE(answer && answer->result);
    ASSERT_TRUE(answer->result->data.upload_urls);
    EXPECT_TRUE(answer->result->data.upload_urls->empty());
    EXPECT_EQ(answer->result->data.model_id, model);
    auto reused = poll(*service, "vestiro", *answer->result->data.correlation_id);
    ASSERT_TRUE(reused.finishes("vestiro"));
    expectPicture(reused.data.content->front().image_urls->front());
}

TEST_F(AIAvatarJobTest, HeldJobsCanBeCancelledAndFailedJobsSayWhy) {
    auto service = makeService();
    // Has to be set before the job starts, so that the job stays waiting and can be seen in its
    // ready state.
    platform_->setHoldAvatarJobs(true);
    QuorAISignUrlParams params;
    params.operation_type = "animate-diff";
    params.animate_diff = AnimateDiffProcessParams{1, std::nullopt, std::nullopt, {{"wave", 1}}};
    auto held = startJob(*service, params);
    // Asks at once and not through poll, which would first wait for the platform to go idle on
    // this job.
    auto state = *await<Outcome<AIResultResponse>>(
        [&](auto done) { service->fetchResult(VestiroResultParams("animate-diff", held), done); });
    ASSERT_TRUE(state && state->result && state->result->data.process);
    EXPECT_EQ(state->result->data.process->sub_state,
              AIResultResponse::AIAvatarResultResponseData::SubState::ANIMATE_DIFF_READY_TO_PROCESS);
    EXPECT_TRUE(*await<bool>([&](auto done) { service->discardOperation(held, "animate-diff", done); }));
    // A discarded job is still answered for: it reads as failed, with its content missing or
    // empty.
    auto cancelled = poll(*service, "animate-diff", held);
    EXPECT_EQ(cancelled.data.process->state, AIResultResponse::AIAvatarResultResponseData::State::FAILURE);
    EXPECT_FALSE(cancelled.data.content && !cancelled.data.content->empty());

    // The hold is lifted before failures are switched on, so the next job runs and fails instead
    // of waiting. The failure switch then stays on for the loop below.
    platform_->setHoldAvatarJobs(false);
    platform_->setFailAvatarJobs(true);
    auto failed = poll(*service, "animate-diff", startJob(*service, params));
    EXPECT_EQ(failed.data.process->state, AIResultResponse::AIAvatarResultResponseData::State::FAILURE);
    EXPECT_EQ(failed.data.process->sub_state,
              AIResultResponse::AIAvatarResultResponseData::SubState::ANIMATE_DIFF_INTERNAL_SERVER_ERROR);

    // The other kinds fail with server errors this client has no name for:
    // the answer still reads as a failed job.
    for (const auto& kind : avatarKinds()) {
        QuorAISignUrlParams other;
        other.operation_type = kind.name;
        kind.fill(other);
        auto answer = poll(*service, kind.name, startJob(*service, other));
        // A missing process block ends the whole test here, as the next line reads through it; the
        // kind's name in the message tells which round it was.
        ASSERT_TRUE(answer.data.process) << kind.name;
        EXPECT_EQ(answer.data.process->state, AIResultResponse::AIAvatarResultResponseData::State::FAILURE) << kind.name;
        EXPECT_FALSE(answer.finishes(kind.name)) << kind.name;
    }
}
