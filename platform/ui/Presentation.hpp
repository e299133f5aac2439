#pragma once

#include <functional>
#include <memory>

#include "ui/ViewController.hpp"

namespace ui {

// Minimal modal presentation: the presented controller's view covers the
// window (or, over the current context, the presenter's view) on top of
// everything, by its transition style. Completions run once the
// transition ends (on the dispatch clock when animated). A presenter that
// already presents, or is not in a window, refuses (logged) and the
// completion does not run.
bool present(const std::shared_ptr<ViewController>& presenter,
             const std::shared_ptr<ViewController>& presented, bool animated,
             std::function<void()> completion = nullptr);
// Dismisses what `controller` presents, or `controller` itself when it is presented.
bool dismiss(const std::shared_ptr<ViewController>& controller, bool animated,
             std::function<void()> completion = nullptr);

inline constexpr double presentationDuration = 0.3;

} // namespace ui
