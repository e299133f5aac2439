/*
 * Dims a cell's content on highlight and leads the three ways a cell can start into one
 * setupViews() call.
 */
#include "Pictora/Shell/Base/BaseCollectionCell.hpp"

namespace Pictora {

void BaseCollectionCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    contentView()->setAlpha(isHighlighted() ? 0.7 : 1.0);
}

void BaseCollectionCell::awakeFromNib() { setupOnce(); }

void BaseCollectionCell::didMake() {
    ui::CollectionViewCell::didMake();
    setupOnce();
}

void BaseCollectionCell::didMoveToSuperview() {
    ui::CollectionViewCell::didMoveToSuperview();
    if (superview())
        setupOnce();
}

void BaseCollectionCell::setupOnce() {
    if (setUp_)
        return;
    // Set before setupViews(), so a nested call from there returns at once.
    setUp_ = true;
    setupViews();
}

} // namespace Pictora
