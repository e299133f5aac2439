// The job record through its lifecycle in the creating screen's view model,
// as the store keeps it.

#include "TrainedFixture.hpp"
#include "UnwritableDefaults.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroPathType;
using Json = nlohmann::json;
using Keys = AITrainedFlowKeeper::Keys;

class RecordLifecycleTest : public TrainedTest {
protected:
    // The gaps are used by the naming cases: "c2" has no title, "c3" is not listed, and aiMix has
    // no entry. The return type is void because ASSERT_TRUE leaves the function with a plain
    // return.
    void configurePaths() {
        auto config = core::JSONDecoder::shared().decode<QuorVestiroCore::AllPathsConfig>(R"({"paths":[
            {"name":"aiAvatar","collections":[{"id":"c1","title":"Studio","process_time":30},{"id":"c2"}]},
            {"name":"faceSwapRoop","collections":[{"id":"c1","title":"Eras"}]}]})");
        ASSERT_TRUE(config);
        QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*config);
    }
    // The earlier records go into the view model's own list and not into the store, which is
    // enough for packName() since it counts that list.
    std::shared_ptr<UploadPhotoVM> vmWithResults(std::size_t earlier) {
        auto vm = makeVM();
        for (std::size_t i = 0; i < earlier; ++i) {
            auto r = std::make_shared<AIVestiroResult>();
            r->correlation = "earlier-" + std::to_string(i);
            vm->results.push_back(r);
        }
        return vm;
    }
};

// The number is the count of earlier records plus one, so 2 earlier give #3. A listed collection
// without a title leaves the name ending in "- ", while an unlisted collection, an unlisted path
// or no configuration falls back to "Avatar".
TEST_F(RecordLifecycleTest, PackNamesCountTheListAndNameTheCollection) {
    struct Case {
        bool configured;
        VestiroPathType path;
        std::optional<std::string> collection;
        std::size_t earlier;
        const char* name;
    };
    const Case cases[] = {
        {true, VestiroPathType::aiAvatar, "c1", 0, "Pack #1 - Studio"},
        {true, VestiroPathType::aiAvatar, "c2", 2, "Pack #3 - "},
        {true, VestiroPathType::aiAvatar, "c3", 0, "Pack #1 - Avatar"},
        {true, VestiroPathType::faceSwapRoop, "c1", 9, "Pack #10 - Eras"},
        {true, VestiroPathType::aiMix, "c1", 0, "Pack #1 - Avatar"},
        {false, VestiroPathType::aiAvatar, "c1", 2, "Pack #3 - Avatar"},
    };
    for (const auto& c : cases) {
        // The configuration sits in a shared keeper and outlasts a case, so the unconfigured case
        // has to clear what the cases before it set.
        if (c.configured)
            configurePaths();
        else
            QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(std::nullopt);
        setPath(c.path, c.collection);
        EXPECT_EQ(vmWithResults(c.earlier)->packName(), c.name);
    }
}

