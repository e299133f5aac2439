/*
 * Builds the slider card in code: a picture, an overlay and a hidden title, stacked in that order
 * and filling the cell.
 */
#include "Pictora/Home/Legacy/FeedSliderCell.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"

namespace Pictora {

void FeedSliderCell::setupViews() {
    imgView = ui::View::make<ui::ImageView>();
    imgView->setContentMode(ui::ContentMode::scaleAspectFill);
    imgView->setClipsToBounds(true);
    gradientView = ui::View::make<ui::View>();
    gradientView->setUserInteractionEnabled(false);
    lblTitle = ui::View::make<ui::Label>();
    lblTitle->setHidden(true);
    for (const auto& view : {std::static_pointer_cast<ui::View>(imgView), gradientView,
                             std::static_pointer_cast<ui::View>(lblTitle)})
        QuorUtils::addSubview(*contentView(), view, QuorUtils::LayoutEdgeInsets::zero());
    // The view is made without a nib, so this is called by hand; it rounds the picture, which must
    // exist by then.
    awakeFromNib();
}

void FeedSliderCell::awakeFromNib() {
    if (imgView)
        imgView->layer()->setCornerRadius(12);
}

} // namespace Pictora
