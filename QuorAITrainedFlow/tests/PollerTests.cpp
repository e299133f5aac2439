// The creating-job poller the launch screen and the home feed own.

#include "TrainedFixture.hpp"

#include "QuorAITrainedFlow/store/AITrainedResultAPI.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroPathType;
using Json = nlohmann::json;
using Keys = AITrainedFlowKeeper::Keys;

namespace {

// The record is built in memory and is not saved. Its pack name and collection stay absent, and
// its path may be absent too, which the search for a job to watch treats as a case of its own.
AIVestiroResultRef record(std::optional<std::string> path, ResultState state, std::string correlation) {
    auto r = std::make_shared<AIVestiroResult>(std::nullopt, std::nullopt, state);
    r->path = std::move(path);
    r->correlation = std::move(correlation);
    return r;
}

} // namespace

// pollService_ links the helpers: makePoller() installs a new one and tick() reads its answer
// count, so a test must make its poller before it ticks.
class PollerTest : public TrainedTest {
protected:
    // A job of the feature left creating by its creating screen, then a new
    // run of the application that reads the store again.
    std::string leaveJobCreating(VestiroPathType path, const char* collection) {
        setPath(path, collection);
        // The people live in a shared keeper, so a second call within one test would otherwise
        // upload the first call's selfie again.
        FaceSwapKeeper::shared().people.clear();
        pickSelfies(1);
        auto vm = makeVM();
        UploadStateLog log(*vm);
        EXPECT_TRUE(uploadAndCreate(*vm, log));
        // Dropping the shared store throws its memory away, so the poller made next finds the job
        // through what was written to disk. The view model still holds its own record, from which
        // the correlation is read below.
        AITrainedFlowKeeper::resetShared();
        return vm->currentResult && vm->currentResult->correlation ? *vm->currentResult->correlation : "";
    }

    // Each call replaces pollService_, so with two pollers in one test tick() counts the answers
    // of the later one.
    std::shared_ptr<AITrainedResultAPI> makePoller() {
        auto poller = std::make_shared<AITrainedResultAPI>();
        pollService_ = std::make_shared<RecordingService>(nullptr, 2, hosts());
        poller->webService = pollService_;
        return poller;
    }

    // Advances the clock by one interval and handles the answer of the check it sends.
    bool tick() {
        // Reading the count before the clock moves makes sure that an answer from an earlier check
        // cannot satisfy the wait below.
        const int before = pollService_->statusAnswers;
        time_.advance(AITrainedResultAPI::kPollInterval);
        bool answered = time_.runUntil([&] { return pollService_->statusAnswers > before; });
        settleStore();
        return answered;
    }

    std::shared_ptr<RecordingService> pollService_;
};

TEST_F(PollerTest, TheWatchedJobIsTheFirstCreatingOneWithAPath) {
    auto& keeper = AITrainedFlowKeeper::shared();
    auto poller = makePoller();
    EXPECT_FALSE(poller->findCreatingResult()) << "nothing stored";

    // The search stops at "b", the first creating record, and finds no path there. It does not go
    // on to "c" in the same list but turns to the videos, where "d" is found.
    keeper.avatarResults = AIVestiroResultList{record("aiAvatar", ResultState::endSuccess, "a"),
                                               record(std::nullopt, ResultState::creating, "b"),
                                               record("aiMix", ResultState::creating, "c")};
    keeper.animateDiffResults = AIVestiroResultList{record("aiMixVideo", ResultState::creating, "d")};
    EXPECT_EQ(poller->findCreatingResult(), "aiMixVideo") << "a first creating job without path ends its list";
    // Both sides are the same shared record, not equal copies, so a state the poller sets on its
    // job shows in the store's list as well.
    EXPECT_EQ(poller->creatingAIResult, keeper.animateDiffResults->front());

    // Both lists now offer a creating job with a path. "flux" is found before "aiMixVideo", so the
    // avatar list is searched first.
    keeper.avatarResults = AIVestiroResultList{record("flux", ResultState::creating, "e"),
                                               record("aiMix", ResultState::creating, "f")};
    EXPECT_EQ(poller->findCreatingResult(), "flux");
    EXPECT_EQ(poller->creatingAIResult->correlation, "e");

    keeper.avatarResults->front()->state = ResultState::endSuccess;
    // Uploading does not count as creating, so after these three changes neither list has a job
    // left to watch.
    keeper.avatarResults->back()->state = ResultState::uploading;
    keeper.animateDiffResults->front()->state = ResultState::endFailed;
    EXPECT_FALSE(poller->findCreatingResult());
    EXPECT_FALSE(poller->creatingAIResult) << "an earlier watched job is let go";

    // Having a result depends on the path of a stored record and not on its state: the video has
    // failed and still counts. The aiAvatar record went when the avatar list was replaced above.
    EXPECT_TRUE(poller->hasResult(VestiroPathType::aiMixVideo));
    EXPECT_TRUE(poller->hasResult(VestiroPathType::flux));
    EXPECT_FALSE(poller->hasResult(VestiroPathType::aiAvatar));
    keeper.animateDiffResults.reset();
    EXPECT_FALSE(poller->hasResult(VestiroPathType::aiMixVideo));
}

