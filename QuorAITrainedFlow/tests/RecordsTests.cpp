// The stored JSON of job records and profiles, the store over the user
// defaults, and the job being prepared.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/AtomicFile.hpp"
#include "core/NotificationCenter.hpp"
#include "core/testing/FileSizeLimit.hpp"
#include "dispatch/RunLoop.hpp"
#include "QuorAITrainedFlow/tests/StoreSupport.hpp"
#include "QuorAITrainedFlow/tests/UnwritableDefaults.hpp"
#include "core/testing/ScopedTimeZone.hpp"

#include <filesystem>
#include <fstream>
#include <set>

using namespace QuorAITrainedFlow;
using Keys = AITrainedFlowKeeper::Keys;
using QuorAITrainedFlow::testing::saved;

namespace {

// Returns the raw stored text, so a test can tell "null" and "[]" apart, and both from "<missing>"
// when there is no data for the key.
std::string stored(Keys key) {
    auto bytes = AITrainedFlowKeeper::storedData(key);
    return bytes ? core::stringFromData(*bytes) : std::string("<missing>");
}

// Writes the file behind the store's back. A store that is already in memory does not notice, so
// the tests call resetShared() afterwards to have the text read.
void store(Keys key, const std::string& text) {
    const auto file = AITrainedFlowKeeper::fileFor(key);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(core::writeFileAtomically(file, text));
}

// Decodes the list strictly, so one bad record fails the whole text. The store's own loading is
// more lenient and skips such a record.
core::Decoded<AIVestiroResultList> readList(const std::string& text) {
    return core::JSONDecoder::shared().decode<AIVestiroResultList>(text);
}

} // namespace

class TrainedRecordsTest : public QuorVestiroCore::testing::CoreTest {
protected:
    // The shared store outlives a single test. This body runs after the base fixture's constructor
    // and the destructor's body before the base is torn down, so both resets happen while the base
    // fixture is in place.
    TrainedRecordsTest() { AITrainedFlowKeeper::resetShared(); }
    ~TrainedRecordsTest() override {
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
    }
};

// Absent optional fields are left out instead of being written as null. The item ids are written
// even when empty, because a record without them cannot be read back.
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
    // The fractions .25 and .5 are exact in binary, so the dates can come back unchanged and be
    // compared without a tolerance.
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
    // The spelling of this key belongs to the stored format, so correcting it in the code would
    // make existing records lose their estimate. The search also pins how the number is written,
    // with its fraction.
    EXPECT_NE(text->find("\"estimatedComplitionDate\":1700001500.5"), std::string::npos);
    auto back = readList(*text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    // Comparing the two encodings covers all written fields at once, including the nested
    // selections and their promotion.
    EXPECT_EQ(*core::JSONEncoder().encodeToJson(*back->front()), *core::JSONEncoder().encodeToJson(record));
}

// One table of stored lists: which read and how.
TEST_F(TrainedRecordsTest, ReadingStoredListsFollowsTheStrictRules) {
    struct Case {
        const char* json;
        bool reads;
        std::optional<ResultState> state;
    };
    // A state is an object holding exactly one known state, whose value is itself an object. An
    // unknown key beside it, like "note", is ignored, but a second known state is an error. Item
    // ids and state are required, optional fields may be null but not of a wrong type, and in the
    // last case one bad record spoils the good one before it.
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
    // An empty state object and one with two states both fail, since one key is expected. This one
    // has two, creating and uploading, and the error's message and kind are pinned here.
    auto two = readList(R"([{"itemIds":[],"state":{"creating":{},"uploading":{}}}])");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "Invalid number of keys found, expected one.");
    EXPECT_EQ(two.error().kind, core::DecodingError::Kind::typeMismatch);
    auto nulls = readList(R"([{"itemIds":[],"state":{"uploading":{}},"results":null}])");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->front()->results);
}

