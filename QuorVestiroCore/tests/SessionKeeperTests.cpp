#include "CoreFixture.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"

#include "core/Locale.hpp"
#include "net/Reachability.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"

#include <filesystem>

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

namespace {

// Reports a single network interface that is up, running and has an address, so that its name is
// the only thing that can change the outcome of a VPN check.
class Interfaces : public net::NetworkInterfaceProvider {
public:
    explicit Interfaces(std::string name) : name_(std::move(name)) {}
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        net::NetworkInterface up{name_};
        up.isUp = up.isRunning = up.hasAddress = true;
        return std::vector{up};
    }

private:
    std::string name_;
};

// Reads a record from the standard defaults as text. The result is empty when no data is stored
// under the key, so a caller that dereferences it relies on the record having been written.
std::optional<std::string> storedText(const char* key) {
    auto data = core::UserDefaults::standard().data(key);
    if (!data)
        return std::nullopt;
    return core::stringFromData(*data);
}

} // namespace

using SessionKeeperTest = CoreTest;

TEST_F(SessionKeeperTest, StartReadsTheConfigurationFileAndWatchesRemoteValues) {
    // The first name is the namespace and the second the class inside it; the leading colons keep
    // the lookup unambiguous under the using directives.
    auto& core = ::QuorVestiroCore::QuorVestiroCore::shared();
    // The name is given without its extension: "vestiro_config" is looked up as
    // vestiro_config.json. The second argument ends up in isRealVestiroApp. A missing file leaves
    // the configuration empty but still counts as initialized.
    core.start("vestiro_config", false);
    EXPECT_FALSE(core.config()) << "no file in the main bundle";
    EXPECT_TRUE(core.isInitialized());
    EXPECT_FALSE(VestiroSessionKeeper::shared().isRealVestiroApp.get());

    writeMainResource("vestiro_config.json", R"({"app_title": "Pictora", "use_test_remote_keys": true})");
    // A further start reads the file again and also updates the flag, which goes from false to
    // true here.
    core.start("vestiro_config", true);
    ASSERT_TRUE(core.config());
    EXPECT_EQ(core.config()->app_title, "Pictora");
    EXPECT_TRUE(VestiroSessionKeeper::shared().isRealVestiroApp.get());

    // Three kinds of failure: a field of the wrong type, text that is not JSON, and bytes that are
    // not valid UTF-8.
    for (const char* broken : {R"({"app_title": 7})", "{not json", "\xff\xfe"}) {
        writeMainResource("vestiro_config.json", broken);
        core.start("vestiro_config", false);
        ASSERT_TRUE(core.config()) << broken;
        EXPECT_EQ(core.config()->app_title, "Pictora") << "a bad file keeps the configuration held";
    }

    // The watch is running: a fetch fills the remote values, from the test feed key.
    useServerRemoteConfig();
    // The new keeper has no feed, so the one found below can only come from this fetch. The file
    // on disk is still the last broken one; the test feed is chosen because the configuration held
    // from the earlier good file has use_test_remote_keys set.
    VestiroSessionKeeper::resetShared();
    core.start("vestiro_config", false);
    ASSERT_TRUE(fetch());
    auto feed = VestiroSessionKeeper::shared().feedItemsV2Data.get();
    ASSERT_TRUE(feed && feed->sections);
    EXPECT_EQ(feed->sections->front().id, "test");
}

