#pragma once

#include "ui/LayoutConstraint.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class StackView;
} // namespace ui

namespace Pictora {

enum class DialogButtonStyle { primary, secondary };

// The shared layout of the editor's confirmation dialogs: a backdrop that
// catches taps outside, and a blurred panel near the bottom with an optional
// picture, a title, a message and a column of buttons.
struct DialogPanel {
    std::shared_ptr<ui::View> root;
    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::VisualEffectView> containerView;
    std::shared_ptr<ui::View> contentBackgroundView;
    std::shared_ptr<ui::ImageView> imageView;
    ui::ConstraintPtr imageViewHeightContraint;
    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblMessage;
    std::shared_ptr<ui::StackView> stackButtons;
    ui::ConstraintPtr containerViewBottomConstraint;

    // `withPicture` adds the picture above the title.
    static DialogPanel make(bool withPicture, std::function<void(ui::GestureRecognizer&)> onBackdropTap);
};

// Regular for the editor's look; otherwise dark under the dark theme or none
// applied yet, extra light under the light theme.
ui::BlurEffectStyle dialogBlurStyle(bool isNewEditor);

// The panel's texts and picture follow the applied theme, as the editor's
// colours do (dark until a light theme is applied).
ui::UserInterfaceStyle dialogInterfaceStyle();

// Buttons in a column inset 10 points from the panel's sides.
void arrangeDialogButtons(ui::StackView& stack);

// A rounded, centred, multi-line button in the dialog's colours, tagged.
std::shared_ptr<ui::Button> makeDialogButton(const std::string& title, int tag, DialogButtonStyle style,
                                             bool isNewEditor);

// A dialog button whose tap reaches the dialog's buttonTapped while the dialog lives.
template <class Dialog>
std::shared_ptr<ui::Button> makeTappedDialogButton(const std::shared_ptr<ui::ViewController>& dialog,
                                                   const std::string& title, int tag, DialogButtonStyle style,
                                                   bool isNewEditor) {
    auto button = makeDialogButton(title, tag, style, isNewEditor);
    std::weak_ptr<Dialog> weak = std::static_pointer_cast<Dialog>(dialog);
    ui::Button* raw = button.get();
    button->addTarget(ui::ControlEvent::touchUpInside, [weak, raw] {
        if (auto self = weak.lock())
            self->buttonTapped(*raw);
    });
    return button;
}

// Closes the dialog, then gives the presenter the pressed button's tag.
void closeDialogAndAnswer(const std::shared_ptr<ui::ViewController>& dialog, const std::function<void(int)>& handler,
                          int tag);

} // namespace Pictora
