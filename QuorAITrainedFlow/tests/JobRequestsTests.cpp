// The signed-URL request each feature sends, as the local platform reads it,
// and the status checks of the creating screen.

#include "TrainedFixture.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroPathType;
using Json = nlohmann::json;

namespace {

// The entries differ in what they lack: the third has no gender and the fourth no prompt_id. The
// expected blocks below depend on this. The avatar block leaves out a missing id, while the mix
// video block sends it as an empty string to keep its place in the list.
const Json kSelections = Json::parse(R"([
    {"prompt_id":"p_f","title":"F","gender":"female","output_image_count":4,
     "promotion":{"collection":"c9","usage_state":"PROMO"}},
    {"prompt_id":"p_m","title":"M","gender":"male","output_image_count":2},
    {"prompt_id":"p_n","title":"N","output_image_count":1},
    {"title":"X","gender":"female","output_image_count":3}
])");

// A person with the given number of made-up photo ids, so two photos give "asset-0" and "asset-1".
// Zero photos would give an empty list, which differs from the missing list that the failing case
// further down builds for itself.
std::shared_ptr<FaceSwapPerson> person(std::optional<std::string> gender, std::optional<std::string> skin, int photos) {
    std::vector<std::string> ids;
    for (int i = 0; i < photos; ++i)
        ids.push_back("asset-" + std::to_string(i));
    return std::make_shared<FaceSwapPerson>(gender, skin, std::nullopt, ids, std::map<std::string, gfx::Size>{});
}

} // namespace

// Tests drive UploadPhotoVM against the fixture's local platform and then judge both sides: the
// request the platform received, and the record the view model keeps and stores. The shared
// keepers carry the job's input, so each case sets them before it makes its view model.
class JobRequestsTest : public TrainedTest {
protected:
    // The body the platform read for the last signed-URL request.
    Json lastBody() {
        // Parsing is told not to throw. No request gives a null value and an unreadable body a
        // discarded one, so a caller's is_object check catches both.
        auto sent = requestsTo(kSignedUrlPath, "POST");
        return sent.empty() ? Json() : Json::parse(sent.back().body, nullptr, false);
    }
    // Jobs run to their end on the platform, then one status check each: the
    // completions of picture or video features, or every other answer.
    enum class Group { pictures, videos, others };
    // Runs the cases of one group out of a single shared table, so the three tests that call it go
    // through the same steps.
    void runStatusChecks(Group group);
};

