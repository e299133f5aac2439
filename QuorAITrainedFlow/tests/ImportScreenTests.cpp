// The selfie import and the per-person import as a person uses them: the
// guide of each feature, the photo picker over the guide, the counter while
// pictures made from the fixtures are face-checked, both "more selfies"
// warnings with their numbers, the daily-limit answer, the person cards with
// their readiness and advance, and the hand-over through the flow's router
// to stand-ins of the next screens.

#include "FlowScreenFixture.hpp"
#include "ImportSupport.hpp"

#include "QuorAITrainedFlow/import/ImportPhoto2VC.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/import/ImportScenes.hpp"
#include "QuorAITrainedFlow/import/ImportText.hpp"
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"

#include "devserver/services/ai/AIPlatformService.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "vision/FaceDetector.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"
#include "dispatch/Testing.hpp"

using namespace QuorAITrainedFlow;
using QuorVestiroCore::VestiroPathType;

namespace {

// Face checks are slow in sanitizer builds on a busy machine; a wait ends as soon as its answer is in.
constexpr auto kImportWait = dispatch::testing::kHangCeiling;

// Fixture that runs the import screens against a local AI server and a folder of generated
// pictures. A test sets the path and the keeper's state, pushes a screen, picks pictures by file
// name and then waits for a visible outcome. Face checks answer from their own threads, so
// outcomes are awaited with `until` and not after a fixed time. The people tests further down
// build on the same fixture.
class ImportScreenTest : public flowtest::FlowScreenTest {
protected:
    // The face detector needs its models before the first pick. The people suite inherits this and
    // runs it for itself too.
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    // `pictures` needs the base's `dir_`, which exists by then because base classes are
    // constructed first. Its own constructor points the shared photo library at the new folder,
    // and `writeAll` then fills that folder.
    ImportScreenTest() : pictures(dir_.path() / "Pictures") {
        pictures.writeAll();
        registerImportScenes();
        platform_ = std::make_shared<devserver::AIPlatformService>(*server_, devserver::AIPlatformOptions{});
        server_->registerService(platform_);
        QuorVestiroCore::AIServiceHosts hosts;
        // This prefix joins the app's calls to the local service: a request for a signed URL
        // arrives as /ai/platform/image-process/signed-url, the path the daily-limit check is
        // looked up by below.
        hosts.platformURL = server_->url("/ai/platform");
        QuorVestiroCore::AIServiceHosts::setCurrent(hosts);
    }
    // The current hosts are shared by the whole process, so they go back to the defaults here;
    // otherwise a later test would inherit the URL of a server that belonged to this one.
    ~ImportScreenTest() override { QuorVestiroCore::AIServiceHosts::setCurrent({}); }

    // Starts again from home, so a test can push several screens in turn without stacking them.
    // Set the path, version and people first, as the tests do. A scene of another class fails the
    // expectation, but the test carries on with a null screen, since a fatal assertion cannot be
    // used in a function that returns a value. The second on the clock lets the animated push
    // finish.
    template <class VC> std::shared_ptr<VC> push(const char* scene) {
        showHome();
        auto screen = std::dynamic_pointer_cast<VC>(ui::Storyboard::instantiate("Avatar", scene));
        EXPECT_TRUE(screen);
        nav->pushViewController(screen, true);
        driver.advance(1);
        return screen;
    }

    // Appends to the shared keeper, so the order of calls gives the index: the first person added
    // is 0, the second 1.
    std::shared_ptr<FaceSwapPerson> addPerson(std::optional<std::string> gender) {
        auto person = std::make_shared<FaceSwapPerson>(std::move(gender), std::nullopt, std::nullopt, std::nullopt,
                                                       std::map<std::string, gfx::Size>{});
        FaceSwapKeeper::shared().people.push_back(person);
        return person;
    }

