/*
 * Runs the filter job against a development server in the same process and checks the sub-states
 * it goes through, the requests it sends and the picture it ends with. A start uploads the photo
 * and waits for the analysis; an apply then asks for a filter and waits for a signed result
 * address. Both results normally arrive as events over the realtime gateway, with polling as the
 * fallback. The job's timers run on a manual clock that the tests advance, while transfers and the
 * service's work take real time, so a test waits for these before it moves the clock. Failures
 * come from faults registered on the server.
 */
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "core/UserDefaults.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "dispatch/QueueGate.hpp"
#include "dispatch/Testing.hpp"
#include "net/testing/Transfers.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "net/TransferDeadline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Pictora::ContentSubState;
using Pictora::ZodadeZEV;
using devserver::Fault;
using devserver::ImageProcessService;

// The service and the job's configuration are both given this key and the app id below; the
// handshake test uses another key to be refused.
const char* kTestKey = "test-gateway-key-0123456789abcd";
const char* kAppId = "com.example.pictora.tests";

gfx::Image fixture(const char* name) {
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / name);
    // An expectation, because a fatal assertion can't be used in a function that returns a value.
    // A missing file yields an empty image.
    EXPECT_TRUE(image) << name;
    return image ? *image : gfx::Image();
}

// The job's own reads of the shell, with a network switch for the tests.
class TestShell : public Pictora::DefaultFilterJobShell {
public:
    bool connected = true;
    bool isConnectedToNetwork() const override { return connected; }
    // The happy-path test looks for this code in the catalogue request's language header.
    std::string headerLanguageCode() const override { return "de"; }
};

