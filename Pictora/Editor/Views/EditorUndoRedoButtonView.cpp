/*
 * Builds an undo or redo control from an icon, a small count and a button that carries both.
 * Creation makes the views once, in the undo style; setType() then swaps the icon, hides or shows
 * the count and resets the enabled state through setEnabled(). Both setters use the views
 * directly, so they may be called only after didMake() has run. The views inside the content view
 * are placed by constraints, while the content view itself follows this view by autoresizing.
 */
#include "Pictora/Editor/Views/EditorUndoRedoButtonView.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

namespace {
constexpr unsigned fill = ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight;
} // namespace

ui::Image iconImage(EditorUndoRedoType type) {
    // If the named image is absent, an empty one takes its place, so the chain below still has
    // something to work on.
    auto image = ui::Image::named(type == EditorUndoRedoType::undo ? "editor-undo" : "editor-redo");
    // Tinted, so the arrow follows the theme.
    return image.value_or(ui::Image())
        .withRenderingMode(ui::ImageRenderingMode::alwaysTemplate)
        .imageFlippedForRightToLeftLayoutDirection();
}

void EditorUndoRedoButtonView::didMake() { setupView(); }

void EditorUndoRedoButtonView::setupView() {
    contentView = ui::View::make();
    iconImageView = ui::View::make<ui::ImageView>(iconImage(type_));
    iconImageView->setContentMode(ui::ContentMode::scaleAspectFit);
    iconImageView->setAccessibilityIdentifier("undoRedoIcon");
    iconImageView->setTintColor(editorColors(EditorColor::unselectedButtonTint));
    countLabel = ui::View::make<ui::Label>();
    countLabel->setFont(ui::fontNamed("Prompt-Medium", 10));
    countLabel->setTextColor(editorColors(EditorColor::buttonTextColor));
    countLabel->setTextAlignment(gfx::TextAlignment::center);
    countLabel->setAccessibilityIdentifier("undoCount");
    actionButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    actionButton->setAccessibilityIdentifier("undoRedoAction");
    // The arrow and the count sit in the button, so they are out of use with it.
    actionButton->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView->addSubview(actionButton);
    // The list's element type is spelled out because the image view and the label have different
    // pointer types. Turning off their touch handling leaves taps on them to the button
    // underneath.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{iconImageView, countLabel}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->setUserInteractionEnabled(false);
        actionButton->addSubview(view);
    }
    // Kept in a member because its constant is changed below for right-to-left layouts. A positive
    // constant moves the count to the right of the arrow's centre.
    countLabelCenterConstraint = countLabel->centerXAnchor().constraintEqualTo(iconImageView->centerXAnchor(), 4);
    // Activated only once the views share contentView as an ancestor, which constraints between
    // them need. The icon reaches 12 below its centre and the count starts 4 above that edge, so
    // the count's top lies 8 below the centre and overlaps the icon.
    ui::LayoutConstraint::activate({
        iconImageView->centerXAnchor().constraintEqualTo(contentView->centerXAnchor()),
        iconImageView->centerYAnchor().constraintEqualTo(contentView->centerYAnchor()),
        iconImageView->widthAnchor().constraintEqualToConstant(24),
        iconImageView->heightAnchor().constraintEqualToConstant(24),
        countLabelCenterConstraint,
        countLabel->topAnchor().constraintEqualTo(iconImageView->bottomAnchor(), -4),
        actionButton->leadingAnchor().constraintEqualTo(contentView->leadingAnchor()),
        actionButton->trailingAnchor().constraintEqualTo(contentView->trailingAnchor()),
        actionButton->topAnchor().constraintEqualTo(contentView->topAnchor()),
        actionButton->bottomAnchor().constraintEqualTo(contentView->bottomAnchor()),
    });
    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(fill);

    addShadow(*countLabel, gfx::Color::black(), false, {0, 0}, 1.0f, 1);
    // Centre anchors don't swap sides with the layout direction as leading and trailing ones do,
    // so the offset is negated by hand to match the mirrored arrow. The layout pass applies the
    // new constant at once.
    if (ui::applicationLayoutDirection() == ui::UserInterfaceLayoutDirection::rightToLeft) {
        countLabelCenterConstraint->setConstant(-4);
        layoutIfNeeded();
    }
}

// Overwrites any earlier setEnabled() call: redo ends up disabled and undo enabled. A caller that
// wants another state must set it after the type.
void EditorUndoRedoButtonView::setType(EditorUndoRedoType type) {
    type_ = type;
    iconImageView->setImage(iconImage(type));
    countLabel->setHidden(type == EditorUndoRedoType::redo);
    setEnabled(type == EditorUndoRedoType::undo);
}

// Only the icon is dimmed; the count keeps its own opacity. The button is both disabled and closed
// to touches.
void EditorUndoRedoButtonView::setEnabled(bool enabled) {
    enabled_ = enabled;
    iconImageView->setAlpha(enabled ? 1.0 : 0.3);
    actionButton->setUserInteractionEnabled(enabled);
    actionButton->setEnabled(enabled);
}

} // namespace Pictora
