/*
 * Answers permission requests from a status stored in the user defaults and asks the user only
 * while that status is undetermined. A settled request calls its completion at once on the calling
 * thread; otherwise the first answer is stored and the completion is posted to the main queue.
 * Camera, microphone and tracking need an installed prompt, while notifications fall back to a
 * built-in alert. The advertising identifier depends on the tracking status.
 */
#include "ui/Permissions.hpp"
#include "ui/PermissionPrompts.hpp"

#include <mutex>

#include <memory>

#include "core/Bundle.hpp"
#include "core/UserDefaults.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/Window.hpp"

namespace ui {

namespace {
// The result of toString() is part of the stored key, so renaming "camera" there would orphan the
// saved answer and ask again.
std::string key(PermissionKind kind) { return "pictora.permission." + std::string(toString(kind)); }
constexpr std::string_view kNotificationKey = "pictora.permission.notifications";

// Follows presentations from the root to the end: a root presenting A, which presents B, gives B.
// Null without a key window or root controller.
std::shared_ptr<ViewController> visibleController() {
    auto window = Application::shared().keyWindow();
    auto controller = window ? window->rootViewController() : nullptr;
    while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
    return controller;
}
}  // namespace

std::string_view toString(NotificationAuthorizationStatus status) {
    switch (status) {
    case NotificationAuthorizationStatus::notDetermined: return "notDetermined";
    case NotificationAuthorizationStatus::denied: return "denied";
    case NotificationAuthorizationStatus::authorized: return "authorized";
    case NotificationAuthorizationStatus::provisional: return "provisional";
    case NotificationAuthorizationStatus::ephemeral: return "ephemeral";
    }
    // Reached only by a value that matches no enumerator. With no default case, compilers can warn
    // about an unhandled one.
    return "unknown";
}

std::string_view toString(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::camera: return "camera";
    case PermissionKind::microphone: return "microphone";
    case PermissionKind::tracking: return "tracking";
    }
    // Also ends up in the storage key, so kinds missing from the switch would share one saved
    // answer.
    return "unknown";
}

namespace {
// Guards the map below, which can be changed while another thread is in request().
std::mutex gKindPromptsMutex;
std::map<PermissionKind, Permissions::Prompt> gKindPrompts;
}  // namespace

void setPermissionPrompt(PermissionKind kind, Permissions::Prompt prompt) {
    std::lock_guard lock(gKindPromptsMutex);
    if (prompt) gKindPrompts[kind] = std::move(prompt);
    else gKindPrompts.erase(kind);
}

Permissions& Permissions::shared() {
    static Permissions permissions;
    return permissions;
}

// A missing number or one outside 0 to 3 counts as undetermined: a stored 7 leads to a new
// question. Stored numbers are enumerator values, so reordering the enum changes what saved
// answers mean.
AuthorizationStatus Permissions::status(PermissionKind kind) const {
    auto value = core::UserDefaults::standard().integer(key(kind));
    if (!value || *value < 0 || *value > 3) return AuthorizationStatus::notDetermined;
    return static_cast<AuthorizationStatus>(*value);
}

void Permissions::setStatus(PermissionKind kind, AuthorizationStatus status) {
    core::UserDefaults::standard().set(key(kind), core::PlistValue(static_cast<std::int64_t>(status)));
}

