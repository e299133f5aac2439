// The stored JSON of job records and profiles, the store over the user
// defaults, and the job being prepared.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/AtomicFile.hpp"
#include "QuorAITrainedFlow/tests/UnwritableDefaults.hpp"
#include "core/testing/ScopedTimeZone.hpp"

#include <filesystem>
#include <fstream>

using namespace QuorAITrainedFlow;
using Keys = AITrainedFlowKeeper::Keys;

namespace {

std::string stored(Keys key) {
    auto bytes = AITrainedFlowKeeper::storedData(key);
    return bytes ? core::stringFromData(*bytes) : std::string("<missing>");
}

void store(Keys key, const std::string& text) {
    const auto file = AITrainedFlowKeeper::fileFor(key);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(core::writeFileAtomically(file, text));
}

core::Decoded<AIVestiroResultList> readList(const std::string& text) {
    return core::JSONDecoder::shared().decode<AIVestiroResultList>(text);
}

} // namespace

class TrainedRecordsTest : public QuorVestiroCore::testing::CoreTest {
protected:
    TrainedRecordsTest() { AITrainedFlowKeeper::resetShared(); }
    ~TrainedRecordsTest() override {
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
    }
};

TEST_F(TrainedRecordsTest, AFreshRecordWritesOnlyItsNameCollectionIdsAndState) {
    AIVestiroResult record("Pack #1 - X", "c1", ResultState::uploading);
    auto json = core::JSONEncoder().encodeToJson(record);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, core::Json::parse(
                         R"({"packName":"Pack #1 - X","collection":"c1","itemIds":[],"state":{"uploading":{}}})"));

    AIVestiroResult bare(std::nullopt, std::nullopt, ResultState::creating);
    EXPECT_EQ(*core::JSONEncoder().encodeToJson(bare), core::Json::parse(R"({"itemIds":[],"state":{"creating":{}}})"));
}

TEST_F(TrainedRecordsTest, AFullRecordRoundTripsThroughItsJSON) {
    AIVestiroResult record("Pack #2 - Avatar", "c2", ResultState::endSuccess);
    record.creationDate = 1700000000.25;
    record.estimatedComplitionDate = 1700001500.5;
    record.path = "aiAvatar";
    record.itemIds = {"a", "b"};
    record.usage_state = "u";
    record.results = std::vector<QuorVestiroCore::AIVestiroCategory>{
        {"c2", std::vector<QuorVestiroCore::AIVestiroImageResult>{{"512x512", "https://x/1.jpg"}}, std::nullopt,
         std::nullopt, "p1", "512x512", std::vector<std::string>{"https://x/2.jpg"}}};
    record.animateSelections = std::vector<QuorVestiroCore::AnimateDiffSelectionParams>{{"v1", 1}};
    record.avatarSelections = std::vector<QuorVestiroCore::AIAvatarSelectionParams>{
        {"p1", "Hero", "female", 4, QuorVestiroCore::AISelectionPromotion{"c9", "s"}}};
    record.gender = "female";
    record.skin = "black skin";
    record.resultTitles = std::vector<VestiroCategoryKeyTitle>{{"p1", "Hero"}};
    record.correlation = "cid";
    record.modelId = "m";
    auto text = core::JSONEncoder().encodeToString(AIVestiroResultList{std::make_shared<AIVestiroResult>(record)});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"estimatedComplitionDate\":1700001500.5"), std::string::npos);
    auto back = readList(*text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(*core::JSONEncoder().encodeToJson(*back->front()), *core::JSONEncoder().encodeToJson(record));
}

