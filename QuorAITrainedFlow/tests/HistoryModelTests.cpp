// The history's model: what it lists, the videos it makes, how it reads the
// status of the job in creation (strict and lenient kinds, jobs ageing out,
// a finished job stored), and the cancel request.

#include "HistoryFixture.hpp"
#include "StoreSupport.hpp"

#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "dispatch/Testing.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::AIResultResponse;
using QuorVestiroCore::VestiroPathType;
using Keys = AITrainedFlowKeeper::Keys;

namespace {

// Answers every status request with one canned reply (or a service error).
class CannedService : public QuorVestiroCore::QuorAIService {
public:
    using QuorAIService::QuorAIService;
    // Runs the completion before returning, so there is no task to hand back and no request
    // reaches the server. With no answer set it completes with a service error.
    QuorUtils::RequestTask fetchResult(const QuorVestiroCore::VestiroResultParams& params,
                                       Completion<AIResultResponse> completion) override {
        asked.push_back(params.operation_type + " " + params.correlation_id);
        if (answer)
            completion(QuorUtils::RequestOutcome<AIResultResponse>{*answer, std::nullopt});
        else
            completion(QuorUtils::RequestOutcome<AIResultResponse>{
                std::unexpected(QuorUtils::ServiceError::generalError("down")), std::nullopt});
        return nullptr;
    }
    // Decodes the text as a response, so tests can write replies as JSON. A failed assertion
    // leaves this function only, with the earlier answer still in place.
    void reply(const std::string& json) {
        auto decoded = core::JSONDecoder().decode<AIResultResponse>(json);
        ASSERT_TRUE(decoded) << json;
        answer = *decoded;
    }
    // One entry per status request, operation type and correlation joined by a space, such as
    // "flux-lora new".
    std::vector<std::string> asked;
    std::optional<AIResultResponse> answer;
};

// Writes the reply by hand. For SUCCESS, IN_PROGRESS and no content the result is
// {"data":{"process":{"correlation_id":"c","state":"SUCCESS","sub_state":"IN_PROGRESS"}}}. The
// correlation is "c" whichever job asks. Content, when wanted, sits beside the process and has an
// empty image_urls but one entry in images.
std::string answer(const char* state, const char* subState, bool content) {
    std::string data = R"({"data":{"process":{"correlation_id":"c","state":")" + std::string(state) +
                       R"(","sub_state":")" + subState + "\"}";
    if (content)
        data += R"(,"content":[{"prompt_id":"p1","image_urls":[],"images":[{"image_url":"http://h/first.jpg"}]}])";
    return data + "}}";
}

// Keeps the list's order, and shows a missing correlation as "-" so that it still takes up a place
// in comparisons.
std::vector<std::string> correlations(const AIVestiroResultList& list) {
    std::vector<std::string> out;
    for (const auto& r : list)
        out.push_back(r->correlation.value_or("-"));
    return out;
}

} // namespace

// Adds a model wired to canned replies and a recorder of its published states. Tests that need the
// server's own answers build the model themselves with a plain QuorAIService and leave makeVM
// aside.
class HistoryModelTest : public HistoryTest {
protected:
    // Replaces canned_ with a new service that has no answer and an empty log, so reply() has to
    // be called after this, not before.
    std::shared_ptr<HistoryVM> makeVM() {
        auto vm = std::make_shared<HistoryVM>();
        canned_ = std::make_shared<CannedService>(nullptr, 2, hosts());
        vm->webService = canned_;
        return vm;
    }
    // One check of the watched jobs, its answer handled on the main queue.
    void checkOnce(HistoryVM& vm) {
        vm.checkCreatingResults();
        // The canned completion has already run by now, but the model handles the answer on the
        // main queue, so the queue is drained before the store is settled.
        driver.runUntilIdle();
        settleStore();
    }
    // The names of the states the model publishes, from now on.
    void record(HistoryVM& vm) {
        // States of another type fail the cast and are skipped. Call it before the action under
        // test, as what was published earlier may not be seen.
        vm.state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& s) {
            if (auto v = dynamic_cast<const QuorVestiroCore::EnumViewState<HistoryViewState>*>(s.get()))
                names_.push_back(std::string(toString(v->value)));
        }).store(bag_);
    }
    std::shared_ptr<CannedService> canned_;
    std::vector<std::string> names_;
    // Declared last and so destroyed first, which ends the subscription before names_, which it
    // writes to, is gone.
    rx::DisposeBag bag_;
};