TEST_F(PollerTest, AnAvatarJobIsPolledUntilItsResultsAndProfileAreStored) {
    serveRemoteValues();
    // Holding the platform's jobs keeps this one unfinished at the first check, which must report
    // false. They are released further down, so that the next check finds results.
    holdJobs();
    const auto cid = leaveJobCreating(VestiroPathType::aiAvatar, "ai_avatar");
    ASSERT_FALSE(cid.empty());
    // The user has opened another feature's flow meanwhile.
    QuorVestiroCore::VestiroEventsKeeper::shared().path.set(VestiroPathType::aiMix);

    auto poller = makePoller();
    ASSERT_EQ(poller->findCreatingResult(), "aiAvatar");
    // Keeping each callback in order lets the test check how often the poller reported, not just
    // its last word.
    std::vector<bool> told;
    poller->startPolling("vestiro", [&](bool ready) { told.push_back(ready); });
    ASSERT_TRUE(time_.runUntil([&] { return !told.empty(); })) << "checked at once";
    EXPECT_EQ(told, std::vector<bool>{false}) << "ready to process is no result";
    auto asked = requestsTo(kStatePath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back().queryValue("correlation_id"), cid);
    EXPECT_EQ(asked.back().queryValue("operation_type"), "vestiro");

    holdJobs(false);
    // The platform has to finish before the clock moves. Otherwise the next check could still meet
    // an unfinished job and report a second false.
    ASSERT_TRUE(platform_->waitForIdle(cid, kServerWork));
    ASSERT_TRUE(tick());
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    // Letting the job go at completion is what makes the following tick find nothing to ask about
    // and end the timer.
    EXPECT_FALSE(poller->creatingAIResult);

    auto list = storedJson(Keys::avatarResults);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["state"], Json::parse(R"({"endSuccess":{}})"));
    ASSERT_TRUE(list[0]["results"].is_array() && !list[0]["results"].empty());
    auto profile = storedJson(Keys::vestiroAIProfile);
    // The profile is drawn from the finished record: the model and creation date are copied, and
    // the picture is the first URL of the first category.
    EXPECT_EQ(profile["modelId"], list[0]["modelId"]);
    EXPECT_EQ(profile["gender"], "female");
    EXPECT_EQ(profile["creationDate"], list[0]["creationDate"]);
    EXPECT_EQ(profile["profileUrl"], list[0]["results"][0]["image_urls"][0]);
    EXPECT_EQ(QuorVestiroCore::VestiroEventsKeeper::shared().path.get(), VestiroPathType::aiMix)
        << "the open flow keeps its feature";

    // The tick after the completion stops the timer without asking.
    const auto before = requestsTo(kStatePath).size();
    time_.advance(AITrainedResultAPI::kPollInterval);
    time_.runUntilIdle();
    EXPECT_EQ(requestsTo(kStatePath).size(), before);
    EXPECT_FALSE(poller->timerForCreation);
}

