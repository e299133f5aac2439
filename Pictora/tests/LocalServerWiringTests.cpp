// The pieces a user's run is made of, each against the bundled settings file,
// the local services server program and the application's own wiring, as
// `make run` starts them: the jobs' clients, single screens given what comes
// before them, pushes and links. The home road tests go the whole way from the
// dashboard.

#include "AlbumSupport.hpp"
#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Topmost.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "ui/controls/Slider.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Views/HorizontalCollectionView.hpp"
#include "ui/controls/ImageView.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "Pictora/ImageProcess/URLs.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorVestiroCore/Analysis/ZodadeZEV.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorUtils/Security/CryptoUtils.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/FileLocations.hpp"
#include "core/NotificationCenter.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "QuorAnalytics/Push/PushTokenStore.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "net/Reachability.hpp"
#include "net/URLSession.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/ServiceLog.hpp"
#include "ui/NavigationController.hpp"
#include "ui/AlertController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "Pictora/Shell/Launch/LaunchVC.hpp"
#include "services/PushChannel.hpp"
#include "services/ServiceLog.hpp"
#include "ui/AlertController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/NotificationServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

using roadtest::OneInterfaceUp;
using roadtest::Reply;

// Adds nothing to the base fixture; the name gives these tests a suite of their own, and the push
// tests derive from it further down. The tests share one order: the server starts first because
// its address goes into the settings, the settings are loaded next, and the launch follows where a
// test needs the application running.
class LocalServerWiringTest : public roadtest::RoadTest {};

// Gives the state as text, so a failed comparison prints a readable name. An unset state becomes
// "none", which matches none of the names the tests expect.
std::string name(const std::optional<ContentSubState>& state) {
    return state ? std::string(core::toString(*state)) : "none";
}

} // namespace

// Drives the job client without any screen: analysis first, then one filter on the face it found,
// then the result read back from the address the job ends with. No launch is made here; loading
// the settings is enough for the client to work.
TEST_F(LocalServerWiringTest, AFaceFilterJobRunsFromUploadToResultThroughTheBundledSettings) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    startWithBundledSettings(server.address);

    // The editor's job client as it makes one: the configuration, gateway and shell the application set up.
    ZodadeZEV job;
    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    job.startProcess(*photo);
    // Waits until the state is set and is not one of those listed as passing. An unexpected state
    // therefore ends the wait at once, and the name check after it shows which one it was. With
    // {STARTED, ANALYZING, ANALYZING_CONTINUE}, an unset state or ANALYZING keeps waiting and
    // FILTERS_READY returns.
    auto settles = [&](std::initializer_list<ContentSubState> passing) {
        return clock.runUntil([&] {
            auto state = job.subState.value();
            return state && std::find(passing.begin(), passing.end(), *state) == passing.end();
        });
    };
    using enum ContentSubState;
    ASSERT_TRUE(settles({STARTED, ANALYZING, ANALYZING_CONTINUE}));
    ASSERT_EQ(name(job.subState.value()), "FILTERS_READY");
    auto response = job.faceResponse.value();
    // The one-face check comes before front() is taken, and the && chain stops at the first empty
    // optional.
    ASSERT_TRUE(response && response->face_details && response->face_details->size() == 1u);
    const auto& face = response->face_details->front();
    ASSERT_TRUE(response->filtersAll);
    EXPECT_TRUE(GlobalKeeper::shared().correlation_id) << "the application's shell keeps the job";

    // The face and image ids are the ones the analysis returned, so the filter request refers to
    // the photo uploaded above.
    job.applyFilter(face.face_id, "grey", response->image_id);
    // Only STARTED_APPLYING counts as passing, so this relies on applyFilter having moved the
    // state on from FILTERS_READY before it returns. Otherwise the wait would end at once and the
    // next check would see the old state.
    ASSERT_TRUE(settles({STARTED_APPLYING}));
    ASSERT_EQ(name(job.subState.value()), "PROCESS_COMPLETED");
    ASSERT_TRUE(job.finalSignedUrl);
    // Fetches the result over HTTP, which shows that the address the job holds really serves an
    // image.
    auto result = get(*job.finalSignedUrl);
    ASSERT_EQ(result.status, 200);
    auto image = gfx::decodeImage(core::dataFromString(result.body));
    ASSERT_TRUE(image);
    // The face came back grey.
    auto pixels = gfx::upright(*image).bitmap();
    const auto& box = *face.bounding_box;
    // The bounding box is given in fractions of the upright image, so its centre is scaled by the
    // pixel size. With left 0.4 and width 0.2 on a bitmap 500 pixels wide, x is (0.4 + 0.1) * 500
    // = 250.
    auto centre = *pixels.colorAt(static_cast<int>((box.left + box.width / 2) * pixels.width()),
                                  static_cast<int>((box.top + box.height / 2) * pixels.height()));
    // Skin in a colour photo has clearly more red than blue, so nearly equal channels at the
    // middle of the face show that the filter was applied there.
    EXPECT_NEAR(centre.red, centre.blue, 0.05);
    EXPECT_EQ(server.stop(), 0);
}

// Follows the same job through the editor's view model. The editor is made but never put in a
// window, so the test starts the process itself and reads the view model's published values
// instead of views.
TEST_F(LocalServerWiringTest, TheEditorTheCoordinatorMakesAnalysesAPhotoAndAppliesAFilter) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    auto settings = startWithBundledSettings(server.address);
    launch(settings);

    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    auto editor = ScreenCoordinator::makeEditorVC<EditorVC>(*photo, EditorVM::EditorCameFrom::customGallery, false);
    // A reference to the pointer the editor holds, so the editor has to stay alive for the rest of
    // the test.
    const auto& vm = editor->viewModel();
    std::vector<EditorVM::State> states;
    // Subscribed before the process starts. The sink also receives the value current at that
    // moment, which is why the expected list below begins with initial. The subscription is kept
    // in a variable so that it lasts through the run.
    auto recorder = vm->processState.sink([&](const EditorVM::State& s) { states.push_back(s); });
    // What the screen does once its view has loaded.
    vm->startProcess();
    using enum EditorVM::State;
    // Waits for one exact state. If the process ends up elsewhere, the wait runs out and the
    // message gives the number of the state it stopped in.
    ASSERT_TRUE(clock.runUntil([&] { return vm->processState.value() == analysisComplete; }))
        << static_cast<int>(vm->processState.value());
    // Compares the whole sequence, so a skipped, repeated or reordered step fails even though the
    // final state is right.
    EXPECT_EQ(states, (std::vector{initial, preparingPhoto, uploadingPhoto, analyzingPhoto, analysisComplete}));
    ASSERT_FALSE(vm->superCategoryItemModels.value().empty());
    auto filters = vm->visibleFilterItemModels.value();
    // The filter is chosen by its position below, so the list must reach index 1 and that entry
    // must be the grey one.
    ASSERT_GE(filters.size(), 2u);
    ASSERT_EQ(filters[1]->id, "grey");

    vm->didSelectFilter(1);
    ASSERT_TRUE(clock.runUntil([&] { return vm->processState.value() == resultImageDownloaded; }))
        << static_cast<int>(vm->processState.value());
    // One applied filter leaves two history entries: the starting picture and the grey result. One
    // step can be undone, hence the count text "1".
    ASSERT_EQ(vm->history.size(), 2u);
    EXPECT_EQ(vm->history.back().filterId, "grey");
    EXPECT_EQ(vm->undoButtonCountText.value(), std::optional<std::string>("1"));
    // The face came back grey.
    auto shown = gfx::upright(*vm->editedImage.value()).bitmap();
    const auto& box = *vm->faceDetails->front().bounding_box;
    auto centre = *shown.colorAt(static_cast<int>((box.left + box.width / 2) * shown.width()),
                                 static_cast<int>((box.top + box.height / 2) * shown.height()));
    EXPECT_NEAR(centre.red, centre.blue, 0.05);
    EXPECT_EQ(server.stop(), 0);
}

