#pragma once

#include <limits>

#include "ui/CollectionView.hpp"

namespace Pictora {

// A horizontal carousel: the item nearest the centre is largest and scrolling
// always comes to rest with an item centred.
class ZoomFlowLayout : public ui::CollectionViewFlowLayout {
public:
    ZoomFlowLayout();
    bool shouldInvalidateLayoutForBoundsChange(const gfx::Rect&) const override { return true; }
    std::optional<std::vector<ui::LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
    gfx::Point targetContentOffset(gfx::Point proposed, gfx::Point velocity) const override;
};

// Square cells, a fixed number per row, filling the width.
class ColumnFlowLayout : public ui::CollectionViewFlowLayout {
public:
    explicit ColumnFlowLayout(int cellsPerRow);
    int cellsPerRow() const { return cellsPerRow_; }
    void prepare() override;
    ui::InvalidationContext invalidationContextForBoundsChange(const gfx::Rect& newBounds) const override;

private:
    int cellsPerRow_;
};

// A horizontal row whose items are centred when they do not fill the width.
class CenteredFlowLayout : public ui::CollectionViewFlowLayout {
public:
    CenteredFlowLayout();
    std::optional<std::vector<ui::LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
};

}  // namespace Pictora
