/*
 * Drives remote notifications from payload to response: through a fake desktop server on a private
 * bus in the background, and through a banner in the driver's window in the foreground. Payloads
 * enter by Application::didReceiveRemoteNotification, the authorization status decides whether
 * they show, and the Recorder delegate answers will-present and notes each response with the
 * application state at that moment. The centre, the permissions, the application state and the
 * standard defaults are shared by the process, so the fixture sets them up and puts them back
 * around each test. The last test covers the prompt that sets the status.
 */
#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/DesktopNotifications.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/NotificationServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace ui;
using namespace ui::testing;
using namespace std::chrono_literals;

namespace {

// Stands in for the application's delegate. Both callbacks call their completion before returning,
// so a foreground test can look for the banner right after delivering a payload.
class Recorder : public UserNotificationCenterDelegate {
public:
    // Option bits handed to the will-present completion; a test changes them to ask for less, such
    // as the sound alone.
    unsigned answer = presentSound | presentAlert;
    std::vector<std::string> presented;
    std::vector<NotificationResponse> responses;
    // Sampled inside didReceive, because the state moves on afterwards: a desktop click is
    // answered while inactive, and the application is active once the queue is idle.
    std::vector<ApplicationState> statesAtResponse;

    void willPresent(const Notification& n, std::function<void(unsigned)> completion) override {
        presented.push_back(n.content.title);
        completion(answer);
    }
    void didReceive(const NotificationResponse& r, std::function<void()> completion) override {
        responses.push_back(r);
        statesAtResponse.push_back(Application::shared().applicationState());
        completion();
    }
};

class UserNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side out of each other's
        // file.
        file_ = std::filesystem::temp_directory_path() / ("ui-notifications-" + std::to_string(::getpid()) + ".plist");
        // An earlier process that ended before TearDown may have left a file under the same id.
        std::filesystem::remove(file_);
        core::UserDefaults::setStandard(core::UserDefaults(file_));
        UserNotificationCenter::reset();
        UserNotificationCenter::current().setDelegate(recorder_);
        auto root = std::make_shared<ViewController>();
        driver_.show(root);
        core::lifecycle::setApplicationState(ApplicationState::active);
    }
    // Undoes the shared state a test may have changed. The standard defaults are put back before
    // their file is removed.
    void TearDown() override {
        UserNotificationCenter::reset();
        Permissions::shared().resetNotificationPrompt();
        core::lifecycle::setApplicationState(ApplicationState::active);
        core::UserDefaults::resetStandard();
        std::filesystem::remove(file_);
    }

    // An alert with the default sound, plus a link outside "aps", which a response later finds in
    // the content's userInfo.
    static core::Json payload(const std::string& title) {
        return {{"aps", {{"alert", {{"title", title}, {"body", "Your result is ready"}}}, {"sound", "default"}}},
                {"link", "app://result"}};
    }

    Driver driver_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::filesystem::path file_;
};

// Looks at the banner's direct subviews only and takes the first label. A label without text, or
// no label at all, gives an empty string.
std::string bannerTitle(const View& banner) {
    for (auto& sub : banner.subviews())
        if (auto label = std::dynamic_pointer_cast<Label>(sub)) return label->text().value_or("");
    return {};
}

}  // namespace

