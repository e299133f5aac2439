/*
 * Computes the frames of the packs grid in one pass and answers later queries from the stored
 * result. prepare walks the sections top to bottom, moving two running column heights, leftY and
 * rightY, and stores item frames in cache and header frames in headerAttrs. Header frames come
 * from layoutAttributesForSupplementaryView, which reads those same running heights, so its place
 * inside prepare matters. The content size is the taller column once the walk is done.
 */
#include "QuorAITrainedFlow/results/packs/CustomLayout.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "ui/Screen.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

void CustomLayout::prepare() {
    auto* collection = collectionView();
    if (!collection)
        return;
    cache.clear();
    headerAttrs.clear();
    leftY = rightY = 0;
    const double W = ui::Screen::main().bounds().width();
    const double m = margin;
    auto delegate = layoutDelegate.lock();
    const int sections = collection->numberOfSections();
    for (int i = 0; i < sections; ++i) {
        // Levels both columns, so a new section starts below the taller one and cannot overlap
        // pictures of the section before.
        leftY = rightY = std::max(leftY, rightY);
        // The header takes its y from the running heights, so it must be asked for before
        // kHeaderHeight is added to them.
        if (auto header = layoutAttributesForSupplementaryView(ui::elementKindSectionHeader, {i, 0})) {
            headerAttrs.push_back(*header);
            leftY += kHeaderHeight;
            rightY += kHeaderHeight;
        }
        auto place = [&](int item, gfx::Rect frame) {
            ui::LayoutAttributes a;
            a.indexPath = {i, item};
            a.frame = frame;
            cache.push_back(a);
        };
        const bool last = i == sections - 1;
        // With a promotion the order ends in save-all row, promoted category, promotion row. Six
        // sections put the save-all row at index 3 and the promotion row at 5.
        const bool thirdLast = i == sections - 3;
        if (i == 0) {
            place(0, {m, leftY, W - 2 * m, kInfoRowHeight});
            leftY += kInfoRowHeight + m;
            rightY += kInfoRowHeight + m;
        } else if (last || (hasPromotion && thirdLast)) {
            const double h = hasPromotion && !thirdLast ? kPromotionRowHeight : kSaveAllRowHeight;
            place(0, {m, leftY, W - 2 * m, h});
            leftY += h + m;
            rightY += h + m;
        } else {
            // Three margins are shared out: a 390 wide screen with margin 16 gives w = 171, the
            // right column at x = 203 and its edge at 374.
            const double w = (W - 3 * m) / 2;
            for (int j = 0; j < collection->numberOfItems(i); ++j) {
                if (!delegate) {
                    place(j, {});
                    continue;
                }
                const double h = delegate->itemHeight(j, i);
                // A tie goes left. With heights 200, 100 and 50, the first goes left and the other
                // two go right.
                if (leftY <= rightY) {
                    place(j, {m, leftY, w, h});
                    leftY += h + m;
                } else {
                    place(j, {2 * m + w, rightY, w, h});
                    rightY += h + m;
                }
            }
        }
    }
}

gfx::Size CustomLayout::collectionViewContentSize() const {
    const double width = collectionView() ? collectionView()->frame().width() : 0;
    return {width, std::max(leftY, rightY)};
}

std::optional<std::vector<ui::LayoutAttributes>> CustomLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    std::vector<ui::LayoutAttributes> found;
    for (const auto& a : cache)
        if (a.frame.intersects(rect))
            found.push_back(a);
    for (const auto& a : headerAttrs)
        if (a.frame.intersects(rect))
            found.push_back(a);
    return found;
}

std::optional<ui::LayoutAttributes> CustomLayout::layoutAttributesForItem(const ui::IndexPath& indexPath) const {
    for (const auto& a : cache)
        if (a.indexPath == indexPath)
            return a;
    return std::nullopt;
}

std::optional<ui::LayoutAttributes> CustomLayout::layoutAttributesForSupplementaryView(const std::string& kind,
                                                                                       const ui::IndexPath& indexPath) const {
    auto delegate = layoutDelegate.lock();
    if (!delegate || !delegate->showsHeader(indexPath.item, indexPath.section))
        return std::nullopt;
    ui::LayoutAttributes a;
    a.indexPath = indexPath;
    a.category = ui::ElementCategory::supplementaryView;
    a.elementKind = kind;
    a.frame = {0, std::max(leftY, rightY), ui::Screen::main().bounds().width(), kHeaderHeight};
    return a;
}

bool CustomLayout::flipsHorizontallyInOppositeLayoutDirection() const {
    return QuorVestiroCore::VestiroSessionKeeper::shared().isRightToLeftLanguage();
}

} // namespace QuorAITrainedFlow
