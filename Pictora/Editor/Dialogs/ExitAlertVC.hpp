#pragma once

#include "Pictora/Editor/Dialogs/DialogPanel.hpp"
#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "ui/ViewController.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class GestureRecognizer;
} // namespace ui

namespace Pictora {

// The small confirmation before leaving or keeping edits: one of seven texts,
// two buttons; the presenter's handler gets 0 for the first and 1 for the
// second. A tap outside the panel closes it without an answer.
class ExitAlertVC : public ui::ViewController, public ExitAlertDialog {
public:
    std::string className() const override { return "ExitAlertVC"; }

    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblMessage;
    std::shared_ptr<ui::StackView> stackButtons;
    std::shared_ptr<ui::VisualEffectView> containerView;
    std::shared_ptr<ui::View> contentBackgroundView;
    ui::ConstraintPtr containerViewBottomConstraint;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    virtual std::shared_ptr<ui::Button> makeButton(const std::string& title, int tag, DialogButtonStyle style);
    virtual void buttonTapped(ui::Button& sender);
    void tapGestureHandler(ui::GestureRecognizer& recognizer);
    bool keyPressed(ui::KeyCode key) override;

    // The title, message and two button titles shown for a case.
    struct Texts {
        std::string title, message, first, second;
    };
    static Texts texts(Changes state);
};

// The dialogs' scenes ("ExitAlertVC", "ProcessAlertVC"), each in the storyboard of its name.
void registerDialogStoryboards();
void unregisterDialogStoryboards();

} // namespace Pictora