// One table of stored lists: which read and how.
TEST_F(TrainedRecordsTest, ReadingStoredListsFollowsTheStrictRules) {
    struct Case {
        const char* json;
        bool reads;
        std::optional<ResultState> state;
    };
    const Case cases[] = {
        {R"([{"itemIds":[],"state":{"creating":{}}}])", true, ResultState::creating},
        {R"([{"itemIds":[],"state":{"endFailed":{}}}])", true, ResultState::endFailed},
        {R"([{"itemIds":[],"state":{"endSuccess":{},"note":1}}])", true, ResultState::endSuccess},
        {R"([{"itemIds":[],"state":{"uploading":{}},"results":null,"other":[1]}])", true, ResultState::uploading},
        {R"([{"itemIds":[]}])", false, {}},
        {R"([{"state":{"creating":{}}}])", false, {}},
        {R"([{"itemIds":[],"state":{"creating":{},"uploading":{}}}])", false, {}},
        {R"([{"itemIds":[],"state":{}}])", false, {}},
        {R"([{"itemIds":[],"state":{"creating":true}}])", false, {}},
        {R"([{"itemIds":[],"state":"creating"}])", false, {}},
        {R"([{"itemIds":[],"state":{"creating":{}},"packName":5}])", false, {}},
        {R"([{"itemIds":[],"state":{"creating":{}},"creationDate":"x"}])", false, {}},
        {R"([{"itemIds":[],"state":{"creating":{}}},{"itemIds":[1],"state":{"creating":{}}}])", false, {}},
    };
    for (const auto& c : cases) {
        auto list = readList(c.json);
        EXPECT_EQ(list.has_value(), c.reads) << c.json;
        if (list && c.state) {
            EXPECT_EQ(list->front()->state, *c.state) << c.json;
        }
    }
    auto two = readList(R"([{"itemIds":[],"state":{"creating":{},"uploading":{}}}])");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "Invalid number of keys found, expected one.");
    EXPECT_EQ(two.error().kind, core::DecodingError::Kind::typeMismatch);
    auto nulls = readList(R"([{"itemIds":[],"state":{"uploading":{}},"results":null}])");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->front()->results);
}

TEST_F(TrainedRecordsTest, TheProfileTakesTheFirstPictureOfTheFirstCategory) {
    using QuorVestiroCore::AIVestiroCategory;
    using QuorVestiroCore::AIVestiroImageResult;
    AIVestiroResult record(std::nullopt, std::nullopt, ResultState::endSuccess);
    record.gender = "male";
    record.skin = "porcelain skin";
    record.modelId = "model-1";
    record.creationDate = 1700000000;
    EXPECT_EQ(makeProfile(record), (VestiroAIProfile{"male", "porcelain skin", std::nullopt, "model-1", 1700000000}));

    AIVestiroCategory urls;
    urls.image_urls = std::vector<std::string>{"u1", "u2"};
    urls.images = std::vector<AIVestiroImageResult>{{std::nullopt, "i1"}};
    AIVestiroCategory images;
    images.image_urls = std::vector<std::string>{};
    images.images = std::vector<AIVestiroImageResult>{{std::nullopt, "i1"}, {std::nullopt, "i2"}};
    AIVestiroCategory imageWithoutURL;
    imageWithoutURL.images = std::vector<AIVestiroImageResult>{{"1x1", std::nullopt}};
    const std::pair<AIVestiroCategory, std::optional<std::string>> cases[] = {
        {urls, "u1"}, {images, "i1"}, {imageWithoutURL, std::nullopt}, {AIVestiroCategory{}, std::nullopt}};
    for (const auto& [category, expected] : cases) {
        record.results = std::vector{category, urls};
        EXPECT_EQ(makeProfile(record).profileUrl, expected);
    }
}

TEST_F(TrainedRecordsTest, TheStoreLoadsWhatIsStoredAndDropsOnlyTheUnreadableList) {
    auto& fresh = AITrainedFlowKeeper::shared();
    EXPECT_FALSE(fresh.avatarResults);
    EXPECT_FALSE(fresh.animateDiffResults);
    EXPECT_FALSE(fresh.vestiroAIProfile());

    store(Keys::avatarResults, "not json");
    store(Keys::animateDiffResults, R"([{"itemIds":["i"],"state":{"creating":{}},"path":"aiMixVideo"}])");
    store(Keys::vestiroAIProfile, R"({"gender":"female","modelId":"m","creationDate":1700000000.5})");
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    EXPECT_FALSE(keeper.avatarResults) << "data that is no list reads as none";
    ASSERT_TRUE(keeper.animateDiffResults);
    EXPECT_EQ(keeper.animateDiffResults->front()->path, "aiMixVideo");
    ASSERT_TRUE(keeper.vestiroAIProfile());
    EXPECT_EQ(keeper.vestiroAIProfile()->creationDate, 1700000000.5);
    EXPECT_EQ(stored(Keys::avatarResults), "not json") << "unreadable data stays stored";

    keeper.saveResults(std::nullopt, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "null");
    EXPECT_FALSE(keeper.loadResults(Keys::avatarResults));
    keeper.saveResults(AIVestiroResultList{}, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "[]");
    ASSERT_TRUE(keeper.loadResults(Keys::avatarResults));

    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, "p", "m2", std::nullopt});
    EXPECT_EQ(core::Json::parse(stored(Keys::vestiroAIProfile)),
              core::Json::parse(R"({"gender":"male","profileUrl":"p","modelId":"m2"})"));
    keeper.setVestiroAIProfile(std::nullopt);
    EXPECT_EQ(stored(Keys::vestiroAIProfile), "null");

    AIVestiroResult infinite(std::nullopt, std::nullopt, ResultState::creating);
    infinite.creationDate = std::numeric_limits<double>::infinity();
    keeper.saveResults(AIVestiroResultList{std::make_shared<AIVestiroResult>(infinite)}, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "[]") << "a value JSON cannot hold leaves the stored one";
}

