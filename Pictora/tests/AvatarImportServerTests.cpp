// The AI avatar imports' models against the local services server program,
// with the bundled settings and the application's launch (the screens' road
// is the dashboard's, in the feature road tests). Selfies picked in the photo
// picker are face-checked into a job prepared here,
// the daily limit is asked of the server, and the animated-video styles come
// from the server's remote values or, before they arrive, from the bundled file.

#include "RoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVM.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVM.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorAITrainedFlow/tests/ImportSupport.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "photos/ImagePickerController.hpp"
#include "vision/FaceDetector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace std::chrono_literals;
using namespace QuorAITrainedFlow;

namespace {

// Drives the import, upload and style models directly, without their screens, against a server
// process each test starts for itself. In the first test picker results go through ImportPhotoVM,
// which leaves its outcome in the shared FaceSwapKeeper's person; UploadPhotoVM then starts a job
// from that person's results, and the daily limit is asked before and after. The second test loads
// the styles once before launch and once after the server's values have arrived. The keepers are
// process-wide, so they are reset around each test. The server has to run before the settings are
// built, because they take its address.
class AvatarImportServerTest : public roadtest::RoadTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    // The base class sets up first; the keepers are then emptied, so people or configuration left
    // by an earlier test cannot leak in.
    void SetUp() override {
        RoadTest::SetUp();
        FaceSwapKeeper::shared().reset();
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
    }
    void TearDown() override {
        FaceSwapKeeper::shared().reset();
        // The first test sets this shared path and SetUp does not clear it, so without this line
        // the next test would start with the avatar path still chosen.
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(std::nullopt);
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
        RoadTest::TearDown();
    }

    // The server program allowing one job of a kind a day.
    std::vector<std::string> serverArguments() {
        auto file = dir_ / "devserver-settings.json";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before its path reaches the server's arguments.
        std::ofstream(file) << R"({"aiServices": {"dailyLimit": 1}})";
        return {"--settings", file.string()};
    }

    // Subscribes to the model, runs start and returns the names of the S states in order, up to
    // the one that last accepts. On a timeout it still returns what was seen, so the caller's
    // comparison shows how far the model got.
    template <class S> std::vector<std::string> awaitStates(QuorVestiroCore::VestiroBaseVM& vm, const std::function<void()>& start,
                                                            const std::function<bool(const S&)>& last) {
        auto names = std::make_shared<std::vector<std::string>>();
        auto done = std::make_shared<bool>(false);
        // States delivered while subscribing are dropped until this flag is set. Otherwise a state
        // left from an earlier call could end the wait before start has run.
        auto live = std::make_shared<bool>(false);
        rx::DisposeBag bag;
        vm.state.sink([=](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
            auto v = dynamic_cast<const S*>(state.get());
            if (!*live || !v)
                return;
            names->push_back(toString(v->kind));
            *done = *done || last(*v);
        }).store(bag);
        *live = true;
        start();
        // EXPECT rather than ASSERT, because googletest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(clock.runUntil([&] { return *done; }));
        return *names;
    }
};

