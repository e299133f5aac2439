#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ui {

enum class PermissionKind { camera, microphone, tracking };
enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

std::string_view toString(PermissionKind kind);

// Whether the application may show notifications. Provisional: delivered
// quietly without ever asking; ephemeral: for a limited time.
enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };
std::string_view toString(NotificationAuthorizationStatus status);

// What a notification permission request asks for (raw values as the bits of the platform).
enum NotificationAuthorizationOptions : unsigned {
    notificationBadge = 1u << 0,
    notificationSound = 1u << 1,
    notificationAlert = 1u << 2,
    notificationProvisional = 1u << 6,
};

// The system's permission prompts: a first request asks through the prompt
// the application installs (an alert; tests answer it directly), and the
// answer is remembered in the standard user defaults.
class Permissions {
public:
    static Permissions& shared();

    AuthorizationStatus status(PermissionKind kind) const;
    // Sets (and remembers) a status without asking; tests and settings.
    void setStatus(PermissionKind kind, AuthorizationStatus status);

    // The completion gets true when authorised. A decided status answers at
    // once on the calling thread; otherwise the prompt is shown and the
    // answer comes on the main queue. Without a prompt the request is
    // refused and the status stays undetermined.
    void request(PermissionKind kind, std::function<void(bool)> completion);

    using Prompt = std::function<void(PermissionKind, std::function<void(bool granted)> answer)>;
    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }

    // Notifications. The answer is remembered in the standard user defaults.
    NotificationAuthorizationStatus notificationStatus() const;
    void setNotificationStatus(NotificationAuthorizationStatus status);
    // Undetermined: a request with the provisional option is granted
    // provisionally without asking; any other shows the notification prompt
    // and the answer (on the main queue) decides. Decided: answers at once
    // on the calling thread, true unless denied.
    void requestNotificationAuthorization(unsigned options, std::function<void(bool granted)> completion);
    // The prompt; by default a dialog over the key window's visible screen.
    // Without a window to show it in, the request is refused and the status
    // stays undetermined.
    using NotificationPrompt = std::function<void(std::function<void(bool granted)> answer)>;
    void setNotificationPrompt(NotificationPrompt prompt) { notificationPrompt_ = std::move(prompt); }
    void resetNotificationPrompt() { notificationPrompt_ = nullptr; }

private:
    Prompt prompt_;
    NotificationPrompt notificationPrompt_;
};

// The installation's advertising identifier: a random UUID kept in the
// standard user defaults while tracking is authorised, all zeros otherwise.
std::string advertisingIdentifier();

// The dialog of the default notification prompt: "Allow" grants, "Don’t Allow"
// refuses. False when there is no key window with a screen to present over.
bool presentNotificationPermissionDialog(std::function<void(bool granted)> answer);

}  // namespace ui
