/*
 * Checks how analytics events are named, given parameters and delivered, and how photo counters
 * and configuration names become user properties. The tests set context on the shared events
 * module and the shared keeper, make one call, and read what a recording sink received. Logged
 * events arrive asynchronously, so those tests wait for the sink before looking at a call, while
 * user properties are read straight away.
 */
#include "ShellSupport.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {
class EventsModuleTest : public ShellTest {};
} // namespace

TEST_F(EventsModuleTest, AnalyticsNamesAreCaseNamesExceptTheTwoUnderscoredOnes) {
    // Two names are spelled with an underscore and the others checked here match their case names
    // exactly. Renaming a case would therefore change the name that is sent.
    EXPECT_EQ(analyticsName(EventName::appEdit), "app_edit");
    EXPECT_EQ(analyticsName(EventName::appConvert), "app_convert");
    EXPECT_EQ(analyticsName(EventName::appSave), "appSave");
    EXPECT_EQ(analyticsName(EventName::configFetch), "configFetch");
    EXPECT_EQ(analyticsName(EventName::genderApply), "genderApply");
    EXPECT_EQ(analyticsName(EventName::mEvent), "mEvent");
}

TEST_F(EventsModuleTest, ParametersFollowThePathImageAndUserRules) {
    auto& events = EventsModule::shared();
    // No path: a caller's "path" is removed.
    auto plain = events.buildParameters(Parameters{{"path", "mine"}, {"k", 1}}, 0, false);
    EXPECT_FALSE(plain.contains("path"));
    // Only the reserved key is stripped; the caller's other parameters pass through unchanged.
    EXPECT_EQ(plain.at("k"), 1);

    // From here on the module has context. The female count is deliberately not set, so its key
    // should be absent rather than zero.
    events.path = PictoraPath::reShape;
    events.maleCount = 3;
    events.imgSrc = EventsModule::PhotoSource::customGallery;
    events.attStatus = 3;
    events.apiUserId = "user-1";
    GlobalKeeper::shared().attIdfa = "ad-1";

    // A caller's imgId stays while the module has none.
    auto built = events.buildParameters(Parameters{{"imgId", "caller"}}, 2, true);
    EXPECT_EQ(built.at("path"), "reShape");
    // Counts are sent as text, whereas attStatus below must stay a number. Changing either type
    // would alter the data that receivers see.
    EXPECT_EQ(built.at("maleCnt"), "3");
    EXPECT_EQ(built.at("imgSrc"), "customGallery");
    EXPECT_EQ(built.at("imgId"), "caller");
    EXPECT_FALSE(built.contains("femaleCnt"));
    EXPECT_EQ(built.at("attStatus"), 3);
    EXPECT_TRUE(built.at("attStatus").is_number());
    // The user keys are requested by the last argument, and the advertising identifier comes from
    // the keeper instead of the module.
    EXPECT_EQ(built.at("apiUserId"), "user-1");
    EXPECT_EQ(built.at("myAdId"), "ad-1");

    events.imgId = "module";
    // Once the module has its own image id, it overrides the one passed by the caller.
    EXPECT_EQ(events.buildParameters(Parameters{{"imgId", "caller"}}, 1, false).at("imgId"), "module");
    // imageParams 0 adds none of the image keys.
    EXPECT_FALSE(events.buildParameters(std::nullopt, 0, false).contains("maleCnt"));
}