class ScratchDefaults {
public:
    ScratchDefaults() {
        std::random_device rd;
        // Two random draws in the name keep runs at the same time from sharing a directory.
        dir_ = std::filesystem::temp_directory_path() / ("pictora-zev-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        core::UserDefaults::setStandard(core::UserDefaults(dir_ / "defaults.json"));
    }
    ~ScratchDefaults() {
        // The standard defaults let go of the file before its directory is removed. The error code
        // form of the removal reports a failure without throwing, which a destructor must not do.
        core::UserDefaults::resetStandard();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

// An absent state is written as none. The recorded sequences begin with it because a start or an
// apply first clears the sub-state.
std::string name(const std::optional<ContentSubState>& state) {
    return state ? std::string(core::toString(*state)) : "none";
}

class FilterJobTest : public ::testing::Test {
protected:
    // The service's face detection is real work, slow under sanitizers and load: the
    // waits are for its events, and this only guards against a hang.
    static constexpr std::chrono::milliseconds kWorkGuard = dispatch::testing::kHangCeiling;

    FilterJobTest() {
        devserver::ImageProcessOptions options;
        options.apiKey = kTestKey;
        options.appId = kAppId;
        // The service and the server refer to each other, which is why the destructor has to end
        // them in order.
        service = std::make_shared<ImageProcessService>(server, options);
        server.registerService(service);
        config.uploadFunctionURL = server.url(ImageProcessService::kUploadFunctionPath);
        config.statusFunctionURL = server.url(ImageProcessService::kStatusFunctionPath);
        config.restBaseURL = server.url();
        config.graphQLURL = server.url(ImageProcessService::kGraphQLPath);
        config.realtimeURL = server.wsUrl(ImageProcessService::kRealtimePath);
        // Not the server's real host: it is the name the handshake has to carry, and the handshake
        // test looks for it.
        config.gatewayHost = "gateway.test";
        config.apiKey = kTestKey;
        config.appId = kAppId;
        config.catalogueBaseURL = server.url();
        shell = std::make_shared<TestShell>();
        // The gateway belongs to the fixture, so its connection outlives a job that makeJob
        // replaces.
        gateway = Pictora::GraphQLNetwork::make(
            {config.graphQLURL, config.realtimeURL, config.gatewayHost, config.apiKey});
        makeJob();
    }

    ~FilterJobTest() override {
        // The job goes first because it uses the gateway, and the gateway is closed while the
        // server still runs.
        job.reset();
        gateway->close();
        // The service's routes point into it: no request may reach it once it goes.
        server.stop();
    }

    void makeJob() {
        states.clear();
        // The old subscription is dropped before its job is replaced, so nothing from the old job
        // lands in the list.
        recorder.reset();
        job = std::make_unique<ZodadeZEV>(config, gateway, shell);
        recorder = std::make_unique<rx::AnyCancellable>(
            job->subState.sink([this](const std::optional<ContentSubState>& s) { states.push_back(name(s)); }));
        states.clear(); // the current value on subscription
    }

    // Looks at the present value, so it succeeds at once if the job is already in that state.
    // Waiting for the same state in two runs works because a start replaces the old value before
    // it returns. On a time-out the failure names the state the job is stuck in.
    bool waitFor(ContentSubState state, std::chrono::milliseconds timeout = kWorkGuard) {
        bool ok = time.runUntil([&] { return job->subState.value() == state; }, timeout);
        if (!ok)
            ADD_FAILURE() << "still " << name(job->subState.value()) << ", wanted " << core::toString(state);
        return ok;
    }

    // The id of the latest start the service has answered, so it changes with each new job; a test
    // that needs an earlier one keeps a copy.
    std::string cid() { return service->lastCorrelationId().value_or(""); }

    // Runs a job up to its analysis on the astronaut photo.
    void analyse() {
        job->startProcess(fixture("astronaut.png"));
        // A fatal failure here leaves this helper but not the test that called it.
        ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
    }

    // Counts by path alone, whatever the method or the outcome.
    std::size_t requestsTo(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path == path)
                ++n;
        return n;
    }

    // Steps the manual clock through one poll and waits for its reply.
    void pollOnce() {
        // Both counters are read before the clock moves, because the poll is sent during the
        // advance.
        auto before = requestsTo(ImageProcessService::kStatusFunctionPath);
        auto count = job->tryCount();
        time.advance(ZodadeZEV::pollingInterval);
        // A request seen by the server isn't enough: its reply must also have been handled. That
        // shows as a changed try count, or as a stopped timer when the poll ended the polling.
        ASSERT_TRUE(time.runUntil([&] {
            return requestsTo(ImageProcessService::kStatusFunctionPath) > before &&
                   (job->tryCount() != count || !job->isPollingTimerRunning());
        }));
    }

    // The first member, so the manual clock is in place before the others are built and goes after
    // them.
    dispatch::testing::ManualTime time;
    ScratchDefaults defaults;
    devserver::Server server;
    std::shared_ptr<ImageProcessService> service;
    Pictora::ImageProcessConfig config;
    std::shared_ptr<TestShell> shell;
    std::shared_ptr<Pictora::GraphQLNetwork> gateway;
    std::unique_ptr<ZodadeZEV> job;
    std::vector<std::string> states;
    std::unique_ptr<rx::AnyCancellable> recorder;
};

core::Data download(const std::string& url, int* status = nullptr) {
    std::optional<std::expected<net::DataResponse, net::URLError>> outcome;
    // The reply is passed on through a post, so the outcome is set on the loop that the wait below
    // turns. The closure writes to a local variable, so this function must not return before it
    // has run.
    net::URLSession::shared().data(net::URLRequest(core::URL::parse(url)), [&](auto o) {
        dispatch::post([&outcome, o] { outcome = o; });
    });
    dispatch::runUntil([&] { return outcome.has_value(); });
    // Without a response the data is empty and the status keeps its old value. A refusal such as
    // 403 is a response and does set it.
    if (!outcome || !*outcome)
        return {};
    if (status)
        *status = (*outcome)->response.statusCode;
    return (*outcome)->data;
}

TEST_F(FilterJobTest, HappyRoadFromUploadToAFilteredFace) {
    auto photo = fixture("astronaut.png");
    job->startProcess(photo);
    ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
    EXPECT_EQ(states, (std::vector<std::string>{"none", "STARTED", "ANALYZING", "ANALYZING_CONTINUE", "FILTERS_READY"}));

    // The start body, the photo and the catalogue download.
    auto requests = server.requests();
    // The search runs over the local copy of the requests, so its iterators stay valid while the
    // server records more.
    auto start = std::find_if(requests.begin(), requests.end(),
                              [](const auto& r) { return r.path == ImageProcessService::kUploadFunctionPath; });
    ASSERT_NE(start, requests.end());
    EXPECT_EQ(*core::parseJson(start->body), core::Json({{"file_key", "jpg"},
                                                         {"app_id", kAppId},
                                                         {"app_platform", "IOS"},
                                                         {"operation_type", "pictora"}}));
    // The upload is stored under the correlation id, with the file key sent in the start body as
    // its extension.
    auto upload = server.blob(std::string(ImageProcessService::kUploadPrefix) + "/" + cid() + ".jpg");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->contentType, "image/jpeg");
    // The fixture is a PNG; looking at the bytes shows that it was really encoded as JPEG and not
    // merely labelled so.
    EXPECT_EQ(gfx::detectFormat(std::span(reinterpret_cast<const std::uint8_t*>(upload->data.data()), upload->data.size())),
              gfx::ImageFormat::jpeg);
    auto catalogue = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.path == ImageProcessService::kCataloguePath; });
    ASSERT_NE(catalogue, requests.end());
    EXPECT_EQ(catalogue->headers.get("X-Language"), "de");

    // The analysis: one face, the catalogue, the ids.
    auto response = job->faceResponse.value();
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->face_details);
    ASSERT_EQ(response->face_details->size(), 1u);
    const auto& face = response->face_details->front();
    ASSERT_TRUE(face.bounding_box);
    // The box is given as fractions of the image's size, so its right edge must stay below 1.
    EXPECT_GT(face.bounding_box->width, 0.1);
    EXPECT_LT(face.bounding_box->left + face.bounding_box->width, 1.0);
    ASSERT_TRUE(response->filtersAll);
    EXPECT_EQ(response->filtersAll->superCategories.at(0).subcategories.at(0).filters.at(0).id, "grey");
    EXPECT_EQ(shell->correlationId(), cid());
    EXPECT_EQ(shell->originalImageId(), response->image_id);
    // The catalogue is also kept in the user defaults, which here are the scratch ones.
    EXPECT_TRUE(Pictora::DefaultFilterJobShell::storedEditorFilters());
    EXPECT_FALSE(job->isWatchingAnalysis());

    // Apply a filter to the face.
    states.clear();
    job->applyFilter(face.face_id, "grey", response->image_id);
    ASSERT_TRUE(waitFor(ContentSubState::PROCESS_COMPLETED));
    EXPECT_EQ(states, (std::vector<std::string>{"none", "STARTED_APPLYING", "PROCESS_COMPLETED"}));
    EXPECT_TRUE(job->isFilterSubState(ContentSubState::PROCESS_COMPLETED));
    EXPECT_FALSE(job->isWatchingApply());
    ASSERT_TRUE(job->finalSignedUrl);
    EXPECT_TRUE(shell->overImageId());
    // The result gets an id of its own, and the original's id is kept, since later applies name
    // the original image.
    EXPECT_NE(shell->overImageId(), shell->originalImageId());

    // The result: the face is grey, the rest as it was.
    int status = 0;
    auto bytes = download(*job->finalSignedUrl, &status);
    EXPECT_EQ(status, 200);
    auto result = gfx::decodeImage(bytes);
    ASSERT_TRUE(result);
    // Both pictures are turned upright first, so that the same coordinates mean the same spot in
    // each.
    auto pixels = gfx::upright(*result).bitmap();
    auto original = gfx::upright(photo).bitmap();
    const auto& box = *face.bounding_box;
    // Fractions become pixels at the box's centre: with left 0.4 and width 0.2 on a picture 500
    // wide, cx is 250.
    int cx = static_cast<int>((box.left + box.width / 2) * pixels.width());
    int cy = static_cast<int>((box.top + box.height / 2) * pixels.height());
    auto centre = *pixels.colorAt(cx, cy);
    // Grey means equal channels, so they are compared with one another and not with a fixed value.
    EXPECT_NEAR(centre.red, centre.green, 0.05);
    EXPECT_NEAR(centre.green, centre.blue, 0.05);
    auto before = *original.colorAt(cx, cy);
    EXPECT_GT(std::abs(before.red - before.blue), 0.05) << "the fixture's face is not grey to begin with";
    auto corner = *pixels.colorAt(5, 5);
    auto cornerBefore = *original.colorAt(5, 5);
    // JPEG is lossy, so even the untouched corner may shift a little.
    EXPECT_NEAR(corner.red, cornerBefore.red, 0.06);
    EXPECT_NEAR(corner.blue, cornerBefore.blue, 0.06);

    // The address is signed: altered, it no longer opens.
    std::string forged = *job->finalSignedUrl;
    // The last character is swapped for a different one whatever it was: 0 becomes 1, anything
    // else becomes 0.
    forged.back() = forged.back() == '0' ? '1' : '0';
    download(forged, &status);
    EXPECT_EQ(status, 403);
}

