/*
 * Feeds JSON text to the settings, path catalogue, style, deeplink, feed and promotion records,
 * and checks which documents they accept and how the helpers built on them answer. Several tests
 * start with a table handed to expectTable, which decodes each row and passes the accepted ones to
 * expectRoundTrip. The others decode one prepared document, or build a record in code, and check
 * lookups, fallbacks, defaults and what is written back. The tests share no state, so they can run
 * in any order.
 */
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Records/AnimateDiffSelection.hpp"
#include "QuorVestiroCore/Records/FeedRecords.hpp"
#include "QuorVestiroCore/Records/RemoteValues.hpp"
#include "QuorVestiroCore/Records/VestiroConfig.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include <gtest/gtest.h>

using namespace QuorVestiroCore;

namespace {

// T appears only in the return type, so it cannot be deduced and callers have to name the record.
template <class T> core::Decoded<T> decode(std::string_view json) { return core::JSONDecoder{}.decode<T>(json); }

// Decoding, then encoding and decoding again, gives the same record.
template <class T> void expectRoundTrip(std::string_view json) {
    auto first = decode<T>(json);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next row. It
    // has to come before the dereference of first below.
    ASSERT_TRUE(first) << json;
    auto text = core::JSONEncoder{}.encodeToString(*first);
    ASSERT_TRUE(text);
    auto second = decode<T>(*text);
    ASSERT_TRUE(second) << *text;
    // Records are compared, not texts, because the written text may differ from the input: unknown
    // keys are dropped on the way.
    EXPECT_EQ(*first, *second) << json;
}

// One table row: a document and whether it must decode as a whole.
struct Case {
    const char* json;
    bool ok;
};

// Checks each row with EXPECT, so one bad row does not hide the ones after it. Rows marked false
// must yield no value at all; rows marked true must also survive being written and read again.
template <class T> void expectTable(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(decode<T>(c.json).has_value(), c.ok) << c.json;
        if (c.ok)
            expectRoundTrip<T>(c.json);
    }
}

} // namespace

TEST(VestiroConfigTest, DecodesAllOrNothing) {
    // A null or missing key is accepted, and so is an unknown one whatever its type, as with
    // "App_title": 5. A known key with the wrong type fails the whole document, even deep inside:
    // 2.5 and "3" are both refused for the whole number aiMix_numOfPack.
    expectTable<VestiroConfig>({
        {"{}", true},
        {R"({"app_title": null, "share_tag": {}})", true},
        {R"({"app_title": "Pictora", "App_title": 5, "other": [1], "use_test_remote_keys": true,
             "share_tag": {"main_tag": "#P", "qr_tag": "#Q"},
             "constants": {"privacyUrl": "http://h/p", "aiMix_numOfPack": 3}})", true},
        {R"({"app_title": 5})", false},
        {R"({"constants": {"aiMix_numOfPack": "3"}})", false},
        {R"({"constants": {"aiMix_numOfPack": 2.5}})", false},
        {R"({"share_tag": {"main_tag": true}})", false},
        {R"({"share_tag": []})", false},
        {R"({"use_test_remote_keys": "true"})", false},
        {"[]", false},
        {"\"text\"", false},
    });
    // Keys match by exact case, so "App_title" leaves app_title without a value. An empty
    // share_tag object still gives a share_tag that is present, with nothing in it.
    auto capital = decode<VestiroConfig>(R"({"App_title": "X", "share_tag": {}})");
    ASSERT_TRUE(capital);
    EXPECT_FALSE(capital->app_title);
    ASSERT_TRUE(capital->share_tag);
    EXPECT_FALSE(capital->share_tag->main_tag);
    // Fields without a value are left out of the text, not written as null.
    EXPECT_EQ(core::JSONEncoder{}.encodeToString(VestiroConfig{}).value(), "{}");
}