    // The picker shown over the stack, if any.
    std::shared_ptr<photos::PhotoPickerController> shownPicker() const {
        // Null both when nothing is presented and when something else is, such as a warning, so
        // tests can use it as a yes-or-no answer.
        return std::dynamic_pointer_cast<photos::PhotoPickerController>(presented(nav));
    }
    // Taps the pictures in the shown picker in order, then its Add button.
    void pick(const std::vector<std::string>& names) {
        // A failed assertion leaves this helper but not the calling test, which runs on to its
        // next check.
        auto picker = shownPicker();
        ASSERT_TRUE(picker);
        // Tapping toggles, so a name that is already selected would be dropped. After a warning,
        // name just the additional pictures: with one.jpg kept, picking turned.jpg gives both. A
        // name the picker doesn't list is passed over silently and shows up later as a wrong
        // count.
        for (const auto& name : names)
            for (std::size_t i = 0; i < picker->listedAssets().size(); ++i)
                if (picker->listedAssets()[i].originalFilename == name)
                    picker->toggle(i);
        ASSERT_TRUE(driver.tap("pickerShutter"));
    }
    // Runs the clock in small steps, letting the face checks' threads answer, until `done`.
    bool until(const std::function<bool()>& done) {
        // The ceiling is measured in real time because the face checks work on real threads, while
        // `advance` moves the driver's clock for animations and timers.
        const auto end = std::chrono::steady_clock::now() + kImportWait;
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            driver.time().runUntil(done, std::chrono::milliseconds(20));
            driver.advance(0.1);
        }
        // One last look, so a condition that came true during the final step still counts.
        return done();
    }
    // Null while no warning is up, including while the picker is the presented screen.
    std::shared_ptr<QuorVestiroCore::QuorWarningVC> warning() const {
        return std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented(nav));
    }
    // Joins the result and the number of picked photos of each such event, as in "fail/3". A
    // missing field turns into an empty text or -1, so it shows up in the comparison instead of
    // passing unnoticed.
    std::vector<std::string> results(const char* event) {
        std::vector<std::string> all;
        for (const auto& e : eventsAfterFlush(event))
            all.push_back(e.value("result", "") + "/" + std::to_string(e.value("selectedPhotoByUser", -1)));
        return all;
    }
    // Keeps the order of the names, so comparing with a selection checks its order as well as its
    // content.
    std::vector<std::string> ids(const std::vector<std::string>& names) const {
        std::vector<std::string> all;
        for (const auto& n : names)
            all.push_back(pictures.id(n));
        return all;
    }

    // Destroyed before the base's folder; its destructor resets the shared photo library, so the
    // next test doesn't read these pictures.
    importtest::PictureFolder pictures;
    // Kept so that a test can change the server's answers while a screen is open, as the
    // daily-limit test does.
    std::shared_ptr<devserver::AIPlatformService> platform_;
};

// Gives an empty text for a button that is gone as well as for one without a title, so a broken
// outlet fails a comparison and doesn't crash the run.
std::string titleOf(const std::weak_ptr<QuorVestiroCore::VestiroQuorButton>& button) {
    auto b = button.lock();
    return b && b->title(ui::ControlState::normal) ? *b->title(ui::ControlState::normal) : std::string();
}

} // namespace

// ---------------------------------------------------------------- selfie import

TEST_F(ImportScreenTest, TheGuideNamesTheStepAndTheSelfiesEachFeatureWants) {
    // The path and version choose the variant, and the rest is what the guide must show. With
    // aiMix, version "1" has a picker for up to 4 photos, while version "2", tested separately
    // below, hands on to the people screen.
    struct Case {
        std::optional<VestiroPathType> path;
        std::optional<std::string> version;
        std::string step, button;
        bool line3, line4, bottom;
        int pickerLimit; // 0: no picker
    } cases[] = {
        {VestiroPathType::aiAvatar, std::nullopt, "Step 2 of 2", "Upload 10–15 Selfies", false, false, true, 15},
        {VestiroPathType::flux, "2", "Step 2 of 2", "Upload 10–15 Selfies", false, false, true, 0},
        {VestiroPathType::animateDiff, std::nullopt, "Step 3 of 4", "Upload 2–4 Selfies", true, true, true, 4},
        {VestiroPathType::faceSwapRoop, "2", "Step 1 of 2", "Continue", false, false, false, 0},
        {VestiroPathType::aiMix, "1", "Step 3 of 3", "Upload 1–4 Selfies", true, false, true, 4},
        {std::nullopt, std::nullopt, "Step 3 of 3", "Upload 2–4 Selfies", true, false, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + c.button);
        setPath(c.path);
        FaceSwapKeeper::shared().version = c.version;
        auto screen = push<ImportPhotoVC>(kImportPhotoScene);
        EXPECT_EQ(textOf(screen->lblTitle), c.step);
        EXPECT_EQ(titleOf(screen->btnContinue), c.button);
        EXPECT_TRUE(visible(screen->viewStepLine1));
        EXPECT_EQ(visible(screen->viewStepLine3), c.line3);
        EXPECT_EQ(visible(screen->viewStepLine4), c.line4);
        EXPECT_EQ(visible(screen->lblBottomText), c.bottom);
        // The subtitle goes with the bottom text: a guide for one person shows both, and the
        // per-person face swap in version "2" has the other subtitle and hides the bottom line.
        EXPECT_EQ(textOf(screen->lblSubtitle), c.bottom ? "Pick selfies of one person"
                                                        : "Photos of each person, one after another");
        // A guide without a picker controller counts as limit 0, which lets the table say "no
        // picker" with a plain number.
        EXPECT_EQ(screen->pickerController ? screen->pickerController->selectionLimit() : 0, c.pickerLimit);
        // One picture is sampled from each group: good, bad and similar.
        for (const auto& example : {screen->imgViewGood1, screen->imgViewBad3, screen->imgViewSimilar2})
            EXPECT_FALSE(example.lock()->image().empty()) << "the guide's example selfies are drawn";
        if (c.path == VestiroPathType::aiAvatar) {
            EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-selfie-guide.png")));
        }
    }
    // One event for each guide opened: six cases, six events.
    EXPECT_EQ(eventsAfterFlush("selfieExamplesOpen").size(), std::size(cases));
}

