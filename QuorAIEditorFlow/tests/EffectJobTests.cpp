// The AI effect job against the local AI platform and gateway on the manual
// clock: the whole job by event and by polls, the third poll, stale polls,
// each failure to its state, the picked photo's cap and a cancelled apply.

#include "QuorAIEditorFlow/EffectJob/EditEffectVM.hpp"
#include "QuorAIEditorFlow/tests/JobFixture.hpp"

#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"

#include "dispatch/QueueGate.hpp"
#include "gfx/testing/Oversized.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorAIEditorFlow;
using namespace QuorAIEditorFlow::testing;
using QuorVestiroCore::VestiroEditKeeper;
using QuorVestiroCore::VestiroLambdaSubState;
using Json = nlohmann::json;

// Runs the effect job's view model through its two stages, upload and apply, and checks it from
// three sides: the states published, the requests the server received and the events logged. A
// test binds a job, attaches a StateLog, usually runs the upload stage until gotEffects, then
// applies an effect and waits for the outcome. Polling tests swap in a counting service and
// silence the gateway, so only state polls can bring the result. The manual clock moves only when
// a test runs it, while the server works in real time, so tests wait for the server before
// advancing to a poll.
class TestEffectVM : public EditEffectVM {
public:
    // The defaults let a job run. The overrides read these fields at every call, so a test can
    // flip one between two applies of the same view model.
    bool vpn = false;
    bool reachable = true;
    bool isVPNActive() const override { return vpn; }
    bool networkReachable() const override { return reachable; }
};

class EffectJobTest : public JobTest {
protected:
    // Binds before the caller can attach a StateLog, so whatever binding does happens ahead of the
    // log.
    std::shared_ptr<TestEffectVM> makeJob() {
        auto vm = std::make_shared<TestEffectVM>();
        vm->bind();
        return vm;
    }

    // A job whose effect list has arrived.
    std::shared_ptr<TestEffectVM> jobWithEffects(StateLog<EditEffectViewState>& log, TestEffectVM& vm) {
        // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A list
        // that never arrives is therefore recorded as a failure while the calling test goes on.
        vm.requestUploadUrl();
        EXPECT_TRUE(time_.runUntil([&] { return log.has("gotEffects"); }));
        return nullptr;
    }

    // Gives -1 for an id that is not offered. Callers put the result straight into tappedIndex, so
    // a missing id becomes an index outside the list.
    int indexOf(const EditEffectVM& vm, const std::string& id) {
        for (std::size_t i = 0; i < vm.effects.size(); ++i)
            if (vm.effects[i].id == id)
                return static_cast<int>(i);
        return -1;
    }

    // The default "" makes an event without a result parameter count as no failure instead of
    // throwing.
    std::vector<services::testing::Call> failEvents() {
        std::vector<services::testing::Call> found;
        for (const auto& call : events("app", "creationFinished"))
            if (call.args["parameters"].value("result", "") == "fail")
                found.push_back(call);
        return found;
    }
};

