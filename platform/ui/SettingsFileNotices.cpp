#include "ui/SettingsFileNotices.hpp"

#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/Resources.hpp"

#include <atomic>
#include <deque>
#include <string>

namespace ui {

namespace {

// One alert at a time, on the main queue: the next shows once the person has answered.
std::deque<std::string>& pending() {
    static std::deque<std::string> messages;
    return messages;
}
bool showing = false;

void showNext() {
    showing = !pending().empty();
    if (!showing)
        return;
    auto alert = AlertController::make(localized("Settings Not Read"), pending().front(), AlertControllerStyle::alert);
    pending().pop_front();
    alert->addAction(AlertAction::make(localized("OK"), AlertActionStyle::defaultStyle, [](AlertAction&) { showNext(); }));
    // The window may still be on its way at the start.
    presentOverFrontScreen(alert, 20);
}

void tell(std::string message) {
    pending().push_back(std::move(message));
    if (!showing)
        showNext();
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
        dispatch::DispatchQueue::main().async([message] { tell(message); });
}

} // namespace ui
