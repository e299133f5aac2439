#include "Pictora/App/MainStoryboard.hpp"

#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Shell/Launch/LaunchVC.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "ui/Storyboard.hpp"

namespace Pictora {

namespace {

// The visible controller: presented ones first, then into navigation and tab stacks.
std::shared_ptr<ui::ViewController> topMost(std::shared_ptr<ui::ViewController> controller) {
    while (controller) {
        if (auto presented = controller->presentedViewController()) {
            controller = presented;
        } else if (auto* navigation = dynamic_cast<ui::NavigationController*>(controller.get());
                   navigation && navigation->visibleViewController()) {
            controller = navigation->visibleViewController();
        } else if (auto* tabs = dynamic_cast<ui::TabBarController*>(controller.get());
                   tabs && tabs->selectedViewController()) {
            controller = tabs->selectedViewController();
        } else {
            break;
        }
    }
    return controller;
}

} // namespace

void registerMainStoryboard() {
    ui::Storyboard::registerScene("Main", "LaunchVC", [] { return makeScreen<LaunchVC>(); });
    ui::Storyboard::registerInitial("Main", [] {
        return std::make_shared<ui::NavigationController>(ui::Storyboard::require("Main", "LaunchVC"));
    });
}

void unregisterMainStoryboard() { ui::Storyboard::unregister("Main"); }

std::shared_ptr<ui::NavigationController> makeMainRoot() {
    return std::dynamic_pointer_cast<ui::NavigationController>(ui::Storyboard::requireInitial("Main"));
}

void resetToLaunchScreen() {
    auto top = topMost(QuorUtils::rootViewController());
    auto* navigation = top ? top->navigationController() : nullptr;
    if (!navigation)
        return;
    auto launch = std::dynamic_pointer_cast<LaunchVC>(ui::Storyboard::instantiate("Main", "LaunchVC"));
    if (launch)
        navigation->setViewControllers({launch}, false);
}

} // namespace Pictora
