// The flow's router and entry object: which screen follows which step for
// each feature, a job still creating resumed or blocking a start, the kept
// profile taken into the job, and what a feed link puts in the keepers.

#include "FlowScreenFixture.hpp"

#include "QuorAITrainedFlow/flow/QuorAITrainedFlow.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"

#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"

#include "core/Date.hpp"

using namespace flowtest;
using namespace QuorAITrainedFlow;
using QuorVestiroCore::VestiroDeeplink;
using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;
using P = VestiroPathType;
using S = AvatarFlowStep;

namespace {

// Drives the router and the entry object against a live navigation stack and reads the result back
// as one short string, so a table row can state its expected outcome as plain text. route() builds
// a new home screen, sets the feature, calls the router and lets outcome() look at what is shown.
// FlowEntryTest adds start(), which goes through the entry object with a link and ends in the same
// outcome(). The job lives in shared keepers that outlast a single call, so the order of calls
// within a test matters; the fixture resets the flow's two keepers around each test.
class FlowRouterTest : public FlowScreenTest {
protected:
    // Routes from the home screen and says what came of it: the pushed
    // screen's identifier, "popover:<identifier>" for a presented sheet,
    // "warning:<id>", or "" for nothing.
    std::string route(std::optional<P> path, S step, bool skip = false) {
        // A new stack for each call keeps a screen pushed earlier from being taken for this call's
        // result. The feature must be set before the router runs, because it is not an argument:
        // the router reads it from the events keeper.
        showHome();
        setPath(path);
        FaceSwapKeeper::shared().routeToNextScreen(home, step, skip);
        driver.advance(1);
        return outcome();
    }
    std::string outcome() {
        // The warning is itself a presented screen, so it has to be looked for first; otherwise
        // the next check would report it under its class name. Presented screens in turn come
        // before the stack, since home may still be on top beneath them.
        if (auto id = shownWarning())
            return "warning:" + *id;
        if (auto sheet = presented(nav))
            return (sheet->modalPresentationStyle == ui::ModalPresentationStyle::popover ? "popover:" : "modal:") +
                   sheet->className();
        return top() == home ? std::string() : topName();
    }
    // The correlation is built from the path, so "aiMix" gives "job-aiMix". An absent collection
    // stays distinct from a named one, which the resume rows below depend on.
    static AIVestiroResultRef creating(const std::string& path, std::optional<std::string> collection) {
        auto record = std::make_shared<AIVestiroResult>(std::nullopt, std::move(collection), ResultState::creating);
        record->path = path;
        record->correlation = "job-" + path;
        return record;
    }
    // The age is turned into seconds and taken off the current time: 1 day puts the creation 86400
    // seconds back. Fractions of a day work too.
    static void keepProfile(double ageDays) {
        VestiroAIProfile profile;
        profile.gender = "female";
        profile.skin = "black skin";
        profile.modelId = "model-7";
        profile.creationDate = core::Date::now().timeIntervalSince1970() - ageDays * 86400;
        AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    }
};

} // namespace

