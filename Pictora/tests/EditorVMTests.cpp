// The editor's view model against the local services server, on the manual clock.

#include "ShellSupport.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Editor/EditorVM.hpp"
#include "Pictora/ImageProcess/FilterJobShell.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "devserver/Server.hpp"
#include "dispatch/QueueGate.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "imagecache/ImageManager.hpp"
#include "services/Testing.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace Pictora;
using namespace std::chrono_literals;
using State = EditorVM::State;
using devserver::ImageProcessService;

namespace {

// The server options and the client's config both take these two constants, so requests are
// accepted by default. A test that wants a refusal changes config.appId after the server has
// started.
const char* kKey = "editor-gateway-key-0123456789";
const char* kAppId = "com.example.pictora.editor";

// A file that cannot be loaded records a non-fatal failure with its name and yields an empty
// image, so the test goes on and the name shows up before whatever fails next.
gfx::Image fixture(const char* name) {
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / name);
    EXPECT_TRUE(image) << name;
    return image ? *image : gfx::Image();
}

// Two people side by side: the astronaut twice, the right one smaller.
gfx::Image twoFaces() {
    // Both pictures are brought to the same four-byte layout because the rows below are copied as
    // raw bytes. With a source of 400 by 400 the second copy is 300 by 300 and the canvas 700 by
    // 400.
    auto one = gfx::upright(fixture("astronaut.png")).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    auto small = gfx::upright(gfx::resampled(gfx::Image(one), one.width() * 3 / 4, one.height() * 3 / 4))
                     .bitmap()
                     .converted(gfx::PixelLayout::rgba8PremultipliedLast);
    gfx::Bitmap both(one.width() + small.width(), one.height(), gfx::PixelLayout::rgba8PremultipliedLast);
    // The canvas is filled with opaque white first, since the smaller copy does not reach the top
    // and the area above it would otherwise hold undefined pixels.
    for (int y = 0; y < both.height(); ++y)
        std::memset(both.row(y), 0xFF, both.rowBytes());
    for (int y = 0; y < one.height(); ++y)
        std::memcpy(both.row(y), one.row(y), one.rowBytes());
    // The smaller picture is aligned with the bottom edge and starts where the first one's row
    // ends. With heights 400 and 300 its row 0 lands in row 100. The offset relies on rowBytes()
    // covering the pixels without padding.
    for (int y = 0; y < small.height(); ++y)
        std::memcpy(both.row(y + one.height() - small.height()) + one.rowBytes(), small.row(y), small.rowBytes());
    return gfx::Image(std::move(both));
}

// The application's shell with a network switch.
class SwitchableShell : public GlobalKeeperFilterJobShell {
public:
    // Read on every query and not captured, so a test can cut the network while an editor that
    // already holds this shell is running.
    bool connected = true;
    bool isConnectedToNetwork() const override { return connected; }
};

// The enumerator's integer value is the index, so the table must keep the order and length of
// EditorVM::State. A state added there without a name here would shift the names or read past the
// end. The words appear in the recorded states and in failure messages.
std::string name(State state) {
    static const char* names[] = {"initial", "preparingPhoto", "uploadingPhoto", "analyzingPhoto", "analysisComplete",
                                  "analysisCompleteMultiFace", "faceNotFound", "noInternet", "analysisFailed",
                                  "effectApplyInProgress", "effectApplied", "resultImageDownloaded",
                                  "resultImageFromCache", "effectFailed", "noInternetApply", "requestLimit"};
    return names[static_cast<int>(state)];
}

// Holds one complete setup per test: a local server with its image service, the gateway client,
// the shell and the view model. The usual path is SetUp, then analyse() with a photo, then apply()
// or direct calls on vm. Time moves when a test drives the clock, so timeouts cost no real
// waiting.
class EditorVMTest : public shelltest::ShellTest {
protected:
    // The limit for waits on work that runs on real threads, such as the service finishing a job
    // or a disk write, where the manual clock alone brings nothing forward.
    static constexpr std::chrono::milliseconds kWorkGuard = dispatch::testing::kHangCeiling;