// Two jobs run one after the other against the same stored list. The failed one stays at index 0,
// so the second poller must pass over it to reach the new one at index 1.
TEST_F(PollerTest, AMixedVideoIsStoredWithTheVideosAndAFailedOneIsStoredFailedAndLetGo) {
    using Outcome = devserver::AIPlatformService::AvatarOutcome;
    serveRemoteValues();
    // A job the platform reports as failed has ended: stored so, asked no more.
    platform_->setAvatarOutcome(Outcome::error);
    const auto failed = leaveJobCreating(VestiroPathType::aiMixVideo, "mix_future_baby");
    ASSERT_TRUE(platform_->waitForIdle(failed, kServerWork));
    auto poller = makePoller();
    ASSERT_EQ(poller->findCreatingResult(), "aiMixVideo");
    std::vector<bool> told;
    poller->startPolling("ai-mix-video", [&](bool ready) { told.push_back(ready); });
    ASSERT_TRUE(time_.runUntil([&] { return !told.empty(); }));
    settleStore();
    // False here means that the job ended without results. The same value is reported for a job
    // still running, so the state and the released job are checked as well.
    EXPECT_EQ(told, std::vector<bool>{false}) << "no results stored";
    EXPECT_FALSE(poller->creatingAIResult);
    EXPECT_EQ(storedJson(Keys::animateDiffResults)[0]["state"], Json::parse(R"({"endFailed":{}})"));
    // A timer still asking would send more checks within three intervals. The count stays at 1,
    // the check made when polling began.
    time_.advance(AITrainedResultAPI::kPollInterval * 3);
    time_.runUntilIdle();
    EXPECT_EQ(requestsTo(kStatePath).size(), 1u);
    EXPECT_FALSE(poller->timerForCreation);

    // A finished mixed video replaces its entry among the videos; no profile.
    platform_->setAvatarOutcome(Outcome::completed);
    const auto done = leaveJobCreating(VestiroPathType::aiMixVideo, "mix_future_baby");
    ASSERT_TRUE(platform_->waitForIdle(done, kServerWork));
    auto second = makePoller();
    ASSERT_EQ(second->findCreatingResult(), "aiMixVideo");
    ASSERT_EQ(second->creatingAIResult->correlation, done);
    std::vector<bool> secondTold;
    second->startPolling("ai-mix-video", [&](bool ready) { secondTold.push_back(ready); });
    ASSERT_TRUE(time_.runUntil([&] { return !secondTold.empty(); }));
    EXPECT_EQ(secondTold, std::vector<bool>{true});
    auto videos = storedJson(Keys::animateDiffResults);
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(videos[1]["correlation"], done);
    EXPECT_EQ(videos[1]["state"], Json::parse(R"({"endSuccess":{}})"));
    EXPECT_TRUE(videos[1]["results"][0].contains("video_url"));
    // "<missing>" means that the avatar list was not written at all, which differs from a stored
    // "null" or "[]".
    EXPECT_EQ(stored(Keys::avatarResults), "<missing>");
    EXPECT_EQ(stored(Keys::vestiroAIProfile), "<missing>");
    // After a completion the timer lives on until its next tick, so it is stopped by hand before
    // the loop is drained.
    second->stopPolling();
    time_.runUntilIdle();
}

// A service that kept nothing over a restart answers 404 for the job: it has
// ended. A server error passes, and the job stays watched until the service
// says something lasting.
TEST_F(PollerTest, AJobTheServiceNoLongerKnowsIsStoredFailedAndLetGoWhileAServerErrorKeepsItWatched) {
    auto& keeper = AITrainedFlowKeeper::shared();
    auto job = record("aiAvatar", ResultState::creating, "never-seen-by-this-server");
    keeper.avatarResults = AIVestiroResultList{job};
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    // The fault answers the first check with 503. The check sent by tick() further down reaches
    // the service itself, which has no job under this correlation.
    server_->addFault("GET", kStatePath, devserver::Fault::respond(503, R"({"error":{"message":"busy"}})"));
    auto poller = makePoller();
    ASSERT_EQ(poller->findCreatingResult(), "aiAvatar");
    std::vector<bool> told;
    poller->startPolling("vestiro", [&](bool ready) { told.push_back(ready); });
    // The wait is on the service's answer count because a server error calls no callback, and
    // waiting on told would not end.
    ASSERT_TRUE(time_.runUntil([&] { return pollService_->statusAnswers == 1; }, kServerWork));
    time_.runUntilIdle();
    EXPECT_EQ(poller->creatingAIResult, job) << "a server error passes";
    EXPECT_EQ(job->state, ResultState::creating);
    EXPECT_TRUE(told.empty());

    ASSERT_TRUE(tick());
    EXPECT_FALSE(poller->creatingAIResult);
    // The local pointer shows the change because the store, the poller and the test share one
    // record.
    EXPECT_EQ(job->state, ResultState::endFailed);
    EXPECT_EQ(storedJson(Keys::avatarResults)[0]["state"], Json::parse(R"({"endFailed":{}})"));
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_FALSE(poller->findCreatingResult()) << "nothing left to watch";
    const auto asked = requestsTo(kStatePath).size();
    time_.advance(AITrainedResultAPI::kPollInterval * 3);
    time_.runUntilIdle();
    EXPECT_EQ(requestsTo(kStatePath).size(), asked);
    EXPECT_FALSE(poller->timerForCreation);
}
