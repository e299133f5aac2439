#include "ui/Permissions.hpp"

#include <memory>

#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace ui {

namespace {
std::string key(PermissionKind kind) { return "pictora.permission." + std::string(toString(kind)); }
}  // namespace

std::string_view toString(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::camera: return "camera";
    case PermissionKind::microphone: return "microphone";
    case PermissionKind::tracking: return "tracking";
    }
    return "unknown";
}

Permissions& Permissions::shared() {
    static Permissions permissions;
    return permissions;
}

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
    if (!prompt_) {
        finish(false);
        return;
    }
    auto answered = std::make_shared<bool>(false);
    prompt_(kind, [this, kind, finish, answered](bool granted) {
        if (*answered) return;   // one answer per prompt
        *answered = true;
        setStatus(kind, granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
        finish(granted);
    });
}

}  // namespace ui