    void SetUp() override {
        ShellTest::SetUp();
        // Every test gets a new image manager whose disk cache lies in the test's own folder.
        // Whether a result comes from the cache or from the service therefore depends on what this
        // test did before.
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_ / "cache"), std::make_shared<imagecache::ImageDownloader>()));
        startServer({});
    }

    void TearDown() override {
        // The order matters: the view model goes first because its job uses the gateway, the
        // gateway closes while its server still answers, and the shared image manager is dropped
        // before the base class tidies up. The null checks cover a SetUp that stopped early.
        vm.reset();
        if (gateway)
            gateway->close();
        if (server)
            server->stop();
        imagecache::ImageManager::setShared(nullptr);
        ShellTest::TearDown();
    }

    // Replaces the server, the service, the addresses in config and the gateway together. Call it
    // before makeEditor(), which hands config and gateway to the job; an editor made earlier would
    // keep talking to the former server. The genders are given in the order of the faces, and an
    // empty list leaves them to the service.
    void startServer(std::vector<std::string> genders) {
        server = std::make_unique<devserver::Server>();
        devserver::ImageProcessOptions options;
        options.apiKey = kKey;
        options.appId = kAppId;
        options.faceGenders = std::move(genders);
        service = std::make_shared<ImageProcessService>(*server, options);
        server->registerService(service);
        config.uploadFunctionURL = server->url(ImageProcessService::kUploadFunctionPath);
        config.statusFunctionURL = server->url(ImageProcessService::kStatusFunctionPath);
        config.restBaseURL = server->url();
        config.graphQLURL = server->url(ImageProcessService::kGraphQLPath);
        config.realtimeURL = server->wsUrl(ImageProcessService::kRealtimePath);
        config.gatewayHost = "gateway.test";
        config.apiKey = kKey;
        config.appId = kAppId;
        config.catalogueBaseURL = server->url();
        gateway = GraphQLNetwork::make({config.graphQLURL, config.realtimeURL, config.gatewayHost, config.apiKey});
    }

    // A view model as the coordinator leaves it: photo set, edited image published, bound.
    void makeEditor(const gfx::Image& photo) {
        // The job gets config, gateway and shell at this moment, so changes to config count from
        // the next makeEditor(). Both images are set before bind(), because the view model has to
        // find its photo when it starts to listen to the job.
        vm = std::make_shared<EditorVM>(std::make_unique<ZodadeZEV>(config, gateway, shell));
        vm->sourceImage = photo;
        vm->editedImage = photo;
        vm->bind();
        states.clear();
        recorder = vm->processState.sink([this](const State& s) { states.push_back(name(s)); });
        // A subscription delivers the current value at once. Clearing again drops that "initial",
        // so states begins with the first real transition.
        states.clear();
    }

    // Drives the clock until the wanted state is the current one. It looks at the value and not at
    // the recorded history, so a state that is passed through within one step can be missed; use
    // states to check those.
    bool waitForState(State wanted) {
        bool ok = clock.runUntil([&] { return vm->processState.value() == wanted; });
        if (!ok)
            ADD_FAILURE() << "still " << name(vm->processState.value()) << ", wanted " << name(wanted);
        return ok;
    }

    // Waits until an apply has ended in one of the end states of a result.
    bool settle() {
        // The state effectApplied is still an intermediate one, with the result's picture on its
        // way. Failures end the wait as well, and so does a call while no apply is running, which
        // is why callers check the state's name afterwards.
        return clock.runUntil([&] {
            auto s = vm->processState.value();
            return s != State::effectApplyInProgress && s != State::effectApplied;
        });
    }

    // An ASSERT in a void helper leaves the helper and not the test, so a failed analysis is
    // followed by further failures in the caller. Read the first one.
    void analyse(const gfx::Image& photo) {
        makeEditor(photo);
        vm->startProcess();
        ASSERT_TRUE(waitForState(State::analysisComplete));
        // The photo goes into the cache 0.2 s later, on a background queue.
        clock.advance(EditorVM::baseImageCacheDelay);
        // Undoing everything brings the photo back from the cache, so tests must not go on before
        // it has been written.
        ASSERT_TRUE(clock.runUntil([&] { return onDisk(*vm->firstImageKey); }));
    }

    // Asks for the disk copy alone. A picture that is so far held in memory counts as absent,
    // which lets tests tell "shown" from "written".
    bool onDisk(const std::string& key) {
        return imagecache::ImageManager::shared().imageCache().diskImageDataExists(key);
    }
    // The newest result is on disk, so undo, redo and repeats can find it.
    void resultCached() {
        // The entry's signedUrl is also its cache key. The state resultImageDownloaded comes
        // before the picture is encoded and written, so without this wait a following cache check
        // would depend on thread timing.
        ASSERT_FALSE(vm->history.empty());
        auto key = vm->history.back().signedUrl;
        ASSERT_TRUE(clock.runUntil([&] { return onDisk(key); })) << key;
    }

    // Counts from the start of the server. Tests take the number before and after an action: an
    // equal number proves a cached answer, one more proves a single request.
    std::size_t applyRequests() {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path == ImageProcessService::kApplyPath)
                ++n;
        return n;
    }

    // The module's queue and then the main loop are emptied first, so an event logged just before
    // the call is included. The list covers the whole test so far, hence the callers' use of
    // back() or of a count taken earlier.
    std::vector<shelltest::Call> events(const std::string& event) {
        EventsModule::drain();
        clock.runUntilIdle();
        std::vector<shelltest::Call> out;
        for (const auto& c : sink->of("event"))
            if (c.name == event)
                out.push_back(c);
        return out;
    }

    // The None cell has an empty id and stands first, so a row number is one more than the
    // filter's place in the list: grey, sepia and invert are at 1, 2 and 3.
    std::vector<std::string> filterIds() {
        std::vector<std::string> ids;
        for (const auto& c : vm->visibleFilterItemModels.value())
            ids.push_back(c->id);
        return ids;
    }
    std::vector<std::string> tabIds() {
        std::vector<std::string> ids;
        for (const auto& c : vm->superCategoryItemModels.value())
            ids.push_back(c->id);
        return ids;
    }
    // Looks the row up in the cells shown now, since a change of row, gender or link alters the
    // order. A missing id records a failure and gives -1, so the caller's next step runs with a
    // row that does not exist.
    int rowOf(const std::string& id) {
        auto cells = vm->visibleFilterItemModels.value();
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i]->id == id)
                return static_cast<int>(i);
        ADD_FAILURE() << "no filter " << id;
        return -1;
    }
    // Chooses a filter and waits for its result.
    void apply(const std::string& id) {
        // Suits choices that have to go to the service. A cached result ends in
        // resultImageFromCache and a refused one in an error state, so tests of those call
        // didSelectFilter() directly.
        vm->didSelectFilter(rowOf(id));
        ASSERT_TRUE(settle());
        ASSERT_EQ(name(vm->processState.value()), "resultImageDownloaded");
        resultCached();
    }

    std::vector<std::string> taggedScreens() {
        clock.runUntilIdle();
        std::vector<std::string> names;
        for (const auto& call : services.log->calls("recording", "tagScreenName"))
            names.push_back(call.args.at("name").get<std::string>());
        return names;
    }
    // Waits until the service has finished the job's running apply.
    void serviceIdle() {
        // An apply goes on in the service after the editor has cancelled it. Waiting here keeps
        // the old one from overlapping with the next choice. The wait is in real time, bounded by
        // kWorkGuard.
        ASSERT_TRUE(service->waitForIdle(service->lastCorrelationId().value_or(""), kWorkGuard));
    }

    services::testing::FakeServices services;
    std::unique_ptr<devserver::Server> server;
    std::shared_ptr<ImageProcessService> service;
    ImageProcessConfig config;
    std::shared_ptr<SwitchableShell> shell = std::make_shared<SwitchableShell>();
    std::shared_ptr<GraphQLNetwork> gateway;
    std::shared_ptr<EditorVM> vm;
    std::vector<std::string> states;
    // Owns the subscription that writes into states through this fixture. makeEditor() assigns a
    // new one, which ends the recording of the previous editor.
    rx::AnyCancellable recorder;
};

} // namespace

TEST_F(EditorVMTest, AFreshEditorStartsAsTheScreenExpects) {
    makeEditor(fixture("astronaut.png"));
    EXPECT_EQ(vm->processState.value(), State::initial);
    EXPECT_EQ(vm->selectedGender.value(), Gender::Female);
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>(""));
    EXPECT_FALSE(vm->multiselectFeedbackText.value());
    // Starting at -1 makes the first confirmed face count as 0 and the second as 1, the numbers
    // the two-face test expects.
    EXPECT_EQ(vm->faceSelectContTapCount, -1);
    EXPECT_TRUE(vm->superCategoryItemModels.value().empty());
    EXPECT_TRUE(vm->showingProgressView);

    EXPECT_EQ(vm->noFaceAction(), EditorVM::NoFaceAction::none);
    vm->cameFrom = EditorVM::EditorCameFrom::customGallery;
    EXPECT_EQ(vm->noFaceAction(), EditorVM::NoFaceAction::customGallery);
    // The camera flag outranks the origin: cameFrom is still customGallery here, yet the action
    // becomes camera.
    vm->isCamera = true;
    EXPECT_EQ(vm->noFaceAction(), EditorVM::NoFaceAction::camera);
    EXPECT_EQ(core::fromString<EditorVM::EditorCameFrom>("reshape"), EditorVM::EditorCameFrom::reshape);
    EXPECT_FALSE(core::fromString<EditorVM::EditorCameFrom>("Reshape"));

    EditorVM::AppliedAction a, b;
    b.isMultiselect = true;
    EXPECT_NE(a, b);

    EXPECT_TRUE(vm->shouldShowTip(EditorVM::TipType::undo));
    EXPECT_TRUE(vm->shouldShowTip(EditorVM::TipType::compare));
    // Marking a tip writes to the stored defaults, so it stays away for later editors too. The
    // multiselect tip depends on more than its mark: a row must be selected and multiselect must
    // be off.
    vm->markTipShown(EditorVM::TipType::compare);
    EXPECT_FALSE(vm->shouldShowTip(EditorVM::TipType::compare));
    EXPECT_TRUE(defaults().boolValue("isCompareTipShown"));
    EXPECT_FALSE(vm->shouldShowTip(EditorVM::TipType::multiselect)) << "no row is selected";
}

