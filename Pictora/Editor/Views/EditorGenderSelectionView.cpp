/*
 * Draws a two-sided gender switch and keeps the chosen side. didMake builds two equal image halves
 * under one button that covers them both, then selects Female. Each later change goes through
 * setSelectedGender, which stores the value and repaints both halves. No tap handler is attached
 * to the button here, so a tap changes nothing until the owner wires it.
 */
#include "Pictora/Editor/Views/EditorGenderSelectionView.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/StackView.hpp"

namespace Pictora {

namespace {
std::shared_ptr<ui::ImageView> genderImageView(const char* identifier) {
    auto view = ui::View::make<ui::ImageView>();
    // Centring keeps the icon at its own size while the coloured background fills the whole half.
    view->setContentMode(ui::ContentMode::center);
    view->layer()->setCornerRadius(16);
    view->setClipsToBounds(true);
    view->setAccessibilityIdentifier(identifier);
    return view;
}

// The chosen icon keeps its own colours, so no tint is set for it. The other is drawn as a
// template, which takes its colour from the tint. A missing picture becomes an empty image, and
// the background still shows the choice.
void show(ui::ImageView& view, const char* name, bool chosen) {
    auto image = ui::Image::named(name).value_or(ui::Image());
    if (chosen) {
        view.setBackgroundColor(editorColors(EditorColor::selectedButtonBackground));
        view.setImage(image.withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
    } else {
        view.setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
        view.setImage(image.withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        view.setTintColor(editorColors(EditorColor::unselectedGenderIcon));
    }
}
} // namespace

void EditorGenderSelectionView::didMake() {
    contentView = ui::View::make();
    backgroundView = ui::View::make();
    backgroundView->setBackgroundColor(editorColors(EditorColor::buttonBackground));
    backgroundView->layer()->setCornerRadius(20);
    backgroundView->setClipsToBounds(true);
    QuorUtils::addSubview(*contentView, backgroundView, QuorUtils::LayoutEdgeInsets::zero());
    femaleImageView = genderImageView("genderFemale");
    maleImageView = genderImageView("genderMale");
    auto stack = ui::StackView::make({femaleImageView, maleImageView});
    stack->setAxis(ui::LayoutAxis::horizontal);
    stack->setDistribution(ui::StackViewDistribution::fillEqually);
    stack->setSpacing(4);
    // The 4 point margin makes the curves run parallel: 20 for the outer radius less 4 gives the
    // 16 of each half.
    QuorUtils::addSubview(*backgroundView, stack, QuorUtils::LayoutEdgeInsets{4.0, 4.0, 4.0, 4.0});
    actionButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    actionButton->setAccessibilityIdentifier("genderSwitchAction");
    // Added after the background so that it lies on top and receives taps on either half.
    QuorUtils::addSubview(*contentView, actionButton, QuorUtils::LayoutEdgeInsets::zero());

    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    setSelectedGender(Gender::Female);
}

// Needs the image views from didMake, because the repaint dereferences them.
void EditorGenderSelectionView::setSelectedGender(Gender gender) {
    selectedGender_ = gender;
    updateAppearance();
}

void EditorGenderSelectionView::updateAppearance() {
    // One flag drives both halves, so exactly one side is shown as chosen.
    const bool female = selectedGender_ == Gender::Female;
    show(*femaleImageView, "editor-female", female);
    show(*maleImageView, "editor-male", !female);
}

} // namespace Pictora