TEST_F(ImportScreenTest, ForAPerPersonJobTheGuideOnlyHandsOnToThePeopleScreen) {
    setPath(VestiroPathType::aiMix);
    FaceSwapKeeper::shared().version = "2";
    auto screen = push<ImportPhotoVC>(kImportPhotoScene);
    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    EXPECT_EQ(topName(), "ImportPhoto2VC");
    EXPECT_FALSE(shownPicker());
    // The people screen reports its own gallery openings, so the guide must not count one when it
    // merely passes the user on.
    EXPECT_TRUE(eventsAfterFlush("galleryOpen").empty());
}

TEST(SelfieWarningTextTest, TheWarningsCountPickedRejectedAndMissingPhotos) {
    struct Case {
        // `count` is how many photos remain, `total` how many were picked, and `min` how many the
        // feature needs. In the first case 12 - 9 = 3 were rejected and 10 - 9 = 1 is missing.
        // Without rejections `total` plays no part: in the second case 10 - 7 = 3 are missing.
        int count, total;
        bool notQualified;
        int min;
        std::string title, text;
    } cases[] = {
        {9, 12, true, 10, "Not Enough Photos", "3 of your 12 photos do not show exactly one face. Please pick 1 more selfies."},
        {7, 0, false, 10, "Need More Selfies", "You picked 7 photos, and at least 10 are needed. Please pick 3 more."},
        {1, 4, true, 2, "Not Enough Photos", "3 of your 4 photos do not show exactly one face. Please pick 1 more selfies."},
    };
    for (const auto& c : cases) {
        const auto shown = selfieWarningText(c.count, c.total, c.notQualified, c.min);
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.text, c.text);
    }
    // Both places with "10" change and "20" stays as it is, which is how one upload text can serve
    // features with different minimums.
    EXPECT_EQ(replacingAll("Upload 10–20 Selfies, 10 or 20", "10", "2"), "Upload 2–20 Selfies, 2 or 20");
}

