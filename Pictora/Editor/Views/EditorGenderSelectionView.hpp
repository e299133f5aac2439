#pragma once

#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
} // namespace ui

namespace Pictora {

// The editor's female/male switch; the chosen side is filled, the other is a
// tinted outline. Shows Female until told otherwise.
class EditorGenderSelectionView : public ui::View {
public:
    using ui::View::View;
    std::string className() const override { return "EditorGenderSelectionView"; }
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::ImageView> femaleImageView;
    std::shared_ptr<ui::ImageView> maleImageView;
    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::Button> actionButton;

    Gender selectedGender() const { return selectedGender_; }
    void setSelectedGender(Gender gender);
    void updateAppearance();

private:
    Gender selectedGender_ = Gender::Female;
};

} // namespace Pictora