TEST_F(SessionKeeperTest, AFetchFromTheLocalServerAppliesEveryRemoteValue) {
    useServerRemoteConfig();
    serveEntries({{"isVPNCheckEnabled", true}});
    auto& keeper = VestiroSessionKeeper::shared();
    // Must come before the fetch, so that the arriving values are passed on to the keeper.
    keeper.observeRemoteConfig();
    ASSERT_TRUE(fetch());

    auto paths = keeper.allPathsConfig.get();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->baseUrl, serverAddress() + "/ai/content/paths/") << "addresses name the local server";
    EXPECT_EQ(findCollection(paths, "aiAvatar", "ai_avatar")->title, "Portraits");
    auto styles = keeper.animateDiffSelections.get();
    ASSERT_TRUE(styles && styles->m_styles);
    EXPECT_EQ(styles->m_styles->front().id, "m_wave");
    auto feed = keeper.feedItemsV2Data.get();
    ASSERT_TRUE(feed && feed->features);
    EXPECT_EQ(feed->features->front().item->deeplink->path, VestiroPathType::aiAvatar);
    EXPECT_EQ(feed->baseUrl, serverAddress() + "/ai/content/feed/");
    auto promotion = keeper.exportPromotion.get();
    ASSERT_TRUE(promotion && promotion->aiAvatar);
    EXPECT_EQ(promotion->aiAvatar->size(), 2u);
    auto effects = keeper.ai_effects_data.get();
    ASSERT_TRUE(effects && effects->effects);
    EXPECT_EQ(effects->effects->front().id, "cartoon");
    EXPECT_EQ(effects->baseUrl, serverAddress() + "/ai/content/effects/");
    auto prompt = keeper.custom_prompt_config.get();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->effect_id, "custom_prompt");
    EXPECT_TRUE(keeper.isVPNCheckEnabled.get());

    // The three records are written through as their JSON.
    EXPECT_EQ(core::parseJson(*storedText("feedItemsV2Data")), core::JSONEncoder{}.encodeToJson(*feed).value());
    EXPECT_TRUE(storedText("ai_effects_data"));
    // Both sides are compared as parsed JSON, so key order and spacing in the stored text do not
    // matter.
    EXPECT_EQ(core::parseJson(*storedText("custom_prompt_config")),
              core::Json::parse(R"({"visible": true, "effect_id": "custom_prompt", "variant_id": "custom_prompt_default"})"));

    // Every collection of the catalogue has its styles for the avatar flows.
    auto entries = core::Json::parse(devserver::aiRemoteConfigEntries());
    // The names are tied by a suffix: the collection "ai_avatar" needs an entry
    // "ai_avatar_selections". A collection added to the catalogue without one fails here.
    for (const auto& item : *paths->paths)
        for (const auto& collection : *item.collections)
            EXPECT_TRUE(entries.contains(*collection.id + "_selections")) << *collection.id;
}