// Checks what the launch itself brings in from the server, then reads the push token back through
// the server's own document address instead of trusting the application's state.
TEST_F(LocalServerWiringTest, TheProductionLaunchWiringReachesTheServerProgram) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    auto settings = startWithBundledSettings(server.address);
    launch(settings);

    // The country code and the loaded flag are checked without waiting, so both answers must have
    // been taken in by the time launch returns.
    auto& gateway = QuorAnalytics::AnalyticsManager::shared();
    // The server's application configuration and remote configuration arrived.
    EXPECT_EQ(gateway.countryCode.value(), "US");
    EXPECT_TRUE(QuorAnalytics::RemoteConfigManager::shared().isDataLoaded.value());
    // The push token reached the server's document store under the user's id.
    auto token = gateway.pushToken();
    ASSERT_TRUE(token);
    // The token is stored some time after the launch. The update date appears once that is done,
    // and reading the document before then could find nothing.
    ASSERT_TRUE(clock.runUntil([&] { return gateway.pushTokenStore().tokenUpdateDate.get().has_value(); }));
    auto document = get(settings.server + "/documents/fcmTokens/" + gateway.userId());
    ASSERT_EQ(document.status, 200) << document.body;
    // Parsing is checked before the lookup, so an answer that is not JSON fails here and not
    // inside the field access.
    auto stored = core::parseJson(document.body);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["fields"]["pushToken"], *token);
    EXPECT_EQ(server.stop(), 0);
}

// Checks that one launch sets up the AI core and that its session keeper is filled from the
// server, then that the home feed's links into the AI part are understood.
TEST_F(LocalServerWiringTest, TheLaunchStartsTheAICoreWithTheServersRemoteValues) {
    // The keeper and the core are shared by the whole process. Both are cleared first, so that the
    // checks below can only be met by this launch and not by what an earlier test left behind.
    QuorVestiroCore::VestiroSessionKeeper::resetShared();
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    launch(settings);

    auto& core = QuorVestiroCore::QuorVestiroCore::shared();
    EXPECT_TRUE(core.isInitialized());
    ASSERT_TRUE(core.config());
    EXPECT_EQ(core.config()->app_title, "Pictora");
    auto& keeper = QuorVestiroCore::VestiroSessionKeeper::shared();
    EXPECT_FALSE(keeper.isRealVestiroApp.get());
    // The session keeper took the server program's values after the launch fetch.
    ASSERT_TRUE(clock.runUntil([&] { return keeper.feedItemsV2Data.get().has_value(); }));
    auto paths = keeper.allPathsConfig.get();
    ASSERT_TRUE(paths);
    // The path holds the address of this run's server, which shows that the value came from the
    // server and not from a bundled default.
    EXPECT_EQ(paths->baseUrl, server.address + "/ai/content/paths/");
    EXPECT_EQ(keeper.feedItemsV2Data.get()->baseUrl, server.address + "/ai/content/feed/");
    EXPECT_TRUE(keeper.animateDiffSelections.get());
    EXPECT_TRUE(keeper.exportPromotion.get());
    EXPECT_TRUE(keeper.ai_effects_data.get());
    ASSERT_TRUE(keeper.custom_prompt_config.get());
    EXPECT_TRUE(keeper.custom_prompt_config.get()->visible);
    // The push token reaches the AI events service's user devices a second later.
    ASSERT_TRUE(clock.runUntil([] { return QuorAnalytics::AnalyticsManager::shared().pushToken().has_value(); }));
    // Called once the token is known to exist. The clock is then moved 1.1 seconds, just past the
    // one-second delay, because the test's clock does not pass that delay by itself.
    keeper.sendPushTokenIfNeeded();
    clock.advance(1.1);
    EXPECT_TRUE(clock.runUntil([&] { return keeper.fmcTokenSent.get(); }));

    // The home feed's AI items carry AI links.
    auto& helper = RemoteConfigHelper::shared();
    helper.loadHomeFeed();
    // The feed is read right after loadHomeFeed, so the call has to finish its work before it
    // returns.
    ASSERT_TRUE(helper.homeFeedData && helper.homeFeedData->sections);
    // Collects the AI path of each feed item that has one. Items without a link or without an AI
    // part are passed over, and a section without items counts as an empty list.
    std::vector<QuorVestiroCore::VestiroPathType> aiPaths;
    for (const auto& section : *helper.homeFeedData->sections)
        for (const auto& item : section.items.value_or(std::vector<PictoraFeedItem>{}))
            if (item.deeplink && item.deeplink->vestiro && item.deeplink->vestiro->path)
                aiPaths.push_back(*item.deeplink->vestiro->path);
    // Asks only that both kinds occur somewhere in the feed; their place and number are free to
    // change with the settings.
    EXPECT_NE(std::ranges::find(aiPaths, QuorVestiroCore::VestiroPathType::aiEffect), aiPaths.end());
    EXPECT_NE(std::ranges::find(aiPaths, QuorVestiroCore::VestiroPathType::aiAvatar), aiPaths.end());
    EXPECT_EQ(server.stop(), 0);
    // Leaves a fresh keeper behind, so later tests do not see addresses of a server that has
    // stopped.
    QuorVestiroCore::VestiroSessionKeeper::resetShared();
}