// Runs each feature from startProcess up to its signed-URL request and compares the whole body,
// not just the presence of fields. A field that is added, dropped or sent for the wrong feature
// therefore fails the case.
TEST_F(JobRequestsTest, EachFeatureSendsItsOwnBlock) {
    serveRemoteValues({{"tc_selections", kSelections}});
    holdJobs();
    struct Case {
        const char* name;
        VestiroPathType path;
        // An empty collection or version means the value is unset, which some features accept:
        // face swap then asks for a default collection, and flux sends an empty id.
        std::optional<std::string> collection;
        std::optional<std::string> version;
        std::vector<std::shared_ptr<FaceSwapPerson>> people;
        std::optional<std::string> modelId;
        // The one key allowed in the body beside the five common ones.
        const char* block;
        Json expected;
    };
    // The first person has gender and skin colour, the second neither, which shows how each
    // feature fills gaps. The mix block leaves the second person's gender out, while mix video,
    // face swap and flux send "male". Flux sends no skin colour even for the first person.
    auto two = [] { return std::vector{person("female", "black skin", 2), person(std::nullopt, std::nullopt, 1)}; };
    const Json allSelections = kSelections;
    // Mix sends its selections as they came, with title and promotion, so the expected list is
    // built from the source entries. The avatar block cuts them down to id and count.
    const Json femaleSelections = Json::array({kSelections[0], kSelections[3]});
    // The two mix cases differ only in version: "2" sends the four selections, whereas "02" sends
    // the two female ones, so "02" must not be taken as the number 2. The avatar without a person
    // reports "male" yet gets the entry that has no gender, not the male one.
    const Case cases[] = {
        {"avatar by gender, kept model", VestiroPathType::aiAvatar, "tc", std::nullopt, {person("female", "black skin", 2)},
         "m-1", "vestiro",
         Json::parse(R"({"input_image_count":2,"gender":"female","model_id":"m-1",
                         "selection":[{"prompt_id":"p_f","output_image_count":4},{"output_image_count":3}]})")},
        {"avatar without person", VestiroPathType::aiAvatar, "tc", std::nullopt, {}, std::nullopt, "vestiro",
         Json::parse(R"({"input_image_count":0,"gender":"male","selection":[{"prompt_id":"p_n","output_image_count":1}]})")},
        {"mix, version 2", VestiroPathType::aiMix, "tc", "2", two(), std::nullopt, "ai_mix",
         Json{{"selection", allSelections},
              {"people", Json::parse(R"([{"input_image_count":2,"skin_color":"black skin","gender":"female"},
                                          {"input_image_count":1}])")}}},
        {"mix by gender", VestiroPathType::aiMix, "tc", "02", two(), std::nullopt, "ai_mix",
         Json{{"selection", femaleSelections},
              {"people", Json::parse(R"([{"input_image_count":2,"skin_color":"black skin","gender":"female"},
                                          {"input_image_count":1}])")}}},
        {"mix video", VestiroPathType::aiMixVideo, "tc", "2", two(), std::nullopt, "ai_mix_video",
         Json::parse(R"({"video_ids":["p_f","p_m","p_n",""],
                         "people":[{"input_image_count":2,"skin_color":"black skin","gender":"female"},
                                   {"input_image_count":1,"gender":"male"}]})")},
        {"animated video", VestiroPathType::animateDiff, std::nullopt, std::nullopt, {person(std::nullopt, "porcelain skin", 3)},
         std::nullopt, "animate_diff",
         Json::parse(R"({"input_image_count":3,"skin_color":"porcelain skin",
                         "selection":[{"video_id":"s1","requested_output_count":1},{"video_id":"s2","requested_output_count":1}]})")},
        {"face swap without collection", VestiroPathType::faceSwapRoop, std::nullopt, std::nullopt, two(), std::nullopt,
         "face_swap_image",
         Json::parse(R"({"collection_id":"90s-year-book",
                         "people":[{"input_image_count":2,"skin_color":"black skin","gender":"female"},
                                   {"input_image_count":1,"gender":"male"}]})")},
        {"flux without collection", VestiroPathType::flux, std::nullopt, std::nullopt, two(), std::nullopt, "flux_lora",
         Json::parse(R"({"collection_id":"",
                         "people":[{"input_image_count":2,"gender":"female"},{"input_image_count":1,"gender":"male"}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& job = FaceSwapKeeper::shared();
        // The keeper is shared by the whole process. It is reset before the case's values go in,
        // so that a model id or version from the case before cannot leak into this request.
        job.reset();
        setPath(c.path, c.collection);
        job.version = c.version;
        job.people = c.people;
        job.modelId = c.modelId;
        // Set for every case although only the animated video sends them, as its video_id values.
        // The other expected blocks prove that the styles stay out of their requests.
        job.selectedStyles = {"s1", "s2"};
        auto vm = makeVM();
        // The log must exist before startProcess, or it could miss the first states.
        UploadStateLog log(*vm);
        vm->startProcess();
        // Failure states end the wait too, so a case that goes wrong is judged by the checks below
        // instead of waiting for a state that will not come.
        ASSERT_TRUE(waitForState(log, {"operationFailed", "uploadStart", "checkDirectCreating", "creationFailed"}));
        auto body = lastBody();
        ASSERT_TRUE(body.is_object());
        auto sent = requestsTo(kSignedUrlPath, "POST").back();
        EXPECT_EQ(sent.headers.get("x-api-version"), "2");
        // Comparing the full set of keys also rules out a second feature's block in the same body.
        std::set<std::string> keys;
        for (auto it = body.begin(); it != body.end(); ++it)
            keys.insert(it.key());
        EXPECT_EQ(keys, (std::set<std::string>{"file_key", "app_id", "user_id", "operation_type", "app_platform", c.block}));
        EXPECT_EQ(body["file_key"], "test.jpeg");
        EXPECT_EQ(body["app_id"], "com.pictora.app");
        EXPECT_EQ(body["user_id"], kUserId);
        EXPECT_EQ(body["app_platform"], "IOS");
        EXPECT_EQ(body[c.block], c.expected);
        // The checks below dereference the record, so the case stops here without one.
        ASSERT_TRUE(vm->currentResult && vm->currentResult->correlation);

        // What the record keeps of the request.
        const auto& record = *vm->currentResult;
        EXPECT_EQ(record.path, std::string(core::toString(c.path)));
        // The avatar record keeps the four remote selections, even though the request carried only
        // those matching the gender: two in the first case and one in the second. The titles start
        // with the first remote entry in both.
        if (c.path == VestiroPathType::aiAvatar && c.collection) {
            ASSERT_TRUE(record.avatarSelections);
            EXPECT_EQ(record.avatarSelections->size(), 4u) << "the whole remote list";
            ASSERT_TRUE(record.resultTitles);
            EXPECT_EQ(record.resultTitles->front(), (VestiroCategoryKeyTitle{"p_f", "F"}));
        }
        // Unlike the avatar, mix keeps the filtered list. The name is wrapped in a string so that
        // the text is compared and not the pointers.
        if (std::string(c.name) == "mix by gender") {
            EXPECT_EQ(record.avatarSelections->size(), 2u) << "the mix list";
        }
        // The session remembers the last job under one of two ids. Only the animated video goes to
        // vCorrelationId here; mix video, although it makes videos, is expected under
        // pCorrelationId with the picture features.
        if (c.path == VestiroPathType::animateDiff) {
            EXPECT_FALSE(record.packName);
            EXPECT_EQ(record.animateSelections->size(), 2u);
            EXPECT_EQ(QuorVestiroCore::VestiroSessionKeeper::shared().vCorrelationId.get(), record.correlation);
        } else {
            EXPECT_TRUE(record.packName);
            EXPECT_EQ(QuorVestiroCore::VestiroSessionKeeper::shared().pCorrelationId.get(), record.correlation);
        }
        if (c.path == VestiroPathType::faceSwapRoop || c.path == VestiroPathType::flux) {
            EXPECT_FALSE(record.resultTitles || record.avatarSelections || record.modelId);
        }
    }
}

// Covers input that has to stop the process before any network call: missing selections, a missing
// collection, and a video without a person or photos.
TEST_F(JobRequestsTest, ARequestThatCannotBeSentFailsWithoutSending) {
    serveRemoteValues();
    struct Case {
        const char* name;
        VestiroPathType path;
        std::optional<std::string> collection;
        std::vector<std::shared_ptr<FaceSwapPerson>> people;
        // The single state expected, or nothing when the path is ignored without a word.
        std::optional<std::string> published;
    };
    // The photo id list is missing here, not empty, which person() cannot express.
    auto noIds = std::make_shared<FaceSwapPerson>("male", std::nullopt, std::nullopt, std::nullopt,
                                                  std::map<std::string, gfx::Size>{});
    const Case cases[] = {
        {"no selections for the collection", VestiroPathType::aiAvatar, "nowhere", {}, "operationFailed"},
        {"no collection", VestiroPathType::aiMix, std::nullopt, {}, "operationFailed"},
        {"video without photos", VestiroPathType::animateDiff, std::nullopt, {noIds}, "operationFailed"},
        {"video without person", VestiroPathType::animateDiff, std::nullopt, {}, "operationFailed"},
        {"not an avatar feature", VestiroPathType::aiEffect, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPath(c.path, c.collection);
        FaceSwapKeeper::shared().people = c.people;
        auto vm = makeVM();
        UploadStateLog log(*vm);
        vm->startProcess();
        // Runs until nothing is left to do instead of waiting for a state, because the last case
        // expects none. The exact comparison that follows also catches a state published twice.
        time_.runUntilIdle();
        EXPECT_EQ(log.names, c.published ? std::vector<std::string>{*c.published} : std::vector<std::string>{});
    }
    // Checked once after the loop, so it holds for all the cases together: no signed-URL request
    // went out and no avatar result was stored.
    EXPECT_TRUE(requestsTo(kSignedUrlPath).empty());
    EXPECT_EQ(stored(AITrainedFlowKeeper::Keys::avatarResults), "<missing>");
}

// How the creating screen's status checks end, by what the platform answers.
void JobRequestsTest::runStatusChecks(Group group) {
    using Outcome = devserver::AIPlatformService::AvatarOutcome;
    serveRemoteValues();
    struct Case {
        const char* name;
        VestiroPathType path;
        const char* collection;
        // A pointer to the feature's own check method, so one loop can call a different check for
        // each row.
        void (UploadPhotoVM::*check)();
        Outcome outcome;
        // The state expected after one check. It also decides which group the case belongs to.
        ResultState after;
    };
    // Two rows look finished but must stay in the creating state: flux when the platform reports
    // the sub-state of its family, and a completion that brings no content. Error and failure both
    // end the job as failed.
    const Case cases[] = {
        {"avatar completed", VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult, Outcome::completed,
         ResultState::endSuccess},
        {"mix completed", VestiroPathType::aiMix, "mix_duo", &UploadPhotoVM::checkAIMixResult, Outcome::completed,
         ResultState::endSuccess},
        {"mix video completed", VestiroPathType::aiMixVideo, "mix_future_baby", &UploadPhotoVM::checkAIMixVideoResult,
         Outcome::completed, ResultState::endSuccess},
        {"video completed", VestiroPathType::animateDiff, nullptr, &UploadPhotoVM::checkAnimateDiffResult,
         Outcome::completed, ResultState::endSuccess},
        {"flux completed", VestiroPathType::flux, "flux_small", &UploadPhotoVM::checkFluxResult, Outcome::completed,
         ResultState::endSuccess},
        {"flux on its family's sub-state", VestiroPathType::flux, "flux_small", &UploadPhotoVM::checkFluxResult,
         Outcome::fluxLoraCompleted, ResultState::creating},
        {"error", VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult, Outcome::error,
         ResultState::endFailed},
        {"failure", VestiroPathType::aiMix, "mix_duo", &UploadPhotoVM::checkAIMixResult, Outcome::failure,
         ResultState::endFailed},
        {"in progress", VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult, Outcome::inProgress,
         ResultState::creating},
        {"completed without content", VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult,
         Outcome::completedWithoutContent, ResultState::creating},
    };
    for (const auto& c : cases) {
        const bool video = c.path == VestiroPathType::animateDiff || c.path == VestiroPathType::aiMixVideo;
        // The expected state is looked at first, so a flux job left creating falls under others,
        // not pictures. Of the successful rows, mix video and the animated video go to videos, and
        // avatar, mix and flux to pictures.
        const Group of = c.after != ResultState::endSuccess ? Group::others : video ? Group::videos : Group::pictures;
        if (of != group)
            continue;
        SCOPED_TRACE(c.name);
        FaceSwapKeeper::shared().reset();
        // Cleared for each case, since the check at the end asks whether this very job has set a
        // profile.
        AITrainedFlowKeeper::shared().setVestiroAIProfile(std::nullopt);
        // A null collection has to become an empty optional, because a string must not be built
        // from a null pointer.
        setPath(c.path, c.collection ? std::optional<std::string>(c.collection) : std::nullopt);
        FaceSwapKeeper::shared().selectedStyles = {"motion_styles_female_1"};
        pickSelfies(1);
        platform_->setAvatarOutcome(c.outcome);
        auto vm = makeVM();
        UploadStateLog log(*vm);
        ASSERT_TRUE(uploadAndCreate(*vm, log));
        // The platform has to be done with the job before the check is sent. Otherwise the one
        // check could see a job still running, whatever outcome was chosen.
        ASSERT_TRUE(platform_->waitForIdle(*vm->currentResult->correlation, kServerWork));
        // Drops the states of the upload, so the comparison below sees only what the status check
        // published.
        log.names.clear();
        checkOnce(*vm, c.check);
        EXPECT_EQ(vm->currentResult->state, c.after);
        EXPECT_EQ(log.names, c.after == ResultState::endSuccess  ? std::vector<std::string>{"creationCompleted"}
                             : c.after == ResultState::endFailed ? std::vector<std::string>{"creationFailed"}
                                                                 : std::vector<std::string>{});
        // The storage key follows from the record's path, and this case's record is the last in
        // that list. Its state is stored as an object with the state's name as the key and an
        // empty object as the value.
        auto key = AITrainedFlowKeeper::keyFor(vm->currentResult->path);
        auto list = storedJson(key);
        ASSERT_TRUE(list.is_array());
        EXPECT_EQ(list.back()["state"], (Json{{std::string(toString(c.after)), Json::object()}}));
        // Results are stored only with a success; a failed or still running job must not have the
        // field at all.
        EXPECT_EQ(list.back().contains("results"), c.after == ResultState::endSuccess);
        if (c.after == ResultState::endSuccess) {
            ASSERT_TRUE(vm->currentResult->results);
            EXPECT_FALSE(vm->currentResult->results->empty());
        }
        // Only a completed avatar leaves a profile behind, and it must carry the model id of the
        // job's record. A completed mix or flux job leaves none.
        const bool profile = c.path == VestiroPathType::aiAvatar && c.after == ResultState::endSuccess;
        EXPECT_EQ(AITrainedFlowKeeper::shared().vestiroAIProfile().has_value(), profile);
        if (profile) {
            EXPECT_EQ(AITrainedFlowKeeper::shared().vestiroAIProfile()->modelId, vm->currentResult->modelId);
        }
    }
    if (group != Group::others)
        return;
    // A record without correlation is never asked about.
    auto none = makeVM();
    none->currentResult = std::make_shared<AIVestiroResult>();
    // Earlier cases have already asked for states, so the count before and after is compared
    // instead of expecting no requests.
    const auto before = requestsTo(kStatePath).size();
    none->checkVestiroResult();
    time_.runUntilIdle();
    EXPECT_EQ(requestsTo(kStatePath).size(), before);
}

// Covers the completed avatar, mix and flux jobs.
TEST_F(JobRequestsTest, StatusChecksStorePicturesOnTheFeaturesCompletion) { runStatusChecks(Group::pictures); }

// Covers the completed mix video and animated video jobs.
TEST_F(JobRequestsTest, StatusChecksStoreVideosOnTheFeaturesCompletion) { runStatusChecks(Group::videos); }

// Covers the five rows that do not end in success, and then the record without a correlation.
TEST_F(JobRequestsTest, OtherStatusAnswersLeaveTheJobCreatingAndAFailedOneEndsIt) { runStatusChecks(Group::others); }