TEST_F(SessionKeeperTest, FailedValuesKeepTheOldOrFallBackToResources) {
    useServerRemoteConfig();
    auto& keeper = VestiroSessionKeeper::shared();
    keeper.observeRemoteConfig();
    ASSERT_TRUE(fetch());
    // Kept to compare with after the bad fetch, which has to leave these two values exactly as
    // they were.
    auto firstPromotion = keeper.exportPromotion.get();
    auto firstFeed = keeper.feedItemsV2Data.get();
    ASSERT_TRUE(firstPromotion && firstFeed);

    // Differs from the served prompt in both fields, so the checks below can tell which source was
    // used.
    writeMainResource("illusion_custom_prompt.json", R"({"visible": false, "effect_id": "bundled"})");
    // A value the decoder quotes back when it cannot read it; remote values may carry keys.
    const std::string secret = "sk-live-3f9a7c";
    // The first four entries are present but unreadable, each in its own way: a number as an
    // address, an unknown path deep inside the feed, text that is not JSON, and a string in place
    // of the variants. An unknown path in a link merely leaves the path empty, but here it rejects
    // the whole feed. The three null entries exercise the fallbacks.
    serveEntries({{"export_promotion", {{"baseUrl", 5}}},
                  {"feed_items_v3", {{"sections", {{{"items", {{{"deeplink", {{"path", secret}}}}}}}}}}},
                  {"animate_diff_selections", "not json"},
                  {"ai_effects_items", {{"effects", {{{"variants", "none"}}}}}},
                  {"all_paths_config", nullptr},
                  {"custom_prompt_config", nullptr},
                  {"isVPNCheckEnabled", nullptr}});
    ::testing::internal::CaptureStderr();
    // The result is stored and asserted only after the capture has ended. A failing ASSERT returns
    // from the test at once and would otherwise leave stderr captured.
    const bool fetched = fetch();
    const auto logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fetched);
    // Each unreadable value is named on the console (debug mode without a
    // configuration), tagged with the module, and its content stays out.
    for (const char* entry : {"export_promotion", "feed_items_v3", "animate_diff_selections", "ai_effects_items"})
        EXPECT_NE(logged.find("QuorVestiroCore - remote value \"" + std::string(entry) + "\""), std::string::npos)
            << entry << "\n" << logged;
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
    // Unreadable values have no effect on these four fields: what the first fetch brought stays in
    // place.
    EXPECT_EQ(keeper.exportPromotion.get(), firstPromotion);
    EXPECT_EQ(keeper.feedItemsV2Data.get(), firstFeed);
    EXPECT_TRUE(keeper.animateDiffSelections.get());
    EXPECT_TRUE(keeper.ai_effects_data.get());
    // The core bundle's catalogue and the main bundle's prompt stand in.
    auto paths = keeper.allPathsConfig.get();
    ASSERT_TRUE(paths);
    // Decodes the same bundled file independently, so the comparison covers the whole catalogue
    // and not just a few fields.
    auto bundled = core::JSONDecoder{}.decode<AllPathsConfig>(
        core::Json::parse(std::ifstream(*coreResourceBundle().path("all_paths_config", "json"))));
    EXPECT_EQ(*paths, *bundled);
    // Here the main bundle's file wins over the prompt already held from the first fetch, unlike
    // the promotion and the feed, which keep their old values.
    EXPECT_EQ(keeper.custom_prompt_config.get()->effect_id, "bundled");
    EXPECT_FALSE(keeper.custom_prompt_config.get()->visible);
    // The switch does not keep an earlier value; without a remote one it is off.
    EXPECT_FALSE(keeper.isVPNCheckEnabled.get());

    // A valid remote prompt replaces the bundled one again.
    serveEntries({{"custom_prompt_config", {{"visible", true}}}});
    ASSERT_TRUE(fetch());
    // The record is replaced as a whole, not merged: effect_id was "bundled" a moment ago and is
    // now empty, because the remote value does not name it.
    EXPECT_EQ(keeper.custom_prompt_config.get(), (IllusionCustomPrompt{true, std::nullopt, std::nullopt}));

    // Without the main bundle's file a failed prompt keeps the held one.
    std::filesystem::remove(dir_.path() / "illusion_custom_prompt.json");
    // An effect_id alone is not enough, since "visible" is missing and the decoder does not fill
    // in the struct's default. Had it been accepted, the held prompt would now name "x".
    serveEntries({{"custom_prompt_config", {{"effect_id", "x"}}}});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(keeper.custom_prompt_config.get(), (IllusionCustomPrompt{true, std::nullopt, std::nullopt}));
}

TEST_F(SessionKeeperTest, FlagsAndIdsSurviveANewKeeperOverTheSameDefaults) {
    {
        // The inner block ends the use of this reference before resetShared() replaces the keeper
        // it refers to.
        auto& first = VestiroSessionKeeper::shared();
        EXPECT_FALSE(first.starPromptAsked.get());
        EXPECT_FALSE(first.pCorrelationId.get());
        EXPECT_FALSE(core::UserDefaults::standard().data("feedItemsV2Data"));
        first.starPromptAsked.set(true);
        first.shouldShowRating.set(true);
        first.tapInfoSeen.set(true);
        // A change made in place through modify() has to reach the defaults just as set() does.
        first.swipeInfoSeen.modify([](bool& seen) { seen = true; });
        first.aiEffectRWisOn.set(true);
        first.videoTapInfoSeen.set(true);
        first.pCorrelationId.set("p-1");
        first.vCorrelationId.set("v-1");
        // These two are set as well, to show that they belong to the run and are not restored with
        // the others.
        first.ratingSeen.set(true);
        first.fmcTokenSent.set(true);
        first.feedItemsV2Data.set(FeedItemsData{"http://h/", std::nullopt, std::nullopt});
    }
    VestiroSessionKeeper::resetShared();
    auto& second = VestiroSessionKeeper::shared();
    EXPECT_TRUE(second.starPromptAsked.get());
    EXPECT_TRUE(second.shouldShowRating.get());
    EXPECT_TRUE(second.tapInfoSeen.get());
    EXPECT_TRUE(second.swipeInfoSeen.get());
    EXPECT_TRUE(second.aiEffectRWisOn.get());
    EXPECT_TRUE(second.videoTapInfoSeen.get());
    EXPECT_EQ(second.pCorrelationId.get(), "p-1");
    EXPECT_EQ(second.vCorrelationId.get(), "v-1");
    EXPECT_FALSE(second.ratingSeen.get()) << "this run's flags start over";
    EXPECT_FALSE(second.fmcTokenSent.get());
    EXPECT_FALSE(second.feedItemsV2Data.get()) << "records are refilled by the next fetch, not read back";
    EXPECT_TRUE(second.isRealVestiroApp.get());

    // Clearing the id removes its key from the defaults, so the next keeper starts without one
    // instead of reading back the old "p-1".
    second.pCorrelationId.set(std::nullopt);
    EXPECT_FALSE(core::UserDefaults::standard().string("pCorrelationId"));
    VestiroSessionKeeper::resetShared();
    EXPECT_FALSE(VestiroSessionKeeper::shared().pCorrelationId.get());
}

