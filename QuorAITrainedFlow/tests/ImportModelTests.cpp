// The selfie and per-person imports over pictures made from the fixtures:
// face checks, verdicts, rejected ids and upload sizes, the daily-limit check,
// the people's readiness and advance, and the animated-video styles.

#include "ImportSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportPhoto2VM.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVM.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVM.hpp"
#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "devserver/services/ai/AIPlatformService.hpp"
#include "vision/FaceDetector.hpp"
#include "dispatch/Testing.hpp"

#include <cmath>

using namespace QuorAITrainedFlow;
using Kind = ImportPhotoViewState::Kind;
using Kind2 = ImportPhoto2ViewState::Kind;

namespace {

// Every state a view model publishes, as text.
template <class S> struct States {
    // The sink takes its own copies of the two shared pointers instead of `this`, so the callback
    // never depends on where this object lives. `live` turns true only after the subscription is
    // stored, which is how the replayed first state is dropped.
    explicit States(QuorVestiroCore::VestiroBaseVM& vm) {
        vm.state
            .sink([names = names, live = live](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
                if (!*live)
                    return;
                // States of another type fail the cast and leave no text, so a recorder for one
                // view state ignores all others the model may publish.
                if (auto v = dynamic_cast<const S*>(state.get())) {
                    std::string text = toString(v->kind);
                    // The counts become part of the text, so a test can compare whole runs as
                    // strings: one accepted photo out of three picked reads "notHaveFaces(1,3)",
                    // and a progress state over six photos reads "progress(6)".
                    if (v->kind == S::Kind::notHaveFaces)
                        text += "(" + std::to_string(v->count) + "," + std::to_string(v->total) + ")";
                    else if (v->kind == S::Kind::progress || v->kind == S::Kind::notEnoughPhoto)
                        text += "(" + std::to_string(v->count) + ")";
                    names->push_back(text);
                }
            })
            .store(bag);
        *live = true;
    }
    // Prefixes are compared because the texts may carry counts. The names are never cleared, so
    // once this is true it stays true; waiting for a second import needs a new recorder.
    // Daily-limit and peopleReady states do not count as an end.
    bool ended() const {
        return std::ranges::any_of(*names, [](const std::string& n) {
            return n.starts_with("success") || n.starts_with("notEnough") || n.starts_with("notHave");
        });
    }
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
    // The state held before subscribing is handed over at once and is not one of the new ones.
    std::shared_ptr<bool> live = std::make_shared<bool>(false);
    // Declared after `names` and `live`, so it is destroyed before them.
    rx::DisposeBag bag;
};

// Face checks are slow in sanitizer builds on a busy machine; a wait ends as soon as its answer is in.
constexpr auto kImportWait = dispatch::testing::kHangCeiling;

// Used for the progress states, which come once per checked photo with the same text each time.
std::vector<std::string> repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

// `a` is taken by value so it can be extended in place without touching the caller's list.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// FaceSwapKeeper is one shared object for the whole process, so people or a collection left by one
// test would be seen by the next. The fixture resets it on both sides of each test; derived
// fixtures fill it again in their own constructors, which run after this one.
class ImportModelTest : public QuorVestiroCore::testing::CoreTest {
protected:
    // Loading once per suite keeps the model cost out of the individual tests. A failure here is
    // reported for the suite before any face count is compared.
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    // `dir_` is inherited and therefore exists before `pictures` is built from it.
    ImportModelTest() : pictures(dir_.path() / "Pictures") {
        FaceSwapKeeper::shared().reset();
        pictures.writeAll();
    }
    ~ImportModelTest() override { FaceSwapKeeper::shared().reset(); }

    // The keeper and the test share the same object, so a test can change the person after a view
    // model has started using it and can read back what the import wrote. The first call after a
    // reset makes the person at index 0, the one ImportPhotoVM works on.
    std::shared_ptr<FaceSwapPerson> addPerson(std::optional<std::string> gender = std::nullopt,
                                              std::optional<std::string> skin = std::nullopt) {
        auto person = std::make_shared<FaceSwapPerson>(std::move(gender), std::move(skin), std::nullopt, std::nullopt,
                                                       std::map<std::string, gfx::Size>{});
        FaceSwapKeeper::shared().people.push_back(person);
        return person;
    }

    // The recorder subscribes before the import starts, so no state is missed. The wait uses
    // EXPECT because the function returns a value: after a timeout the caller still gets the
    // states seen so far, and its own comparison shows where the run stopped.
    template <class VM, class S> std::vector<std::string> import(VM& vm, const std::vector<std::string>& names) {
        States<S> states(vm);
        vm.importPhotos(pictures.results(names));
        EXPECT_TRUE(time_.runUntil([&] { return states.ended(); }));
        return *states.names;
    }

