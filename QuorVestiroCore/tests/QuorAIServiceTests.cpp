// The AI platform's REST client against the local AI platform: what goes on
// the wire, how replies and refusals come back, and where the keys go.

#include "AIServiceSupport.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"
#include "core/Data.hpp"
#include "devserver/services/ai/AIProcessing.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "net/TransferDeadline.hpp"
#include "net/URLSession.hpp"
#include "dispatch/Testing.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

using namespace QuorVestiroCore;
using namespace aitest;
using namespace std::chrono_literals;
using QuorUtils::ServiceError;

namespace {

// Empty when the request was cancelled; otherwise it holds the decoded result or error together
// with the HTTP response. Awaiting it adds a second optional around this one, which says whether
// the callback came at all.
template <class T> using Outcome = std::optional<QuorUtils::RequestOutcome<T>>;

// Sets just the user and the kind of job. The file key, app id and app platform that the tests
// expect on the wire are filled in without this helper.
QuorAISignUrlParams effectJob(const char* kind = "sd-inference") {
    QuorAISignUrlParams params;
    params.user_id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    params.operation_type = kind;
    return params;
}

nlohmann::json body(const devserver::Request& request) { return nlohmann::json::parse(request.body); }

} // namespace

// Wraps the callback calls that several tests need in blocking helpers. They dereference the
// awaited value directly, so they count on the callback arriving.
class QuorAIServiceTest : public AIServiceTest {
protected:
    Outcome<AIEffectResponse> requestEffectUploadUrl(QuorAIService& service, const QuorAISignUrlParams& params) {
        return *await<Outcome<AIEffectResponse>>([&](auto done) { service.requestEffectUploadUrl(params, done); });
    }
    // A face-swap job the platform holds at work.
    Outcome<AIVestiroResponse> heldAvatarJob(QuorAIService& service) {
        // Holding has to be switched on before the job is requested. It keeps the job unfinished,
        // so that polling and cancelling find it still at work.
        platform_->setHoldAvatarJobs(true);
        QuorAISignUrlParams params = effectJob("face-swap-image");
        params.face_swap_image = FaceswapProcessParams{std::nullopt, std::nullopt, std::nullopt, "90s-year-book",
                                                       std::vector{QuorAIServicePerson{1, std::nullopt, "male"}}};
        return *await<Outcome<AIVestiroResponse>>([&](auto done) { service.requestUploadUrls(params, done); });
    }
    // The upload reports plain success or failure without a status, so tests that need to know
    // what went out look in the server's request log. The address must parse, as it is
    // dereferenced unchecked.
    bool upload(QuorAIService& service, const std::string& bytes, const std::string& url) {
        return *await<bool>([&](auto done) { service.uploadJPEG(core::dataFromString(bytes), *core::URL::parse(url), done); });
    }
};

TEST_F(QuorAIServiceTest, DeviceRegistrationGoesToTheEventsHostWithThePlatformKey) {
    auto service = makeService();
    EventsUserDeviceParams device{"user-7", "push-token-1", "com.pictora.editor", "IOS"};
    auto outcome = *await<Outcome<AIResultResponse>>([&](auto done) { service->registerUserDevice(device, done); });
    // The first check rules out a cancelled request and the second a refused one; the error text
    // is read only if the second fails, when there is an error to read.
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->result) << outcome->result.error().errorDescription();
    EXPECT_EQ(outcome->response->statusCode, 200);

    auto sent = lastRequest("/ai/events/quorvane/user-devices");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "PUT");
    EXPECT_EQ(sent->headers.get("x-api-key"), kPlatformKey);
    // The version header follows the number the service was built with. A service built without
    // one leaves the header out, as the gateway key test shows.
    EXPECT_EQ(sent->headers.get("x-api-version"), "2");
    EXPECT_EQ(sent->headers.get("Content-Type"), "application/json");
    // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter.
    EXPECT_EQ(body(*sent), nlohmann::json::parse(R"({"user_id":"user-7","push_token":"push-token-1",
                                                    "app_id":"com.pictora.editor","app_platform":"IOS"})"));
    ASSERT_EQ(platform_->registeredDevices().size(), 1u);

    // One separator between the events base and the path, whichever way the base ends.
    auto slashed = hosts();
    slashed.eventsURL += "/";
    QuorAIService other(nullptr, 2, slashed);
    auto again = *await<Outcome<AIResultResponse>>([&](auto done) { other.registerUserDevice(device, done); });
    ASSERT_TRUE(again && again->result);
    // The count rises although the device is the same, because the platform records each
    // registration. A doubled or missing separator would have led to another path and left it at
    // 1.
    EXPECT_EQ(platform_->registeredDevices().size(), 2u);

    // The platform key stays with the events host.
    auto job = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(job && job->result);
    EXPECT_FALSE(lastRequest("/ai/platform/image-process/signed-url")->headers.has("x-api-key"));
}

