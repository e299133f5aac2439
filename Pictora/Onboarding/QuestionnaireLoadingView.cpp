/*
 * Covers the last question with an opaque backdrop and shows a looping animation, a line of text
 * and a filling bar for a fixed wait. The layout is built once in didMake, and moving into a
 * superview marks the views already there as covered until this view moves again or leaves. start
 * then runs two independent clocks, a repeating timer that fills the bar and a delayed task that
 * calls the completion. Neither clock holds this view, so removing it stops neither of them.
 */
#include "Pictora/Onboarding/QuestionnaireLoadingView.hpp"

#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "media/VectorAnimation.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/ProgressView.hpp"

namespace Pictora {

QuestionnaireLoadingView::QuestionnaireLoadingView() = default;
QuestionnaireLoadingView::QuestionnaireLoadingView(const gfx::Rect& frame) : ui::View(frame) {}

// Both constructors leave the parts unmade; they exist only after this call, so start must come
// later, as it uses progressView at once.
void QuestionnaireLoadingView::didMake() {
    ui::View::didMake();
    setupView();
}

// Made once and then returned again. setupView already asks for it, so a missing animation shows
// up when the view is made and not when the wait starts.
const std::shared_ptr<media::LottieAnimationView>& QuestionnaireLoadingView::animationView() {
    if (!animationView_) {
        auto animation = media::LottieAnimation::named("QuestionnaireLoadingLottie");
        if (!animation)
            QuorUtils::fatalProgrammingError(
                "the animation \"QuestionnaireLoadingLottie.json\" is missing from the application");
        animationView_ = ui::View::make<media::LottieAnimationView>(animation);
        animationView_->setContentMode(media::LottieContentMode::scaleAspectFit);
        animationView_->setAccessibilityIdentifier("questionnaireLoadingAnimation");
    }
    return animationView_;
}

// Runs before the move, so the new superview's list holds the views that were there first. A null
// superview means this view is being taken out: the earlier marks are undone and nothing new is
// covered.
void QuestionnaireLoadingView::willMoveToSuperview(ui::View* superview) {
    ui::View::willMoveToSuperview(superview);
    // Undo the marks of the previous superview first, or its views would stay out of drawing after
    // this one has gone. The references are weak, so a layer that has since been destroyed is
    // skipped and not kept alive by this list.
    for (const auto& weak : covered_)
        if (auto layer = weak.lock())
            layer->setCovered(false);
    covered_.clear();
    if (!superview)
        return;
    // The backdrop is opaque over the whole of the question: what lies under it is
    // left out of drawing while the animation runs over it.
    for (const auto& sibling : superview->subviews()) {
        // When the view is added again to the superview it is already in, it finds itself in the
        // list and must not cover itself.
        if (sibling.get() == this)
            continue;
        sibling->layer()->setCovered(true);
        // Only layers marked here are remembered, so the undo step touches no others.
        covered_.push_back(sibling->layer());
    }
}

void QuestionnaireLoadingView::setupView() {
    // The body: an opaque backdrop over the last question, the animation in
    // the middle, the text and the bar under it.
    contentView = ui::View::make();
    auto backdrop = ui::View::make();
    backdrop->setBackgroundColor(role(ThemeRole::background, 1));
    // Added before the other parts so that it lies beneath them, and pinned with zero insets so
    // that it fills the view.
    QuorUtils::addSubview(*contentView, backdrop, QuorUtils::LayoutEdgeInsets::zero());

    playerContainerView = ui::View::make();
    titleLabel = ui::View::make<ui::Label>();
    titleLabel->setFont(ui::fontNamed("Prompt-Medium", 18));
    titleLabel->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    titleLabel->setTextAlignment(gfx::TextAlignment::center);
    titleLabel->setNumberOfLines(0);
    titleLabel->setPreferredMaxLayoutWidth(280);
    titleLabel->setAccessibilityIdentifier("questionnaireLoadingTitle");
    progressView = ui::View::make<ui::ProgressView>();
    progressView->setProgressTintColor(gfx::DynamicColor(ctaGradientStartColor()));
    progressView->setTrackTintColor(palette(ThemePalette::Surface60, 1));
    // Half of the bar's height of 6, which makes the ends fully round; clipping to bounds cuts the
    // fill to the same shape.
    progressView->layer()->setCornerRadius(3);
    progressView->setClipsToBounds(true);
    progressView->setAccessibilityIdentifier("questionnaireLoadingProgress");
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (const auto& part : {playerContainerView, std::static_pointer_cast<ui::View>(titleLabel),
                             std::static_pointer_cast<ui::View>(progressView)}) {
        part->setTranslatesAutoresizingMaskIntoConstraints(false);
        contentView->addSubview(part);
    }
    // The animation's box is 220 high with its middle 80 above the centre, so it ends 30 below the
    // centre (110 - 80) and the title starts at 62. Trailing constraints run from the container to
    // the part, which lets both side margins be written as positive numbers.
    ui::LayoutConstraint::activate({
        playerContainerView->centerXAnchor().constraintEqualTo(contentView->centerXAnchor()),
        playerContainerView->centerYAnchor().constraintEqualTo(contentView->centerYAnchor(), -80),
        playerContainerView->widthAnchor().constraintEqualToConstant(220),
        playerContainerView->heightAnchor().constraintEqualToConstant(220),
        titleLabel->topAnchor().constraintEqualTo(playerContainerView->bottomAnchor(), 32),
        titleLabel->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 40),
        contentView->trailingAnchor().constraintEqualTo(titleLabel->trailingAnchor(), 40),
        progressView->topAnchor().constraintEqualTo(titleLabel->bottomAnchor(), 28),
        progressView->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 64),
        contentView->trailingAnchor().constraintEqualTo(progressView->trailingAnchor(), 64),
        progressView->heightAnchor().constraintEqualToConstant(6),
    });

    contentView->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(contentView);
    ui::LayoutConstraint::activate({
        contentView->topAnchor().constraintEqualTo(topAnchor()),
        contentView->bottomAnchor().constraintEqualTo(bottomAnchor()),
        contentView->leadingAnchor().constraintEqualTo(leadingAnchor()),
        contentView->trailingAnchor().constraintEqualTo(trailingAnchor()),
    });
    // Both containers stay clear because the backdrop alone supplies the opaque colour.
    contentView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    QuorUtils::addSubview(*playerContainerView, animationView(), QuorUtils::LayoutEdgeInsets::zero());
    titleLabel->setText(ui::localized("Hang tight while we prepare Pictora for you..."));
}

