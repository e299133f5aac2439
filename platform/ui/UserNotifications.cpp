/*
 * Carries notifications from payload to screen and the person's response back to the delegate. In
 * the background a notification goes to the desktop service; otherwise the delegate decides
 * between banner and sound. Banner taps and desktop actions both end in respond(), which informs
 * the delegate and, for desktop ones, brings the application forward. Late callbacks hold a weak
 * copy of alive_ and do nothing once the center is gone.
 */
#include "ui/UserNotifications.hpp"

#include "core/Bundle.hpp"
#include "core/NotificationCenter.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Application.hpp"
#include "ui/DesktopNotifications.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace ui {

namespace {

std::mutex slotMutex;
std::unique_ptr<UserNotificationCenter>& slot() {
    static std::unique_ptr<UserNotificationCenter> center;
    return center;
}

// Completions for settings and authorization run from this queue, not on the caller's stack, so
// callers must hop to the main thread themselves before touching views.
dispatch::DispatchQueue& settingsQueue() {
    static dispatch::DispatchQueue queue("ui.userNotifications");
    return queue;
}

// With any other status deliver() drops the notification.
bool allowed(NotificationAuthorizationStatus status) {
    return status == NotificationAuthorizationStatus::authorized ||
           status == NotificationAuthorizationStatus::provisional ||
           status == NotificationAuthorizationStatus::ephemeral;
}

const gfx::DynamicColor bannerColor{gfx::Color::white(0.97), gfx::Color::white(0.2)};

}  // namespace

// Made on first use, and again on the first call after reset(). A reference obtained before
// reset() must not be used after it.
UserNotificationCenter& UserNotificationCenter::current() {
    std::lock_guard lock(slotMutex);
    auto& center = slot();
    if (!center) center = std::make_unique<UserNotificationCenter>();
    return *center;
}

void UserNotificationCenter::reset() {
    std::lock_guard lock(slotMutex);
    auto& center = slot();
    // The window also owns the banner view, so destroying the center alone would leave it on
    // screen. The slot's mutex is held here, so nothing reached from the dismissal may call
    // current().
    if (center) center->dismissBanner();
    center.reset();
}

UserNotificationCenter::UserNotificationCenter() = default;

UserNotificationCenter::~UserNotificationCenter() { *alive_ = false; }

void UserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
    // The status is read now, so the completion reports it as it was at the time of the call.
    NotificationSettings settings{Permissions::shared().notificationStatus()};
    settingsQueue().async([completion, settings] {
        if (completion) completion(settings);
    });
}

void UserNotificationCenter::requestAuthorization(unsigned options, std::function<void(bool)> completion) {
    Permissions::shared().requestNotificationAuthorization(options, [completion](bool granted) {
        settingsQueue().async([completion, granted] {
            if (completion) completion(granted);
        });
    });
}

// Accepts an alert given as a string or as an object with title and body. For example
// {"aps":{"alert":"Hi","sound":"default"}} gives the body "Hi", an empty title and the sound
// "message-new-instant". Values of the wrong type are skipped, and a payload left without any text
// gives nothing.
std::optional<Notification> UserNotificationCenter::fromRemotePayload(const core::Json& payload) {
    if (!payload.is_object() || !payload.contains("aps") || !payload["aps"].is_object()) return std::nullopt;
    const auto& aps = payload["aps"];
    if (!aps.contains("alert")) return std::nullopt;
    Notification notification;
    // A new identifier each time: parsing the same payload twice gives two distinct notifications.
    notification.identifier = core::UUID().uuidString();
    const auto& alert = aps["alert"];
    if (alert.is_string()) {
        notification.content.body = alert.get<std::string>();
    } else if (alert.is_object()) {
        if (alert.contains("title") && alert["title"].is_string()) notification.content.title = alert["title"];
        if (alert.contains("body") && alert["body"].is_string()) notification.content.body = alert["body"];
    }
    if (notification.content.title.empty() && notification.content.body.empty()) return std::nullopt;
    if (aps.contains("sound") && aps["sound"].is_string()) {
        std::string sound = aps["sound"];
        notification.content.sound = sound == "default" ? "message-new-instant" : sound;
    }
    // The whole payload is kept, so the application's own keys beside "aps" reach the delegate.
    notification.content.userInfo = payload;
    return notification;
}