// Two keys are wrong because they are used at different places: the platform key for registering a
// device, the gateway key for applying an effect. Both refusals must map the 401 to the same error
// and still hand over the response.
TEST_F(QuorAIServiceTest, AWrongKeyIsRefusedAsInvalidAuthenticationWithItsStatus) {
    auto hostsWithWrongKeys = hosts();
    hostsWithWrongKeys.platformKey = "00000000-0000-0000-0000-000000000000";
    hostsWithWrongKeys.gatewayKey = "wrongkey";
    QuorAIService service(nullptr, 2, hostsWithWrongKeys);

    auto registration = *await<Outcome<AIResultResponse>>([&](auto done) {
        service.registerUserDevice(EventsUserDeviceParams{"u", "t", "com.pictora.editor", "IOS"}, done);
    });
    ASSERT_TRUE(registration && !registration->result);
    EXPECT_EQ(registration->result.error(), ServiceError::apiSecretError(QuorUtils::ApiSecretErrorCode::invalidAuthMessage));
    EXPECT_EQ(registration->response->statusCode, 401);
    EXPECT_TRUE(platform_->registeredDevices().empty());

    // This succeeds despite the wrong gateway key, since a service that has not yet applied an
    // effect sends no key with it. The correlation id it yields is needed for the apply.
    auto job = requestEffectUploadUrl(service, effectJob());
    ASSERT_TRUE(job && job->result);
    // The arguments go by position, and most are left empty: the third is the job's correlation
    // id, the fifth the effect and the last the kind of operation.
    AIEffectApplyParams apply(std::nullopt, std::nullopt, job->result->data.correlation_id, std::nullopt, "cartoon",
                              std::nullopt, std::nullopt, "sd-inference");
    auto applied = *await<Outcome<AIEffectApplyResponse>>([&](auto done) { service.applyEffect(apply, done); });
    ASSERT_TRUE(applied && !applied->result);
    EXPECT_EQ(applied->result.error(), ServiceError::apiSecretError(QuorUtils::ApiSecretErrorCode::invalidAuthMessage));
    EXPECT_EQ(applied->response->statusCode, 401);
}

// Runs refused uploads before the accepted one, so the final success also shows that the failures
// did not use up the signed address.
TEST_F(QuorAIServiceTest, EffectUploadUrlThenUploadOnlyCountsWhatTheServerTook) {
    auto service = makeService();
    auto job = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(job && job->result);
    auto sent = lastRequest("/ai/platform/image-process/signed-url");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(body(*sent), nlohmann::json::parse(R"({"file_key":"test.jpeg","app_id":"com.pictora.editor",
        "user_id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","operation_type":"sd-inference","app_platform":"IOS"})"));
    ASSERT_TRUE(job->result->data.correlation_id && job->result->data.upload_url);
    // The id handed to the client must be the one the platform keeps for the job, because later
    // calls name the job by it.
    EXPECT_EQ(job->result->data.correlation_id, platform_->lastCorrelationId());

    // A copy of the URL whose signature no longer holds: refused, so not uploaded.
    std::string url = *job->result->data.upload_url;
    // Swaps the expiry and keeps the old signature: an ending of "expires=N&signature=S" becomes
    // "expires=1&signature=S". The signature was made for N, so the two no longer belong together.
    // The cut relies on the expiry standing before the signature.
    std::string tampered = url.substr(0, url.find("expires=")) + "expires=1&" + url.substr(url.find("signature="));
    EXPECT_FALSE(upload(*service, "jpeg bytes", tampered));
    auto expired = platform_->signedURL("/ai/storage.net/uploads/" + *job->result->data.correlation_id + "/photo.jpeg", 1);
    // This address is correctly signed by the platform itself, so here it is the expiry that gets
    // it refused, not a mismatched signature.
    EXPECT_FALSE(upload(*service, "jpeg bytes", expired));
    // Shows that the refused upload really reached the storage path; a false result alone could
    // also mean that nothing was sent.
    EXPECT_EQ(lastRequest("/ai/storage.net/uploads/" + *job->result->data.correlation_id + "/photo.jpeg")->method, "PUT");

    EXPECT_TRUE(upload(*service, "jpeg bytes", url));
    auto put = lastRequest(core::URL::parse(url)->path());
    EXPECT_EQ(put->headers.get("Content-Type"), "application/jpeg");
    EXPECT_EQ(put->body, "jpeg bytes");

    // Nobody listening: a transport failure.
    auto closed = devserver::Server().url("/ai/storage.net/uploads/x/photo.jpeg");
    // The temporary server that gave this address is destroyed at the end of the statement above,
    // which leaves its port without a listener.
    EXPECT_FALSE(upload(*service, "jpeg bytes", closed));
}

