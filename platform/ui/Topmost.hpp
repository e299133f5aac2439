#pragma once

#include <memory>

namespace ui {

class ViewController;

// The screen on top of the key window: the last presented one (not one on its
// way out), or the visible screen of a navigation stack; nothing without a key window.
std::shared_ptr<ViewController> topmostController();

}  // namespace ui