void UserNotificationCenter::deliver(const Notification& notification) {
    auto status = Permissions::shared().notificationStatus();
    if (!allowed(status)) return;
    // Provisional notifications arrive quietly.
    bool quiet = status == NotificationAuthorizationStatus::provisional;
    // In the background the delegate's willPresent is not consulted; the notification goes
    // straight to the desktop, silently if provisional.
    if (Application::shared().applicationState() == ApplicationState::background) {
        showOnDesktop(notification, !quiet);
        return;
    }
    auto target = delegate();
    // In the foreground the delegate has to opt in, so without one nothing is shown.
    if (!target) return;
    std::weak_ptr<bool> alive = alive_;
    // The delegate may answer later and from another thread, so the work hops to the main thread
    // when needed and checks there that the center still exists.
    target->willPresent(notification, [this, alive, notification, quiet](unsigned options) {
        auto present = [this, alive, notification, quiet, options] {
            if (alive.expired()) return;
            if ((options & presentAlert) && !quiet) showBanner(notification);
            if ((options & presentSound) && !quiet && notification.content.sound) {
                // Recorded even when no player is set.
                playedSounds_.push_back(*notification.content.sound);
                if (soundPlayer_) soundPlayer_(*notification.content.sound);
            }
        };
        if (dispatch::isMainThread())
            present();
        else
            dispatch::DispatchQueue::main().async(present);
    });
}

void UserNotificationCenter::setDesktopNotifications(std::shared_ptr<DesktopNotifications> service) {
    desktop_ = std::move(service);
    // Set for a null service too, which stops desktop() from connecting on its own later.
    desktopTried_ = true;
    // Identifiers were handed out by the previous service and could collide with the new one's.
    onDesktop_.clear();
    if (!desktop_) return;
    std::weak_ptr<bool> alive = alive_;
    desktop_->setActionHandler([this, alive](std::uint32_t id, const std::string& action) {
        if (alive.expired()) return;
        auto found = onDesktop_.find(id);
        if (found == onDesktop_.end()) return;
        // Copied out before the erase destroys the entry. Erasing first also means a second action
        // for the same identifier finds nothing and is ignored.
        NotificationResponse response{found->second, action};
        onDesktop_.erase(found);
        respond(response, true);
    });
}

std::shared_ptr<DesktopNotifications> UserNotificationCenter::desktop() {
    // Connecting is tried once; a failure is remembered, so later notifications neither retry nor
    // log it again.
    if (!desktopTried_) {
        auto connected = DesktopNotifications::connect();
        if (connected)
            setDesktopNotifications(*connected);
        else
            std::fprintf(stderr, "notifications: %s\n", connected.error().c_str());
        desktopTried_ = true;
    }
    return desktop_;
}

void UserNotificationCenter::showOnDesktop(const Notification& notification, bool withSound) {
    auto service = desktop();
    if (!service) return;
    DesktopNotifications::Request request;
    auto bundle = core::Bundle::main();
    request.appName = bundle.infoString("CFBundleDisplayName").value_or("");
    request.desktopEntry = bundle.identifier().value_or("");
    request.title = notification.content.title.empty() ? request.appName : notification.content.title;
    request.body = notification.content.body;
    if (withSound && notification.content.sound) request.soundName = *notification.content.sound;
    std::weak_ptr<bool> alive = alive_;
    // The identifier is known only when the service answers, so the notification is filed for
    // later actions here and not at the time of the request.
    service->notify(request, [this, alive, notification](std::expected<std::uint32_t, std::string> id) {
        if (alive.expired()) return;
        if (id)
            onDesktop_[*id] = notification;
        else
            std::fprintf(stderr, "notifications: not shown: %s\n", id.error().c_str());
    });
}

