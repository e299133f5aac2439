/*
 * Tests how a change of photo access reaches the library, its observers and the stored answers.
 * The fixture class puts one picture in the library and shows a window; its tests open the
 * settings page there, tap choices and read the result back from the library. Work that arrives
 * through a queue is awaited with runUntil, while screen changes are given time by advancing the
 * driver. The last test needs no window: it kills child processes in the middle of changes and
 * reads the defaults file they leave behind.
 */
#include "photos/AccessSettings.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "photos/tests/PhotosTestSupport.hpp"

#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/ApplicationSettings.hpp"
#include "ui/Permissions.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/Driver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace photos;

// Shared setup for the page tests. The single picture lets a fetch count of 1 or 0 tell whether
// reading is allowed.
class AccessSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        photostest::writeJpeg(fx.folder / "a.jpg", 40, 30, gfx::Color::white(0.3));
        ui::registerApplicationSettingsPage(ui::Application::shared());
        addPhotosToApplicationSettings();
        installLimitedLibraryPicker();
        auto root = std::make_shared<ui::ViewController>();
        driver.show(root);
        // Set before the observer is added, so this activation is not counted and activations
        // starts each test at 0.
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
        becameActive = core::NotificationCenter::defaultCenter().addObserver(
            core::UIApplicationDidBecomeActiveNotification, nullptr, [this](const core::Notification&) { ++activations; });
    }
    void TearDown() override {
        // The observer captures this, so it must be gone before the fixture is destroyed.
        core::NotificationCenter::defaultCenter().removeObserver(becameActive);
        // The picker is a static hook and would otherwise stay installed for later tests.
        PhotoLibrary::setLimitedLibraryPicker(nullptr);
        // The settings page sends the application to the background; the tests after
        // these in the same process start in the foreground.
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    }

    // Null when nothing is presented or when it is another controller, so tests use it both to see
    // that the page opened and that it closed.
    std::shared_ptr<ui::ApplicationSettingsViewController> page() const {
        return std::dynamic_pointer_cast<ui::ApplicationSettingsViewController>(
            driver.window()->rootViewController()->presentedViewController());
    }
    // Needs the page to be open, as the result of page() is dereferenced unchecked. For photos,
    // choice 0 is no access, 1 the selected photos and 2 all of them; for the camera, 0 allows and
    // 1 refuses.
    bool ticked(const std::string& id, std::size_t choice) const { return page()->isTicked(id, choice); }
    void open() {
        ui::Application::shared().open(*core::URL::parse("app-settings:"));
        // Gives the presentation time to happen before a test looks for the page.
        driver.advance(1);
    }

    photostest::LibraryFixture fx;
    ui::testing::Driver driver;
    core::ObserverToken becameActive;
    int activations = 0;
};

TEST_F(AccessSettingsTest, ARefusedAccessIsAllowedOnThePageAndTheApplicationHearsItOnItsReturn) {
    // "Don't Allow" to adding, and to the camera; notifications never asked.
    fx.authorize(AuthorizationStatus::denied, AccessLevel::addOnly);
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::denied);
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::notDetermined);
    int changes = 0;
    // Counts through a reference to a local, so the observer is unregistered before the test ends.
    auto observer = fx.library().registerChangeObserver([&](const Change&) { ++changes; });
    ASSERT_EQ(fx.library().fetchAssets().count(), 0u);

    ASSERT_TRUE(ui::Application::shared().canOpenURL(*core::URL::parse("app-settings:")));
    open();
    ASSERT_TRUE(page()) << "the page opens in the window";
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::background);
    EXPECT_TRUE(ticked("photos", 0));
    EXPECT_TRUE(ticked("camera", 1));
    // A permission that was never asked for ticks neither choice.
    EXPECT_FALSE(ticked("notifications", 0) || ticked("notifications", 1));

    // One tap must settle both levels: reading and adding are each checked below.
    ASSERT_TRUE(driver.tap("appSettings.photos.2"));
    EXPECT_TRUE(ticked("photos", 2));
    EXPECT_FALSE(ticked("photos", 0));
    EXPECT_EQ(fx.library().authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::authorized);
    EXPECT_EQ(fx.library().authorizationStatus(AccessLevel::addOnly), AuthorizationStatus::authorized);
    // Observers run on the main queue, so the call comes some time after the tap and has to be
    // awaited.
    ASSERT_TRUE(fx.time.runUntil([&] { return changes > 0; })) << "the library's observers hear of it";
    EXPECT_EQ(fx.library().fetchAssets().count(), 1u);

    ASSERT_TRUE(driver.tap("appSettings.camera.0"));
    // Goes straight from not determined to denied, without any question to the user.
    ASSERT_TRUE(driver.tap("appSettings.notifications.1"));
    EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::camera), ui::AuthorizationStatus::authorized);
    EXPECT_EQ(ui::Permissions::shared().notificationStatus(), ui::NotificationAuthorizationStatus::denied);

    // Escape is Done: back in the application, which becomes active again.
    EXPECT_EQ(activations, 0);
    ASSERT_TRUE(driver.pressKey(ui::KeyCode::escape));
    driver.advance(1);
    EXPECT_FALSE(page());
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::active);

    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error; a plain optional could not tell success from still waiting.
    std::optional<std::optional<PhotosError>> saved;
    // Adding was refused at the start of the test, so a successful write shows that the choice
    // made on the page is in force.
    writeImageToSavedPhotosAlbum(photostest::solidImage(20, 20, gfx::Color::white(1)),
                                 [&](std::optional<PhotosError> error) { saved = error; });
    ASSERT_TRUE(fx.time.runUntil([&] { return saved.has_value(); }));
    // The message is streamed only when the expectation fails, and then the inner optional does
    // hold an error.
    EXPECT_FALSE(*saved) << (*saved)->message;
    fx.library().unregisterChangeObserver(observer);
}

