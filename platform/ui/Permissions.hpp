#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ui {

enum class PermissionKind { camera, microphone, tracking };
enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

std::string_view toString(PermissionKind kind);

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

private:
    Prompt prompt_;
};

}  // namespace ui