// The photo is encoded for its upload off the main loop: held there, the job waits at
// ANALYZING with nothing uploaded while the loop turns; let go, it goes on.
TEST_F(FilterJobTest, ThePhotoIsEncodedForItsUploadWhileTheMainLoopGoesOn) {
    auto uploads = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.method == "PUT" && r.path.starts_with(ImageProcessService::kUploadPrefix))
                ++n;
        return n;
    };
    // Holds the job's photo queue until release, so the encoding can't finish early.
    dispatch::testing::QueueGate encoding(job->photoWork);
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING));
    // Runs everything the loop can do. Had the encoding been part of that, the photo would have
    // been sent by now.
    time.runUntilIdle();
    EXPECT_EQ(name(job->subState.value()), "ANALYZING");
    EXPECT_EQ(uploads(), 0u) << "the photo was encoded and sent on the main loop";
    encoding.release();
    ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
    EXPECT_EQ(uploads(), 1u);
}

// The expiry is in seconds of the real system clock, not the manual one. An address for the
// original is good with 60 s left and refused 1 s after its time.
TEST_F(FilterJobTest, ExpiredResultAddressesAreRefused) {
    analyse();
    auto path = std::string(ImageProcessService::kResultPrefix) + "/" + *shell->originalImageId() + ".jpg";
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int status = 0;
    download(service->signedURL(path, now + 60), &status);
    EXPECT_EQ(status, 200);
    download(service->signedURL(path, now - 1), &status);
    EXPECT_EQ(status, 403);
}

