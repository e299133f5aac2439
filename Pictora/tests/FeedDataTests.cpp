/*
 * Checks that feed JSON decodes into PictoraFeedData as a unit, and that decoded links and media
 * addresses behave as expected. Each test passes literal text through decode: the first looks
 * mainly at whether a value comes back, the second inspects the decoded sections. One bad nested
 * value fails the whole document, so no partly filled feed is returned.
 */
#include "Pictora/Home/FeedData.hpp"

#include <gtest/gtest.h>

using namespace Pictora;

namespace {
core::Decoded<PictoraFeedData> decode(const char* text) { return core::JSONDecoder{}.decode<PictoraFeedData>(text); }
} // namespace

// A missing or null field and an unknown key such as "extra" are tolerated. An unknown section
// type, an unknown link path or a value of the wrong kind is not. A "vestiro" link needs an object
// with a recognised path of its own: "aiEffect" passes, "hairStyle" or a lone "op" does not.
TEST(FeedDataTest, DecodesDocumentsAndRefusesBadOnesWhole) {
    struct Case {
        const char* json;
        bool ok;
    } cases[] = {
        {"{}", true},
        {R"({"sections": null})", true},
        {R"({"sections": []})", true},
        {R"({"sections": [{"type": null, "items": [{}]}], "extra": [1]})", true},
        {R"({"sections": [{"type": "appTools", "items": [{"deeplink": {"path": "reShape", "pictora": {"item": "x"}}}]}]})", true},
        {R"({"sections": [{"type": "carousel"}]})", false},
        {R"({"sections": [{"items": [{"deeplink": {"path": "unknown"}}]}]})", false},
        {R"({"sections": [null]})", false},
        {R"({"sections": [{"title": 5}]})", false},
        {R"({"sections": [{"items": [{"deeplink": {"vestiro": "aiMix"}}]}]})", false},
        {R"({"sections": [{"items": [{"deeplink": {"path": "vestiro", "vestiro": {"path": "aiEffect"}}}]}]})", true},
        {R"({"sections": [{"items": [{"deeplink": {"path": "vestiro", "vestiro": {"path": "hairStyle"}}}]}]})", false},
        {R"({"sections": [{"items": [{"deeplink": {"path": "vestiro", "vestiro": {"op": "later"}}}]}]})", false},
        {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.json).has_value(), c.ok) << c.json;
    // An empty list and an absent one stay distinct after decoding.
    auto empty = decode(R"({"sections": []})");
    ASSERT_TRUE(empty && empty->sections);
    EXPECT_TRUE(empty->sections->empty());
    EXPECT_FALSE(decode("{}")->sections);
}

TEST(FeedDataTest, LinksCompareFieldByFieldAndMediaAddressesConcatenate) {
    auto doc = decode(R"({"baseUrl": "http://h/feed/", "sections": [{"type": "wideCard", "items": [
        {"deeplink": {"path": "vestiro", "vestiro": {"path": "aiMix"}}, "sample": "a.webp", "sample_before": "b.webp"},
        {"deeplink": {"path": "vestiro", "vestiro": {"path": "aiMix"}}},
        {"deeplink": {"path": "vestiro", "vestiro": {"path": "aiAvatar"}}}]}]})");
    ASSERT_TRUE(doc);
    const auto& items = *doc->sections->front().items;
    EXPECT_EQ(items[0].deeplink, items[1].deeplink);
    EXPECT_NE(items[0].deeplink, items[2].deeplink);
    EXPECT_EQ(doc->sections->front().type, FeedSectionType::wideCard);
    EXPECT_EQ(mediaAddress(*doc, items[0].sample)->absoluteString(), "http://h/feed/a.webp");
    EXPECT_EQ(toString(PictoraPath::faceSwapRoop), "faceSwapRoop");
    // A name that matches no value gives nullopt, not a default.
    EXPECT_EQ(fromString<PictoraPath>("AiMix"), std::nullopt);
}