TEST_F(EditorVMTest, EachSubStateOfTheJobBecomesItsStateAndItsEvent) {
    makeEditor(fixture("astronaut.png"));
    using enum ContentSubState;
    // One case sends a sub-state before or after the first analysis. That phase picks the event:
    // REQUEST_LIMIT leads to requestLimit both times, but is logged as processingServer before and
    // as editServer after.
    struct Case {
        ContentSubState sub;
        bool afterAnalysis;
        State state;
        std::string event, result;
    };
    for (const auto& c : std::vector<Case>{
             {REQUEST_LIMIT, false, State::requestLimit, "processingServer", "proLimit"},
             {NO_INTERNET, false, State::noInternet, "processingServer", "network"},
             {ANALYSIS_INCOMPLETE, false, State::analysisFailed, "processingServer", "other"},
             {LAMBDA_ANALYSIS_INCOMPLETE, false, State::analysisFailed, "processingServer", "other"},
             {NO_FACE_FOUND, false, State::faceNotFound, "processingServer", "noFace"},
             {REQUEST_LIMIT, true, State::requestLimit, "editServer", "proLimit"},
             {NO_INTERNET_APPLY, true, State::noInternetApply, "editServer", "network"},
             {LAMBDA_APPLYING_INCOMPLETE, true, State::effectFailed, "editServer", "400..500"},
         }) {
        vm->isFirstLoadingCompleted = c.afterAnalysis;
        // Two neighbouring cases both end in analysisFailed. Resetting the state proves that the
        // present case set it and that it was not left over.
        vm->processState = State::initial;
        auto before = events(c.event).size();
        // Assigning on the main thread runs the view model's handler within the assignment, so the
        // state can be read on the next line without driving the clock.
        vm->vuvavi().subState = c.sub;
        EXPECT_EQ(name(vm->processState.value()), name(c.state)) << core::toString(c.sub);
        auto logged = events(c.event);
        ASSERT_EQ(logged.size(), before + 1) << core::toString(c.sub);
        EXPECT_EQ(logged.back().parameters.at("result"), c.result);
    }

    // Results that only end the apply watchdog.
    vm->isFirstLoadingCompleted = true;
    vm->vuvavi().subState = STARTED_APPLYING;
    EXPECT_EQ(vm->processState.value(), State::effectApplyInProgress);
    // The timer's action is empty because the test asks whether the view model keeps or drops it,
    // not what it does when it fires.
    vm->applyTimer = dispatch::Timer::scheduledTimer(15, false, std::function<void()>([] {}));
    vm->vuvavi().subState = STARTED_APPLYING;
    EXPECT_TRUE(vm->applyTimer) << "still applying";
    for (auto sub : {READY_TO_APPLY_FACE_FILTER, FACE_FILTER_APPLIED, PROCESS_INCOMPLETE, PICTORA_INTERNAL_SERVER_ERROR}) {
        vm->applyTimer = dispatch::Timer::scheduledTimer(15, false, std::function<void()>([] {}));
        // A second reference is kept because the view model lets go of its own. Dropping the
        // pointer is not enough: a timer that is still scheduled would fire, so it must be invalid
        // as well.
        auto timer = vm->applyTimer;
        vm->vuvavi().subState = sub;
        EXPECT_EQ(vm->processState.value(), State::effectApplyInProgress) << core::toString(sub);
        EXPECT_FALSE(vm->applyTimer);
        EXPECT_FALSE(timer->isValid());
    }

    // A cancelled analysis ignores what still comes.
    vm->isFirstLoadingCompleted = false;
    // With the analysis cancelled, FILTERS_READY must change neither the state nor prepare the
    // editing. The missing firstImageKey shows that the photo was not set up as the first history
    // entry.
    vm->didCancelled = true;
    vm->vuvavi().subState = FILTERS_READY;
    EXPECT_EQ(vm->processState.value(), State::effectApplyInProgress);
    EXPECT_FALSE(vm->firstImageKey);
}

