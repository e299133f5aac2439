// The content the application ships against the configuration the local
// services serve: every AI entry of the bundled home feed (and the legacy
// feed's two banners) names a collection the served paths configuration and
// selections know, so each one's job request can be built.

#include "RoadSupport.hpp"

#include "Pictora/Home/FeedData.hpp"
#include "Pictora/Home/Legacy/FeedVM.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/QuorAITrainedFlow.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "core/Json.hpp"
#include "devserver/tests/ProgramSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace std::chrono_literals;
using namespace Pictora;
using namespace QuorAITrainedFlow;
using QuorVestiroCore::VestiroDeeplink;
using QuorVestiroCore::VestiroPathType;

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own while reusing
// the launch helpers and the clock.
class FeedContentTest : public roadtest::AvatarRoadTest {};

// Reads the feed from the source tree. A failed decode is recorded as a test failure and an empty
// feed is returned, so the caller carries on without entries and its feature comparison fails too.
PictoraFeedData shippedFeed() {
    std::ifstream file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/home_feed_items.json");
    auto feed = core::JSONDecoder{}.decode<PictoraFeedData>(std::string(std::istreambuf_iterator<char>(file), {}));
    EXPECT_TRUE(feed.has_value());
    return feed ? *feed : PictoraFeedData{};
}

// The job a link prepares, with the people its import would give it: one
// person of each configured gender for a two-person link, else one woman,
// each with two photos (and a style for an animated video).
void prepareAsTheImportWould(const VestiroDeeplink& link) {
    // The link is started first because the version and collection are then read back from the
    // shared job, which is also where the people are added.
    QuorAITrainedFlow::QuorAITrainedFlow::shared().start(link, nullptr);
    auto& job = FaceSwapKeeper::shared();
    std::vector<std::string> genders{"female"};
    if (job.isVersion2()) {
        // An unknown collection, or one that lists no people, leaves genders empty. No person is
        // added then, and the caller's check on the job's people reports it.
        auto collection = QuorVestiroCore::findCollection(QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.get(),
                                                          toString(*link.path), job.collection);
        genders = collection && collection->people ? *collection->people : std::vector<std::string>{};
    }
    for (const auto& gender : genders)
        job.people.push_back(std::make_shared<FaceSwapPerson>(gender, "caucasian skin", std::nullopt,
                                                              std::vector<std::string>{"a", "b"},
                                                              std::map<std::string, gfx::Size>{}));
    if (link.path == VestiroPathType::animateDiff)
        job.selectedStyles = {"f_bloom"};
}

} // namespace

TEST_F(FeedContentTest, EveryAIEntryOfTheShippedFeedBuildsItsRequestWithTheServedConfiguration) {
    // The server has to be running before the launch, since its address goes into the
    // application's settings.
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    launch(startWithBundledSettings(server.address));
    // A fatal assertion inside launch() only returns from launch(); without this line the test
    // would go on with an application that never started.
    ASSERT_FALSE(HasFatalFailure());
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    // The paths configuration arrives some time after the launch, and both the collection lookups
    // and the two-person links below read it.
    ASSERT_TRUE(clock.runUntil([&] { return session.allPathsConfig.get().has_value(); }));

    std::vector<std::pair<std::string, VestiroDeeplink>> links;
    std::set<std::string> features;
    bool twoPeople = false;
    const auto feed = shippedFeed();
    for (const auto& section : feed.sections.value_or(std::vector<PictoraFeedSection>{}))
        for (const auto& item : section.items.value_or(std::vector<PictoraFeedItem>{})) {
            ASSERT_TRUE(item.deeplink && item.deeplink->path);
            const auto& deeplink = *item.deeplink;
            // Entries with any other path contribute their feature name only; they carry no AI
            // link to build a request from.
            if (deeplink.path != PictoraPath::vestiro) {
                features.insert(std::string(toString(*deeplink.path)));
                continue;
            }
            ASSERT_TRUE(deeplink.vestiro && deeplink.vestiro->path) << deeplink.id.value_or("");
            features.insert(std::string(toString(*deeplink.vestiro->path)));
            twoPeople = twoPeople || deeplink.vestiro->version == "2";
            links.emplace_back(deeplink.id.value_or(""), *deeplink.vestiro);
        }
    // Compared as a whole set, so a feature that disappears from the feed fails here, and so does
    // a new one that is not listed.
    EXPECT_EQ(features, (std::set<std::string>{"faceStudio", "reShape", "aiEffect", "faceIllusion", "aiAvatar", "aiMix",
                                               "aiMixVideo", "faceSwapRoop", "flux", "animateDiff"}));
    EXPECT_TRUE(twoPeople) << "an entry for two people";
    FeedVM legacy;
    // Fills the two legacy links, so it must run before they are dereferenced. They then go
    // through the same checks as the feed's own entries.
    legacy.setupAIMixDeeplinks();
    links.emplace_back("legacy mix", *legacy.aiMixDeeplink);
    links.emplace_back("legacy mix video", *legacy.aiMixVideoDeeplink);

    for (const auto& [id, link] : links) {
        SCOPED_TRACE(id);
        // These two paths are counted in the feature set above, but no collection or request is
        // checked for them here.
        if (link.path == VestiroPathType::aiEffect || link.path == VestiroPathType::faceIllusion)
            continue;
        EXPECT_TRUE(QuorVestiroCore::findCollection(session.allPathsConfig.get(), toString(*link.path), link.collection))
            << "no collection " << link.collection.value_or("(none)");
        // The job is shared by all passes of the loop, so it is prepared for this link just before
        // the request is built, while the upload model is new each time.
        prepareAsTheImportWould(link);
        EXPECT_FALSE(FaceSwapKeeper::shared().people.empty());
        UploadPhotoVM vm;
        auto request = vm.makeUploadUrlRequest(*link.path);
        ASSERT_TRUE(request) << "no request for " << link.collection.value_or("(none)");
        // Kept selections are required of the remaining paths only. For animateDiff the style was
        // put into the job by hand above, so it would say nothing about the served selections.
        if (link.path != VestiroPathType::animateDiff && link.path != VestiroPathType::faceSwapRoop &&
            link.path != VestiroPathType::flux) {
            ASSERT_TRUE(request->keptSelections);
            EXPECT_FALSE(request->keptSelections->empty()) << "no style of the collection fits";
        }
    }
    // Stopped explicitly, not left to the end of the scope, so that the result of stopping is
    // checked as well.
    EXPECT_EQ(server.stop(), 0);
}