// Uses the feedback service directly, without launching the application. The host comes from the
// URL the settings put in place, which is checked first.
TEST_F(LocalServerWiringTest, FeedbackGoesToTheConfiguredFeedbackHost) {
    devservertest::RunningDevserver server;
    startWithBundledSettings(server.address);
    EXPECT_EQ(toString(URLs::cartoonApi), server.address);

    QuorvaneService service(std::make_shared<QuorUtils::NetworkManager>(QuorUtils::makeDefaultSession(), 2));
    // Sends one feedback form and returns the HTTP status. It gives -1 when the request ended
    // without a response and 0 when no answer came before the wait ran out, so neither can pass
    // for 200 or 400.
    auto send = [&](const std::string& text) {
        FeedbackParams params{.appVersion = "1.0.0", .package = std::nullopt, .device = "Desktop",
                              .language = "en", .osVersion = "6.1", .platform = "ios",
                              .timestamp = "2024-01-02T03:04:05Z", .feedback = text};
        std::optional<int> status;
        service.networkManager()->send(QuorvaneAPI::feedback(params, toString(URLs::cartoonApi)), [&](auto outcome) {
            int code = outcome && outcome->response ? outcome->response->statusCode : -1;
            // Moves the result to the main queue, which runUntil works through, so the status is
            // written and read in one place and needs no lock.
            dispatch::DispatchQueue::main().async([&status, code] { status = code; });
        });
        clock.runUntil([&] { return status.has_value(); });
        return status.value_or(0);
    };
    EXPECT_EQ(send("Lovely filters & more, please"), 200);
    // The server read the form: without its text the feedback is refused.
    EXPECT_EQ(send(""), 400);
}

// A signing key in the settings signs the application's REST requests; the
// in-process server shows what arrived.
TEST_F(LocalServerWiringTest, ASigningKeyInTheSettingsSignsTheApplicationsRequests) {
    devserver::Server server;
    auto analytics = std::make_shared<devserver::AnalyticsServices>();
    // The service is registered before the launch, because the configuration request arrives
    // during it.
    server.registerService(analytics);
    // A made-up key of 32 characters. Its bytes are used as they are for decrypting below, so its
    // length matters.
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The callback adds the key to the bundled settings, and the next check shows that it reached
    // the shared helper before any request was sent.
    auto settings = startWithBundledSettings(server.url(), [&](core::Json& json) { json["requestSigningKey"] = key; });
    EXPECT_EQ(QuorUtils::QRVUtils::shared().apiKey(), key);
    // Taken before the launch and cut to whole seconds, so a time stamped during the launch cannot
    // come out smaller.
    auto before = static_cast<long long>(core::Date::now().timeIntervalSince1970());
    launch(settings);

    auto requests = server.requests();
    // Picks the first request for the application's configuration. The launch may send others, and
    // their order does not matter here.
    auto config = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.path == devserver::AnalyticsServices::kAppConfigPath;
    });
    ASSERT_NE(config, requests.end());
    auto header = config->headers.get("x-api-secret");
    ASSERT_TRUE(header) << "the start-up's configuration request carries the signature";
    auto bytes = core::base64Decoded(*header);
    ASSERT_TRUE(bytes);
    // The header holds 16 bytes of initialisation vector followed by 32 sealed bytes, 48 together.
    // The split on the next line depends on this size having been checked.
    ASSERT_EQ(bytes->size(), 48u);
    core::Data iv(bytes->begin(), bytes->begin() + 16), sealed(bytes->begin() + 16, bytes->end());
    auto message = QuorUtils::CryptoUtils::decrypt(core::dataFromString(key), iv, sealed);
    ASSERT_TRUE(message);
    auto text = core::stringFromData(*message);
    // The clear text is the bundle identifier, a colon and the time in seconds. Checking the
    // prefix first makes the cut below valid: for an identifier of 11 characters, the number
    // starts at index 12.
    ASSERT_TRUE(text.starts_with(settings.bundleIdentifier + ":")) << text;
    auto sent = std::stoll(text.substr(settings.bundleIdentifier.size() + 1));
    // The signed time must fall between the moment before the launch and 60 seconds later. This
    // allows for a slow start but refuses a fixed or stale time.
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, before + 60);
    server.stop();
}

// Goes from the access prompt to the stored file. Nothing presses a save button: showing the share
// screen with an edited picture is what starts the save.
TEST_F(LocalServerWiringTest, TheShareScreenSavesTheEditedPhotoIntoThePhotoLibrary) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    // The library in the folder the environment names, as at the program's start.
    photos::PhotoLibrary::resetShared();
    launch(settings);
    auto library = photos::PhotoLibrary::shared().folder();
    // The folder may not exist yet in the test's surroundings, and the saved file needs it.
    std::filesystem::create_directories(library);
    // Time moves on the test's clock while the main loop works.
    auto until = [&](const std::function<bool()>& done) {
        // At most 300 steps of 0.1 seconds, so 30 seconds on the test's clock, with up to 20 ms in
        // each step for the main loop to work. The condition is asked several times per step and
        // once more at the end, so it must be cheap and safe to repeat.
        for (int step = 0; step < 300 && !done(); ++step) {
            clock.advance(0.1);
            clock.runUntil(done, 20ms);
        }
        return done();
    };

    // A blank controller at the bottom gives the share screen a stack to be pushed on, in the
    // place of the editor.
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    // The album asks for the library first; the application's own prompt takes the answer.
    std::optional<photos::AuthorizationStatus> granted;
    photos::PhotoLibrary::shared().requestAuthorization(photos::AccessLevel::readWrite,
                                                        [&](auto status) { granted = status; });
    std::shared_ptr<ui::AlertController> question;
    // The condition also stores what it finds. The cast gives null for any other screen on top, so
    // the wait goes on until an alert is there, and the pointer is then ready for use.
    ASSERT_TRUE(until([&] {
        question = std::dynamic_pointer_cast<ui::AlertController>(QuorUtils::topViewController(navigation));
        return question != nullptr;
    }));
    auto allow = question->buttonFor("Allow Access to All Photos");
    ASSERT_TRUE(allow);
    allow->sendActions(ui::ControlEvent::touchUpInside);
    // The answer arrives after the button's action and not within it, so it has to be waited for.
    ASSERT_TRUE(until([&] { return granted.has_value(); }));
    EXPECT_EQ(*granted, photos::AuthorizationStatus::authorized);

    // The editor's hand-over, through the screen registry the wiring filled.
    auto screen = std::dynamic_pointer_cast<ShareFullVC>(ui::Storyboard::instantiate("ShareFullVC", "ShareFullVC"));
    ASSERT_TRUE(screen);
    auto data = std::make_shared<ShareFullViewModelData>();
    auto edited = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(edited);
    // Everything the share screen needs is put into its view model before the push, because the
    // screen begins to work with it once it is shown.
    data->image = *edited;
    data->cameFrom = EditorCameFrom::feed;
    data->isThereUnsavedChanges = true;
    data->appliedActionsList = std::vector<AppliedAction>{};
    screen->viewModel()->setup(data);
    navigation->pushViewController(screen, true);

    // The asset id is set when the library has taken the picture, so it marks the end of the save
    // and leads to the file.
    ASSERT_TRUE(until([&] { return screen->viewModel()->assetID.has_value(); }));
    auto file = photos::PhotoLibrary::shared().fileOf(*screen->viewModel()->assetID);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), library);
    auto saved = gfx::loadImage(*file);
    ASSERT_TRUE(saved);
    // Equal sizes show that the picture was saved without being scaled.
    EXPECT_EQ(saved->size(), edited->size());
    // The status view belongs to the screen all along. Having a window is what tells that it is
    // really being shown.
    ASSERT_TRUE(until([&] { return screen->tempSavingStatusView->window() != nullptr; }));
    EXPECT_EQ(screen->tempSavingStatusView->descriptionLabel->text(), "Saved to device!");
    // After the feedback the store's review request is recorded by the local stand-in.
    ASSERT_TRUE(until([&] { return !services::ServiceLog::read("storeReview").empty(); }));
    // The wait above ends with the first entry; this makes sure that one save asks for one review
    // and not for several.
    EXPECT_EQ(services::ServiceLog::read("storeReview").size(), 1u);
    EXPECT_TRUE(GlobalKeeper::shared().firstSave);
    EXPECT_EQ(server.stop(), 0);
}

