#pragma once

#include "ui/LayoutConstraint.hpp"
#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class Label;
} // namespace ui

namespace Pictora {

// The progress overlay over the photo while it is uploaded, analysed or
// filtered: a text, a track with its filled part and a cancel button. The
// editor sets everything and wires the button.
class EditorLoadView : public ui::View {
public:
    using ui::View::View;
    std::string className() const override { return "EditorLoadView"; }
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::Label> descriptionLabel;
    std::shared_ptr<ui::View> progressFullView;
    std::shared_ptr<ui::View> activeProgressView;
    ui::ConstraintPtr activeProgressViewWidthConstraint;
    std::shared_ptr<ui::Button> cancelButton;

    // `percent` of the track's current width, not clamped; animated over half
    // a second, or at the next layout pass.
    void setProgress(double percent, bool animated);

private:
    void setupView();
};

} // namespace Pictora
