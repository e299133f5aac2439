// The face-illusion job: the custom effect from the remote configuration,
// the prompt sent only with it, prompts refused for their content, apply
// failures, polling from 10 seconds after the reply and a cancel before it.

#include "QuorAIEditorFlow/IllusionJob/EditIllusionVM.hpp"
#include "QuorAIEditorFlow/tests/JobFixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorAIEditorFlow;
using namespace QuorAIEditorFlow::testing;
using QuorVestiroCore::IllusionCustomPrompt;
using QuorVestiroCore::VestiroLambdaSubState;
using QuorVestiroCore::VestiroSessionKeeper;
using Json = nlohmann::json;

class IllusionJobTest : public JobTest {
protected:
    std::shared_ptr<EditIllusionVM> makeJob() {
        auto vm = std::make_shared<EditIllusionVM>();
        vm->bind();
        return vm;
    }
    // A failed assertion here returns from this helper only, and the calling test carries on.
    void waitForEffects(EditIllusionVM& vm, StateLog<EditIllusionViewState>& log) {
        vm.requestUploadUrl();
        ASSERT_TRUE(time_.runUntil([&] { return log.has("gotEffects"); }));
    }
    // Looks effects up by id because their positions shift by one when the custom effect is at the
    // front.
    int indexOf(const EditIllusionVM& vm, const std::string& id) {
        for (std::size_t i = 0; i < vm.effects.size(); ++i)
            if (vm.effects[i].id == id)
                return static_cast<int>(i);
        return -1;
    }
    // Applies the tapped effect and waits for the state it ends in.
    std::string applyAndWait(EditIllusionVM& vm, StateLog<EditIllusionViewState>& log) {
        // Earlier states are dropped first, so the front entry is the first state published by
        // this apply.
        log.names.clear();
        vm.applyEffect();
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. On a
        // timeout the failure is recorded and an empty string is returned.
        EXPECT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        return log.names.empty() ? "" : log.names.front();
    }
};