TEST_F(ImportScreenTest, PickedSelfiesAreCountedAndARejectedPickIsOfferedAgainWithoutTheRejectedOnes) {
    // No version is set, so this face swap imports for one person with the guide's own picker,
    // unlike version "2" in the table above. The person is added because the chosen ids are stored
    // on the keeper's first person.
    setPath(VestiroPathType::faceSwapRoop);
    addPerson("female");
    auto screen = push<ImportPhotoVC>(kImportPhotoScene);
    // Taken as a baseline after the push, so the check below measures what opening the picker adds
    // and not what was hidden earlier.
    const auto hidden = calls().calls("recording", "occludeSensitiveView").size();

    // The picker comes up as a sheet, hidden from recordings; swiped away it leaves the guide as it was.
    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->modalPresentationStyle, ui::ModalPresentationStyle::formSheet);
    EXPECT_EQ(calls().calls("recording", "occludeSensitiveView").size(), hidden + 1);
    ASSERT_TRUE(ui::swipeAwaySheet(picker));
    driver.advance(1);
    EXPECT_FALSE(shownPicker());
    EXPECT_FALSE(visible(screen->viewProgress));

    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    // One face, two faces and no face: of these just one.jpg passes. That gives 3 - 1 = 2 rejected
    // and, with two needed, 2 - 1 = 1 missing, the numbers in the warning below.
    pick({"one.jpg", "two.jpg", "none.jpg"});
    // Read before the clock moves; after an `advance`, a counter that started late would look the
    // same.
    EXPECT_EQ(textOf(screen->lblProgress), "0/3") << "the counter starts at once";
    driver.advance(0.5);
    EXPECT_TRUE(visible(screen->viewProgress));
    EXPECT_EQ(textOf(screen->lblProgressTitle), "Importing Photos...");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-selfie-importing.png")));

    // One of three shows exactly one face.
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    // The counter covers checked photos, not accepted ones, so it reaches 3/3 although two were
    // rejected.
    EXPECT_EQ(textOf(screen->lblProgress), "3/3");
    EXPECT_FALSE(visible(screen->viewProgress));
    auto shown = warning();
    EXPECT_EQ(textOf(shown->lblTitle), "Not Enough Photos");
    EXPECT_EQ(textOf(shown->lblDesc), "2 of your 3 photos do not show exactly one face. Please pick 1 more selfies.");
    // The rejected pictures leave both the picker's selection and the person's stored ids. The two
    // must agree, because the next pick builds on this selection.
    EXPECT_EQ(picker->selection(), ids({"one.jpg"}));
    EXPECT_EQ(FaceSwapKeeper::shared().firstPerson()->selectedIds, ids({"one.jpg"}));

    // "Select More Selfies" shows the same picker again, without an event.
    ASSERT_TRUE(driver.tap(*shown->btnFirst.lock()));
    driver.advance(1);
    ASSERT_EQ(shownPicker(), picker);
    // Adds to the kept one.jpg and so reaches the two that are needed. This picture is stored on
    // its side with an orientation tag, so it takes that case through the check as well.
    pick({"turned.jpg"});
    ASSERT_TRUE(until([&] { return topName() != "ImportPhotoVC"; }));
    // The face-swap check found the day free and the router opened the creating screen.
    EXPECT_EQ(topName(), "UploadPhotoVC");
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    EXPECT_EQ(FaceSwapKeeper::shared().firstPerson()->selectedIds, ids({"one.jpg", "turned.jpg"}));
    // The second run counts the kept photo together with the new one, hence 2 and not 1.
    EXPECT_EQ(results("faceAnalysisEnd"), (std::vector<std::string>{"fail/3", "success/2"}));
    EXPECT_EQ(eventsAfterFlush("galleryOpen").size(), 2u);
    EXPECT_EQ(eventsAfterFlush("app_edit").size(), 1u);
    // Gathers the requests for a signed URL; the operation type in the first one shows that the
    // day was asked about for a face swap.
    std::vector<devserver::Request> checks;
    for (const auto& r : server_->requests())
        if (r.path == "/ai/platform/image-process/signed-url")
            checks.push_back(r);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(core::Json::parse(checks.front().body)["operation_type"], "face-swap-image");
}

TEST_F(ImportScreenTest, APhotoWithoutAFaceLeftOutOfAnImportThatSucceedsIsExplainedBeforeGoingOn) {
    // The duo portrait: one selfie is enough, so the faceless one could go unnoticed.
    setPath(VestiroPathType::aiMix);
    FaceSwapKeeper::shared().collection = "mix_duo";
    addPerson("female");
    auto screen = push<ImportPhotoVC>(kImportPhotoScene);
    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    pick({"one.jpg", "none.jpg"});
    // Waits for either outcome, so an import that moves on silently fails at once with a clear
    // message and doesn't run into the ceiling.
    ASSERT_TRUE(until([&] { return warning() != nullptr || topName() != "ImportPhotoVC"; }));
    ASSERT_TRUE(warning()) << "went on to " << topName() << " without a word";
    EXPECT_EQ(warning()->viewModel()->warningId, "noFace");
    EXPECT_EQ(textOf(warning()->lblDesc), "There are no faces in the photo!");
    EXPECT_EQ(topName(), "ImportPhotoVC") << "the flow waits for the user";
    EXPECT_EQ(picker->selection(), ids({"one.jpg"}));
    EXPECT_EQ(FaceSwapKeeper::shared().firstPerson()->selectedIds, ids({"one.jpg"}));
    // Still a success although a warning is shown: one good photo meets the minimum here, and the
    // 2 counts what was picked, not what passed.
    EXPECT_EQ(results("faceAnalysisEnd"), std::vector<std::string>{"success/2"});
    driver.advance(0.5);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-selfie-no-face.png")));

    // Select Again opens the picker on what was kept; taking that goes on.
    ASSERT_TRUE(driver.tap(*warning()->btnFirst.lock()));
    driver.advance(1);
    ASSERT_EQ(shownPicker(), picker);
    // Nothing is toggled first, so the kept one.jpg is taken as it stands. With no photo left out
    // this time, no warning holds the flow back.
    ASSERT_TRUE(driver.tap("pickerShutter"));
    ASSERT_TRUE(until([&] { return topName() != "ImportPhotoVC"; }));
    EXPECT_EQ(topName(), "UploadPhotoVC");
    EXPECT_EQ(FaceSwapKeeper::shared().firstPerson()->selectedIds, ids({"one.jpg"}));
}

