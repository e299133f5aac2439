/*
 * Exercises GlobalKeeper as a cache over the persistent defaults: it loads its fields from stored
 * keys when the shared instance is created, and its setters write back at once. The two sides
 * share only the defaults store, so tests write on one and read on the other. resetShared drops
 * the instance, and the next shared() call loads afresh, which stands for a new launch. Values to
 * be loaded, and the session count source, therefore have to be in place before shared() is
 * called.
 */
#include "ShellSupport.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {
class GlobalKeeperTest : public ShellTest {};
} // namespace

TEST_F(GlobalKeeperTest, FirstCreationStoresInstallDateAndExperimentDefaultsOnce) {
    auto& keeper = GlobalKeeper::shared();
    ASSERT_TRUE(keeper.firstInstallDate);
    EXPECT_EQ(defaults().string("configName"), "No Config");
    EXPECT_EQ(defaults().string("previousConfig"), "No Config");
    EXPECT_EQ(defaults().string("groupName"), "No Group");
    EXPECT_EQ(defaults().string("previousGroup"), "No Group");
    // The group name is stored under "groupName"; no key bears the property's own name.
    EXPECT_FALSE(defaults().value("configGroupName"));
    // Seconds since 2001 as a plain JSON number.
    auto stored = defaults().data("firstInstallDate");
    ASSERT_TRUE(stored);
    auto json = core::parseJson(core::stringFromData(*stored));
    ASSERT_TRUE(json && json->is_number());
    // The date has been through JSON text, so it is compared within a millisecond, not for
    // equality.
    EXPECT_NEAR(json->get<double>(), keeper.firstInstallDate->timeIntervalSinceReferenceDate(), 1e-3);

    // The stored bytes are kept for comparison: a second creation that wrote the current time
    // again would change them.
    auto before = *stored;
    GlobalKeeper::resetShared();
    auto& again = GlobalKeeper::shared();
    EXPECT_EQ(defaults().data("firstInstallDate"), before);
    EXPECT_EQ(again.configName(), "No Config");
    EXPECT_NE(again.session_id, std::nullopt);
}

TEST_F(GlobalKeeperTest, WriteThroughSettersStoreAndNilRemoves) {
    auto& keeper = GlobalKeeper::shared();
    keeper.setQuestionnaireAge("25-34");
    EXPECT_EQ(defaults().string("questionnaireAge"), "25-34");
    // nullopt removes the key itself, so the later reload finds nothing, not an empty string.
    keeper.setQuestionnaireAge(std::nullopt);
    EXPECT_FALSE(defaults().value("questionnaireAge"));
    keeper.setConfigGroupName("B");
    EXPECT_EQ(defaults().string("groupName"), "B");
    keeper.setOmbreloCrossPromoGroup("g1");
    keeper.setQuestionnaireGender("female");

    GlobalKeeper::resetShared();
    auto& reloaded = GlobalKeeper::shared();
    EXPECT_EQ(reloaded.configGroupName(), "B");
    EXPECT_EQ(reloaded.ombreloCrossPromoGroup(), "g1");
    EXPECT_EQ(reloaded.questionnaireGender(), "female");
    EXPECT_EQ(reloaded.questionnaireAge(), std::nullopt);
}

TEST_F(GlobalKeeperTest, JsonValuesLoadWithPlainCodersAndBadOnesLoadAsNothing) {
    persistJSON(std::optional<bool>(false), "uxCamEnabled");
    persistJSON(std::optional<std::map<std::string, bool>>({{"a", true}}), "assetDictNew");
    // The inner quotes make this valid JSON of the wrong kind, so it parses but is no number.
    defaults().set("firstInstallDate", core::dataFromString("\"yesterday\""));
    // This is stored as a string where the keeper expects encoded data; it loads as nothing and
    // must not be overwritten.
    defaults().set("editorFilters", std::string("not data"));
    auto& keeper = GlobalKeeper::shared();
    EXPECT_EQ(keeper.uxCamEnabled, false);
    ASSERT_TRUE(keeper.assetDict);
    EXPECT_EQ(keeper.assetDict->at("a"), true);
    EXPECT_FALSE(keeper.editorFilters);
    // A non-number date is replaced by now.
    ASSERT_TRUE(keeper.firstInstallDate);
    auto json = core::parseJson(core::stringFromData(*defaults().data("firstInstallDate")));
    EXPECT_TRUE(json && json->is_number());
    // The unreadable object is left where it was.
    EXPECT_EQ(defaults().string("editorFilters"), "not data");
}

TEST_F(GlobalKeeperTest, UxCamFlagIsSetOnTheFirstSessionOnly) {
    {
        // The source is set before shared() because creation is when the count decides the flag.
        GlobalKeeper::setSessionCountSource([] { return 1; });
        EXPECT_EQ(GlobalKeeper::shared().uxCamEnabled, true);
        EXPECT_EQ(core::stringFromData(*defaults().data("uxCamEnabled")), "true");
    }
    // The first half left "true" in the store. Without this removal the new keeper would load that
    // value, and the check for a second session would prove nothing.
    defaults().remove("uxCamEnabled");
    GlobalKeeper::resetShared();
    GlobalKeeper::setSessionCountSource([] { return 2; });
    EXPECT_EQ(GlobalKeeper::shared().uxCamEnabled, std::nullopt);
}

TEST_F(GlobalKeeperTest, PersistedScalarsLoadFromTheirKeys) {
    defaults().set("appOpenedBefore", true);
    defaults().set("promotionTypeInt", 7);
    defaults().set("currentTheme", "DARK");
    defaults().set("uxCamUserNumber", 2);
    defaults().set("didShowReviewDialog", true);
    auto& keeper = GlobalKeeper::shared();
    EXPECT_TRUE(keeper.appOpenedBefore);
    EXPECT_EQ(keeper.promotionTypeInt, 7);
    EXPECT_EQ(keeper.currentTheme, "DARK");
    EXPECT_EQ(keeper.uxCamUserNumber, 2);
    EXPECT_TRUE(keeper.didShowReviewDialog);
    // This key was not set above, so the flag shows its value for a missing entry.
    EXPECT_FALSE(keeper.showOnboarding);
}

TEST_F(GlobalKeeperTest, HeaderLanguageCodes) {
    struct Case {
        const char* locale;
        const char* expected;
    } cases[] = {{"zh-Hant_TW", "zh-TW"}, {"zh-Hans_CN", "zh-CN"}, {"zh-HK", "zh-CN"},
                 {"zh_CN", "zh"},         {"en_US", "en"},         {"de_DE", "de"}};
    for (const auto& c : cases) {
        core::Locale::setCurrent(core::Locale(c.locale));
        EXPECT_EQ(headerLanguageCode(), c.expected) << c.locale;
    }
    core::Locale::setCurrent(core::Locale("he_IL"));
    EXPECT_TRUE(isRightToLeftLanguage());
    core::Locale::setCurrent(core::Locale("fa_IR"));
    EXPECT_FALSE(isRightToLeftLanguage());
}

TEST_F(GlobalKeeperTest, RandomStringsUseTheAlphabet) {
    auto s = randomString(20);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    // With 36 characters there are about 1.3e31 strings of length 20, so two equal draws would
    // point to a repeated sequence, not chance.
    EXPECT_NE(randomString(20), s);
}
