/*
 * Fills a fake table of remote values and checks where RemoteConfigHelper puts them: its own
 * fields, GlobalKeeper, the user defaults and the analytics sink. The fixture installs the fake
 * first; a test then sets the table and calls one step, from plain value reading up to
 * applyFetchedConfig, which also loads the feed and logs the fetch. Properties and errors are read
 * from the sink at once, but events arrive later, so the tests wait for them on the clock.
 */
#include "ShellSupport.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

// A missing key gives nullopt while a key stored with an empty text gives that text, so a test can
// set up either case.
class FakeRemoteValues : public RemoteValues {
public:
    // False plays a fetch that did not finish in time; applyFetchedConfig then reports a timeout
    // instead of reading the table.
    bool loaded = true;
    double duration = 1.5;
    std::map<std::string, std::string> values;
    bool isDataLoaded() const override { return loaded; }
    double fetchDuration() const override { return duration; }
    std::optional<std::string> text(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
};

// One category with the id "face", enough to decode; the id later shows that this catalogue
// outlived a bad one.
const char* kCatalogue =
    R"({"super_categories": [{"super_category_name": "Face", "gender": [], "super_category_id": "face", "subcategories": []}]})";

class RemoteConfigHelperTest : public ShellTest {
protected:
    // The helper shares this object, so a test can swap the table between two calls and the next
    // call reads the new one.
    void SetUp() override {
        ShellTest::SetUp();
        remote = std::make_shared<FakeRemoteValues>();
        RemoteConfigHelper::setRemoteValues(remote);
    }
    std::shared_ptr<FakeRemoteValues> remote;
};

} // namespace

// The whole text must be a number: one optional sign, then digits, with no blanks or fraction. One
// past INT64_MAX gives nullopt and does not wrap.
TEST_F(RemoteConfigHelperTest, IntegerTextParsing) {
    EXPECT_EQ(parseInteger("+7"), 7);
    EXPECT_EQ(parseInteger("-12"), -12);
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    for (auto bad : {"", "abc", "+", "++1", "1.0", " 1", "9223372036854775808", "+-1"})
        EXPECT_EQ(parseInteger(bad), std::nullopt) << bad;
}

TEST_F(RemoteConfigHelperTest, AppliesEveryKeyWithItsFallbacks) {
    remote->values = {{"uxcam_enabled_ios", "true"}, {"cross_promotion_type_ios", "abc"},
                      {"feed_test", "+3"},           {"editor_test", "x"},
                      {"onboarding_type", "25"},     {"isVPNCheckEnabled", "YES"},
                      {"configName", "exp-1"}};
    auto& helper = RemoteConfigHelper::shared();
    helper.applyFetchedConfig();
    auto& keeper = GlobalKeeper::shared();
    EXPECT_EQ(keeper.uxCamEnabled, true);
    EXPECT_EQ(core::stringFromData(*defaults().data("uxCamEnabled")), "true");
    // "abc" is no integer, so the type falls back to 2, while the unreadable editor_test below
    // falls back to 0.
    EXPECT_EQ(keeper.promotionTypeInt, 2);
    EXPECT_EQ(defaults().integer("promotionTypeInt"), 2);
    EXPECT_EQ(helper.ab_test_key, 3);
    EXPECT_EQ(helper.ab_edit_test_key, 0);
    // 25 parses but is not accepted and becomes 9; the next test shows 21 kept and a missing value
    // giving 0.
    EXPECT_EQ(helper.onboardingType, 9);
    EXPECT_TRUE(helper.isVPNCheckEnabled);
    EXPECT_EQ(keeper.configName(), "exp-1");
    EXPECT_EQ(keeper.previousConfig(), "No Config");
    EXPECT_EQ(keeper.configGroupName(), "No Group");
    EXPECT_EQ(keeper.previousGroup(), "No Group");
    // The bundled feed stands in for a missing remote one.
    ASSERT_TRUE(helper.homeFeedData);
    ASSERT_TRUE(helper.homeFeedData->sections);
    EXPECT_GE(helper.homeFeedData->sections->size(), 3u);
    EXPECT_EQ(sink->property("configName"), "exp-1");

    ASSERT_TRUE(waitFor([&] { return !sink->of("event").empty(); }));
    auto event = sink->of("event").front();
    EXPECT_EQ(event.name, "configFetch");
    // Only the timeout case carries a result, so its absence marks a fetch that succeeded.
    EXPECT_FALSE(event.parameters.contains("result"));
    EXPECT_EQ(event.parameters.at("m_time"), 1.5);
    EXPECT_EQ(event.parameters.at("configName"), "exp-1");
    EXPECT_EQ(EventsModule::shared().configFetchParams, helper.params);
}

TEST_F(RemoteConfigHelperTest, MissingValuesUseTheTableDefaults) {
    auto& helper = RemoteConfigHelper::shared();
    remote->values = {{"cross_promotion_type_ios", "+7"}};
    helper.applyValues();
    EXPECT_EQ(GlobalKeeper::shared().promotionTypeInt, 7);
    EXPECT_EQ(helper.onboardingType, 0);
    EXPECT_EQ(helper.ab_test_key, 0);
    EXPECT_EQ(GlobalKeeper::shared().uxCamEnabled, false);
    EXPECT_FALSE(helper.isVPNCheckEnabled);
    // An empty text is treated like an unreadable one: the promotion type goes from 7 back to 2
    // instead of keeping its last value.
    remote->values = {{"cross_promotion_type_ios", ""}, {"onboarding_type", "21"}};
    helper.applyValues();
    EXPECT_EQ(GlobalKeeper::shared().promotionTypeInt, 2);
    EXPECT_EQ(helper.onboardingType, 21);
}

