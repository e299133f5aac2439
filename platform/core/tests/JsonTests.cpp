/*
 * Tests turning records into JSON and back. Sample types list their fields once for a reader and
 * once for a writer, and the encoder and decoder drive those functions, adding a key or index to
 * the path as they go down so that an error can name its place. The tests fix which inputs count
 * as absent, which are errors and of what kind, how dates are written under each strategy, and how
 * deeply text may nest. The shared coders are set up differently from newly made ones.
 */
#include "core/Json.hpp"

#include <gtest/gtest.h>

using namespace core;

namespace {

enum class Tier { free, pro };

struct Item {
    std::string name;
    int count = 0;
    bool operator==(const Item&) const = default;

    // The read calls return nothing that is checked here: a failure stays with the reader, and
    // result() hands out either the filled value or that error.
    static Decoded<Item> decode(const JsonReader& r) {
        Item i;
        r.read("name", i.name);
        r.read("count", i.count);
        return r.result(std::move(i));
    }
    void encode(JsonWriter& w) const {
        w.write("name", name);
        w.write("count", count);
    }
};

// The optional fields may be null or missing in the text, whereas `id` must be there with a value.
// The order of the fields matters to the tests that fill this by position.
struct Account {
    std::string id;
    std::optional<std::string> nickname;
    std::optional<Tier> tier;
    std::optional<Date> createdAt;
    std::vector<Item> items;
    std::optional<Data> avatar;

    static Decoded<Account> decode(const JsonReader& r) {
        Account a;
        r.read("id", a.id);
        r.read("nickname", a.nickname);
        r.read("tier", a.tier);
        r.read("createdAt", a.createdAt);
        r.read("items", a.items);
        r.read("avatar", a.avatar);
        return r.result(std::move(a));
    }
    void encode(JsonWriter& w) const {
        w.write("id", id);
        w.write("nickname", nickname);
        w.write("tier", tier);
        w.write("createdAt", createdAt);
        w.write("items", items);
        w.write("avatar", avatar);
    }
};

} // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses the template's own.
template <> struct core::EnumStrings<Tier> {
    static constexpr std::pair<Tier, std::string_view> cases[] = {{Tier::free, "free"}, {Tier::pro, "pro"}};
};

TEST(Json, EnumStrings) {
    EXPECT_EQ(toString(Tier::pro), "pro");
    EXPECT_EQ(fromString<Tier>("free"), Tier::free);
    // Matching is exact, including case.
    EXPECT_FALSE(fromString<Tier>("Free"));
    EXPECT_FALSE(fromString<Tier>(""));
}

TEST(Json, DecodesRecords) {
    JSONDecoder decoder;
    // "AQI=" is base64 for the bytes 1 and 2. The unknown tier "gold" is tolerated, so a record
    // with a newer value still decodes.
    auto a = decoder.decode<Account>(
        R"({"id":"u1","nickname":null,"tier":"gold","items":[{"name":"x","count":2}],"avatar":"AQI="})");
    ASSERT_TRUE(a) << a.error().description();
    EXPECT_EQ(a->id, "u1");
    EXPECT_FALSE(a->nickname) << "null reads as nothing";
    EXPECT_FALSE(a->tier) << "an unknown enumeration string reads as nothing";
    EXPECT_FALSE(a->createdAt) << "a missing key reads as nothing";
    EXPECT_EQ(a->items, (std::vector<Item>{{"x", 2}}));
    EXPECT_EQ(a->avatar, (Data{1, 2}));

    auto pro = decoder.decode<Account>(R"({"id":"u1","tier":"pro","items":[]})");
    ASSERT_TRUE(pro);
    EXPECT_EQ(pro->tier, Tier::pro);
}

