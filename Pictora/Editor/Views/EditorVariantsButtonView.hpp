#pragma once

#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class VisualEffectView;
} // namespace ui

namespace Pictora {

// The editor's variants button: a blurred panel rounded on its leading side.
class EditorVariantsButtonView : public ui::View {
public:
    using ui::View::View;
    std::string className() const override { return "EditorVariantsButtonView"; }
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::Button> actionButton;
    std::shared_ptr<ui::VisualEffectView> blurView;

    // The two corners on the leading side under the application's direction.
    static unsigned leadingCorners();
};

} // namespace Pictora