TEST_F(RecordLifecycleTest, TheStoredJSONFollowsTheJobFromUploadToResults) {
    configurePaths();
    // The remote value's key is the collection id followed by "_selections". The second selection
    // has no gender, so the stored JSON must leave that key out for it.
    serveRemoteValues({{"c1_selections", Json::parse(R"([{"prompt_id":"p1","title":"One","gender":"male"},
                                                          {"prompt_id":"p2","title":"Two"}])")}});
    setPath(VestiroPathType::aiAvatar, "c1");
    QuorVestiroCore::VestiroEditKeeper::shared().itemIds.set({"item-1"});
    FaceSwapKeeper::shared().usage_state = "usage";
    addPerson("male")->skin = "caucasian skin";
    auto vm = makeVM();
    // The estimate is the creation time plus this many minutes: 30 gives start + 1800 seconds.
    vm->MAX_PROCESS_MIN = 30;

    vm->prepareResult(std::nullopt);
    ASSERT_TRUE(vm->currentResult);
    EXPECT_EQ(stored(Keys::avatarResults), "<missing>") << "a job reaches the store with its correlation";
    vm->prepareResult(std::nullopt);
    EXPECT_EQ(vm->results.size(), 1u) << "a retry before any correlation reuses the record";

    vm->saveJobStart("cid-1", "model-1", vm->selectionsForCollection());
    auto list = storedJson(Keys::avatarResults);
    ASSERT_EQ(list.size(), 1u);
    // No dates appear yet, as they come with the creating state. The titles keep just the id and
    // title of each selection, while avatarSelections also keeps the gender where there is one.
    EXPECT_EQ(list[0], Json::parse(R"({"packName":"Pack #1 - Studio","collection":"c1","path":"aiAvatar",
        "itemIds":["item-1"],"usage_state":"usage","state":{"uploading":{}},"correlation":"cid-1","modelId":"model-1",
        "gender":"male","skin":"caucasian skin",
        "resultTitles":[{"prompt_id":"p1","title":"One"},{"prompt_id":"p2","title":"Two"}],
        "avatarSelections":[{"prompt_id":"p1","title":"One","gender":"male"},{"prompt_id":"p2","title":"Two"}]})"));

    // Retrying from the start finds the record by its correlation.
    vm->currentResult->state = ResultState::creating;
    // The matching record is put back to uploading and keeps its name. A new record would have
    // been called "Pack #2" and made the list two long.
    vm->prepareResult("cid-1");
    EXPECT_EQ(vm->currentResult->state, ResultState::uploading);
    EXPECT_EQ(vm->currentResult->packName, "Pack #1 - Studio");
    EXPECT_EQ(vm->results.size(), 1u);

    // The fixture's clock moves when the test advances it, so this reading equals the creation
    // date stored by the next call.
    const double start = core::Date::now().timeIntervalSince1970();
    vm->updateResultState(ResultState::creating);
    list = storedJson(Keys::avatarResults);
    EXPECT_EQ(list[0]["state"], Json::parse(R"({"creating":{}})"));
    EXPECT_DOUBLE_EQ(list[0]["creationDate"].get<double>(), start);
    EXPECT_DOUBLE_EQ(list[0]["estimatedComplitionDate"].get<double>(), start + 30 * 60);

    // Re-entered later, the job keeps its first estimate; at 119 minutes it
    // stays in the list, at 120 it is dropped.
    time_.advance(119 * 60);
    // A new estimate would be start + (119 + 5) * 60, or 7440 seconds after the start. The check
    // below expects the first one, 1800 seconds.
    vm->MAX_PROCESS_MIN = 5;
    vm->updateResultState(ResultState::creating);
    list = storedJson(Keys::avatarResults);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0]["estimatedComplitionDate"].get<double>(), start + 30 * 60);
    // One more minute makes 119 + 1 = 120 since the creation date, the age at which a creating job
    // leaves the list.
    time_.advance(60);
    vm->updateResultState(ResultState::creating);
    EXPECT_EQ(stored(Keys::avatarResults), "[]");
    EXPECT_TRUE(vm->results.empty());

    // Its results still arrive: the record comes back, finished, and leaves the profile.
    QuorVestiroCore::AIVestiroCategory category;
    category.images = std::vector<QuorVestiroCore::AIVestiroImageResult>{{"512x512", "https://x/first.jpg"}};
    // The view model still holds the dropped record in currentResult, so completing it can put it
    // back into the list with the same fields.
    vm->completeResult({category});
    list = storedJson(Keys::avatarResults);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["state"], Json::parse(R"({"endSuccess":{}})"));
    EXPECT_EQ(list[0]["results"], Json::parse(R"([{"images":[{"dimensions":"512x512","image_url":"https://x/first.jpg"}]}])"));
    // The creation date is still the first one, although the job entered the creating state three
    // times.
    EXPECT_EQ(storedJson(Keys::vestiroAIProfile),
              (Json{{"gender", "male"}, {"skin", "caucasian skin"}, {"profileUrl", "https://x/first.jpg"},
                    {"modelId", "model-1"}, {"creationDate", start}}));
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->front(), vm->currentResult) << "the store holds the same record";
}