TEST_F(EditorVMTest, APhotoIsAnalysedAndItsFilterVariantsAppliedCachedUndoneAndRedone) {
    analyse(fixture("astronaut.png"));
    EXPECT_EQ(states, (std::vector<std::string>{"preparingPhoto", "uploadingPhoto", "analyzingPhoto",
                                                "analysisComplete"}));
    // One female face: the female catalogue, the first tab and row, the None cell chosen.
    EXPECT_EQ(vm->selectedGender.value(), Gender::Female);
    EXPECT_EQ(tabIds(), (std::vector<std::string>{"colour", "beauty"}));
    EXPECT_EQ(filterIds(), (std::vector<std::string>{"", "grey", "sepia", "invert"}));
    EXPECT_EQ(vm->selectedFilterIndex, 0);
    EXPECT_FALSE(vm->isBottomContentsViewHidden.value());
    EXPECT_FALSE(vm->isGenderSelectionViewHidden.value());
    EXPECT_TRUE(vm->isSelectFacesButtonHidden.value());
    // The first history entry is the photo itself, with filterIndex -1 and the photo's cache key.
    // The number of undoable steps is therefore the size less one: size 1 shows an empty text,
    // size 2 shows "1" and size 3 shows "2".
    ASSERT_EQ(vm->history.size(), 1u);
    EXPECT_EQ(vm->history[0].signedUrl, *vm->firstImageKey);
    EXPECT_EQ(vm->history[0].filterIndex, -1);
    EXPECT_EQ(vm->firstImageKey->size(), 8u);
    EXPECT_NE(vm->firstImageKey->front(), '0');
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>(""));
    EXPECT_FALSE(vm->isUndoButtonEnabled.value());
    EXPECT_EQ(events("processingStart").size(), 1u);
    ASSERT_EQ(events("processingServer").size(), 1u);
    EXPECT_EQ(events("processingServer")[0].parameters.at("result"), "ok");
    EXPECT_EQ(events("editOpen").size(), 1u);
    EXPECT_EQ(events("app_edit").size(), 1u);
    EXPECT_TRUE(events("supCatClick").empty()) << "the system's choice is not a click";
    EXPECT_TRUE(events("subCatClick").empty());
    auto tags = taggedScreens();
    EXPECT_NE(std::find(tags.begin(), tags.end(), "edit"), tags.end());
    EXPECT_EQ(tags.back(), "editProcess");

    // Sepia: its variants run sepia-light, sepia; the catalogue preselects sepia.
    const auto source = vm->sourceImage;
    states.clear();
    apply("sepia");
    EXPECT_EQ(states, (std::vector<std::string>{"effectApplyInProgress", "effectApplied", "resultImageDownloaded"}));
    EXPECT_TRUE(vm->isGenderSelectionViewHidden.value()) << "choosing a filter closes the gender prompt";
    EXPECT_FALSE(vm->isUndoRedoButtonViewHidden.value());
    ASSERT_EQ(vm->history.size(), 2u);
    auto sepia = vm->history.back();
    EXPECT_EQ(sepia.variantId, "sepia");
    EXPECT_EQ(sepia.filterId, "sepia");
    EXPECT_EQ(sepia.subcategoryId, "tones");
    // Entries form a chain: each result names the image it was computed from and the image it
    // produced. The link to the entry below is what lets filters stack and what identifies a
    // repeated choice.
    EXPECT_EQ(sepia.originalImageId, vm->history.front().editedImageId);
    EXPECT_NE(sepia.editedImageId, sepia.originalImageId);
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>("1"));
    EXPECT_TRUE(vm->selectedFilterCell()->isApplied);
    EXPECT_FALSE(vm->isVariantsHolderViewHidden.value());
    auto shown = *vm->editedImage.value();
    EXPECT_FALSE(shown.sharesPixelsWith(source));
    ASSERT_EQ(events("editServer").size(), 1u);
    EXPECT_EQ(events("editServer")[0].parameters.at("result"), "ok");
    EXPECT_EQ(events("editItemView")[0].parameters.at("filterPlacement"), "3");

    // The other variant replaces it; going back to the first is served from the cache.
    vm->didSelectVariant(0);
    ASSERT_TRUE(settle());
    ASSERT_EQ(name(vm->processState.value()), "resultImageDownloaded");
    resultCached();
    ASSERT_EQ(vm->history.size(), 2u) << "a variant replaces the result of its filter";
    EXPECT_EQ(vm->history.back().variantId, "sepia-light");
    auto requests = applyRequests();
    // Variant 1 is sepia again on the same photo, so its result is known. The state is checked
    // without settle() because a cached result is shown within the call.
    vm->didSelectVariant(1);
    EXPECT_EQ(name(vm->processState.value()), "resultImageFromCache");
    EXPECT_EQ(applyRequests(), requests) << "no request for a cached result";
    ASSERT_EQ(vm->history.size(), 2u) << "one history entry for the cached result";
    EXPECT_EQ(vm->history.back(), sepia);

    // Another row: grey stacks on sepia.
    vm->didSelectSubcategory(1);
    EXPECT_EQ(filterIds(), (std::vector<std::string>{"", "warm", "cool"}));
    vm->didSelectSubcategory(0);
    EXPECT_EQ(vm->selectedFilterIndex, rowOf("sepia")) << "the row remembers its applied filter";
    vm->didSelectSubcategory(1);
    apply("warm");
    ASSERT_EQ(vm->history.size(), 3u);
    // A filter from another row does not replace the previous one. The history grows from 2 to 3
    // and the new entry takes the sepia result as its base, not the photo.
    EXPECT_EQ(vm->history.back().originalImageId, sepia.editedImageId) << "warm is applied on the sepia result";
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>("2"));
    auto applied = events("editApply");
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back().parameters.at("filterId"), "sepia") << "the buried result is logged as applied";

    // Undo twice, redo once.
    auto warmImage = *vm->editedImage.value();
    // Logging is separate from undoing and has to come first, since it reports the state before
    // the step: count "2" and the filter on top, warm. Two undos after one log call therefore
    // leave one event.
    vm->logUndoRedoClick("undo");
    vm->undo(true);
    EXPECT_EQ(vm->history.size(), 2u);
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>("1"));
    EXPECT_TRUE(vm->isRedoButtonEnabled.value());
    vm->undo(true);
    ASSERT_EQ(vm->history.size(), 1u);
    EXPECT_FALSE(vm->isUndoButtonEnabled.value());
    EXPECT_EQ(vm->editedImage.value()->size(), source.size()) << "back to the photo from the cache";
    auto undo = events("editUndoRedoClick");
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0].parameters.at("undoCount"), "2");
    EXPECT_EQ(undo[0].parameters.at("filterId"), "warm");

    vm->logUndoRedoClick("redo");
    // Redo returns entries in reverse order of their undoing, so sepia comes back before warm and
    // the chain of base images stays intact.
    vm->redo();
    ASSERT_EQ(vm->history.size(), 2u);
    EXPECT_EQ(vm->history.back(), sepia);
    EXPECT_TRUE(vm->isRedoButtonEnabled.value());
    EXPECT_EQ(events("editUndoRedoClick").back().parameters.at("undoCount"), "") << "the count before the redo";
    vm->redo();
    EXPECT_EQ(vm->history.size(), 3u);
    EXPECT_FALSE(vm->isRedoButtonEnabled.value());
    EXPECT_EQ(vm->editedImage.value()->size(), warmImage.size());

    // Re-tapping the applied filter takes it off without a redo entry.
    vm->didSelectFilter(vm->selectedFilterIndex);
    // Taking a filter off by tapping it shortens the history from 3 to 2 like an undo, but leaves
    // redoStack empty, so redo cannot bring it back.
    EXPECT_EQ(vm->history.size(), 2u);
    EXPECT_TRUE(vm->redoStack.empty());

    // A later choice of the same filter on the same base comes from the cache again.
    requests = applyRequests();
    vm->didSelectFilter(rowOf("warm"));
    EXPECT_EQ(name(vm->processState.value()), "resultImageFromCache");
    EXPECT_EQ(applyRequests(), requests);

    // Once the cache is emptied the same choice is asked of the service.
    vm->undo(true);
    // Memory and disk must both be emptied, as a hit in either would answer the choice without a
    // request. The disk part reports through a callback, so the test waits for it before choosing
    // again.
    imagecache::ImageManager::shared().imageCache().clearMemory();
    bool cleared = false;
    imagecache::ImageManager::shared().imageCache().clearDisk([&] { cleared = true; });
    ASSERT_TRUE(clock.runUntil([&] { return cleared; }));
    vm->didSelectFilter(rowOf("warm"));
    EXPECT_EQ(name(vm->processState.value()), "effectApplyInProgress");
    ASSERT_TRUE(settle());
    EXPECT_EQ(applyRequests(), requests + 1);
}