    // Order is kept, so comparing with this list also checks that the view model keeps the order
    // of the pick.
    std::vector<std::string> ids(const std::vector<std::string>& names) const {
        std::vector<std::string> all;
        for (const auto& n : names)
            all.push_back(pictures.id(n));
        return all;
    }
    static std::vector<std::string> idsOf(const std::vector<photos::PhotoPickerResult>& results) {
        std::vector<std::string> all;
        for (const auto& r : results)
            all.push_back(r.assetIdentifier);
        return all;
    }

    importtest::PictureFolder pictures;
};

// The scale is 500 divided by the face width, applied to both sides, and only when the face is
// wider than 500. A 1000 pixel face halves 4000x3000 to 2000x1500, exactly 500 changes nothing,
// and 501 gives about 3992.02x2994.01, so the result is not rounded to whole pixels.
TEST(ImportTargetSizeTest, AFaceWiderThan500PixelsShrinksThePhotoUntilItIs500Wide) {
    // The bitmap's content does not matter, since the face rectangle is handed in rather than
    // detected.
    const gfx::Image photo(gfx::Bitmap(4000, 3000, gfx::PixelLayout::grey8));
    struct Case {
        double faceWidth;
        gfx::Size expected;
    } cases[] = {{1000, {2000, 1500}}, {400, {4000, 3000}}, {500, {4000, 3000}}, {501, {4000 * 500.0 / 501, 3000 * 500.0 / 501}}};
    for (const auto& c : cases) {
        auto size = importTargetSize(photo, {10, 10, c.faceWidth, c.faceWidth});
        EXPECT_NEAR(size.width, c.expected.width, 1e-9) << c.faceWidth;
        EXPECT_NEAR(size.height, c.expected.height, 1e-9) << c.faceWidth;
    }
    // Sizes are of the photo as shown: a turned photo gives its sides swapped.
    const gfx::Image turned(gfx::Bitmap(3000, 4000, gfx::PixelLayout::grey8), 1, gfx::Orientation::right);
    // Stored as 3000x4000 and turned, the photo shows as 4000x3000; the 1000 pixel face then
    // halves it to 2000x1500.
    EXPECT_EQ(importTargetSize(turned, {0, 0, 1000, 1000}), (gfx::Size{2000, 1500}));
}

TEST_F(ImportModelTest, OnlyPhotosWithExactlyOneUprightFaceAreAcceptedWithTheirUploadSizes) {
    auto person = addPerson("female");
    // The old pick and the stale size below stand for an earlier import. Both must be gone
    // afterwards, which shows that an import replaces a person's photos and does not add to them.
    person->photoPickerResults = std::vector{pictures.result("none.jpg")};
    person->assetWidths["stale"] = {1, 1};
    auto vm = std::make_shared<ImportPhotoVM>();
    const std::vector<std::string> picked = {"one.jpg", "two.jpg", "none.jpg", "turned.jpg", "sideways.jpg", "large.jpg"};
    auto states = import<ImportPhotoVM, ImportPhotoViewState>(*vm, picked);

    // Each of the six photos publishes progress, the rejected ones too, and the number is the
    // total picked, not a running count.
    EXPECT_EQ(states, concat(repeat("progress(6)", 6), {"success"}));
    EXPECT_EQ(vm->resultIds, ids({"one.jpg", "turned.jpg", "large.jpg"}));
    // Two faces, no face and a sideways face all end up here, in pick order, so that the picker
    // can drop them from its selection.
    EXPECT_EQ(vm->idsToDeselect, ids({"two.jpg", "none.jpg", "sideways.jpg"}));
    EXPECT_EQ(person->selectedIds, vm->resultIds);
    ASSERT_TRUE(person->photoPickerResults);
    EXPECT_EQ(idsOf(*person->photoPickerResults), vm->resultIds);
    // The count is checked before the lookups below because operator[] on a map inserts a missing
    // key, which would hide a lost entry and change the size.
    ASSERT_EQ(person->assetWidths.size(), 3u) << "only accepted photos have a size";
    EXPECT_EQ(person->assetWidths[pictures.id("one.jpg")], (gfx::Size{512, 512}));
    EXPECT_EQ(person->assetWidths[pictures.id("turned.jpg")], (gfx::Size{512, 700})) << "as shown, not as stored";
    const auto large = person->assetWidths[pictures.id("large.jpg")];
    // The face of the large photo comes out 500 pixels wide.
    const auto largePhoto = *gfx::loadImage(pictures.folder() / "large.jpg");
    // The same detector runs on the unscaled photo, so the expected scale comes from a measured
    // face and not from a number written into the test.
    auto faces = makeImportFaceDetector()(largePhoto);
    ASSERT_EQ(faces.size(), 1u);
    // A precondition for the checks below: with a face of 500 pixels or less the photo would keep
    // its size and the shrinking would go untested.
    EXPECT_GT(faces[0].width(), 500);
    EXPECT_LT(large.width, largePhoto.pixelWidth());
    EXPECT_NEAR(large.width / large.height, double(largePhoto.pixelWidth()) / largePhoto.pixelHeight(), 1e-9);
    // Upload width over original width is the scale that was applied; multiplied by the original
    // face width it must give 500.
    EXPECT_NEAR(faces[0].width() * large.width / largePhoto.pixelWidth(), 500, 1e-6);
    // Turned down for two faces and for none, not for failing to look.
    auto vm2 = std::make_shared<ImportPhotoVM>();
    EXPECT_EQ(vm2->countFaces(*gfx::loadImage(pictures.folder() / "two.jpg"), "x"), 2);
    EXPECT_EQ(vm2->countFaces(*gfx::loadImage(pictures.folder() / "none.jpg"), "y"), 0);
    // countFaces was given "x" for a photo with two faces, so no size may be stored under that id.
    EXPECT_FALSE(person->assetWidths.contains("x"));
    EXPECT_EQ(person->gender, "female") << "the person's own fields stay";
    // The import writes photos, ids and sizes but does not touch the status, even after a success.
    EXPECT_EQ(person->status, FaceSwapPersonStatus::disabled);
}

// Two comparisons decide. Fewer picked than the minimum gives notEnoughPhoto, whatever the faces:
// 2 picked against 3. Otherwise fewer accepted than the minimum gives notHaveFaces: 3 picked but 1
// accepted against 3. When both counts reach the minimum the import succeeds.
TEST_F(ImportModelTest, TheVerdictComparesPickedAndAcceptedCountsWithTheMinimum) {
    struct Case {
        int minimum;
        std::vector<std::string> picked;
        std::vector<std::string> expected;
    } cases[] = {
        // Too few picked, though every one shows a face: progress comes first all the same.
        {3, {"one.jpg", "large.jpg"}, {"progress(2)", "progress(2)", "notEnoughPhoto(2)"}},
        {3, {"one.jpg", "two.jpg", "none.jpg"}, concat(repeat("progress(3)", 3), {"notHaveFaces(1,3)"})},
        {2, {"one.jpg", "turned.jpg"}, concat(repeat("progress(2)", 2), {"success"})},
        // One photo is enough for mixed pictures.
        {1, {"one.jpg"}, {"progress(1)", "success"}},
    };
    for (const auto& c : cases) {
        // A fresh model per case keeps results and the minimum from carrying over. No person is
        // added, because the verdict does not depend on one.
        auto vm = std::make_shared<ImportPhotoVM>();
        vm->MIN_PHOTO_COUNT = c.minimum;
        // The extra parentheses are needed: without them the preprocessor would split the macro's
        // arguments at the comma between the template arguments.
        EXPECT_EQ((import<ImportPhotoVM, ImportPhotoViewState>(*vm, c.picked)), c.expected) << c.minimum;
    }
}

TEST_F(ImportModelTest, PhotosThatCannotBeLoadedCountAsPickedButNeverAsAccepted) {
    // The analytics manager is set up first because the events counted at the end of the test are
    // read back from what it records.
    QuorAnalytics::AnalyticsManager::shared().configure(configuration());
    auto person = addPerson();
    // A live photo whose still went away, a picture spoilt after the pick, one
    // the library never had, and one without an identifier.
    std::filesystem::copy_file(pictures.folder() / "one.jpg", pictures.folder() / "live.jpg");
    std::ofstream(pictures.folder() / "live.mov") << "clip";
    // The pick is made while the still exists, and the file is removed only afterwards, so the
    // failure happens during the import and not while choosing.
    auto live = pictures.result("live.jpg");
    std::filesystem::remove(pictures.folder() / "live.jpg");
    auto spoilt = pictures.result("none.jpg");
    // Opening the stream truncates the old picture, and the temporary closes at the end of the
    // statement, so the broken content is on disk before the import reads it.
    std::ofstream(pictures.folder() / "none.jpg") << "no longer a picture";
    std::vector<photos::PhotoPickerResult> picked = {
        pictures.result("one.jpg"), live, spoilt, {"unknown-id", std::make_shared<photos::ItemProvider>("unknown-id")},
        {"", std::make_shared<photos::ItemProvider>(pictures.id("large.jpg"))}, pictures.result("turned.jpg")};

    auto vm = std::make_shared<ImportPhotoVM>();
    vm->MIN_PHOTO_COUNT = 3;
    // The import helper only takes picture names; this pick holds hand-made results, so the steps
    // are written out here.
    States<ImportPhotoViewState> states(*vm);
    vm->importPhotos(picked);
    ASSERT_TRUE(time_.runUntil([&] { return states.ended(); }));
    // Only the two photos that load publish progress, unlike photos turned down for their faces,
    // which do publish it. The four failures still count as picked, so the total is 6 and the
    // verdict is notHaveFaces, not notEnoughPhoto.
    EXPECT_EQ(*states.names, (std::vector<std::string>{"progress(6)", "progress(6)", "notHaveFaces(2,6)"}));
    EXPECT_EQ(vm->resultIds, ids({"one.jpg", "turned.jpg"}));
    // Deselecting is for photos that were looked at and had the wrong number of faces; one that
    // could not be loaded is not listed.
    EXPECT_EQ(vm->idsToDeselect, std::vector<std::string>{});
    EXPECT_EQ(person->selectedIds, vm->resultIds);
    // The events may arrive later than the verdict, so they are waited for separately. Running
    // until idle afterwards gives a surplus event time to show up before the exact counts are
    // checked.
    ASSERT_TRUE(time_.runUntil([&] { return !events("app", "loadingImageError").empty() && !events("app", "canNotLoadImage").empty(); }));
    time_.runUntilIdle();
    EXPECT_EQ(events("app", "loadingImageError").size(), 1u);
    EXPECT_EQ(events("app", "canNotLoadImage").size(), 1u) << "the live photo is skipped without an event";
}

TEST_F(ImportModelTest, ACancelStopsAfterThePhotoInHandAndALeftOverCancelDoesNotStopTheNextImport) {
    auto person = addPerson();
    auto vm = std::make_shared<ImportPhotoVM>();
    vm->MIN_PHOTO_COUNT = 3;
    States<ImportPhotoViewState> states(*vm);
    vm->importPhotos(pictures.results({"one.jpg", "large.jpg", "turned.jpg", "two.jpg"}));
    // Waiting for the first progress state makes sure the import is under way, so the cancel lands
    // in the middle of the run and not before it.
    ASSERT_TRUE(time_.runUntil([&] { return !states.names->empty(); }));
    // The second photo is already asked for: the cancel takes effect after it.
    vm->processCancelled = true;
    ASSERT_TRUE(time_.runUntil([&] { return states.ended(); }));
    // Two of the four photos were checked and both accepted, which is below the minimum of 3. A
    // cancelled import therefore still publishes a verdict, counted against everything picked.
    EXPECT_EQ(*states.names, (std::vector<std::string>{"progress(4)", "progress(4)", "notHaveFaces(2,4)"}));
    // The import clears the flag itself when it stops, and the photos accepted up to then are kept
    // for the person.
    EXPECT_FALSE(vm->processCancelled);
    EXPECT_EQ(person->selectedIds, ids({"one.jpg", "large.jpg"}));

    // A cancel tapped after the last check is still set when the next import starts.
    vm->processCancelled = true;
    // Three progress states prove that the old flag was dropped at the start; had it been obeyed,
    // the run would have ended early and missed the minimum of 3.
    EXPECT_EQ((import<ImportPhotoVM, ImportPhotoViewState>(*vm, {"one.jpg", "large.jpg", "turned.jpg"})),
              concat(repeat("progress(3)", 3), {"success"}));
    EXPECT_EQ(person->selectedIds, ids({"one.jpg", "large.jpg", "turned.jpg"}));
}

TEST_F(ImportModelTest, WithoutAFirstPersonTheImportStillCountsAndPublishes) {
    auto vm = std::make_shared<ImportPhotoVM>();
    // The minimum is left at its default here. Two picked are enough but one accepted is not, so
    // that default is 2.
    EXPECT_EQ((import<ImportPhotoVM, ImportPhotoViewState>(*vm, {"one.jpg", "two.jpg"})),
              (std::vector<std::string>{"progress(2)", "progress(2)", "notHaveFaces(1,2)"}));
    // The import must not create a person just to have somewhere to write.
    EXPECT_TRUE(FaceSwapKeeper::shared().people.empty());
}

// ---- daily-limit check

class DailyLimitTest : public ImportModelTest {
protected:
    // The platform is registered and the styles are served before the fetch, because the styles
    // reach the view model through the remote configuration. The entry's key is the collection id
    // followed by "_selections", which is why tests choose collection "c1".
    DailyLimitTest() {
        platform_ = std::make_shared<devserver::AIPlatformService>(*server_, devserver::AIPlatformOptions{});
        server_->registerService(platform_);
        useServerRemoteConfig();
        // The four styles differ in what they leave out: one for each gender, one without gender,
        // and one with neither gender nor prompt id. Together they show how matching and encoding
        // treat missing fields.
        serveEntries({{"c1_selections", core::Json::parse(R"([
            {"prompt_id":"p1","title":"One","gender":"female","output_image_count":4,"promotion":{"collection":"c9"}},
            {"prompt_id":"p2","title":"Two","output_image_count":2},
            {"prompt_id":"p3","gender":"male","output_image_count":3},
            {"title":"no prompt"}])")}});
        EXPECT_TRUE(fetch());
    }

    // The service talks to the test server, so its requests can be counted and its answers
    // switched by the test.
    std::shared_ptr<ImportPhotoVM> makeVM() {
        auto vm = std::make_shared<ImportPhotoVM>();
        vm->webService = std::make_shared<QuorVestiroCore::QuorAIService>(
            nullptr, 2,
            QuorVestiroCore::AIServiceHosts{server_->url("/ai/platform"), server_->url("/ai/superres"),
                                            server_->url("/ai/events"), "", ""});
        return vm;
    }

    // Taking a pointer to member lets all the daily-limit checks share the same steps. Only the
    // first state is returned, and the empty case is handled because front() on an empty vector is
    // undefined and the wait may have timed out.
    std::string check(ImportPhotoVM& vm, void (ImportPhotoVM::*method)()) {
        States<ImportPhotoViewState> states(vm);
        (vm.*method)();
        EXPECT_TRUE(waitFor([&] { return !states.names->empty(); }));
        return states.names->empty() ? "" : states.names->front();
    }

    std::vector<devserver::Request> signedUrlRequests() const {
        std::vector<devserver::Request> found;
        for (const auto& r : server_->requests())
            if (r.path == "/ai/platform/image-process/signed-url")
                found.push_back(r);
        return found;
    }

    // Parameters are compared in their encoded form, so the key names and the fields left out are
    // checked along with the values. Absent parameters become an empty Json value.
    static core::Json body(const std::optional<QuorVestiroCore::QuorAISignUrlParams>& params) {
        return params ? *core::JSONEncoder().encodeToJson(*params) : core::Json();
    }

    std::shared_ptr<devserver::AIPlatformService> platform_;
};

TEST_F(DailyLimitTest, EachFeatureAsksForAJobOfItsKindWithTheMatchingStyles) {
    FaceSwapKeeper::shared().collection = "c1";
    // No gender is given on purpose: the request says "male", yet the male style p3 is not
    // matched, because matching uses the missing gender itself and not the value sent.
    auto first = addPerson();
    first->selectedIds = std::vector<std::string>{"a", "b", "c"};
    // Only the video request lists this person. The other two describe the first person alone, and
    // even the video styles are matched by the first person: p1, which is for women, stays out.
    auto second = addPerson("female", "black skin");
    auto vm = makeVM();
    const auto common = core::Json::parse(R"({"file_key":"test.jpeg","app_id":"com.pictora.app",
        "user_id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","app_platform":"IOS"})");
    // The operation type and the name of its block are passed separately because they are spelled
    // differently, as in "ai-mix" and "ai_mix".
    auto with = [&](const char* op, const char* block, const char* json) {
        auto expected = common;
        expected["operation_type"] = op;
        expected[block] = core::Json::parse(json);
        return expected;
    };
    // A person without gender goes as "male" and matches only styles without gender.
    EXPECT_EQ(body(vm->vestiroLimitParams()),
              with("vestiro", "vestiro", R"({"input_image_count":3,"gender":"male","selection":[{"prompt_id":"p2","output_image_count":2},{}]})"));
    // The styles match as they did for the request above, but their image counts are not sent.
    EXPECT_EQ(body(vm->aiMixLimitParams()),
              with("ai-mix", "ai_mix", R"({"input_image_count":3,"gender":"male","selection":[{"prompt_id":"p2"},{}]})"));
    // Videos go as a plain list of ids, where a style without a prompt id leaves an empty string.
    // A person without selected ids counts 0 images, and a missing skin colour is left out.
    EXPECT_EQ(body(vm->aiMixVideoLimitParams()),
              with("ai-mix-video", "ai_mix_video", R"({"video_ids":["p2",""],"people":[
                  {"input_image_count":3,"gender":"male"},
                  {"input_image_count":0,"skin_color":"black skin","gender":"female"}]})"));
    // With a gender set, only styles of that same gender match: p1 stays, and p2, which has none,
    // drops out.
    first->gender = "female";
    EXPECT_EQ(body(vm->vestiroLimitParams()),
              with("vestiro", "vestiro", R"({"input_image_count":3,"gender":"female","selection":[{"prompt_id":"p1","output_image_count":4}]})"));
    // The face-swap check asks the same whatever was picked.
    const auto faceSwap = with("face-swap-image", "face_swap_image",
                               R"({"collection_id":"90s-year-book","people":[{"input_image_count":0,"skin_color":"caucasian skin","gender":"male"}]})");
    EXPECT_EQ(body(ImportPhotoVM::faceSwapLimitParams()), faceSwap);
    // Even with no people and no collection the face-swap parameters are the same, so that check
    // always has something to ask.
    FaceSwapKeeper::shared().reset();
    EXPECT_EQ(body(ImportPhotoVM::faceSwapLimitParams()), faceSwap);

