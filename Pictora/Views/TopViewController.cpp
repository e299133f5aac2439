/*
 * Finds the front-most controller by descending recursively through navigation, tab bar and
 * presented controllers.
 */
#include "Pictora/Views/TopViewController.hpp"

#include "ui/NavigationController.hpp"

namespace Pictora {

std::shared_ptr<ui::ViewController> topViewController(const std::shared_ptr<ui::ViewController>& controller) {
    if (!controller)
        return nullptr;
    // A navigation controller is settled here by its visible controller; its own presented
    // controller is not looked at.
    if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(controller)) {
        auto visible = navigation->visibleViewController();
        return visible ? topViewController(visible) : nullptr;
    }
    // A tab bar controller without a selection is taken as a plain controller.
    if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(controller))
        if (auto selected = tabs->selectedViewController())
            return topViewController(selected);
    // The presented controller can itself be a container, so the search starts over from it.
    if (auto presented = controller->presentedViewController())
        return topViewController(presented);
    return controller;
}

} // namespace Pictora
