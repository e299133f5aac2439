#pragma once

#include "ui/CollectionView.hpp"

#include <memory>

namespace ui {
class ImageView;
class Label;
class VisualEffectView;
} // namespace ui

namespace Pictora {

class FilterCellVM;
class RemoteImageView;
class SuperCategoryCellVM;

// One tab of the catalogue: a rounded title that is bold on a filled,
// blurred background while selected.
class SuperCategoryCollectionViewCell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "SuperCategoryCollectionViewCell"; }
    void didMake() override;
    void setSelected(bool selected) override;
    void updateAppearance();

    std::shared_ptr<ui::View> roundBackgroundView;
    std::shared_ptr<ui::VisualEffectView> backgroundBlurView;
    std::shared_ptr<ui::Label> titleLabel;
    std::weak_ptr<SuperCategoryCellVM> viewModel;
};

// One filter of a row, or the row's None item: icon, name, a variants mark,
// the selection mark and the "cannot be removed" cover.
class FilterItemCollectionViewCell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "FilterItemCollectionViewCell"; }
    void didMake() override;
    void prepareForReuse() override;

    // Fills the cell from its model; nothing without one.
    void configure();
    virtual void updateSelectedAppearance(bool selected);
    virtual void updateAppliedAppearance(bool applied);
    virtual void updateSelectionState(bool isMultiselect, bool isApplied);
    virtual void configureAsNoneCell(bool isSelected, bool isDeselectable);

    std::shared_ptr<RemoteImageView> iconImageView;
    std::shared_ptr<ui::Label> titleTextView;
    std::shared_ptr<ui::ImageView> variantIconImageView;
    std::shared_ptr<ui::ImageView> selectionStateImageView;
    std::shared_ptr<ui::View> innerBorderView;
    std::shared_ptr<ui::View> undeselectableView;
    std::weak_ptr<FilterCellVM> viewModel;

private:
    bool isNoneItem() const;
    void setMarkImage(bool applied);
};

} // namespace Pictora
