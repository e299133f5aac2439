// The delegate's entries for pushed messages, notifications and links, and
// the notification permission, over recorded services.

#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "ui/Permissions.hpp"
#include "ui/UserNotifications.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// The fixture runs an AppDelegate over LaunchServices made of lambdas that write what they are
// given into the fixture's vectors. Tests push URLs, payloads and notification responses in,
// either straight to the delegate or through the shared Application, and then compare those
// vectors. Link resolutions are parked instead of answered, so a test decides when, in what order
// and on which thread they end. GlobalKeeper, Permissions and Application are shared objects, so
// tests put back flags that a later check depends on.
class NotificationsAndLinksTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        settings_ = *Settings::loadFile(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
        LaunchServices s;
        // A link marked as coming from launch gets the suffix " launch", so an expected string
        // without it also checks that fromLaunch was false.
        s.handleLink = [this](std::shared_ptr<const std::string> link, bool fromLaunch) {
            links.push_back(*link + (fromLaunch ? " launch" : ""));
        };
        s.pushTokenReceived = [this](const core::Data& token) { tokens.push_back(core::hexString(token)); };
        s.messageReceived = [this](const core::Json& payload) { messages.push_back(payload); };
        s.dynamicLinkTarget = [](const std::string& url) -> std::optional<std::string> {
            if (url == "com.pictora.editor://dynamic-link?deep_link_id=x")
                return "com.pictora.editor://pictora?from=dynamic";
            return std::nullopt;
        };
        // Each request is parked, even one that is refused: the return value only says whether the
        // URL contains "/links", and the completion stays callable either way.
        s.resolveUniversalLink = [this](const std::string& url, std::function<void(std::optional<std::string>)> done) {
            pendingResolutions.push_back({url, std::move(done)});
            return url.find("/links") != std::string::npos;
        };
        // A missing source is recorded as nothing after the bar, as in "url|".
        s.socialOpenURL = [this](const std::string& url, const std::optional<std::string>& source,
                                 const std::optional<core::Json>&) {
            socialCalls.push_back(url + "|" + source.value_or(""));
            return url.starts_with("fb");
        };
        delegate = std::make_shared<AppDelegate>(settings_, std::move(s));
        ui::Application::shared().setDelegate(delegate);
    }
    // The prompt is put back first because a test may have installed one that captures its own
    // locals by reference, and Permissions outlives the test.
    void TearDown() override {
        ui::Permissions::shared().resetNotificationPrompt();
        delegate.reset();
        ShellTest::TearDown();
    }

    Settings settings_;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> links, tokens, socialCalls;
    std::vector<core::Json> messages;
    // The URL and its completion, in the order asked; calling the completion ends that resolution.
    std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> pendingResolutions;
};

} // namespace

TEST_F(NotificationsAndLinksTest, OpenedURLsAskTheDynamicLinkServiceFirstAndAnswerWithTheSocialHook) {
    // False although the link was handled: the answer is the social hook's, which takes only URLs
    // starting with "fb". The hook is given the original URL, while handleLink gets the dynamic
    // link's target.
    EXPECT_FALSE(delegate->handleOpenURL("com.pictora.editor://dynamic-link?deep_link_id=x", {"org.example.mail", {}}));
    EXPECT_EQ(links, std::vector<std::string>{"com.pictora.editor://pictora?from=dynamic"});
    EXPECT_EQ(socialCalls, std::vector<std::string>{"com.pictora.editor://dynamic-link?deep_link_id=x|org.example.mail"});
    // No dynamic link: the URL itself goes on; the social SDK's own URL is its to answer.
    EXPECT_TRUE(delegate->handleOpenURL("fb1000000000000001://authorize"));
    // Being claimed by the social hook does not stop the URL from reaching handleLink as well.
    EXPECT_EQ(links.back(), "fb1000000000000001://authorize");
}

TEST_F(NotificationsAndLinksTest, UniversalLinksHoldTheWaitFlagExactlyWhileTheyResolve) {
    auto& keeper = GlobalKeeper::shared();
    ui::UserActivity none;
    none.webpageURL.reset();
    // An activity without a web page URL is refused before any resolution starts, so the flag
    // stays down.
    EXPECT_FALSE(delegate->handleUserActivity(none));
    EXPECT_FALSE(keeper.waitForDeeplinkFirebase);

    auto activity = [](const std::string& url) {
        ui::UserActivity a;
        a.webpageURL = core::URL::parse(url);
        return a;
    };
    // Through the application, as a desktop hand-over arrives.
    EXPECT_TRUE(ui::Application::shared().handOver("http://127.0.0.1:8080/links/abc"));
    EXPECT_TRUE(keeper.waitForDeeplinkFirebase);
    // Refused by the resolver, yet its completion is still outstanding, so two resolutions now
    // hold the flag.
    EXPECT_FALSE(delegate->handleUserActivity(activity("http://127.0.0.1:8080/other")));
    ASSERT_EQ(pendingResolutions.size(), 2u);
    EXPECT_EQ(pendingResolutions[0].first, "http://127.0.0.1:8080/links/abc");

    // The services call back on their own threads; the first to end leaves the flag up for the other.
    std::thread([&] { pendingResolutions[1].second(std::nullopt); }).join();
    // The join only waits for the completion call to return; work it queued for the main queue
    // runs here, before the flag and links are checked.
    clock.runUntilIdle();
    EXPECT_TRUE(keeper.waitForDeeplinkFirebase);
    EXPECT_TRUE(links.empty()) << "an unresolved link is dropped";
    std::thread([&] { pendingResolutions[0].second("com.pictora.editor://pictora?from=universal"); }).join();
    clock.runUntilIdle();
    EXPECT_FALSE(keeper.waitForDeeplinkFirebase);
    EXPECT_EQ(links, std::vector<std::string>{"com.pictora.editor://pictora?from=universal"});
}

