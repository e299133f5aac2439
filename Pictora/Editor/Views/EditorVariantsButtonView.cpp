/*
 * Assembles a translucent panel with an arrow in its centre and a button across its whole area.
 * All the work happens once, at creation: the panel and button fill the content view, which in
 * turn follows this view's size. The corner choice is made by leadingCorners() and shared by the
 * panel and the blur, so their outlines agree.
 */
#include "Pictora/Editor/Views/EditorVariantsButtonView.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

namespace Pictora {

namespace {
constexpr double panelCornerRadius = 21;
constexpr unsigned fill = ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight;
} // namespace

// Corners are named by coordinate and don't follow the layout direction, so the side is picked
// here: the two at the greatest x for right-to-left, otherwise the two at the smallest.
unsigned EditorVariantsButtonView::leadingCorners() {
    if (ui::applicationLayoutDirection() == ui::UserInterfaceLayoutDirection::rightToLeft)
        return ui::layerMaxXMinYCorner | ui::layerMaxXMaxYCorner;
    return ui::layerMinXMinYCorner | ui::layerMinXMaxYCorner;
}

void EditorVariantsButtonView::didMake() {
    contentView = ui::View::make();
    backgroundView = ui::View::make();
    backgroundView->setBackgroundColor(editorColors(EditorColor::buttonBackground, 0.5));
    QuorUtils::addSubview(*contentView, backgroundView, QuorUtils::LayoutEdgeInsets::zero());
    auto arrow = ui::View::make<ui::ImageView>();
    // Without the image the arrow view stays empty but is still sized and centred.
    if (auto image = ui::Image::named("expand-arrow"))
        arrow->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    arrow->setTintColor(editorColors(EditorColor::unselectedButtonTint));
    arrow->setContentMode(ui::ContentMode::scaleAspectFit);
    QuorUtils::setSize(*arrow, QuorUtils::LayoutSize(18.0, 18.0));
    QuorUtils::addSubviewCentered(*backgroundView, arrow);
    actionButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    actionButton->setAccessibilityIdentifier("variantsButtonAction");
    // Added after the background, so it lies above the panel and its arrow and receives the taps.
    QuorUtils::addSubview(*contentView, actionButton, QuorUtils::LayoutEdgeInsets::zero());
    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(fill);

    // Read once; a later change of direction doesn't alter corners that are already set.
    const unsigned corners = leadingCorners();
    backgroundView->layer()->setCornerRadius(panelCornerRadius);
    backgroundView->layer()->setMaskedCorners(corners);
    backgroundView->setClipsToBounds(true);
    // Takes the same corners and radius as the panel; changing one without the other would let the
    // blur show outside the panel's rounded edge.
    blurView = addBlurBackground(shared(), corners, panelCornerRadius, 0.85);
    blurView->setAutoresizingMask(fill);
}

} // namespace Pictora