TEST_F(AvatarImportServerTest, PickedSelfiesAreFaceCheckedAndTheServerProgramSaysWhenAStartedJobFilledTheDay) {
    devservertest::RunningDevserver server(serverArguments());
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    importtest::PictureFolder pictures(std::getenv("PICTORA_PHOTO_LIBRARY"));
    pictures.writeAll();
    launch(settings);
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    // The configuration arrives some time after launch, so the clock runs until the session holds
    // it.
    ASSERT_TRUE(clock.runUntil([&] { return session.allPathsConfig.get().has_value(); }));

    // A portrait pack of the server's configuration, for a woman.
    QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::aiAvatar);
    auto& keeper = FaceSwapKeeper::shared();
    keeper.collection = "ai_avatar";
    // The person must be in the keeper before the import, whose results are read back below
    // through firstPerson().
    keeper.people.push_back(std::make_shared<FaceSwapPerson>("female", std::nullopt, std::nullopt, std::nullopt,
                                                             std::map<std::string, gfx::Size>{}));
    auto vm = std::make_shared<ImportPhotoVM>();
    vm->MIN_PHOTO_COUNT = 3;
    vm->MAX_PHOTO_COUNT = 5;

    // The picker lets five of the six pictures be picked, in the order tapped.
    photos::PhotoPickerController picker({vm->MAX_PHOTO_COUNT, {}});
    std::vector<photos::PhotoPickerResult> picked;
    picker.didFinishPicking = [&](photos::PhotoPickerController&, std::vector<photos::PhotoPickerResult> results) {
        picked = std::move(results);
    };
    // Six names are tapped but the picker stops at five, so sideways.jpg, tapped last, is left out
    // of the results.
    const std::vector<std::string> order = {"large.jpg", "two.jpg", "turned.jpg", "none.jpg", "one.jpg", "sideways.jpg"};
    // The picker toggles by position in its listing, which need not follow the tapping order, so
    // each name is searched for in turn.
    for (const auto& name : order)
        for (std::size_t i = 0; i < picker.listedAssets().size(); ++i)
            if (picker.listedAssets()[i].originalFilename == name)
                picker.toggle(i);
    picker.done();
    ASSERT_EQ(picked.size(), 5u);

    vm->selectedPhotoCount = static_cast<int>(picked.size());
    // Any state other than progress ends the wait, so a failed import shows up in the list below
    // instead of running into the timeout.
    auto states = awaitStates<ImportPhotoViewState>(*vm, [&] { vm->importPhotos(picked); },
                                                    [](const ImportPhotoViewState& s) { return s.kind != ImportPhotoViewState::Kind::progress; });
    // One progress for each of the five picked pictures, the refused ones included, then the final
    // state: six in all.
    EXPECT_EQ(states, (std::vector<std::string>{"progress", "progress", "progress", "progress", "progress", "success"}));
    // Of the five in tapped order, the second and fourth are refused; the first, third and fifth
    // stay in that order. The three left just meet MIN_PHOTO_COUNT.
    EXPECT_EQ(vm->idsToDeselect, (std::vector<std::string>{pictures.id("two.jpg"), pictures.id("none.jpg")}));
    auto person = keeper.firstPerson();
    EXPECT_EQ(person->selectedIds,
              (std::vector<std::string>{pictures.id("large.jpg"), pictures.id("turned.jpg"), pictures.id("one.jpg")}));
    // Despite its name, assetWidths holds a whole size, width and height, under the asset's
    // identifier.
    EXPECT_EQ(person->assetWidths.at(pictures.id("turned.jpg")), (gfx::Size{512, 700}));
    for (const auto& asset : photos::PhotoLibrary::shared().pickerImageAssets())
        if (asset.originalFilename == "large.jpg") {
            EXPECT_LT(person->assetWidths.at(asset.localIdentifier).width, asset.pixelWidth) << "its face is brought down to 500 pixels";
        }

    // Asking does not use up the day; the job the creating screen starts does.
    auto limit = [&] {
        // The predicate accepts the first state of this type, so each call normally returns a
        // single name.
        return awaitStates<ImportPhotoViewState>(*vm, [&] { vm->checkDailyLimitVestiro(); },
                                                 [](const ImportPhotoViewState&) { return true; });
    };
    EXPECT_EQ(limit(), std::vector<std::string>{"dailyLimitOk"});
    EXPECT_EQ(limit(), std::vector<std::string>{"dailyLimitOk"});
    auto upload = std::make_shared<UploadPhotoVM>();
    // The upload starts from the picker results the import left with the person, not from the raw
    // list of five.
    upload->pickerResults = person->photoPickerResults;
    std::vector<std::string> uploads;
    rx::DisposeBag bag;
    // These states carry an enum in value and have no kind, so awaitStates does not fit and the
    // names are collected here.
    upload->state.sink([&](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
        if (auto v = dynamic_cast<const QuorVestiroCore::EnumViewState<UploadPhotoViewState>*>(state.get()))
            uploads.push_back(toString(v->value));
    }).store(bag);
    upload->startProcess();
    // Failure ends the wait as well as success; the check after it then prints the states that led
    // there.
    ASSERT_TRUE(clock.runUntil([&] {
        return std::ranges::find(uploads, "imageUploadCompleted") != uploads.end() ||
               std::ranges::find(uploads, "operationFailed") != uploads.end();
    }));
    EXPECT_EQ(uploads.back(), "imageUploadCompleted") << ::testing::PrintToString(uploads);
    // The server was started with a limit of one job a day, so the single job just started turns
    // the same question's answer from Ok to Full.
    EXPECT_EQ(limit(), std::vector<std::string>{"dailyLimitFull"});
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(AvatarImportServerTest, TheStylesComeFromTheBundledFileUntilTheServersValuesArrive) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    auto& keeper = FaceSwapKeeper::shared();
    keeper.people.push_back(std::make_shared<FaceSwapPerson>("male", "black skin", std::nullopt, std::nullopt,
                                                             std::map<std::string, gfx::Size>{}));

    // This model loads before launch, while the session has no server values yet. Launching first
    // could let them arrive and hide the bundled file.
    auto bundled = std::make_shared<SelectStyleVM>();
    bundled->loadSelections();
    ASSERT_TRUE(bundled->selectionsData) << "the application's own catalogue";
    ASSERT_TRUE(bundled->styleList);
    std::vector<std::string> ids;
    for (const auto& style : *bundled->styleList)
        ids.push_back(style.id.value_or(""));
    // The order counts as well as the ids; a style without an id would show here as an empty
    // string.
    EXPECT_EQ(ids, (std::vector<std::string>{"m_wave", "m_desert", "m_city", "m_storm", "m_forest"}));

    launch(settings);
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    ASSERT_TRUE(clock.runUntil([&] { return session.animateDiffSelections.get().has_value(); }));
    // A fresh model is used, since the first one has already loaded its styles from the bundled
    // file.
    auto remote = std::make_shared<SelectStyleVM>();
    remote->loadSelections();
    // The base path lies under this server's own address, which tells the remote values from the
    // bundled ones.
    EXPECT_EQ(remote->itemBaseUrlPath, server.address + "/content/feed/motion/");
    EXPECT_EQ(remote->selectionsData, session.animateDiffSelections.get());
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