TEST_F(ImportScreenTest, TooFewPickedAsksForMoreAndAFullDayKeepsTheUserOnTheGuide) {
    setPath(VestiroPathType::faceSwapRoop);
    addPerson(std::nullopt);
    auto screen = push<ImportPhotoVC>(kImportPhotoScene);
    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    // This photo does show one face, so the wording is the one for a short pick and not the one
    // for rejected photos: 2 - 1 = 1 more.
    pick({"one.jpg"});
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(textOf(warning()->lblTitle), "Need More Selfies");
    EXPECT_EQ(textOf(warning()->lblDesc), "You picked 1 photos, and at least 2 are needed. Please pick 1 more.");
    EXPECT_EQ(screen->pickerController->selection(), ids({"one.jpg"})) << "a short pick is left as it was";

    // Has to be set before the second pick, since reaching two good photos is what leads the
    // screen to ask about the day.
    platform_->setDailyLimitReached(true);
    ASSERT_TRUE(driver.tap(*warning()->btnFirst.lock()));
    driver.advance(1);
    pick({"large.jpg"});
    // The second on the clock after the tap matters here: by now the picker has replaced the first
    // warning, so this wait can't be satisfied by the old one.
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(warning()->viewModel()->warningId, "aiAvatarDailyLimit");
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    EXPECT_EQ(topName(), "ImportPhotoVC");
    // The full day stops the flow but not the import: both photos stay stored for the person.
    EXPECT_EQ(FaceSwapKeeper::shared().firstPerson()->selectedIds, ids({"one.jpg", "large.jpg"}));
}

TEST_F(ImportScreenTest, AnAnimatedVideoGoesOnToItsStylesWithoutAskingAboutTheDay) {
    setPath(VestiroPathType::animateDiff);
    addPerson("male");
    auto screen = push<ImportPhotoVC>(kImportPhotoScene);
    // A success the user cancelled too late for the import to see is dropped.
    auto& vm = *screen->viewModel();
    // Sets up by hand a race that is hard to time: the cancel flag is already up when the success
    // state arrives.
    vm.processCancelled = true;
    screen->onStateChanged(ImportPhotoViewState(ImportPhotoViewState::Kind::success));
    driver.advance(2);
    // Dropping the late success also lowers the flag; left up, it would make the real import below
    // be dropped too.
    EXPECT_FALSE(vm.processCancelled);
    EXPECT_EQ(topName(), "ImportPhotoVC");

    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    // Counted after the screen has opened, so an unchanged number later means the import itself
    // sent the server nothing.
    const auto before = server_->requests().size();
    pick({"one.jpg", "large.jpg"});
    ASSERT_TRUE(until([&] { return topName() != "ImportPhotoVC"; }));
    EXPECT_EQ(topName(), "SelectStyleVC");
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_EQ(results("faceAnalysisEnd"), std::vector<std::string>{"success/2"});
    EXPECT_EQ(eventsAfterFlush("app_edit").size(), 1u);
}

// ---------------------------------------------------------------- person cards

class PeopleScreenTest : public ImportScreenTest {
protected:
    // The collection decides who gets a card: "duo" has a man and a woman for the face swap but
    // just one woman for aiMix. Tests that push the screen add no people themselves. The
    // configuration, collection and version must be in place before the push, and version "2" is
    // the per-person one.
    PeopleScreenTest() {
        auto config = core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(core::Json::parse(R"({"paths":[
            {"name":"faceSwapRoop","collections":[{"id":"duo","people":["male","female"]}]},
            {"name":"aiMix","collections":[{"id":"duo","people":["female"]}]}]})"));
        EXPECT_TRUE(config);
        QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*config);
        FaceSwapKeeper::shared().collection = "duo";
        FaceSwapKeeper::shared().version = "2";
    }

    // Null when the list is gone or shows no card at that row. Ask again after a change of layout,
    // as the collapse check does, and don't rely on a card fetched earlier.
    std::shared_ptr<MultiSelectionCell> card(int row) const {
        auto cards = screen->collectionView.lock();
        return cards ? std::dynamic_pointer_cast<MultiSelectionCell>(cards->cellForItem(ui::IndexPath::forItem(row, 0)))
                     : nullptr;
    }
    // Returns the text of the first header found, or an empty text when there is none.
    std::string subtitle() const {
        for (const auto& header : driver.findAll<MultiSelectionHeader>())
            return textOf(header->lblSubtitle);
        return {};
    }
    // Reads the shared keeper and not the card, so it shows what was stored; an index past the
    // last person throws.
    FaceSwapPersonStatus status(int i) const { return FaceSwapKeeper::shared().people.at(i)->status; }
    // `tile` counts from 0, so tile 2 is the card's third tone button.
    void tapSkin(int row, int tile) {
        auto c = card(row);
        ASSERT_TRUE(c);
        ASSERT_TRUE(driver.tap(*c->skinButtons().at(tile)));
        driver.advance(0.5);
    }
    // The second on the clock lets the picker come up, so `shownPicker` can be asked right
    // afterwards.
    void addPhotos(int row) {
        auto c = card(row);
        ASSERT_TRUE(c);
        ASSERT_TRUE(driver.tap(*c->btnAddPhoto.lock()));
        driver.advance(1);
    }
    bool continueEnabled() const { return screen->btnContinue.lock()->isEnabled(); }

    // Set by each test once the path is chosen. The helpers above that go through it must not be
    // used while it is null, as in the test that builds a card by itself.
    std::shared_ptr<ImportPhoto2VC> screen;
};