TEST_F(EditorVMTest, MultiselectStacksFiltersOfARowAndSingleSelectPutsBackAFailedReplacement) {
    analyse(fixture("astronaut.png"));
    vm->didSelectSubcategory(2);
    EXPECT_EQ(filterIds(), (std::vector<std::string>{"", "bright", "dark"}));
    EXPECT_FALSE(vm->isMultiselectButtonHidden.value());
    EXPECT_EQ(vm->multiselectFeedbackText.value(), std::optional<std::string>("Multi-select for Light"));
    EXPECT_TRUE(vm->shouldShowTip(EditorVM::TipType::multiselect));
    ASSERT_EQ(events("subCatClick").size(), 1u);

    vm->toggleMultiselect();
    EXPECT_TRUE(vm->isMultiselectEnabledForSubcategory.value());
    EXPECT_FALSE(vm->shouldShowTip(EditorVM::TipType::multiselect)) << "multiselect is on";
    // These are shared cells, not copies. The list taken here shows later changes such as
    // isApplied, even after the editor has left the row and come back.
    auto cells = vm->visibleFilterItemModels.value();
    EXPECT_TRUE(cells[0]->isSelectOptionViewHidden);
    EXPECT_FALSE(cells[1]->isSelectOptionViewHidden);
    EXPECT_EQ(events("multiSelectClick").back().parameters.at("multiselect"), "true");

    apply("bright");
    EXPECT_TRUE(vm->history.back().isMultiselect);
    EXPECT_EQ(vm->history.back().filterType, "pro");
    apply("dark");
    EXPECT_TRUE(cells[1]->isApplied);
    EXPECT_TRUE(cells[2]->isApplied);
    auto paths = vm->appliedFilterIndexPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].row(), 1);
    EXPECT_EQ(paths[1].row(), 2);
    // Dark was computed from the bright result. Taking bright off alone would leave dark with a
    // base that is no longer in the history.
    EXPECT_FALSE(cells[1]->isDeselectable) << "bright lies under dark";

    // Multiselect is per row and lasts while the row is left.
    vm->didSelectSubcategory(0);
    EXPECT_FALSE(vm->isMultiselectEnabledForSubcategory.value());
    vm->didSelectSubcategory(2);
    EXPECT_TRUE(vm->isMultiselectEnabledForSubcategory.value());

    // The None cell takes off the row's filters, which form the end of the history.
    vm->didSelectFilter(0);
    EXPECT_EQ(vm->history.size(), 1u);
    EXPECT_TRUE(cells[0]->isSelected);

    // Single select: grey is replaced by invert, whose apply fails; grey comes back once.
    vm->didSelectSubcategory(0);
    apply("grey");
    auto grey = vm->history.back();
    // A replacement runs in two steps: the old filter is taken off, then the new one is chosen.
    // The view model remembers grey in between, so that a failure can put it back.
    vm->deselectAppliedFilter(rowOf("grey"), false);
    EXPECT_EQ(vm->history.size(), 1u);
    shell->connected = false;
    vm->didSelectFilter(rowOf("invert"));
    // Without a network the job refuses within the call, so no waiting is needed before the state
    // is checked.
    EXPECT_EQ(name(vm->processState.value()), "noInternetApply");
    EXPECT_FALSE(vm->applyTimer) << "the refusal ends the watchdog";
    // The cancel restores the remembered entry, from size 1 back to 2, and uses it up. That is why
    // the second cancel below adds nothing.
    vm->cancelProcessing(true, false);
    ASSERT_EQ(vm->history.size(), 2u);
    EXPECT_EQ(vm->history.back(), grey);
    EXPECT_TRUE(vm->visibleFilterItemModels.value()[rowOf("grey")]->isApplied);
    EXPECT_EQ(vm->selectedFilterIndex, rowOf("grey"));
    vm->cancelProcessing(true, false);
    EXPECT_EQ(vm->history.size(), 2u) << "put back once";
    EXPECT_EQ(events("editServer").back().parameters.at("result"), "network");
}

TEST_F(EditorVMTest, APhotoWithTwoFacesOpensOnTheTallestAndEachFaceKeepsOrDropsItsEdits) {
    // This replaces the server from SetUp before any editor exists. The first face is reported as
    // male and the second as female.
    startServer({"Male", "Female"});
    analyse(twoFaces());
    ASSERT_EQ(vm->faceDetails->size(), 2u);
    EXPECT_FALSE(vm->isFaceSelectionViewHidden.value());
    EXPECT_FALSE(vm->isSelectFacesButtonHidden.value());
    ASSERT_EQ(vm->faceRects.size(), 2u);
    EXPECT_GT(vm->faceRects[0].size.height, vm->faceRects[1].size.height);
    EXPECT_EQ(vm->tempFaceIndex, 0) << "the tallest face";
    EXPECT_TRUE(vm->superCategoryItemModels.value().empty()) << "the catalogue waits for a face";
    EXPECT_EQ(EventsModule::shared().maleCount, 1);
    EXPECT_EQ(EventsModule::shared().femaleCount, 1);

    vm->didTapFace(0);
    // Tapping marks a face and confirming adopts it. Not until then are the gender and the
    // catalogue for that face set, as the empty tab list above shows.
    vm->confirmFaceSelection(true);
    EXPECT_EQ(vm->processState.value(), State::analysisCompleteMultiFace);
    EXPECT_EQ(vm->selectedGender.value(), Gender::Male);
    EXPECT_EQ(tabIds(), (std::vector<std::string>{"colour", "mood"}));
    EXPECT_FALSE(vm->isGenderSelectionViewHidden.value()) << "a detected gender is asked about";
    EXPECT_TRUE(vm->isUndoRedoButtonViewHidden.value());
    EXPECT_EQ(vm->faceSelectContTapCount, 0);
    EXPECT_EQ(events("editChangeFaceContinue").back().parameters.at("btnCount"), 0);

    // The screen's gender switch: the female catalogue for this face.
    vm->isVariantsHolderViewHidden = true;
    // The switch overrides the detected gender and rebuilds the tabs, with beauty in place of
    // mood. Logging is a separate call, so a change made by the view model itself is not reported
    // as the user's.
    vm->setSelectedGender(Gender::Female);
    vm->logGenderChanged();
    EXPECT_EQ(tabIds(), (std::vector<std::string>{"colour", "beauty"}));
    EXPECT_EQ(events("editGenderChanged").back().parameters.at("btn"), "female");

    apply("grey");
    auto greyOnFirst = vm->history.back();
    EXPECT_EQ(greyOnFirst.faceId, (*vm->faceDetails)[0].face_id);

    // Keep: the next face starts from the grey photo; face 0 keeps its gender.
    vm->resolveFaceChange(false);
    EXPECT_FALSE(vm->isFaceSelectionViewHidden.value());
    EXPECT_TRUE(vm->isBottomContentsViewHidden.value());
    EXPECT_EQ(vm->totalAppliedAction.actions, (std::vector<EditorVM::AppliedAction>{greyOnFirst}));
    auto clicks = events("editChangeFaceClick");
    ASSERT_GE(clicks.size(), 2u);
    EXPECT_EQ(clicks[clicks.size() - 2].parameters.at("btn"), "save");
    EXPECT_FALSE(clicks.back().parameters.contains("btn")) << "then the face selection opens";
    vm->didTapFace(1);
    vm->confirmFaceSelection(false);
    EXPECT_EQ(vm->faceSelectContTapCount, 1);
    EXPECT_EQ(vm->selectedGender.value(), Gender::Female);
    ASSERT_EQ(vm->history.size(), 1u);
    EXPECT_EQ(vm->history[0].editedImageId, greyOnFirst.editedImageId);
    apply("invert");
    EXPECT_EQ(vm->history.back().originalImageId, greyOnFirst.editedImageId);

    // Discard: the second face's invert is dropped, the grey photo stays the base.
    vm->resolveFaceChange(true);
    EXPECT_EQ(vm->history.size(), 1u);
    EXPECT_EQ(vm->history[0].editedImageId, greyOnFirst.editedImageId);
    EXPECT_EQ(vm->totalAppliedAction.actions.size(), 1u);
    vm->didTapFace(0);
    vm->confirmFaceSelection(false);
    // The service reported male for face 0, but the gender chosen by hand is stored with the face
    // when its edits are kept. It wins on return, and the prompt is not shown again.
    EXPECT_EQ(vm->selectedGender.value(), Gender::Female) << "the gender kept for face 0";
    EXPECT_TRUE(vm->isGenderSelectionViewHidden.value());
    EXPECT_FALSE(vm->isUndoRedoButtonViewHidden.value());
}

