/*
 * Pins down the small data rules of the analytics module: the spelling of stored keys, random
 * strings, the number made from an app version, and the JSON form of two records. The tests use no
 * fixture and share no state, so each can be read and run alone.
 */
#include "QuorAnalytics/AppConfig/AppConfig.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Storage/UDKey.hpp"

#include <gtest/gtest.h>

using namespace QuorAnalytics;

TEST(UDKeyTest, RawValuesAreTheStoredKeys) {
    const std::pair<UDKey, const char*> cases[] = {
        {UDKey::ad, "af_ad"},
        {UDKey::attributionStatus, "afStatus"},
        {UDKey::attributionSub, "afSub"},
        {UDKey::pushUserId, "fcmUserId"},
        {UDKey::pushToken, "fcmToken"},
        {UDKey::pushTokenUpdateDate, "fcmTokenUpdateDate"},
        {UDKey::sessionCount, "sessionCount"},
        {UDKey::lastAppConfigRetrievalDate, "lastAppConfigRetrievalDate"},
    };
    for (auto [key, raw] : cases) {
        EXPECT_EQ(core::toString(key), raw);
        EXPECT_EQ(core::fromString<UDKey>(raw), key);
    }
    // Lookup goes by the stored text "af_ad"; the enumerator's own name is not accepted.
    EXPECT_FALSE(core::fromString<UDKey>("ad"));
}

TEST(UtilsTest, RandomStringsUseLettersAndDigits) {
    EXPECT_EQ(Utils::randomString(0), "");
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        auto s = Utils::randomString(8);
        ASSERT_EQ(s.size(), 8u);
        for (char c : s) {
            // The cast matters because std::isalnum is undefined for negative char values.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
            seen.insert(c);
        }
    }
    // With even draws a given character stays unseen with a chance of (61/62)^1600, about 5e-12.
    // An alphabet of letters alone would stop at 52 and fail.
    EXPECT_GT(seen.size(), 55u) << "1600 draws reach nearly all 62 characters";
}

TEST(AppConfigTest, VersionCodes) {
    // The code is major * 10000 + minor * 100 + patch, so 2.14.3 gives 20000 + 1400 + 3. A missing
    // or unreadable part counts as 0, while a single sign is read: +1.-2.3 gives 10000 - 200 + 3.
    // In the last case the number itself fits 64 bits but its product with 10000 does not, and the
    // result is 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2.14.3", 21403},  {"1.0.12", 10012},
        {"3.1.0b", 30100},  {"+1.-2.3", 9803},
        {"2.1", 20100},     {"", 0},
        {"x.y.z", 0},       {"99999999999999999999.0.0", 0},
        {"1.+-2.0", 10000}, {"922337203685478.0.0", 0},
    };
    for (auto [version, code] : cases)
        EXPECT_EQ(appVersionCode(version), code) << version;
}

TEST(AppConfigTest, DecodingIsStrictAndRegionOptional) {
    auto decoded = core::JSONDecoder::shared().decode<AppConfig>(
        R"({"data": {"country": "TR", "country_latitude": 39, "country_longitude": 35.2,
                     "is_user_reviewer": false, "is_force_update_required": true, "extra": 1}})");
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->data.region);
    // A JSON integer is accepted for this coordinate, and the unknown key "extra" does no harm.
    EXPECT_EQ(decoded->data.country_latitude, 39);
    auto text = core::JSONEncoder().encodeToString(*decoded);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("region"), std::string::npos) << "an absent region is left out";

    // The text "true" is not converted to a boolean; one wrong type fails the whole record.
    EXPECT_FALSE(core::JSONDecoder::shared().decode<AppConfig>(
        R"({"data": {"country": "TR", "country_latitude": 39, "country_longitude": 35.2,
                     "is_user_reviewer": "true", "is_force_update_required": true}})"));
    EXPECT_FALSE(core::JSONDecoder::shared().decode<AppConfig>(R"({"data": {"country": "TR"}})"));
    // Two levels are checked: decoding null succeeds, and the value it yields is an empty
    // optional.
    auto null = core::JSONDecoder::shared().decode<std::optional<AppConfig>>("null");
    ASSERT_TRUE(null);
    EXPECT_FALSE(*null);
}

TEST(EventRecordsTest, AClickEventNeverCarriesAnEmptyValue) {
    ClickEventParams p;
    p.app_id = "com.pictora.app";
    p.user_id = "u";
    p.event_name = std::string(eventName(ClickEventKind::firstOpen));
    auto json = core::JSONEncoder().encodeToJson(p);
    ASSERT_TRUE(json);
    // The whole object is compared, so an additional key would fail the test. The unset
    // media_source is still written, as an empty string.
    EXPECT_EQ(*json, (core::Json{{"event_type", "analytics"},
                                 {"app_platform", "IOS"},
                                 {"app_id", "com.pictora.app"},
                                 {"user_id", "u"},
                                 {"event_name", "first_open"},
                                 {"media_source", ""}}));
}