TEST_F(HistoryModelTest, LoadingListsCreatingFinishedAndFailedJobsNewestFirstAndWatchesAPictureJobFirst) {
    auto vm = makeVM();
    vm->loadResults();
    vm->checkCreatingResults();
    EXPECT_TRUE(vm->avatarResults.empty());
    EXPECT_FALSE(vm->creatingAvatarResult || vm->creatingAnimateDiffResult);
    EXPECT_TRUE(canned_->asked.empty()) << "an empty store asks nothing";

    auto& keeper = AITrainedFlowKeeper::shared();
    // Sorted by date this gives failed 800, new 500, then old and tie, both 100, in their stored
    // order, and the undated job at the end. The uploading job is left out although its 900 is the
    // newest.
    keeper.avatarResults = AIVestiroResultList{
        job("aiAvatar", ResultState::endSuccess, "old", 100), job("aiMix", ResultState::uploading, "up", 900),
        job("flux", ResultState::creating, "new", 500), job("faceSwapRoop", ResultState::endFailed, "failed", 800),
        job("aiAvatar", ResultState::endSuccess, "undated"), job("aiMix", ResultState::endSuccess, "tie", 100)};
    // Also creating, so it would be watched if the picture job "new" did not come first.
    keeper.animateDiffResults = AIVestiroResultList{job("animateDiff", ResultState::creating, "video", 50)};
    vm->loadResults();
    EXPECT_EQ(correlations(vm->avatarResults), (std::vector<std::string>{"failed", "new", "old", "tie", "undated"}));
    ASSERT_TRUE(vm->creatingAvatarResult);
    EXPECT_EQ(vm->creatingAvatarResult->correlation, "new");
    EXPECT_FALSE(vm->creatingAnimateDiffResult) << "only the picture job is watched";
    vm->checkCreatingResults();
    // The path "flux" is asked about under the operation type "flux-lora".
    EXPECT_EQ(canned_->asked, (std::vector<std::string>{"flux-lora new"}));

    // With no picture job creating, the video job is watched; the picture
    // reference stays as it was, but its job has ended and is not asked about.
    keeper.avatarResults->at(2)->state = ResultState::endSuccess;
    // Index 2 is "new" in the store's own order, not in the sorted list, where it comes second.
    // The model's reference sees the changed state too, which is why the check below passes the
    // job over.
    vm->loadResults();
    ASSERT_TRUE(vm->creatingAnimateDiffResult);
    EXPECT_EQ(vm->creatingAvatarResult->correlation, "new");
    // The service is the same as before, so its log still holds the earlier picture request.
    canned_->asked.clear();
    vm->checkCreatingResults();
    EXPECT_EQ(canned_->asked, (std::vector<std::string>{"animate-diff video"}));
}

