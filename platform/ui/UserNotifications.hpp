#pragma once

#include "core/Json.hpp"
#include "ui/Permissions.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class DesktopNotifications;
class View;

// How a notification that arrives in the foreground is shown (raw values as
// the bits of the platform: sound and alert are 6).
enum NotificationPresentationOptions : unsigned {
    presentBadge = 1u << 0,
    presentSound = 1u << 1,
    presentAlert = 1u << 2,
};

struct NotificationContent {
    std::string title;
    std::string body;
    // A sound of the desktop's sound theme; nothing: silent.
    std::optional<std::string> sound;
    core::Json userInfo = core::Json::object();
};

struct Notification {
    std::string identifier;
    NotificationContent content;
};

// The click on the notification itself.
inline constexpr const char* kNotificationDefaultActionIdentifier = "default";

struct NotificationResponse {
    Notification notification;
    std::string actionIdentifier = kNotificationDefaultActionIdentifier;
};

struct NotificationSettings {
    NotificationAuthorizationStatus authorizationStatus = NotificationAuthorizationStatus::notDetermined;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // A notification arrives in the foreground: the answer says how it is shown.
    virtual void willPresent(const Notification& notification, std::function<void(unsigned options)> completion) {
        (void)notification;
        completion(0);
    }
    // The person clicked a notification; `completion` once handled.
    virtual void didReceive(const NotificationResponse& response, std::function<void()> completion) {
        (void)response;
        completion();
    }
};

// The application's notifications. In the background one shows on the
// desktop through its notification service, and its click brings the
// application back (inactive while the response is delivered, active after).
// In the foreground the delegate's will-present answer decides: an alert is a
// banner at the top of the key window (a tap on it is a response, it goes
// after a few seconds on the dispatch clock), a sound is played. Nothing is
// shown unless notifications are allowed. Main thread only, except the
// settings and authorization calls.
class UserNotificationCenter {
public:
    static UserNotificationCenter& current();
    // A fresh center (tests).
    static void reset();

    // Seconds a banner stays.
    static constexpr double kBannerDuration = 5;

    std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }

    // The completions run on the center's own queue.
    void getNotificationSettings(std::function<void(NotificationSettings)> completion);
    void requestAuthorization(unsigned options, std::function<void(bool granted)> completion);

    // The notification a remote payload asks for:
    // {"aps": {"alert": text or {"title", "body"}, "sound": name}, ...}; the
    // whole payload is its userInfo. Nothing without an alert.
    static std::optional<Notification> fromRemotePayload(const core::Json& payload);

    void deliver(const Notification& notification);

    // The desktop's notification service; by default the session bus's, reached on first need.
    void setDesktopNotifications(std::shared_ptr<DesktopNotifications> service);
    // The banner shown now, if any.
    std::shared_ptr<View> banner() const { return banner_; }
    const std::optional<Notification>& bannerNotification() const { return bannerNotification_; }
    // Sounds asked for in the foreground, oldest first.
    const std::vector<std::string>& playedSounds() const { return playedSounds_; }
    // What plays a sound; without one sounds are only listed.
    void setSoundPlayer(std::function<void(const std::string&)> player) { soundPlayer_ = std::move(player); }

    UserNotificationCenter();
    ~UserNotificationCenter();

private:
    void showOnDesktop(const Notification& notification, bool withSound);
    void showBanner(const Notification& notification);
    void dismissBanner();
    void respond(const NotificationResponse& response, bool fromBackground);
    std::shared_ptr<DesktopNotifications> desktop();

    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    std::shared_ptr<DesktopNotifications> desktop_;
    bool desktopTried_ = false;
    std::map<std::uint32_t, Notification> onDesktop_;
    std::shared_ptr<View> banner_;
    std::optional<Notification> bannerNotification_;
    std::uint64_t bannerGeneration_ = 0;
    std::vector<std::string> playedSounds_;
    std::function<void(const std::string&)> soundPlayer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
