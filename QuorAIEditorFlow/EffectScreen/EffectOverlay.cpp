/*
 * Builds the loading overlay and drives it through free functions that keep no state: the caller
 * holds the views, timers and step and passes them in. Showing hides cancel and starts a one-shot
 * timer, whose callback is the place to reveal the button; hiding stops that timer and the
 * progress timer. Views to show or hide come in as weak pointers, and one that is gone is skipped.
 */
#include "QuorAIEditorFlow/EffectScreen/EffectOverlay.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAIEditorFlow {

// The spinner is not handed back, since the overlay's view alone holds it. No frames are set here,
// so the caller has to lay out the parts.
EffectOverlay makeEffectOverlay(double cancelCornerRadius, std::function<void()> onCancel) {
    EffectOverlay overlay;
    overlay.view = ui::View::make();
    overlay.view->setAccessibilityIdentifier("hudIndicatorMainView");
    overlay.view->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.55}));
    auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::large);
    spinner->setColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    spinner->startAnimating();
    spinner->setAccessibilityIdentifier("hudSpinner");
    overlay.text = ui::View::make<ui::Label>();
    overlay.text->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    overlay.text->setFont(gfx::Font::system(15, gfx::FontWeight::medium));
    overlay.text->setTextAlignment(gfx::TextAlignment::center);
    overlay.text->setNumberOfLines(0);
    overlay.text->setAccessibilityIdentifier("lblHudDescription");
    overlay.cancel = ui::View::make<QuorVestiroCore::VestiroQuorButton>(ui::ButtonType::custom);
    overlay.cancel->setAccessibilityIdentifier("hudCancelBtn");
    overlay.cancel->setTitle(QuorVestiroCore::coreLocalized("Cancel"));
    overlay.cancel->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    overlay.cancel->layer()->setCornerRadius(cancelCornerRadius);
    overlay.cancel->layer()->setBorderWidth(1);
    overlay.cancel->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    overlay.cancel->setHidden(true);
    overlay.cancel->addTarget(ui::ControlEvent::touchUpInside, std::move(onCancel));
    overlay.view->addSubview(spinner);
    overlay.view->addSubview(overlay.text);
    overlay.view->addSubview(overlay.cancel);
    return overlay;
}

// Can be called again while the overlay is up: cancel goes back to hidden and its delay starts
// over.
void showEffectOverlay(const std::weak_ptr<ui::View>& overlay, const std::weak_ptr<ui::Button>& cancel,
                       std::shared_ptr<dispatch::Timer>& cancelTimer, double cancelDelay, std::function<void()> cancelDue) {
    if (auto view = overlay.lock())
        view->setHidden(false);
    if (auto button = cancel.lock())
        button->setHidden(true);
    // Stopped before its pointer is overwritten, or an earlier showing's timer could still reveal
    // cancel too soon.
    if (cancelTimer)
        cancelTimer->invalidate();
    cancelTimer = dispatch::Timer::scheduledTimer(cancelDelay, false, std::move(cancelDue));
}

void revealEffectOverlayCancel(const std::weak_ptr<ui::Button>& cancel, const std::shared_ptr<dispatch::Timer>& cancelTimer) {
    if (auto button = cancel.lock())
        button->setHidden(false);
    if (cancelTimer)
        cancelTimer->invalidate();
}

void hideEffectOverlay(const std::weak_ptr<ui::View>& overlay, const std::weak_ptr<ui::Button>& cancel,
                       const std::shared_ptr<dispatch::Timer>& cancelTimer,
                       const std::shared_ptr<dispatch::Timer>& progressTimer) {
    if (auto view = overlay.lock())
        view->setHidden(true);
    if (auto button = cancel.lock())
        button->setHidden(true);
    // Either timer may be null if it was never started. The caller's pointers are not reset, so
    // they go on naming stopped timers.
    for (const auto& timer : {cancelTimer, progressTimer})
        if (timer)
            timer->invalidate();
}

void startEffectProgressRun(std::shared_ptr<dispatch::Timer>& timer, double& step, double trackWidth, double divisor,
                            double interval, std::function<void()> tick) {
    if (timer)
        timer->invalidate();
    // A 300-point track with a divisor of 2000 moves 0.15 points a tick. The divisor must not be
    // zero, and a track without a width gives a step of 0.
    step = trackWidth / divisor;
    timer = dispatch::Timer::scheduledTimer(interval, true, std::move(tick));
}

} // namespace QuorAIEditorFlow
