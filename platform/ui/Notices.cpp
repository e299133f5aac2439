#include "ui/Notices.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/Resources.hpp"

#include <deque>
#include <utility>

namespace ui {

namespace {

// Touched on the main thread only.
struct Notices {
    std::deque<std::pair<std::string, std::string>> waiting;
    bool firstScreenStands = false;
    bool shown = false;
};

Notices& notices() {
    static Notices state;
    return state;
}

void showNext() {
    auto& state = notices();
    if (!state.firstScreenStands || state.shown || state.waiting.empty())
        return;
    state.shown = true;
    auto [title, message] = std::move(state.waiting.front());
    state.waiting.pop_front();
    auto alert = AlertController::make(title, message, AlertControllerStyle::alert);
    alert->addAction(AlertAction::make(localized("OK"), AlertActionStyle::defaultStyle, [](AlertAction&) {
        notices().shown = false;
        showNext();
    }));
    // A presentation the first screen began may still be on its way.
    presentOverFrontScreen(alert, 20);
}

} // namespace

void postNotice(std::string title, std::string message) {
    dispatch::DispatchQueue::main().async([title = std::move(title), message = std::move(message)]() mutable {
        notices().waiting.emplace_back(std::move(title), std::move(message));
        showNext();
    });
}

void firstScreenStands() {
    if (std::exchange(notices().firstScreenStands, true))
        return;
    // After the screen's own work of this turn: it may present something at once.
    dispatch::DispatchQueue::main().async([] { showNext(); });
}

void detail::forgetNotices() {
    notices() = {};
}

} // namespace ui