TEST(Json, DecodingErrorsNameTheKey) {
    struct Case {
        const char* json;
        DecodingError::Kind kind;
        const char* path;
    };
    // A required key that is missing and one that is null are separate kinds. An optional field
    // forgives absence but not a wrong type, so tier 1 fails although tier "gold" does not.
    // Indexes in the path count from zero, so "items[1].count" is the second item, and a fault in
    // the text as a whole has an empty path.
    const Case cases[] = {
        {R"({"items":[]})", DecodingError::Kind::keyNotFound, "id"},
        {R"({"id":null,"items":[]})", DecodingError::Kind::valueNotFound, "id"},
        {R"({"id":5,"items":[]})", DecodingError::Kind::typeMismatch, "id"},
        {R"({"id":"u","nickname":7,"items":[]})", DecodingError::Kind::typeMismatch, "nickname"},
        {R"({"id":"u","tier":1,"items":[]})", DecodingError::Kind::typeMismatch, "tier"},
        {R"({"id":"u","items":[{"name":"a","count":1},{"name":"b","count":"2"}]})",
         DecodingError::Kind::typeMismatch, "items[1].count"},
        {R"({"id":"u","items":[{"name":"a","count":1.5}]})", DecodingError::Kind::dataCorrupted,
         "items[0].count"},
        {R"({"id":"u","items":[],"avatar":"not base64"})", DecodingError::Kind::dataCorrupted, "avatar"},
        {R"({"id":"u","items":{}})", DecodingError::Kind::typeMismatch, "items"},
        {R"([1])", DecodingError::Kind::typeMismatch, ""},
        {R"({"id":)", DecodingError::Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        auto a = JSONDecoder().decode<Account>(std::string_view(c.json));
        ASSERT_FALSE(a) << c.json;
        EXPECT_EQ(a.error().kind, c.kind) << c.json << ": " << a.error().description();
        EXPECT_EQ(a.error().codingPath, c.path) << c.json;
    }
}

// A number fits if its value does, however it is written: 5.0 is an int and 5.5 is not. 300 is
// past the 127 an int8_t holds, and -1 has no unsigned form. Strings, booleans and numbers are not
// converted into each other.
TEST(Json, IntegersDecodeOnlyWhereExact) {
    JSONDecoder d;
    EXPECT_EQ(d.decode<int>(std::string_view("5")), 5);
    EXPECT_EQ(d.decode<int>(std::string_view("5.0")), 5);
    EXPECT_FALSE(d.decode<int>(std::string_view("5.5")));
    EXPECT_FALSE(d.decode<std::int8_t>(std::string_view("300")));
    EXPECT_FALSE(d.decode<std::uint32_t>(std::string_view("-1")));
    EXPECT_FALSE(d.decode<int>(std::string_view("\"5\"")));
    EXPECT_FALSE(d.decode<int>(std::string_view("true")));
    EXPECT_EQ(d.decode<double>(std::string_view("5")), 5.0);
    EXPECT_FALSE(d.decode<bool>(std::string_view("1")));
}

TEST(Json, AbsentOptionalsAreLeftOut) {
    Account a{"u1", std::nullopt, Tier::pro, std::nullopt, {}, std::nullopt};
    auto json = JSONEncoder().encodeToJson(a);
    ASSERT_TRUE(json);
    // An empty list is still written as [], so it stays distinct from a field that has no value.
    EXPECT_EQ(*json, Json::parse(R"({"id":"u1","tier":"pro","items":[]})"));
    // Keys come out in alphabetical order, not in the order encode() writes them, so "items"
    // stands before "tier".
    EXPECT_EQ(*JSONEncoder().encodeToString(a), R"({"id":"u1","items":[],"tier":"pro"})");
    EXPECT_NE(JSONEncoder::shared().encodeToString(a)->find("\n  \"id\""), std::string::npos)
        << "pretty-printed";
}

TEST(Json, DateStrategies) {
    // The half second shows which strategies keep fractions.
    Account a{"u", {}, {}, Date(1'700'000'000.5), {}, {}};
    struct Case {
        DateStrategy strategy;
        Json expected;
    };
    // One moment in four forms. The second comes to 721692800.5, and the ISO text drops the half
    // second, which is why the way back expects a whole number for that strategy.
    const Case cases[] = {
        {DateStrategy::millisecondsSince1970, 1'700'000'000'500.0},
        {DateStrategy::secondsSinceReferenceDate, 1'700'000'000.5 - 978'307'200.0},
        {DateStrategy::secondsSince1970, 1'700'000'000.5},
        {DateStrategy::iso8601, "2023-11-14T22:13:20Z"},
    };
    for (const auto& c : cases) {
        JSONEncoder e;
        e.dateEncodingStrategy = c.strategy;
        auto json = e.encodeToJson(a);
        ASSERT_TRUE(json);
        EXPECT_EQ((*json)["createdAt"], c.expected);
        JSONDecoder d;
        d.dateDecodingStrategy = c.strategy;
        auto back = d.decode<Account>(*json);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->createdAt->timeIntervalSince1970(),
                    c.strategy == DateStrategy::iso8601 ? 1'700'000'000.0 : 1'700'000'000.5, 1e-6);
    }
    // A new encoder counts seconds from 2001, while the shared pair below uses milliseconds since
    // 1970: 1000 reads as one second and 2.0 seconds are written as 2000.
    EXPECT_EQ(JSONEncoder().dateEncodingStrategy, DateStrategy::secondsSinceReferenceDate);
    auto shared = JSONDecoder::shared().decode<Date>(Json(1000));
    ASSERT_TRUE(shared);
    EXPECT_DOUBLE_EQ(shared->timeIntervalSince1970(), 1.0);
    EXPECT_EQ((*JSONEncoder::shared().encodeToJson(Date(2.0))), Json(2000.0));
}

TEST(Json, NonFiniteNumbersFailToEncode) {
    struct Point {
        double x = 0;
        static Decoded<Point> decode(const JsonReader& r) {
            Point p;
            r.read("x", p.x);
            return r.result(p);
        }
        void encode(JsonWriter& w) const { w.write("x", x); }
    };
    // JSON has no form for NaN, so the second point fails the whole encoding, and the path gives
    // its index and field.
    auto result = JSONEncoder().encodeToString(std::vector<Point>{{1}, {std::nan("")}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().codingPath, "[1].x");
}

TEST(Json, ContainersAndValueTypes) {
    JSONDecoder d;
    auto map = d.decode<std::map<std::string, std::vector<std::optional<int>>>>(
        std::string_view(R"({"a":[1,null]})"));
    ASSERT_TRUE(map);
    // A null inside a list keeps its place as an empty element and is not dropped.
    EXPECT_EQ(map->at("a"), (std::vector<std::optional<int>>{1, std::nullopt}));
    auto url = d.decode<URL>(std::string_view(R"("https://a.com/x")"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "a.com");
    EXPECT_FALSE(d.decode<URL>(std::string_view(R"("not a url")")));
    auto id = d.decode<UUID>(std::string_view(R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")"));
    ASSERT_TRUE(id);
    // The lower-case text that was read comes back in upper case, so a UUID need not survive a
    // round trip letter for letter.
    EXPECT_EQ(*JSONEncoder().encodeToString(*id), R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");
}

// Text nested past what a walk over the value could take on a stack is refused as
// invalid, at once and without recursion (a million levels); what a record or file
// of ours nests, hundreds of levels, still parses.
TEST(Json, NestingPastTheBoundIsNotJson) {
    // Gives balanced brackets, such as [[[]]] for 3, so the text is well formed at any depth and a
    // refusal is due to the depth alone.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(core::parseJson(nested(500)));
    EXPECT_TRUE(core::parseJson("{\"a\":" + nested(400) + "}"));
    EXPECT_FALSE(core::parseJson(nested(1'000'000)));
    // Brackets that are never closed, as a cut-off text would have them.
    EXPECT_FALSE(core::parseJson(std::string(40'000, '[')));
    // This depth is accepted above, so here it is the stray comma after the value that makes the
    // text invalid.
    EXPECT_FALSE(core::parseJson(nested(500) + ","));
}