// The first list that is present decides, even when it is empty; an empty list does not pass the
// choice on to the next one. The entries of that list then give one video apiece.
TEST_F(HistoryModelTest, VideosComeFromTheFirstListAJobHas) {
    using QuorVestiroCore::AIVestiroCategory;
    auto category = [](std::optional<std::string> video, std::optional<std::vector<std::string>> images) {
        AIVestiroCategory c;
        c.video_url = std::move(video);
        c.image_urls = std::move(images);
        return c;
    };
    struct Case {
        const char* name;
        // Changes a finished animateDiff job that the loop below has prepared, so a case states
        // only what differs from it.
        std::function<void(AIVestiroResult&)> fill;
        std::vector<std::optional<std::string>> urls;
    };
    const std::vector<Case> cases{
        {"empty results", [](auto& j) { j.results.emplace(); }, {}},
        {"empty animate selections before three avatar selections",
         [](auto& j) {
             // Present but empty, this list wins over the three avatar selections, so the outcome
             // is no videos and not three.
             j.animateSelections.emplace();
             j.avatarSelections.emplace(3);
         },
         {}},
        {"running, two selections", [](auto& j) { j.animateSelections.emplace(2); }, {std::nullopt, std::nullopt}},
        {"mixed video", [&](auto& j) {
             // A mixed video takes its address from video_url, so the still image in image_urls
             // must not show up.
             j.path = "aiMixVideo";
             j.results = std::vector{category("http://h/mix.mp4", std::vector<std::string>{"http://h/still.jpg"})};
         },
         {"http://h/mix.mp4"}},
        {"animated video, three categories", [&](auto& j) {
             // Here the address is the first entry of image_urls: a.mp4 is taken and "x" ignored.
             // The third category has no entry, yet still yields a video, without an address, so
             // three categories give three videos.
             j.results = std::vector{category(std::nullopt, std::vector<std::string>{"http://h/a.mp4", "x"}),
                                     category(std::nullopt, std::vector<std::string>{"http://h/b.mp4"}),
                                     category(std::nullopt, std::vector<std::string>{})};
         },
         {"http://h/a.mp4", "http://h/b.mp4", std::nullopt}},
    };
    auto vm = makeVM();
    for (const auto& c : cases) {
        auto video = job("animateDiff", ResultState::endSuccess, "v", 10);
        // An arbitrary number that lets the loop below tell that the job's estimate was carried
        // over to its videos.
        video->estimatedComplitionDate = 99;
        c.fill(*video);
        // Set directly, so building the videos is tested apart from loading and sorting.
        vm->animateDiffResults = {video};
        vm->buildAnimateDiffVideos();
        std::vector<std::optional<std::string>> urls;
        for (const auto& v : vm->animateDiffVideos) {
            urls.push_back(v->urlStr);
            EXPECT_EQ(v->correlation, "v");
            EXPECT_EQ(v->estimatedComplitionDate, 99);
            EXPECT_EQ(v->state, ResultState::endSuccess);
        }
        EXPECT_EQ(urls, c.urls) << c.name;
    }
}