TEST(VestiroConfigTest, TheTestSwitchPicksTheFeedKeyAndTheTitleNamesTheProduct) {
    VestiroConfig config;
    // Only a switch that is explicitly true selects the test key. No config, an unset switch and
    // false all lead to the normal one.
    EXPECT_EQ(feedItemsRemoteKey(std::nullopt), "feed_items_v3");
    EXPECT_EQ(feedItemsRemoteKey(config), "feed_items_v3");
    config.use_test_remote_keys = false;
    EXPECT_EQ(feedItemsRemoteKey(config), "feed_items_v3");
    config.use_test_remote_keys = true;
    EXPECT_EQ(feedItemsRemoteKey(config), "test_feed_items");

    // Without a config, or with a config that has no title, the text comes back unchanged.
    EXPECT_EQ(withProductTitle("Rate Vestiro, Vestiro!", std::nullopt), "Rate Vestiro, Vestiro!");
    EXPECT_EQ(withProductTitle("Rate Vestiro, Vestiro!", config), "Rate Vestiro, Vestiro!");
    // The new title itself contains the word being replaced. Both places must change exactly once,
    // so the search has to continue after the inserted text; otherwise it would find its own
    // output again.
    config.app_title = "Vestiro Pro";
    EXPECT_EQ(withProductTitle("Rate Vestiro, Vestiro!", config), "Rate Vestiro Pro, Vestiro Pro!");
}

TEST(AllPathsConfigTest, DecodesAllOrNothing) {
    // One bad value rejects everything: in the fourth row path "a" is fine, but the text "10" as
    // process_time under path "b" still fails the document.
    expectTable<AllPathsConfig>({
        {"{}", true},
        {R"({"paths": [{"name": "aiAvatar"}]})", true},
        {R"({"baseUrl": "http://h/", "extra": {}, "paths": [{"name": "aiMix", "collections": [
            {"id": "duo", "title": "Duo", "tag_text": "#d", "output_image_count": 8, "process_time": 10,
             "result_group": "none", "people": ["female", "male"], "unknown": 1}]}]})", true},
        {R"({"paths": [{"name": "a", "collections": [{"id": "x"}]}, {"name": "b", "collections": [{"process_time": "10"}]}]})", false},
        {R"({"paths": [{"collections": [{"people": ["male", 1]}]}]})", false},
        {R"({"paths": {"name": "a"}})", false},
        {R"({"paths": [5]})", false},
    });
}

TEST(AllPathsConfigTest, LookupTakesTheFirstExactMatch) {
    // The document is built to tempt a wrong match: a path with no name, two paths named aiAvatar,
    // two collections with id "a", one with no id, and a path with no collections.
    auto config = decode<AllPathsConfig>(R"({"paths": [
        {"collections": [{"id": "x", "title": "nameless"}]},
        {"name": "aiAvatar", "collections": [{"id": "a", "title": "first"}, {"id": "a", "title": "second"},
                                             {"title": "no id"}, {"id": "b", "result_group": "None"}]},
        {"name": "aiAvatar", "collections": [{"id": "c", "title": "later item"}]},
        {"name": "flux"}]})");
    ASSERT_TRUE(config);
    // The lookups accept an optional config, so the decoded one is held in that form and
    // std::nullopt can be passed in the same way further down.
    std::optional<AllPathsConfig> held = *config;
    EXPECT_EQ(findCollection(held, "aiAvatar", "a")->title, "first");
    // Asking for no id finds the collection that has no id; it does not mean "take the first one".
    EXPECT_EQ(findCollection(held, "aiAvatar", std::nullopt)->title, "no id");
    // The search stops at the first path with the right name. Id "c" exists only under the second
    // aiAvatar, so it is not found.
    EXPECT_FALSE(findCollection(held, "aiAvatar", "c"));
    EXPECT_FALSE(findCollection(held, "AIAvatar", "a"));
    // An empty name does not match the path that has no name, although that path does hold a
    // collection "x".
    EXPECT_FALSE(findCollection(held, "", "x"));
    // A path can be found without having collections; the collection lookup then returns no value.
    EXPECT_TRUE(findPathItem(held, "flux"));
    EXPECT_FALSE(findCollection(held, "flux", "a"));
    EXPECT_FALSE(findCollection(std::nullopt, "aiAvatar", "a"));
    EXPECT_FALSE(findPathItem(AllPathsConfig{}, "aiAvatar"));

    // Collection "b" has result_group "None", which is not the exact text "none", so its results
    // are not grouped together.
    EXPECT_FALSE(groupsAllResultsTogether(findCollection(held, "aiAvatar", "b")));
    ConfigPathCollection none;
    none.result_group = "none";
    EXPECT_TRUE(groupsAllResultsTogether(none));
    // The collection found here has no process_time, so the fallback of 40 minutes is returned. A
    // value that is set, such as 12 below, is returned as it is.
    EXPECT_EQ(expectedProcessMinutes(*findCollection(held, "aiAvatar", "a")), 40);
    none.process_time = 12;
    EXPECT_EQ(expectedProcessMinutes(none), 12);
}

