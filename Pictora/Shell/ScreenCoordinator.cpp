/*
 * Finds storyboard scenes and puts controllers and alerts on screen for the rest of the
 * application. Storyboard::instantiate looks a scene up through scene and ends in sceneMissing
 * when the type doesn't match. The free functions find the visible controller and present from it,
 * or from a presenter the caller supplies.
 */
#include "Pictora/Shell/ScreenCoordinator.hpp"

#include "Pictora/Views/TopViewController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"

#include <cstdio>
#include <cstdlib>

namespace Pictora {

const Storyboard& Storyboard::onboardingQuestionnaire() {
    static const Storyboard storyboard("OnboardingQuestionnaire");
    return storyboard;
}

std::shared_ptr<ui::ViewController> Storyboard::scene(const std::string& identifier) const {
    return ui::Storyboard::instantiate(name_, identifier);
}

void Storyboard::sceneMissing(const std::string& typeName) {
    std::fprintf(stderr,
                 "Pictora/UIStoryboardExtension: Fatal error: Can't instantiate view controller with %s storyboard id, "
                 "make sure it is set in storyboard\n",
                 typeName.c_str());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::shared_ptr<ui::ViewController> topMostViewController(const std::shared_ptr<ui::ViewController>& controller) {
    return topViewController(controller);
}

void presentOnTopViewController(const std::shared_ptr<ui::ViewController>& controller, bool animated,
                                std::function<void()> completion) {
    auto window = ui::Application::shared().keyWindow();
    if (!controller || !window)
        return;
    auto root = window->rootViewController();
    if (!root)
        return;
    auto top = topMostViewController(root);
    // The visible controller can be absent even with a root, for example a navigation controller
    // with an empty stack.
    if (!top)
        return;
    controller->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    top->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    ui::present(top, controller, animated, std::move(completion));
}

void showActionSheet(const std::shared_ptr<ui::ViewController>& presenter, std::optional<std::string> title,
                     std::optional<std::string> message, ui::AlertControllerStyle style,
                     const std::vector<std::shared_ptr<ui::AlertAction>>& actions) {
    auto alert = ui::AlertController::make(std::move(title), std::move(message), style);
    // Fixed to light, so the alert ignores a dark system appearance.
    alert->setOverrideUserInterfaceStyle(ui::UserInterfaceStyle::light);
    for (const auto& action : actions)
        alert->addAction(action);
    // Only a tablet shows an action sheet as a popover.
    if (style == ui::AlertControllerStyle::actionSheet &&
        ui::Screen::main().userInterfaceIdiom() == ui::UserInterfaceIdiom::pad) {
        // Set before presenting, because a popover needs its anchor by the time it is shown.
        const auto& popover = alert->popoverPresentationController();
        const auto& view = presenter->view();
        const auto bounds = view->bounds();
        popover->sourceView = view;
        // An empty rectangle at the centre: bounds of 300 by 200 starting at the origin anchor the
        // sheet at 150, 100. With no arrow direction permitted, it floats over that point.
        popover->sourceRect = {bounds.midX(), bounds.midY(), 0, 0};
        popover->permittedArrowDirections = 0;
    }
    ui::present(presenter, alert, true);
}

} // namespace Pictora