// Both refusals arrive as general errors, so the status is what tells a caller a used-up day from
// a blocked region.
TEST_F(QuorAIServiceTest, DailyLimitAndRegionRefusalsKeepTheirStatus) {
    auto service = makeService();
    platform_->setDailyLimit(2);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(requestEffectUploadUrl(*service, effectJob())->result);
    auto limited = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(limited && !limited->result);
    EXPECT_EQ(limited->response->statusCode, 429);
    // The text is the platform's own, passed on to the caller: with a limit of 2, the third
    // request is told that 2 of 2 are used.
    EXPECT_EQ(limited->result.error(), ServiceError::generalError("Daily limit reached: 2 of 2 jobs started today."));
    // The refused third request does not count as a started job.
    EXPECT_EQ(platform_->jobsStartedToday(), 2);

    // Zero lifts the limit. With 2 still in force, the next request could be refused for the day's
    // count and not for the region.
    platform_->setDailyLimit(0);
    platform_->setRegionRestricted(true);
    auto restricted = requestEffectUploadUrl(*service, effectJob("sd-inference-qrcode"));
    ASSERT_TRUE(restricted && !restricted->result);
    EXPECT_EQ(restricted->response->statusCode, 403);
    EXPECT_EQ(restricted->result.error().kind, ServiceError::Kind::generalError);
}

TEST_F(QuorAIServiceTest, ABodyThatIsNotTheRecordIsAWrongDataFormatWithItsResponse) {
    auto service = makeService();
    // The status is a plain 200, so only the decoding of the body can reveal the failure.
    server_.addFault("POST", "/ai/platform/image-process/signed-url",
                     devserver::Fault::respond(200, "<html>maintenance</html>", "text/html"));
    auto outcome = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(outcome && !outcome->result);
    EXPECT_EQ(outcome->result.error(), ServiceError::wrongDataFormat());
    EXPECT_EQ(outcome->response->statusCode, 200);
}

// Cancelling still calls the callback, once, with an empty outcome. Code that waits for an answer
// is therefore released and can tell a cancel from an error.
TEST_F(QuorAIServiceTest, ACancelledRequestGivesNoOutcome) {
    auto service = makeService();
    // The delay makes sure that the request is still open when it is cancelled right after its
    // start.
    server_.addFault("POST", "/ai/platform/image-process/signed-url", devserver::Fault::delayBy(3s));
    auto outcome = await<Outcome<AIEffectResponse>>([&](auto done) {
        auto task = service->requestEffectUploadUrl(effectJob(), done);
        task->cancel();
    });
    // The outer value says that the callback came, the inner one that it brought no outcome.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
}

