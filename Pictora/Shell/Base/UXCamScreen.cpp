/*
 * Gives a controller the name session recording shows, matching the launch screen by type first.
 */
#include "Pictora/Shell/Base/UXCamScreen.hpp"

#include "Pictora/Shell/Launch/LaunchVC.hpp"

namespace Pictora {

std::string UXCamScreen::screenName(const ui::ViewController& controller) {
    if (dynamic_cast<const LaunchVC*>(&controller))
        return "LaunchVC";
    return controller.className();
}

} // namespace Pictora