TEST_F(SessionKeeperTest, RestrictionForReviewersAndVPNUsers) {
    auto& keeper = VestiroSessionKeeper::shared();
    auto& analytics = QuorAnalytics::AnalyticsManager::shared();
    // Stores the configuration and then applies it. The order matters, as applyAppConfig() takes
    // no argument and works from what is already held.
    auto setReviewer = [&](bool reviewer) {
        QuorAnalytics::AppConfig config;
        config.data.country = "US";
        config.data.is_user_reviewer = reviewer;
        analytics.appConfig.set(config);
        analytics.applyAppConfig();
    };
    // A reviewer is restricted whatever the switch says; others are restricted only with the
    // switch on and a VPN interface present. So "tun0" gives false with the switch off and true
    // with it on, while "eth0" with the switch on stays false. The names tun0, utun3 and ppp0
    // count as VPN interfaces.
    struct Row {
        bool reviewer;
        bool switchOn;
        const char* interface;
        bool restricted;
    } rows[] = {{true, false, "eth0", true},  {false, false, "eth0", false}, {false, false, "tun0", false},
                {false, true, "eth0", false}, {false, true, "tun0", true},   {false, true, "utun3", true},
                {false, true, "ppp0", true},  {true, true, "eth0", true}};
    for (const auto& row : rows) {
        setReviewer(row.reviewer);
        keeper.isVPNCheckEnabled.set(row.switchOn);
        net::setInterfaceProvider(std::make_shared<Interfaces>(row.interface));
        EXPECT_EQ(keeper.isRestricted(), row.restricted) << row.reviewer << row.switchOn << " " << row.interface;
    }
    net::setInterfaceProvider(nullptr);
}

TEST_F(SessionKeeperTest, ImageIdsAndRightToLeftLanguages) {
    auto& keeper = VestiroSessionKeeper::shared();
    auto& analytics = QuorAnalytics::AnalyticsManager::shared();
    keeper.renewImageId();
    auto first = VestiroEditKeeper::shared().imgId.get();
    keeper.renewImageId();
    auto second = VestiroEditKeeper::shared().imgId.get();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(second->size(), 36u);
    // Renewing updates two places, the edit keeper and the parameters common to analytics events;
    // both must carry the newest id.
    EXPECT_EQ(analytics.commonEventParameters().at("imageId"), *second);

    const std::pair<const char*, bool> locales[] = {{"he_IL", true}, {"ar_EG", true}, {"fa_IR", false}, {"en_US", false}};
    for (const auto& [locale, rtl] : locales) {
        // The keeper is not rebuilt between rows, so the answer has to follow the locale current
        // at the time of the call.
        core::Locale::setCurrent(core::Locale(locale));
        EXPECT_EQ(keeper.isRightToLeftLanguage(), rtl) << locale;
    }
}