TEST_F(HistoryModelTest, StrictKindsAgeOutOnUnfinishedAnswersWhileLenientOnesIgnoreThem) {
    // Old enough for a strict kind to be dropped, while the job of 60 seconds further down is
    // young enough to stay.
    const double threeHoursAgo = now() - 3 * 3600;
    struct Case {
        const char* path;
        std::string reply;
        bool removed;
    };
    // In these cases aiAvatar and flux are strict, faceSwapRoop and aiMix lenient. A completed
    // sub-state without content counts as unfinished too: the aiAvatar job leaves and the aiMix
    // job stays. A reply with no process at all removes the old flux job, whereas an ERROR keeps
    // it, marked as failed.
    const std::vector<Case> cases{
        {"aiAvatar", answer("SUCCESS", "IN_PROGRESS", false), true},
        {"faceSwapRoop", answer("SUCCESS", "IN_PROGRESS", false), false},
        {"aiMix", answer("SUCCESS", "AI_MIX_IMAGES_PROCESS_COMPLETED", false), false},
        {"aiAvatar", answer("SUCCESS", "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED", false), true},
        // A job the service failed has ended: it stays, failed.
        {"flux", answer("ERROR", "IN_PROGRESS", false), false},
        {"faceSwapRoop", answer("FAILURE", "IN_PROGRESS", true), false},
        {"flux", R"({"data":{}})", true},
    };
    for (const auto& c : cases) {
        auto& keeper = AITrainedFlowKeeper::shared();
        // The second job is finished and far older than the first. It must survive each case,
        // which shows that ageing out touches the watched job and not old jobs in general.
        keeper.avatarResults = AIVestiroResultList{job(c.path, ResultState::creating, "old", threeHoursAgo),
                                                   job("aiAvatar", ResultState::endSuccess, "kept", 10)};
        // Saved up front so that the stored count starts at two, and a count of one later can only
        // come from a removal that was saved as well.
        keeper.saveResults(keeper.avatarResults, Keys::avatarResults);
        auto vm = makeVM();
        vm->loadResults();
        canned_->reply(c.reply);
        checkOnce(*vm);
        const auto expected = c.removed ? std::vector<std::string>{"kept"} : std::vector<std::string>{"old", "kept"};
        EXPECT_EQ(correlations(*keeper.avatarResults), expected) << c.path << " " << c.reply;
        // Worked out from the reply's text: a state is named and it is not SUCCESS. The empty
        // {"data":{}} contains neither word, so it does not count as failed.
        const bool failed = c.reply.find("\"SUCCESS\"") == std::string::npos && c.reply.find("state") != std::string::npos;
        if (!c.removed) {
            EXPECT_EQ(keeper.avatarResults->front()->state, failed ? ResultState::endFailed : ResultState::creating)
                << c.path << " " << c.reply;
        }
        EXPECT_EQ(stored(Keys::avatarResults).size(), expected.size()) << c.path << " " << c.reply;
        // The check alters the keeper's list alone, so the model still shows both jobs even when
        // "old" has left the store.
        EXPECT_EQ(vm->avatarResults.size(), 2u) << "the model's list waits for the next load";
    }

    // A young job stays while running; an undated one leaves at the first answer.
    auto& keeper = AITrainedFlowKeeper::shared();
    // The last case left just the finished "kept" job among the pictures, so nothing there is
    // creating and the video job gets watched.
    keeper.animateDiffResults = AIVestiroResultList{job("animateDiff", ResultState::creating, "young", now() - 60)};
    auto vm = makeVM();
    vm->loadResults();
    canned_->reply(answer("SUCCESS", "IN_PROGRESS", false));
    checkOnce(*vm);
    EXPECT_EQ(keeper.animateDiffResults->size(), 1u);
    keeper.animateDiffResults = AIVestiroResultList{job("animateDiff", ResultState::creating, std::nullopt)};
    // Without picture jobs the undated video is again the one to watch.
    keeper.avatarResults.reset();
    vm = makeVM();
    vm->loadResults();
    canned_->reply(answer("SUCCESS", "ANIMATE_DIFF_READY_TO_PROCESS", false));
    vm->checkCreatingResults();
    EXPECT_TRUE(canned_->asked.empty()) << "a job without correlation is not asked about";
    // Called directly because the check above stops at the missing correlation and never gets as
    // far as handling an answer.
    vm->markCreatingResult(ResultState::creating, false);
    EXPECT_TRUE(keeper.animateDiffResults->empty()) << "two missing correlations are the same job";

    // A service error changes nothing.
    keeper.avatarResults = AIVestiroResultList{job("aiAvatar", ResultState::creating, "old", threeHoursAgo)};
    vm = makeVM();
    vm->loadResults();
    // An unset answer makes the canned service report an error.
    canned_->answer.reset();
    checkOnce(*vm);
    // An aiAvatar job of this age was removed above on an unfinished answer, so its survival here
    // is due to the error alone.
    EXPECT_EQ(keeper.avatarResults->size(), 1u);
}

TEST_F(HistoryModelTest, AFinishedAvatarJobIsStoredWithItsProfileAndPublished) {
    auto& keeper = AITrainedFlowKeeper::shared();
    auto running = job("aiAvatar", ResultState::creating, "c", now() - 600);
    // These three fields are not in the reply; the collection and model id expected below can only
    // come from the job itself.
    running->collection = "portraits";
    running->gender = "female";
    running->modelId = "model-7";
    keeper.avatarResults = AIVestiroResultList{running};
    auto vm = makeVM();
    record(*vm);
    // The model takes its reference to the job here, before the store is emptied, and so can still
    // put the job back once the results arrive.
    vm->loadResults();
    // The job aged out of the store while it ran: its results bring it back.
    keeper.avatarResults->clear();
    canned_->reply(answer("SUCCESS", "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED", true));
    checkOnce(*vm);
    // Recording began before the load, so the exact match also shows that loading published no
    // history state of its own.
    EXPECT_EQ(names_, (std::vector<std::string>{"creationAvatarCompleted"}));
    ASSERT_EQ(keeper.avatarResults->size(), 1u);
    EXPECT_EQ(keeper.avatarResults->front()->state, ResultState::endSuccess);
    // The outermost braces make an array and the next ones its single object, matching the shape
    // that stored() returns.
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", "c"}, {"state", "endSuccess"}}}));
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    EXPECT_EQ(events.path.get(), VestiroPathType::aiAvatar);
    EXPECT_EQ(events.collection.get(), "portraits");
    EXPECT_EQ(FaceSwapKeeper::shared().collection, "portraits");
    const auto& profile = keeper.vestiroAIProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileUrl, "http://h/first.jpg") << "the first image when image_urls is empty";
    EXPECT_EQ(profile->modelId, "model-7");
    // Read through a new keeper, so the profile was saved and is not merely held in the shared
    // keeper's memory.
    EXPECT_EQ(AITrainedFlowKeeper().loadProfile(Keys::vestiroAIProfile), profile);
}