TEST_F(TrainedRecordsTest, AnUnreadableRecordIsSkippedAndStoredAgainWithTheNextSave) {
    // A record in a state this version does not know, one without its state,
    // and a null, between two finished packs.
    const std::string queued = R"({"correlation":"q","itemIds":[],"state":{"queued":{}},"packName":"Pack #2"})";
    const std::string stateless = R"({"correlation":"s","itemIds":["x"]})";
    store(Keys::avatarResults, R"([{"correlation":"a","itemIds":[],"state":{"endSuccess":{}},"packName":"Pack #1"},)" +
                                   queued + "," + stateless +
                                   R"(,null,{"correlation":"b","itemIds":[],"state":{"endSuccess":{}}}])");
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    auto correlations = [](const std::optional<AIVestiroResultList>& list) {
        std::vector<std::string> out;
        for (const auto& r : list.value_or(AIVestiroResultList{}))
            out.push_back(r->correlation.value_or("-"));
        return out;
    };
    EXPECT_EQ(correlations(keeper.avatarResults), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(correlations(keeper.loadResults(Keys::avatarResults)), (std::vector<std::string>{"a", "b"}));

    // The next job's save keeps every pack, the unreadable records as they were.
    auto next = std::make_shared<AIVestiroResult>(std::string("Pack #3"), std::nullopt, ResultState::creating);
    next->correlation = "c";
    keeper.avatarResults->push_back(next);
    ASSERT_TRUE(keeper.saveResults(keeper.avatarResults, Keys::avatarResults));
    const auto json = core::Json::parse(stored(Keys::avatarResults));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 6u);
    EXPECT_EQ(json[0]["correlation"], "a");
    EXPECT_EQ(json[1]["correlation"], "b");
    EXPECT_EQ(json[2]["correlation"], "c");
    EXPECT_EQ(json[3], core::Json::parse(queued));
    EXPECT_EQ(json[4], core::Json::parse(stateless));
    EXPECT_TRUE(json[5].is_null());

    // Read again, the same packs; emptying the list leaves only what cannot be read.
    AITrainedFlowKeeper::resetShared();
    auto& again = AITrainedFlowKeeper::shared();
    EXPECT_EQ(correlations(again.avatarResults), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(again.saveResults(std::nullopt, Keys::avatarResults));
    EXPECT_EQ(core::Json::parse(stored(Keys::avatarResults)), core::Json::array({core::Json::parse(queued),
                                                                                 core::Json::parse(stateless), nullptr}));
}

TEST_F(TrainedRecordsTest, ASaveThatCannotBeWrittenIsReportedAndMemoryKeepsWhatTheDiskHolds) {
    store(Keys::avatarResults, R"([{"correlation":"a","itemIds":[],"state":{"creating":{}}}])");
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    ASSERT_TRUE(keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m1", std::nullopt}));
    const auto storedList = stored(Keys::avatarResults), storedProfile = stored(Keys::vestiroAIProfile);
    auto correlations = [&] {
        std::vector<std::string> out;
        for (const auto& r : keeper.avatarResults.value_or(AIVestiroResultList{}))
            out.push_back(r->correlation.value_or("-"));
        return out;
    };
    {
        QuorAITrainedFlow::testing::UnwritableDefaults blocked;
        keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::nullopt, std::nullopt, ResultState::creating));
        keeper.avatarResults->back()->correlation = "b";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(keeper.saveResults(keeper.avatarResults, Keys::avatarResults));
        EXPECT_FALSE(keeper.setVestiroAIProfile(std::nullopt));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(correlations(), std::vector<std::string>{"a"}) << "the list is read back as stored";
        EXPECT_EQ(keeper.vestiroAIProfile()->modelId, "m1");
    }
    EXPECT_EQ(stored(Keys::avatarResults), storedList);
    EXPECT_EQ(stored(Keys::vestiroAIProfile), storedProfile);
    // A later write of another key puts nothing of the refused change on disk.
    ASSERT_TRUE(keeper.saveResults(AIVestiroResultList{}, Keys::animateDiffResults));
    EXPECT_EQ(stored(Keys::avatarResults), storedList);

    // A value JSON cannot hold is refused the same way.
    keeper.avatarResults->front()->creationDate = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(keeper.saveResults(keeper.avatarResults, Keys::avatarResults));
    ASSERT_TRUE(keeper.avatarResults);
    EXPECT_FALSE(keeper.avatarResults->front()->creationDate);
}