TEST_F(EffectJobTest, APortraitGetsTheOfferedEffectsAndTheResultByEvent) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    // Binding hands over INITIAL, which publishes nothing.
    EXPECT_TRUE(log.names.empty());
    jobWithEffects(log, *vm);
    ASSERT_EQ(log.names, std::vector<std::string>{"gotEffects"});

    auto sign = requestsTo(kSignedUrlPath).at(0);
    EXPECT_EQ(sign.headers.get("x-api-version"), "2");
    auto body = Json::parse(sign.body);
    EXPECT_EQ(body["file_key"], "test.jpeg");
    EXPECT_EQ(body["operation_type"], "sd-inference");
    EXPECT_EQ(body["app_platform"], "IOS");
    EXPECT_EQ(body["app_id"], "com.pictora.app");
    EXPECT_EQ(body["user_id"], kUserId);
    // Checks that the key itself is absent: contains would also be true for a key holding null.
    EXPECT_FALSE(body.contains("invoice_token"));
    ASSERT_TRUE(vm->aiEffectResponse);
    // The id from the signed URL reply is kept in the session as well as in the response, and the
    // apply request below must carry the same one.
    EXPECT_EQ(QuorVestiroCore::VestiroSessionKeeper::shared().pCorrelationId.get(),
              vm->aiEffectResponse->data.correlation_id);
    EXPECT_EQ(vm->itemBaseUrlPath, server_->url("/ai/storage.net/thumbnails/"));
    ASSERT_EQ(vm->effects.size(), 4u);
    EXPECT_TRUE(vm->gotEffectList);
    // The list's arrival is not taken as proof that the upload event has been logged, so the event
    // gets its own wait.
    ASSERT_TRUE(waitFor([&] { return !events("app", "photoUploadFinished").empty(); }));
    EXPECT_EQ(events("app", "signUrlFinished").size(), 1u);
    EXPECT_EQ(events("app", "photoUploadStart").size(), 1u);

    vm->tappedIndex = indexOf(*vm, "pencil");
    // Index 2 is the third skin type, which the apply below sends as "caucasian skin".
    vm->selectedSkin = vm->skinTypes[2];
    vm->applyEffect();
    // Already true when applyEffect returns, before the clock has run; it turns false again once
    // the result is in.
    EXPECT_TRUE(vm->opContinues);
    ASSERT_TRUE(time_.runUntil([&] { return log.has("gotEffectedImage"); }));
    auto apply = Json::parse(requestsTo(kApplyPath).at(0).body);
    EXPECT_EQ(apply["effect_id"], "pencil");
    // The test picks only the effect; the job adds the variant itself, and the creationStart event
    // names that variant rather than the effect.
    EXPECT_EQ(apply["variant_id"], "pencil_soft");
    EXPECT_EQ(apply["skin_color"], "caucasian skin");
    EXPECT_EQ(apply["operation_type"], "sd-inference");
    EXPECT_EQ(apply["correlation_id"], *vm->aiEffectResponse->data.correlation_id);
    EXPECT_FALSE(apply.contains("prompt"));
    auto started = events("app", "creationStart");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].args["parameters"]["itemId"], "pencil_soft");

    // Results are kept by effect index, and at() throws if none was stored for the tapped one.
    const auto& result = vm->effectResults.at(vm->tappedIndex);
    EXPECT_NE(result.find(".net/results/"), std::string::npos) << result;
    EXPECT_FALSE(vm->opContinues);
    // No timer at all and a timer that was stopped both mean that no poll is pending.
    EXPECT_FALSE(vm->fetchTimer && vm->fetchTimer->isValid());
    // No state request was sent, so the result can only have come by the gateway's event.
    EXPECT_TRUE(requestsTo(kStatePath).empty());
    // A later list event changes nothing.
    vm->handleSubState(VestiroLambdaSubState::EFFECTS_STATIC);
    EXPECT_EQ(vm->effects.size(), 4u);
    EXPECT_EQ(log.names, (std::vector<std::string>{"gotEffects", "gotEffectedImage"}));
}

TEST_F(EffectJobTest, UnderASilentGatewayTheFirstPollBringsTheResult) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    auto service = countingService();
    // Swapped in after the upload stage, so this service carries just the apply and its polls.
    vm->webService = service;
    gateway_->setSilentGateway(true);
    vm->tappedIndex = indexOf(*vm, "cartoon");
    vm->applyEffect();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    // The server makes the result in real time. Without this wait the clock could reach the first
    // poll before the result exists.
    ASSERT_TRUE(serverIdle());
    // The first poll is due 20 s after the apply's reply. At 19.9 s nothing may have been sent and
    // the job still listens for the event; the 0.1 s below completes the interval.
    time_.advance(19.9);
    time_.runUntilIdle();
    EXPECT_TRUE(requestsTo(kStatePath).empty());
    EXPECT_TRUE(vm->vuvavi->hasSubscription());
    ASSERT_TRUE(pollOnce(service, 0.1));
    // A result found by poll also ends the subscription, so a late event cannot deliver it a
    // second time.
    EXPECT_FALSE(vm->vuvavi->hasSubscription());
    EXPECT_TRUE(log.has("gotEffectedImage"));
    auto poll = requestsTo(kStatePath).at(0);
    EXPECT_EQ(poll.queryValue("image_id"), *vm->lastImageId);
    EXPECT_EQ(poll.queryValue("operation_type"), "sd-inference");
    // One poll was sent, yet the count is back at 0: the end of a job resets it for the next
    // apply.
    EXPECT_EQ(vm->fetchCount, 0);
    EXPECT_FALSE(vm->opContinues);
}

