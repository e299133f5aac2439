#include "ui/SettingsFileNotices.hpp"

#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Notices.hpp"
#include "ui/Resources.hpp"

#include <atomic>
#include <string>

namespace ui {

namespace {

void tell(std::string message) {
    postNotice(localized("Settings Not Read"), std::move(message));
}

} // namespace

void showSettingsFileNotices() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    core::NotificationCenter::defaultCenter().addObserver(
        core::UserDefaults::kFileNoticeNotification, nullptr, dispatch::DispatchQueue::main(),
        [](const core::Notification& note) {
            if (auto message = note.userInfo.find("message"); message != note.userInfo.end() && message->is_string())
                tell(message->get<std::string>());
        });
    for (const auto& message : core::UserDefaults::fileNotices())
        tell(message);
}

} // namespace ui