    // Without what they need the others ask nothing.
    EXPECT_FALSE(vm->vestiroLimitParams());
    FaceSwapKeeper::shared().collection = "c1";
    addPerson();
    EXPECT_FALSE(vm->aiMixLimitParams()) << "no selected ids";
    // An empty list is enough, because what matters is that the ids are present and not how many
    // there are.
    FaceSwapKeeper::shared().people[0]->selectedIds = std::vector<std::string>{};
    EXPECT_TRUE(vm->aiMixLimitParams());
    FaceSwapKeeper::shared().collection = "c2";
    EXPECT_FALSE(vm->aiMixVideoLimitParams()) << "no selections for the collection";
    EXPECT_FALSE(vm->selectionsForCollection());
}

TEST_F(DailyLimitTest, A429SaysTheDayIsFullAndEveryOtherOutcomeLetsTheUserGoOn) {
    FaceSwapKeeper::shared().collection = "c1";
    addPerson("female")->selectedIds = std::vector<std::string>{"a", "b"};
    auto vm = makeVM();
    EXPECT_EQ(check(*vm, &ImportPhotoVM::checkDailyLimitVestiro), "dailyLimitOk");
    // The check's request (its job is given back after it).
    auto sent = signedUrlRequests();
    // The check must send exactly one signed-url request; cancel requests use another path and are
    // not counted here.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(core::Json::parse(sent.back().body)["operation_type"], "vestiro");
    platform_->setDailyLimitReached(true);
    EXPECT_EQ(check(*vm, &ImportPhotoVM::checkDailyLimitFaceSwap), "dailyLimitFull");
    EXPECT_EQ(check(*vm, &ImportPhotoVM::checkDailyLimitAIMix), "dailyLimitFull");
    // Another refusal is not a full day.
    platform_->setDailyLimitReached(false);
    // Refused credentials give an error other than 429, which must not be mistaken for a full day.
    platform_->setInvalidAuth(true);
    EXPECT_EQ(check(*vm, &ImportPhotoVM::checkDailyLimitVestiro), "dailyLimitOk");
    platform_->setInvalidAuth(false);

    // Nothing to ask, and no server to answer, both let the user go on.
    FaceSwapKeeper::shared().collection.reset();
    // Comparing with the count from before shows that the answer came without any request, since
    // the missing collection leaves no parameters to send.
    const auto before = signedUrlRequests().size();
    EXPECT_EQ(check(*vm, &ImportPhotoVM::checkDailyLimitAIMixVideo), "dailyLimitOk");
    EXPECT_EQ(signedUrlRequests().size(), before);
    auto offline = std::make_shared<ImportPhotoVM>();
    offline->webService = std::make_shared<QuorVestiroCore::QuorAIService>(
        nullptr, 2, QuorVestiroCore::AIServiceHosts{"http://127.0.0.1:1/ai/platform", "", "", "", ""});
    // The face-swap check is used because it needs no collection, and the collection was reset
    // above. Any other check would give the same answer without trying to connect.
    EXPECT_EQ(check(*offline, &ImportPhotoVM::checkDailyLimitFaceSwap), "dailyLimitOk");
}

TEST_F(DailyLimitTest, TheJobACheckSetsUpIsGivenBackAndNotLeftOnThePlatform) {
    FaceSwapKeeper::shared().collection = "c1";
    addPerson("female")->selectedIds = std::vector<std::string>{"a", "b"};
    auto vm = makeVM();
    const struct {
        void (ImportPhotoVM::*check)();
        const char* kind;
    } cases[] = {{&ImportPhotoVM::checkDailyLimitVestiro, "vestiro"},
                 {&ImportPhotoVM::checkDailyLimitAIMix, "ai-mix"},
                 {&ImportPhotoVM::checkDailyLimitAIMixVideo, "ai-mix-video"},
                 {&ImportPhotoVM::checkDailyLimitFaceSwap, "face-swap-image"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Requests pile up on the server over the rows of the table, so each row compares with the
        // count it started from.
        const auto cancels = [&] {
            std::vector<devserver::Request> found;
            for (const auto& r : server_->requests())
                if (r.path == "/ai/platform/image-process/state-fetching/cancel")
                    found.push_back(r);
            return found;
        };
        const auto before = cancels().size();
        EXPECT_EQ(check(*vm, c.check), "dailyLimitOk");
        const auto checked = platform_->lastCorrelationId();
        ASSERT_TRUE(checked);
        // The cancel may follow the published state, so the test waits until the platform has let
        // go of the job before it counts the requests.
        ASSERT_TRUE(waitFor([&] { return !platform_->holdsJob(*checked); }));
        ASSERT_EQ(cancels().size(), before + 1);
        // Id and kind must both belong to the job this check created, so a cancel sent for another
        // job would not pass.
        EXPECT_EQ(cancels().back().queryValue("correlation_id"), *checked);
        EXPECT_EQ(cancels().back().queryValue("operation_type"), c.kind);
    }
}

// ---- per-person import

class PeopleImportTest : public ImportModelTest {
protected:
    // Path, collection and configuration together decide who the people are. The constructor sets
    // all three, so each test starts from a complete setup with one man and one woman.
    PeopleImportTest() {
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::faceSwapRoop);
        FaceSwapKeeper::shared().collection = "duo";
        setPeople(core::Json::parse(R"(["male","female"])"));
    }
    // Collection "duo" exists under two paths with different people, and "other" has no people
    // list. A lookup by collection id alone would find the wrong "duo", so the tests depend on the
    // path being matched too.
    static void setPeople(const core::Json& people) {
        auto config = core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(core::Json{
            {"paths", {{{"name", "aiMix"}, {"collections", {{{"id", "duo"}, {"people", {"female"}}}}}},
                       {{"name", "faceSwapRoop"},
                        {"collections", {{{"id", "other"}}, {{"id", "duo"}, {"people", people}}}}}}}});
        // ASSERT only leaves this helper, not the test that called it.
        ASSERT_TRUE(config);
        QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*config);
    }
    static std::vector<std::string> genders() {
        std::vector<std::string> all;
        for (const auto& p : FaceSwapKeeper::shared().people)
            all.push_back(p->gender.value_or("<none>"));
        return all;
    }
};

