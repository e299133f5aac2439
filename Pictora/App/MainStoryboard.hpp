#pragma once

#include "ui/NavigationController.hpp"

#include <memory>

namespace Pictora {

// The storyboard "Main": the scene "LaunchVC", and as its initial controller
// a navigation controller holding a launch screen (the launch screen's
// hand-over replaces that stack); with it the other screens' storyboards.
void registerMainStoryboard();
void unregisterMainStoryboard();

// The window's first screen: the initial controller of "Main".
std::shared_ptr<ui::NavigationController> makeMainRoot();

// A fresh launch screen as the only screen of the visible navigation stack
// (after a notification tap brought the application back); nothing when the
// visible screen is not in a navigation controller.
void resetToLaunchScreen();

} // namespace Pictora
