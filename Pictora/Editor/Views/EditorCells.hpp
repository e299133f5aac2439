#pragma once

#include "ui/CollectionView.hpp"

#include <memory>
#include <string>

namespace ui {
class Label;
}

namespace Pictora {

class SubcategoryCellVM;
class VariantCellVM;

// The chip of one filter row in the editor's row list.
class SubcategoryCollectionViewCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::string className() const override { return "SubcategoryCollectionViewCell"; }
    void didMake() override;

    std::shared_ptr<ui::View> roundBackgroundView;
    std::shared_ptr<ui::Label> titleLabel;
    std::weak_ptr<SubcategoryCellVM> viewModel;

    void setSelected(bool selected) override;
    void updateAppearance();
};

// The chip of one variant in the editor's variant list: a ring when not
// chosen, a fill when chosen.
class VariantCollectionViewCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::string className() const override { return "VariantCollectionViewCell"; }
    void didMake() override;

    std::shared_ptr<ui::Label> titleLabel;
    std::shared_ptr<ui::View> roundBakgroundView;
    std::weak_ptr<VariantCellVM> viewModel;

    void setSelected(bool selected) override;
    void updateAppearance();
};

// The editor's lists never show headers or footers.
class EditorCollectionViewFlowLayout : public ui::CollectionViewFlowLayout {
public:
    using ui::CollectionViewFlowLayout::CollectionViewFlowLayout;
    std::optional<ui::LayoutAttributes> layoutAttributesForSupplementaryView(const std::string& kind,
                                                                             const ui::IndexPath& indexPath) const override;
    std::optional<std::vector<ui::LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
};

// The nibs of the editor's cells and small views, under their class names.
void registerEditorViewNibs();
void unregisterEditorViewNibs();

} // namespace Pictora