// The album as the dashboard opens it, over a photo folder the test makes, with the
// application's own access prompt: the face photos come up and a pick reaches the editor.
TEST_F(LocalServerWiringTest, TheAlbumAsksThroughTheApplicationsPromptFindsFacesAndHandsOverAPick) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    albumtest::PhotoFolder folder{dir_ / "Pictures"};
    std::filesystem::create_directories(folder.folder);
    folder.fill();
    // The variable is set before the shared library is dropped, so the library made next finds
    // this folder. Both steps come before the launch, which may be the first to use it.
    setenv("PICTORA_PHOTO_LIBRARY", folder.folder.c_str(), 1);
    photos::PhotoLibrary::resetShared();
    // Declared outside the callback because the editor maker below writes into it by reference.
    // The maker is therefore removed again before the test ends.
    std::vector<std::pair<gfx::Size, EditorCameFrom>> handed;
    launch(settings);
    // After the launch, which registers the real editor in the album's hands.
    AlbumVC::setEditorMaker([&](const gfx::Image& image, EditorCameFrom from, bool) {
        handed.push_back({{double(image.bitmap().width()), double(image.bitmap().height())}, from});
        // A blank controller takes the editor's place, so the pick can be followed without
        // starting an analysis.
        return std::make_shared<ui::ViewController>();
    });
    // The dashboard's place: a screen the album is pushed over.
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    auto album = std::dynamic_pointer_cast<AlbumVC>(ui::Storyboard::instantiate("AlbumVC", "AlbumVC"));
    ASSERT_TRUE(album);
    navigation->pushViewController(album, false);
    clock.advance(0.5);
    // Access has not been granted yet, so the album shows its request for permission instead of
    // photos.
    EXPECT_FALSE(album->permissionContainerView->isHidden());

    // Allow: the application's alert asks; the user allows every photo.
    album->allowBtn->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<ui::AlertController> prompt;
    // Each poll also moves the clock by 0.1 seconds. Delayed work and animations run on that
    // clock, so waiting without moving it could leave the prompt unshown.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        prompt = std::dynamic_pointer_cast<ui::AlertController>(album->presentedViewController());
        return prompt != nullptr;
    }));
    auto allowAll = prompt->buttonFor("Allow Access to All Photos");
    ASSERT_TRUE(allowAll);
    allowAll->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return album->viewModel()->resultAssetsToDraw.size() == 3u;
    }));
    EXPECT_EQ(photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::readWrite),
              photos::AuthorizationStatus::authorized);

    // Calls the selection handler directly, as the collection view would after a tap on its first
    // cell.
    album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return !handed.empty();
    }));
    // The album hands a photo over with its shorter side at 1600 pixels. Taking the smaller of the
    // two sides makes the check hold for both upright and wide photos.
    EXPECT_EQ(std::min(handed.front().first.width, handed.front().first.height), 1600);
    EXPECT_EQ(handed.front().second, EditorCameFrom::customGallery);
    EXPECT_EQ(navigation->viewControllers().back().get(), navigation->topViewController().get());
    // The screen on top is no longer the album, so the controller returned by the maker was pushed
    // over it.
    EXPECT_NE(navigation->topViewController(), album);
    // The maker refers to a local list and must not outlive this test. The library is dropped only
    // after the variable is gone, so the next one is not made for this test's folder.
    AlbumVC::setEditorMaker(nullptr);
    unsetenv("PICTORA_PHOTO_LIBRARY");
    photos::PhotoLibrary::resetShared();
    EXPECT_EQ(server.stop(), 0);
}