TEST(AnimateDiffSelectionTest, DecodesAllOrNothing) {
    // A skins value must be a list made up of texts alone: a bare "light" and a null among the
    // entries both fail the document.
    expectTable<AnimateDiffSelectionData>({
        {"{}", true},
        {R"({"baseUrl": "http://h/", "m_styles": [{"id": "m1", "skins": ["light"], "sample": "m1.jpg",
             "sample_video": "m1.mp4", "sample_url": "u", "more": 1}], "f_styles": []})", true},
        {R"({"f_styles": [{"id": "f1"}, {"skins": "light"}]})", false},
        {R"({"m_styles": [{"skins": ["light", null]}]})", false},
        {R"({"m_styles": {"id": "m1"}})", false},
    });
}

TEST(AnimateDiffSelectionTest, AddressesJoinAsTheyStand) {
    EXPECT_EQ(previewAddress("http://h/m/", "a.jpg")->absoluteString(), "http://h/m/a.jpg");
    EXPECT_EQ(previewAddress("http://h/m/", "/a.jpg")->absoluteString(), "http://h/m//a.jpg");
    EXPECT_EQ(previewAddress("http://h/m", "a.jpg")->absoluteString(), "http://h/ma.jpg");
    // Without a base the sample has to be a full address on its own.
    EXPECT_EQ(previewAddress(std::nullopt, "http://h/a.jpg")->absoluteString(), "http://h/a.jpg");
    EXPECT_FALSE(previewAddress(std::nullopt, "a.jpg")) << "not an address";
}

TEST(VestiroDeeplinkTest, DecodesStrictlyAndComparesEveryField) {
    // Path and op accept only known values in their exact letter case, so "AiMix" is refused. The
    // capitalised "Path" in the fourth row is merely an unknown key, and its value is not checked.
    expectTable<VestiroDeeplink>({
        {"{}", true},
        {R"({"path": "aiMix"})", true},
        {R"({"path": null, "op": null})", true},
        {R"({"path": "faceSwapRoop", "collection": "c", "usage_state": "PRO", "op": "showResult", "id": "i",
             "correlation": "k", "version": "2", "Path": "x"})", true},
        {R"({"path": "AiMix"})", false},
        {R"({"path": "hairStyle"})", false},
        {R"({"op": "delete"})", false},
        {R"({"path": 3})", false},
        {R"({"version": 2})", false},
    });
    auto onlyPath = decode<VestiroDeeplink>(R"({"path": "aiMix"})");
    ASSERT_TRUE(onlyPath);
    EXPECT_FALSE(onlyPath->usage_state);
    // Compared as JSON values, so neither spacing nor key order matters. Only path may appear,
    // since the other fields hold no value.
    EXPECT_EQ(core::JSONEncoder{}.encodeToJson(*onlyPath).value(), core::Json({{"path", "aiMix"}}));
    EXPECT_FALSE(decode<VestiroDeeplink>(R"({"path": null})")->path);

    VestiroDeeplink a = *onlyPath, b = *onlyPath;
    EXPECT_EQ(a, b);
    // A single differing field is enough to make two deeplinks unequal, even one that is set on
    // one side and missing on the other.
    b.version = "2";
    EXPECT_NE(a, b);
    EXPECT_EQ(*decode<VestiroDeeplink>("{}"), *decode<VestiroDeeplink>("{}"));
    // A deeplink built in code starts with the default usage state, whereas one decoded without
    // that key has none, as checked above for onlyPath. The default is therefore not filled in by
    // decoding.
    EXPECT_EQ(VestiroDeeplink{}.usage_state, kDefaultUsageState);
}

