#pragma once

#include "ui/Resources.hpp"
#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class StackView;
} // namespace ui

namespace Pictora {

enum class EditorMiniButtonType { back, faceSelection, multiSelect, save };

// The type's icon (automatic rendering, mirrored for right-to-left layouts).
std::optional<ui::Image> icon(EditorMiniButtonType type);

// One of the editor's small icon buttons; the save button also shows its title.
class EditorMiniButtonView : public ui::View {
public:
    using ui::View::View;
    std::string className() const override { return "EditorMiniButtonView"; }
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::StackView> contentStackView;
    std::shared_ptr<ui::ImageView> iconImageView;
    std::shared_ptr<ui::View> titleLabelHolderView;
    std::shared_ptr<ui::Label> titleLabel;
    std::shared_ptr<ui::Button> actionButton;

    EditorMiniButtonType type() const { return type_; }
    void setType(EditorMiniButtonType type);
    bool isEnabled() const { return enabled_; }
    // Off: 20 % opaque and deaf to touches.
    void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    void configure();
    void updateSelection();

private:
    EditorMiniButtonType type_ = EditorMiniButtonType::faceSelection;
    bool enabled_ = true;
    bool selected_ = false;
};

} // namespace Pictora