TEST_F(EditorVMTest, FailedAnalysesBecomeTheirStates) {
    // The upload function refuses an unknown application.
    config.appId = "com.example.unknown";
    makeEditor(fixture("astronaut.png"));
    vm->startProcess();
    ASSERT_TRUE(waitForState(State::analysisFailed));
    EXPECT_EQ(events("processingServer").back().parameters.at("result"), "other");

    config.appId = kAppId;
    makeEditor(fixture("coffee.png"));
    vm->startProcess();
    ASSERT_TRUE(waitForState(State::faceNotFound));
    EXPECT_EQ(events("processingServer").back().parameters.at("result"), "noFace");
    vm->logNoFaceErrorClick("choosePhoto");
    EXPECT_EQ(events("faceProcessErrorClick").back().parameters.at("reason"), "noFace");

    shell->connected = false;
    makeEditor(fixture("astronaut.png"));
    vm->startProcess();
    // The missing network is noticed inside startProcess(), so the state is already final when the
    // call returns.
    EXPECT_EQ(vm->processState.value(), State::noInternet);
    EXPECT_EQ(events("processingServer").back().parameters.at("result"), "network");
}

TEST_F(EditorVMTest, ACancelAfterTheApplyWatchdogFiredEndsTheWholeJob) {
    analyse(fixture("astronaut.png"));
    // With a silent gateway no result arrives on its own, so the apply stays in progress and the
    // test decides when it is cancelled or times out.
    service->setSilentGateway(true);
    vm->didSelectFilter(rowOf("grey"));
    ASSERT_EQ(vm->processState.value(), State::effectApplyInProgress);
    // Watching begins some steps after the choice. Waiting for it makes the cancel meet an apply
    // that is really under way, not one still being prepared.
    ASSERT_TRUE(clock.runUntil([&] { return vm->vuvavi().isWatchingApply(); }));

    // Before the watchdog: only the running apply is marked cancelled.
    vm->cancelProcessing(false, false);
    EXPECT_TRUE(vm->didCancelled);
    EXPECT_TRUE(vm->vuvavi().manualCancelling);
    // The job keeps the filter and the base image of the cancelled apply. After the cancel the
    // last history entry is that same base, so the two ids must agree.
    ASSERT_TRUE(vm->vuvavi().cancelledItem);
    EXPECT_EQ(vm->vuvavi().cancelledItem->filterId, "grey");
    EXPECT_EQ(vm->vuvavi().cancelledItem->imageId, vm->history.back().editedImageId);
    EXPECT_EQ(vm->selectedFilterIndex, 0) << "back to the None cell";
    EXPECT_FALSE(vm->vuvavi().canceling());
    EXPECT_EQ(events("editProcessingCancel").size(), 1u);

    // A second apply runs past its watchdog: the cancel ends the job.
    serviceIdle();
    vm->didSelectFilter(rowOf("invert"));
    ASSERT_TRUE(vm->applyTimer);
    // The manual clock jumps to the watchdog's deadline. The same cancel call now takes another
    // path: didTimeout makes it end the job and stop polling and watching, where before it dropped
    // a single apply.
    clock.advance(EditorVM::applyTimeout);
    EXPECT_TRUE(vm->didTimeout);
    vm->cancelProcessing(false, false);
    EXPECT_FALSE(vm->didTimeout);
    EXPECT_TRUE(vm->vuvavi().canceling());
    EXPECT_FALSE(vm->vuvavi().isPollingTimerRunning());
    EXPECT_FALSE(vm->vuvavi().isWatchingApply());
    EXPECT_FALSE(vm->applyTimer);
}

TEST_F(EditorVMTest, AReplacedWatchdogNoLongerFires) {
    analyse(fixture("astronaut.png"));
    service->setSilentGateway(true);
    vm->didSelectFilter(rowOf("grey"));
    // Kept to compare with the second timer and to ask afterwards whether it is still valid, since
    // the view model no longer refers to it then.
    auto first = vm->applyTimer;
    clock.advance(10);
    vm->cancelProcessing(false, false);
    serviceIdle();
    vm->didSelectFilter(rowOf("invert"));
    ASSERT_NE(vm->applyTimer, first);
    EXPECT_FALSE(first->isValid());
    // The first choice is now 16 s old and the second 6 s, so a timeout here could come from the
    // old timer alone. After the next 10 s the second choice is 16 s old and its own watchdog has
    // fired.
    clock.advance(6);
    EXPECT_FALSE(vm->didTimeout) << "the first watchdog would have fired now";
    clock.advance(10);
    EXPECT_TRUE(vm->didTimeout);
}