// Results the store cannot write stay with the job in memory and the user is
// told; the next check's save puts them on disk and completes the screen.
TEST_F(RecordLifecycleTest, ResultsTheStoreCannotWriteAreToldAndWrittenAtTheNextCheck) {
    serveRemoteValues();
    setPath(VestiroPathType::faceSwapRoop, "swap_eras");
    pickSelfies(1);
    auto vm = makeVM();
    UploadStateLog log(*vm);
    ASSERT_TRUE(uploadAndCreate(*vm, log));
    // The job is held by its own pointer so that its state can be checked whatever the view model
    // does with currentResult.
    const auto job = vm->currentResult;
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    // The upload has already logged its own states. Clearing them leaves just what the two checks
    // report.
    log.names.clear();
    {
        // Writing is blocked until the end of this scope, so the first check runs inside it and
        // the second one after it.
        UnwritableDefaults blocked;
        ::testing::internal::CaptureStderr();
        checkOnce(*vm, &UploadPhotoVM::checkFaceSwapResult);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.names, std::vector<std::string>{"saveFailed"});
        EXPECT_EQ(job->state, ResultState::endSuccess);
        EXPECT_TRUE(job->results) << "the results stay in memory";
    }
    ASSERT_EQ(storedJson(Keys::avatarResults).size(), 1u);
    // Disk and memory differ at this point: the file says creating while the record says
    // endSuccess. The second check closes the gap.
    EXPECT_EQ(storedJson(Keys::avatarResults)[0]["state"], Json::parse(R"({"creating":{}})"));
    checkOnce(*vm, &UploadPhotoVM::checkFaceSwapResult);
    EXPECT_EQ(log.names, (std::vector<std::string>{"saveFailed", "creationCompleted"}));
    EXPECT_EQ(storedJson(Keys::avatarResults)[0]["state"], Json::parse(R"({"endSuccess":{}})"));
}

// The flags say which optional fields a kind writes. animateDiff has no pack name but keeps its
// styles, and of these five kinds aiMix alone keeps result titles.
TEST_F(RecordLifecycleTest, EachKindKeepsItsOwnFieldsAndList) {
    configurePaths();
    serveRemoteValues({{"c1_selections", Json::parse(R"([{"prompt_id":"p1","title":"One"}])")}});
    struct Case {
        VestiroPathType path;
        Keys key;
        bool packName, titles, styles;
    };
    const Case cases[] = {
        {VestiroPathType::aiMix, Keys::avatarResults, true, true, false},
        {VestiroPathType::faceSwapRoop, Keys::avatarResults, true, false, false},
        {VestiroPathType::flux, Keys::avatarResults, true, false, false},
        {VestiroPathType::aiMixVideo, Keys::animateDiffResults, true, false, false},
        {VestiroPathType::animateDiff, Keys::animateDiffResults, false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::toString(c.path)));
        setPath(c.path, "c1");
        // Styles are selected for each kind, so a missing animateSelections shows that the kind
        // ignores them, not that there were none.
        FaceSwapKeeper::shared().selectedStyles = {"style-a"};
        auto vm = makeVM();
        vm->prepareResult(std::nullopt);
        // A different correlation per kind, "cid-0" to "cid-4", keeps the records apart in the two
        // lists they share.
        vm->saveJobStart("cid-" + std::to_string(n++), std::nullopt, std::nullopt);
        auto list = storedJson(c.key);
        ASSERT_TRUE(list.is_array());
        // The lists grow from case to case, and the record just saved is the last one.
        const auto& record = list.back();
        EXPECT_EQ(record.contains("packName"), c.packName);
        EXPECT_EQ(record.contains("resultTitles"), c.titles);
        EXPECT_EQ(record.contains("animateSelections"), c.styles);
        if (c.styles) {
            EXPECT_EQ(record["animateSelections"], Json::parse(R"([{"video_id":"style-a","requested_output_count":1}])"));
        }
        vm->completeResult({});
        EXPECT_FALSE(AITrainedFlowKeeper::shared().vestiroAIProfile()) << "only avatar jobs leave a profile";
    }
    EXPECT_EQ(storedJson(Keys::avatarResults).size(), 3u);
    EXPECT_EQ(storedJson(Keys::animateDiffResults).size(), 2u);

    // Nothing to work on, nothing changes.
    UploadPhotoVM idle;
    // This view model has no prepared record, so the three calls must return without adding to the
    // store.
    idle.saveJobStart("x", std::nullopt, std::nullopt);
    idle.updateResultState(ResultState::creating);
    idle.completeResult({});
    EXPECT_EQ(storedJson(Keys::avatarResults).size(), 3u);
}