// Face tune as a user reaches it: the album opened for reshaping over a photo
// folder, a portrait picked, the reshape screen the application registered,
// a drag of the slider, and save to the share screen, which writes the photo.
TEST_F(LocalServerWiringTest, APickedPortraitIsReshapedAndSavedThroughTheApplicationsWiring) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    const auto folder = dir_ / "Pictures";
    std::filesystem::create_directories(folder);
    {
        auto face = gfx::loadImage(albumtest::fixture("astronaut.png"));
        ASSERT_TRUE(face);
        // The head and shoulders, as a selfie frames them.
        auto head = gfx::croppedPixels(gfx::upright(*face), {72, 0, 310, 310});
        ASSERT_TRUE(head);
        // The crop of 310 by 310 pixels is enlarged to 1800 by 1800. That is more than the 1600
        // the album hands over, so the width checked at the end shows that the photo was scaled on
        // its way.
        albumtest::writeJpeg(folder / "selfie.jpg", gfx::resampled(*head, 1800, 1800));
    }
    setenv("PICTORA_PHOTO_LIBRARY", folder.c_str(), 1);
    photos::PhotoLibrary::resetShared();
    // The tool catalogue is shared by the process. Dropping it makes sure that the wait below sees
    // this launch load it.
    TuneToolManager::resetShared();
    launch(settings);
    ASSERT_TRUE(clock.runUntil([] { return TuneToolManager::shared().categories().has_value(); }))
        << "the launch loads the catalogue";

    auto& window = *delegate_->window;
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window.setRootViewController(navigation);
    window.makeKeyAndVisible();
    // Moves the test's clock in steps of 0.05 seconds until the condition holds: 600 steps make 30
    // seconds and 1200 make 60. The layout is brought up to date after each step, so frames read
    // or touched afterwards are current.
    auto advance = [&](const std::function<bool()>& done, int steps = 600) {
        for (int step = 0; step < steps && !done(); ++step) {
            clock.advance(0.05);
            clock.runUntil(done, 30ms);
            window.layoutIfNeeded();
        }
        return done();
    };
    // Touches go in through the window, as the platform delivers them.
    std::shared_ptr<ui::Touch> finger;
    // Sends one phase of a single finger to the window, then lets the main loop finish and lays
    // out again, so each phase is fully handled before the next one comes.
    auto touch = [&](ui::TouchPhase phase, gfx::Point point) {
        // A new touch starts with equal current and previous positions, so it carries no movement.
        // Later phases keep the same object, and this is how the receiver knows that it is still
        // the same finger.
        if (phase == ui::TouchPhase::began || !finger) {
            finger = std::make_shared<ui::Touch>();
            finger->windowLocation = finger->previousWindowLocation = point;
        }
        // The old position is saved before the new one is written. After a start at x = 100 and a
        // move to 140, previous is 100 and current is 140, which gives a movement of 40.
        finger->previousWindowLocation = finger->windowLocation;
        finger->windowLocation = point;
        finger->phase = phase;
        ui::Event event;
        event.allTouches = {finger};
        event.timestamp = dispatch::uptime();
        finger->timestamp = event.timestamp;
        window.sendEvent(event);
        clock.runUntilIdle();
        window.layoutIfNeeded();
    };
    auto tap = [&](const ui::View& view) {
        // The middle is worked out in window coordinates once, before the first phase. Both phases
        // then hit the same point even if the press changes the layout.
        const gfx::Rect frame = view.convert(view.bounds(), nullptr);
        touch(ui::TouchPhase::began, {frame.midX(), frame.midY()});
        touch(ui::TouchPhase::ended, {frame.midX(), frame.midY()});
    };

    auto album = std::dynamic_pointer_cast<AlbumVC>(ui::Storyboard::instantiate("AlbumVC", "AlbumVC"));
    ASSERT_TRUE(album);
    // Set before the album is shown. It makes a pick lead to the reshape screen instead of the
    // editor.
    album->forReshape = true;
    navigation->pushViewController(album, false);
    clock.advance(0.5);
    album->allowBtn->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<ui::AlertController> prompt;
    ASSERT_TRUE(advance([&] {
        prompt = std::dynamic_pointer_cast<ui::AlertController>(album->presentedViewController());
        return prompt != nullptr;
    }));
    prompt->buttonFor("Allow Access to All Photos")->sendActions(ui::ControlEvent::touchUpInside);
    // The folder holds a single photo, so one entry means that the face search has finished and
    // accepted it.
    ASSERT_TRUE(advance([&] { return album->viewModel()->resultAssetsToDraw.size() == 1u; }, 1200));
    album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));

    std::shared_ptr<ReshapeVC> screen;
    // Being on top is not enough: the face must have been found and the tools must be visible at
    // full opacity. Touches sent while they are still fading in might not reach the slider.
    ASSERT_TRUE(advance([&] {
        screen = std::dynamic_pointer_cast<ReshapeVC>(navigation->topViewController());
        return screen && screen->hasFace() && !screen->toolContainer->isHidden() && screen->toolContainer->alpha() == 1;
    }, 1200));
    EXPECT_EQ(screen->viewModel()->faceRects.size(), 1u);

    // A drag of the eye size to the right end.
    const gfx::Rect track = screen->slider->convert(screen->slider->bounds(), nullptr);
    const double y = track.midY();
    // The drag starts in the middle of the slider, passes a point 40 further right and ends at the
    // edge. The step between makes it a moving finger and not a jump from press to release.
    touch(ui::TouchPhase::began, {track.midX(), y});
    touch(ui::TouchPhase::moved, {track.midX() + 40, y});
    touch(ui::TouchPhase::moved, {track.maxX(), y});
    touch(ui::TouchPhase::ended, {track.maxX(), y});
    // The condition never holds, so this simply lets 6 steps of 0.05 seconds pass, 0.3 seconds in
    // all. The result is left unused on purpose.
    advance([] { return false; }, 6);
    // The right end of the slider stands for the tool's value 100, and it must have reached the
    // deform manager and not only the control.
    EXPECT_EQ(screen->deformManager->getValue(Sculptmesh::DeformTool::eyeSize), 100);
    EXPECT_TRUE(screen->viewModel()->faceTools[0][0].isChanged);

    tap(*screen->saveButton()->customView);
    std::shared_ptr<ShareFullVC> share;
    // Waits for both the share screen on top and its finished save, since the asset id is still
    // empty when the screen first appears.
    ASSERT_TRUE(advance([&] {
        share = std::dynamic_pointer_cast<ShareFullVC>(navigation->topViewController());
        return share && share->viewModel()->assetID.has_value();
    }, 1200));
    auto file = photos::PhotoLibrary::shared().fileOf(*share->viewModel()->assetID);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), folder);
    auto saved = gfx::loadImage(*file);
    ASSERT_TRUE(saved);
    // The 1800 pixel photo was brought down to 1600 when it was picked, and reshaping and saving
    // kept that width.
    EXPECT_EQ(saved->pixelWidth(), 1600);
    EXPECT_EQ(share->viewModel()->eventParams.at("flow"), "reshape");
    // The album below sees the saved photo come in and sorts it among the face photos.
    EXPECT_TRUE(advance([&] { return album->viewModel()->resultAssetsToDraw.size() == 2u; }, 1200));
    // The variable, the photo library and the tool catalogue all belong to the whole process, so
    // they are put back for the tests that follow.
    unsetenv("PICTORA_PHOTO_LIBRARY");
    photos::PhotoLibrary::resetShared();
    TuneToolManager::resetShared();
    EXPECT_EQ(server.stop(), 0);
}