// In these rows the version counts only as the exact text "2", and only for faceSwapRoop and
// aiMix, where start goes straight to the photo import. "02", " 2" and "2.0" act like no version,
// and so does "2" with flux or aiAvatar. The avatar start reaches the gender step because no
// profile is kept here.
TEST_F(FlowRouterTest, EachStepOfEachFeatureLeadsToItsScreen) {
    struct Case {
        std::optional<P> path;
        std::optional<std::string> version;
        S step;
        std::string next;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, S::start, "SelectGenderVC"},
        {std::nullopt, std::nullopt, S::gender, "SelectSkinVC"},
        {std::nullopt, std::nullopt, S::importPhotos, "UploadPhotoVC"},
        {P::aiAvatar, std::nullopt, S::start, "SelectGenderVC"},
        {P::aiAvatar, std::nullopt, S::gender, "ImportPhotoVC"},
        {P::flux, std::nullopt, S::gender, "ImportPhotoVC"},
        {P::faceSwapRoop, std::nullopt, S::gender, "SelectSkinVC"},
        {P::animateDiff, std::nullopt, S::gender, "SelectSkinVC"},
        {P::aiMixVideo, std::nullopt, S::skin, "ImportPhotoVC"},
        {P::faceSwapRoop, "2", S::start, "ImportPhotoVC"},
        {P::faceSwapRoop, "2", S::importPhotos, "ImportPhoto2VC"},
        {P::aiMix, "2", S::start, "ImportPhotoVC"},
        {P::aiMix, "2", S::importPhotos, "ImportPhoto2VC"},
        {P::aiMix, std::nullopt, S::importPhotos, "UploadPhotoVC"},
        {P::faceSwapRoop, "02", S::start, "SelectGenderVC"},
        {P::faceSwapRoop, " 2", S::start, "SelectGenderVC"},
        {P::faceSwapRoop, "2.0", S::importPhotos, "UploadPhotoVC"},
        {P::flux, "2", S::start, "SelectGenderVC"},
        {P::aiAvatar, "2", S::importPhotos, "UploadPhotoVC"},
        {P::animateDiff, std::nullopt, S::importPhotos, "SelectStyleVC"},
        {P::aiMixVideo, std::nullopt, S::importPhotos, "UploadPhotoVC"},
        {P::animateDiff, std::nullopt, S::styles, "UploadPhotoVC"},
        {P::faceSwapRoop, "2", S::importPeople, "UploadPhotoVC"},
        {P::aiEffect, std::nullopt, S::start, "SelectGenderVC"},
        {P::aiAvatar, std::nullopt, S::upload, ""},
    };
    for (const auto& c : cases) {
        // Written for every row, also when it is empty, so that a "2" from the row before cannot
        // steer this one.
        FaceSwapKeeper::shared().version = c.version;
        EXPECT_EQ(route(c.path, c.step), c.next)
            << (c.path ? core::toString(*c.path) : "none") << " " << c.version.value_or("-") << " step "
            << static_cast<int>(c.step);
        // A new job hands the creating screen its data, while a resumed job opens the same screen
        // with none. The name alone would not tell the two apart.
        if (c.next == "UploadPhotoVC") {
            auto screen = std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(top());
            ASSERT_TRUE(screen);
            EXPECT_TRUE(std::dynamic_pointer_cast<UploadPhotoVMData>(screen->data));
        }
    }
}

// A job is resumed when its collection equals the requested one and skip is off: c1 against c1
// opens the creating screen, while c1 against c2, against none, or against c1 with skip set gives
// the warning. Two absent collections match for flux then aiMix, but not between animateDiff and
// aiAvatar, where a new flow starts. A named match does cross that line: aiMixVideo with v1 is
// resumed by a flux start with v1.
TEST_F(FlowRouterTest, AJobStillCreatingIsResumedForTheSameCollectionAndBlocksOtherwise) {
    auto& store = AITrainedFlowKeeper::shared();
    auto& keeper = FaceSwapKeeper::shared();
    struct Case {
        std::string jobPath;
        std::optional<std::string> jobCollection;
        P start;
        std::optional<std::string> collection;
        bool skip;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"aiAvatar", "c1", P::faceSwapRoop, "c1", false, "UploadPhotoVC"},
        {"aiAvatar", "c1", P::faceSwapRoop, "c2", false, "warning:faceswapCreating"},
        {"aiAvatar", "c1", P::faceSwapRoop, "c1", true, "warning:faceswapCreating"},
        {"aiAvatar", "c1", P::faceSwapRoop, std::nullopt, false, "warning:faceswapCreating"},
        {"flux", std::nullopt, P::aiMix, std::nullopt, false, "UploadPhotoVC"},
        {"animateDiff", std::nullopt, P::aiAvatar, std::nullopt, false, "SelectGenderVC"},
        {"animateDiff", std::nullopt, P::animateDiff, "x", false, "warning:faceswapCreating"},
        {"aiMixVideo", "v1", P::animateDiff, std::nullopt, false, "warning:faceswapCreating"},
        {"animateDiff", std::nullopt, P::aiMixVideo, "v1", false, "warning:faceswapCreating"},
        {"animateDiff", std::nullopt, P::aiMixVideo, std::nullopt, false, "UploadPhotoVC"},
        {"aiMixVideo", "v1", P::flux, "v1", false, "UploadPhotoVC"},
        {"aiMix", "m1", P::animateDiff, std::nullopt, false, "SelectGenderVC"},
    };
    for (const auto& c : cases) {
        // Both lists are emptied because the row before may have filled either one, and a leftover
        // creating job would resume or block this start.
        store.avatarResults.reset();
        store.animateDiffResults.reset();
        auto job = creating(c.jobPath, c.jobCollection);
        store.resultsFor(c.jobPath) = AIVestiroResultList{job};
        keeper.collection = c.collection;
        // One recognisable person is put in the job, so that a start which emptied or refilled the
        // list would show in the checks below.
        keeper.people = {std::make_shared<FaceSwapPerson>("male", std::nullopt, std::nullopt, std::nullopt,
                                                          std::map<std::string, gfx::Size>{})};
        const auto result = route(c.start, S::start, c.skip);
        EXPECT_EQ(result, c.outcome) << c.jobPath << " then " << core::toString(c.start);
        if (result == "UploadPhotoVC") {
            // The creating screen of that job, with the job's own feature.
            EXPECT_FALSE(std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(top())->data);
            EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), core::fromString<P>(c.jobPath));
        }
        // A warning leaves the requested feature in the events keeper, whereas a resume replaces
        // it: the first row asks for faceSwapRoop and ends with aiAvatar.
        if (result.starts_with("warning:")) {
            EXPECT_EQ(top(), home);
            EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), c.start);
        }
        // Neither answer touches the job being prepared.
        ASSERT_EQ(keeper.people.size(), 1u);
        EXPECT_EQ(keeper.people[0]->gender, "male");
        // Takes the old stack, with any warning over it, off the window before the next row builds
        // its own.
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
    // A finished job blocks nothing.
    store.avatarResults = AIVestiroResultList{creating("aiAvatar", "c1")};
    // Only the state differs from a blocking job: c1 against no collection gave the warning in the
    // fourth row while the job was still creating.
    store.avatarResults->front()->state = ResultState::endSuccess;
    EXPECT_EQ(route(P::aiAvatar, S::start), "SelectGenderVC");
}