TEST_F(AccessSettingsTest, SelectedPhotosOpensThePickerOfTheSelectionAndNoneHidesEverything) {
    fx.authorize(AuthorizationStatus::authorized);
    open();
    ASSERT_TRUE(page());
    EXPECT_TRUE(ticked("photos", 2));

    ASSERT_TRUE(driver.tap("appSettings.photos.1"));
    std::shared_ptr<LimitedLibraryPickerController> picker;
    // The picker appears over the settings page rather than over the root, and not necessarily at
    // once, so the lookup is repeated until the cast succeeds.
    ASSERT_TRUE(fx.time.runUntil([&] {
        picker = std::dynamic_pointer_cast<LimitedLibraryPickerController>(page()->presentedViewController());
        return picker != nullptr;
    })) << "the selection is chosen over the page";
    driver.advance(1);
    // Ticks the only picture, so the selection and the fetch below both come to one.
    picker->toggle(0);
    picker->done();
    driver.advance(1);
    EXPECT_EQ(fx.library().authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::limited);
    // Waits for the stored selection, since the fetch after it depends on what was chosen.
    ASSERT_TRUE(fx.time.runUntil([&] { return fx.library().limitedSelection().size() == 1u; }));
    EXPECT_EQ(fx.library().fetchAssets().count(), 1u);
    EXPECT_TRUE(ticked("photos", 1));

    // Going from limited to none must refuse both levels; the picture stays in the folder but the
    // fetch no longer shows it.
    ASSERT_TRUE(driver.tap("appSettings.photos.0"));
    EXPECT_EQ(fx.library().authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::denied);
    EXPECT_EQ(fx.library().authorizationStatus(AccessLevel::addOnly), AuthorizationStatus::denied);
    EXPECT_EQ(fx.library().fetchAssets().count(), 0u);
}

} // namespace

namespace {

// The two stored answers agree: adding is allowed exactly when reading is, or
// both carry the same refusal.
bool agree(const nlohmann::json& file) {
    // Each answer is stored as an object with an "int" member. The contains() checks come first
    // because reading a missing key of a const json object is not allowed.
    auto status = [&](const char* key) -> std::optional<std::int64_t> {
        if (!file.contains(key) || !file[key].contains("int"))
            return std::nullopt;
        return file[key]["int"].get<std::int64_t>();
    };
    const auto readWrite = status("photos.authorization.readWrite"), addOnly = status("photos.authorization.addOnly");
    // With neither answer stored there is nothing to disagree; a single one counts as torn.
    if (!readWrite || !addOnly)
        return !readWrite && !addOnly;
    const bool reads = *readWrite == static_cast<std::int64_t>(AuthorizationStatus::authorized) ||
                       *readWrite == static_cast<std::int64_t>(AuthorizationStatus::limited);
    // Limited reading (4) must go with authorized adding (3), as adding has no limited form here;
    // denied reading (2) must go with denied adding (2).
    return *addOnly == (reads ? static_cast<std::int64_t>(AuthorizationStatus::authorized) : *readWrite);
}

} // namespace

// A process killed while the person changes the access never leaves adding
// allowed beside reading refused, nor the other way round.
TEST(AccessChoice, AKilledChangeNeverTearsTheTwoAnswers) {
    photostest::LibraryFixture fx;
    const auto file = core::UserDefaults::standard().file();
    // Stores a matching pair before the first round, so the children start from a known state.
    changeAuthorization(AuthorizationStatus::authorized);
    for (int round = 0; round < 40; ++round) {
        int ready[2];
        // The pipe carries one byte for each finished change. Once the parent closes its own write
        // end, a child that dies early makes read() return 0, which fails the test instead of
        // blocking it.
        ASSERT_EQ(::pipe(ready), 0);
        // A write under way at the fork would leave its locks held in the child.
        core::UserDefaults::writeQueue().sync([] {});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Never ends by itself: the child must not fall out of this block and carry on with
            // the parent's part of the test.
            for (int i = 0;; ++i) {
                // Alternates between two opposite answers, so a write that updated just one of
                // them would show up as a mismatch.
                changeAuthorization(i % 2 ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
                // Written at once, so the kill lands among writes rather than before the first.
                core::UserDefaults::standard().flush();
                (void)!::write(ready[1], "c", 1);
            }
        }
        ::close(ready[1]);
        // Killed after a varying number of changes, wherever the next one is.
        char c;
        // Waits for one to five changes: round 7 gives 7 % 5 = 2 and so reads three bytes. The
        // child runs on meanwhile, so the kill can fall at any point of a later change.
        for (int n = 0; n <= round % 5; ++n)
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);

        // Opened only after waitpid() has returned, when the child can no longer write.
        std::ifstream in(file, std::ios::binary);
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object;
        // a half-written file therefore fails the next check with its round number.
        const auto stored = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(stored.is_object()) << "round " << round;
        // The whole file is printed on failure, as the point of the kill differs from run to run
        // and may be hard to hit again.
        ASSERT_TRUE(agree(stored)) << "round " << round << ": " << stored.dump();
    }
}