TEST_F(EditorVMTest, ALinkedFilterIsPreselectedAndReportedWhenChosen) {
    auto& router = DeeplinkRouter::shared();
    DeeplinkFilter link;
    link.superCategoryId = "colour";
    link.subCategoryId = "temperature";
    link.filterId = "cool";
    // The link must be registered before the analysis, because row and filter are preselected when
    // the catalogue is first shown.
    router.setFilterParameters(link, 2);
    ASSERT_TRUE(router.isDeeplinkActive);
    analyse(fixture("astronaut.png"));
    EXPECT_EQ(vm->selectedSubcategoryIndex, 1);
    // The catalogue lists warm before cool. The linked filter moves up to the place right after
    // None, which always stays first.
    EXPECT_EQ(filterIds(), (std::vector<std::string>{"", "cool", "warm"})) << "the linked filter goes first";
    EXPECT_TRUE(vm->visibleFilterItemModels.value()[1]->isDeeplinkFilter());
    EXPECT_EQ(events("app_edit").back().parameters.at("filterId"), "cool");

    // The screen chooses it; its result reports the link as done.
    apply("cool");
    EXPECT_FALSE(router.isDeeplinkActive);
    EXPECT_EQ(events("deeplinkSuccess").size(), 1u);
}

TEST_F(EditorVMTest, FacesArePairedWithTheirBoxesAndAnEmptyCatalogueSelectsNothing) {
    makeEditor(fixture("astronaut.png"));
    auto face = [](std::string id, std::string gender, std::optional<double> height) {
        FaceDetail f;
        f.face_id = id;
        f.gender = gender;
        if (height)
            f.bounding_box = BoundingBox{*height, 0.1, 0.1, 0.1};
        return f;
    };
    // The middle face has no box: the tallest box still names its own face.
    vm->faceDetails = std::vector{face("a", "Female", 0.2), face("b", "Female", std::nullopt), face("c", "Male", 0.4)};
    vm->prepareEditing();
    ASSERT_EQ(vm->faceRects.size(), 2u);
    // Faces without a box get no rectangle, so positions in faceRects and faceDetails can differ.
    // Here rectangle 1 belongs to face 2; taking the rectangle's own index would select face "b"
    // instead of "c".
    EXPECT_EQ(vm->faceRectOwners, (std::vector<int>{0, 2}));
    EXPECT_EQ(vm->selectedFaceIndex, 2);
    EXPECT_EQ(vm->history.front().faceId, "c");
    // Boxes are given as fractions of the picture and stored in its units: a height of 0.4 in a
    // photo 500 high becomes 200.
    EXPECT_DOUBLE_EQ(vm->faceRects[1].size.height, 0.4 * vm->sourceImage.size().height);

    // A link for a female filter only: the tallest female face.
    auto& router = DeeplinkRouter::shared();
    router.sourceUrlString = "pictora://filter?femaleFilterId=grey";
    DeeplinkFilter link;
    link.filterId = "grey";
    router.setFilterParameters(link, 1);
    // Face "c" is taller, but the link names a filter for women only. That leaves "a" and the face
    // without a box, so the answer is 0.
    EXPECT_EQ(vm->initialFaceIndex(), 0);
    // No face of the link's gender: the note shows, the link ends, any face will do.
    vm->faceDetails = std::vector{face("a", "Male", 0.2), face("c", "Male", 0.4)};
    // The owners are set by hand because prepareEditing() is not run again. The rectangles are
    // still those of heights 0.2 and 0.4, so with no suitable gender the tallest one wins, and it
    // belongs to face 1.
    vm->faceRectOwners = {0, 1};
    EXPECT_EQ(vm->initialFaceIndex(), 1);
    EXPECT_FALSE(vm->isDeeplinkSnackViewHidden.value());
    EXPECT_FALSE(router.isDeeplinkActive);
    EXPECT_EQ(events("deeplinkExit").back().parameters.at("reason"), "genderMismatch");

    // One face written "female" in lower case counts as male.
    vm->history.clear();
    vm->faceDetails = std::vector{face("a", "female", 0.2)};
    vm->prepareEditing();
    // The comparison is exact, so any spelling other than "Female" ends up as male. The catalogue
    // below uses its own words for genders, and there "Female" matches nothing.
    EXPECT_EQ(vm->selectedGender.value(), Gender::Male);

    // A catalogue without a tab for the gender: nothing is selected, nothing breaks.
    Editor catalogue;
    SuperCategory tab;
    tab.id = "beauty";
    tab.gender = {"Female"};
    catalogue.superCategories = {tab};
    vm->fullModel = catalogue;
    vm->setSelectedGender(Gender::Female);
    EXPECT_TRUE(vm->superCategoryItemModels.value().empty()) << "\"Female\" is no catalogue word";
    EXPECT_TRUE(vm->visibleFilterItemModels.value().empty());
    // With empty lists every one of these indexes is out of range. The calls must return without
    // touching the state, since a tap can still arrive while the catalogue is empty.
    vm->didSelectSuperCategory(3);
    vm->didSelectSubcategory(1);
    vm->didSelectFilter(1);
    vm->didSelectVariant(2);
    EXPECT_EQ(vm->processState.value(), State::initial);
    EXPECT_FALSE(vm->isThereUnsavedChanges) << "nothing to discard";
    EXPECT_FALSE(vm->selectedFilterCell());
    EXPECT_TRUE(vm->appliedFilterIndexPaths().empty());
}

TEST_F(EditorVMTest, AFilterWithAStrayPreselectionOrNoVariantsStillApplies) {
    analyse(fixture("astronaut.png"));
    // The first row's filters as a careless catalogue gives them.
    auto catalogue = *vm->fullModel;
    auto& filters = catalogue.superCategories.at(0).subcategories.at(0).filters;
    ASSERT_GE(filters.size(), 3u);
    struct Case {
        std::vector<std::string> variants;
        std::optional<std::int64_t> preselected;
        std::string applied;
    };
    // The preselected index is brought into the range of the variants: -1 becomes 0, and 7 with
    // two variants becomes 1. With no variants there is nothing to index, and the filter's own id
    // is sent.
    const std::vector<Case> cases{
        {{}, std::nullopt, filters[0].id},        // no variants: the filter's own id
        {{"sepia", "sepia-light"}, -1, "sepia"},  // before the first: the first
        {{"bright", "bright-soft"}, 7, "bright-soft"}, // past the last: the last
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        filters[i].variants = cases[i].variants;
        filters[i].selectedIndex = cases[i].preselected;
    }
    vm->fullModel = catalogue;
    // The gender does not change here; the call is needed because it rebuilds the tabs, rows and
    // cells from the new catalogue.
    vm->setSelectedGender(Gender::Female);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].applied);
        const auto before = vm->history.size();
        apply(filters[i].id);
        // These choices do not take the previous filter off first, so the history grows by one
        // each time, from 1 up to 4. A choice that applied nothing would leave it unchanged.
        ASSERT_EQ(vm->history.size(), before + 1) << "a tap that applies nothing";
        EXPECT_EQ(vm->history.back().filterId, filters[i].id);
        EXPECT_EQ(vm->history.back().variantId, cases[i].applied);
    }
}