TEST_F(FlowRouterTest, AKeptProfileIsOfferedAsAPopoverAndReusingItFillsTheFirstPerson) {
    keepProfile(1);
    EXPECT_EQ(route(P::aiAvatar, S::start), "popover:AIProfileSelectionVC");
    auto sheet = std::dynamic_pointer_cast<AIProfileSelectionVC>(presented(nav));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->fromVC.lock(), home);
    EXPECT_TRUE(sheet->modalPresentationCapturesStatusBarAppearance);
    // Only avatar jobs offer it.
    driver.window()->setRootViewController(nullptr);
    EXPECT_EQ(route(P::flux, S::start), "SelectGenderVC");

    auto& keeper = FaceSwapKeeper::shared();
    // With the list empty, the profile step has to add a person itself before it can fill in the
    // gender and skin.
    keeper.people.clear();
    EXPECT_EQ(route(P::aiAvatar, S::profile), "UploadPhotoVC");
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->gender, "female");
    EXPECT_EQ(keeper.people[0]->skin, "black skin");
    EXPECT_EQ(keeper.modelId, "model-7");
    // The analytics lists hold the added person as it was when added.
    EXPECT_EQ(VestiroEventsKeeper::shared().genders.get(), std::vector<std::string>{""});
    EXPECT_EQ(VestiroEventsKeeper::shared().skins.get(), std::vector<std::string>{""});
}

// Impostor derives from the plain view controller, so the router does not get the class it expects
// and pushes nothing. The replaced scenes stay registered until the fixture's destructor puts the
// module's own back.
TEST_F(FlowRouterTest, AScreenOfAnotherClassOrACallerWithoutNavigationShowsNothing) {
    ui::Storyboard::registerScene("Avatar", "ImportPhotoVC", [] { return std::make_shared<Impostor>(); });
    EXPECT_EQ(route(P::aiAvatar, S::gender), "");
    ui::Storyboard::registerScene("Avatar", "UploadPhotoVC", [] { return std::make_shared<Impostor>(); });
    EXPECT_EQ(route(P::aiAvatar, S::importPhotos), "");

    // This controller is checked directly rather than through outcome(), which reads nav and would
    // still see the stack of the previous route.
    auto alone = std::make_shared<ui::ViewController>();
    driver.show(alone);
    setPath(std::nullopt);
    FaceSwapKeeper::shared().routeToNextScreen(alone, S::start, false);
    driver.advance(1);
    EXPECT_FALSE(alone->presentedViewController());
}

// ---------------------------------------------------------------- entry object

namespace {

class FlowEntryTest : public FlowRouterTest {
protected:
    // The presenter is the new home screen, so whatever the entry object opens lands on the stack
    // outcome() inspects.
    std::string start(std::optional<VestiroDeeplink> link) {
        showHome();
        QuorAITrainedFlow::QuorAITrainedFlow::shared().start(link, home);
        driver.advance(1);
        return outcome();
    }
    // The default version "2" sends faceSwapRoop and aiMix to the photo import, so a test that
    // wants their gender step has to pass another version or none.
    static VestiroDeeplink link(P path, std::optional<std::string> collection = "coll",
                                std::optional<std::string> usage = "PAID", std::optional<std::string> version = "2") {
        VestiroDeeplink l;
        l.path = path;
        l.collection = std::move(collection);
        l.usage_state = std::move(usage);
        l.version = std::move(version);
        return l;
    }
};

} // namespace

