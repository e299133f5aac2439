#pragma once

#include "ui/CollectionView.hpp"

#include <memory>

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace QuorAIEditorFlow {

// One effect of an editor's strip: thumbnail, name over a dark gradient, and
// the regenerate badge of the selected effect.
class EditCollectionCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "EditCollectionCell";
    std::string className() const override { return "EditCollectionCell"; }

    std::weak_ptr<ui::View> containerView;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::View> gradientView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::View> redrawView;
    std::weak_ptr<ui::ImageView> imgViewRedraw;

    void didMake() override;
    void setupUI();
    void layoutSubviews() override;
};

} // namespace QuorAIEditorFlow