void Permissions::request(PermissionKind kind, std::function<void(bool)> completion) {
    auto current = status(kind);
    if (current != AuthorizationStatus::notDetermined) {
        if (completion) completion(current == AuthorizationStatus::authorized);
        return;
    }
    auto finish = [completion](bool granted) {
        if (completion) dispatch::DispatchQueue::main().async([completion, granted] { completion(granted); });
    };
    // The general prompt is the fallback, replaced by one set for this kind. Working on a copy
    // lets the prompt run after the lock is released, so it may call setPermissionPrompt() without
    // deadlocking.
    Prompt prompt = prompt_;
    {
        std::lock_guard lock(gKindPromptsMutex);
        if (auto own = gKindPrompts.find(kind); own != gKindPrompts.end())
            prompt = own->second;
    }
    if (!prompt) {
        // Reports a refusal but stores nothing, so a later request can still ask once a prompt is
        // set.
        finish(false);
        return;
    }
    // Shared, because copies of the callback must all see the same flag.
    auto answered = std::make_shared<bool>(false);
    prompt(kind, [this, kind, finish, answered](bool granted) {
        if (*answered) return;   // one answer per prompt
        *answered = true;
        // Stored before the completion is queued, so the completion reads the new status.
        setStatus(kind, granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
        finish(granted);
    });
}

NotificationAuthorizationStatus Permissions::notificationStatus() const {
    auto value = core::UserDefaults::standard().integer(kNotificationKey);
    if (!value || *value < 0 || *value > 4) return NotificationAuthorizationStatus::notDetermined;
    return static_cast<NotificationAuthorizationStatus>(*value);
}

void Permissions::setNotificationStatus(NotificationAuthorizationStatus status) {
    core::UserDefaults::standard().set(kNotificationKey, core::PlistValue(static_cast<std::int64_t>(status)));
}

void Permissions::requestNotificationAuthorization(unsigned options, std::function<void(bool)> completion) {
    auto current = notificationStatus();
    if (current != NotificationAuthorizationStatus::notDetermined) {
        // Provisional and ephemeral count as granted here; only denied gives false.
        if (completion) completion(current != NotificationAuthorizationStatus::denied);
        return;
    }
    auto finish = [completion](bool granted) {
        if (completion) dispatch::DispatchQueue::main().async([completion, granted] { completion(granted); });
    };
    // A provisional request is granted without asking, whatever other option bits are set.
    if (options & notificationProvisional) {
        setNotificationStatus(NotificationAuthorizationStatus::provisional);
        finish(true);
        return;
    }
    auto answered = std::make_shared<bool>(false);
    auto answer = [this, finish, answered](bool granted) {
        if (*answered) return;  // one answer per prompt
        *answered = true;
        setNotificationStatus(granted ? NotificationAuthorizationStatus::authorized
                                      : NotificationAuthorizationStatus::denied);
        finish(granted);
    };
    // Turns false only when the dialog fails on this thread. A custom prompt and the queued dialog
    // report their own result, so they leave it true and the completion isn't called twice.
    bool shown = true;
    if (notificationPrompt_) {
        notificationPrompt_(answer);
    } else if (dispatch::isMainThread()) {
        shown = presentNotificationPermissionDialog(answer);
    } else {
        // The dialog is shown from the main queue; the request is answered from there.
        dispatch::DispatchQueue::main().async([answer, finish] {
            // No dialog means a false result with the status left undetermined, so the next
            // request tries again.
            if (!presentNotificationPermissionDialog(answer)) finish(false);
        });
    }
    if (!shown) finish(false);
}

bool presentNotificationPermissionDialog(std::function<void(bool granted)> answer) {
    auto presenter = visibleController();
    // Returns before anything is built, and answer is never called then, so the caller must finish
    // the request. Asking viewIfLoaded() avoids loading a view just for this check.
    if (!presenter || !presenter->viewIfLoaded() || !presenter->viewIfLoaded()->window()) return false;
    auto name = core::Bundle::main().infoString("CFBundleDisplayName").value_or("This application");
    auto alert = AlertController::make("\u201c" + name + "\u201d Would Like to Send You Notifications",
                                       "Notifications may include alerts and sounds.");
    alert->addAction(AlertAction::make("Don\u2019t Allow", AlertActionStyle::cancel,
                                       [answer](AlertAction&) { answer(false); }));
    auto allow = AlertAction::make("Allow", AlertActionStyle::defaultStyle, [answer](AlertAction&) { answer(true); });
    alert->addAction(allow);
    alert->preferredAction = allow;
    // Over the front screen, after any question or notice there is answered.
    presentOverFrontScreen(alert, 20);
    // Means the alert was handed over for presentation, not that it has been answered.
    return true;
}

std::string advertisingIdentifier() {
    static constexpr const char* kKey = "ui.advertisingIdentifier";
    // Checked on each call, so withdrawing permission takes effect at once. The stored identifier
    // is kept and returns if tracking is authorized again.
    if (Permissions::shared().status(PermissionKind::tracking) != AuthorizationStatus::authorized)
        return "00000000-0000-0000-0000-000000000000";
    auto defaults = core::UserDefaults::standard();
    if (auto stored = defaults.string(kKey))
        return *stored;
    // Made on the first authorized call and saved, so later calls return the same one.
    auto made = core::UUID().uuidString();
    defaults.set(kKey, made);
    return made;
}

}  // namespace ui