// Joins the album and the real editor: the pick, the one consent question, the analysis and a
// filter chosen from the list. Here the editor's views are live, so the waits look at the screen
// as well as the view model.
TEST_F(LocalServerWiringTest, AnAlbumPickOpensTheEditorWhichAsksOnceAnalysesAndShowsAFilterResult) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    albumtest::PhotoFolder folder{dir_ / "Pictures"};
    std::filesystem::create_directories(folder.folder);
    folder.fill();
    setenv("PICTORA_PHOTO_LIBRARY", folder.folder.c_str(), 1);
    photos::PhotoLibrary::resetShared();
    // Stores the permission as though it had been given in an earlier run, so the album goes
    // straight to the photos and no access prompt gets in the way. It has to be there before the
    // launch.
    core::UserDefaults::standard().set("photos.authorization.readWrite",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    launch(settings);
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    auto album = std::dynamic_pointer_cast<AlbumVC>(ui::Storyboard::instantiate("AlbumVC", "AlbumVC"));
    ASSERT_TRUE(album);
    navigation->pushViewController(album, false);
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return !album->viewModel()->resultAssetsToDraw.empty();
    }));

    // The pick goes to the editor the application registered.
    album->didSelectItem(*album->faceCollectionView, ui::IndexPath::forItem(0, 0));
    std::shared_ptr<EditorVC> editor;
    // The editor counts as ready when it presents something over itself. That is the consent
    // question, and the analysis is only awaited after it has been answered.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController());
        return editor && editor->presentedViewController();
    }));
    // Consent, once: its first button agrees.
    auto agree = roadtest::buttonTagged(*editor->presentedViewController()->view(), 0);
    ASSERT_TRUE(agree);
    agree->sendActions(ui::ControlEvent::touchUpInside);
    const auto& vm = editor->viewModel();
    // The analysis can be complete before the screen has caught up. The progress view must be gone
    // and the list must hold more than one item, because item 1 is chosen below.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return vm->processState.value() == EditorVM::State::analysisComplete && editor->progressView->isHidden() &&
               editor->filterCollectionView->numberOfItems(0) > 1;
    }));
    EXPECT_TRUE(GlobalKeeper::shared().cloudPermission);

    // A filter tapped in the list is applied and its result shown.
    const auto grey = ui::IndexPath::forItem(1, 0);
    // Ties the position to the filter meant, so a changed order in the list fails here and not in
    // the colour check.
    ASSERT_EQ(vm->visibleFilterItemModels.value()[1]->id, "grey");
    clock.advance(0.5);
    // Asks for leave before selecting, in the order a collection view uses. A screen that is still
    // busy could refuse, and the selection would then not be a user's.
    ASSERT_TRUE(editor->shouldSelectItem(*editor->filterCollectionView, grey));
    editor->didSelectItem(*editor->filterCollectionView, grey);
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return vm->processState.value() == EditorVM::State::resultImageDownloaded && editor->progressView->isHidden();
    }));
    // Takes the picture from the image view on the screen, so the check also covers the way from
    // the view model to the display.
    auto shown = gfx::upright(editor->imageHolderView->imageView->image().bitmap()).bitmap();
    const auto& box = *vm->faceDetails->front().bounding_box;
    auto centre = *shown.colorAt(static_cast<int>((box.left + box.width / 2) * shown.width()),
                                 static_cast<int>((box.top + box.height / 2) * shown.height()));
    EXPECT_NEAR(centre.red, centre.blue, 0.05);
    // The grey cell is the only one marked, so the selection shown agrees with the filter that was
    // applied.
    EXPECT_EQ(editor->selectedFilterCells, std::vector{grey});
    unsetenv("PICTORA_PHOTO_LIBRARY");
    photos::PhotoLibrary::resetShared();
    EXPECT_EQ(server.stop(), 0);
}