TEST_F(FlowEntryTest, ALinkCopiesItsJobIntoTheKeepersByFeature) {
    auto& keeper = FaceSwapKeeper::shared();
    auto& events = VestiroEventsKeeper::shared();
    auto& edit = QuorVestiroCore::VestiroEditKeeper::shared();

    // The starts in this test follow one another without a reset, so each check also shows what
    // the previous link left behind or had overwritten.
    EXPECT_EQ(start(link(P::aiAvatar, "c-av", "PAID", "1")), "SelectGenderVC");
    EXPECT_EQ(keeper.collection, "c-av");
    EXPECT_EQ(events.collection.get(), "c-av");
    EXPECT_EQ(keeper.usage_state, "PAID");
    EXPECT_EQ(edit.usage_state.get(), "PAID");
    EXPECT_EQ(keeper.version, "1");
    EXPECT_EQ(events.path.get(), P::aiAvatar);

    // Face swap takes the collection but not the usage text.
    EXPECT_EQ(start(link(P::faceSwapRoop, "c-fs", "OTHER")), "ImportPhotoVC");
    EXPECT_EQ(keeper.collection, "c-fs");
    // PAID is still the avatar link's value: a start does not clear the usage text when the
    // feature ignores it.
    EXPECT_EQ(keeper.usage_state, "PAID");

    // Animated videos keep no collection.
    EXPECT_EQ(start(link(P::animateDiff, "c-ad")), "SelectGenderVC");
    EXPECT_FALSE(keeper.collection);
    EXPECT_FALSE(events.collection.get());

    // An AI effect link only leaves its version and path.
    EXPECT_EQ(start(link(P::aiEffect, "c-fx", "FREE", "9")), "");
    EXPECT_EQ(keeper.version, "9");
    EXPECT_EQ(events.path.get(), P::aiEffect);
    EXPECT_FALSE(keeper.collection);

    // Having no link is not the same as leaving things alone: the 9 and the aiEffect path from the
    // start before are cleared.
    EXPECT_EQ(start(std::nullopt), "");
    EXPECT_FALSE(keeper.version);
    EXPECT_FALSE(events.path.get());
}

TEST_F(FlowEntryTest, EachStartEmptiesWhatAnEarlierFlowLeftInTheJob) {
    auto& keeper = FaceSwapKeeper::shared();
    keeper.people = {std::make_shared<FaceSwapPerson>("female", "black skin", std::nullopt, std::nullopt,
                                                      std::map<std::string, gfx::Size>{}),
                     std::make_shared<FaceSwapPerson>("male", std::nullopt, std::nullopt, std::nullopt,
                                                      std::map<std::string, gfx::Size>{})};
    keeper.modelId = "old-model";
    keeper.selectedStyles = {"style-1"};
    // The link carries no version because "2" would lead to the photo import instead of the gender
    // step.
    EXPECT_EQ(start(link(P::aiMix, "duo", "FREE", std::nullopt)), "SelectGenderVC");
    EXPECT_TRUE(keeper.people.empty());
    EXPECT_FALSE(keeper.modelId);
    EXPECT_TRUE(keeper.selectedStyles.empty());
    EXPECT_EQ(VestiroEventsKeeper::shared().genders.get(), std::vector<std::string>{});
}

// Ages of 11 and 13 days lie a full day either side of the limit, so the moments that pass during
// the run cannot tip the result.
TEST_F(FlowEntryTest, AProfileOlderThanTwelveDaysIsDroppedBeforeRouting) {
    keepProfile(11);
    EXPECT_EQ(start(link(P::aiAvatar)), "popover:AIProfileSelectionVC");
    driver.window()->setRootViewController(nullptr);
    keepProfile(13);
    EXPECT_EQ(start(link(P::aiAvatar)), "SelectGenderVC");
    // The old profile is removed from the store, not merely passed over for this start.
    EXPECT_FALSE(AITrainedFlowKeeper::shared().vestiroAIProfile());
}

TEST_F(FlowEntryTest, HistoryIsPushedOnThePresentersStackOnlyWhenItIsTheHistoryScreen) {
    showHome();
    QuorAITrainedFlow::QuorAITrainedFlow::shared().showHistory(home);
    driver.advance(1);
    EXPECT_EQ(topName(), "HistoryVC");
    EXPECT_FALSE(std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(top())->data);

    // The history scene gets the same class check as the router's scenes: with another class under
    // its identifier, home stays on top.
    ui::Storyboard::registerScene("History", "HistoryVC", [] { return std::make_shared<Impostor>(); });
    showHome();
    QuorAITrainedFlow::QuorAITrainedFlow::shared().showHistory(home);
    driver.advance(1);
    EXPECT_EQ(top(), home);
}
