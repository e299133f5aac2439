#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/ViewController.hpp"

namespace ui {

class BarButtonItem;
class GestureRecognizer;

enum PopoverArrowDirection : unsigned { arrowUp = 1, arrowDown = 2, arrowLeft = 4, arrowRight = 8, arrowAny = 15 };

// Hears that the user swiped a sheet away; a dismissal by code says nothing.
class AdaptivePresentationControllerDelegate {
public:
    virtual ~AdaptivePresentationControllerDelegate() = default;
    virtual void presentationControllerDidDismiss(ViewController& presented) = 0;
};

// Where a popover points and what happens when a tap outside closes it. A
// sheet's presentation uses the same object for its delegate.
class PopoverPresentationController {
public:
    // Told after a page or form sheet was swiped away.
    std::weak_ptr<AdaptivePresentationControllerDelegate> delegate;
    // A sheet that must be answered cannot be swiped away.
    bool isModalInPresentation = false;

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
    friend bool isBeingDismissed(ViewController&);
    friend bool present(const std::shared_ptr<ViewController>&, const std::shared_ptr<ViewController>&, bool, std::function<void()>);
    friend bool dismiss(const std::shared_ptr<ViewController>&, bool, std::function<void()>);
    friend bool swipeAwaySheet(const std::shared_ptr<ViewController>&);
    friend bool closeOnEscape(const std::shared_ptr<ViewController>&);
    std::shared_ptr<View> dimming_;
    std::shared_ptr<GestureRecognizer> swipe_;
    // The animated dismissal runs; presentations asked of its presenter meanwhile wait for its end.
    bool leaving_ = false;
    std::vector<std::function<void()>> afterLeaving_;
};

// The presentation controller of a presented screen (a sheet's or a popover's).
inline PopoverPresentationController& presentationController(ViewController& presented) {
    return *presented.popoverPresentationController();
}

// Minimal modal presentation: the presented controller's view covers the
// window (or, over the current context, the presenter's view) on top of
// everything, by its transition style. Completions run once the
// transition ends (on the dispatch clock when animated). A presenter whose
// screen is still leaving shows the new one once that has gone (the click
// that asked for it is not lost). A presenter that already presents, or is
// not in a window, refuses (logged) and the completion does not run.
bool present(const std::shared_ptr<ViewController>& presenter,
             const std::shared_ptr<ViewController>& presented, bool animated,
             std::function<void()> completion = nullptr);
// Dismisses what `controller` presents, or `controller` itself when it is presented.
bool dismiss(const std::shared_ptr<ViewController>& controller, bool animated,
             std::function<void()> completion = nullptr);

// What a swipe down from the top band of a page or form sheet does: the
// sheet closes, animated, and its delegate hears it. False (nothing happens)
// for a screen that is not a presented sheet or must be answered.
bool swipeAwaySheet(const std::shared_ptr<ViewController>& presented);

// Its animated dismissal has started and not ended: it is on its way out.
bool isBeingDismissed(ViewController& presented);

// What an Escape nothing else took does to the top presented screen: one shown
// over its presenter (a sheet, a popover, a dialog over the full screen or the
// current context) closes as a swipe or a tap outside would, and its delegate
// hears it. False for a full-screen one, one that must be answered
// (isModalInPresentation) or one already leaving.
bool closeOnEscape(const std::shared_ptr<ViewController>& presented);

inline constexpr double presentationDuration = 0.3;
// How far down a sheet a swipe that closes it may start.
inline constexpr double sheetGrabBand = 44;

} // namespace ui