TEST_F(PeopleImportTest, ThePeopleComeFromTheCollectionsPeopleList) {
    auto vm = std::make_shared<ImportPhoto2VM>();
    States<ImportPhoto2ViewState> states(*vm);
    // peopleReady is published during the call, so the states are compared without waiting.
    vm->setupPeople();
    EXPECT_EQ(*states.names, std::vector<std::string>{"peopleReady"});
    EXPECT_EQ(genders(), (std::vector<std::string>{"male", "female"}));
    for (const auto& p : FaceSwapKeeper::shared().people) {
        EXPECT_EQ(p->status, FaceSwapPersonStatus::disabled);
        EXPECT_FALSE(p->skin);
        EXPECT_FALSE(p->photoPickerResults);
    }
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    // Both lists run parallel to the people, one entry each; an unset skin colour is an empty
    // string so that the positions still match.
    EXPECT_EQ(events.genders.get(), (std::vector<std::string>{"male", "female"}));
    EXPECT_EQ(events.skins.get(), (std::vector<std::string>{"", ""}));

    // An empty list still says the people are ready; a missing path, collection
    // or list leaves no people and says nothing.
    setPeople(core::Json::array());
    vm->setupPeople();
    EXPECT_EQ(states.names->size(), 2u);
    EXPECT_TRUE(FaceSwapKeeper::shared().people.empty());
    setPeople(core::Json::parse(R"(["female"])"));
    for (auto change : std::vector<std::function<void()>>{
             [] { FaceSwapKeeper::shared().collection = "other"; },
             [] { FaceSwapKeeper::shared().collection.reset(); },
             [] { QuorVestiroCore::VestiroEventsKeeper::shared().path.set(std::nullopt); },
             [] { QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(std::nullopt); }}) {
        // This first call fills the list from a complete setup, so finding it empty after the
        // second call proves that the old people were removed.
        vm->setupPeople();
        change();
        vm->setupPeople();
        EXPECT_TRUE(FaceSwapKeeper::shared().people.empty());
        // All three settings are restored in each round, whichever one was broken, so the next
        // change is tested alone.
        FaceSwapKeeper::shared().collection = "duo";
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::faceSwapRoop);
        setPeople(core::Json::parse(R"(["female"])"));
    }
    // Two states came before the loop, and each of its four rounds adds one from the complete
    // setup and none from the broken one: 2 + 4 = 6.
    EXPECT_EQ(states.names->size(), 6u) << "one peopleReady per complete configuration";
}