// The service changes its behaviour over its lifetime: it starts without a key, and the first
// apply makes it send the gateway key with later platform requests. The order of the calls below
// is what the test is about.
TEST_F(QuorAIServiceTest, TheGatewayKeyGoesWithThePlatformsRequestsAfterAnApplyOnly) {
    auto service = makeService(std::nullopt);
    auto job = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(job && job->result);
    const auto& cid = *job->result->data.correlation_id;
    // The service was built without a version, so the header is absent altogether and not sent
    // empty.
    EXPECT_FALSE(lastRequest("/ai/platform/image-process/signed-url")->headers.has("x-api-version"));
    EXPECT_FALSE(lastRequest("/ai/platform/image-process/signed-url")->headers.has("x-api-key"));

    AIEffectApplyParams apply(std::nullopt, std::nullopt, cid, std::nullopt, "cartoon", std::nullopt, std::nullopt,
                              "sd-inference");
    auto applied = *await<Outcome<AIEffectApplyResponse>>([&](auto done) { service->applyEffect(apply, done); });
    ASSERT_TRUE(applied);
    // No photo yet: the platform says so, and the key went with the apply.
    EXPECT_EQ(applied->response->statusCode, 409);
    // The key is sent even though the apply itself was refused with 409, so an apply need not
    // succeed for the key to stay in use from here on.
    EXPECT_EQ(lastRequest("/ai/platform/image-process/apply-filter")->headers.get("x-api-key"), kGatewayKey);

    auto next = requestEffectUploadUrl(*service, effectJob());
    EXPECT_EQ(lastRequest("/ai/platform/image-process/signed-url")->headers.get("x-api-key"), kGatewayKey);
    // Signed storage URLs are another host: the key stays home.
    ASSERT_TRUE(upload(*service, "photo", *next->result->data.upload_url));
    EXPECT_FALSE(lastRequest(core::URL::parse(*next->result->data.upload_url)->path())->headers.has("x-api-key"));

    // The key belongs to the one service object. A new service against the same hosts starts
    // without it again.
    auto fresh = makeService();
    requestEffectUploadUrl(*fresh, effectJob());
    EXPECT_FALSE(lastRequest("/ai/platform/image-process/signed-url")->headers.has("x-api-key"));
}

// Takes one held job through its life: polled while at work, given its photo, cancelled, then
// polled again. An unfinished job is needed throughout, which is why it is created on hold.
TEST_F(QuorAIServiceTest, ResultPollAndCancelOfAnAvatarJob) {
    auto service = makeService();
    auto job = heldAvatarJob(*service);
    ASSERT_TRUE(job && job->result);
    const auto& cid = *job->result->data.correlation_id;
    // The job names one person, so one photo address comes back.
    EXPECT_EQ(job->result->data.uploadTargets().size(), 1u);
    ASSERT_TRUE(job->result->data.markerURL());

    VestiroResultParams poll("face-swap-image", cid);
    auto state = *await<Outcome<AIResultResponse>>([&](auto done) { service->fetchResult(poll, done); });
    ASSERT_TRUE(state && state->result);
    auto sent = lastRequest("/ai/platform/image-process/state-fetching");
    // A poll carries everything in its query string, and still declares a JSON content type
    // although it is a GET.
    EXPECT_EQ(sent->method, "GET");
    EXPECT_EQ(sent->headers.get("Content-Type"), "application/json");
    EXPECT_EQ(sent->queryValue("operation_type"), "face-swap-image");
    EXPECT_EQ(sent->queryValue("correlation_id"), cid);
    EXPECT_EQ(sent->queryValue("app_id"), "com.pictora.editor");
    EXPECT_EQ(sent->queryValue("app_platform"), "IOS");
    EXPECT_FALSE(state->result->finishes("face-swap-image"));
    // The photo is in: the job is the platform's to stop from here on.
    const auto target = job->result->data.uploadTargets().front();
    ASSERT_TRUE(*await<bool>([&](auto done) { service->uploadJPEG(core::dataFromString("photo"), target, done); }));

    // Without a release configuration the answer's status goes to the console, tagged, and nothing else.
    QuorAnalytics::AnalyticsManager::resetShared();
    ::testing::internal::CaptureStderr();
    // The error stream is captured around this one call, so the text read back below belongs to
    // the cancel and not to earlier requests.
    EXPECT_TRUE(*await<bool>([&](auto done) { service->discardOperation(cid, "face-swap-image", done); }));
    const auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("QuorVestiroCore - Discard Response: 200\n"), std::string::npos) << logged;
    // The log may hold the status, but neither the key nor the job's id.
    EXPECT_EQ(logged.find(kPlatformKey), std::string::npos) << logged;
    EXPECT_EQ(logged.find(cid), std::string::npos) << logged;
    auto cancel = lastRequest("/ai/platform/image-process/state-fetching/cancel");
    EXPECT_EQ(cancel->method, "PATCH");
    EXPECT_EQ(cancel->queryValue("correlation_id"), cid);
    EXPECT_EQ(cancel->queryValue("operation_type"), "face-swap-image");
    // The cancel names its job in the query alone. With no body there is no content type either,
    // unlike the poll above.
    EXPECT_TRUE(cancel->body.empty());
    EXPECT_FALSE(cancel->headers.has("Content-Type"));
    // An unknown job is refused, and that is no success.
    EXPECT_FALSE(*await<bool>([&](auto done) { service->discardOperation("nope", "face-swap-image", done); }));

    state = *await<Outcome<AIResultResponse>>([&](auto done) { service->fetchResult(poll, done); });
    ASSERT_TRUE(state && state->result && state->result->data.process);
    EXPECT_EQ(state->result->data.process->state, AIResultResponse::AIAvatarResultResponseData::State::FAILURE);
    // A cancelled job ends as a failure, and a failure does not count as finishing. Being false
    // here therefore does not mean that the job is still running.
    EXPECT_FALSE(state->result->finishes("face-swap-image"));
}

