/*
 * Lays out buttons that carry an image and a title. One function stacks the image above the title
 * by shifting both with edge insets, and the other sets a fixed height with a width that can give
 * way to the title. A button lacking an image or title text is left unchanged by the stacking.
 */
#include "Pictora/Views/ButtonLayout.hpp"

#include "Pictora/Shell/GlobalKeeper.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <limits>

namespace Pictora {

namespace {
constexpr double minimumTitleScale = 0.7;

bool hasTitleText(ui::Button& button) {
    const auto& label = button.titleLabel();
    return label && label->text() && !label->text()->empty();
}
} // namespace

gfx::Size titleTextSize(ui::Button& button) {
    if (!hasTitleText(button))
        return {0, 0};
    // No width limit, so the text is measured without wrapping to the button.
    return button.titleLabel()->measure(std::numeric_limits<double>::infinity());
}

void centerImageAndTitleVertically(ui::Button& button, double spacing) {
    const auto& imageView = button.imageView();
    if (!imageView || imageView->image().empty() || !hasTitleText(button))
        return;
    const gfx::Size title = titleTextSize(button);
    const gfx::Size image = imageView->image().size();
    if (isRightToLeftLanguage()) {
        button.setTitleEdgeInsets({spacing, 0, -image.height, -image.width});
        button.setImageEdgeInsets({-(title.height + spacing), -title.width, 0, 0});
    } else {
        // With a 24 by 24 image, a 60 by 17 title and spacing 6, the title gets {6, -24, -24, 0}
        // and the image {-23, 0, 0, -60}. The right-to-left branch swaps the horizontal values.
        // The sizes are read once, so call this again after the title or image changes.
        button.setTitleEdgeInsets({spacing, -image.width, -image.height, 0});
        button.setImageEdgeInsets({-(title.height + spacing), 0, 0, -title.width});
    }
}

void setFlexibleSize(ui::Button& button, double width, double height) {
    button.setTranslatesAutoresizingMaskIntoConstraints(false);
    auto heightConstraint = button.heightAnchor().constraintEqualToConstant(height);
    auto widthConstraint = button.widthAnchor().constraintEqualToConstant(width);
    // Below required, so the width yields to the required compression resistance set below and a
    // long title can widen the button. The height stays required.
    widthConstraint->setPriority(ui::LayoutPriority::defaultHigh);
    ui::LayoutConstraint::activate({heightConstraint, widthConstraint});
    button.setContentCompressionResistancePriority(ui::LayoutPriority::required, ui::LayoutAxis::horizontal);
    const auto& label = button.titleLabel();
    label->setAdjustsFontSizeToFitWidth(true);
    // When space is still short, the text shrinks to 70 percent at most, for example from 20
    // points to 14.
    label->setMinimumScaleFactor(minimumTitleScale);
}

} // namespace Pictora