TEST_F(UserNotificationTest, InTheBackgroundANotificationShowsOnTheDesktopAndItsClickBringsTheApplicationBack) {
    // Server and client meet on a bus of their own, so no real desktop shows the notification. The
    // bus is declared first and therefore outlives the server.
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.isReady());
    auto desktop = DesktopNotifications::connect(bus.address());
    ASSERT_TRUE(desktop) << desktop.error();
    UserNotificationCenter::current().setDesktopNotifications(*desktop);
    Permissions::shared().setNotificationStatus(NotificationAuthorizationStatus::authorized);

    // The state has to change before the payload arrives, as it decides between the desktop and a
    // banner.
    core::lifecycle::enterBackground();
    Application::shared().didReceiveRemoteNotification(payload("Done"));
    // The call crosses the bus in real time, so this waits for it; ten seconds is only the
    // ceiling.
    ASSERT_TRUE(server.waitForCalls(1, 10s));
    auto call = server.calls().front();
    EXPECT_EQ(call.summary, "Done");
    EXPECT_EQ(call.body, "Your result is ready");
    EXPECT_EQ(call.soundName, "message-new-instant");
    // Actions go as pairs of key and label: the key "default" stands for a click on the
    // notification itself and "Open" is its label.
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_TRUE(recorder_->presented.empty()) << "the background has no will-present";
    EXPECT_FALSE(UserNotificationCenter::current().banner());

    // A foreign id must cause no response; the count of one at the end of the test proves that it
    // was ignored.
    server.invokeAction(call.id + 100);  // another application's notification
    server.invokeAction(call.id);
    // The click comes back over the bus, so the loop runs until the response is there rather than
    // until it is merely idle.
    ASSERT_TRUE(driver_.time().runUntil([&] { return !recorder_->responses.empty(); }));
    EXPECT_EQ(recorder_->responses.front().notification.content.userInfo["link"], "app://result");
    EXPECT_EQ(recorder_->responses.front().actionIdentifier, kNotificationDefaultActionIdentifier);
    EXPECT_EQ(recorder_->statesAtResponse.front(), ApplicationState::inactive);
    // The return to active follows the response, so the remaining work has to run before the state
    // is read.
    driver_.runUntilIdle();
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::active);
    EXPECT_EQ(recorder_->responses.size(), 1u);
}

TEST_F(UserNotificationTest, InTheForegroundTheWillPresentAnswerDecides) {
    Permissions::shared().setNotificationStatus(NotificationAuthorizationStatus::authorized);
    Application::shared().didReceiveRemoteNotification(payload("Hello"));
    auto banner = UserNotificationCenter::current().banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(recorder_->presented, std::vector<std::string>{"Hello"});
    EXPECT_TRUE(Driver::isVisible(*banner));
    EXPECT_EQ(bannerTitle(*banner), "Hello");
    EXPECT_EQ(UserNotificationCenter::current().playedSounds(), std::vector<std::string>{"message-new-instant"});
    // A tap on the banner is a response, in the foreground.
    ASSERT_TRUE(driver_.tap(*banner));
    driver_.runUntilIdle();
    // Asserted, not expected, because front() on an empty vector would be undefined.
    ASSERT_EQ(recorder_->responses.size(), 1u);
    EXPECT_EQ(recorder_->statesAtResponse.front(), ApplicationState::active);
    EXPECT_FALSE(UserNotificationCenter::current().banner());

    // Left alone, a banner goes after its time on the dispatch clock.
    Application::shared().didReceiveRemoteNotification(payload("Again"));
    ASSERT_TRUE(UserNotificationCenter::current().banner());
    // Half a second short of its time the banner must still stand; the next half second completes
    // the duration and takes it away.
    driver_.advance(UserNotificationCenter::kBannerDuration - 0.5);
    EXPECT_TRUE(UserNotificationCenter::current().banner());
    driver_.advance(0.5);
    EXPECT_FALSE(UserNotificationCenter::current().banner());

    // An answer without the alert shows nothing.
    recorder_->answer = presentSound;
    Application::shared().didReceiveRemoteNotification(payload("Quiet"));
    EXPECT_FALSE(UserNotificationCenter::current().banner());
    // One sound each for "Hello", "Again" and "Quiet": the sound bit works without the alert bit.
    EXPECT_EQ(UserNotificationCenter::current().playedSounds().size(), 3u);
}