TEST_F(FilterJobTest, ASilentGatewayIsCoveredByPollingAfterTheWatchdog) {
    // The service does its work but sends no event, so the job can learn of the result by asking
    // alone.
    service->setSilentGateway(true);
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING_CONTINUE));
    // The analysis must be finished before the clock moves, so that the first poll already finds
    // it.
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    EXPECT_TRUE(job->isWatchingAnalysis());

    // The watchdog fires at 15 s: nothing at 14.9, the polling timer 0.1 later. The first poll
    // follows one interval of 10 s after that, 25 s from the start of the watch.
    time.advance(14.9);
    time.runUntilIdle();
    EXPECT_FALSE(job->isPollingTimerRunning());
    time.advance(0.1); // the watchdog: polling starts, no poll yet
    EXPECT_TRUE(job->isPollingTimerRunning());
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 0u);
    time.advance(9.9);
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 0u);
    time.advance(0.1);
    ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 1u);
    auto poll = server.requests();
    auto it = std::find_if(poll.begin(), poll.end(),
                           [](const auto& r) { return r.path == ImageProcessService::kStatusFunctionPath; });
    EXPECT_EQ(it->queryValue("correlation_id"), cid());
    EXPECT_EQ(it->queryValue("app_id"), kAppId);
    EXPECT_EQ(it->queryValue("app_platform"), "IOS");
    EXPECT_FALSE(job->isPollingTimerRunning());
    ASSERT_TRUE(job->faceResponse.value()->filtersAll);

    // The apply's result comes the same way.
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "invert", shell->originalImageId());
    // The watch on an apply begins with the reply to its request. Advancing the clock earlier
    // would pass before the watchdog is set.
    time.runUntil([&] { return job->isWatchingApply(); });
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    time.advance(15);
    time.advance(10);
    ASSERT_TRUE(waitFor(ContentSubState::PROCESS_COMPLETED));
    // One poll for the analysis and one for the apply.
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 2u);
    ASSERT_TRUE(job->finalSignedUrl);
    int status = 0;
    EXPECT_FALSE(download(*job->finalSignedUrl, &status).empty());
    EXPECT_EQ(status, 200);
}

// The addresses are pasted in as raw JSON, so the argument has to be a valid array in text form,
// such as [null].
std::string statusBody(const std::string& subState, const std::string& urls = "[]") {
    return R"({"data":{"process":{"app_id":"a","operation_type":"pictora","delete_time":1,"producer":"p",)"
           R"("correlation_id":"c","app_platform":"IOS","sub_state":")" +
           subState + R"(","state":"SUCCESS"},"signed_urls":)" + urls + R"(,"context":{}}})";
}

TEST_F(FilterJobTest, PollingThatNeverSeesTheAnalysisGivesUpOnTheThirdUnusablePoll) {
    service->setSilentGateway(true);
    // The service keeps saying it is at work: polling goes on and then gives up.
    server.addFault("GET", ImageProcessService::kStatusFunctionPath, Fault::respond(200, statusBody("IN_PROGRESS")).always());
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING_CONTINUE));
    time.advance(15);
    ASSERT_TRUE(job->isPollingTimerRunning());
    // The first two polls leave the state and the timer alone; the third ends both, and no fourth
    // request is sent.
    pollOnce();
    pollOnce();
    EXPECT_EQ(job->subState.value(), ContentSubState::ANALYZING_CONTINUE);
    EXPECT_TRUE(job->isPollingTimerRunning());
    pollOnce();
    EXPECT_EQ(job->subState.value(), ContentSubState::LAMBDA_ANALYSIS_INCOMPLETE);
    EXPECT_FALSE(job->isPollingTimerRunning());
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 3u);
}

TEST_F(FilterJobTest, PollingDuringAnApplyGivesUpOnTheFourthFailure) {
    analyse();
    // Switched on after the analysis, so just the apply has to do without events.
    service->setSilentGateway(true);
    server.addFault("GET", ImageProcessService::kStatusFunctionPath, Fault::respond(500, "").always());
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "grey", shell->originalImageId());
    ASSERT_TRUE(time.runUntil([&] { return job->isWatchingApply(); }));
    time.advance(15);
    // An apply bears one failure more than an analysis: three are let pass and the fourth ends it.
    for (int i = 0; i < 3; ++i)
        pollOnce();
    EXPECT_EQ(job->subState.value(), ContentSubState::STARTED_APPLYING);
    pollOnce();
    EXPECT_EQ(job->subState.value(), ContentSubState::LAMBDA_APPLYING_INCOMPLETE);
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 4u);
}

TEST_F(FilterJobTest, ACompletionWithoutAResultAddressIsAFailedApply) {
    analyse();
    service->setSilentGateway(true);
    // The body claims completion, but its one address is null. The job must treat that as a
    // failure and not report a result that can't be opened.
    server.addFault("GET", ImageProcessService::kStatusFunctionPath,
                    Fault::respond(200, statusBody("PROCESS_COMPLETED", "[null]")).always());
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "grey", shell->originalImageId());
    ASSERT_TRUE(time.runUntil([&] { return job->isWatchingApply(); }));
    // Covers the 15 s of the watchdog and the 10 s to the first poll.
    time.advance(25);
    ASSERT_TRUE(waitFor(ContentSubState::LAMBDA_APPLYING_INCOMPLETE));
    EXPECT_FALSE(job->finalSignedUrl);
}

