#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ui/ViewController.hpp"

namespace ui {

class BarButtonItem;

enum PopoverArrowDirection : unsigned { arrowUp = 1, arrowDown = 2, arrowLeft = 4, arrowRight = 8, arrowAny = 15 };

// Where a popover points and what happens when a tap outside closes it.
class PopoverPresentationController {
public:
    std::weak_ptr<View> sourceView;
    gfx::Rect sourceRect;
    std::weak_ptr<BarButtonItem> barButtonItem;
    unsigned permittedArrowDirections = arrowAny;
    // The direction the popover's arrow took.
    unsigned arrowDirection = 0;
    // Asked before a tap outside dismisses; told after it did.
    std::function<bool()> shouldDismissPopover;
    std::function<void()> didDismissPopover;
    // The anchor in window coordinates; nothing when neither a source view nor an item in a bar is set.
    std::optional<gfx::Rect> anchorInWindow() const;

private:
    friend bool present(const std::shared_ptr<ViewController>&, const std::shared_ptr<ViewController>&, bool, std::function<void()>);
    friend bool dismiss(const std::shared_ptr<ViewController>&, bool, std::function<void()>);
    std::shared_ptr<View> dimming_;
};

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