TEST_F(TrainedRecordsTest, AProfileExpiresAfterTwelveWholeDays) {
    auto& keeper = AITrainedFlowKeeper::shared();
    const double now = core::Date::now().timeIntervalSince1970();
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", now - (12 * 24 + 23) * 3600.0});
    keeper.expireProfileIfNeeded();
    EXPECT_TRUE(keeper.vestiroAIProfile()) << "12 days and 23 hours count as 12";
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", now - 13 * 24 * 3600.0});
    keeper.expireProfileIfNeeded();
    EXPECT_FALSE(keeper.vestiroAIProfile());
    EXPECT_EQ(stored(Keys::vestiroAIProfile), "null");
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", std::nullopt});
    keeper.expireProfileIfNeeded();
    EXPECT_TRUE(keeper.vestiroAIProfile()) << "without a creation date it never expires";
}

// The test clock reads 2023-11-14 22:13:20 UTC; both zones change their clocks
// on Sunday 2023-11-12, five hours behind UTC in winter time.
TEST_F(TrainedRecordsTest, TheTwelveDaysAreCalendarDaysAcrossADaylightSavingChange) {
    auto& keeper = AITrainedFlowKeeper::shared();
    const struct {
        const char* zone;
        double hoursAgo;
        bool kept;
        const char* why;
    } cases[] = {
        // Clocks go forward: thirteen calendar days are 311 hours.
        {"XST5XDT,M11.2.0,M3.2.0", 311, false, "thirteen days at the same wall-clock time, one of them 23 hours"},
        {"XST5XDT,M11.2.0,M3.2.0", 310.5, true, "half an hour short of thirteen days on the wall clock"},
        // Clocks go back: thirteen calendar days are 313 hours.
        {"XST5XDT,M3.2.0,M11.2.0", 312.5, true, "over 312 hours, yet the wall clock is short of thirteen days"},
        {"XST5XDT,M3.2.0,M11.2.0", 313, false, "thirteen days at the same wall-clock time, one of them 25 hours"},
    };
    for (const auto& c : cases) {
        core::testing::ScopedTimeZone zone(c.zone);
        const double made = core::Date::now().timeIntervalSince1970() - c.hoursAgo * 3600;
        keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", made});
        keeper.expireProfileIfNeeded();
        EXPECT_EQ(keeper.vestiroAIProfile().has_value(), c.kept) << c.zone << ": " << c.why;
    }
}

