/*
 * Runs the wait shown while a job works: an overlay whose cancel button appears after a delay, and
 * a bar moved by a repeating timer. A screen hands over its views through takeProgressOutlets,
 * then starts runProgress with a tick that can move the bar through advanceProgress. Views are
 * held weakly and locked at each use, while the timers are owned here and have to be stopped
 * explicitly.
 */
#include "QuorAIEditorFlow/EffectScreen/GenerationProgress.hpp"

#include "QuorAIEditorFlow/Common/GenerationText.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAIEditorFlow {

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

// Clipping keeps the fill inside the track's round ends; a radius of half the 6-point height makes
// them semicircles.
EffectProgressTrack makeEffectProgressTrack() {
    using P = GenerationProgress;
    EffectProgressTrack bar{ui::View::make(), ui::View::make()};
    bar.track->setAccessibilityIdentifier("viewProgressContainer");
    bar.track->setClipsToBounds(true);
    bar.track->layer()->setCornerRadius(P::kTrackHeight / 2);
    bar.fill->setAccessibilityIdentifier("cartoonProgress");
    bar.fill->layer()->setCornerRadius(P::kTrackHeight / 2);
    bar.track->addSubview(bar.fill);
    return bar;
}

// Only weak pointers are kept, so the views need another owner, such as the screen's view tree,
// before both structs go away.
void GenerationProgress::takeProgressOutlets(const EffectOverlay& overlay, const EffectProgressTrack& bar) {
    hudIndicatorMainView = overlay.view;
    lblHudDescription = overlay.text;
    hudCancelBtn = overlay.cancel;
    viewProgressContainer = bar.track;
    cartoonProgress = bar.fill;
}

double GenerationProgress::trackWidth() const {
    auto track = viewProgressContainer.lock();
    return track ? track->frame().width() : 0;
}

// The width is stored even if the fill view is gone, because advanceProgress counts on from this
// value and not from the view's frame.
void GenerationProgress::setProgressFill(double width) {
    cartoonProgressWidthConstraint = width;
    if (auto fill = cartoonProgress.lock())
        fill->setFrame({0, 0, width, kTrackHeight});
}

// Call it once the track is laid out: the step is worked out only here, so a zero-wide track
// leaves the bar standing still. The fill keeps its present width; a caller that wants an empty
// bar sets it to 0 itself.
void GenerationProgress::runProgress(std::function<void()> tick) {
    if (timerProgressBar)
        timerProgressBar->invalidate();
    // A 333-point track gives about 0.167 points a tick.
    progressBarValue = trackWidth() / kProgressDivisor;
    timerProgressBar = dispatch::Timer::scheduledTimer(kProgressTick, true, std::move(tick));
}

// A normal run that reaches the end stays clamped there and keeps returning false with its timer
// running. At kReadyStep, a fill of 290 on a 300-point track becomes min(300, 310) = 300 and the
// call returns true.
bool GenerationProgress::advanceProgress() {
    const double track = trackWidth();
    setProgressFill(std::min(track, cartoonProgressWidthConstraint + progressBarValue));
    // The exact comparisons need the step set to kReadyStep itself; the full width compares equal
    // because min hands back the track's own value.
    if (progressBarValue != kReadyStep || cartoonProgressWidthConstraint != track)
        return false;
    if (timerProgressBar)
        timerProgressBar->invalidate();
    return true;
}

void GenerationProgress::showOverlay(const std::weak_ptr<GenerationProgress>& self) {
    auto progress = self.lock();
    if (!progress)
        return;
    if (auto view = progress->hudIndicatorMainView.lock())
        view->setHidden(false);
    if (auto button = progress->hudCancelBtn.lock())
        button->setHidden(true);
    if (progress->hudTimer)
        progress->hudTimer->invalidate();
    // The object owns this timer, so a strong capture would make the two keep each other alive
    // while it is pending.
    progress->hudTimer = dispatch::Timer::scheduledTimer(kCancelDelay, false, [self] {
        if (auto progress = self.lock())
            progress->checkHudTimer();
    });
}

void GenerationProgress::checkHudTimer() {
    if (auto button = hudCancelBtn.lock())
        button->setHidden(false);
    if (hudTimer)
        hudTimer->invalidate();
}

// Because the work is queued, it also undoes a showOverlay or runProgress called before the main
// queue reaches it.
void GenerationProgress::hideOverlaySoon(const std::weak_ptr<GenerationProgress>& self) {
    dispatch::DispatchQueue::main().async([self] {
        auto progress = self.lock();
        if (!progress)
            return;
        if (auto view = progress->hudIndicatorMainView.lock())
            view->setHidden(true);
        if (auto button = progress->hudCancelBtn.lock())
            button->setHidden(true);
        for (const auto& timer : {progress->hudTimer, progress->timerProgressBar})
            if (timer)
                timer->invalidate();
        // Changed after the overlay is hidden, so the text does not switch while it is being read.
        progress->setRandomHudText();
    });
}

void GenerationProgress::setRandomHudText() {
    if (auto label = lblHudDescription.lock())
        label->setText(randomGenerationText());
}

} // namespace QuorAIEditorFlow