TEST_F(PeopleImportTest, PeopleTurnReadyInOrderAndTheContinueButtonWaitsForAll) {
    auto vm = std::make_shared<ImportPhoto2VM>();
    vm->setupPeople();
    auto& people = FaceSwapKeeper::shared().people;
    // Setup leaves everybody disabled, so the first person is opened by hand.
    people[0]->status = FaceSwapPersonStatus::started;

    // One photo for face swap is not enough, though it stays with the person.
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"one.jpg"})),
              (std::vector<std::string>{"progress(1)", "notEnoughPhoto(1)"}));
    EXPECT_EQ(people[0]->selectedIds, ids({"one.jpg"}));
    // With the skin colour set, the photo count is the only thing that still keeps this person
    // from being ready.
    people[0]->skin = "porcelain skin";
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(people[0]->status, FaceSwapPersonStatus::notReady);
    auto advance = vm->advance();
    EXPECT_FALSE(advance.continueEnabled);
    EXPECT_FALSE(advance.reloadCards);

    // Four photos, one with two faces: three accepted.
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"one.jpg", "two.jpg", "large.jpg", "turned.jpg"})),
              concat(repeat("progress(4)", 4), {"success"}));
    EXPECT_EQ(vm->idsToDeselect, ids({"two.jpg"}));
    EXPECT_FALSE(people[0]->assetWidths.contains(pictures.id("two.jpg")));
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(people[0]->status, FaceSwapPersonStatus::ready);
    advance = vm->advance();
    // Advancing opens the next person: its status becomes started, the expanded card moves from 0
    // to 1 and the cards need a reload. Continue stays off because the second person is not ready.
    EXPECT_EQ(people[1]->status, FaceSwapPersonStatus::started);
    EXPECT_EQ(vm->expandedCell, 1);
    EXPECT_TRUE(advance.reloadCards);
    EXPECT_FALSE(advance.continueEnabled);

    // Three failures of four give notHaveFaces against the four picked.
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"two.jpg", "one.jpg", "none.jpg", "sideways.jpg"})),
              concat(repeat("progress(4)", 4), {"notHaveFaces(1,4)"}));
    EXPECT_EQ(vm->idsToDeselect, ids({"two.jpg", "none.jpg", "sideways.jpg"}));
    // Two accepted photos reach the default minimum of 2, so only the skin colour is missing after
    // this import.
    auto again = import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"one.jpg", "large.jpg"});
    EXPECT_EQ(again.back(), "success");
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(people[1]->status, FaceSwapPersonStatus::notReady) << "no skin colour yet";
    people[1]->skin = "black skin";
    vm->updateExpandedPersonStatus();
    advance = vm->advance();
    EXPECT_TRUE(advance.continueEnabled);
    EXPECT_EQ(people[0]->selectedIds, ids({"one.jpg", "large.jpg", "turned.jpg"})) << "the first person's photos stay";

    // Importing again for a ready person empties its photos first.
    vm->expandedCell = 0;
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"none.jpg"})),
              (std::vector<std::string>{"progress(1)", "notEnoughPhoto(1)"}));
    // The list is empty and not absent: the import cleared the earlier three photos and accepted
    // none. The person falls back to notReady, which also turns the continue button off again.
    EXPECT_EQ(people[0]->selectedIds, std::vector<std::string>{});
    EXPECT_TRUE(people[0]->assetWidths.empty());
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(people[0]->status, FaceSwapPersonStatus::notReady);
    advance = vm->advance();
    EXPECT_FALSE(advance.continueEnabled);
    EXPECT_FALSE(advance.reloadCards) << "the not-ready person is the expanded one";
}