TEST_F(TrainedRecordsTest, TheJobBeingPreparedCopiesItsPeopleIntoTheEventsAndEmpties) {
    auto& job = FaceSwapKeeper::shared();
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    job.people = {std::make_shared<FaceSwapPerson>("female", std::nullopt, std::nullopt, std::nullopt,
                                                   std::map<std::string, gfx::Size>{}),
                  std::make_shared<FaceSwapPerson>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::map<std::string, gfx::Size>{})};
    EXPECT_EQ(job.people[1]->status, FaceSwapPersonStatus::disabled);
    job.updateEventParams();
    EXPECT_EQ(events.genders.get(), (std::vector<std::string>{"female", ""}));
    EXPECT_EQ(events.skins.get(), (std::vector<std::string>{"", ""}));

    job.version = "2";
    EXPECT_TRUE(job.isVersion2());
    for (const char* other : {" 2", "02", "2.0"}) {
        job.version = other;
        EXPECT_FALSE(job.isVersion2()) << other;
    }
    job.collection = "c";
    events.collection.set("c");
    job.modelId = "m";
    job.selectedStyles = {"s"};
    job.reset();
    EXPECT_TRUE(job.people.empty());
    EXPECT_FALSE(job.version || job.collection || job.modelId || job.usage_state);
    EXPECT_TRUE(job.selectedStyles.empty());
    EXPECT_EQ(events.genders.get(), std::vector<std::string>{});
    EXPECT_EQ(events.skins.get(), std::vector<std::string>{});
    EXPECT_FALSE(events.collection.get());
}

namespace {

std::string record(const std::string& correlation, const char* state, const std::string& packName = "Pack") {
    return core::Json{{"correlation", correlation}, {"itemIds", core::Json::array()},
                      {"state", {{state, core::Json::object()}}}, {"packName", packName}}
        .dump();
}

std::string listOf(const std::vector<std::string>& records) {
    std::string out = "[";
    for (const auto& r : records)
        out += (out.size() > 1 ? "," : "") + r;
    return out + "]";
}

std::vector<std::string> correlationsOf(const std::optional<AIVestiroResultList>& list) {
    std::vector<std::string> out;
    for (const auto& r : list.value_or(AIVestiroResultList{}))
        out.push_back(r->correlation.value_or("-"));
    return out;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// What an older version kept in the user defaults moves to the store's own
// files at the first start, byte for byte, and leaves the settings.
TEST_F(TrainedRecordsTest, TheListsMoveFromTheSettingsToFilesOfTheirOwnOnce) {
    const std::string avatars = listOf({record("a", "endSuccess"), R"({"itemIds":[],"state":{"queued":{}}})"});
    const std::string videos = listOf({record("v", "creating")});
    const std::string profile = R"({"gender":"female","modelId":"m"})";
    auto defaults = core::UserDefaults::standard();
    defaults.set("avatarResults", core::dataFromString(avatars));
    defaults.set("animateDiffResults", core::dataFromString(videos));
    defaults.set("vestiroAIProfile", core::dataFromString(profile));
    defaults.set("currentTheme", "dark");

    // A file that cannot be made leaves the old place read and kept.
    const auto folder = AITrainedFlowKeeper::fileFor(Keys::avatarResults).parent_path();
    std::ofstream(folder) << "in the way";
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(correlationsOf(AITrainedFlowKeeper::shared().avatarResults), std::vector<std::string>{"a"});
    EXPECT_EQ(defaults.data("avatarResults"), core::dataFromString(avatars));
    std::filesystem::remove(folder);

    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    EXPECT_EQ(correlationsOf(keeper.avatarResults), std::vector<std::string>{"a"});
    EXPECT_EQ(correlationsOf(keeper.animateDiffResults), std::vector<std::string>{"v"});
    ASSERT_TRUE(keeper.vestiroAIProfile());
    EXPECT_EQ(keeper.vestiroAIProfile()->modelId, "m");
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::avatarResults)), avatars);
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::animateDiffResults)), videos);
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::vestiroAIProfile)), profile);
    for (const char* key : {"avatarResults", "animateDiffResults", "vestiroAIProfile"})
        EXPECT_FALSE(core::UserDefaults(defaults.file()).value(key)) << key;
    EXPECT_EQ(core::UserDefaults(defaults.file()).string("currentTheme"), "dark");

    // Saves go to the files; a later start reads them, not the settings.
    keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::string("Pack #2"), std::nullopt, ResultState::creating));
    keeper.avatarResults->back()->correlation = "b";
    ASSERT_TRUE(keeper.saveResults(keeper.avatarResults, Keys::avatarResults));
    EXPECT_FALSE(defaults.value("avatarResults"));
    AITrainedFlowKeeper::resetShared();
    EXPECT_EQ(correlationsOf(AITrainedFlowKeeper::shared().avatarResults), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(core::Json::parse(stored(Keys::avatarResults))[2], core::Json::parse(R"({"itemIds":[],"state":{"queued":{}}})"))
        << "the record this version cannot read moved with the others";
}