TEST_F(EffectJobTest, TheThirdPollEndsTheJobAndAResultInItStillCounts) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    auto service = countingService();
    vm->webService = service;
    gateway_->setSilentGateway(true);
    platform_->setHoldEffectResults(true);

    // Both rounds use one view model, so the second also shows that a job which ran out of polls
    // does not hinder the next.
    for (bool resultInThird : {false, true}) {
        SCOPED_TRACE(resultInThird ? "result in the third reply" : "no result");
        log.names.clear();
        // The id of the last image outlives its job. In the second round, waiting merely for some
        // id would succeed at once with the old one.
        const auto previous = vm->lastImageId;
        vm->applyEffect();
        ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId && vm->lastImageId != previous; }));
        ASSERT_TRUE(pollOnce(service, 20));
        ASSERT_TRUE(pollOnce(service, 20));
        EXPECT_TRUE(log.names.empty());
        EXPECT_EQ(vm->fetchCount, 2);
        if (resultInThird) {
            // Released between the second and third polls, so the result is ready only for the
            // last reply the job will accept.
            platform_->setHoldEffectResults(false);
            ASSERT_TRUE(serverIdle());
        }
        ASSERT_TRUE(pollOnce(service, 20));
        // Comparing the whole list also rules out an error published next to the result when the
        // third reply brings both the result and the end of polling.
        EXPECT_EQ(log.names, std::vector<std::string>{resultInThird ? "gotEffectedImage" : "error"});
        EXPECT_FALSE(vm->opContinues);
        EXPECT_EQ(vm->fetchCount, 0);
        EXPECT_FALSE(vm->fetchTimer && vm->fetchTimer->isValid());
    }
    // Two rounds of three polls each; a fourth poll in either round would raise the total above 6.
    EXPECT_EQ(requestsTo(kStatePath).size(), 6u);
}

TEST_F(EffectJobTest, APollReplyForAnImageNoLongerAskedForIsDropped) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    auto service = countingService();
    vm->webService = service;
    gateway_->setSilentGateway(true);
    vm->applyEffect();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    ASSERT_TRUE(serverIdle());
    const auto sent = *vm->lastImageId;
    // The poll goes out for the image sent; its reply (a finished result) is handled only after
    // the job moved on to another image, since nothing runs the main queue in between.
    ASSERT_TRUE(vm->fetchTimer && vm->fetchTimer->isValid());
    // Sends the poll at once instead of after 20 s, which leaves no turn of the main queue before
    // the id changes.
    vm->fetchTimer->fire();
    vm->lastImageId = "another-image";
    // The counted reply proves that the answer did come back; running until idle then lets its
    // handler finish. Only after both does the unchanged log show that the reply was dropped.
    ASSERT_TRUE(time_.runUntil([&] { return service->stateReplies == 1; }));
    time_.runUntilIdle();
    EXPECT_TRUE(log.names == std::vector<std::string>{"gotEffects"});
    // A dropped reply neither completes nor fails the job, which stays open for its next poll.
    EXPECT_TRUE(vm->opContinues);
    EXPECT_TRUE(vm->effectResults.empty());
    // With the sent id restored, the next regular poll delivers the same result, so the id alone
    // decided that the earlier reply was ignored.
    vm->lastImageId = sent;
    ASSERT_TRUE(pollOnce(service, 20));
    EXPECT_TRUE(log.has("gotEffectedImage"));
}

// The setup receives the view model because the VPN case changes a field on it; the other cases
// change the server or the stored photo. The name also selects the extra VPN check in the loop.
struct StageCase {
    const char* name;
    std::function<void(TestEffectVM&)> setup;
    const char* state;
};