TEST_F(IllusionJobTest, TheCustomEffectFollowsTheRemoteConfiguration) {
    struct Case {
        const char* name;
        std::optional<IllusionCustomPrompt> config;
        std::optional<std::string> firstId;
        std::size_t count;
    };
    // The list holds four effects of its own, starting with spiral. The custom one makes five, and
    // only an explicit hidden setting leaves it out: without a configuration it is still inserted,
    // but has no id.
    const Case cases[] = {
        {"no configuration", std::nullopt, std::nullopt, 5},
        {"visible", IllusionCustomPrompt{true, "custom_prompt", "custom_prompt_default"}, "custom_prompt", 5},
        {"hidden", IllusionCustomPrompt{false, "custom_prompt", "custom_prompt_default"}, "spiral", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keeper is shared by the whole process, so each case sets its value before the job is
        // made, including the empty one.
        VestiroSessionKeeper::shared().custom_prompt_config.set(c.config);
        auto vm = makeJob();
        StateLog<EditIllusionViewState> log(*vm);
        vm->handleSubState(VestiroLambdaSubState::EFFECTS_STATIC);
        // Inserted once: a second list event is ignored.
        vm->handleSubState(VestiroLambdaSubState::EFFECTS_STATIC);
        EXPECT_EQ(log.names, std::vector<std::string>{"gotEffects"});
        ASSERT_EQ(vm->effects.size(), c.count);
        EXPECT_EQ(vm->effects[0].id, c.firstId);
        if (c.config && c.config->visible) {
            EXPECT_EQ(vm->effects[0].name, "Custom");
            EXPECT_EQ(vm->effects[0].thumbnail, EditIllusionVM::kCustomEffectThumbnail);
            EXPECT_EQ(vm->effects[0].variants->at(0).id, "custom_prompt_default");
        }
        if (!c.config) {
            // Without an id the custom effect cannot be applied: nothing is sent or published.
            vm->aiEffectResponse = QuorVestiroCore::AIEffectResponse{{"cid", "http://127.0.0.1:1/u"}};
            vm->applyEffect();
            // Gives a wrongly sent request the chance to go out before the checks that nothing
            // happened.
            time_.runUntilIdle();
            // The one entry is the gotEffects from the list event above.
            EXPECT_EQ(log.names.size(), 1u);
            EXPECT_FALSE(vm->opContinues);
            EXPECT_TRUE(requestsTo(kApplyPath).empty());
        }
    }
}

TEST_F(IllusionJobTest, ThePromptGoesOnlyWithTheCustomEffectAndDeniedWordsAreRefused) {
    VestiroSessionKeeper::shared().custom_prompt_config.set(
        IllusionCustomPrompt{true, "custom_prompt", "custom_prompt_default"});
    auto vm = makeJob();
    StateLog<EditIllusionViewState> log(*vm);
    waitForEffects(*vm, log);
    auto sign = Json::parse(requestsTo(kSignedUrlPath).at(0).body);
    EXPECT_EQ(sign["operation_type"], "sd-inference-qrcode");
    ASSERT_EQ(vm->effects.size(), 5u);
    // Index 0 is used for the custom effect from here on, so the test stops if another effect is
    // there.
    ASSERT_EQ(vm->effects[0].id, "custom_prompt");

    vm->tappedIndex = 0;
    vm->customPrompt = "a spiral staircase";
    EXPECT_EQ(applyAndWait(*vm, log), "gotEffectedImage");
    auto custom = Json::parse(requestsTo(kApplyPath).back().body);
    EXPECT_EQ(custom["prompt"], "a spiral staircase");
    EXPECT_EQ(custom["effect_id"], "custom_prompt");
    EXPECT_EQ(custom["operation_type"], "sd-inference-qrcode");
    EXPECT_FALSE(custom.contains("skin_color"));

    // customPrompt still holds the staircase text, so its absence from the next body shows that
    // the chosen effect decides, not whether a prompt is set.
    vm->tappedIndex = indexOf(*vm, "rings");
    EXPECT_EQ(applyAndWait(*vm, log), "gotEffectedImage");
    EXPECT_FALSE(Json::parse(requestsTo(kApplyPath).back().body).contains("prompt"));
    EXPECT_EQ(vm->effectResults.size(), 2u);

    vm->tappedIndex = 0;
    vm->customPrompt = "Blood moon rising";
    EXPECT_EQ(applyAndWait(*vm, log), "promptViolation");
    // The refusal must end the operation, since the same job is applied again below.
    EXPECT_FALSE(vm->opContinues);

    // A refused apply is an error whatever its status, with the fail event.
    vm->customPrompt = "waves";
    server_->addFault("POST", kApplyPath, devserver::Fault::respond(403, R"({"error":{"message":"Not in this region."}})"));
    EXPECT_EQ(applyAndWait(*vm, log), "error");
    // The event reaches the server separately from the state change, so it is waited for instead
    // of read at once.
    ASSERT_TRUE(waitFor([&] { return !events("app", "creationFinished").empty(); }));
    auto failed = events("app", "creationFinished").back();
    EXPECT_EQ(failed.args["parameters"]["result"], "fail");
    // The event names the effect's variant, not the effect id custom_prompt that the apply request
    // carries.
    EXPECT_EQ(failed.args["parameters"]["itemId"], "custom_prompt_default");

    struct Reply {
        const char* body;
        const char* state;
    };
    // These replies have status 200, so the outcome comes from the body: a plain FAILURE is an
    // error, and the violation sub-state turns it into promptViolation.
    for (auto [body, state] : {Reply{R"({"data":{"state":"FAILURE"}})", "error"},
                               Reply{R"({"data":{"state":"FAILURE","sub_state":"VIOLATING_CONTENT_ERROR"}})",
                                     "promptViolation"},
                               Reply{R"({"data":{}})", "error"}}) {
        SCOPED_TRACE(body);
        server_->addFault("POST", kApplyPath, devserver::Fault::respond(200, body));
        if (std::string(body) == R"({"data":{}})") {
            // No image id: polling still starts 10 s later and its first tick ends the job.
            log.names.clear();
            // With no image id to wait for, the counting service is what tells that the reply has
            // arrived.
            auto service = countingService();
            vm->webService = service;
            vm->applyEffect();
            ASSERT_TRUE(time_.runUntil([&] { return service->applyReplies == 1; }));
            time_.runUntilIdle();
            EXPECT_FALSE(vm->lastImageId);
            // The 10-second delay plus one 20-second interval reaches the first tick, which
            // publishes the error.
            time_.advance(30);
            EXPECT_EQ(log.names, std::vector<std::string>{state});
        } else {
            EXPECT_EQ(applyAndWait(*vm, log), state);
        }
    }
}

TEST_F(IllusionJobTest, PollsGoOutThirtyFiftyAndSeventySecondsAfterTheReply) {
    auto vm = makeJob();
    StateLog<EditIllusionViewState> log(*vm);
    waitForEffects(*vm, log);
    auto service = countingService();
    vm->webService = service;
    // A silent gateway and held results leave the job to its polls, none of which finds a finished
    // image.
    gateway_->setSilentGateway(true);
    platform_->setHoldEffectResults(true);
    vm->tappedIndex = indexOf(*vm, "waves");
    log.names.clear();
    vm->applyEffect();
    // The timer does not exist yet, because the delay before polling counts from the reply and not
    // from the tap.
    EXPECT_FALSE(vm->fetchTimer);
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    // Stops just short of the first poll at 10 + 20 = 30 seconds; the next step of 0.1 crosses it.
    time_.advance(29.9);
    EXPECT_TRUE(requestsTo(kStatePath).empty());
    ASSERT_TRUE(pollOnce(service, 0.1));
    ASSERT_TRUE(pollOnce(service, 20));
    EXPECT_TRUE(log.names.empty());
    // Two polls without a result publish nothing; the third, at 70 seconds, gives up with an
    // error.
    ASSERT_TRUE(pollOnce(service, 20));
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    auto polls = requestsTo(kStatePath);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].queryValue("operation_type"), "sd-inference-qrcode");

    // A failed poll ends the job without the fail event.
    const auto failedBefore = events("app", "creationFinished").size();
    log.names.clear();
    const auto previous = vm->lastImageId;
    vm->applyEffect();
    // The id of the first apply may still be set, so the wait is for a different one. Otherwise
    // the clock could be advanced before the new reply.
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId && vm->lastImageId != previous; }));
    server_->addFault("GET", kStatePath, devserver::Fault::respond(500, R"({"error":{"message":"down"}})"));
    // Covers the delayed start, so the 20 seconds that follow end at the first poll, which meets
    // the fault added above.
    time_.advance(10);
    ASSERT_TRUE(pollOnce(service, 20));
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    EXPECT_EQ(events("app", "creationFinished").size(), failedBefore);
}

TEST_F(IllusionJobTest, ACancelBeforeTheDelayedStartDropsIt) {
    auto vm = makeJob();
    StateLog<EditIllusionViewState> log(*vm);
    waitForEffects(*vm, log);
    gateway_->setSilentGateway(true);
    vm->tappedIndex = indexOf(*vm, "checkers");
    log.names.clear();
    vm->applyEffect();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    // Five seconds after the reply falls inside the 10-second delay, when polling is scheduled but
    // has not begun.
    time_.advance(5);
    vm->cancelApply();
    // Well past 30, 50 and 70 seconds, when the polls would have gone out if the cancel had not
    // dropped the start.
    time_.advance(120);
    EXPECT_TRUE(log.names.empty());
    // Accepts either a timer that was never made or one that has been invalidated.
    EXPECT_FALSE(vm->fetchTimer && vm->fetchTimer->isValid());
    EXPECT_TRUE(requestsTo(kStatePath).empty());
}

}  // namespace
