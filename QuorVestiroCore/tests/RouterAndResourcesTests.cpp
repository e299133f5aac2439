/*
 * Pins down how links turn into deeplinks, how the core's resource bundle is located, and which
 * values the shared keepers hold at first. The router tests go from the pure parse() to handle(),
 * which keeps its result in deeplinkParameters. The bundle tests use temporary folders for the
 * search order and the built bundle for the real lookup. The keepers, the router and the
 * configuration are process-wide objects, so what one step sets is still there for the next one.
 */
#include "CoreFixture.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"

#include "core/testing/TempDir.hpp"

#include <future>

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

using RouterTest = CoreTest;

TEST_F(RouterTest, ParsesLinksThatNameTheProductAndAPath) {
    struct Row {
        const char* link;
        std::optional<VestiroDeeplink> result;
    };
    // Builds an expected deeplink. A default-constructed one carries a usage_state, while a parsed
    // link has none, so the field is cleared or no row would compare equal.
    auto link = [](std::optional<VestiroPathType> path, std::optional<VestiroDeeplinkOp> op,
                   std::optional<std::string> correlation) {
        VestiroDeeplink d;
        d.usage_state.reset();
        d.path = path;
        d.op = op;
        d.correlation = std::move(correlation);
        return std::optional<VestiroDeeplink>(d);
    };
    // With no configuration the link must contain the lowercase word "vestiro" and a query key
    // spelled exactly "path". The key's presence is what counts: "path=teleport" and "path=" still
    // give a deeplink, with its path empty, while "op=showResult" alone gives none. An unknown op
    // is dropped, and of two path keys the first wins, so "path=flux&path=aiMix" gives flux.
    const Row noConfig[] = {
        {"https://example.test/open?path=aiMix&op=createNew", std::nullopt},
        {"pictora://vestiro?path=aiMix&op=createNew", link(VestiroPathType::aiMix, VestiroDeeplinkOp::createNew, std::nullopt)},
        {"https://web.test/vestiro?path=aiEffect&id=e1&correlation=c-1",
         link(VestiroPathType::aiEffect, std::nullopt, "c-1")},
        {"https://web.test/vestiro?op=showResult", std::nullopt},
        {"https://web.test/vestiro?path=teleport&op=showResult", link(std::nullopt, VestiroDeeplinkOp::showResult, std::nullopt)},
        {"https://web.test/vestiro?path=flux&op=remove", link(VestiroPathType::flux, std::nullopt, std::nullopt)},
        {"https://web.test/vestiro?Path=flux", std::nullopt},
        {"https://web.test/vestiro?path=flux&path=aiMix", link(VestiroPathType::flux, std::nullopt, std::nullopt)},
        {"https://web.test/vestiro?path=&correlation", link(std::nullopt, std::nullopt, std::nullopt)},
        {"https://web.test/vestiro", std::nullopt},
        {"https://web.test/Vestiro?path=aiMix", std::nullopt},
    };
    for (const auto& row : noConfig)
        EXPECT_EQ(VestiroDeepLinkRouter::parse(row.link), row.result) << row.link;
    // The unknown path still yields a deeplink, so it can be dereferenced here; without a path
    // there is no flow operation.
    EXPECT_FALSE(flowOperation(VestiroDeepLinkRouter::parse("https://web.test/vestiro?path=teleport")->path));

    VestiroConfig config;
    ::QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    EXPECT_TRUE(VestiroDeepLinkRouter::parse("x://vestiro?path=aiMix")) << "no title: the word stays";
    config.app_title = "Pictora";
    ::QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    // The title "Pictora" is matched in lowercase and takes the place of "vestiro". The link
    // itself is not lowercased, so "pictora.test" matches while "Pictora.test" and the former word
    // do not.
    EXPECT_TRUE(VestiroDeepLinkRouter::parse("https://pictora.test/a?path=aiMix"));
    EXPECT_FALSE(VestiroDeepLinkRouter::parse("https://Pictora.test/a?path=aiMix"));
    EXPECT_FALSE(VestiroDeepLinkRouter::parse("x://vestiro?path=aiMix"));
}

TEST_F(RouterTest, HandlingALinkReplacesThePendingOne) {
    auto& router = VestiroDeepLinkRouter::shared();
    EXPECT_FALSE(router.deeplinkParameters.get());
    router.handle("pictora://vestiro?path=aiAvatar&op=showResult&correlation=k");
    ASSERT_TRUE(router.deeplinkParameters.get());
    EXPECT_EQ(router.deeplinkParameters.get()->correlation, "k");
    EXPECT_EQ(router.deeplink("pictora://vestiro?path=flux")->path, VestiroPathType::flux);
    EXPECT_EQ(router.deeplinkParameters.get()->path, VestiroPathType::aiAvatar) << "deeplink(from:) stores nothing";
    // A link without a path parses to nothing, and that empty result is stored too, so the pending
    // aiAvatar link is dropped rather than kept.
    router.handle("pictora://vestiro?op=showResult");
    EXPECT_FALSE(router.deeplinkParameters.get());
}