TEST_F(EffectJobTest, EachUploadStageFailureGivesItsState) {
    // This body could be decoded as a success, so the 429 case passes only if the status is judged
    // before the body.
    const char* decodableBody = R"({"data":{"correlation_id":"c1","upload_url":"http://127.0.0.1:1/u"}})";
    std::vector<StageCase> cases = {
        {"vpn", [](TestEffectVM& vm) { vm.vpn = true; }, "vpnError"},
        {"429 with a decodable body",
         [&](auto&) { server_->addFault("POST", kSignedUrlPath, devserver::Fault::respond(429, decodableBody)); },
         "dailyLimitFull"},
        {"403", [this](auto&) { platform_->setRegionRestricted(true); }, "restrictionError"},
        {"invalid auth",
         [this](auto&) {
             server_->addFault("POST", kSignedUrlPath,
                                 devserver::Fault::respond(401, R"({"error":{"key":"INVALID_AUTH_MESSAGE","message":"m"}})"));
         },
         "invalidAuth"},
        {"server message", [this](auto&) { server_->addFault("POST", kSignedUrlPath, devserver::Fault::respond(500, R"({"error":{"message":"down"}})")); }, "error"},
        {"upload refused",
         [this](auto&) { server_->addFault("PUT", "/ai/storage.net/uploads/*", devserver::Fault::respond(500)); },
         "error"},
        {"no face", [](auto&) { VestiroEditKeeper::shared().editOrgImg.set(fixturePicture("coffee.png")); }, "noFaceFound"},
        {"no photo", [](auto&) { VestiroEditKeeper::shared().editOrgImg.set(std::nullopt); }, "error"},
        {"malformed analysis", [this](auto&) { platform_->setMalformedContext(true); }, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vm = makeJob();
        StateLog<EditEffectViewState> log(*vm);
        // Must come before requestUploadUrl, as the request may fail on exactly what the setup
        // changes.
        c.setup(*vm);
        // Requests add up over the cases, so the VPN case compares with this count rather than
        // expecting none, wherever it stands in the table.
        const auto signRequests = requestsTo(kSignedUrlPath).size();
        vm->requestUploadUrl();
        ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        // Lets late work finish after the first state, so a second state for the same failure
        // would break the comparison below.
        time_.runUntilIdle();
        EXPECT_EQ(log.names, std::vector<std::string>{c.state});
        if (std::string(c.name) == "vpn") {
            EXPECT_EQ(requestsTo(kSignedUrlPath).size(), signRequests);
        }
        // Everything a setup can change on the server or in the keeper is put back, whichever case
        // ran. Otherwise the missing photo of one case, for example, would decide the outcome of
        // the next.
        server_->clearFaults();
        platform_->setRegionRestricted(false);
        platform_->setMalformedContext(false);
        VestiroEditKeeper::shared().editOrgImg.set(fixturePicture("astronaut.png"));
    }
}

TEST_F(EffectJobTest, AnUnreadableOfferedListFallsBackToTheBundledOne) {
    platform_->setBadCatalogue(true);
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    // The fallback is silent: an unreadable list publishes gotEffects and no error.
    EXPECT_EQ(log.names, std::vector<std::string>{"gotEffects"});
    ASSERT_EQ(vm->effects.size(), 4u);
    EXPECT_EQ(vm->effects[0].id, "cartoon");
    EXPECT_TRUE(vm->itemBaseUrlPath.ends_with("/thumbnails/"));

    // The bundled list serves the apply: its ids are the server's.
    vm->tappedIndex = 1;
    vm->applyEffect();
    ASSERT_TRUE(time_.runUntil([&] { return log.has("gotEffectedImage"); }));
}

TEST_F(EffectJobTest, EachApplyFailureGivesItsStateAndEndsPolling) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    // As in the upload stage, a body that reads as a success must not outrank a 429 or 403 status.
    const char* decodable = R"({"data":{"image_id":"i1","state":"SUCCESS"}})";
    struct ApplyCase {
        const char* name;
        devserver::Fault fault;
        const char* state;
    };
    std::vector<ApplyCase> cases = {
        {"429 with a decodable body", devserver::Fault::respond(429, decodable), "dailyLimitFull"},
        {"403", devserver::Fault::respond(403, decodable), "restrictionError"},
        {"invalid auth", devserver::Fault::respond(401, R"({"error":{"key":"INVALID_AUTH_MESSAGE","message":"m"}})"),
         "invalidAuth"},
        {"not json", devserver::Fault::respond(200, "<html>"), "error"},
    };
    // One view model serves all the cases, so each apply after the first also shows that a failure
    // leaves the job able to start again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.names.clear();
        server_->addFault("POST", kApplyPath, c.fault);
        vm->applyEffect();
        ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        EXPECT_EQ(log.names, std::vector<std::string>{c.state});
        EXPECT_FALSE(vm->opContinues);
        EXPECT_FALSE(vm->fetchTimer && vm->fetchTimer->isValid());
    }

    // Nothing is sent without a network; an index outside the list is an error;
    // an effect without variants sends and publishes nothing.
    const auto applies = requestsTo(kApplyPath).size();
    log.names.clear();
    vm->reachable = false;
    vm->applyEffect();
    // The network is back before the next apply; otherwise noInternet could hide the error for the
    // bad index.
    vm->reachable = true;
    vm->tappedIndex = 9;
    vm->applyEffect();
    // The clock has not run since the two applies, so both states are published within the
    // applyEffect calls themselves.
    EXPECT_EQ(log.names, (std::vector<std::string>{"noInternet", "error"}));
    // The list of variants is present but empty, and index 0 makes this the tapped effect. The log
    // must stay at the two entries above.
    vm->effects[0].variants = std::vector<QuorVestiroCore::VestiroEffectVariant>{};
    vm->tappedIndex = 0;
    vm->applyEffect();
    time_.runUntilIdle();
    EXPECT_EQ(log.names.size(), 2u);
    EXPECT_FALSE(vm->opContinues);
    EXPECT_EQ(requestsTo(kApplyPath).size(), applies);
}