// Runs the whole chain: address, upload, apply, poll, upscale, download. Each step takes an id or
// address from the one before, and the waits in between let the platform finish its work before
// the next step asks for it.
TEST_F(QuorAIServiceTest, AnEffectResultComesBackFourTimesLargerFromSuperResolution) {
    auto service = makeService();
    // A 960×540 photo with a face: its upscale is 3840×2160.
    auto portrait = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(portrait);
    auto face = gfx::resampled(portrait->bitmap(), 540, 540);
    gfx::Bitmap wide(960, 540, face.layout());
    // Copies the square face row by row into the middle of the wide picture: (960 - 540) / 2
    // leaves 210 pixels on either side. The offset is multiplied by the bytes per pixel because
    // rows are addressed in bytes.
    for (int y = 0; y < 540; ++y)
        std::copy(face.row(y), face.row(y) + face.rowBytes(), wide.row(y) + 210 * gfx::bytesPerPixel(face.layout()));
    auto jpeg = gfx::encodeJPEG(gfx::Image(std::move(wide)), 0.9);
    ASSERT_TRUE(jpeg);

    auto job = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(job && job->result);
    const auto cid = *job->result->data.correlation_id;
    ASSERT_TRUE(upload(*service, std::string(jpeg->begin(), jpeg->end()), *job->result->data.upload_url));
    // The platform works on the photo after the upload has returned. An apply is refused while a
    // job has no photo, so the test waits for the work to settle first.
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));

    const auto& effect = devserver::ai::aiEffects().front();
    AIEffectApplyParams apply(std::nullopt, std::nullopt, cid, std::nullopt, effect.id, effect.variants.front().id,
                              std::nullopt, "sd-inference");
    auto applied = *await<Outcome<AIEffectApplyResponse>>([&](auto done) { service->applyEffect(apply, done); });
    ASSERT_TRUE(applied && applied->result && applied->result->data && applied->result->data->image_id);
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));

    // Effects and upscales are polled through the same call; the image id and the kind say which
    // of the job's results is meant.
    auto fetchState = [&](const std::string& imageId, const char* kind) {
        return *await<Outcome<LambdaResultResponse>>([&](auto done) {
            service->fetchEffectState(AIEffectStateFetchparams(cid, imageId, kind), done);
        });
    };
    auto state = fetchState(*applied->result->data->image_id, "sd-inference");
    ASSERT_TRUE(state && state->result) << state->result.error().errorDescription();
    EXPECT_EQ(state->result->data.process.sub_state, VuvaviProcess::SubState::PROCESS_COMPLETED);
    auto poll = lastRequest("/ai/platform/image-process/state-fetching");
    // The apply above has already switched the gateway key on, so the poll carries it as well.
    EXPECT_EQ(poll->headers.get("x-api-key"), kGatewayKey);
    EXPECT_EQ(poll->queryValue("image_id"), *applied->result->data->image_id);
    auto result = state->result->data.firstSignedURL();
    ASSERT_TRUE(result);

    // Upscaling starts from the path of the finished effect, taken from its signed address, and
    // stays under the same correlation id. No effect or variant is named, because none is applied
    // again.
    AIEffectApplyParams superRes(AIEffectApplyParams::imagePath(*result), std::nullopt, cid, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, "super-res");
    auto started = *await<Outcome<AIEffectApplyResponseWithoutData>>(
        [&](auto done) { service->applySuperResolution(superRes, done); });
    // This reply has its image id at the top level, whereas the reply to an effect apply keeps it
    // under data.
    ASSERT_TRUE(started && started->result && started->result->image_id);
    EXPECT_EQ(lastRequest("/ai/superres")->method, "POST");
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
    // Filled by the first poll that reports completion. If the time runs out it stays empty, and
    // the check after the loop fails instead of the test hanging.
    std::optional<std::string> upscaled;
    // Asked again after a pause until the server is done; only a hang ends the asking.
    for (auto end = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
         !upscaled && std::chrono::steady_clock::now() < end;) {
        auto s = fetchState(*started->result->image_id, "super-res");
        ASSERT_TRUE(s && s->result);
        if (s->result->data.process.sub_state == VuvaviProcess::SubState::PROCESS_COMPLETED)
            upscaled = s->result->data.firstSignedURL();
        else
            time_.runUntil([] { return false; }, 100ms);
    }
    ASSERT_TRUE(upscaled);
    // Fetched through a plain session without the service or its headers: the signature in the
    // address is all the storage asks for.
    auto bytes = *await<std::expected<net::DataResponse, net::URLError>>(
        [&](auto done) { net::URLSession::shared().data(net::URLRequest(core::URL::parse(*upscaled)), done); });
    ASSERT_TRUE(bytes);
    auto info = gfx::readImageInfo(std::span(bytes->data.data(), bytes->data.size()));
    ASSERT_TRUE(info);
    // Four times each side: 960 × 4 is 3840 and 540 × 4 is 2160.
    EXPECT_EQ(info->width, 3840);
    EXPECT_EQ(info->height, 2160);
}