// The picture comes from the first category alone. Its image_urls are tried first and then its
// images, and if neither gives a URL the profile has no picture.
TEST_F(TrainedRecordsTest, TheProfileTakesTheFirstPictureOfTheFirstCategory) {
    using QuorVestiroCore::AIVestiroCategory;
    using QuorVestiroCore::AIVestiroImageResult;
    AIVestiroResult record(std::nullopt, std::nullopt, ResultState::endSuccess);
    record.gender = "male";
    record.skin = "porcelain skin";
    record.modelId = "model-1";
    record.creationDate = 1700000000;
    // Without results the profile is still made: the picture is absent and the other four fields
    // are copied from the record.
    EXPECT_EQ(makeProfile(record), (VestiroAIProfile{"male", "porcelain skin", std::nullopt, "model-1", 1700000000}));

    AIVestiroCategory urls;
    urls.image_urls = std::vector<std::string>{"u1", "u2"};
    urls.images = std::vector<AIVestiroImageResult>{{std::nullopt, "i1"}};
    AIVestiroCategory images;
    // The URL list is present but empty, which must count as no URL and lead on to the images,
    // giving "i1".
    images.image_urls = std::vector<std::string>{};
    images.images = std::vector<AIVestiroImageResult>{{std::nullopt, "i1"}, {std::nullopt, "i2"}};
    AIVestiroCategory imageWithoutURL;
    imageWithoutURL.images = std::vector<AIVestiroImageResult>{{"1x1", std::nullopt}};
    const std::pair<AIVestiroCategory, std::optional<std::string>> cases[] = {
        {urls, "u1"}, {images, "i1"}, {imageWithoutURL, std::nullopt}, {AIVestiroCategory{}, std::nullopt}};
    for (const auto& [category, expected] : cases) {
        // The second category could supply "u1". The last two cases still expect no picture, which
        // shows that the search does not move on to a later category.
        record.results = std::vector{category, urls};
        EXPECT_EQ(makeProfile(record).profileUrl, expected);
    }
}

TEST_F(TrainedRecordsTest, TheStoreLoadsWhatIsStored) {
    // With nothing on disk the lists are absent, not empty. Callers that append have to create the
    // list first.
    auto& fresh = AITrainedFlowKeeper::shared();
    EXPECT_FALSE(fresh.avatarResults);
    EXPECT_FALSE(fresh.animateDiffResults);
    EXPECT_FALSE(fresh.vestiroAIProfile());

    store(Keys::animateDiffResults, R"([{"itemIds":["i"],"state":{"creating":{}},"path":"aiMixVideo"}])");
    store(Keys::vestiroAIProfile, R"({"gender":"female","modelId":"m","creationDate":1700000000.5})");
    // The shared store has already loaded, so it must be dropped before the files written above
    // are read.
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    EXPECT_FALSE(keeper.avatarResults);
    ASSERT_TRUE(keeper.animateDiffResults);
    EXPECT_EQ(keeper.animateDiffResults->front()->path, "aiMixVideo");
    ASSERT_TRUE(keeper.vestiroAIProfile());
    EXPECT_EQ(keeper.vestiroAIProfile()->creationDate, 1700000000.5);

    // An absent list is stored as "null" and an empty one as "[]", and the difference survives
    // reading: the first loads as no list, the second as a list with no records.
    keeper.saveResults(std::nullopt, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "null");
    EXPECT_FALSE(keeper.loadResults(Keys::avatarResults));
    keeper.saveResults(AIVestiroResultList{}, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "[]");
    ASSERT_TRUE(keeper.loadResults(Keys::avatarResults));

    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, "p", "m2", std::nullopt});
    EXPECT_EQ(core::Json::parse(stored(Keys::vestiroAIProfile)),
              core::Json::parse(R"({"gender":"male","profileUrl":"p","modelId":"m2"})"));
    // Clearing the profile writes "null" over the old value. The stored entry itself stays.
    keeper.setVestiroAIProfile(std::nullopt);
    EXPECT_EQ(stored(Keys::vestiroAIProfile), "null");

    AIVestiroResult infinite(std::nullopt, std::nullopt, ResultState::creating);
    // JSON has no way to write infinity, so encoding the list fails and the "[]" saved above must
    // still be there afterwards.
    infinite.creationDate = std::numeric_limits<double>::infinity();
    keeper.saveResults(AIVestiroResultList{std::make_shared<AIVestiroResult>(infinite)}, Keys::avatarResults);
    EXPECT_EQ(stored(Keys::avatarResults), "[]") << "a value JSON cannot hold leaves the stored one";
}