TEST_F(FilterJobTest, APhotoUploadAnsweredWithoutEndIsAFailedAnalysisInSeconds) {
    // The PUT of the photo answered by a gzip stream inflating to 4 GiB, or 2 GiB of zeros.
    // Each fails about as soon as an upload the server refuses at once, on this machine now.
    const auto failedAfter = [&] {
        const auto start = std::chrono::steady_clock::now();
        job->startProcess(fixture("astronaut.png"));
        // The state is set before startProcess returns. That also keeps the wait below from taking
        // the failure left by the run before for its own.
        EXPECT_EQ(job->subState.value(), ContentSubState::STARTED);
        EXPECT_TRUE(waitFor(ContentSubState::ANALYSIS_INCOMPLETE));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    server.addFault("PUT", std::string(ImageProcessService::kUploadPrefix) + "/:name", Fault::respond(500));
    // An upload refused with a plain 500 sets the measure, so the limit follows the speed of the
    // machine and its present load.
    const auto plainTook = failedAfter();
    const Fault endless[] = {Fault::gzipBomb(4ull << 30), Fault::flood(2ull << 30, true), Fault::flood(2ull << 30, false)};
    for (const auto& fault : endless) {
        server.addFault("PUT", std::string(ImageProcessService::kUploadPrefix) + "/:name", fault);
        const auto took = failedAfter();
        // Reading the body to its end would take far longer than this limit, so passing shows that
        // the job stopped early.
        EXPECT_LE(took, dispatch::testing::atOnce(plainTook)) << took.count() << " ms, a refused upload " << plainTook.count() << " ms";
    }
}

TEST_F(FilterJobTest, RepliesTrickledPastTheirDeadlineFailTheJobInSeconds) {
    // A byte every 50 ms against a deadline shortened to 0.4 s. A server that
    // keeps or floods the start failed the job: the network is fine.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // 200,000 bytes at 50 ms each would take 10,000 s, so the deadline is what ends the transfer.
    const auto trickle = Fault::trickle(std::string(200'000, ' '), 50ms, "application/json");
    const struct {
        const char* method;
        std::string path;
        Fault fault;
    } cases[] = {
        {"POST", ImageProcessService::kUploadFunctionPath, trickle},
        {"POST", ImageProcessService::kUploadFunctionPath, Fault::gzipBomb(4ull << 30)},
        {"PUT", std::string(ImageProcessService::kUploadPrefix) + "/:name", trickle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each fault is used up by its one request, which leaves the next case to start with a
        // server that behaves.
        server.addFault(c.method, c.path, c.fault);
        job->startProcess(fixture("astronaut.png"));
        ASSERT_TRUE(waitFor(ContentSubState::ANALYSIS_INCOMPLETE));
    }

    // A trickled apply is a failed apply.
    makeJob();
    analyse();
    server.addFault("POST", ImageProcessService::kApplyPath, trickle);
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "grey", shell->originalImageId());
    ASSERT_TRUE(waitFor(ContentSubState::LAMBDA_APPLYING_INCOMPLETE));
    EXPECT_FALSE(job->isWatchingApply());

    // Polls that trickle count as failed ones: the third gives up.
    makeJob();
    service->setSilentGateway(true);
    // The shared fault is const, so a copy is marked to stay for all three polls.
    server.addFault("GET", ImageProcessService::kStatusFunctionPath, Fault(trickle).always());
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING_CONTINUE));
    time.advance(15);
    for (int i = 0; i < 3; ++i)
        pollOnce();
    EXPECT_EQ(job->subState.value(), ContentSubState::LAMBDA_ANALYSIS_INCOMPLETE);
    EXPECT_FALSE(job->isPollingTimerRunning());
}

TEST_F(FilterJobTest, RequestLimitOnTheStartAndOnTheApply) {
    // Used up by this one start, so the analysis below succeeds on the same job.
    server.addFault("POST", ImageProcessService::kUploadFunctionPath, Fault::respond(429, ""));
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::REQUEST_LIMIT));
    EXPECT_EQ(states, (std::vector<std::string>{"none", "STARTED", "REQUEST_LIMIT"}));
    // A limit hit on the start isn't taken for a state of the filter step; the one hit on the
    // apply below is.
    EXPECT_FALSE(job->isFilterSubState(std::nullopt));

    analyse();
    server.addFault("POST", ImageProcessService::kApplyPath, Fault::respond(429, R"({"error":{"message":"slow down"}})"));
    auto face = job->faceResponse.value()->face_details->front();
    // Set by hand to show that the limit clears it. Left on, it would make the job drop the result
    // of a later apply.
    job->manualCancelling = true;
    job->applyFilter(face.face_id, "grey", shell->originalImageId());
    ASSERT_TRUE(waitFor(ContentSubState::REQUEST_LIMIT));
    EXPECT_FALSE(job->manualCancelling);
    EXPECT_FALSE(job->isWatchingApply());
    EXPECT_TRUE(job->isFilterSubState(job->subState.value()));
}

