/*
 * Checks the typed settings layer over user defaults and the JSON coding used for records and
 * bundle resources. A key case turns into a string, the value is stored under it, and the tests
 * read it back through the typed functions or through the scratch defaults by its literal key, so
 * both spelling and stored form are pinned down. The setting objects are then tested for how they
 * treat absent, mistyped and undecodable values. The last tests cover the shared encoder and
 * decoder and the byte and JSON helpers.
 */
#include "QuorUtils/Persistence/JSONCoding.hpp"
#include "QuorUtils/Persistence/UDPersisting.hpp"
#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

using namespace QuorUtils;

namespace {

enum class TestKey { count, name, flag, record, ratio, tags, blob };

// Only the name is required: {"name":"Ada"} decodes with the other two fields empty, while
// {"age":1} fails as a whole. The tests use that second form as valid JSON that is still not a
// record.
struct Profile {
    std::string name;
    std::optional<int> age;
    std::optional<core::Date> joined;

    // The reads return nothing that is checked here; a missing name shows up only in the reader's
    // result, so the value must leave through that call and not be returned directly.
    static core::Decoded<Profile> decode(const core::JsonReader& r) {
        Profile p;
        r.read("name", p.name);
        r.read("age", p.age);
        r.read("joined", p.joined);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("name", name);
        w.write("age", age);
        w.write("joined", joined);
    }
    // Compares all three members, so a round trip that loses the age or shifts the date fails the
    // test.
    bool operator==(const Profile&) const = default;
};

} // namespace

// The specialization has to sit outside the unnamed namespace, and ahead of the first use of the
// enum as a key, or the general template would be picked.
template <> struct core::EnumStrings<TestKey> {
    static constexpr std::pair<TestKey, std::string_view> cases[] = {
        {TestKey::count, "countKey"},   {TestKey::name, "nameKey"},   {TestKey::flag, "flagKey"},
        {TestKey::record, "recordKey"}, {TestKey::ratio, "ratioKey"}, {TestKey::tags, "tagsKey"},
        {TestKey::blob, "blobKey"},
    };
};

