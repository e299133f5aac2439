#pragma once
// The loading overlay both effect editors lay over their picture while a job
// runs: a spinner, the text of the wait and a cancel button that shows late;
// and the start of the progress bar's run under it.

#include "dispatch/Timer.hpp"

#include <functional>
#include <memory>

namespace ui {
class Button;
class Label;
class View;
} // namespace ui
namespace QuorVestiroCore {
class VestiroQuorButton;
}

namespace QuorAIEditorFlow {

struct EffectOverlay {
    std::shared_ptr<ui::View> view;                              // "hudIndicatorMainView", shown
    std::shared_ptr<ui::Label> text;                             // "lblHudDescription"
    std::shared_ptr<QuorVestiroCore::VestiroQuorButton> cancel;  // "hudCancelBtn", hidden
};
EffectOverlay makeEffectOverlay(double cancelCornerRadius, std::function<void()> onCancel);

// The overlay up with its cancel hidden; `cancelDue` runs once `cancelDelay`
// has passed, replacing the timer of an earlier showing.
void showEffectOverlay(const std::weak_ptr<ui::View>& overlay, const std::weak_ptr<ui::Button>& cancel,
                       std::shared_ptr<dispatch::Timer>& cancelTimer, double cancelDelay, std::function<void()> cancelDue);
// The cancel button shown, its timer done.
void revealEffectOverlayCancel(const std::weak_ptr<ui::Button>& cancel, const std::shared_ptr<dispatch::Timer>& cancelTimer);
// The overlay and its cancel hidden; the cancel's and the progress bar's timers stop.
void hideEffectOverlay(const std::weak_ptr<ui::View>& overlay, const std::weak_ptr<ui::Button>& cancel,
                       const std::shared_ptr<dispatch::Timer>& cancelTimer,
                       const std::shared_ptr<dispatch::Timer>& progressTimer);

// A new run of the progress bar: its step for a track `trackWidth` wide, and
// `tick` every `interval`; the run it replaces stops, so two never add up.
void startEffectProgressRun(std::shared_ptr<dispatch::Timer>& timer, double& step, double trackWidth, double divisor,
                            double interval, std::function<void()> tick);

} // namespace QuorAIEditorFlow