TEST_F(TrainedRecordsTest, AnUnreadableRecordIsSkippedAndStoredAgainWithTheNextSave) {
    // A record in a state this version does not know, one without its state,
    // and a null, between two finished packs.
    const std::string queued = R"({"correlation":"q","itemIds":[],"state":{"queued":{}},"packName":"Pack #2"})";
    const std::string stateless = R"({"correlation":"s","itemIds":["x"]})";
    // The stored order is a, queued, stateless, null, b, so the unreadable entries lie between
    // readable ones and a save has to decide where they go.
    store(Keys::avatarResults, R"([{"correlation":"a","itemIds":[],"state":{"endSuccess":{}},"packName":"Pack #1"},)" +
                                   queued + "," + stateless +
                                   R"(,null,{"correlation":"b","itemIds":[],"state":{"endSuccess":{}}}])");
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    // A record without a correlation shows up as "-", so it still takes its place in the compared
    // order.
    auto correlations = [](const std::optional<AIVestiroResultList>& list) {
        std::vector<std::string> out;
        for (const auto& r : list.value_or(AIVestiroResultList{}))
            out.push_back(r->correlation.value_or("-"));
        return out;
    };
    EXPECT_EQ(correlations(keeper.avatarResults), (std::vector<std::string>{"a", "b"}));
    // Reading the file directly skips the same three entries as the load at the start.
    EXPECT_EQ(correlations(keeper.loadResults(Keys::avatarResults)), (std::vector<std::string>{"a", "b"}));

    // The next job's save keeps every pack, the unreadable records as they were.
    auto next = std::make_shared<AIVestiroResult>(std::string("Pack #3"), std::nullopt, ResultState::creating);
    next->correlation = "c";
    // The list in memory holds a, b and now c. The store has to remember the three entries it
    // could not read, as they are not part of what is passed to the save.
    keeper.avatarResults->push_back(next);
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    const auto json = core::Json::parse(stored(Keys::avatarResults));
    ASSERT_TRUE(json.is_array());
    // Three readable and three unreadable entries make 6. The readable ones are written first and
    // the others follow in their old order, so b moves from index 4 to index 1.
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
    // Saving no list would normally write "null". Here the unreadable entries are still owed a
    // place, so the file becomes an array of just those three.
    ASSERT_TRUE(saved(again, std::nullopt, Keys::avatarResults));
    EXPECT_EQ(core::Json::parse(stored(Keys::avatarResults)), core::Json::array({core::Json::parse(queued),
                                                                                 core::Json::parse(stateless), nullptr}));
}

TEST_F(TrainedRecordsTest, AProfileExpiresAfterTwelveWholeDays) {
    auto& keeper = AITrainedFlowKeeper::shared();
    const double now = core::Date::now().timeIntervalSince1970();
    // The age is cut down to whole days: 12 * 24 + 23 = 311 hours count as 12 and the profile
    // stays, while the 312 hours used below make 13 and it goes.
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", now - (12 * 24 + 23) * 3600.0});
    keeper.expireProfileIfNeeded();
    EXPECT_TRUE(keeper.vestiroAIProfile()) << "12 days and 23 hours count as 12";
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", now - 13 * 24 * 3600.0});
    keeper.expireProfileIfNeeded();
    EXPECT_FALSE(keeper.vestiroAIProfile());
    // Expiry is stored as well, so the profile does not return at the next start.
    EXPECT_EQ(stored(Keys::vestiroAIProfile), "null");
    keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m", std::nullopt});
    keeper.expireProfileIfNeeded();
    EXPECT_TRUE(keeper.vestiroAIProfile()) << "without a creation date it never expires";
}