TEST_F(FilterJobTest, FailedRepliesEndInTheirFailureSubStates) {
    // The start answered by a server error, then a slow but good start.
    server.addFault("POST", ImageProcessService::kUploadFunctionPath,
                    Fault::respond(500, R"({"title":"Oops","message":"down"})"));
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYSIS_INCOMPLETE));

    // The reply comes 300 ms late but whole, and the job must go on as usual.
    server.addFault("POST", ImageProcessService::kUploadFunctionPath, Fault::delayBy(300ms));
    analyse();

    // An unknown filter is refused by the service.
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "no-such-filter", shell->originalImageId());
    ASSERT_TRUE(waitFor(ContentSubState::LAMBDA_APPLYING_INCOMPLETE));

    // A missing id sends nothing.
    auto applies = requestsTo(ImageProcessService::kApplyPath);
    job->applyFilter(std::nullopt, "grey", shell->originalImageId());
    // The state is cleared before the call returns, and no failure is reported. The loop then runs
    // idle so that a wrongly sent request would be seen.
    EXPECT_EQ(job->subState.value(), std::nullopt);
    time.runUntilIdle();
    EXPECT_EQ(requestsTo(ImageProcessService::kApplyPath), applies);
}

TEST_F(FilterJobTest, NoInternet) {
    shell->connected = false;
    job->startProcess(fixture("astronaut.png"));
    // Without a network the job stops before STARTED, and its state is final before the call
    // returns.
    EXPECT_EQ(states, (std::vector<std::string>{"none", "NO_INTERNET"}));
    job->applyFilter("face-0", "grey", "img");
    EXPECT_EQ(job->subState.value(), ContentSubState::NO_INTERNET_APPLY);
    time.runUntilIdle();
    EXPECT_EQ(server.requestCount(), 0u);

    // The interfaces look fine but nothing answers.
    shell->connected = true;
    // A server opened and closed again leaves an address of the right form at which nothing
    // answers.
    auto closed = std::make_unique<devserver::Server>();
    config.uploadFunctionURL = closed->url(ImageProcessService::kUploadFunctionPath);
    closed.reset();
    // A new job is needed to take up the changed address.
    makeJob();
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::NO_INTERNET));
    EXPECT_EQ(states, (std::vector<std::string>{"none", "STARTED", "NO_INTERNET"}));
}

TEST_F(FilterJobTest, APhotoWithoutAFace) {
    job->startProcess(fixture("coffee.png"));
    ASSERT_TRUE(waitFor(ContentSubState::NO_FACE_FOUND));
    EXPECT_FALSE(job->faceResponse.value());
    EXPECT_FALSE(job->isWatchingAnalysis());
    // Holds when the job has no subscription or the gateway has none active.
    EXPECT_FALSE(job->hasSubscription() && gateway->activeSubscriptions() > 0);
    // The service hears of the unsubscribing over the connection, so this has to be waited for.
    EXPECT_TRUE(time.runUntil([&] { return service->subscriberCount(cid()) == 0; }));
}

TEST_F(FilterJobTest, MalformedEventsAreIgnoredAndABrokenAnalysisFails) {
    service->setMalformedEvents(true);
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYSIS_INCOMPLETE));
    // The malformed events leave no mark in the list of states: it goes straight from waiting to
    // the failure.
    EXPECT_EQ(states, (std::vector<std::string>{"none", "STARTED", "ANALYZING", "ANALYZING_CONTINUE", "ANALYSIS_INCOMPLETE"}));
    EXPECT_EQ(gateway->activeSubscriptions(), 0u);
}

TEST_F(FilterJobTest, CancellingDuringTheAnalysisKeepsTheConnectionForTheNextJob) {
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING));
    // Cancelling ends the subscription and the timers but leaves the sub-state where it was, which
    // is why ANALYZING is still expected at the end.
    job->cancelProcess();
    EXPECT_EQ(gateway->activeSubscriptions(), 0u);
    auto first = cid();
    // The photo, encoded off the main loop, is still uploaded: the loop turns meanwhile.
    ASSERT_TRUE(time.runUntil([&] { return service->waitForIdle(first, 0ms); }, kWorkGuard));
    // The analysis may come while the gateway still has to acknowledge the connection:
    // its answer, and the upload's, are in before the clock moves past their time-outs.
    ASSERT_TRUE(time.runUntil(
        [&] { return gateway->connectionState() != Pictora::GraphQLNetwork::ConnectionState::connecting; }, kWorkGuard));
    ASSERT_TRUE(net::testing::transfersSettled(time));
    // Well past the 25 s at which a live job would have polled, so zero requests mean that no
    // watchdog was left running.
    time.advance(60);
    time.runUntilIdle();
    EXPECT_EQ(job->subState.value(), ContentSubState::ANALYZING);
    EXPECT_FALSE(job->isPollingTimerRunning());
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 0u);
    EXPECT_EQ(gateway->connectionState(), Pictora::GraphQLNetwork::ConnectionState::connected);

    analyse();
    EXPECT_NE(cid(), first);
    // Still one connection after two jobs: the second subscribed over the one the first had
    // opened.
    EXPECT_EQ(gateway->connectionCount(), 1u);
}

