#pragma once

#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"
#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace Pictora {

enum class EditorUndoRedoType { undo, redo };

// "editor-undo" or "editor-redo", mirrored for right-to-left layouts.
ui::Image iconImage(EditorUndoRedoType type);

// The editor's undo or redo button: an arrow, the undo count (undo only) and
// a transparent button over both.
class EditorUndoRedoButtonView : public ui::View {
public:
    using ui::View::View;
    std::string className() const override { return "EditorUndoRedoButtonView"; }
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::ImageView> iconImageView;
    std::shared_ptr<ui::Label> countLabel;
    std::shared_ptr<ui::Button> actionButton;
    ui::ConstraintPtr countLabelCenterConstraint;

    EditorUndoRedoType type() const { return type_; }
    // Restyles: icon, count label, then enabled for undo and disabled for redo.
    void setType(EditorUndoRedoType type);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

private:
    void setupView();
    EditorUndoRedoType type_ = EditorUndoRedoType::undo;
    bool enabled_ = true;
};

} // namespace Pictora
