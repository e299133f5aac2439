#include "ui/Permissions.hpp"
#include "ui/PermissionPrompts.hpp"

#include <mutex>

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

namespace {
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
    Prompt prompt = prompt_;
    {
        std::lock_guard lock(gKindPromptsMutex);
        if (auto own = gKindPrompts.find(kind); own != gKindPrompts.end())
            prompt = own->second;
    }
    if (!prompt) {
        finish(false);
        return;
    }
    auto answered = std::make_shared<bool>(false);
    prompt(kind, [this, kind, finish, answered](bool granted) {
        if (*answered) return;   // one answer per prompt
        *answered = true;
        setStatus(kind, granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
        finish(granted);
    });
}

}  // namespace ui