TEST_F(QuorAIServiceTest, AnUploadedPhotoIsAnalysedIntoASignedCatalogueWithThumbnails) {
    auto service = makeService();
    auto fetch = [&](const std::string& url) {
        return *await<std::expected<net::DataResponse, net::URLError>>(
            [&](auto done) { net::URLSession::shared().data(net::URLRequest(core::URL::parse(url)), done); });
    };
    // Takes a fixture from job to analysed state and returns the state's data. It uses
    // expectations and not assertions because an assertion can only leave a function that returns
    // nothing.
    auto analysed = [&](const char* fixture, const char* kind) {
        auto job = requestEffectUploadUrl(*service, effectJob(kind));
        EXPECT_TRUE(job && job->result);
        auto cid = *job->result->data.correlation_id;
        // Opened as binary so that the bytes reach the platform unchanged on every system.
        std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / fixture, std::ios::binary);
        EXPECT_TRUE(upload(*service, std::string(std::istreambuf_iterator<char>(in), {}), *job->result->data.upload_url));
        EXPECT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
        // No image id is given, so the answer is about the analysis of the photo itself and not
        // about an applied effect.
        auto state = *await<Outcome<LambdaResultResponse>>([&](auto done) {
            service->fetchEffectState(AIEffectStateFetchparams(cid, std::nullopt, kind), done);
        });
        EXPECT_TRUE(state && state->result);
        return state->result->data;
    };

    // The kind of job decides which list of effects is offered; this one is compared with the
    // illusion effects below.
    auto portrait = analysed("astronaut.png", "sd-inference-qrcode");
    EXPECT_EQ(portrait.process.sub_state, VuvaviProcess::SubState::EFFECTS_READY);
    ASSERT_TRUE(portrait.context.face_details && portrait.context.face_details->size() == 1u);
    ASSERT_TRUE(portrait.context.effects_url);
    auto document = fetch(*portrait.context.effects_url);
    ASSERT_TRUE(document && document->response.statusCode == 200);
    auto catalogue = core::JSONDecoder::shared().decode<VestiroEffectData>(document->data);
    ASSERT_TRUE(catalogue && catalogue->effects && !catalogue->effects->empty());
    // The custom-prompt effect comes from the remote configuration, not the list.
    EXPECT_EQ(catalogue->effects->size(), devserver::ai::illusionEffects().size() - 1);
    // The catalogue stores thumbnails relative to its base address, and joining the two must give
    // an address that the storage accepts as it stands.
    auto thumbnail = fetch(catalogue->effects->front().thumbnailAddress(catalogue->baseUrl.value_or("")));
    ASSERT_TRUE(thumbnail && thumbnail->response.statusCode == 200);
    auto info = gfx::readImageInfo(std::span(thumbnail->data.data(), thumbnail->data.size()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 256);
    // Signed, so a changed path is refused.
    auto forged = catalogue->baseUrl.value_or("") + "other/" + *catalogue->effects->front().thumbnail;
    // The base is genuine and only the path has an extra folder, so the 403 shows that the
    // signature covers the path.
    EXPECT_EQ(fetch(forged)->response.statusCode, 403);

    auto noFace = analysed("coffee.png", "sd-inference");
    // A photo without a face ends the job in failure, and no catalogue address is handed out for
    // it.
    EXPECT_EQ(noFace.process.state, VuvaviProcess::State::FAILURE);
    EXPECT_FALSE(noFace.context.effects_url);

    // Set after the other jobs because it spoils the catalogues made from now on. The address
    // still arrives; it is the document behind it that does not decode.
    platform_->setBadCatalogue(true);
    auto bad = analysed("astronaut.png", "sd-inference");
    ASSERT_TRUE(bad.context.effects_url);
    EXPECT_FALSE(core::JSONDecoder::shared().decode<VestiroEffectData>(fetch(*bad.context.effects_url)->data));
}

