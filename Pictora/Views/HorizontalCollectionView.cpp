/*
 * Fixes a collection view's direction to left to right and flips the whole view for right-to-left
 * interfaces.
 */
#include "Pictora/Views/HorizontalCollectionView.hpp"

#include "ui/View.hpp"

namespace Pictora {

HorizontalCollectionView::HorizontalCollectionView(const gfx::Rect& frame,
                                                   std::shared_ptr<ui::CollectionViewLayout> layout)
    : ui::CollectionView(frame, std::move(layout)) {}

void HorizontalCollectionView::didMake() {
    ui::CollectionView::didMake();
    setSemanticContentAttribute(ui::SemanticContentAttribute::forceLeftToRight);
    // The flip mirrors the cells' content too, so cells with text or directional images have to
    // counter it.
    if (ui::applicationLayoutDirection() == ui::UserInterfaceLayoutDirection::rightToLeft)
        setTransform(gfx::AffineTransform::identity().scaledBy(-1, 1));
}

} // namespace Pictora