// The test clock reads 2023-11-14 22:13:20 UTC; both zones change their clocks
// on Sunday 2023-11-12, five hours behind UTC in winter time.
TEST_F(TrainedRecordsTest, TheTwelveDaysAreCalendarDaysAcrossADaylightSavingChange) {
    auto& keeper = AITrainedFlowKeeper::shared();
    // A zone text names the start of summer time first and its end second. With November first the
    // clocks go forward on that Sunday, otherwise back. In the first case it is now 18:13:20 local
    // time, and 311 hours earlier it was 18:13:20 on 1 November, so thirteen full days have passed
    // although 13 * 24 would be 312.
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
        // The zone must be in force while the profile's age is worked out, and it ends with each
        // pass so that the next case starts from the usual zone.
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
    // A person made with no details at all starts out disabled, yet still gets an entry in the
    // lists below.
    EXPECT_EQ(job.people[1]->status, FaceSwapPersonStatus::disabled);
    job.updateEventParams();
    // The two event lists run parallel to the people, one entry each. An unknown gender or skin
    // becomes an empty string, because leaving it out would shift the entries after it.
    EXPECT_EQ(events.genders.get(), (std::vector<std::string>{"female", ""}));
    EXPECT_EQ(events.skins.get(), (std::vector<std::string>{"", ""}));

    job.version = "2";
    EXPECT_TRUE(job.isVersion2());
    // The version is compared as text: nothing is trimmed and no number is parsed, so "02" and
    // "2.0" are not version 2.
    for (const char* other : {" 2", "02", "2.0"}) {
        job.version = other;
        EXPECT_FALSE(job.isVersion2()) << other;
    }
    job.collection = "c";
    // The events' collection is given a value first, so that the last check can show reset()
    // clearing it.
    events.collection.set("c");
    job.modelId = "m";
    job.selectedStyles = {"s"};
    // Resetting the job reaches beyond its own fields: the genders, skins and collection in the
    // shared events are emptied with it, so nothing of this job leaks into the next one.
    job.reset();
    EXPECT_TRUE(job.people.empty());
    EXPECT_FALSE(job.version || job.collection || job.modelId || job.usage_state);
    EXPECT_TRUE(job.selectedStyles.empty());
    EXPECT_EQ(events.genders.get(), std::vector<std::string>{});
    EXPECT_EQ(events.skins.get(), std::vector<std::string>{});
    EXPECT_FALSE(events.collection.get());
}

namespace {

// Returns JSON text instead of a record object, so the state can be a word the program does not
// know, such as "queued". The inner braces around the state make an object with that one key, as
// the stored format wants.
std::string record(const std::string& correlation, const char* state, const std::string& packName = "Pack") {
    return core::Json{{"correlation", correlation}, {"itemIds", core::Json::array()},
                      {"state", {{state, core::Json::object()}}}, {"packName", packName}}
        .dump();
}

// The text begins as "[", so a length above 1 means a record has been added and a comma is due. No
// records give "[]".
std::string listOf(const std::vector<std::string>& records) {
    std::string out = "[";
    for (const auto& r : records)
        out += (out.size() > 1 ? "," : "") + r;
    return out + "]";
}

// An absent list and an empty one both give an empty result, so tests that care about the
// difference check the list itself.
std::vector<std::string> correlationsOf(const std::optional<AIVestiroResultList>& list) {
    std::vector<std::string> out;
    for (const auto& r : list.value_or(AIVestiroResultList{}))
        out.push_back(r->correlation.value_or("-"));
    return out;
}

// Binary mode keeps line ends as they are, which the byte for byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// What an older version kept in the user defaults moves to the store's own
// files at the first start, byte for byte, and leaves the settings.
TEST_F(TrainedRecordsTest, TheListsMoveFromTheSettingsToFilesOfTheirOwnOnce) {
    // The second record is in an unknown state. A move that decoded and encoded the list again
    // could lose it or change its place, so the files are compared with this exact text.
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
    // A plain file now has the folder's name, so the folder cannot be created and the move fails.
    // The stream is a temporary and closes at the end of the statement.
    std::ofstream(folder) << "in the way";
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(correlationsOf(AITrainedFlowKeeper::shared().avatarResults), std::vector<std::string>{"a"});
    // The old copy must survive a failed move, since at this point it is the only one on disk.
    EXPECT_EQ(defaults.data("avatarResults"), core::dataFromString(avatars));
    std::filesystem::remove(folder);

    // With the obstacle gone, a second start carries out the move that the first could not.
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    EXPECT_EQ(correlationsOf(keeper.avatarResults), std::vector<std::string>{"a"});
    EXPECT_EQ(correlationsOf(keeper.animateDiffResults), std::vector<std::string>{"v"});
    ASSERT_TRUE(keeper.vestiroAIProfile());
    EXPECT_EQ(keeper.vestiroAIProfile()->modelId, "m");
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::avatarResults)), avatars);
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::animateDiffResults)), videos);
    EXPECT_EQ(readText(AITrainedFlowKeeper::fileFor(Keys::vestiroAIProfile)), profile);
    // A second settings object over the same file is used for each key, so the check is on what
    // was written and not on what the first object holds.
    for (const char* key : {"avatarResults", "animateDiffResults", "vestiroAIProfile"})
        EXPECT_FALSE(core::UserDefaults(defaults.file()).value(key)) << key;
    EXPECT_EQ(core::UserDefaults(defaults.file()).string("currentTheme"), "dark");

    // Saves go to the files; a later start reads them, not the settings.
    keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::string("Pack #2"), std::nullopt, ResultState::creating));
    keeper.avatarResults->back()->correlation = "b";
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    // Once moved, the list must not find its way back into the settings, or a later start would
    // meet two versions of it.
    EXPECT_FALSE(defaults.value("avatarResults"));
    AITrainedFlowKeeper::resetShared();
    EXPECT_EQ(correlationsOf(AITrainedFlowKeeper::shared().avatarResults), (std::vector<std::string>{"a", "b"}));
    // The save placed a and b first, so the unknown record, stored second before, now has index 2.
    EXPECT_EQ(core::Json::parse(stored(Keys::avatarResults))[2], core::Json::parse(R"({"itemIds":[],"state":{"queued":{}}})"))
        << "the record this version cannot read moved with the others";
}