TEST_F(PeopleScreenTest, OneCardAPersonTheFirstExpandedAndStartedTheOthersCovered) {
    setPath(VestiroPathType::faceSwapRoop);
    screen = push<ImportPhoto2VC>(kImportPhoto2Scene);
    auto first = card(0), second = card(1);
    ASSERT_TRUE(first && second);
    // An expanded card is 208 high and a collapsed one 56; later checks read the height to tell
    // which is open.
    EXPECT_EQ(first->frame().size, (gfx::Size{343, 208}));
    EXPECT_EQ(second->frame().size, (gfx::Size{343, 56}));
    EXPECT_EQ(first->viewSectionDot.lock()->backgroundColor()->light, *QuorVestiroCore::colorFromHex("#8DCFFF"));
    EXPECT_EQ(second->viewSectionDot.lock()->backgroundColor()->light, *QuorVestiroCore::colorFromHex("#FF8DB6"));
    EXPECT_EQ(textOf(first->lblSectionTitle), "Male");
    EXPECT_EQ(textOf(second->lblSectionTitle), "Female");
    EXPECT_EQ(status(0), FaceSwapPersonStatus::started);
    EXPECT_EQ(status(1), FaceSwapPersonStatus::disabled);
    EXPECT_EQ(titleOf(first->btnAddPhoto), "Add Photos");
    EXPECT_TRUE(visible(first->imgViewDownArrow));
    EXPECT_FALSE(visible(first->viewSectionDisabled));
    EXPECT_FALSE(visible(second->imgViewDownArrow));
    EXPECT_TRUE(visible(second->viewSectionDisabled));
    EXPECT_EQ(subtitle(), "Add 2 to 4 selfies and the skin tone of each person");
    EXPECT_FALSE(continueEnabled());
    EXPECT_EQ(textOf(screen->lblBottomText), "\U0001F512 Your photos are deleted once your results are ready.");

    // A covered card's header does nothing; the expanded one's collapses it.
    ASSERT_TRUE(driver.tap(*second->btnSectionTop.lock()));
    driver.advance(0.5);
    // Index 0 is the first card: the tap on the covered second one left it open.
    EXPECT_EQ(screen->viewModel()->expandedCell, 0);
    ASSERT_TRUE(driver.tap(*first->btnSectionTop.lock()));
    driver.advance(0.5);
    // -1 stands for no card being expanded.
    EXPECT_EQ(screen->viewModel()->expandedCell, -1);
    EXPECT_EQ(card(0)->frame().height(), 56);
    EXPECT_EQ(status(0), FaceSwapPersonStatus::notReady) << "collapsing weighs the person up";

    // Mixed pictures need one photo a person.
    nav->popViewController(false);
    setPath(VestiroPathType::aiMix);
    screen = push<ImportPhoto2VC>(kImportPhoto2Scene);
    // The minimum also feeds the header, so "2 to 4" for the face swap turns into "1 to 4" here.
    EXPECT_EQ(screen->viewModel()->MIN_PHOTO_COUNT, 1);
    EXPECT_EQ(subtitle(), "Add 1 to 4 selfies and the skin tone of each person");
}