namespace {

// A key enumeration that spells its keys with rawValue().
enum class LegacyKey { session };
// Declared in the enum's own namespace, so argument-dependent lookup can find it from library
// templates, and before the assertions below, which need it to be visible.
std::string_view rawValue(LegacyKey) {
    return "legacy_session";
}
static_assert(StringRawRepresentableEnum<TestKey>);
static_assert(StringRawRepresentableEnum<LegacyKey>);
// The negative case keeps the concept from passing simply because it accepts everything.
static_assert(!StringRawRepresentableEnum<int>);

TEST(UserDefaultsFunctions, StoreUnderTheRawValueAndReadStrictly) {
    ScratchDefaults scratch;
    UserDefaults::set(5, TestKey::count);
    UserDefaults::set(std::string("Ada"), LegacyKey::session);
    // Reading by literal string shows which key was really written; reading through the enum alone
    // would also pass with a wrong spelling.
    EXPECT_EQ(scratch.defaults().integer("countKey"), 5);
    EXPECT_EQ(scratch.defaults().string("legacy_session"), "Ada");

    EXPECT_EQ(UserDefaults::intValue(TestKey::count), 5);
    // A stored integer also reads as a double, while the reverse holds only for whole numbers, as
    // 2.5 shows below.
    EXPECT_EQ(UserDefaults::doubleValue(TestKey::count), 5.0);
    // A string holding a digit is no number.
    UserDefaults::set("5", TestKey::name);
    EXPECT_EQ(UserDefaults::intValue(TestKey::name), std::nullopt);
    EXPECT_EQ(UserDefaults::floatValue(TestKey::name), std::nullopt);
    // 2.5 is no integer, but reads as a double and a float.
    UserDefaults::set(2.5, TestKey::ratio);
    EXPECT_EQ(UserDefaults::intValue(TestKey::ratio), std::nullopt);
    // 2.5 has an exact binary form, so the float comparison needs no tolerance.
    EXPECT_EQ(UserDefaults::floatValue(TestKey::ratio), 2.5f);

    // Absent keys.
    EXPECT_FALSE(UserDefaults::boolValue(TestKey::flag));
    // An absent flag reads as false, but an absent number reads as nothing, so callers can tell a
    // missing number from zero.
    EXPECT_EQ(UserDefaults::intValue(TestKey::flag), std::nullopt);
    EXPECT_EQ(UserDefaults::value(TestKey::flag), std::nullopt);

    // Nothing removes the key.
    UserDefaults::set(std::optional<int>(), TestKey::count);
    EXPECT_EQ(scratch.defaults().value("countKey"), std::nullopt);
    // Stored as true first, so the false read afterwards can come only from the removal.
    UserDefaults::set(true, TestKey::flag);
    UserDefaults::remove(TestKey::flag);
    EXPECT_FALSE(UserDefaults::boolValue(TestKey::flag));
}

TEST(UserDefaultsFunctions, EncodableValuesReadBackThroughTheSharedDecoder) {
    ScratchDefaults scratch;
    // The half second survives because dates are coded in milliseconds: 1700000000.5 becomes
    // 1700000000500 and divides back exactly.
    const Profile p{"Ada", 36, core::Date(1'700'000'000.5)};
    UserDefaults::setEncodable(p, TestKey::record);
    EXPECT_EQ(UserDefaults::decode<Profile>(TestKey::record), p);

    // Bytes that are not the record read as nothing.
    UserDefaults::set(core::dataFromString("{\"age\":1}"), TestKey::blob);
    EXPECT_EQ(UserDefaults::decode<Profile>(TestKey::blob), std::nullopt);
    // Nothing was stored under this key in this test, so an absent record and an undecodable one
    // give the same result.
    EXPECT_EQ(UserDefaults::decode<Profile>(TestKey::name), std::nullopt);
}

TEST(UDPersistingSetting, ReadsDefaultsOverAbsentOrMistypedValues) {
    ScratchDefaults scratch;
    // The setting is const and still assignable: assignment changes the stored value, not the
    // object, which supplies the key and the default.
    const UDPersisting<int, TestKey> count(0, TestKey::count);
    EXPECT_EQ(count.get(), 0);
    count = 5;
    EXPECT_EQ(count.get(), 5);
    // A second setting over the same key sees the same value: nothing cached.
    EXPECT_EQ((UDPersisting<int, TestKey>(7, TestKey::count).get()), 5);
    scratch.defaults().set("countKey", core::PlistValue("5"));
    // The string "5" is not converted, and the 5 assigned earlier is gone, so the default 0 comes
    // back.
    EXPECT_EQ(count.get(), 0);

    const UDPersisting<std::vector<std::string>, TestKey> tags({"a"}, TestKey::tags);
    EXPECT_EQ(tags.get(), std::vector<std::string>{"a"});
    tags = {"x", "y"};
    EXPECT_EQ(tags.get(), (std::vector<std::string>{"x", "y"}));
    // A list with an element of another type is not a list of strings.
    scratch.defaults().set("tagsKey",
                           core::PlistValue(core::PlistArray{core::PlistValue("x"), core::PlistValue(1)}));
    // One bad element discards the whole list; the valid "x" is not kept.
    EXPECT_EQ(tags.get(), std::vector<std::string>{"a"});
}

TEST(UDPersistingSetting, OptionalSettingsRemoveTheKeyWhenSetToNothing) {
    ScratchDefaults scratch;
    const UDPersisting<std::optional<std::string>, TestKey> name(TestKey::name);
    EXPECT_EQ(name.get(), std::nullopt);
    name = std::optional<std::string>("Ada");
    EXPECT_EQ(name.get(), "Ada");
    name = std::nullopt;
    // Looks at the store itself, because get() would also return nothing if some empty marker had
    // been left behind.
    EXPECT_EQ(scratch.defaults().value("nameKey"), std::nullopt);
    EXPECT_EQ(name.get(), std::nullopt);

    // An absent key reads as nothing even with a default; a mistyped value
    // reads as the default.
    const UDPersisting<std::optional<std::string>, TestKey> withDefault(std::string("guest"), TestKey::name);
    // The key was removed above, so "guest" is not used here; the 3 stored next is present but no
    // string, and that does bring the default.
    EXPECT_EQ(withDefault.get(), std::nullopt);
    scratch.defaults().set("nameKey", core::PlistValue(3));
    EXPECT_EQ(withDefault.get(), "guest");
}

TEST(UDPersistingCodableSetting, RoundTripsRecordsAndFallsBackOnBadBytes) {
    ScratchDefaults scratch;
    const Profile fallback{"nobody", std::nullopt, std::nullopt};
    const UDPersistingCodable<Profile, TestKey> profile(fallback, TestKey::record);
    EXPECT_EQ(profile.get(), fallback);

    const Profile p{"Ada", 36, core::Date(1'700'000'000.25)};
    profile = p;
    EXPECT_EQ(profile.get(), p); // dates included
    // Stored compact, as JSON bytes.
    auto bytes = scratch.defaults().data("recordKey");
    ASSERT_TRUE(bytes);
    // The shared encoder's own output contains line breaks, so this shows that stored records are
    // written in a different, compact form.
    EXPECT_EQ(core::stringFromData(*bytes).find('\n'), std::string::npos);

    // Four ways to fail: text that does not parse, an object lacking the required name, a JSON
    // null, and an array where an object is needed.
    for (const char* bad : {"not json", "{\"age\": 3}", "null", "[1]"}) {
        scratch.defaults().set("recordKey", core::PlistValue(core::dataFromString(bad)));
        EXPECT_EQ(profile.get(), fallback) << bad;
    }

    const UDPersistingCodable<std::optional<Profile>, TestKey> maybe(TestKey::record);
    maybe = p;
    EXPECT_EQ(maybe.get(), p);
    maybe = std::nullopt;
    EXPECT_EQ(scratch.defaults().value("recordKey"), std::nullopt);
}

TEST(UDPersistingCodableSetting, AnUnencodableValueLeavesTheStoredOne) {
    ScratchDefaults scratch;
    const UDPersistingCodable<double, TestKey> ratio(1.0, TestKey::ratio);
    ratio = 2.5;
    // JSON has no number for infinity, so encoding fails and the write is dropped. Reading 2.5
    // afterwards, not the default 1.0, shows the key was neither cleared nor overwritten.
    ratio = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ratio.get(), 2.5);
}

TEST(SharedJSONCoding, DatesAreMillisecondsSince1970) {
    auto date = sharedDecoder().decode<core::Date>("1000");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeIntervalSince1970(), 1.0);

    const Profile p{"Ada", std::nullopt, core::Date(2.0)};
    auto text = sharedEncoder().encodeToString(p);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"joined\": 2000"), std::string::npos) << *text;
    EXPECT_NE(text->find('\n'), std::string::npos); // pretty-printed
}

TEST(DataUtilities, HexArraysAndJson) {
    const core::Data bytes{0x0A, 0xFF};
    EXPECT_EQ(hexString(bytes), "0aff");
    EXPECT_EQ(upperHexString(bytes), "0AFF");
    EXPECT_EQ(hexStrings(bytes), (std::vector<std::string>{"0A", "FF"}));
    EXPECT_TRUE(hexStrings({}).empty());
    // Four bytes make one element, least significant first, so 1, 0, 0, 0 gives 1. The leftover 9
    // cannot fill another element and is dropped.
    EXPECT_EQ(toArray<std::int32_t>(core::Data{1, 0, 0, 0, 9}), std::vector<std::int32_t>{1});

    EXPECT_EQ(jsonObject(core::dataFromString("{\"a\":[1]}")), core::Json::parse("{\"a\":[1]}"));
    EXPECT_EQ(jsonObject(core::dataFromString("{")), std::nullopt);

    auto profile = decodeDictionary<Profile>(core::Json{{"name", "Ada"}, {"joined", 1500}});
    ASSERT_TRUE(profile);
    // 1500 milliseconds is 1.5 seconds, so dictionaries follow the same date rule as encoded text.
    EXPECT_EQ(profile->joined, core::Date(1.5));
    EXPECT_FALSE(decodeDictionary<Profile>(core::Json{{"age", 1}}));
    auto list = decodeArray<Profile>(core::Json::array({{{"name", "a"}}, {{"name", "b"}}}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    // An empty object is refused, not taken for an empty list.
    EXPECT_FALSE(decodeArray<Profile>(core::Json::object()));
}

TEST(DataUtilities, DecodesJsonResourcesOfTheMainBundle) {
    ScratchMainBundle bundle;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the decoder opens the file.
    std::ofstream(bundle.path() / "profile.json") << R"({"name": "Ada", "age": 36})";
    std::ofstream(bundle.path() / "broken.json") << R"({"age": 36})";
    auto p = decodeJSON<Profile>("profile");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->age, 36);
    auto broken = decodeJSON<Profile>("broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<core::DecodingError>(broken.error()));
    auto missing = decodeJSON<Profile>("missing");
    ASSERT_FALSE(missing);
    // std::get throws if the other alternative is held, so this also checks that a missing file is
    // reported as a system error and not as a decoding error.
    EXPECT_EQ(std::get<std::error_code>(missing.error()), std::errc::no_such_file_or_directory);
}

} // namespace