TEST_F(EffectJobTest, AFinishedJobWithoutAUsableResultIsAFailedCreation) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    vm->tappedIndex = indexOf(*vm, "oil");
    // Both setters have the same signature, so one loop can switch each fault on, apply, and
    // switch it off again. The first round therefore cannot affect the second.
    for (auto fault : {&devserver::AIPlatformService::setCompletionWithoutURL,
                       &devserver::AIPlatformService::setMalformedContext}) {
        log.names.clear();
        ((*platform_).*fault)(true);
        vm->applyEffect();
        ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        EXPECT_EQ(log.names, std::vector<std::string>{"error"});
        EXPECT_TRUE(vm->effectResults.empty());
        ((*platform_).*fault)(false);
    }
    // Each of the two rounds must log its own failed creation. The events are awaited because they
    // can arrive after the error state.
    ASSERT_TRUE(waitFor([&] { return failEvents().size() == 2; }));
    EXPECT_EQ(failEvents()[0].args["parameters"]["itemId"], "oil_light");
}

TEST_F(EffectJobTest, ATickBeforeTheApplyReplyDoesNotPollThePreviousImage) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    auto service = countingService();
    vm->webService = service;
    gateway_->setSilentGateway(true);
    vm->applyEffect();
    ASSERT_TRUE(time_.runUntil([&] { return log.has("gotEffectedImage") || vm->lastImageId.has_value(); }));
    ASSERT_TRUE(serverIdle());
    ASSERT_TRUE(pollOnce(service, 20));
    ASSERT_TRUE(log.has("gotEffectedImage"));
    // Kept to tell the finished job's id from the next one, since lastImageId holds it until the
    // new reply arrives.
    const auto first = *vm->lastImageId;

    // The next apply's reply is slow: its first tick finds only the first job's id.
    server_->addFault("POST", kApplyPath, devserver::Fault::delayBy(std::chrono::milliseconds(400)));
    log.names.clear();
    vm->tappedIndex = 2;
    vm->applyEffect();
    // The clock jumps the full 20 s at once, so the tick falls while the new apply's reply is
    // still held back.
    time_.advance(20);
    // The one request is the first job's poll. The early tick sends nothing and leaves fetchCount
    // at 0, so it does not use up one of the three polls.
    EXPECT_EQ(requestsTo(kStatePath).size(), 1u);
    EXPECT_EQ(vm->fetchCount, 0);
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId != first; }));
    ASSERT_TRUE(serverIdle());
    ASSERT_TRUE(pollOnce(service, 20));
    EXPECT_EQ(requestsTo(kStatePath).back().queryValue("image_id"), *vm->lastImageId);
    EXPECT_EQ(log.names, std::vector<std::string>{"gotEffectedImage"});
    // The second result is stored beside the first, as the two applies were for different effects.
    EXPECT_EQ(vm->effectResults.size(), 2u);
}

TEST_F(EffectJobTest, ACancelledApplyReachesNothing) {
    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    jobWithEffects(log, *vm);
    auto service = countingService();
    vm->webService = service;
    devserver::Hold reply;
    server_->addFault("POST", kApplyPath, devserver::Fault::holdUntilReleased(reply));
    vm->applyEffect();
    // Cancelled once the server has the request, before its reply.
    ASSERT_TRUE(time_.runUntil([&] { return reply.arrived() == 1; }));
    vm->cancelApply();
    // Cancelling ends the operation at once, without waiting for the request under way.
    EXPECT_FALSE(vm->opContinues);
    reply.release();
    // Waits until the late reply has really reached the client; otherwise the checks below could
    // pass merely because it was still on its way.
    ASSERT_TRUE(time_.runUntil([&] { return service->applyReplies == 1; }));
    ASSERT_TRUE(serverIdle());
    time_.runUntilIdle();
    // Spans four poll intervals of 20 s. A job still polling would have sent its three requests
    // and ended in a state by then.
    time_.advance(80);
    EXPECT_EQ(log.names, std::vector<std::string>{"gotEffects"});
    EXPECT_TRUE(requestsTo(kStatePath).empty());
    // This was the job's first apply, so an id here could only come from the reply that should
    // have been ignored.
    EXPECT_FALSE(vm->lastImageId);
}

