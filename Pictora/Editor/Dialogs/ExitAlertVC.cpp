/*
 * Asks the person a two-button question in a panel near the bottom of the screen and hands the
 * pressed button's tag to the presenter's handler. Loading the view builds the shared panel and
 * keeps the parts that vary; appearing then applies the theme and fills in the texts and buttons
 * for the given state. The presenter therefore has to set state, isNewEditor and handler before
 * the dialog appears. A button press goes through buttonTapped, which closes the dialog and
 * answers, while a tap beside the panel or Escape dismisses it with no answer.
 */
#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"

#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

namespace Pictora {

void ExitAlertVC::loadView() {
    // The controller owns the panel's view and the view's recognizer keeps this callback, so a
    // strong reference here would form a cycle and keep the dialog alive.
    std::weak_ptr<ExitAlertVC> weak = std::static_pointer_cast<ExitAlertVC>(sharedController());
    auto panel = DialogPanel::make(false, [weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->tapGestureHandler(recognizer);
    });
    lblTitle = panel.lblTitle;
    lblMessage = panel.lblMessage;
    stackButtons = panel.stackButtons;
    containerView = panel.containerView;
    contentBackgroundView = panel.contentBackgroundView;
    containerViewBottomConstraint = panel.containerViewBottomConstraint;
    setView(panel.root);
}

ExitAlertVC::Texts ExitAlertVC::texts(Changes state) {
    auto L = [](const char* key) { return ui::localized(key); };
    switch (state) {
    case Changes::exit:
        return {L("photo_edit_exit_confirmation_dialog_title"), L("photo_edit_exit_confirmation_dialog_text"),
                L("photo_edit_exit_confirmation_dialog_confirm_button"),
                L("photo_edit_exit_confirmation_dialog_dismiss_button")};
    case Changes::faceSelector:
        return {L("Keep changes to the face edited?"),
                L("If you keep and continue, you won\u2019t be able to discard them later."), L("Keep & Continue"),
                L("Discard Changes")};
    case Changes::reset:
        return {L("Reset changes?"), L("photo_edit_exit_confirmation_dialog_text"), L("Reset"),
                L("photo_edit_exit_confirmation_dialog_dismiss_button")};
    case Changes::exit_new:
        return {L("Discard changes?"), L("photo_edit_exit_confirmation_dialog_text"), L("Discard"),
                L("Save Photo")};
    case Changes::exit_camera:
        return {L("photo_edit_exit_confirmation_dialog_title"), L("Your photo and changes will be lost."),
                L("photo_edit_exit_confirmation_dialog_confirm_button"), L("Save Photo")};
    case Changes::apply_filter:
        return {L("Add filters before saving?"),
                L("You didn't add any filters yet. Try our filters to make your photo even better."),
                L("Try Filters"), L("Save Photo")};
    // The one case that shows a runtime value: the correlation id, or a fixed sentence when none
    // is set.
    case Changes::corrId:
        return {"Correlation-id", GlobalKeeper::shared().correlation_id.value_or("No correlation id"), "Copy",
                L("Go Back")};
    }
    // A value that matches no case gives four empty texts.
    return {};
}

void ExitAlertVC::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    loadViewIfNeeded();
    view()->setOverrideUserInterfaceStyle(dialogInterfaceStyle());
    containerView->setStyle(dialogBlurStyle(isNewEditor));
    arrangeDialogButtons(*stackButtons);
    containerViewBottomConstraint->setConstant(isNewEditor ? 50 : 110);
    if (isNewEditor)
        contentBackgroundView->setBackgroundColor(editorColors(EditorColor::buttonBackground));
    // With no state the panel stays without texts and buttons, and the backdrop tap or Escape is
    // the way out.
    if (!state)
        return;
    const auto shown = texts(*state);
    lblTitle->setText(shown.title);
    lblMessage->setText(shown.message);
    // The tags are the answers the handler receives, 0 for the first button and 1 for the second.
    // The buttons are made here and not in loadView because their titles depend on the state.
    stackButtons->addArrangedSubview(makeButton(shown.first, 0, DialogButtonStyle::primary));
    stackButtons->addArrangedSubview(makeButton(shown.second, 1, DialogButtonStyle::secondary));
}

std::shared_ptr<ui::Button> ExitAlertVC::makeButton(const std::string& title, int tag, DialogButtonStyle style) {
    return makeTappedDialogButton<ExitAlertVC>(sharedController(), title, tag, style, isNewEditor);
}

void ExitAlertVC::buttonTapped(ui::Button& sender) { closeDialogAndAnswer(sharedController(), handler, sender.tag()); }

void ExitAlertVC::tapGestureHandler(ui::GestureRecognizer&) { ui::dismiss(sharedController(), true); }

bool ExitAlertVC::keyPressed(ui::KeyCode key) {
    // Escape closes the dialog unanswered, as a tap beside it does.
    if (key != ui::KeyCode::escape)
        return ui::ViewController::keyPressed(key);
    ui::dismiss(sharedController(), true);
    return true;
}

// Has to run before a scene is instantiated by name, as the editor does for its exit questions.
// Each maker returns a new controller, so one dialog's state and handler are not carried over to
// the next.
void registerDialogStoryboards() {
    ui::Storyboard::registerScene("ExitAlertVC", "ExitAlertVC", [] { return std::make_shared<ExitAlertVC>(); });
    ui::Storyboard::registerScene("ProcessAlertVC", "ProcessAlertVC",
                                  [] { return std::make_shared<ProcessAlertVC>(); });
}

void unregisterDialogStoryboards() {
    ui::Storyboard::unregister("ExitAlertVC");
    ui::Storyboard::unregister("ProcessAlertVC");
}

} // namespace Pictora