// A record too large is never stored, and a list past its bounds loses its
// oldest finished records first; running jobs stay while finished ones can go.
TEST_F(TrainedRecordsTest, RecordsPastTheLimitsAreLeftOutOldestFinishedFirst) {
    using K = AITrainedFlowKeeper;
    // The pack name alone is as long as a whole record may be, so with its other fields the record
    // is over the limit whatever that limit is set to.
    const std::string huge(K::kMaximumRecordBytes, 'x');
    std::vector<std::string> records{record("running", "creating"), record("huge", "endSuccess", huge)};
    // With N as the maximum, the list has N + 2 records. The huge one is left out, which leaves
    // one too many. The oldest, "running", is still being created and is passed over, so "r0",
    // which has failed and so counts as finished, goes instead.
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
    // The trimmed list is written back during the load, without waiting for the next save.
    EXPECT_EQ(onDisk.size(), K::kMaximumRecords);
    EXPECT_LT(stored(Keys::avatarResults).size(), K::kMaximumListBytes);

    // A new job past the bound pushes out the oldest finished one; a record
    // grown too large is left out of the file and of the list.
    auto next = std::make_shared<AIVestiroResult>(std::string("Pack"), std::nullopt, ResultState::creating);
    next->correlation = "next";
    // This is the store's own record, so changing its name below changes what the next save has to
    // write.
    auto grown = keeper.avatarResults->back();
    grown->packName = huge;
    // The list now has N + 1 entries. The grown one is refused for its size, which brings it back
    // to N, so "r1" does not have to make room.
    keeper.avatarResults->push_back(next);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not stored"), std::string::npos);
    // The save trims the list in memory too, so the keeper and the file agree on which records
    // exist.
    kept = correlationsOf(keeper.avatarResults);
    EXPECT_EQ(kept.size(), K::kMaximumRecords) << "the grown record went, and nothing else had to";
    EXPECT_EQ(kept.back(), "next");
    EXPECT_EQ(kept[1], "r1");
    EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), kept);

    // Over the byte budget, in records each within their own limit.
    const std::string large(K::kMaximumRecordBytes / 2, 'y');
    std::vector<std::string> big{record("running", "uploading", large)};
    // An estimate of how many of these records the byte budget holds, with 100 bytes allowed for
    // the fields beside the name. The list gets fit + 4 records and at most fit + 1 may stay, so
    // at least three of the oldest finished ones go while the uploading one remains.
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
    // The long history starts out in the settings, where the move finds it. The later check on the
    // settings file therefore shows that the move took it out.
    defaults.set("avatarResults", core::dataFromString(history));
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    // The move is subject to the same bound as any load: of the 10,000 records just the permitted
    // number is kept.
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->size(), AITrainedFlowKeeper::kMaximumRecords);

    // Setting any value writes the settings file, so the text read next is what a small change
    // costs after the move.
    defaults.set("currentTheme", "dark");
    const auto settings = readText(defaults.file());
    EXPECT_EQ(settings.find("Pack #"), std::string::npos);
    EXPECT_LT(settings.size(), 4096u) << "the settings file carries the records";
}

