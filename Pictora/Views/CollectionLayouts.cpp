/*
 * Adjusts what the base flow layout computes, in three ways: shrinking items by their distance
 * from the centre, deriving a square cell size from the row, and shifting a short row to the
 * middle. The two layouts that change attributes first let the base class produce them for the
 * requested rectangle and then edit that result. The column layout works earlier, setting the item
 * size before the base class prepares. Without a collection view there is nothing to measure, so
 * the adjustments are skipped.
 */
#include "Pictora/Views/CollectionLayouts.hpp"

#include <algorithm>
#include <cmath>

namespace Pictora {

ZoomFlowLayout::ZoomFlowLayout() {
    scrollDirection = ui::ScrollDirection::horizontal;
    minimumLineSpacing = 0;
}

std::optional<std::vector<ui::LayoutAttributes>> ZoomFlowLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    auto* cv = collectionView();
    if (!cv) return std::nullopt;
    auto attributes = ui::CollectionViewFlowLayout::layoutAttributesForElements(rect);
    if (!attributes) return std::nullopt;
    // The content offset puts this rectangle in content coordinates, the same space as the item
    // centres compared with its midpoint.
    const gfx::Rect visible{cv->contentOffset(), cv->frame().size};
    // An item 250 points from the centre gets 1 - 0.0004 * 250 = 0.9; from 2500 points on the
    // scale is 0.
    for (auto& a : *attributes) {
        // No lower bound would mirror far items; they shrink to nothing instead.
        const double scale = std::max(0.0, 1 - 0.0004 * std::fabs(visible.midX() - a.center().x));
        a.transform = gfx::AffineTransform::makeScale(scale, scale);
    }
    return attributes;
}

gfx::Point ZoomFlowLayout::targetContentOffset(gfx::Point proposed, gfx::Point) const {
    auto* cv = collectionView();
    if (!cv) return proposed;
    const gfx::Rect rect{proposed.x, 0, cv->frame().width(), cv->frame().height()};
    auto attributes = ui::CollectionViewFlowLayout::layoutAttributesForElements(rect).value_or(std::vector<ui::LayoutAttributes>{});
    const double centerX = proposed.x + cv->frame().width() * 0.5;
    // Starts at the largest double so that the first item replaces it; on a tie the earlier item
    // stays.
    double adjustment = std::numeric_limits<double>::max();
    for (auto& a : attributes)
        if (std::fabs(a.center().x - centerX) < std::fabs(adjustment)) adjustment = a.center().x - centerX;
    // With no item in reach the proposed offset stands.
    if (attributes.empty()) return proposed;
    // With a width of 400 and a proposed x of 310 the centre is 510; an item centred at 500 gives
    // an adjustment of -10, so scrolling ends at 300.
    return {proposed.x + adjustment, proposed.y};
}

// At least one cell per row, because prepare() divides by this number.
ColumnFlowLayout::ColumnFlowLayout(int cellsPerRow) : cellsPerRow_(std::max(1, cellsPerRow)) {}

void ColumnFlowLayout::prepare() {
    auto* cv = collectionView();
    if (cv) {
        const double available = scrollDirection == ui::ScrollDirection::horizontal ? cv->bounds().height() : cv->bounds().width();
        const auto safe = cv->safeAreaInsets();
        const double margins = sectionInset.left + sectionInset.right + safe.left + safe.right +
                               minimumInteritemSpacing * static_cast<double>(cellsPerRow_ - 1);
        // Rounding down keeps a full row from exceeding the available length. For example, a width
        // of 390 with three cells, spacing 10 and insets of 5 on both sides leaves (390 - 30) / 3
        // = 120.
        const double side = std::floor((available - margins) / cellsPerRow_);
        itemSize = {side, side};
    }
    // Runs last so that the base class lays out with the new itemSize.
    ui::CollectionViewFlowLayout::prepare();
}

ui::InvalidationContext ColumnFlowLayout::invalidationContextForBoundsChange(const gfx::Rect& newBounds) const {
    auto context = ui::CollectionViewFlowLayout::invalidationContextForBoundsChange(newBounds);
    auto* cv = collectionView();
    // Scrolling changes only the origin of the bounds, so the metrics are recomputed just for a
    // new size.
    context.setInvalidateFlowLayoutDelegateMetrics(!cv || newBounds.size != cv->bounds().size);
    return context;
}

CenteredFlowLayout::CenteredFlowLayout() { scrollDirection = ui::ScrollDirection::horizontal; }

std::optional<std::vector<ui::LayoutAttributes>> CenteredFlowLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    auto attributes = ui::CollectionViewFlowLayout::layoutAttributesForElements(rect);
    if (!attributes) return std::nullopt;
    auto* cv = collectionView();
    // An empty list would leave maxX at minus infinity and make the shift infinite.
    if (!cv || attributes->empty()) return attributes;
    double maxX = -std::numeric_limits<double>::infinity();
    for (auto& a : *attributes) maxX = std::max(maxX, a.frame.maxX());
    // Half of the free space: a width of 400, a right inset of 10 and a last edge at 300 give a
    // shift of 45. A row that fills the width gives zero or less and is left alone.
    const double shift = (cv->bounds().width() - (sectionInset.right + maxX)) * 0.5;
    if (shift <= 0) return attributes;
    auto copies = *attributes;
    for (auto& a : copies) a.frame.origin.x += shift;
    return copies;
}

}  // namespace Pictora