TEST_F(FilterJobTest, CancellingDuringAnApply) {
    analyse();
    auto face = job->faceResponse.value()->face_details->front();

    // The user cancels: the finished result of that apply is dropped, and the apply's
    // reply, arriving after it, starts no watchdog for an apply already answered.
    service->setResultBeforeApplyReply(true);
    // Both are set before the apply, as if the user had cancelled while it ran.
    job->manualCancelling = true;
    job->cancelledItem = ZodadeZEV::CancelledItem{*face.face_id, "sepia", *shell->originalImageId()};
    job->applyFilter(face.face_id, "sepia", shell->originalImageId());
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    // The flag going off marks the moment the unwanted result came in and was dropped; the
    // cancelled item goes with it.
    ASSERT_TRUE(time.runUntil([&] { return !job->manualCancelling; }));
    ASSERT_TRUE(net::testing::transfersSettled(time)) << "the apply's reply, after its result";
    service->setResultBeforeApplyReply(false);
    EXPECT_FALSE(job->cancelledItem);
    EXPECT_EQ(job->subState.value(), ContentSubState::STARTED_APPLYING);
    EXPECT_FALSE(job->finalSignedUrl);
    EXPECT_FALSE(job->isWatchingApply());

    // The editor gives up on an apply: nothing of it comes back.
    job->applyFilter(face.face_id, "warm", shell->originalImageId());
    job->cancelProcess();
    // The cancelled request still reaches the server: one for sepia and one for warm.
    ASSERT_TRUE(time.runUntil([&] { return requestsTo(ImageProcessService::kApplyPath) == 2; }));
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    ASSERT_TRUE(net::testing::transfersSettled(time));
    // Longer than the watchdog and a poll together, so a timer left over from the apply would have
    // changed the state.
    time.advance(60);
    EXPECT_EQ(job->subState.value(), ContentSubState::STARTED_APPLYING);
    EXPECT_FALSE(job->finalSignedUrl);
    EXPECT_EQ(gateway->connectionState(), Pictora::GraphQLNetwork::ConnectionState::connected);
}

TEST_F(FilterJobTest, TheSubscriptionComesBackAfterADroppedConnection) {
    analyse();
    service->dropRealtimeConnections();
    ASSERT_TRUE(time.runUntil(
        [&] { return gateway->connectionState() == Pictora::GraphQLNetwork::ConnectionState::disconnected; }));
    auto face = job->faceResponse.value()->face_details->front();
    job->applyFilter(face.face_id, "cool", shell->originalImageId());
    // The result is ready while the job is still disconnected, so the state can't have moved yet.
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    EXPECT_EQ(job->subState.value(), ContentSubState::STARTED_APPLYING);
    // The gateway waits half a second on the manual clock before it reconnects. The result then
    // arrives over the second connection, without a poll.
    time.advance(0.5);
    ASSERT_TRUE(waitFor(ContentSubState::PROCESS_COMPLETED));
    EXPECT_EQ(gateway->connectionCount(), 2u);
    EXPECT_EQ(requestsTo(ImageProcessService::kStatusFunctionPath), 0u);
}

TEST_F(FilterJobTest, ARefusedRealtimeConnectionIsRetriedAndPollingStillFinishes) {
    // A websocket begins as a GET, so the fault is registered for that method, and it stays to
    // refuse the retries too.
    server.addFault("GET", ImageProcessService::kRealtimePath, Fault::dropWebSocket().always());
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::ANALYZING_CONTINUE));
    ASSERT_TRUE(service->waitForIdle(cid(), kWorkGuard));
    // The watchdog and first poll finish the analysis although no realtime connection ever stood.
    time.advance(25);
    ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
}