// A record too large is never stored, and a list past its bounds loses its
// oldest finished records first; running jobs always stay.
TEST_F(TrainedRecordsTest, RecordsPastTheLimitsAreLeftOutOldestFinishedFirst) {
    using K = AITrainedFlowKeeper;
    const std::string huge(K::kMaximumRecordBytes, 'x');
    std::vector<std::string> records{record("running", "creating"), record("huge", "endSuccess", huge)};
    for (std::size_t i = 0; i < K::kMaximumRecords; ++i)
        records.push_back(record("r" + std::to_string(i), i % 2 ? "endSuccess" : "endFailed"));
    store(Keys::avatarResults, listOf(records));

    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("left out"), std::string::npos);
    auto& keeper = AITrainedFlowKeeper::shared();
    auto kept = correlationsOf(keeper.avatarResults);
    ASSERT_EQ(kept.size(), K::kMaximumRecords);
    EXPECT_EQ(kept.front(), "running");
    EXPECT_EQ(kept[1], "r1") << "the oldest finished record went";
    EXPECT_EQ(kept.back(), "r" + std::to_string(K::kMaximumRecords - 1));
    EXPECT_EQ(std::ranges::count(kept, std::string("huge")), 0);
    // Written back within the bounds at once, so the next start reads no more.
    const auto onDisk = core::Json::parse(stored(Keys::avatarResults));
    EXPECT_EQ(onDisk.size(), K::kMaximumRecords);
    EXPECT_LT(stored(Keys::avatarResults).size(), K::kMaximumListBytes);

    // A new job past the bound pushes out the oldest finished one; a record
    // grown too large is left out of the file and of the list.
    auto next = std::make_shared<AIVestiroResult>(std::string("Pack"), std::nullopt, ResultState::creating);
    next->correlation = "next";
    auto grown = keeper.avatarResults->back();
    grown->packName = huge;
    keeper.avatarResults->push_back(next);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(keeper.saveResults(keeper.avatarResults, Keys::avatarResults));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not stored"), std::string::npos);
    kept = correlationsOf(keeper.avatarResults);
    EXPECT_EQ(kept.size(), K::kMaximumRecords) << "the grown record went, and nothing else had to";
    EXPECT_EQ(kept.back(), "next");
    EXPECT_EQ(kept[1], "r1");
    EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), kept);

    // Over the byte budget, in records each within their own limit.
    const std::string large(K::kMaximumRecordBytes / 2, 'y');
    std::vector<std::string> big{record("running", "uploading", large)};
    const std::size_t fit = K::kMaximumListBytes / (large.size() + 100);
    for (std::size_t i = 0; i < fit + 3; ++i)
        big.push_back(record("b" + std::to_string(i), "endSuccess", large));
    store(Keys::animateDiffResults, listOf(big));
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    kept = correlationsOf(AITrainedFlowKeeper::shared().animateDiffResults);
    EXPECT_EQ(kept.front(), "running");
    EXPECT_EQ(kept.back(), "b" + std::to_string(fit + 2));
    EXPECT_LE(kept.size(), fit + 1);
    EXPECT_LE(stored(Keys::animateDiffResults).size(), K::kMaximumListBytes);
}

// A setting changed beside a long history writes the settings alone.
TEST_F(TrainedRecordsTest, ASettingChangeBesideALongHistoryDoesNotRewriteTheRecords) {
    std::vector<std::string> records;
    for (int i = 0; i < 10'000; ++i)
        records.push_back(record("c" + std::to_string(i), "endSuccess", "Pack #" + std::to_string(i)));
    const std::string history = listOf(records);
    auto defaults = core::UserDefaults::standard();
    defaults.set("avatarResults", core::dataFromString(history));
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->size(), AITrainedFlowKeeper::kMaximumRecords);

    defaults.set("currentTheme", "dark");
    const auto settings = readText(defaults.file());
    EXPECT_EQ(settings.find("Pack #"), std::string::npos);
    EXPECT_LT(settings.size(), 4096u) << "the settings file carries the records";
}