TEST(VestiroDeeplinkTest, EachPathOpensItsFlow) {
    // "feedback" and "cartoon2d" are valid paths that open no flow, so an empty answer from
    // flowOperation does not mean that the path is unknown.
    const std::pair<const char*, std::optional<VestiroFlowOperation>> table[] = {
        {"aiAvatar", VestiroFlowOperation::aiTrained},   {"faceSwapRoop", VestiroFlowOperation::aiTrained},
        {"aiEffect", VestiroFlowOperation::aiEditor},    {"feedback", std::nullopt},
        {"cartoon2d", std::nullopt},                     {"faceIllusion", VestiroFlowOperation::aiEditor},
        {"animateDiff", VestiroFlowOperation::aiTrained}, {"aiMix", VestiroFlowOperation::aiTrained},
        {"aiMixVideo", VestiroFlowOperation::aiTrained}, {"flux", VestiroFlowOperation::aiTrained},
    };
    // Each name must turn into a path and back into the same text before its flow is compared.
    for (const auto& [raw, flow] : table) {
        auto path = core::fromString<VestiroPathType>(raw);
        ASSERT_TRUE(path) << raw;
        EXPECT_EQ(core::toString(*path), raw);
        EXPECT_EQ(flowOperation(path), flow) << raw;
    }
    EXPECT_EQ(flowOperation(std::nullopt), std::nullopt);
    EXPECT_FALSE(core::fromString<VestiroPathType>("Flux"));
}

TEST(FeedRecordsTest, DecodesAllOrNothing) {
    // A section's type is free text, but a deeplink's path must be a known one. An unknown path in
    // a single item therefore rejects the whole feed, including its other sections.
    expectTable<FeedItemsData>({
        {"{}", true},
        {R"({"baseUrl": "http://h/feed", "unknown": 1,
             "features": [{"id": "f", "localizationId": "l", "title": "t", "item": {"sample": "s.jpg", "isNew": true}}],
             "sections": [{"type": "anything", "id": "s", "localizationId": "l", "title": "t", "subLocalizationId": "sl",
                           "subTitle": "st", "items": [{"deeplink": {"path": "aiMix", "collection": "c"},
                           "sample": "a.jpg", "sample_video": "a.mp4", "isNew": false, "localizationId": "x",
                           "name": "", "extra": 2}]}, {"items": []}, {}]})", true},
        {R"({"sections": [{"items": [{"deeplink": {"path": "unknownPath"}}]}]})", false},
        {R"({"features": [{"item": {"isNew": "yes"}}]})", false},
        {R"({"sections": [{"type": 1}]})", false},
        {R"({"sections": {}})", false},
    });
    // An empty list and a missing list stay different: the first section is written back with
    // "items": [], the second without the key. The unknown "x" is gone.
    auto doc = decode<FeedItemsData>(R"({"sections": [{"items": []}, {"id": "s"}], "x": 1})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(core::JSONEncoder{}.encodeToJson(*doc).value(),
              core::Json::parse(R"({"sections": [{"items": []}, {"id": "s"}]})"));
    EXPECT_EQ(core::JSONEncoder{}.encodeToString(*decode<FeedItemsData>("{}")).value(), "{}");
    EXPECT_EQ(FeedItem{}.isNew, false);
    EXPECT_FALSE(decode<FeedItem>("{}")->isNew);
}