// The bounds count every record: a list of running jobs and jobs in a state
// this version does not know loses its oldest ones once no finished job is left
// to go.
TEST_F(TrainedRecordsTest, TheBoundsCountRunningAndUnknownRecordsToo) {
    using K = AITrainedFlowKeeper;
    // With N as the maximum there are N + 3 records, three too many. The finished one goes first,
    // then "r0", which is creating, and "r1", which is uploading. The states repeat in threes, so
    // "r2" is the first unknown one and must stay.
    std::vector<std::string> records{record("finished", "endSuccess")};
    for (std::size_t i = 0; i < K::kMaximumRecords + 2; ++i)
        records.push_back(record("r" + std::to_string(i), i % 3 == 0 ? "creating" : i % 3 == 1 ? "uploading" : "queued"));
    store(Keys::avatarResults, listOf(records));
    ::testing::internal::CaptureStderr();
    AITrainedFlowKeeper::resetShared();
    (void)::testing::internal::GetCapturedStderr();
    // The count is taken from the file, because records in an unknown state do not appear in the
    // keeper's list.
    const auto onDisk = core::Json::parse(stored(Keys::avatarResults));
    ASSERT_EQ(onDisk.size(), K::kMaximumRecords);
    std::set<std::string> kept;
    for (const auto& r : onDisk)
        kept.insert(r["correlation"].get<std::string>());
    for (const char* gone : {"finished", "r0", "r1"})
        EXPECT_FALSE(kept.contains(gone)) << gone << ": the finished one goes first, then the oldest";
    EXPECT_TRUE(kept.contains("r2"));
    EXPECT_TRUE(kept.contains("r" + std::to_string(K::kMaximumRecords + 1)));
    // The readable records in memory and the unknown ones on disk must add up to the bound.
    // Limiting each group on its own would let the file grow past it.
    const auto unknown = std::ranges::count_if(onDisk, [](const core::Json& r) { return r["state"].contains("queued"); });
    EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->size() + static_cast<std::size_t>(unknown), K::kMaximumRecords);
}