TEST_F(PeopleScreenTest, EachPersonGetsPhotosFromAPickerOfTheirOwnAndASkinToneThenContinueOpensTheCreatingScreen) {
    setPath(VestiroPathType::faceSwapRoop);
    screen = push<ImportPhoto2VC>(kImportPhoto2Scene);

    // The first person: two good photos, then a skin tone.
    addPhotos(0);
    auto firstPicker = shownPicker();
    ASSERT_TRUE(firstPicker);
    pick({"one.jpg", "turned.jpg"});
    EXPECT_EQ(textOf(screen->lblProgress), "0/2");
    // The status goes from started to notReady when the photos are in, because the skin tone is
    // still to come; that change marks the end of the import.
    ASSERT_TRUE(until([&] { return status(0) == FaceSwapPersonStatus::notReady; }));
    driver.advance(1);
    EXPECT_FALSE(visible(screen->viewProgress));
    EXPECT_EQ(titleOf(card(0)->btnAddPhoto), "Change Photos");
    // An empty state picture means nothing is missing in that part; a drawn one marks what the
    // person still lacks.
    EXPECT_TRUE(card(0)->imgPhotosState.lock()->image().empty());
    EXPECT_FALSE(card(0)->imgSkinsState.lock()->image().empty()) << "the skin tone is still missing";
    EXPECT_FALSE(continueEnabled());

    // The tone is the last thing the first person needs. One tap makes them ready, starts the
    // second person, who was disabled, and opens that card. Continue stays off until both are
    // ready.
    tapSkin(0, 2);
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->skin, "moderate brown skin");
    EXPECT_EQ(status(0), FaceSwapPersonStatus::ready);
    EXPECT_EQ(status(1), FaceSwapPersonStatus::started);
    EXPECT_EQ(screen->viewModel()->expandedCell, 1);
    EXPECT_EQ(card(1)->frame().height(), 208);
    EXPECT_FALSE(continueEnabled());
    // Thumbnails arrive after the status has changed, so the screenshot waits for the second one.
    ASSERT_TRUE(until([&] { return !card(0)->imgView2.lock()->image().empty(); }));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-people-import.png")));

    // The second person's own picker; a picker swiped away can be opened again.
    addPhotos(1);
    auto secondPicker = shownPicker();
    ASSERT_TRUE(secondPicker);
    // Separate pickers keep one person's choice out of the other's; the two selections are
    // compared further down, after a rejection in the second.
    EXPECT_NE(secondPicker, firstPicker);
    ASSERT_TRUE(ui::swipeAwaySheet(secondPicker));
    driver.advance(1);
    EXPECT_FALSE(screen->isGalleryOpen);
    addPhotos(1);
    ASSERT_EQ(shownPicker(), secondPicker);
    // two.jpg shows two faces and is rejected: 2 - 1 = 1 bad photo and 2 - 1 = 1 still missing.
    pick({"one.jpg", "two.jpg"});
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(textOf(warning()->lblDesc), "1 of your 2 photos do not show exactly one face. Please pick 1 more selfies.");
    EXPECT_EQ(secondPicker->selection(), ids({"one.jpg"}));
    EXPECT_EQ(firstPicker->selection(), ids({"one.jpg", "turned.jpg"}));
    EXPECT_EQ(status(1), FaceSwapPersonStatus::notReady);

    ASSERT_TRUE(driver.tap(*warning()->btnFirst.lock()));
    driver.advance(1);
    ASSERT_EQ(shownPicker(), secondPicker);
    pick({"large.jpg"});
    // Waits on the number of photos and not on the status, which is already notReady from the
    // failed attempt and would end the wait at once.
    ASSERT_TRUE(until([&] { return FaceSwapKeeper::shared().people[1]->photoCount() == 2; }));
    driver.advance(1);
    tapSkin(1, 0);
    EXPECT_EQ(status(1), FaceSwapPersonStatus::ready);
    ASSERT_TRUE(continueEnabled());
    EXPECT_EQ(screen->btnContinue.lock()->backgroundColor(), QuorVestiroCore::namedColor("VestiroMainColor"));
    EXPECT_EQ(screen->btnContinue.lock()->currentTitleColor().light, gfx::Color::whiteColor());
    EXPECT_FALSE(card(1)->imgViewSectionState.lock()->image().empty());

    ASSERT_TRUE(driver.tap(*screen->btnContinue.lock()));
    driver.advance(1);
    EXPECT_EQ(topName(), "UploadPhotoVC");
    EXPECT_EQ(results("faceAnalysisEnd"), (std::vector<std::string>{"success/2", "fail/2", "success/2"}));
    // Three taps on Add Photos, one of them swiped away, plus the reopening from the warning. Here
    // that last one counts, unlike on the guide.
    EXPECT_EQ(eventsAfterFlush("galleryOpen").size(), 4u);
    EXPECT_EQ(eventsAfterFlush("app_edit").size(), 1u);
    const auto skins = QuorVestiroCore::VestiroEventsKeeper::shared().skins.get();
    // The tones are listed in the order of the people.
    EXPECT_EQ(skins, (std::vector<std::string>{"moderate brown skin", "porcelain skin"}));
}

