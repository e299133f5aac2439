/*
 * Pins down the text forms of bytes, dates and UUIDs: what is written, what is read back and what
 * is refused. Most tests convert a known value both ways, then go through malformed inputs that
 * must give nothing instead of a best guess. The date tests also swap the process clock for a
 * manual one, which is shared state and is taken out again at the end of that test.
 */
#include "core/Data.hpp"
#include "core/Date.hpp"
#include "core/UUID.hpp"
#include "dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace core;

TEST(Data, HexForms) {
    Data bytes{0x0a, 0xff};
    EXPECT_EQ(hexString(bytes), "0aff");
    EXPECT_EQ(upperHexString(bytes), "0AFF");
    EXPECT_EQ(hexStrings(bytes), (std::vector<std::string>{"0A", "FF"}));
    EXPECT_EQ(hexStrings(bytes, "%02x"), (std::vector<std::string>{"0a", "ff"}));
    EXPECT_TRUE(hexStrings({}).empty());
    EXPECT_EQ(hexString({}), "");

    // Digits of either case are read, and empty text is valid and gives no bytes. An odd number of
    // digits or a foreign letter gives nothing.
    EXPECT_EQ(dataFromHex("0aFF"), bytes);
    EXPECT_EQ(dataFromHex(""), Data{});
    EXPECT_FALSE(dataFromHex("0af"));
    EXPECT_FALSE(dataFromHex("0g"));
}

TEST(Data, ToArrayIgnoresTrailingBytes) {
    // Four bytes make one value, 1 with the lowest byte first, and the fifth is dropped. Two bytes
    // are too few for even one value.
    Data five{1, 0, 0, 0, 9};
    auto values = toArray<std::int32_t>(five);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], 1);
    EXPECT_TRUE(toArray<std::int32_t>(Data{1, 2}).empty());
}

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encoded(std::string_view(plain)), encoded);
        EXPECT_EQ(base64Decoded(encoded), dataFromString(plain)) << encoded;
    }
    Data all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64Decoded(base64Encoded(all)), all);
    // The bits 11111011 11111111 split into 62, 63 and 60, which are '+', '/' and '8'. This covers
    // the two characters in which the URL-safe alphabet differs.
    EXPECT_EQ(base64Encoded(Data{0xfb, 0xff}), "+/8=");
}

TEST(Base64, RejectsMalformedText) {
    const char* bad[] = {
        "Zg",       // no padding
        "Zg=",      // short padding
        "Zm9",      // length not a multiple of four
        "Zm9v\n",   // line break
        "Zm 9v",    // space
        "Zg==Zg==", // padding in the middle
        "Z===",     // too much padding
        "=Zm9",     // padding first
        "Zm-_",     // URL-safe alphabet
        "Zm9v!A==", // foreign character
    };
    for (const char* text : bad)
        EXPECT_FALSE(base64Decoded(text)) << text;
}

TEST(Date, ReferenceDateAndMilliseconds) {
    EXPECT_DOUBLE_EQ(Date::fromMillisecondsSince1970(1000).timeIntervalSince1970(), 1.0);
    EXPECT_DOUBLE_EQ(Date::fromSecondsSinceReferenceDate(0).timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(Date(978307200.0).iso8601String(), "2001-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(Date(1.5).millisecondsSince1970(), 1500.0);
}

TEST(Date, NowReadsTheProcessClock) {
    auto manual = std::make_shared<dispatch::ManualClock>(1'234.0);
    dispatch::setClock(manual);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), 1'234.0);
    // Moving the uptime to 10 moves the wall time by the same amount, from 1234 to 1244.
    manual->setUptime(10);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), 1'244.0);
    dispatch::setClock(nullptr);
}

TEST(Date, ISO8601) {
    // Three spellings of one moment: 02:00 at two hours ahead and 19:00 the evening before at five
    // hours behind are both midnight UTC. The offset may come with or without a colon.
    EXPECT_EQ(Date::fromISO8601("2001-01-01T00:00:00Z"), Date(978307200.0));
    EXPECT_EQ(Date::fromISO8601("2001-01-01T02:00:00+02:00"), Date(978307200.0));
    EXPECT_EQ(Date::fromISO8601("2000-12-31T19:00:00-0500"), Date(978307200.0));
    EXPECT_DOUBLE_EQ(Date::fromISO8601("2001-01-01T00:00:00.25Z")->timeIntervalSince1970(), 978307200.25);
    EXPECT_EQ(Date(978307200.125).iso8601String(true), "2001-01-01T00:00:00.125Z");
    // A time without a zone, a thirteenth month, text after the Z and a bare decimal point are
    // each refused.
    for (const char* bad : {"", "2001-01-01", "2001-01-01T00:00:00", "2001-13-01T00:00:00Z",
                            "2001-01-01T00:00:00Zx", "2001-01-01T00:00:00."})
        EXPECT_FALSE(Date::fromISO8601(bad)) << bad;
}

TEST(UUID, RandomVersion4InPlatformForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID id;
        std::string s = id.uuidString();
        ASSERT_EQ(s.size(), 36u);
        // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where
        // the variant bits 10 leave 8, 9, A or B.
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
        EXPECT_EQ(s.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(UUID::fromString(s), id);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, Parse) {
    auto id = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In order: empty, no dashes, one digit short, an underscore for a dash, and a letter that is
    // not hexadecimal.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}
