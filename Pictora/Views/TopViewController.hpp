#pragma once

#include "ui/ViewController.hpp"

#include <memory>

namespace Pictora {

// The controller shown on top of `controller` (usually a window's root): a
// navigation controller's visible one (nothing when its stack is empty), a tab
// bar controller's selected one, then whatever is presented; otherwise the
// controller itself. Nothing for nothing.
std::shared_ptr<ui::ViewController> topViewController(const std::shared_ptr<ui::ViewController>& controller);

} // namespace Pictora