TEST_F(EffectJobTest, APickedPhotoIsCappedAndStored) {
    // The library is shared by the whole process, so it is reset before and after the test to keep
    // this temporary folder from reaching others.
    photos::PhotoLibrary::resetShared();
    auto folder = dir_.path() / "Pictures";
    std::filesystem::create_directories(folder);
    photos::PhotoLibrary::shared().setFolder(folder);
    auto big = gfx::encodeJPEG(gfx::Image(gfx::Bitmap(3024, 4032, gfx::PixelLayout::rgb8)), 0.8);
    ASSERT_TRUE(big);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the library lists it.
    std::ofstream(folder / "big.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(big->data()), static_cast<std::streamsize>(big->size()));
    auto assets = photos::PhotoLibrary::shared().pickerImageAssets();
    ASSERT_EQ(assets.size(), 1u);

    auto vm = makeJob();
    StateLog<EditEffectViewState> log(*vm);
    // Emptied first, so that a photo found here afterwards can only be the loaded one.
    VestiroEditKeeper::shared().editOrgImg.set(std::nullopt);
    vm->loadImage(std::make_shared<photos::ItemProvider>(assets[0].localIdentifier));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    EXPECT_EQ(log.names, std::vector<std::string>{"imageLoaded"});
    auto stored = VestiroEditKeeper::shared().editOrgImg.get();
    ASSERT_TRUE(stored);
    // The 12,192,768 pixels of 3024 x 4032 come down to 999,364, just under a million, and the 3:4
    // shape is kept to within a pixel.
    EXPECT_EQ(stored->size(), (gfx::Size{866, 1154}));

    // The main loop hands the loaded photo on and goes on; it is resampled on the view model's queue.
    {
        VestiroEditKeeper::shared().editOrgImg.set(std::nullopt);
        // Holds the view model's queue, so the resampling cannot run until release. If the main
        // loop did the work, the idle run below would already publish a state and store a photo.
        dispatch::testing::QueueGate held(vm->imageWork);
        vm->takeLoadedImage(gfx::Image(gfx::Bitmap(3024, 4032, gfx::PixelLayout::rgb8)), nullptr);
        time_.runUntilIdle();
        EXPECT_EQ(log.names.size(), 1u) << "resampled on the main loop";
        EXPECT_FALSE(VestiroEditKeeper::shared().editOrgImg.get());
        held.release();
        ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 2; }, kServerWork));
        EXPECT_EQ(log.names.back(), "imageLoaded");
        ASSERT_TRUE(VestiroEditKeeper::shared().editOrgImg.get());
        EXPECT_EQ(VestiroEditKeeper::shared().editOrgImg.get()->size(), (gfx::Size{866, 1154}));
        // Drops the second imageLoaded, so the counts and the full list below go on from a single
        // entry.
        log.names.pop_back();
    }

    // A missing provider and an unknown asset must each publish one error. With the imageLoaded
    // already logged, that makes the three entries awaited below.
    vm->loadImage(nullptr);
    vm->loadImage(std::make_shared<photos::ItemProvider>("no-such-asset"));
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 3; }));
    EXPECT_EQ(log.names, (std::vector<std::string>{"imageLoaded", "imageLoadError", "imageLoadError"}));
    EXPECT_EQ(vm->imageLoadFailure, "The file could not be read.");

    // A photo of more pixels than can be opened says so.
    auto huge = gfx::testing::claimingSize(*big, 13200, 8800);
    std::ofstream(folder / "huge.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));
    std::string hugeId;
    // The folder now holds two photos, so the asset is found by its file name rather than by its
    // place in the list.
    for (const auto& asset : photos::PhotoLibrary::shared().pickerImageAssets())
        if (asset.originalFilename == "huge.jpg")
            hugeId = asset.localIdentifier;
    vm->loadImage(std::make_shared<photos::ItemProvider>(hugeId));
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 4; }));
    EXPECT_EQ(log.names.back(), "imageLoadError");
    // 13200 x 8800 is 116,160,000 pixels, hence the 116 in the message.
    EXPECT_NE(vm->imageLoadFailure.find("116 megapixels"), std::string::npos) << vm->imageLoadFailure;
    photos::PhotoLibrary::resetShared();
}

}  // namespace