TEST_F(UserNotificationTest, NothingShowsUnlessNotificationsAreAllowedAndThePayloadHasAnAlert) {
    // Without permission the delegate is not even asked, so nothing is recorded as presented.
    for (auto status : {NotificationAuthorizationStatus::notDetermined, NotificationAuthorizationStatus::denied}) {
        Permissions::shared().setNotificationStatus(status);
        Application::shared().didReceiveRemoteNotification(payload("Hidden"));
        EXPECT_TRUE(recorder_->presented.empty()) << toString(status);
    }
    // Provisional: delivered quietly, no banner and no sound.
    Permissions::shared().setNotificationStatus(NotificationAuthorizationStatus::provisional);
    // The recorder's answer would allow both alert and sound, so it is the status alone that holds
    // them back.
    Application::shared().didReceiveRemoteNotification(payload("Quiet"));
    EXPECT_FALSE(UserNotificationCenter::current().banner());
    EXPECT_TRUE(UserNotificationCenter::current().playedSounds().empty());

    // In order: no "aps", an "aps" without an alert, an alert whose title is a number, and a
    // payload that is no object. Each gives no notification instead of a failure.
    for (auto silent : {core::Json{{"link", "x"}}, core::Json{{"aps", {{"content-available", 1}}}},
                        core::Json{{"aps", {{"alert", {{"title", 5}}}}}}, core::Json::array()})
        EXPECT_FALSE(UserNotificationCenter::fromRemotePayload(silent)) << silent.dump();
    // An alert given as a bare string becomes the body, and without a "sound" key the content has
    // no sound.
    auto plain = UserNotificationCenter::fromRemotePayload({{"aps", {{"alert", "Just text"}}}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->content.body, "Just text");
    EXPECT_FALSE(plain->content.sound);
}

TEST_F(UserNotificationTest, TheNotificationPromptIsADialogInTheWindowAndItsAnswerIsKept) {
    auto& permissions = Permissions::shared();
    EXPECT_EQ(permissions.notificationStatus(), NotificationAuthorizationStatus::notDetermined);
    // Collects the answers of all the requests below in order, so a completion called twice or not
    // at all would show.
    std::vector<bool> answers;
    permissions.requestNotificationAuthorization(notificationAlert | notificationSound,
                                                 [&](bool granted) { answers.push_back(granted); });
    // The dialog needs time on the driver's clock to come up, and again after the tap to go away.
    driver_.advance(0.5);
    auto alert = std::dynamic_pointer_cast<AlertController>(driver_.window()->rootViewController()->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->alertTitle.value_or("").find("Would Like to Send You Notifications"), std::string::npos);
    // The title holds the typographic apostrophe U+2019; a plain one would not find the button.
    auto deny = alert->buttonFor("Don\u2019t Allow");
    ASSERT_TRUE(deny);
    ASSERT_TRUE(driver_.tap(*deny));
    driver_.advance(0.5);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(permissions.notificationStatus(), NotificationAuthorizationStatus::denied);
    EXPECT_FALSE(driver_.window()->rootViewController()->presentedViewController());

    // Decided: answered at once, no dialog.
    permissions.requestNotificationAuthorization(notificationAlert, [&](bool granted) { answers.push_back(granted); });
    // The queue is not run before this check, so the completion must have been called before the
    // request returned.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    // An ephemeral status counts as decided and granted.
    permissions.setNotificationStatus(NotificationAuthorizationStatus::ephemeral);
    permissions.requestNotificationAuthorization(notificationAlert, [&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers.back(), true);

    // Provisional is granted without asking.
    permissions.setNotificationStatus(NotificationAuthorizationStatus::notDetermined);
    // The status was set back to undetermined first, since a decided one would answer the request
    // by itself and the provisional bit would go untested.
    permissions.requestNotificationAuthorization(notificationAlert | notificationProvisional,
                                                 [&](bool granted) { answers.push_back(granted); });
    driver_.runUntilIdle();
    EXPECT_EQ(answers.back(), true);
    EXPECT_EQ(permissions.notificationStatus(), NotificationAuthorizationStatus::provisional);
    EXPECT_FALSE(driver_.window()->rootViewController()->presentedViewController());
}