TEST(CoreBundleTest, CandidatesAreTriedInOrder) {
    core::testing::TempDir mainResources, codeDir, mainDir;
    const auto name = std::string(kCoreBundleName) + ".bundle";
    std::filesystem::create_directories(codeDir.path() / name);
    // The first folder exists but holds no bundle and the second candidate is absent; both are
    // passed over and the search goes on to the code folder.
    auto found = findCoreBundle({mainResources.path(), std::nullopt, codeDir.path(), mainDir.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath(), codeDir.path() / name);

    // The code folder still has its bundle, so the result now depends on order alone: the earlier
    // candidate wins.
    std::filesystem::create_directories(mainResources.path() / name);
    found = findCoreBundle({mainResources.path(), codeDir.path(), mainDir.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath(), mainResources.path() / name);
    EXPECT_FALSE(findCoreBundle({mainDir.path(), std::nullopt}));
}

TEST(CoreBundleDeathTest, AMissingBundleStopsTheProgram) {
    core::testing::TempDir empty;
    // Where findCoreBundle returns an empty result, locateCoreBundle ends the process. The
    // statement runs in a child process, and its error output must match the text.
    EXPECT_DEATH(locateCoreBundle({empty.path(), std::nullopt}),
                 "unable to find bundle named QuorVestiroCore_QuorVestiroCore");
}

TEST(CoreBundleTest, TheBuildPlacesTheBundleBesideTheCodeAndItIsFoundOnce) {
    // The async policy puts each call on its own thread, so the two lookups may overlap; equal
    // addresses show that they share one bundle.
    auto a = std::async(std::launch::async, [] { return &coreResourceBundle(); });
    auto b = std::async(std::launch::async, [] { return &coreResourceBundle(); });
    // A future gives up its value only once, so the pointer is kept for the checks below.
    const core::Bundle* first = a.get();
    EXPECT_EQ(first, b.get());
    EXPECT_EQ(first->bundlePath().filename(), std::string(kCoreBundleName) + ".bundle");
    EXPECT_TRUE(first->path("all_paths_config", "json"));
    EXPECT_EQ(coreLocalized("Portrait"), "Portrait");
    // A text with no entry comes back as its own key.
    EXPECT_EQ(coreLocalized("no such text"), "no such text");
}

TEST_F(RouterTest, SharedObjectsStartWithTheirInitialValues) {
    // Starts from a new keeper, so that the checks see initial values and not what earlier use
    // left behind.
    VestiroSessionKeeper::resetShared();
    auto& session = VestiroSessionKeeper::shared();
    EXPECT_TRUE(session.isRealVestiroApp.get());
    EXPECT_EQ(session.dayCount.get(), 0);
    EXPECT_EQ(session.baby_future_delay.get(), 0);
    for (const auto* flag : {&session.appCamefromBackground, &session.isVPNCheckEnabled, &session.ratingSeen,
                             &session.fmcTokenSent})
        EXPECT_FALSE(flag->get());
    EXPECT_FALSE(session.allPathsConfig.get());
    EXPECT_FALSE(session.sharedUserDefaults.get());
    auto& edit = VestiroEditKeeper::shared();
    EXPECT_EQ(edit.selectedRatio.get(), ProCropRatioEnum::c1x1);
    EXPECT_TRUE(edit.itemIds.get().empty());
    // All three fields get values other than their initial ones, so that the checks after reset()
    // tell a cleared field from an untouched one.
    edit.selectedRatio.set(ProCropRatioEnum::c9x16);
    edit.itemIds.set({"x"});
    edit.imgId.set("id");
    edit.reset();
    EXPECT_EQ(edit.selectedRatio.get(), ProCropRatioEnum::c9x16) << "the ratio outlives a reset";
    EXPECT_TRUE(edit.itemIds.get().empty());
    EXPECT_FALSE(edit.imgId.get());
    EXPECT_FALSE(VestiroEventsKeeper::shared().path.get());
    EXPECT_FALSE(VestiroDeepLinkRouter::shared().deeplinkParameters.get());
    EXPECT_FALSE(::QuorVestiroCore::QuorVestiroCore::shared().config());
    EXPECT_EQ(VestiroDeeplink{}.usage_state, "FREE");
    EXPECT_EQ(VestiroDeeplink{}.path, std::nullopt);
    EXPECT_TRUE(IllusionCustomPrompt{}.visible);
    EXPECT_EQ(FeedItem{}.isNew, false);

    auto a = std::async(std::launch::async, [] { return &VestiroEditKeeper::shared(); });
    auto b = std::async(std::launch::async, [] { return &VestiroEditKeeper::shared(); });
    EXPECT_EQ(a.get(), b.get());
}
