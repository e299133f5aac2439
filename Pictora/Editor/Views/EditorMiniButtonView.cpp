/*
 * Draws the editor's small round-cornered button, an icon with a title that only the save type
 * shows. Type, selected and enabled are stored separately: setType refreshes icon and title,
 * setSelected the icon and colours, and setEnabled the touch handling and opacity. A button
 * covering the whole view takes the taps, and its handler is left to the owner. didMake has to run
 * before any of the setters, since they use the views it makes.
 */
#include "Pictora/Editor/Views/EditorMiniButtonView.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

namespace Pictora {

std::optional<ui::Image> icon(EditorMiniButtonType type) {
    // The starting value also serves a type that matches no case, as the switch has no default.
    const char* name = "editor-faces";
    switch (type) {
    case EditorMiniButtonType::back: name = "editor-back"; break;
    case EditorMiniButtonType::faceSelection: name = "editor-faces"; break;
    case EditorMiniButtonType::multiSelect: name = "editor-multiselect"; break;
    case EditorMiniButtonType::save: name = "editor-save"; break;
    }
    auto image = ui::Image::named(name);
    if (!image)
        return std::nullopt;
    // Mirrors the picture in right-to-left layouts. The rendering mode set here is not final,
    // because updateSelection replaces it with template mode.
    return image->withRenderingMode(ui::ImageRenderingMode::automatic).imageFlippedForRightToLeftLayoutDirection();
}

void EditorMiniButtonView::didMake() {
    contentView = ui::View::make();
    backgroundView = ui::View::make();
    backgroundView->layer()->setCornerRadius(18);
    backgroundView->setClipsToBounds(true);
    QuorUtils::addSubview(*contentView, backgroundView, QuorUtils::LayoutEdgeInsets::zero());

    iconImageView = ui::View::make<ui::ImageView>();
    iconImageView->setContentMode(ui::ContentMode::scaleAspectFit);
    QuorUtils::setSize(*iconImageView, QuorUtils::LayoutSize(20.0, 20.0));
    titleLabel = ui::View::make<ui::Label>();
    titleLabel->setFont(ui::fontNamed("Prompt-Medium", 14));
    titleLabel->setTextColor(editorColors(EditorColor::buttonTextColor));
    // The title sits in a holder so that the stack can drop it as one item: hiding the holder
    // removes its width and the 6 point gap, which leaves the icon alone in the centre.
    titleLabelHolderView = ui::View::make();
    QuorUtils::addSubview(*titleLabelHolderView, titleLabel, QuorUtils::LayoutEdgeInsets::zero());
    contentStackView = ui::StackView::make({iconImageView, titleLabelHolderView});
    contentStackView->setAxis(ui::LayoutAxis::horizontal);
    contentStackView->setAlignment(ui::StackViewAlignment::center);
    contentStackView->setSpacing(6);
    contentStackView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Without this the stack, which lies inside the button, could catch the touches on the icon
    // and title itself.
    contentStackView->setUserInteractionEnabled(false);

    // The icon and the title sit in the button, so they are out of use with it.
    actionButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    actionButton->setAccessibilityIdentifier("miniButtonAction");
    QuorUtils::addSubview(*contentView, actionButton, QuorUtils::LayoutEdgeInsets::zero());
    actionButton->addSubview(contentStackView);
    // The button fills contentView, so centring on contentView centres the stack in the button
    // too. The stack must already be a subview when these are activated.
    ui::LayoutConstraint::activate({
        contentStackView->centerXAnchor().constraintEqualTo(contentView->centerXAnchor()),
        contentStackView->centerYAnchor().constraintEqualTo(contentView->centerYAnchor()),
    });

    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    actionButton->setMultipleTouchEnabled(false);
    // Shows the icon alone until configure decides, by type, whether there is a title.
    titleLabelHolderView->setHidden(true);
}

void EditorMiniButtonView::setType(EditorMiniButtonType type) {
    type_ = type;
    configure();
}

// Blocks touches on the whole view as well as on the button, and fades everything to 0.2. The
// selected colours stay as they are, so enabling again brings back the same look.
void EditorMiniButtonView::setEnabled(bool enabled) {
    enabled_ = enabled;
    setUserInteractionEnabled(enabled);
    setAlpha(enabled ? 1.0 : 0.2);
    actionButton->setEnabled(enabled);
}

void EditorMiniButtonView::setSelected(bool selected) {
    selected_ = selected;
    updateSelection();
}

void EditorMiniButtonView::configure() {
    // Tinted from the start: the icons' own white vanishes on the light theme.
    updateSelection();
    const bool save = type_ == EditorMiniButtonType::save;
    // Other types clear the text as well as hiding the holder, so a view switched away from save
    // keeps no old title.
    titleLabel->setText(save ? std::optional<std::string>(ui::localized("photo_save_save_button")) : std::nullopt);
    titleLabel->sizeToFit();
    titleLabelHolderView->setHidden(!save);
    // The text and the hidden state have just changed the stack's content, so it is laid out again
    // right away.
    contentStackView->layoutIfNeeded();
}

void EditorMiniButtonView::updateSelection() {
    auto image = icon(type_);
    // Template mode makes the icon take the tint set below; in its original colours it would
    // ignore the tint. A missing picture becomes an empty image, which also clears the icon of the
    // previous type.
    iconImageView->setImage(image ? image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate) : ui::Image());
    if (selected_) {
        backgroundView->setBackgroundColor(editorColors(EditorColor::selectedButtonBackground));
        iconImageView->setTintColor(editorColors(EditorColor::selectedButtonTint));
    } else {
        backgroundView->setBackgroundColor(editorColors(EditorColor::buttonBackground));
        iconImageView->setTintColor(editorColors(EditorColor::unselectedButtonTint));
    }
}

} // namespace Pictora
