/*
 * Lays out a progress overlay and moves its bar. didMake calls setupView, which places a text, a
 * track, a filled part and a cancel button by constraints and keeps the fill's width constraint.
 * setProgress later rewrites that one constant from the track's laid-out width. The class itself
 * attaches no action to the cancel button.
 */
#include "Pictora/Editor/Views/EditorLoadView.hpp"

#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

namespace {
constexpr unsigned fill = ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight;
} // namespace

void EditorLoadView::didMake() { setupView(); }

// Makes new views and adds a new contentView on each call, so it should run just once, from
// didMake.
void EditorLoadView::setupView() {
    // The interface file: the text above the track, the cancel button below,
    // centred in the overlay.
    contentView = ui::View::make();
    descriptionLabel = ui::View::make<ui::Label>();
    descriptionLabel->setFont(ui::fontNamed("Prompt-Medium", 16));
    descriptionLabel->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    descriptionLabel->setTextAlignment(gfx::TextAlignment::center);
    // Zero lifts the line limit, so a long text wraps instead of being cut off.
    descriptionLabel->setNumberOfLines(0);
    descriptionLabel->setAccessibilityIdentifier("progressText");
    progressFullView = ui::View::make();
    progressFullView->setBackgroundColor(gfx::DynamicColor(gfx::Color{1, 1, 1, 0.3}));
    // Half of the track's height of 6, which makes the ends round; the fill uses the same value.
    progressFullView->layer()->setCornerRadius(3);
    progressFullView->setAccessibilityIdentifier("progressTrack");
    activeProgressView = ui::View::make();
    activeProgressView->setBackgroundColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    activeProgressView->layer()->setCornerRadius(3);
    activeProgressView->setAccessibilityIdentifier("progressFill");
    cancelButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    cancelButton->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    cancelButton->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 16));
    cancelButton->setAccessibilityIdentifier("progressCancel");

    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{descriptionLabel, progressFullView,
                                                                             activeProgressView, cancelButton}) {
        // These views are placed by constraints alone, and constraints derived from their frames
        // would conflict with those below. They must also be in contentView before activation,
        // since constraints need a common ancestor. The fill is added after the track and so is
        // drawn over it.
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        contentView->addSubview(view);
    }
    // Starts at 0 for an empty bar and is kept in a field because setProgress changes it.
    activeProgressViewWidthConstraint = activeProgressView->widthAnchor().constraintEqualToConstant(0);
    // The track is the anchor, centred vertically with 48 points at each side; the text hangs 16
    // above it and the button 24 below. A longer text therefore grows upwards and leaves the track
    // in place. Trailing constraints start from contentView so that their constants are positive.
    ui::LayoutConstraint::activate({
        progressFullView->centerYAnchor().constraintEqualTo(contentView->centerYAnchor()),
        progressFullView->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 48),
        contentView->trailingAnchor().constraintEqualTo(progressFullView->trailingAnchor(), 48),
        progressFullView->heightAnchor().constraintEqualToConstant(6),
        activeProgressView->leadingAnchor().constraintEqualTo(progressFullView->leadingAnchor()),
        activeProgressView->topAnchor().constraintEqualTo(progressFullView->topAnchor()),
        activeProgressView->bottomAnchor().constraintEqualTo(progressFullView->bottomAnchor()),
        activeProgressViewWidthConstraint,
        descriptionLabel->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 24),
        contentView->trailingAnchor().constraintEqualTo(descriptionLabel->trailingAnchor(), 24),
        progressFullView->topAnchor().constraintEqualTo(descriptionLabel->bottomAnchor(), 16),
        cancelButton->topAnchor().constraintEqualTo(progressFullView->bottomAnchor(), 24),
        cancelButton->centerXAnchor().constraintEqualTo(contentView->centerXAnchor()),
        cancelButton->heightAnchor().constraintEqualToConstant(44),
    });
    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(fill);

    cancelButton->setTitle(ui::localized("Cancel"));
    addShadow(*descriptionLabel, gfx::Color{0, 0, 0, 0.6}, false, {0, 8}, 1.0f, 10);
    addShadow(*progressFullView, gfx::Color{0, 0, 0, 0.5}, false, {0, 8}, 1.0f, 10);
    addShadow(*cancelButton, gfx::Color{0, 0, 0, 0.6}, false, {0, 8}, 1.0f, 10);
}

void EditorLoadView::setProgress(double percent, bool animated) {
    // Turns the percentage into points: in an overlay 375 wide the track is 279, so 50 gives
    // 139.5. The track must already be laid out, as a width of 0 gives 0 for any percentage. The
    // result is a fixed width, so call this again after the track's width changes.
    activeProgressViewWidthConstraint->setConstant(progressFullView->bounds().width() * percent / 100);
    if (animated) {
        std::weak_ptr<ui::View> weak = shared();
        // The constant is already changed; running the layout inside the animation block is what
        // makes the bar glide to its new width. The weak reference lets the overlay go away before
        // the block runs.
        ui::View::animate(0.5, [weak] {
            if (auto self = weak.lock())
                self->layoutIfNeeded();
        });
    } else {
        setNeedsLayout();
    }
}

} // namespace Pictora