// Enough photos came through, but one had no face: it leaves the pick and the
// person is told why, as a photo without a face is elsewhere.
TEST_F(PeopleScreenTest, APhotoWithoutAFaceLeftOutOfAnImportThatSucceedsIsExplained) {
    setPath(VestiroPathType::aiMix);
    screen = push<ImportPhoto2VC>(kImportPhoto2Scene);
    addPhotos(0);
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    // aiMix needs one photo a person, so one.jpg is enough and the import succeeds although
    // none.jpg is dropped.
    pick({"one.jpg", "none.jpg"});
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(textOf(warning()->lblDesc), "There are no faces in the photo!");
    EXPECT_EQ(picker->selection(), ids({"one.jpg"}));
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->photoCount(), 1);
    EXPECT_EQ(results("faceAnalysisEnd"), std::vector<std::string>{"success/2"});

    // Select Again opens the person's picker on what was kept.
    ASSERT_TRUE(driver.tap(*warning()->btnFirst.lock()));
    driver.advance(1);
    EXPECT_EQ(shownPicker(), picker);
}

TEST_F(PeopleScreenTest, ACardStoresTheTappedToneForItsPersonAndACardOfNobodyDoesNothing) {
    // No screen is pushed in this test, so the people have to be added by hand for the card to
    // have someone to write to.
    addPerson("male");
    addPerson("female");
    auto cell = ui::View::make<MultiSelectionCell>(gfx::Rect{0, 0, 343, 208});
    cell->layoutIfNeeded();
    int chosen = 0;
    cell->skinSelected = [&] { ++chosen; };
    cell->index = 1;
    // The photos are fine and the tone is missing: the photo mark stays empty, while the tone mark
    // and the mark of the whole section are drawn.
    cell->showError(false, true);
    EXPECT_TRUE(cell->imgPhotosState.lock()->image().empty());
    EXPECT_FALSE(cell->imgSkinsState.lock()->image().empty());
    EXPECT_FALSE(cell->imgViewSectionState.lock()->image().empty());

    cell->btnSkinTapped(*cell->btnSkin3.lock());
    EXPECT_EQ(FaceSwapKeeper::shared().people[1]->skin, "moderate brown skin");
    EXPECT_FALSE(FaceSwapKeeper::shared().people[0]->skin);
    // A person without a tone keeps an empty entry, so a position in the list still matches the
    // person's index.
    EXPECT_EQ(QuorVestiroCore::VestiroEventsKeeper::shared().skins.get(),
              (std::vector<std::string>{"", "moderate brown skin"}));
    EXPECT_EQ(chosen, 1);
    // Choosing a tone clears the complaint about the missing one.
    EXPECT_TRUE(cell->imgSkinsState.lock()->image().empty());
    const auto tiles = cell->skinButtons();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto box = tiles[i]->superview();
        // Tile 2 is the third button, the one tapped; the others must look unselected, with a
        // clear border.
        EXPECT_EQ(box->backgroundColor(), i == 2 ? cell->btnSkinBgSelected : cell->btnSkinBgUnselected) << i;
        EXPECT_EQ(box->layer()->borderColor().light,
                  i == 2 ? QuorVestiroCore::namedColor("VestiroMainColor")->light : gfx::Color::clear())
            << i;
    }

    // With two people the valid indexes are 0 and 1. At 5 the tap neither stores a tone nor calls
    // back, so `chosen` stays at 1.
    cell->index = 5;
    cell->btnSkinTapped(*cell->btnSkin1.lock());
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(FaceSwapKeeper::shared().people[1]->skin, "moderate brown skin");

    // Clears the thumbnails, the marks and the tile highlight, so a card given to another person
    // shows nothing of the previous one.
    cell->resetContent();
    for (const auto& thumb : cell->thumbnails())
        EXPECT_TRUE(thumb->image().empty());
    for (const auto& state : {cell->imgViewSectionState, cell->imgPhotosState, cell->imgSkinsState})
        EXPECT_TRUE(state.lock()->image().empty());
    for (const auto& tile : tiles)
        EXPECT_EQ(tile->superview()->backgroundColor(), cell->btnSkinBgUnselected);
}