TEST_F(SessionKeeperTest, ThePushTokenIsRegisteredOneSecondLaterUntilItSucceeds) {
    static constexpr const char* kPlatformKey = "0d7b3c1e-5a2f-4e69-8b14-7c3e9a6f2d58";
    devserver::AIPlatformOptions options;
    options.platformKey = kPlatformKey;
    auto platform = std::make_shared<devserver::AIPlatformService>(*server_, options);
    server_->registerService(platform);
    // Changes only the key the client sends, while the addresses stay the same. This lets the test
    // switch between a refused and an accepted registration.
    auto hosts = [&](const std::string& key) {
        AIServiceHosts::setCurrent({server_->url("/ai/platform"), server_->url("/ai/superres"),
                                    server_->url("/ai/events"), key, "gateway-key"});
    };
    auto& analytics = QuorAnalytics::AnalyticsManager::shared();
    analytics.configure(configuration());
    time_.runUntilIdle();
    // The service's own registrar, counted: asked, and answered.
    std::atomic<int> asked = 0, answered = 0;
    // The counters are atomic because the answer may arrive on a thread other than the test's.
    VestiroSessionKeeper::setDeviceRegistrar([&](const VestiroSessionKeeper::DeviceRegistration& r, std::function<void(bool)> done) {
        ++asked;
        aiServiceDeviceRegistrar()(r, [&answered, done](bool success) {
            // The keeper is told first and the answer counted second. Once answered equals asked,
            // the keeper has already handled the result and its flag can be read.
            done(success);
            ++answered;
        });
    });
    auto& keeper = VestiroSessionKeeper::shared();
    // No token yet: nothing is sent.
    keeper.sendPushTokenIfNeeded();
    // Passes the one-second delay, so a registration wrongly scheduled without a token would have
    // gone out by now.
    time_.advance(1.1);
    EXPECT_FALSE(keeper.fmcTokenSent.get());
    services_->messaging->issueToken("push-token-1");
    ASSERT_TRUE(waitFor([&] { return analytics.pushToken().has_value(); }));
    // Steps across the one-second mark: after 0.9 seconds nothing may have happened, and another
    // 0.2 makes 1.1. The wait also needs asked > 0, since both counters start at zero and would be
    // equal before any request was made.
    auto settle = [&] {
        // Nothing before the second has passed.
        time_.advance(0.9);
        EXPECT_FALSE(keeper.fmcTokenSent.get());
        time_.advance(0.2);
        ASSERT_TRUE(waitFor([&] { return answered == asked && asked > 0; }));
    };

    // A wrong key: the service refuses, and the next call tries again.
    hosts("not-the-key");
    keeper.sendPushTokenIfNeeded();
    settle();
    // A refusal leaves the flag unset, and that is what allows the next call to try again.
    EXPECT_FALSE(keeper.fmcTokenSent.get());
    EXPECT_TRUE(platform->registeredDevices().empty());

    hosts(kPlatformKey);
    keeper.sendPushTokenIfNeeded();
    time_.advance(0.9);
    // Looks at the service's own list this time, to show that nothing left the client before the
    // second was over.
    EXPECT_TRUE(platform->registeredDevices().empty());
    time_.advance(0.2);
    ASSERT_TRUE(waitFor([&] { return keeper.fmcTokenSent.get(); }));
    ASSERT_EQ(platform->registeredDevices().size(), 1u);
    auto body = core::Json::parse(platform->registeredDevices().front());
    EXPECT_EQ(body, (core::Json{{"user_id", kUserId}, {"push_token", *analytics.pushToken()},
                                {"app_id", "com.pictora.app"}, {"app_platform", "IOS"}}));

    // Registered in this run: later calls send nothing.
    keeper.sendPushTokenIfNeeded();
    time_.advance(5);
    // The two requests are the refused one and the accepted one. Neither the call without a token
    // nor the one after success reached the registrar, although five seconds is well past the
    // delay.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(platform->registeredDevices().size(), 1u);

    // A new run registers again; without a bundle identifier the app id is empty.
    bundle_->setInfoValue("CFBundleIdentifier", nullptr);
    // The sent flag lived in the replaced keeper and is not persisted, so the new one starts with
    // it unset. The keeper is fetched again rather than used through the old reference.
    VestiroSessionKeeper::resetShared();
    VestiroSessionKeeper::shared().sendPushTokenIfNeeded();
    time_.advance(1.1);
    // The service lists each registration, so the same user and token count a second time and the
    // newest is at the back.
    ASSERT_TRUE(waitFor([&] { return platform->registeredDevices().size() == 2; }));
    EXPECT_EQ(core::Json::parse(platform->registeredDevices().back())["app_id"], "");
    // The hosts are process-wide too and would otherwise still point at this test's server.
    AIServiceHosts::setCurrent({});
}