void UserNotificationCenter::respond(const NotificationResponse& response, bool fromBackground) {
    // The click brings the application back: inactive until it is shown.
    if (fromBackground && Application::shared().applicationState() == ApplicationState::background)
        core::lifecycle::enterForeground(false);
    // Activation waits until the delegate reports it is done, or happens at once when there is no
    // delegate. For a banner tap this does nothing, as the application is already in front.
    auto finish = [fromBackground] {
        if (fromBackground) Application::shared().activate();
    };
    auto target = delegate();
    if (!target) {
        finish();
        return;
    }
    // Shared by all copies of the completion, so calling it repeatedly activates the application
    // once.
    auto once = std::make_shared<bool>(false);
    target->didReceive(response, [finish, once] {
        if (*once) return;
        *once = true;
        if (dispatch::isMainThread())
            finish();
        else
            dispatch::DispatchQueue::main().async(finish);
    });
}

void UserNotificationCenter::showBanner(const Notification& notification) {
    auto window = Application::shared().keyWindow();
    if (!window) return;
    // At most one banner shows at a time; a new one replaces the old without waiting.
    dismissBanner();
    auto banner = std::make_shared<View>();
    banner->setBackgroundColor(bannerColor);
    banner->layer()->setCornerRadius(14);
    banner->layer()->setShadowOpacity(0.25);
    banner->layer()->setShadowRadius(8);
    banner->layer()->setShadowOffset({0, 2});
    // Leaves 8 on each side up to a maximum of 420: a window 390 wide gives a banner of 374 and
    // text of 346, one 1000 wide gives 420 and 392.
    double width = std::min(window->bounds().width() - 16, 420.0);
    double inner = width - 28;
    // Running top of the next label. With a title 18 high and a body 17 high, they sit at 10 and
    // 30, y ends at 49, and the banner is 57 high, leaving 10 below the text as above it.
    double y = 10;
    auto addLabel = [&](const std::string& text, gfx::Font font) {
        auto label = std::make_shared<Label>();
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(3);
        auto size = label->measure(inner);
        label->setFrame({14, y, inner, size.height});
        y += size.height + 2;
        banner->addSubview(label);
    };
    if (!notification.content.title.empty()) addLabel(notification.content.title, gfx::Font::system(15, 600));
    if (!notification.content.body.empty()) addLabel(notification.content.body, gfx::Font::system(14));
    double top = window->safeAreaInsets().top + 6;
    banner->setFrame({(window->bounds().width() - width) / 2, top, width, y + 8});
    std::weak_ptr<bool> alive = alive_;
    // The handler has its own copy of the notification, since dismissBanner() clears the stored
    // one before respond() needs it.
    banner->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this, alive, notification](GestureRecognizer&) {
        if (alive.expired()) return;
        dismissBanner();
        respond(NotificationResponse{notification, kNotificationDefaultActionIdentifier}, false);
    }));
    window->addSubview(banner);
    window->bringSubviewToFront(banner);
    banner_ = banner;
    bannerNotification_ = notification;
    // Ties the timer to this banner. Starting from 0, the first banner gets 2 (its initial
    // dismissal counts 1) and a second one gets 4, so the first timer finds 4 instead of 2 and
    // leaves the newer banner alone.
    auto generation = ++bannerGeneration_;
    dispatch::DispatchQueue::main().asyncAfter(kBannerDuration, [this, alive, generation] {
        if (!alive.expired() && generation == bannerGeneration_) dismissBanner();
    });
}

void UserNotificationCenter::dismissBanner() {
    // Counting up on every dismissal makes a pending timer stale, even when no new banner follows.
    ++bannerGeneration_;
    if (banner_) banner_->removeFromSuperview();
    banner_.reset();
    bannerNotification_.reset();
}

}  // namespace ui