TEST_F(FilterJobTest, TheRealtimeHandshakeAndTheMutationOverHTTP) {
    analyse();
    auto headers = service->realtimeHeaders();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(*core::parseJson(headers[0]), core::Json({{"host", "gateway.test"}, {"x-api-key", kTestKey}}));
    auto starts = service->startPayloads();
    ASSERT_EQ(starts.size(), 1u);
    auto start = *core::parseJson(starts[0]);
    // The data field is itself JSON in a string, so it is parsed a second time to reach the
    // channel, which must be the correlation id.
    EXPECT_EQ((*core::parseJson(start["data"].get<std::string>()))["variables"]["channel"], cid());

    auto face = job->faceResponse.value()->face_details->front();
    std::optional<Pictora::GraphQLResult> reply;
    // Sent past the job, straight through the gateway. The job still completes, because its
    // subscription listens on the same correlation id.
    gateway->perform(Pictora::MutationMutation{Pictora::ApplyFilterInput(cid(), "pictora", *shell->originalImageId(),
                                                                         "sepia", *face.face_id, "IOS", kAppId)},
                     [&](const Pictora::GraphQLResult& r) { reply = r; });
    ASSERT_TRUE(time.runUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(*reply);
    auto data = Pictora::MutationMutation::Data((*reply)->data).apply_filter();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->status_code(), 200);
    EXPECT_EQ(data->filter_id(), "sepia");
    // The gateway's event reaches the job's subscription.
    ASSERT_TRUE(waitFor(ContentSubState::PROCESS_COMPLETED));

    // A wrong key is refused on both roads.
    auto stranger = Pictora::GraphQLNetwork::make({config.graphQLURL, config.realtimeURL, "gateway.test", "wrong"});
    std::optional<Pictora::GraphQLResult> refused;
    stranger->perform(Pictora::MutationMutation{Pictora::ApplyFilterInput(cid(), "pictora", "i", "f", "x", "IOS", kAppId)},
                      [&](const Pictora::GraphQLResult& r) { refused = r; });
    std::optional<Pictora::GraphQLResult> event;
    // The handle is kept in a variable so that the subscription lasts until its refusal arrives.
    auto handle = stranger->subscribe({cid()}, [&](const Pictora::GraphQLResult& r) { event = r; });
    ASSERT_TRUE(time.runUntil([&] { return refused.has_value() && event.has_value(); }));
    EXPECT_FALSE(*refused);
    EXPECT_FALSE(*event);
    stranger->close();
}

TEST_F(FilterJobTest, KeepAliveSilenceCountsAsALostConnection) {
    analyse();
    EXPECT_EQ(gateway->connectionCount(), 1u);
    // The service's acknowledgement names five minutes; nothing more arrives on the manual clock.
    time.advance(300);
    // The clock passes five minutes without a sign of life, and the gateway must give the
    // connection up by itself.
    ASSERT_TRUE(time.runUntil([&] { return gateway->connectionState() != Pictora::GraphQLNetwork::ConnectionState::connected; }));
    time.advance(0.5);
    ASSERT_TRUE(time.runUntil([&] { return gateway->connectionCount() == 2; }));
    // After the half-second pause the gateway subscribes again by itself, and the service counts
    // one subscriber, not two.
    ASSERT_TRUE(time.runUntil([&] { return service->subscriberCount(cid()) == 1; }));
}

TEST_F(FilterJobTest, AStartWhileAJobRunsDropsTheEarlierJob) {
    // Holds back the first start's reply until the second start has been made.
    server.addFault("POST", ImageProcessService::kUploadFunctionPath, Fault::delayBy(400ms));
    job->startProcess(fixture("coffee.png"));
    job->startProcess(fixture("astronaut.png"));
    ASSERT_TRUE(waitFor(ContentSubState::FILTERS_READY));
    // The late reply has to be in before the states are judged; otherwise its absence would prove
    // nothing.
    ASSERT_TRUE(net::testing::transfersSettled(time)) << "the earlier job's late reply";
    EXPECT_EQ(job->subState.value(), ContentSubState::FILTERS_READY);
    EXPECT_EQ(std::count(states.begin(), states.end(), "STARTED"), 2);
    // The earlier photo has no face, so this state would betray that the dropped job had gone on.
    EXPECT_EQ(std::count(states.begin(), states.end(), "NO_FACE_FOUND"), 0);
}

TEST_F(FilterJobTest, ARemoteCatalogueIsUsedWithoutADownload) {
    Pictora::Editor remote;
    // A recognisable prefix, so the checks below can tell this catalogue from the service's own.
    remote.urlPrefix = "https://remote.example/";
    shell->setRemoteCatalogue(remote);
    analyse();
    EXPECT_EQ(requestsTo(ImageProcessService::kCataloguePath), 0u);
    EXPECT_EQ(job->faceResponse.value()->filtersAll->urlPrefix, "https://remote.example/");
    // The remote catalogue is stored in the defaults just as a downloaded one is.
    EXPECT_EQ(Pictora::DefaultFilterJobShell::storedEditorFilters()->urlPrefix, "https://remote.example/");
}

TEST_F(FilterJobTest, TheLinkedFilterCatalogue) {
    // The filter's id is appended to the address, and the catalogue that comes back is cut down to
    // that one filter, with its category around it.
    auto body = download(config.deeplinkFilterURL() + "sepia");
    auto editor = core::JSONDecoder{}.decode<Pictora::Editor>(body);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->superCategories.size(), 1u);
    const auto& filters = editor->superCategories[0].subcategories.at(0).filters;
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].id, "sepia");
    // The list of variants includes the filter's own id, in first place.
    EXPECT_EQ(filters[0].variants, (std::vector<std::string>{"sepia", "sepia-light"}));
}

} // namespace
