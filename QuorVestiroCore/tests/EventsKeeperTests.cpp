/*
 * Checks how analytics events get their common parameters and that they arrive in order. The
 * parameters are put together from shared keepers for the events, the edit and the session, which
 * the tests set directly and then read back through buildParameters. Values from that context win
 * over those the caller passes, and unset ones leave no key. The second test sends events through
 * logEvent to the analytics manager, which must be configured first, and reads them from the
 * recorded calls. Delivery is not immediate, so that test polls for the result.
 */
#include "CoreFixture.hpp"

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

using EventsKeeperTest = CoreTest;

TEST_F(EventsKeeperTest, CommonParametersFollowTheFlowsContext) {
    auto& events = VestiroEventsKeeper::shared();
    auto& edit = VestiroEditKeeper::shared();
    auto& session = VestiroSessionKeeper::shared();

    // With nothing set there is still an output type, and it is "photo".
    EXPECT_EQ(events.buildParameters(std::nullopt), (EventParameters{{"outputType", "photo"}}));

    // Covers the three output types: four paths give "pack", animateDiff gives "video" and the
    // rest give "photo", aiMixVideo among them.
    const std::pair<VestiroPathType, const char*> outputs[] = {
        {VestiroPathType::aiAvatar, "pack"},  {VestiroPathType::faceSwapRoop, "pack"}, {VestiroPathType::aiMix, "pack"},
        {VestiroPathType::flux, "pack"},      {VestiroPathType::animateDiff, "video"}, {VestiroPathType::aiEffect, "photo"},
        {VestiroPathType::feedback, "photo"}, {VestiroPathType::cartoon2d, "photo"},   {VestiroPathType::faceIllusion, "photo"},
        {VestiroPathType::aiMixVideo, "photo"},
    };
    for (const auto& [path, output] : outputs) {
        events.path.set(path);
        auto built = events.buildParameters(std::nullopt);
        EXPECT_EQ(built.at("path"), core::toString(path));
        EXPECT_EQ(built.at("outputType"), output) << core::toString(path);
    }

    events.path.set(VestiroPathType::aiMix);
    events.collection.set("mix_duo");
    // Lists are spread over numbered keys, and the first has no number: gender, gender2, gender3.
    // The empty skins list below adds no key at all.
    events.genders.set(std::vector<std::string>{"male", "female", "female"});
    events.skins.set(std::vector<std::string>{});
    events.cropRatio.set("c4x5");
    // Each item id becomes a key of its own with the value true, so "a" turns into feature_a.
    edit.itemIds.set({"a", "b"});
    edit.image_source.set("gallery");
    edit.usage_state.set("PRO");
    session.custom_prompt_config.set(IllusionCustomPrompt{false, std::nullopt, std::nullopt});
    session.pCorrelationId.set("p-9");
    session.vCorrelationId.set("v-9");

    // The caller's collection and path are overridden by the context, while button, which the
    // context does not know, is kept.
    auto built = events.buildParameters(EventParameters{{"collection", "screen's"}, {"button", "save"}, {"path", "x"}});
    // The whole map is compared, so a surplus key fails too. That is how the missing skin and
    // cropRatio are checked here.
    EXPECT_EQ(built, (EventParameters{{"button", "save"},
                                      {"path", "aiMix"},
                                      {"outputType", "pack"},
                                      {"feature_a", true},
                                      {"feature_b", true},
                                      {"collection", "mix_duo"},
                                      {"gender", "male"},
                                      {"gender2", "female"},
                                      {"gender3", "female"},
                                      {"image_source", "gallery"},
                                      {"usage_state", "PRO"},
                                      {"isPromptEnabled", false},
                                      {"pCorrelationId", "p-9"},
                                      {"vCorrelationId", "v-9"}}));

    // The parameters are built anew from the current values on each call, so clearing the genders
    // removes their keys. The prompt flag likewise goes when there is no config, whereas a config
    // that is switched off reports false.
    events.genders.set(std::nullopt);
    events.skins.set(std::vector<std::string>{"light", "dark"});
    session.custom_prompt_config.set(std::nullopt);
    built = events.buildParameters(std::nullopt);
    EXPECT_EQ(built.at("skin"), "light");
    EXPECT_EQ(built.at("skin2"), "dark");
    EXPECT_FALSE(built.contains("gender"));
    EXPECT_FALSE(built.contains("isPromptEnabled"));
    // The crop ratio is still set at this point, and it is left out all the same.
    EXPECT_FALSE(built.contains("cropRatio"));
}

TEST_F(EventsKeeperTest, EventsReachTheAnalyticsManagerInTheOrderLogged) {
    auto& analytics = QuorAnalytics::AnalyticsManager::shared();
    analytics.configure(configuration());
    auto& keeper = VestiroEventsKeeper::shared();
    keeper.path.set(VestiroPathType::animateDiff);

    for (int i = 0; i < 20; ++i) {
        keeper.logEvent(EventName::creationStart, EventParameters{{"n", i}});
        keeper.logEvent(EventName::creationFinished, EventParameters{{"n", i}});
    }
    std::vector<std::pair<std::string, int>> seen;
    ASSERT_TRUE(waitFor([&] {
        // Each poll reads the recorded calls from the start, so the list is emptied first.
        // Otherwise events seen in an earlier pass would be counted twice.
        seen.clear();
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent") {
                // Other events may be recorded as well, so only the two names logged here are
                // kept.
                auto name = call.args.value("name", std::string());
                if (name == "creationStart" || name == "creationFinished")
                    seen.emplace_back(name, call.args["parameters"]["n"].get<int>());
            }
        return seen.size() == 40;
    }));
    for (int i = 0; i < 20; ++i) {
        // The two events alternate, so round i takes places 2i and 2i + 1. Round 3, for example,
        // must be at 6 and 7.
        EXPECT_EQ(seen[2 * i], std::make_pair(std::string("creationStart"), i));
        EXPECT_EQ(seen[2 * i + 1], std::make_pair(std::string("creationFinished"), i));
    }
    auto sent = events("app", "creationStart");
    ASSERT_FALSE(sent.empty());
    // logEvent adds the common parameters to the caller's own, so the path set before the loop
    // arrives with the event.
    EXPECT_EQ(sent[0].args["parameters"]["path"], "animateDiff");
    EXPECT_EQ(sent[0].args["parameters"]["outputType"], "video");
    EXPECT_EQ(core::toString(EventName::app_convert), "app_convert");
    EXPECT_EQ(core::fromString<EventName>("silentPush"), EventName::silentPush);
    EXPECT_FALSE(core::fromString<EventName>("SilentPush"));
}