namespace {

// A JSON POST to the server program; the answer's status and body.
Reply postJSON(LocalServerWiringTest& test, const std::string& url, const core::Json& body);

// The desktop's notification service on a session bus of the test's own,
// which the application reaches as the session bus.
class PrivateDesktop {
public:
    // The service connects to the bus made just before it. Members are built in the order they are
    // declared, so bus has to stay above service.
    PrivateDesktop() : service(bus.address()) {
        // Keeps the former address so that it can be restored. An empty saved_ means that the
        // variable was not set at all, which is not the same as being set to nothing.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            saved_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }
    // The notification centre is reset first, while the private bus and its service still exist;
    // the members are destroyed only after this body has run.
    ~PrivateDesktop() {
        ui::UserNotificationCenter::reset();
        // Restores the former address, or removes the variable when there was none before.
        saved_ ? setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ui::testing::PrivateSessionBus bus;
    ui::testing::FakeNotificationServer service;

private:
    std::optional<std::string> saved_;
};

} // namespace

// Adds a launch with a visible window and the registration for pushes. The using line makes the
// inherited fetch public, because the free function postJSON has to call it from outside the
// class.
class LocalServerPushWiringTest : public LocalServerWiringTest {
public:
    using LocalServerWiringTest::fetch;

protected:
    // The launch as the program makes it, with the main storyboard's first screen shown.
    void launchWithWindow(const Settings& settings) {
        // The onboarding ran before, so no first-run onboarding covers the root's stack.
        GlobalKeeper::shared().showOnboarding = true;
        // The flag is set in the running keeper and in the stored defaults, so the answer is the
        // same whichever of the two is read.
        core::UserDefaults::standard().set("showOnboarding", true);
        launch(settings);
        delegate_->window->setRootViewController(makeMainRoot());
        delegate_->window->makeKeyAndVisible();
        delegate_->window->layoutIfNeeded();
    }
    // Registers for pushed messages as an allowed application does: the device token comes back.
    std::string registerForPushes() {
        // Expects the notification permission to be granted already. It answers no dialog, so
        // without the permission the wait below would run out.
        GlobalKeeper::shared().requestPushPermission();
        auto channel = services::PushChannel::shared();
        // An EXPECT and not an ASSERT, since the latter returns without a value and cannot be used
        // in a function that returns a string. If no token came, the empty string fails the
        // caller's length check.
        EXPECT_TRUE(clock.runUntil([&] { return ui::Application::shared().isRegisteredForRemoteNotifications(); }));
        return channel->deviceToken().value_or("");
    }
};

namespace {
// Defined after the class because the cast needs the complete type. The cast is not checked at run
// time, so only tests of the push fixture may pass themselves in.
Reply postJSON(LocalServerWiringTest& test, const std::string& url, const core::Json& body) {
    net::URLRequest request(core::URL::parse(url));
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.httpBody = core::dataFromString(body.dump());
    return static_cast<LocalServerPushWiringTest&>(test).fetch(std::move(request));
}
} // namespace

// Follows two messages, one with the application in front and one with it in the background, and
// then a click on the second. Each message carries two links, and the router's values tell which
// of them was used.
TEST_F(LocalServerPushWiringTest, APushedMessageShowsOnTheDesktopAndItsClickRoutesItsLink) {
    // Made first, so the application finds the private bus when it connects. As the first local it
    // is also destroyed last, after the server.
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.service.isReady()) << "no private session bus";
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    launchWithWindow(settings);
    // Granted directly, so registering brings up no dialog; the dialog has a test of its own.
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::authorized);
    auto token = registerForPushes();
    // The token is written as 64 characters for 32 bytes, two for each, which agrees with the byte
    // count looked for in the log below.
    ASSERT_EQ(token.size(), 64u);
    // The device token went to the push-messaging service.
    auto logged = services::ServiceLog::read("pushMessaging");
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const core::Json& e) {
        return e.value("call", std::string()) == "setAPNSToken" && e.value("bytes", 0) == 32;
    }));

    const std::string scheme = settings.bundleIdentifier + "://";
    // Builds a payload whose two links differ in their "from" value. For "front" these are
    // "received-front", followed when the message arrives, and "front", followed when it is
    // clicked.
    auto message = [&](const std::string& title, const std::string& from) {
        return core::Json{{"aps", {{"alert", {{"title", title}, {"body", "Your photo is ready"}}}, {"sound", "default"}}},
                          {"notificationDeeplink", scheme + "pictora?from=received-" + from},
                          {"link", scheme + "pictora?from=" + from + "&id=42"}};
    };

    // In the foreground: a banner in the window.
    auto sent = postJSON(*this, server.address + "/push/send", {{"deviceToken", token}, {"payload", message("Ready", "front")}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    ASSERT_TRUE(clock.runUntil([] { return ui::UserNotificationCenter::current().banner() != nullptr; }));
    EXPECT_EQ(ui::UserNotificationCenter::current().bannerNotification()->content.title, "Ready");
    // The arrival alone has routed the first link, without any tap. Nothing has gone to the
    // desktop, because a message in the foreground stays within the window.
    EXPECT_EQ(DeeplinkRouter::shared().from, "received-front");
    EXPECT_TRUE(desktop.service.calls().empty());

    // In the background: on the desktop.
    auto root = std::dynamic_pointer_cast<ui::NavigationController>(delegate_->window->rootViewController());
    ASSERT_TRUE(root);
    // Holding the old screen keeps it alive, so the comparison after the click cannot be fooled by
    // a new screen at the same address in memory.
    auto launchScreen = root->viewControllers().front();
    // Comes before the second message is sent, since the state at arrival decides between banner
    // and desktop.
    core::lifecycle::enterBackground();
    sent = postJSON(*this, server.address + "/push/send", {{"deviceToken", token}, {"payload", message("Done", "back")}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    ASSERT_TRUE(clock.runUntil([&] { return !desktop.service.calls().empty(); }));
    // A copy of the first call. Its id is what the click below refers to.
    auto shown = desktop.service.calls().front();
    EXPECT_EQ(shown.summary, "Done");
    EXPECT_EQ(shown.body, "Your photo is ready");
    EXPECT_EQ(shown.appName, settings.displayName);
    // The payload's "default" sound is passed on under the desktop's own sound name.
    EXPECT_EQ(shown.soundName, "message-new-instant");
    EXPECT_EQ(shown.desktopEntry, settings.bundleIdentifier);
    EXPECT_EQ(DeeplinkRouter::shared().from, "received-back");
    EXPECT_EQ(services::PushMessaging::shared()->receivedMessages().size(), 2u);

    // The click: the link is routed while the application comes back, and a new launch screen takes the root.
    desktop.service.invokeAction(shown.id);
    // The value changes from "received-back" to "back", which shows that the click followed the
    // message's other link.
    ASSERT_TRUE(clock.runUntil([] { return DeeplinkRouter::shared().from == std::optional<std::string>("back"); }));
    EXPECT_EQ(DeeplinkRouter::shared().id, "42");
    EXPECT_FALSE(DeeplinkRouter::shared().aiShowResultDeeplinked) << "the tap came from the background";
    // The link is routed before the return to the front is complete, so the remaining work is run
    // out before the state and the screens are checked.
    clock.runUntilIdle();
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::active);
    // The stack holds one screen, and it is a launch screen other than the one before: the root
    // was replaced and nothing was pushed on top of it.
    ASSERT_EQ(root->viewControllers().size(), 1u);
    EXPECT_NE(root->viewControllers().front(), launchScreen);
    EXPECT_TRUE(std::dynamic_pointer_cast<LaunchVC>(root->viewControllers().front()));
    EXPECT_EQ(server.stop(), 0);
}

// Hands four links to the application in turn: a short one, a universal one, a plain web link and
// one in its own scheme. The order matters, because the third check relies on the router still
// holding the second link's values.
TEST_F(LocalServerPushWiringTest, UniversalAndDynamicLinksResolveAgainstTheServerProgram) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    launch(settings);
    auto& router = DeeplinkRouter::shared();
    auto& keeper = GlobalKeeper::shared();
    auto& application = ui::Application::shared();
    const std::string scheme = settings.bundleIdentifier + "://";

    // A short link made by the service, handed over as a later start hands its argument over.
    auto made = postJSON(*this, server.address + "/dynamic-links/shorten", {{"link", scheme + "pictora?from=short"}});
    ASSERT_EQ(made.status, 200) << made.body;
    // Copied into a string at once, since the parsed answer is a temporary that is gone after this
    // line.
    std::string shortLink = (*core::parseJson(made.body))["shortLink"];
    EXPECT_TRUE(application.handOver(shortLink));
    // Read before the main loop runs again. The link is accepted at once but resolved later, and
    // the flag stays up in between, so its fall marks the end.
    EXPECT_TRUE(keeper.waitForDeeplinkFirebase);
    ASSERT_TRUE(clock.runUntil([&] { return !keeper.waitForDeeplinkFirebase; }));
    EXPECT_EQ(router.sourceUrlString, scheme + "pictora?from=short");
    EXPECT_EQ(router.from, "short");

    // A universal link on the web-site root carrying its target.
    std::string target = settings.webSiteRoot + "pictora?from=universal&id=7";
    // The target is percent-encoded so that it stays one value of the outer query. Left as it is,
    // its "&id=7" would be read as a second parameter of the outer link and be lost from the
    // target.
    EXPECT_TRUE(application.handOver(server.address + "/links?link=" +
                                     core::addingPercentEncoding(target, core::URLCharacters::queryItemAllowed)));
    ASSERT_TRUE(clock.runUntil([&] { return !keeper.waitForDeeplinkFirebase; }));
    EXPECT_EQ(router.sourceUrlString, target);
    EXPECT_EQ(router.id, "7");

    // A web link that is no dynamic link is not taken, and the flag does not stay up.
    EXPECT_FALSE(application.handOver(settings.webSiteRoot + "pictora?from=plain"));
    ASSERT_TRUE(clock.runUntil([&] { return !keeper.waitForDeeplinkFirebase; }));
    // Still the value of the link before, so the refused one left the router untouched.
    EXPECT_EQ(router.from, "universal");

    // A dynamic link come back to the application by its own scheme is delivered.
    EXPECT_TRUE(application.handOver(scheme + "dynamic-link?deep_link_id=" +
                                     core::addingPercentEncoding(scheme + "pictora?from=dynamic",
                                                                 core::URLCharacters::queryItemAllowed)));
    // Read away from the main queue first.
    EXPECT_TRUE(clock.runUntil([&] { return router.sourceUrlString == scheme + "pictora?from=dynamic"; }));
    EXPECT_EQ(server.stop(), 0);
}

// Goes through the dialog that the other push test avoids, and checks that allowing it leads on to
// the device's registration without a further call.
TEST_F(LocalServerPushWiringTest, TheNotificationPromptIsADialogWhoseAnswerRegistersTheDevice) {
    devservertest::RunningDevserver server;
    auto settings = startWithBundledSettings(server.address);
    launchWithWindow(settings);
    // Stays empty until the answer comes, so a refusal can be told from no answer at all.
    std::optional<bool> authorized;
    GlobalKeeper::shared().requestPushPermission([&](bool a) {
        dispatch::DispatchQueue::main().async([&authorized, a] { authorized = a; });
    });
    // On top, whichever screen presents it.
    std::shared_ptr<ui::AlertController> alert;
    // Assigns within the condition: the pointer stays null while anything but an alert is on top,
    // and it holds the dialog when the wait ends.
    ASSERT_TRUE(clock.runUntil([&] { return (alert = std::dynamic_pointer_cast<ui::AlertController>(ui::topmostController())) != nullptr; }));
    clock.advance(0.5);
    // The title puts curly quotation marks, written here as escapes, around the display name from
    // the settings.
    EXPECT_EQ(alert->alertTitle, "\u201c" + settings.displayName + "\u201d Would Like to Send You Notifications");
    auto allow = alert->buttonFor("Allow");
    ASSERT_TRUE(allow);
    allow->sendActions(ui::ControlEvent::touchUpInside);
    // The dialog goes first, on the dispatch clock; then its answer counts.
    clock.advance(0.5);
    ASSERT_TRUE(clock.runUntil([&] { return authorized.has_value(); }));
    EXPECT_TRUE(*authorized);
    EXPECT_EQ(ui::Permissions::shared().notificationStatus(), ui::NotificationAuthorizationStatus::authorized);
    ASSERT_TRUE(clock.runUntil([] { return ui::Application::shared().isRegisteredForRemoteNotifications(); }));
    EXPECT_TRUE(services::PushChannel::shared()->isRegistered());
    // The user agreed in the dialog, so there is no reason to send them to the system's settings.
    EXPECT_FALSE(GlobalKeeper::shared().openNotificationSettings);
    EXPECT_EQ(server.stop(), 0);
}

// Runs an effect job in the order it needs: an upload address and job id from the platform, the
// photo sent and analysed, one effect asked for, and the finished picture fetched. Requests go out
// through the service, while progress is read from the client.
TEST_F(LocalServerWiringTest, AnAIEffectJobRunsFromUploadToResultThroughTheBundledSettings) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    startWithBundledSettings(server.address);

    // What the effect editor does: an upload URL from the platform, then the analysis client.
    auto service = std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2);
    QuorVestiroCore::QuorAISignUrlParams params;
    params.user_id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    params.operation_type = "sd-inference";
    // Two levels of optional: the outer one is filled when the callback has run, the inner one
    // only when the request gave an outcome. The trailing underscore is needed because signed is a
    // keyword.
    std::optional<std::optional<QuorUtils::RequestOutcome<QuorVestiroCore::AIEffectResponse>>> signed_;
    service->requestEffectUploadUrl(params, [&](auto outcome) {
        dispatch::DispatchQueue::main().async([&signed_, outcome] { signed_ = outcome; });
    });
    ASSERT_TRUE(clock.runUntil([&] { return signed_.has_value(); }));
    ASSERT_TRUE(*signed_ && (*signed_)->result);
    auto job = (*signed_)->result->data;
    // Both parts are needed below: the address to upload to, and the id that ties the later
    // requests to this job.
    ASSERT_TRUE(job.upload_url && job.correlation_id);

    auto client = QuorVestiroCore::ZodadeZEV::make();
    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    client->startAnalysis(*core::URL::parse(*job.upload_url), *photo, *job.correlation_id);
    using Sub = QuorVestiroCore::VestiroLambdaSubState;
    // Waits for one exact state. When it does not come, the wait runs out and the failed check
    // prints the state the client had reached.
    auto reaches = [&](Sub state) {
        return clock.runUntil([&] { return client->subState.value() == state; });
    };
    ASSERT_TRUE(reaches(Sub::EFFECTS_READY)) << core::toString(client->subState.value());
    auto catalogue = client->effectsData.value();
    ASSERT_TRUE(catalogue && catalogue->effects && !catalogue->effects->empty());
    auto ids = catalogue->effects->front().applicableIds();
    ASSERT_TRUE(ids);

    // Set before the request is sent, so the client already knows which request it is waiting for
    // when the result arrives. The same id goes into the parameters below.
    client->lastRequestedId = ids->second;
    QuorVestiroCore::AIEffectApplyParams apply(std::nullopt, std::nullopt, *job.correlation_id, std::nullopt, ids->first,
                                               ids->second, std::nullopt, "sd-inference");
    // The direct answer is ignored, because the end of the work shows in the client's state and
    // not in this reply.
    service->applyEffect(apply, [](auto) {});
    ASSERT_TRUE(reaches(Sub::PROCESS_COMPLETED)) << core::toString(client->subState.value());
    ASSERT_TRUE(client->finalSignedUrl);
    auto result = get(*client->finalSignedUrl);
    ASSERT_EQ(result.status, 200);
    auto image = gfx::decodeImage(core::dataFromString(result.body));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), photo->pixelWidth());
    // Stylised: far from the photo it was made from.
    auto before = photo->bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    auto after = image->bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    // Both bitmaps were brought to one pixel layout. With equal byte counts as well, the same
    // index means the same pixel and channel in both, and the loop stays within both buffers.
    ASSERT_EQ(before.byteCount(), after.byteCount());
    double difference = 0;
    // Steps by four bytes and so compares the red channel alone. The sum is divided by the number
    // of pixels: differences of 20 and 4 over two pixels give an average of 12, which is above the
    // limit of 8.
    for (std::size_t i = 0; i < before.byteCount(); i += 4)
        difference += std::abs(int(before.data()[i]) - int(after.data()[i]));
    EXPECT_GT(difference / (before.byteCount() / 4), 8.0);

    // The client is released before the shared network is cleared, so nothing of this job stays
    // tied to a server that is about to stop.
    client.reset();
    QuorVestiroCore::VuvaviNetwork::setShared(nullptr);
    EXPECT_EQ(server.stop(), 0);
}