TEST_F(QuorAIServiceTest, APhotoUploadAnsweredWithoutEndOrByTricklesFailsInSeconds) {
    // The platform's own session: a megabyte sent, the answer a gzip stream
    // inflating to 4 GiB or 2 GiB of zeros, with or without its length.
    const std::string photo(1u << 20, 'j');
    auto service = makeService();
    // The three answers differ in how their size can be noticed: a small compressed stream that
    // grows on reading, a length announced up front, and no length at all.
    const devserver::Fault endless[] = {devserver::Fault::gzipBomb(4ull << 30),
                                        devserver::Fault::flood(2ull << 30, true),
                                        devserver::Fault::flood(2ull << 30, false)};
    for (const auto& fault : endless) {
        server_.addFault("PUT", "/uploads/photo.jpg", fault);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(upload(*service, photo, server_.url("/uploads/photo.jpg")));
        // The bound is on the real clock, since the point is that the upload gives up early and
        // does not read gigabytes to their end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }

    // An answer one byte every 50 ms meets the transfer's deadline, here
    // shortened to a fraction of a second over what the photo earns.
    auto config = net::URLSessionConfiguration::defaultConfiguration();
    config.timeoutIntervalForResource = 0.4;
    // This is 8 MiB per second, so the photo of 1 MiB earns 0.125 seconds on top of the 0.4. The
    // trickled answer would need 200,000 × 50 ms, close to three hours.
    config.minimumBytesPerSecond = 8 << 20;
    // Given a network manager of its own so that the shortened limits apply to this service alone;
    // the first service keeps the usual ones.
    QuorAIService hurried(std::make_shared<QuorUtils::NetworkManager>(std::make_shared<net::URLSession>(config), 2), 2,
                          hosts());
    server_.addFault("PUT", "/uploads/photo.jpg", devserver::Fault::trickle(std::string(200'000, '{'), 50ms));
    EXPECT_FALSE(upload(hurried, photo, server_.url("/uploads/photo.jpg")));
    // The client may give up before the server has read what it sent: the
    // count is waited for, not taken as the client's failure leaves it.
    EXPECT_TRUE(server_.waitForRequests(4, dispatch::testing::kHangCeiling));
    // Three endless answers and one trickle make four requests. A fifth would mean that a failed
    // upload had been sent again.
    EXPECT_EQ(server_.requestCount(), 4u) << "each upload went once";
}

// Does for the JSON calls what the test before does for photo uploads. Each call is wrapped in a
// function that says whether it succeeded, so one loop can treat different reply types alike.
TEST_F(QuorAIServiceTest, JSONCallsAnsweredByTricklesFailInSeconds) {
    auto service = makeService();
    auto job = heldAvatarJob(*service);
    ASSERT_TRUE(job && job->result);
    VestiroResultParams poll("face-swap-image", *job->result->data.correlation_id);
    auto polled = [&] {
        auto state = *await<Outcome<AIResultResponse>>([&](auto done) { service->fetchResult(poll, done); });
        return state && state->result;
    };
    auto addressed = [&] {
        auto answer = requestEffectUploadUrl(*service, effectJob());
        return answer && answer->result;
    };
    auto effect = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(effect && effect->result);
    AIEffectStateFetchparams effectPoll(effect->result->data.correlation_id, std::nullopt, "sd-inference");
    auto effectPolled = [&] {
        auto state = *await<Outcome<LambdaResultResponse>>([&](auto done) { service->fetchEffectState(effectPoll, done); });
        return state && state->result;
    };
    EventsUserDeviceParams device{"user-7", "push-token-1", "com.pictora.editor", "IOS"};
    auto registered = [&] {
        auto answer = *await<Outcome<AIResultResponse>>([&](auto done) { service->registerUserDevice(device, done); });
        return answer && answer->result;
    };
    // Both polls must work before the deadline is shortened; otherwise a failure in the loop could
    // come from the job and not from the trickle.
    ASSERT_TRUE(polled());
    ASSERT_TRUE(effectPolled());

    // A byte every 50 ms against a deadline shortened to 0.4 s.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // At this pace the body would take about 10,000 seconds, so no call can succeed by simply
    // receiving it to the end.
    const auto trickle = devserver::Fault::trickle(std::string(200'000, '{'), 50ms, "application/json");
    // Two rows share a path on purpose: the same address is polled for avatar jobs and for
    // effects, and the replies decode into different records.
    const struct {
        const char* method;
        const char* path;
        std::function<bool()> succeeds;
    } kinds[] = {
        {"POST", "/ai/platform/image-process/signed-url", addressed},
        {"GET", "/ai/platform/image-process/state-fetching", polled},
        {"GET", "/ai/platform/image-process/state-fetching", effectPolled},
        {"PUT", "/ai/events/quorvane/user-devices", registered},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.path);
        server_.addFault(kind.method, kind.path, trickle);
        EXPECT_FALSE(kind.succeeds());
        // The fault is used up by the first call, and the short deadline is still in force. The
        // service must therefore recover from the failed transfer and also answer normally within
        // the limit.
        EXPECT_TRUE(kind.succeeds()) << "the next call is answered";
    }
}

// A status answer past the platform's limit (a job's real one is some tens of
// kilobytes) is refused whole, saying so, before it can reach a stored record.
TEST_F(QuorAIServiceTest, AnAnswerPastTheLimitIsRefusedSayingSo) {
    auto service = makeService();
    // The padding alone equals the limit, and the 30 bytes of JSON around it push the body over.
    // The body is otherwise a well-formed record, so its size is the one reason to refuse it.
    const std::string padding(QuorAIService::kMaximumReplyBytes, 'x');
    server_.addFault("POST", "/ai/platform/image-process/signed-url",
                     devserver::Fault::respond(200, R"({"data":{"correlation_id":")" + padding + R"("}})",
                                               "application/json"));
    auto outcome = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(outcome && !outcome->result);
    EXPECT_EQ(outcome->result.error(), ServiceError::replyTooLarge());
    EXPECT_EQ(outcome->result.error().errorDescription(), "The server's answer is larger than the application accepts.");
    // The caller gets two views of the failure: the service error with its readable text, and the
    // network error beneath it with the precise code.
    ASSERT_TRUE(outcome->transportError);
    EXPECT_EQ(outcome->transportError->code, net::URLError::Code::dataLengthExceedsMaximum);
    // Within the limit the same call goes through.
    auto normal = requestEffectUploadUrl(*service, effectJob());
    ASSERT_TRUE(normal && normal->result) << normal->result.error().errorDescription();
}