TEST_F(PeopleImportTest, AnImportKeepsWritingToThePersonItStartedForAfterACardSwitch) {
    auto vm = std::make_shared<ImportPhoto2VM>();
    vm->setupPeople();
    auto& people = FaceSwapKeeper::shared().people;
    States<ImportPhoto2ViewState> states(*vm);
    vm->importPhotos(pictures.results({"one.jpg", "large.jpg", "turned.jpg"}));
    ASSERT_TRUE(time_.runUntil([&] { return !states.names->empty(); }));
    // The card is switched after the first progress state and before the verdict, so the remaining
    // photos are checked while another person is expanded.
    vm->expandedCell = 1;
    ASSERT_TRUE(time_.runUntil([&] { return states.ended(); }));
    EXPECT_EQ(people[0]->selectedIds, ids({"one.jpg", "large.jpg", "turned.jpg"}));
    EXPECT_EQ(people[0]->assetWidths.size(), 3u);
    EXPECT_FALSE(people[1]->photoPickerResults);
    // Not even an empty list may appear here, because no import was ever started for the second
    // person.
    EXPECT_FALSE(people[1]->selectedIds);
    EXPECT_TRUE(people[1]->assetWidths.empty());

    // With every card collapsed the import counts without writing.
    vm->expandedCell = -1;
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"one.jpg"})),
              (std::vector<std::string>{"progress(1)", "notEnoughPhoto(1)"}));
    // With no card expanded this call must leave everybody alone; -1 is not a valid index into the
    // people.
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(people[0]->selectedIds->size(), 3u);
}

TEST_F(PeopleImportTest, MixedPicturesNeedOnePhotoAndASkinColour) {
    // The path must change before setupPeople, which then takes the single woman listed for "duo"
    // under this path.
    QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::aiMix);
    auto vm = std::make_shared<ImportPhoto2VM>();
    vm->setupPeople();
    ASSERT_EQ(genders(), std::vector<std::string>{"female"});
    // The test sets the minimum itself; with the default of 2 a single photo would give
    // notEnoughPhoto.
    vm->MIN_PHOTO_COUNT = 1;
    EXPECT_EQ((import<ImportPhoto2VM, ImportPhoto2ViewState>(*vm, {"turned.jpg"})),
              (std::vector<std::string>{"progress(1)", "success"}));
    FaceSwapKeeper::shared().people[0]->skin = "caucasian skin";
    vm->updateExpandedPersonStatus();
    EXPECT_EQ(FaceSwapKeeper::shared().people[0]->status, FaceSwapPersonStatus::ready);
    // There is only one person, so as soon as she is ready everyone is, and continue is enabled.
    EXPECT_TRUE(vm->advance().continueEnabled);
}
