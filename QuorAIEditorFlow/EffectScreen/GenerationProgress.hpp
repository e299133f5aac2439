#pragma once
// The loading overlay and progress bar both effect editors run while a job
// works: a spinner, the text of the wait and a cancel button that shows late
// over the picture, and the bar that creeps along until the result is in.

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

struct EffectProgressTrack {
    std::shared_ptr<ui::View> track;  // "viewProgressContainer", round-ended
    std::shared_ptr<ui::View> fill;   // "cartoonProgress", inside the track
};
EffectProgressTrack makeEffectProgressTrack();

// The overlay's and the bar's outlets and timers, kept by a screen that
// inherits them next to its own.
struct GenerationProgress {
    std::weak_ptr<ui::View> viewProgressContainer;
    std::weak_ptr<ui::View> cartoonProgress;
    // Width of the progress fill, in points.
    double cartoonProgressWidthConstraint = 0;
    std::weak_ptr<ui::View> hudIndicatorMainView;
    std::weak_ptr<ui::Label> lblHudDescription;
    std::weak_ptr<ui::Button> hudCancelBtn;
    std::shared_ptr<dispatch::Timer> hudTimer;
    std::shared_ptr<dispatch::Timer> timerProgressBar;
    // Points added to the fill per tick; kReadyStep means "result ready, run to the end".
    double progressBarValue = 0.3;

    // The largest double below 1998: about 60 s of 0.03 s ticks across the track.
    static constexpr double kProgressDivisor = 1997.9999999999998;
    static constexpr double kProgressTick = 0.03;
    static constexpr double kReadyStep = 20;
    static constexpr double kTrackHeight = 6;
    static constexpr double kCancelDelay = 10;

    void takeProgressOutlets(const EffectOverlay& overlay, const EffectProgressTrack& bar);

    double trackWidth() const;
    void setProgressFill(double width);
    // A new run at the normal step for the track, `tick` every kProgressTick;
    // the run it replaces stops, so two never add up.
    void runProgress(std::function<void()> tick);
    // One step of the run; true once a ready run has filled the track (its timer stops).
    bool advanceProgress();

    // The overlay up with its cancel hidden; the cancel shows after kCancelDelay.
    static void showOverlay(const std::weak_ptr<GenerationProgress>& self);
    // The cancel button shown, its timer done.
    void checkHudTimer();
    // On the main queue's next turn: the overlay and its cancel hidden, both
    // timers stopped and a fresh text put up for the next wait.
    static void hideOverlaySoon(const std::weak_ptr<GenerationProgress>& self);
    void setRandomHudText();
};

} // namespace QuorAIEditorFlow