TEST_F(RemoteConfigHelperTest, ExperimentNamesMoveToPreviousOnlyWhenTheyChange) {
    auto& keeper = GlobalKeeper::shared();
    keeper.setConfigName("A");
    keeper.setPreviousConfig("old");
    // The name is still "A", so "old" must stay as the previous one; moving it on each fetch would
    // lose it.
    remote->values = {{"configName", "A"}, {"groupName", "G"}};
    RemoteConfigHelper::shared().applyValues();
    EXPECT_EQ(keeper.previousConfig(), "old");
    EXPECT_EQ(keeper.configGroupName(), "G");
    EXPECT_EQ(keeper.previousGroup(), "No Group");
    // Now the name differs: "A" moves to previous and "B" takes its place, in the defaults as
    // well.
    remote->values = {{"configName", "B"}};
    RemoteConfigHelper::shared().applyValues();
    EXPECT_EQ(keeper.previousConfig(), "A");
    EXPECT_EQ(defaults().string("previousConfig"), "A");
    EXPECT_EQ(defaults().string("configName"), "B");
}

TEST_F(RemoteConfigHelperTest, TimeoutLogsOnceAndAppliesNothing) {
    remote->loaded = false;
    remote->values = {{"feed_test", "5"}};
    auto& helper = RemoteConfigHelper::shared();
    helper.applyFetchedConfig();
    // applyFetchedConfig has already logged the timeout, so this second call must add no event.
    helper.logConfigFetch();
    EXPECT_EQ(helper.ab_test_key, std::nullopt);
    EXPECT_FALSE(helper.homeFeedData);
    EXPECT_EQ(sink->property("groupName"), "No Group");
    ASSERT_TRUE(waitFor([&] { return !sink->of("event").empty(); }));
    // Lets a second event arrive, if there were one, before the count is taken.
    clock.runUntilIdle();
    ASSERT_EQ(sink->of("event").size(), 1u);
    EXPECT_EQ(sink->of("event").front().parameters.at("result"), "timeout");
    EXPECT_EQ(sink->of("event").front().parameters.at("previousConfig"), "No Config");
}

TEST_F(RemoteConfigHelperTest, CatalogueDataIsKeptOnlyWhenItDecodes) {
    auto& helper = RemoteConfigHelper::shared();
    helper.decodeEditorData({}, true);
    EXPECT_FALSE(helper.cacheEditorModel);
    EXPECT_FALSE(defaults().value("configEditorData"));

    helper.decodeEditorData(core::dataFromString(kCatalogue), true);
    ASSERT_TRUE(helper.cacheEditorModel);
    // Saved as a JSON string holding the data in base64.
    auto stored = core::parseJson(core::stringFromData(*defaults().data("configEditorData")));
    ASSERT_TRUE(stored && stored->is_string());
    EXPECT_EQ(core::base64Decoded(stored->get<std::string>()), core::dataFromString(kCatalogue));

    // The id is a number where a text is expected, so decoding fails: the earlier catalogue stays
    // and one error is logged. The empty data at the start logged none.
    helper.decodeEditorData(core::dataFromString(R"({"super_categories": [{"super_category_id": 1}]})"), true);
    ASSERT_EQ(helper.cacheEditorModel->superCategories.size(), 1u);
    EXPECT_EQ(helper.cacheEditorModel->superCategories[0].id, "face");
    ASSERT_EQ(sink->of("error").size(), 1u);
}

TEST_F(RemoteConfigHelperTest, RemoteFeedWinsAndABadOneFallsBackToTheBundledFeed) {
    auto& helper = RemoteConfigHelper::shared();
    // An empty section list is still a valid feed, so it is used and not replaced by the bundled
    // one.
    remote->values = {{"ios_pictora_feed_items", R"({"baseUrl": "http://x/", "sections": []})"}};
    helper.loadHomeFeed();
    ASSERT_TRUE(helper.homeFeedData);
    EXPECT_EQ(helper.homeFeedData->baseUrl, "http://x/");
    // The bundled feed's pictures are on the configured server, whichever port it has.
    auto settings = Settings::load();
    ASSERT_TRUE(settings);
    settings->server = "http://127.0.0.1:47611";
    Settings::setCurrent(*settings);
    // This section does not decode, so the bundled feed is loaded, with its base address built
    // from the server set above.
    remote->values = {{"ios_pictora_feed_items", R"({"sections": [{"type": "carousel"}]})"}};
    helper.loadHomeFeed();
    Settings::setCurrent(std::nullopt);
    EXPECT_EQ(helper.homeFeedData->baseUrl, "http://127.0.0.1:47611/content/feed/");
    // Without the bundled file the feed stays as it was.
    core::Bundle::setMain(core::Bundle::at(dir_));
    remote->values.clear();
    auto before = helper.homeFeedData->baseUrl;
    helper.loadHomeFeed();
    EXPECT_EQ(helper.homeFeedData->baseUrl, before);
}