// A save the disk refuses (full, or its folder gone) is told to its caller as
// a failure and stays in memory; the next save of any key writes it, and so
// does the flush at quit. Only what is on disk is announced.
TEST_F(TrainedRecordsTest, ASaveTheDiskRefusesIsToldAndWrittenByTheNextSaveOrAtQuit) {
    store(Keys::avatarResults, listOf({record("a", "endSuccess")}));
    AITrainedFlowKeeper::resetShared();
    auto& keeper = AITrainedFlowKeeper::shared();
    // This text serves twice: its length is the size limit for files below, and its content must
    // still be on disk after the refused save.
    const auto before = stored(Keys::avatarResults);
    int announced = 0;
    auto& center = core::NotificationCenter::defaultCenter();
    // The callback refers to a local counter, so the observer has to be removed before the test
    // returns.
    auto observer = center.addObserver(AITrainedFlowKeeper::kResultsSavedNotification, nullptr,
                                       [&](const core::Notification&) { ++announced; });
    auto add = [&](const std::string& correlation) {
        keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::string("Pack"), std::nullopt, ResultState::creating));
        keeper.avatarResults->back()->correlation = correlation;
    };
    ::testing::internal::CaptureStderr();
    {
        // No file may grow past what the list takes now.
        core::testing::FileSizeLimit full(before.size());
        ASSERT_TRUE(full.set());
        // One more record makes the list longer than the limit allows, so the write fails and the
        // old file has to stay whole.
        add("b");
        EXPECT_FALSE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    }
    EXPECT_EQ(correlationsOf(keeper.avatarResults), (std::vector<std::string>{"a", "b"})) << "kept in memory";
    EXPECT_EQ(stored(Keys::avatarResults), before);
    EXPECT_EQ(announced, 0);
    // Room again: the next save, of another list, writes it too.
    ASSERT_TRUE(saved(keeper, AIVestiroResultList{}, Keys::animateDiffResults));
    // The list is read from the file, not from memory, which shows that saving the videos also
    // wrote the avatar list left over from before.
    EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), (std::vector<std::string>{"a", "b"}));

    {
        QuorAITrainedFlow::testing::UnwritableDefaults blocked;
        add("c");
        EXPECT_FALSE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
        // An empty value means that the store has not answered yet, which a plain false could not
        // be told from. The answer comes through the run loop, so the test has to run it.
        std::optional<bool> profile;
        keeper.setVestiroAIProfile(VestiroAIProfile{"male", std::nullopt, std::nullopt, "m1", std::nullopt},
                                   [&](bool stored) { profile = stored; });
        ASSERT_TRUE(dispatch::runUntil([&] { return profile.has_value(); }));
        EXPECT_FALSE(*profile);
        EXPECT_EQ(keeper.vestiroAIProfile()->modelId, "m1");
        // The flush reports false as long as something unsaved could not be written, and it keeps
        // that data for a later attempt.
        EXPECT_FALSE(AITrainedFlowKeeper::flush()) << "still nowhere to write";
    }
    (void)::testing::internal::GetCapturedStderr();
    // At quit, with the folder back.
    EXPECT_TRUE(AITrainedFlowKeeper::flush());
    // Both the list with "c" and the profile were waiting, and the one flush wrote the two of
    // them.
    EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(keeper.loadProfile(Keys::vestiroAIProfile)->modelId, "m1");
    // The announced save is that of the empty video list. The avatar list written along with it
    // and the data written by the flush add nothing to the count.
    EXPECT_EQ(announced, 1) << "the one save that reached the disk";

    // A value JSON cannot hold is refused for good: memory is read back from the last one saved.
    keeper.avatarResults->front()->creationDate = std::numeric_limits<double>::infinity();
    // A full disk may have room later, so memory keeps the change. A value that cannot be encoded
    // would fail each time, so the list is taken from the file again and the infinite date is
    // gone.
    EXPECT_FALSE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    EXPECT_EQ(correlationsOf(keeper.avatarResults), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(keeper.avatarResults->front()->creationDate);
    center.removeObserver(observer);
}

// A list that is not JSON, or JSON of another shape, is moved aside under a
// name that says so and the person is told where; the next save writes a new
// list beside it, and the kept copy stays as it was.
TEST_F(TrainedRecordsTest, ADamagedListIsKeptAsideAndNeverOverwritten) {
    const std::string history = listOf({record("a", "endSuccess"), record("b", "endSuccess")});
    // The cases are text that is not JSON, a list cut off in the middle, a list wrapped in an
    // object, and a plain string. The last two parse as JSON but are not a list, and are treated
    // as damage just the same.
    const std::string cases[] = {"not json", history.substr(0, history.size() / 2),
                                 R"({"avatarResults":)" + history + "}", R"("text")"};
    std::vector<std::string> notices;
    auto& center = core::NotificationCenter::defaultCenter();
    auto observer = center.addObserver(core::UserDefaults::kFileNoticeNotification, nullptr, [&](const core::Notification& note) {
        notices.push_back(note.userInfo.value("message", std::string()));
    });
    const auto file = AITrainedFlowKeeper::fileFor(Keys::avatarResults);
    // The directory is searched by the start of the name because the ending is not fixed. The
    // order of the entries is unspecified, so index 0 is used after the count is known to be 1.
    auto keptCopies = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with("avatarResults.json.unreadable-"))
                out.push_back(entry.path());
        return out;
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        // Clearing the folder removes the copy kept for the previous case, which would otherwise
        // be counted again.
        std::filesystem::remove_all(file.parent_path());
        store(Keys::avatarResults, damaged);
        notices.clear();
        ::testing::internal::CaptureStderr();
        AITrainedFlowKeeper::resetShared();
        (void)::testing::internal::GetCapturedStderr();
        auto& keeper = AITrainedFlowKeeper::shared();
        // Damage leaves the list absent, which is why it has to be created with emplace() below
        // before a record can be added.
        EXPECT_FALSE(keeper.avatarResults);
        const auto kept = keptCopies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readText(kept[0]), damaged);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("is damaged; it is kept as " + kept[0].string()), std::string::npos) << notices[0];

        keeper.avatarResults.emplace();
        keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::string("Pack"), std::nullopt, ResultState::creating));
        keeper.avatarResults->back()->correlation = "new";
        ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
        // The save goes to the usual file name, so the copy set aside keeps the damaged bytes.
        EXPECT_EQ(readText(kept[0]), damaged);
        EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), std::vector<std::string>{"new"});
    }

    // Damaged at every start: the newest few copies are kept, the oldest going first.
    std::filesystem::remove_all(file.parent_path());
    const std::size_t bound = core::UserDefaults::kKeptDamagedCopies;
    // Each start meets a different text, so a copy can be recognised by its content. With bound +
    // 2 starts, "damage 0" and "damage 1" have to go.
    for (std::size_t i = 0; i < bound + 2; ++i) {
        store(Keys::avatarResults, "damage " + std::to_string(i));
        ::testing::internal::CaptureStderr();
        AITrainedFlowKeeper::resetShared();
        (void)AITrainedFlowKeeper::shared();
        (void)::testing::internal::GetCapturedStderr();
    }
    std::set<std::string> contents;
    for (const auto& copy : keptCopies())
        contents.insert(readText(copy));
    std::set<std::string> newest;
    for (std::size_t i = 2; i < bound + 2; ++i)
        newest.insert("damage " + std::to_string(i));
    // Both sides are sets, so the order in which the directory lists its files does not matter.
    EXPECT_EQ(contents, newest);
    center.removeObserver(observer);
}