TEST(RemoteValuesTest, PromotionAndCustomPromptDecode) {
    expectTable<ExportPromotion>({
        {"{}", true},
        {R"({"aiAvatar": [{"name": "a"}], "faceSwap": [], "aiMix": [{"deeplink": {"path": "aiMix"}}], "flux": []})", true},
        {R"({"baseUrl": "http://h/", "aiAvatar": [{"deeplink": {"path": "nope"}}]})", false},
        {R"({"flux": [1]})", false},
        {R"({"baseUrl": 1})", false},
    });
    EXPECT_EQ(core::JSONEncoder{}.encodeToString(*decode<ExportPromotion>("{}")).value(), "{}");
    auto promotion = decode<ExportPromotion>(
        R"({"faceSwap": [{"name": "fs"}], "aiAvatar": [{"name": "av"}], "aiMix": [{"name": "mx"}], "flux": [{"name": "fx"}]})");
    ASSERT_TRUE(promotion);
    // The path "faceSwapRoop" reads the list stored as "faceSwap". A path with no list of its own,
    // such as "animateDiff", and no path at all both fall back to the aiAvatar list. Each list
    // holds one entry with its own name, which shows the list that was picked.
    const std::pair<std::optional<std::string>, const char*> lists[] = {
        {"faceSwapRoop", "fs"}, {"aiMix", "mx"}, {"flux", "fx"}, {"aiAvatar", "av"}, {"animateDiff", "av"}, {std::nullopt, "av"}};
    for (const auto& [path, name] : lists)
        EXPECT_EQ(promotion->items(path)->front().name, name) << path.value_or("none");

    // Unlike the records above, this one has a required key: visible must be there and be a real
    // boolean, so null and "true" both fail.
    expectTable<IllusionCustomPrompt>({
        {R"({"visible": false})", true},
        {R"({"visible": true, "effect_id": "e", "variant_id": "v"})", true},
        {R"({"effect_id": "x"})", false},
        {R"({"visible": null})", false},
        {R"({"visible": "true"})", false},
    });
    EXPECT_EQ(core::JSONEncoder{}.encodeToJson(*decode<IllusionCustomPrompt>(R"({"visible": false})")).value(),
              core::Json({{"visible", false}}));
    // The value true applies to a record built in code; it does not stand in for a missing key
    // when decoding.
    EXPECT_TRUE(IllusionCustomPrompt{}.visible);
}

TEST(RemoteValuesTest, CropRatioTable) {
    struct Row {
        ProCropRatioEnum ratio;
        const char* raw;
        CropProportion proportion;
        const char* title;
        std::optional<std::string> icon;
        std::optional<std::string> selected;
    };
    // Rows must stand in the same order as allCropRatios, because the loop below pairs them by
    // index. A new ratio needs its row at the same position. The original ratio has no icons and
    // the proportion 0 to 0, so its sides cannot be divided. 4:5 shares the 3:4 icons and 5:4
    // shares the 4:3 icons.
    const Row rows[] = {
        {ProCropRatioEnum::cOrg, "cOrg", {0, 0}, "Original", std::nullopt, std::nullopt},
        {ProCropRatioEnum::cStories, "cStories", {9, 16}, "Stories", "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {ProCropRatioEnum::cReels, "cReels", {9, 16}, "Reels", "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {ProCropRatioEnum::cPost, "cPost", {1, 1}, "Post", "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {ProCropRatioEnum::cTiktok, "cTiktok", {9, 16}, "Tiktok", "vestiro_cropTiktokIcon", "vestiro_cropTiktokSelected"},
        {ProCropRatioEnum::cPortrait, "cPortrait", {4, 5}, "Portrait", "vestiro_cropPortraitIcon", "vestiro_cropPortraitSelected"},
        {ProCropRatioEnum::c1x1, "c1x1", {1, 1}, "1:1", "vestiro_cropIcon1x1", "vestiro_crop1x1Selected"},
        {ProCropRatioEnum::c2x1, "c2x1", {2, 1}, "2:1", "vestiro_cropIcon2x1", "vestiro_crop2x1Selected"},
        {ProCropRatioEnum::c2x3, "c2x3", {2, 3}, "2:3", "vestiro_cropIcon2x3", "vestiro_crop2x3Selected"},
        {ProCropRatioEnum::c3x4, "c3x4", {3, 4}, "3:4", "vestiro_cropIcon3x4", "vestiro_crop3x4Selected"},
        {ProCropRatioEnum::c4x3, "c4x3", {4, 3}, "4:3", "vestiro_cropIcon4x3", "vestiro_crop4x3Selected"},
        {ProCropRatioEnum::c4x5, "c4x5", {4, 5}, "4:5", "vestiro_cropIcon3x4", "vestiro_crop3x4Selected"},
        {ProCropRatioEnum::c5x4, "c5x4", {5, 4}, "5:4", "vestiro_cropIcon4x3", "vestiro_crop4x3Selected"},
        {ProCropRatioEnum::c9x16, "c9x16", {9, 16}, "9:16", "vestiro_cropIcon9x16", "vestiro_crop9x16Selected"},
    };
    // Stops the test if the lengths differ, since the loop would otherwise read past the end of
    // rows or leave some unchecked.
    ASSERT_EQ(std::size(rows), allCropRatios.size());
    for (std::size_t i = 0; i < allCropRatios.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allCropRatios[i], row.ratio);
        EXPECT_EQ(rawValue(row.ratio), row.raw);
        EXPECT_EQ(ratio(row.ratio), row.proportion) << row.raw;
        EXPECT_EQ(title(row.ratio), row.title) << row.raw;
        EXPECT_EQ(iconName(row.ratio), row.icon) << row.raw;
        EXPECT_EQ(selectedIconName(row.ratio), row.selected) << row.raw;
    }
}