TEST_F(NotificationsAndLinksTest, PushedMessagesAndTheTokenReachTheirServices) {
    ui::Application::shared().didRegisterForRemoteNotifications(*core::dataFromHex("00ff10"));
    EXPECT_EQ(tokens, std::vector<std::string>{"00ff10"});
    EXPECT_TRUE(ui::Application::shared().isRegisteredForRemoteNotifications());

    core::Json payload{{"notificationDeeplink", "com.pictora.editor://pictora?from=push"}, {"n", 1}};
    ui::Application::shared().didReceiveRemoteNotification(payload);
    EXPECT_EQ(links, std::vector<std::string>{"com.pictora.editor://pictora?from=push"});
    ui::Application::shared().didReceiveRemoteNotification({{"n", 2}});
    // The whole payload goes to the message service whether or not it carries a deep link; the
    // second has none, so links keeps its single entry.
    EXPECT_EQ(messages, (std::vector<core::Json>{payload, {{"n", 2}}}));
    EXPECT_EQ(links.size(), 1u);

    // In the foreground: sound and alert.
    std::optional<unsigned> options;
    // The options are read right after the call, so the completion has to run before willPresent
    // returns; otherwise the optional is still empty and the check fails.
    delegate->willPresent(ui::Notification{}, [&](unsigned o) { options = o; });
    EXPECT_EQ(options, 6u);

    // A click goes to the notification-response entry with its payload, then completes.
    int completed = 0;
    ui::NotificationResponse response;
    response.notification.content.userInfo = {{"link", "com.pictora.editor://pictora?from=click"}};
    delegate->didReceive(response, [&] { ++completed; });
    EXPECT_EQ(links.back(), "com.pictora.editor://pictora?from=click");
    EXPECT_EQ(completed, 1);
}

TEST_F(NotificationsAndLinksTest, RequestPushPermissionActsOnEveryStatus) {
    auto& permissions = ui::Permissions::shared();
    int registrations = 0;
    ui::Application::shared().setRemoteNotificationRegistrar([&] { ++registrations; });
    std::vector<bool> answers;
    // The append hops to the main queue, so answers is changed only there, whichever thread the
    // completion runs on.
    auto record = [&](bool authorized) {
        dispatch::DispatchQueue::main().async([&answers, authorized] { answers.push_back(authorized); });
    };
    auto& keeper = GlobalKeeper::shared();

    // Denied: the settings flag, no events, no registration.
    permissions.setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
    keeper.requestPushPermission(record);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers.back(), false);
    EXPECT_TRUE(keeper.openNotificationSettings);
    // Lowered so that the refused prompt further down has to raise it again for its check to pass.
    keeper.openNotificationSettings = false;

    // Authorized: registers on the main queue.
    permissions.setNotificationStatus(ui::NotificationAuthorizationStatus::authorized);
    keeper.requestPushPermission(record);
    // Waits for both, since the answer and the registration need not arrive together.
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2 && registrations == 1; }));
    EXPECT_EQ(answers.back(), true);

    // Provisional and ephemeral: nothing at all, not even the completion.
    for (auto status : {ui::NotificationAuthorizationStatus::provisional, ui::NotificationAuthorizationStatus::ephemeral}) {
        permissions.setNotificationStatus(status);
        std::atomic<bool> called = false, passed = false;
        keeper.requestPushPermission([&](bool) { called = true; });
        // The settings queue is serial: a later request's answer follows the earlier one's.
        ui::UserNotificationCenter::current().getNotificationSettings([&](ui::NotificationSettings) { passed = true; });
        ASSERT_TRUE(waitFor([&] { return passed.load(); }));
        // Runs whatever the request might have left on the main queue, so a late completion would
        // be caught by the next check.
        clock.runUntilIdle();
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(sink->of("event").empty());

    // Undetermined: the prompt is logged, asked with alert, badge and sound, and its answer logged.
    for (bool grant : {false, true}) {
        permissions.setNotificationStatus(ui::NotificationAuthorizationStatus::notDetermined);
        std::function<void(bool)> answer;
        // The prompt keeps the answer callback instead of calling it, so the wait below can see
        // the first event logged while the question is still open.
        permissions.setNotificationPrompt([&](std::function<void(bool)> a) { answer = std::move(a); });
        keeper.requestPushPermission(record);
        ASSERT_TRUE(waitFor([&] { return answer != nullptr && !sink->of("event").empty(); }));
        answer(grant);
        // Two answers are already there from denied and authorized, so the refusal makes three and
        // the grant four. Events count to two in both rounds because the sink is replaced after
        // each.
        ASSERT_TRUE(waitFor([&] { return answers.size() == (grant ? 4u : 3u) && sink->of("event").size() == 2; }));
        auto events = sink->of("event");
        EXPECT_EQ(events[0].name, "pushPermView");
        EXPECT_EQ(events[1].name, "pushPermAnswer");
        EXPECT_EQ(events[1].parameters["result"], grant);
        EXPECT_EQ(answers.back(), grant);
        EXPECT_EQ(permissions.notificationStatus(), grant ? ui::NotificationAuthorizationStatus::authorized
                                                          : ui::NotificationAuthorizationStatus::denied);
        EXPECT_EQ(keeper.openNotificationSettings.load(), !grant);
        keeper.openNotificationSettings = false;
        // With the old sink, the grant round would start with two events: its first wait could
        // pass too early, and indexes 0 and 1 would show the refusal's events.
        sink = std::make_shared<shelltest::RecordingSink>();
        AnalyticsSink::setShared(sink);
    }
    // One registration from the authorized status and one from the grant; the refusal adds none.
    ASSERT_TRUE(waitFor([&] { return registrations == 2; }));
}