// The lists are read and decoded on the store's own thread: a store just made
// holds none of them, they reach the main queue later, and a save made
// meanwhile is written with every stored record.
TEST_F(TrainedRecordsTest, TheListsLoadOffTheMainThreadAndASaveMeanwhileKeepsThem) {
    using K = AITrainedFlowKeeper;
    // One record short of the maximum leaves room for exactly the one added below. The merged list
    // can then be checked in full, with nothing trimmed away.
    std::vector<std::string> records;
    for (std::size_t i = 0; i < K::kMaximumRecords - 1; ++i)
        records.push_back(record("r" + std::to_string(i), "endSuccess", std::string(2000, 'p')));
    store(Keys::avatarResults, listOf(records));

    // The store is made directly and not through shared(), so the test can look at it before its
    // lists have arrived.
    AITrainedFlowKeeper keeper;
    // This does not depend on how fast the other thread is: the lists are handed over on the main
    // queue, which does not run until the test waits on it.
    EXPECT_FALSE(keeper.isLoaded());
    EXPECT_FALSE(keeper.avatarResults);
    bool heard = false;
    // Asked before the load is done, the store keeps the callback for later and runs it on the
    // main thread, so a screen can touch its state from there.
    keeper.whenLoaded([&] {
        heard = true;
        EXPECT_TRUE(dispatch::isMainThread());
    });
    EXPECT_FALSE(heard);

    // A job started before the list arrived.
    keeper.avatarResults.emplace();
    keeper.avatarResults->push_back(std::make_shared<AIVestiroResult>(std::string("Pack"), std::nullopt, ResultState::creating));
    keeper.avatarResults->back()->correlation = "new";
    // Waiting for the save runs the main queue, so the loaded list is handed over in the meantime.
    // That is why the callback has been heard right after this line.
    EXPECT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    EXPECT_TRUE(heard);
    EXPECT_TRUE(keeper.isLoaded());
    // The stored records come first and the job added before they arrived follows them: N - 1 plus
    // 1 gives N. Writing the early list as it stood would have left "new" alone in the file.
    const auto kept = correlationsOf(keeper.avatarResults);
    ASSERT_EQ(kept.size(), K::kMaximumRecords);
    EXPECT_EQ(kept.front(), "r0");
    EXPECT_EQ(kept.back(), "new");
    EXPECT_EQ(correlationsOf(keeper.loadResults(Keys::avatarResults)), kept);
}
