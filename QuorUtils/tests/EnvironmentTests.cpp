/*
 * Checks what the library reports about its surroundings: bundle fields, system version, language,
 * device model and the location of its own resource bundle. Tests of the readers without arguments
 * first replace process-wide state, the main bundle or the current locale, and then read it back.
 * The mappings behind them are tested through overloads that take the input directly. Bundle
 * lookup runs on temporary folders, then on the bundle that the running program finds for itself.
 */
#include "QuorUtils/Environment/Environment.hpp"
#include "Support.hpp"
#include "core/Locale.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sys/utsname.h>

using namespace QuorUtils;

namespace {

TEST(EnvironmentTest, ReadsTheMainBundleAndFallsBackToEmptyText) {
    {
        ScratchMainBundle bundle(
            R"({"CFBundleIdentifier": "com.example.pictr", "CFBundleShortVersionString": "2.3", "CFBundleVersion": 41})");
        EXPECT_EQ(Environment::bundleIdentifier(), "com.example.pictr");
        EXPECT_EQ(Environment::appVersion(), "2.3");
        EXPECT_EQ(Environment::buildVersion(), ""); // not a string
    }
    // The scope above has ended the first scratch bundle, so the two replacements of the main
    // bundle are not alive together.
    ScratchMainBundle empty;
    EXPECT_EQ(Environment::bundleIdentifier(), "");
    EXPECT_EQ(Environment::appVersion(), "");
    EXPECT_FALSE(Environment::osVersion().empty());
}

TEST(EnvironmentTest, PreferredLanguageWritesChineseAsChinaChinese) {
    EXPECT_EQ(Environment::preferredLanguage("zh"), "zh-CN");
    EXPECT_EQ(Environment::preferredLanguage("en"), "en");
    EXPECT_EQ(Environment::preferredLanguage("ZH"), "ZH"); // case-sensitive
    EXPECT_EQ(Environment::preferredLanguage(""), "");

    // Without an argument the language comes from the current locale: zh_TW is cut to zh, which is
    // then written as zh-CN, so the region is lost.
    core::Locale::setCurrent(core::Locale("zh_TW"));
    EXPECT_EQ(Environment::languageCode(), "zh");
    EXPECT_EQ(Environment::preferredLanguage(), "zh-CN");
    core::Locale::setCurrent(core::Locale("fr_CA"));
    EXPECT_EQ(Environment::preferredLanguage(), "fr");
    // The current locale is shared by the whole process, so the override is dropped before other
    // tests run.
    core::Locale::setCurrent(std::nullopt);
}

TEST(EnvironmentTest, RemoteEnvironmentRawValues) {
    EXPECT_EQ(rawValue(RemoteEnvironment::dev), "dev");
    EXPECT_EQ(core::fromString<RemoteEnvironment>("prod"), RemoteEnvironment::prod);
    EXPECT_EQ(core::fromString<RemoteEnvironment>("Prod"), std::nullopt);
}

TEST(UIDeviceTest, MapsModelIdentifiersToMarketingNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"iPhone7,2", "iPhone 6"},        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPad6,11", "iPad 5"},           {"iPad6,12", "iPad 5"},
        {"iPod5,1", "iPod Touch 5"},      {"iPod9,1", "iPod touch (7th generation)"},
        {"iPhone14,2", "iPhone 13 Pro"},  {"iPad8,12", "iPad Pro (12.9-inch) (4th generation)"},
        {"AudioAccessory1,1", "HomePod"}, {"x86_64", "x86_64"},
        {"iphone7,2", "iphone7,2"},       {"", ""},
    };
    // An identifier with no entry comes back unchanged, as x86_64, the lower-case iphone7,2 and
    // the empty text show.
    for (const auto& [id, name] : rows)
        EXPECT_EQ(UIDevice::modelName(id), name) << id;
}

TEST(UIDeviceTest, TheMachineNamePassesThroughUnchanged) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(UIDevice::modelIdentifier(), info.machine);
    // Holds as long as the machine running the tests has a name that the model table does not
    // list.
    EXPECT_EQ(UIDevice::modelName(), info.machine);
}

TEST(ModuleBundleTest, CandidatesAreTriedInOrder) {
    TempDir mainResources, codeDir, mainDir;
    std::filesystem::create_directories(codeDir.path() / "QuorUtils_QuorUtils.bundle");
    // The first folder exists but holds no bundle and the second candidate is absent; both are
    // passed over and the third one wins.
    auto found = findModuleBundle({mainResources.path(), std::nullopt, codeDir.path(), mainDir.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath(), codeDir.path() / "QuorUtils_QuorUtils.bundle");

    std::filesystem::create_directories(mainResources.path() / "QuorUtils_QuorUtils.bundle");
    // Both folders now hold the bundle, so only the order decides.
    found = findModuleBundle({mainResources.path(), codeDir.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath(), mainResources.path() / "QuorUtils_QuorUtils.bundle");

    EXPECT_FALSE(findModuleBundle({mainDir.path(), std::nullopt}));
}

TEST(ModuleBundleDeathTest, AMissingBundleStopsTheProgram) {
    TempDir empty;
    EXPECT_DEATH(locateModuleBundle({empty.path()}), "unable to find bundle named QuorUtils_QuorUtils");
}

TEST(ModuleBundleTest, IsFoundOnceForEveryThread) {
    // The async policy puts each call on its own thread, so the two lookups may overlap; equal
    // addresses show that they share one object.
    auto a = std::async(std::launch::async, [] { return &moduleBundle(); });
    auto b = std::async(std::launch::async, [] { return &moduleBundle(); });
    const core::Bundle* first = a.get();
    EXPECT_EQ(first, b.get());
    EXPECT_EQ(*first, moduleBundle());
    EXPECT_EQ(first->bundlePath().filename(), "QuorUtils_QuorUtils.bundle");
    EXPECT_TRUE(first->url("Info", "json"));
}

} // namespace
