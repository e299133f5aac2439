#pragma once

#include "Pictora/Shell/Base/BaseButton.hpp"
#include "gfx/Color.hpp"
#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class GradientLayer;
class Label;
} // namespace ui

namespace Pictora {

// The questionnaire's orange call-to-action gradient and the rows' touch tint.
const gfx::Color& ctaGradientStartColor();
const gfx::Color& ctaGradientEndColor();
const gfx::Color& optionHoverColor();

// One answer row: a dark body with the answer's text; selected, it takes the
// call-to-action gradient as border and a faint fill. A touch tints it while
// the finger is down; a tap runs onTapHandler.
class QuestionnaireOptionView : public ui::View {
public:
    QuestionnaireOptionView();
    explicit QuestionnaireOptionView(const gfx::Rect& frame);

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::Label> textLabel;
    std::shared_ptr<ui::GradientLayer> backgroundGradientLayer;
    std::shared_ptr<ui::GradientLayer> borderGradientLayer;
    std::shared_ptr<ui::View> hoverView;
    std::function<void()> onTapHandler = [] {};
    bool isSelected = false;

    // Rebuilds the selected look at the row's current size (every layout pass).
    void updateAppearance();
    // The three steps a screen takes to change the row's selection.
    void setSelectedLook(bool selected);

    void didMake() override;
    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;
    void touchesEnded(const ui::Touches& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::Touches& touches, const ui::Event& event) override;
    void didTap();

private:
    void setupView();
    void removeHover();
};

// The gradient button of the questionnaire. Its interaction switch is also
// its look: on, the gradient and a white tint; off, a flat surface and a
// dimmed tint.
class CTAButton : public BaseButton {
public:
    CTAButton();

    std::shared_ptr<ui::GradientLayer> buttonGradient;

    void setUserInteractionEnabled(bool enabled);
    void layoutSubviews() override;
};

} // namespace Pictora