// Call once per showing: each call adds its own timer and its own delayed completion, so a second
// call would fill the bar at double speed and run a completion twice.
void QuestionnaireLoadingView::start(std::function<void()> completion) {
    animationView()->setLoopMode(media::LottieLoopMode::loop);
    animationView()->play();
    // Starts from empty without animating, so the bar does not slide back from an earlier value.
    progressView->setProgress(0, false);
    // The timer fires on the main thread: the bar moves within its tick, with
    // no further task a hundred times a second, and the tick that fills it stops it.
    dispatch::Timer::scheduledTimer(tickInterval, true, [bar = progressView](dispatch::Timer& timer) {
        // Each tick adds 0.01 / 4 = 0.0025, so about 400 ticks, or four seconds, fill the bar. The
        // timer's closure shares ownership of the bar, which keeps it alive until the last tick
        // even if the view goes away.
        bar->setProgress(bar->progress() + static_cast<float>(tickInterval) / barDuration, true);
        if (bar->progress() >= 1)
            timer.invalidate();
    });
    // Timed separately from the bar, so late or dropped ticks do not delay the next step. An empty
    // completion is allowed and skipped.
    dispatch::DispatchQueue::main().asyncAfter(completionDelay, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
    EventsModule::shared().log(EventName::qOnbProcessView, std::nullopt, 0, true);
}

} // namespace Pictora