TEST_F(EventsModuleTest, LogReachesTheSinkOnTheMainQueueWithBuiltParameters) {
    auto& events = EventsModule::shared();
    events.apiUserId = "u";
    bool onMain = false;
    // Notes the thread before forwarding to the recorder. By the time a recorded event is visible
    // to the test, the flag has therefore been written.
    struct MainCheck : shelltest::RecordingSink {
        bool* onMain;
        void logEvent(const std::string& n, const Parameters& p, bool f) override {
            *onMain = dispatch::isMainThread();
            RecordingSink::logEvent(n, p, f);
        }
    };
    auto checking = std::make_shared<MainCheck>();
    checking->onMain = &onMain;
    // Replaces the shared sink before logging, so the event goes to this one and not to the
    // fixture's.
    AnalyticsSink::setShared(checking);
    events.log(EventName::appEdit, Parameters{{"a", "b"}}, 0, true);
    ASSERT_TRUE(waitFor([&] { return !checking->of("event").empty(); }));
    auto call = checking->of("event").front();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(call.name, "app_edit");
    EXPECT_EQ(call.parameters.at("a"), "b");
    EXPECT_EQ(call.parameters.at("apiUserId"), "u");
}

TEST_F(EventsModuleTest, ProductAnalyticsCarriesOnlyTheCallersParameters) {
    auto& events = EventsModule::shared();
    // The user id and path are set only so that they could leak in. Comparing the whole parameter
    // map proves that neither was added.
    events.apiUserId = "u";
    events.path = PictoraPath::faceStudio;
    events.logProductAnalytics(EventName::subCatClick, Parameters{{"sub", "hair"}});
    ASSERT_TRUE(waitFor([&] { return !sink->of("recording").empty(); }));
    auto call = sink->of("recording").front();
    EXPECT_EQ(call.name, "subCatClick");
    EXPECT_EQ(call.parameters, (Parameters{{"sub", "hair"}}));
    // Product analytics uses its own channel, so nothing may also arrive as an ordinary event.
    EXPECT_TRUE(sink->of("event").empty());
}

TEST_F(EventsModuleTest, PhotoCountersPersistAndBecomeUserProperties) {
    auto& keeper = GlobalKeeper::shared();
    // Starting from non-zero values makes both effects visible: saving resets the drafts from 4 to
    // 0 and raises the saved count from 9 to 10.
    keeper.draftPhotoNumber = 4;
    keeper.savedPhotoNumber = 9;
    EventsModule::shared().photoSaved();
    EXPECT_EQ(keeper.draftPhotoNumber, 0);
    EXPECT_EQ(keeper.savedPhotoNumber, 10);
    EXPECT_EQ(defaults().integer("draftPhotoNumber"), 0);
    EXPECT_EQ(defaults().integer("savedPhotoNumber"), 10);
    // User properties are text, while the stored defaults above are integers.
    EXPECT_EQ(sink->property("draftPhotoNumber"), "0");
    EXPECT_EQ(sink->property("savedPhotoNumber"), "10");

    EventsModule::shared().increaseDraftPhotoNumber();
    EXPECT_EQ(defaults().integer("draftPhotoNumber"), 1);
    EXPECT_EQ(sink->property("draftPhotoNumber"), "1");
}

TEST_F(EventsModuleTest, RemoteConfigParametersSendTheStoredNamesOrEmptyText) {
    auto& keeper = GlobalKeeper::shared();
    keeper.setConfigName("exp");
    // A missing group name is sent as empty text, not skipped, so the property is still set.
    keeper.setConfigGroupName(std::nullopt);
    EventsModule::shared().remoteConfigParameters();
    EXPECT_EQ(sink->property("configName"), "exp");
    EXPECT_EQ(sink->property("groupName"), "");
}

TEST_F(EventsModuleTest, LoggedEventsCarryTheContextOfTheCall) {
    auto& events = EventsModule::shared();
    events.path = PictoraPath::aiMix;
    events.imgId = "first";
    events.log(EventName::editOpen, std::nullopt, 2, false);
    // Changes the context right after logging and before waiting. The event must still carry the
    // earlier values, which requires the parameters to be built during the call and not at
    // delivery.
    events.path.reset();
    events.imgId = "second";
    ASSERT_TRUE(waitFor([&] { return !sink->of("event").empty(); }));
    auto call = sink->of("event").front();
    EXPECT_EQ(call.parameters.at("path"), "aiMix");
    EXPECT_EQ(call.parameters.at("imgId"), "first");
}