TEST_F(HistoryModelTest, AFaceSwapJobHeldOnTheServerFinishesWhenTheServerIsDone) {
    // Set before the job starts, as otherwise it could be finished by the time of the first check.
    platform_->setHoldAvatarJobs(true);
    const auto cid = startFaceSwapJob();
    ASSERT_FALSE(cid.empty());
    auto& keeper = AITrainedFlowKeeper::shared();
    keeper.avatarResults = AIVestiroResultList{job("faceSwapRoop", ResultState::creating, cid, now())};
    // Built without makeVM because the answers have to come from the server here.
    auto vm = std::make_shared<HistoryVM>();
    vm->webService = std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2, hosts());
    record(*vm);
    vm->loadResults();
    auto check = [&] {
        // Counting first makes the wait below look for a new request; on the second check the
        // first one is still in the server's list.
        const auto before = requestsTo(kStateFetchPath).size();
        vm->checkCreatingResults();
        ASSERT_TRUE(driver.time().runUntil([&] { return requestsTo(kStateFetchPath).size() > before; }));
        // The wait ends as soon as the request is seen at the server, when the reply may still be
        // on its way. This time lets it arrive and be handled.
        driver.advance(0.5);
        driver.runUntilIdle();
    };
    check();
    EXPECT_EQ(requestsTo(kStateFetchPath).back().queryValue("operation_type"), "face-swap-image");
    EXPECT_TRUE(names_.empty());
    EXPECT_EQ(keeper.avatarResults->front()->state, ResultState::creating);

    platform_->setHoldAvatarJobs(false);
    // Letting go does not finish the job at once. Waiting for it makes sure the second check meets
    // a finished job and not one still at work.
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
    check();
    // Waits for the published state and not for a fixed time, since a finished answer may take
    // longer to handle.
    ASSERT_TRUE(driver.time().runUntil([&] { return !names_.empty(); }));
    EXPECT_EQ(names_, (std::vector<std::string>{"creationAvatarCompleted"}));
    const auto& finished = keeper.avatarResults->front();
    EXPECT_EQ(finished->state, ResultState::endSuccess);
    ASSERT_TRUE(finished->results && !finished->results->empty());
    EXPECT_FALSE(keeper.vestiroAIProfile()) << "only an avatar job leaves a profile";
}

// A job the server failed has ended, young or old: it stays, stored failed.
TEST_F(HistoryModelTest, AJobTheServerFailsIsStoredFailedAtItsFirstAnswer) {
    // Has to be set before the job is started for it to end in failure.
    platform_->setFailAvatarJobs(true);
    const auto cid = startFaceSwapJob();
    ASSERT_FALSE(cid.empty());
    // The job has failed before the model first asks, so the very first answer already reports it.
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
    auto& keeper = AITrainedFlowKeeper::shared();
    // One minute and three hours, either side of the age that matters to unfinished strict jobs.
    // The same server job serves both rounds, with the list and the model made anew.
    for (double age : {60.0, 3 * 3600.0}) {
        keeper.avatarResults = AIVestiroResultList{job("faceSwapRoop", ResultState::creating, cid, now() - age)};
        // Stored as creating first, so the endFailed read back below proves that the change was
        // saved over it.
        keeper.saveResults(keeper.avatarResults, Keys::avatarResults);
        auto vm = std::make_shared<HistoryVM>();
        vm->webService = std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2, hosts());
        vm->loadResults();
        vm->checkCreatingResults();
        EXPECT_TRUE(driver.time().runUntil([&] { return keeper.avatarResults->front()->state == ResultState::endFailed; }))
            << age;
        // The loop above stops when the state changes in memory; the remaining work gets time to
        // finish before the stored copy is read.
        driver.advance(0.5);
        driver.runUntilIdle();
        EXPECT_EQ(correlations(*keeper.avatarResults), std::vector<std::string>{cid}) << age;
        EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", cid}, {"state", "endFailed"}}})) << age;
        EXPECT_FALSE(vm->creatingAvatarResult) << "watched no more";
    }
}

