/*
 * Exercises the small helpers for JSON, collections, numbers, text, values attached to objects,
 * and publishers. Most tests call a pure function and compare its result, with stress on empty,
 * failing and out-of-range input. The associated-value test depends on object lifetime and on a
 * count shared by the process, so its steps must keep their order. The asynchronous publisher test
 * gathers results under a lock and waits for the last one before it compares.
 */
#include "QuorUtils/Extensions/AssociatedValues.hpp"
#include "QuorUtils/Extensions/CollectionExtensions.hpp"
#include "QuorUtils/Extensions/EncodableExtensions.hpp"
#include "QuorUtils/Extensions/NumberExtensions.hpp"
#include "QuorUtils/Extensions/PublisherExtensions.hpp"
#include "QuorUtils/Extensions/StringExtensions.hpp"
#include "QuorUtils/Math/EasingAndVectors.hpp"
#include "Support.hpp"
#include "rx/Subjects.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

using namespace QuorUtils;

namespace {

struct Event {
    std::string name;
    double value = 0;
    std::optional<core::Date> at;

    // The reads are not checked one by one; the reader's result decides at the end whether the
    // event or a failure is returned.
    static core::Decoded<Event> decode(const core::JsonReader& r) {
        Event e;
        r.read("name", e.name);
        r.read("value", e.value);
        r.read("at", e.at);
        return r.result(std::move(e));
    }
    void encode(core::JsonWriter& w) const {
        w.write("name", name);
        w.write("value", value);
        w.write("at", at);
    }
    bool operator==(const Event&) const = default;
};

TEST(EncodableExtensions, DictionaryTextAndDateForms) {
    // 978,307,200 is the number of seconds from 1970 to 2001, so this date lies ten seconds into
    // 2001. The dictionary form holds 10, and the text form (978,307,200 + 10) × 1000.
    const Event e{"tap", 2, core::Date(978'307'200.0 + 10.0)};
    const auto dict = asDictionary(e);
    EXPECT_EQ(dict, (core::Json{{"name", "tap"}, {"value", 2.0}, {"at", 10.0}})); // seconds since 2001
    auto text = jsonString(e);
    ASSERT_TRUE(text);
    EXPECT_EQ(core::Json::parse(*text)["at"], 978'307'210'000.0); // milliseconds since 1970

    // Failing encodings and non-object tops give an empty dictionary.
    EXPECT_EQ(asDictionary(Event{"bad", std::nan(""), std::nullopt}), core::Json::object());
    // JSON has no way to write NaN or infinity, so one such field fails the whole encoding and no
    // partial text comes out.
    EXPECT_EQ(jsonString(Event{"bad", std::nan(""), std::nullopt}), std::nullopt);
    EXPECT_EQ(asDictionary(std::vector<int>{1, 2}), core::Json::object());
    EXPECT_FALSE(jsonData(Event{"bad", INFINITY, std::nullopt}));
}

TEST(EncodableExtensions, FilesAndDictionariesRoundTrip) {
    TempDir dir;
    const Event e{"save", 1.5, std::nullopt};
    ASSERT_TRUE(write(e, dir.path() / "event.json"));
    EXPECT_EQ(decodeJSONFile<Event>(dir.path() / "event.json"), e);
    EXPECT_EQ(decodeJSONFile<Event>(core::URL::fileURL(dir.path() / "event.json")), e);

    // A file that cannot be read is reported as the error_code alternative, which lets callers
    // tell it from the other kinds of error.
    auto missing = decodeJSONFile<Event>(dir.path() / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<std::error_code>(missing.error()));
    // The parent folders do not exist and write does not create them.
    auto unwritable = write(e, dir.path() / "no" / "such" / "dir.json");
    EXPECT_FALSE(unwritable);

    // Dates are read here as milliseconds since 1970, so 1000 becomes one second. That is the unit
    // of the text form, not the seconds since 2001 that asDictionary gives.
    EXPECT_EQ(decoded<Event>(core::Json{{"name", "x"}, {"value", 1}, {"at", 1000}}),
              (Event{"x", 1, core::Date(1.0)}));
    // The member defaults of Event do not stand in for absent keys.
    EXPECT_EQ(decoded<Event>(core::Json{{"name", "x"}}), std::nullopt);
}

TEST(CollectionExtensions, CompactMergeAndSafeSubscript) {
    // The result's value type is plain int, so dropping the empty entries also removes the
    // optional from the type.
    const std::map<std::string, std::optional<int>> params{{"a", 1}, {"b", std::nullopt}};
    EXPECT_EQ(compactingNilValues(params), (std::map<std::string, int>{{"a", 1}}));
    EXPECT_TRUE(compactingNilValues(std::map<std::string, std::optional<int>>{}).empty());
    EXPECT_EQ(compactingNilValues(core::Json{{"a", 1}, {"b", nullptr}}), (core::Json{{"a", 1}}));

    std::map<std::string, int> base{{"k", 1}, {"x", 0}};
    // On a shared key the incoming value wins, and keys found only in the base stay.
    merge(base, std::map<std::string, int>{{"k", 2}});
    EXPECT_EQ(base, (std::map<std::string, int>{{"k", 2}, {"x", 0}}));
    // Pairs are applied in order, so for a repeated key the last one stays: 3, then 4.
    merge(base, std::vector<std::pair<std::string, int>>{{"y", 3}, {"y", 4}});
    EXPECT_EQ(base.at("y"), 4);
    core::Json json{{"k", 1}};
    merge(json, core::Json{{"k", 2}, {"z", true}});
    EXPECT_EQ(json, (core::Json{{"k", 2}, {"z", true}}));

    const std::vector<int> v{10, 20};
    EXPECT_EQ(safeSubscript(v, 1), 20);
    EXPECT_EQ(safeSubscript(v, 2), std::nullopt);
    // A negative index gives nothing, just like one past the end; it does not count from the back.
    EXPECT_EQ(safeSubscript(v, -1), std::nullopt);

    // Comparing sets leaves the order of the result open. The size check is still needed, because
    // a set would hide leftover duplicates.
    const auto distinct = unique(std::vector<int>{3, 1, 3, 2, 1});
    EXPECT_EQ(std::set<int>(distinct.begin(), distinct.end()), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(CollectionExtensions, AveragesOfNumbersAndVectors) {
    EXPECT_DOUBLE_EQ(average(std::vector<double>{1, 2, 4}), 7.0 / 3.0);
    // An empty collection has no mean and gives NaN, not zero, so callers must test for it before
    // using the result.
    EXPECT_TRUE(std::isnan(average(std::vector<double>{})));
    const auto mean = average(std::vector<Vec2f>{{1, 2}, {3, 6}});
    EXPECT_EQ(mean, (Vec2f{2, 4}));
    const auto none = average(std::vector<Vec2f>{});
    EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y));
}

TEST(NumberExtensions, AnglesRemapAndClamp) {
    EXPECT_DOUBLE_EQ(degreesToRadians(180.0), M_PI);
    EXPECT_FLOAT_EQ(radiansToDegrees(static_cast<float>(M_PI_2)), 90.0f);
    // 5 lies halfway through 0 to 10, so it lands halfway through 100 to 200. 15 lies at 1.5 times
    // the span and gives 100 + 1.5 × 100.
    EXPECT_EQ(remapped(5.0, {0, 10}, {100, 200}), 150.0);
    EXPECT_EQ(remapped(15.0, {0, 10}, {100, 200}), 250.0); // no clamping
    EXPECT_EQ(clamped(5, 0, 3), 3);
    EXPECT_EQ(clamped(-1, 0, 3), 0);
    // The bounds are reversed here: 5 is raised to 7, then lowered to 3. std::clamp would have
    // undefined behaviour for such bounds.
    EXPECT_EQ(clamped(5, 7, 3), 3); // lower first, then upper
}

TEST(NumberExtensions, DecimalsAreExactInBaseTenAndConvertToTheNearestDouble) {
    using std::decimal::make_decimal128;
    // The arguments are a coefficient and a power of ten: 1 × 10^-1.
    const Decimal tenth = make_decimal128(1LL, -1);
    // Exact in base ten, where doubles are not.
    EXPECT_TRUE(tenth + make_decimal128(2LL, -1) == make_decimal128(3LL, -1));
    EXPECT_NE(0.1 + 0.2, 0.3);
    // Each text spells the same number as its decimal, and strtod turns it into the expected
    // double, so the comparison can be exact. One third is written with 34 digits, the precision
    // of decimal128. For 1e400 strtod gives infinity, and the conversion must too.
    struct Case {
        Decimal value;
        const char* text;
    } cases[] = {
        {tenth, "0.1"},
        {make_decimal128(3LL, -1), "0.3"},
        {Decimal(1) / Decimal(3), "0.3333333333333333333333333333333333"},
        {make_decimal128(123456789012345678LL, 2), "12345678901234567800"},
        {make_decimal128(-5LL, -300), "-5e-300"},
        {make_decimal128(7LL, 0), "7"},
        {make_decimal128(1LL, 400), "1e400"}, // past the double's range
    };
    for (const auto& c : cases)
        EXPECT_EQ(doubleValue(c.value), std::strtod(c.text, nullptr)) << c.text;
}

TEST(StringExtensions, TextConveniences) {
    // The no-break space U+00A0 is trimmed like other white space, while the space between the
    // words stays.
    EXPECT_EQ(trimmed(" \t\n hello world \u00A0\n"), "hello world");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(sha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(utf8Bytes("é"), (std::vector<std::uint8_t>{0xC3, 0xA9}));
    EXPECT_EQ(digitsOnly("+1 (555) 0١2"), "15550١2"); // Arabic-Indic digits are digits
    EXPECT_EQ(jsonObject("[1, 2]"), core::Json::parse("[1,2]"));
    EXPECT_EQ(jsonObject("nope"), std::nullopt);
    EXPECT_EQ(substring("héllo wörld", 1, 4), "éllo");
    // Takes a character position and gives a byte offset: h takes one byte and é two, so character
    // 2 starts at byte 3. A position past the end is cut to the byte length, 6.
    EXPECT_EQ(indexAt("héllo", 2), 3u);
    EXPECT_EQ(indexAt("héllo", 9), 6u);
    EXPECT_EQ(capitalizingFirstLetter("élan vital"), "Élan vital");
    EXPECT_EQ(capitalizingFirstLetter(""), "");

    EXPECT_EQ(randomString(0), "");
    const auto r = randomString(64);
    EXPECT_EQ(r.size(), 64u);
    EXPECT_EQ(r.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    // Two draws of 64 characters from an alphabet of 62 are practically certain to differ.
    EXPECT_NE(r, randomString(64));
}

TEST(StringExtensions, OccurrencesIgnoreCaseAndDiacritics) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // The last word spells its accent as a separate combining mark. The match has to include that
    // mark, or the range would cut a visible character in two.
    const std::string text = "Café, CAFE and cafe\u0301!";
    const auto found = occurrences(text, "cafe");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(text.substr(found[0].first, found[0].second - found[0].first), "Café");
    EXPECT_EQ(text.substr(found[1].first, found[1].second - found[1].first), "CAFE");
    EXPECT_EQ(text.substr(found[2].first, found[2].second - found[2].first), "cafe\u0301");
    // The search goes on from the end of each match, so the possible match at 1 to 3 is not
    // reported.
    EXPECT_EQ(occurrences("aaaa", "aa"), (Ranges{{0, 2}, {2, 4}})); // never overlapping
    EXPECT_TRUE(occurrences("abc", "").empty());
    EXPECT_TRUE(occurrences("", "a").empty());
    // ß matches SS, so the lengths differ: the range covers the 7 bytes of the text, where ß takes
    // two, and not the 7 letters of the pattern.
    EXPECT_EQ(occurrences("Straße", "STRASSE"), (Ranges{{0, 7}}));
}

TEST(AssociatedValuesTest, DefaultsReplacementAndCleanUp) {
    // A key is told apart by its address, not its content. Both hold 0, yet they are separate
    // objects and so name separate values.
    static const char tapKey = 0;
    static const char spinnerKey = 0;
    // The count covers the whole process, so the checks below compare against this starting point.
    const std::size_t before = associatedObjectCount();
    auto view = std::make_shared<int>(1);
    EXPECT_EQ(associatedValue<std::string>(view, &tapKey), std::nullopt);
    // The default is stored by the read that needed it, which is why the next read ignores its own
    // default and still gives "first".
    EXPECT_EQ(associatedValue<std::string>(view, &tapKey, std::string("first")), "first");
    EXPECT_EQ(associatedValue<std::string>(view, &tapKey, std::string("second")), "first");
    EXPECT_EQ(associatedValue<int>(view, &tapKey), std::nullopt); // another type

    setAssociatedValue(42, view, &spinnerKey);
    EXPECT_EQ(associatedValue<int>(view, &spinnerKey), 42);
    // Setting an empty optional clears the value.
    setAssociatedValue(std::optional<int>(), view, &spinnerKey);
    EXPECT_EQ(associatedValue<int>(view, &spinnerKey), std::nullopt);

    // Values are retained until their object goes.
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    setAssociatedValue(payload, view, &spinnerKey);
    payload.reset();
    EXPECT_FALSE(watch.expired());
    // Objects are counted, not values: the view carries entries under two keys and still adds one.
    EXPECT_EQ(associatedObjectCount(), before + 1);
    // This was the last owner of the view. That it goes away here also shows that the store does
    // not keep the view alive.
    view.reset();
    EXPECT_EQ(associatedObjectCount(), before);
    EXPECT_TRUE(watch.expired());
}

TEST(PublisherExtensions, AsyncMapPublishesEveryResultAsItFinishes) {
    rx::PassthroughSubject<int> subject;
    std::mutex mutex;
    std::multiset<int> results;
    std::atomic<int> count{0};
    // Results may arrive on several threads and in any order, hence the lock and the multiset. The
    // count is atomic because the wait below reads it without the lock.
    auto sub = asyncMap(subject.eraseToAnyPublisher(), [](int v) { return v * 10; }).sink([&](const int& v) {
        std::lock_guard lock(mutex);
        results.insert(v);
        ++count;
    });
    for (int i = 1; i <= 20; ++i)
        subject.send(i);
    ASSERT_TRUE(dispatch::runUntil([&] { return count == 20; }));
    std::multiset<int> expected;
    for (int i = 1; i <= 20; ++i)
        expected.insert(i * 10);
    // Reading without the lock is fine here: the count goes up after each insert, so at 20 all the
    // inserts are done.
    EXPECT_EQ(results, expected);
}

TEST(PublisherExtensions, AssignHoldsItsObjectWeakly) {
    struct Model {
        int value = 0;
    };
    rx::PassthroughSubject<int> subject;
    auto model = std::make_shared<Model>();
    auto sub = assign(subject.eraseToAnyPublisher(), &Model::value, std::weak_ptr<Model>(model));
    subject.send(3);
    EXPECT_EQ(model->value, 3);
    std::weak_ptr<Model> watch = model;
    model.reset();
    EXPECT_TRUE(watch.expired());
    // No assertion follows; the step passes if sending to a subscription whose object is gone does
    // no harm.
    subject.send(4); // dropped
}

TEST(MathAliases, TheModuleNamesThePlatformMath) {
    EXPECT_EQ(ease(EasingMethod::easeInCustom, 0.5f), 0.5f);
    // A zero vector has no direction; it stays zero where a division by its length would give NaN.
    EXPECT_EQ(normalized(Vec2f{0, 0}), (Vec2f{0, 0}));
    EXPECT_EQ((Vec2f{1, 2} + Vec2f{3, 4}), (Vec2f{4, 6}));
    // The largest x allowed is one less than the right edge, so 20 becomes 9 and not 10; 5 is
    // already inside.
    EXPECT_EQ((RectF{0, 0, 10, 10}.clamp(Vec2f{20, 5})), (Vec2f{9, 5}));
}

} // namespace