TEST_F(EditorVMTest, ASavedCameraPhotoRestartsTheJobOnceAndResultsAreTakenOnTheMainQueue) {
    makeEditor(fixture("astronaut.png"));
    auto uploads = [&] {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path == ImageProcessService::kUploadFunctionPath)
                ++n;
        return n;
    };
    vm->restartProcessIfNeeded();
    EXPECT_EQ(vm->processState.value(), State::initial) << "nothing was saved";
    // The answered dialog sets didSavedCameraPhoto, and this flag is what allows the restart.
    // Without it the call above left the state at initial.
    vm->exitDialogAnswered(1, ExitAlertDialog::Changes::exit_camera);
    EXPECT_TRUE(vm->didSavedCameraPhoto);
    vm->restartProcessIfNeeded();
    EXPECT_EQ(vm->processState.value(), State::preparingPhoto);
    ASSERT_TRUE(clock.runUntil([&] { return uploads() == 1; }));
    // A start says so at once: its job's state becomes "started" again.
    std::atomic<int> starts = 0;
    auto watching = vm->vuvavi().subState.sink([&](const std::optional<ContentSubState>& s) {
        starts += s == ContentSubState::STARTED;
    });
    starts = 0; // the current value on subscription
    // The flag from the saved photo serves for one restart. If it stayed in force, every return to
    // the screen would upload the photo again and lose the running job.
    vm->restartProcessIfNeeded();
    EXPECT_EQ(starts, 0) << "a later appearance does not restart the running job";
    watching.cancel();
    EXPECT_EQ(uploads(), 1u);

    // A sub-state published off the main thread is handled on it.
    vm->vuvavi().cancelProcess();
    vm->processState = State::initial;
    // After join() the value has been published, yet the state is still initial: handling was
    // queued for the main loop and happens when the clock is run. Handling it on the publishing
    // thread would fail the first check.
    std::thread([&] { vm->vuvavi().subState = ContentSubState::NO_INTERNET; }).join();
    EXPECT_EQ(vm->processState.value(), State::initial);
    clock.runUntilIdle();
    EXPECT_EQ(vm->processState.value(), State::noInternet);
}

using dispatch::testing::QueueGate;

TEST_F(EditorVMTest, AResultIsScaledAndEncodedWhileTheMainLoopGoesOn) {
    analyse(fixture("astronaut.png"));
    auto& downloader = imagecache::ImageManager::shared().imageDownloader();
    // The gate holds the queue on which pictures are scaled. If the state moved past effectApplied
    // in spite of it, the scaling must have run elsewhere.
    QueueGate beforeScaling(vm->imageWork);
    vm->didSelectFilter(rowOf("sepia"));
    ASSERT_TRUE(waitForState(State::effectApplied));
    // The download has been handed to the main loop, which passes the picture on.
    ASSERT_TRUE(clock.runUntil([&] { return downloader.currentDownloadCount() == 0 && downloader.heldBytes() == 0; },
                               kWorkGuard));
    clock.runUntilIdle();
    EXPECT_EQ(name(vm->processState.value()), "effectApplied") << "the picture was scaled on the main loop";

    // The second gate is queued before the first is released. It therefore stands behind the
    // scaling but ahead of the encoding, which is queued when the scaling is done, and stops the
    // work exactly between the two.
    QueueGate beforeEncoding(vm->imageWork);
    beforeScaling.release();
    ASSERT_TRUE(waitForState(State::resultImageDownloaded));
    const auto key = vm->history.back().signedUrl;
    ASSERT_TRUE(vm->cachedResultImage(key)) << "a result is found before it is encoded";
    // Sharing pixels shows that the cached picture is the very one on display, not a copy decoded
    // again from a file.
    EXPECT_TRUE(vm->cachedResultImage(key)->sharesPixelsWith(*vm->editedImage.value()));
    // Whatever the cache was given to write has been written; the result was not among it.
    bool flushed = false;
    // Removing a key that holds nothing serves as a marker: its callback comes after the writes
    // the cache was given earlier. Without it, a missing file might just mean a write that is
    // still waiting.
    imagecache::ImageManager::shared().imageCache().removeImage("flush", imagecache::ImageCacheType::disk,
                                                               [&] { flushed = true; });
    ASSERT_TRUE(clock.runUntil([&] { return flushed; }, kWorkGuard));
    EXPECT_FALSE(onDisk(key)) << "the result was encoded on the main loop";
    beforeEncoding.release();
    resultCached();
}

TEST_F(EditorVMTest, TheLastOfThreeQuickChoicesWins) {
    analyse(fixture("astronaut.png"));
    // Sepia, cancelled while its result downloads; then Invert; then None while Invert's result is encoded.
    vm->didSelectFilter(rowOf("sepia"));
    ASSERT_TRUE(waitForState(State::effectApplied));
    // The cancel comes after the service has finished but before the picture is there. A late
    // sepia result must not enter the history or cover the next choice.
    vm->cancelProcessing(false, false);
    vm->didSelectFilter(rowOf("invert"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(name(vm->processState.value()), "resultImageDownloaded");
    // This list records results that were really shown, so sepia must be absent from it. It also
    // outlives the history: the entry for invert is still read from it after None has been chosen.
    ASSERT_EQ(vm->allAppliedsHistory.size(), 1u) << "the cancelled result was recorded";
    EXPECT_EQ(vm->allAppliedsHistory[0].filterId, "invert");
    ASSERT_EQ(vm->history.size(), 2u);
    EXPECT_EQ(vm->history.back(), vm->allAppliedsHistory[0]);
    const auto invert = *vm->editedImage.value();
    EXPECT_TRUE(vm->cachedResultImage(vm->history.back().signedUrl)->sharesPixelsWith(invert));

    QueueGate encoding(vm->imageWork);
    vm->didSelectFilter(0);
    EXPECT_EQ(vm->history.size(), 1u);
    EXPECT_FALSE(vm->editedImage.value()->sharesPixelsWith(invert));
    encoding.release();
    // The encoding of invert has to finish and the main loop has to run dry before the last
    // checks. Otherwise they would pass simply because a late callback had not arrived yet.
    ASSERT_TRUE(clock.runUntil([&] { return onDisk(vm->allAppliedsHistory[0].signedUrl); }, kWorkGuard));
    clock.runUntilIdle();
    EXPECT_FALSE(vm->editedImage.value()->sharesPixelsWith(invert)) << "a late encoding changed the choice";
    EXPECT_EQ(vm->selectedFilterIndex, 0);
}
