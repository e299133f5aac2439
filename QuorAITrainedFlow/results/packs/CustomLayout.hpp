/*
 * Declares the grid layout and the delegate that supplies its picture heights and header choices.
 * The layout holds the delegate weakly; with none it gives no headers and empty picture frames.
 */
#pragma once
// The packs grid: full-width rows and section headers stacked, the pictures
// of each category in two columns, each picture going to the shorter one.

#include "ui/CollectionView.hpp"

#include <memory>
#include <vector>

namespace QuorAITrainedFlow {

class CustomLayoutDelegate {
public:
    virtual ~CustomLayoutDelegate() = default;
    virtual double itemHeight(int item, int section) = 0;
    // Asked with item 0.
    virtual bool showsHeader(int item, int section) = 0;
};

class CustomLayout : public ui::CollectionViewLayout {
public:
    static constexpr double kHeaderHeight = 36;
    static constexpr double kInfoRowHeight = 60;
    static constexpr double kSaveAllRowHeight = 44;
    static constexpr double kPromotionRowHeight = 266;

    std::weak_ptr<CustomLayoutDelegate> layoutDelegate;
    // Must agree with the section count of the data source, because prepare finds the save-all and
    // promotion rows by counting from the last section. Set it before the layout pass.
    bool hasPromotion = false;
    // Next free y of each column, margin included; after prepare the larger one is the content
    // height.
    double leftY = 0, rightY = 0;
    double margin = 16;
    std::vector<ui::LayoutAttributes> cache;
    std::vector<ui::LayoutAttributes> headerAttrs;

    void prepare() override;
    gfx::Size collectionViewContentSize() const override;
    std::optional<std::vector<ui::LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
    std::optional<ui::LayoutAttributes> layoutAttributesForItem(const ui::IndexPath& indexPath) const override;
    std::optional<ui::LayoutAttributes> layoutAttributesForSupplementaryView(const std::string& kind,
                                                                           const ui::IndexPath& indexPath) const override;
    bool flipsHorizontallyInOppositeLayoutDirection() const override;
};

} // namespace QuorAITrainedFlow