TEST_F(HistoryModelTest, CancelRequestsNameTheJobsKindAndStopItOnTheServer) {
    // A path without a type of its own, such as "cartoon2d", and a missing path both fall back to
    // "vestiro", the type that aiAvatar uses.
    for (auto [path, type] : std::vector<std::pair<std::optional<std::string>, const char*>>{
             {"faceSwapRoop", "face-swap-image"}, {"animateDiff", "animate-diff"}, {"aiMix", "ai-mix"},
             {"flux", "flux-lora"}, {"aiMixVideo", "ai-mix-video"}, {"aiAvatar", "vestiro"}, {"cartoon2d", "vestiro"},
             {std::nullopt, "vestiro"}})
        EXPECT_EQ(discardOperationType(path), type) << path.value_or("none");

    // Held so that the job is still running when the cancels arrive.
    platform_->setHoldAvatarJobs(true);
    const auto cid = startFaceSwapJob();
    auto vm = std::make_shared<HistoryVM>();
    vm->webService = std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2, hosts());
    // Separate from the model's service, so the test can ask the server for its view without going
    // through the model.
    QuorVestiroCore::QuorAIService service(nullptr, 2, hosts());
    using Outcome = std::optional<QuorUtils::RequestOutcome<AIResultResponse>>;
    auto serverState = [&] {
        auto state = *await<Outcome>([&](auto done) {
            service.fetchResult(QuorVestiroCore::VestiroResultParams("face-swap-image", cid), done);
        });
        EXPECT_TRUE(state && state->result && state->result->data.process);
        // When nothing came back the result is ERROR, which matches neither state expected below,
        // so a failed fetch cannot pass for a right answer.
        return state && state->result && state->result->data.process ? state->result->data.process->state
                                                                    : AIResultResponse::AIAvatarResultResponseData::State::ERROR;
    };
    // A cancel the server fails leaves the job going.
    platform_->failNextCancels();
    // Sent first and without a correlation. If it did make a request, the count checked below
    // would be two and not one.
    vm->discardOperation(*job("faceSwapRoop", ResultState::creating, std::nullopt));
    vm->discardOperation(*job("faceSwapRoop", ResultState::creating, cid));
    ASSERT_TRUE(driver.time().runUntil([&] { return !requestsTo(kCancelPath, "PATCH").empty(); }));
    driver.advance(1);
    EXPECT_EQ(requestsTo(kCancelPath, "PATCH").size(), 1u) << "no correlation, no request";
    // SUCCESS does not mean that the job is done, as a running job reports it too and the
    // sub-state tells the two apart. Here it shows that the job was not stopped.
    EXPECT_EQ(serverState(), AIResultResponse::AIAvatarResultResponseData::State::SUCCESS);

    vm->discardOperation(*job("faceSwapRoop", ResultState::creating, cid));
    // The count includes the cancel that failed, so the new one is the second, at index 1.
    ASSERT_TRUE(driver.time().runUntil([&] { return requestsTo(kCancelPath, "PATCH").size() == 2; }));
    driver.advance(1);
    const auto cancels = requestsTo(kCancelPath, "PATCH");
    EXPECT_EQ(cancels[1].queryValue("correlation_id"), cid);
    EXPECT_EQ(cancels[1].queryValue("operation_type"), "face-swap-image");

    // The job ends as failed on the server, even once released.
    platform_->setHoldAvatarJobs(false);
    // Waited for after the release, so the state read next is the job's last one and not that of a
    // job still winding down.
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
    EXPECT_EQ(serverState(), AIResultResponse::AIAvatarResultResponseData::State::FAILURE);

    // The application's release configuration keeps the cancel's answer off the console.
    ::testing::internal::CaptureStderr();
    // Waiting for the answer matters: if the captured text were read before the reply came, the
    // line would be absent whether or not it gets logged.
    ASSERT_TRUE(await<bool>([&](auto done) { service.discardOperation(cid, "face-swap-image", done); }));
    const auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Discard Response"), std::string::npos) << logged;
}
