/*
 * Explains in a modal panel why photo processing stopped, or asks for consent to cloud processing,
 * and returns the pressed button's tag. content() turns the presenter's fields into one
 * description of picture, texts and buttons, and viewWillAppear draws it, so the choice of words
 * stays apart from the views. The state, the flags and the handler have to be set before the
 * dialog appears. A tap on the backdrop does nothing here, while Escape presses the last button
 * and so gives an answer too.
 */
#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

namespace Pictora {

namespace {
std::string L(const char* key) { return ui::localized(key); }

// Builds the form shared by the failures that can be tried again: tag 0 retries and tag 1 goes
// back. The title and message are localization keys, whereas the picture is an image name and is
// passed on as it is.
ProcessAlertVC::Content retryContent(const char* picture, const char* title, const char* message) {
    return {picture, L(title), L(message),
            {{L("Try Again"), 0, DialogButtonStyle::primary}, {L("Go Back"), 1, DialogButtonStyle::secondary}},
            std::nullopt};
}
} // namespace

void ProcessAlertVC::loadView() {
    std::weak_ptr<ProcessAlertVC> weak = std::static_pointer_cast<ProcessAlertVC>(sharedController());
    auto panel = DialogPanel::make(true, [weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->tapGestureHandler(recognizer);
    });
    lblTitle = panel.lblTitle;
    lblMessage = panel.lblMessage;
    stackButtons = panel.stackButtons;
    containerView = panel.containerView;
    imageView = panel.imageView;
    imageViewHeightContraint = panel.imageViewHeightContraint;
    backgroundView = panel.backgroundView;
    contentBackgroundView = panel.contentBackgroundView;
    setView(panel.root);
}

// The consent question wins over a state that is also set. Without it, an unset state or one with
// no case below gives nothing, and viewWillAppear then leaves the panel empty.
std::optional<ProcessAlertVC::Content> ProcessAlertVC::content() const {
    if (cloudPermissionCheck)
        return Content{std::nullopt,
                       L("Cloud Photo Processing"),
                       L("We will store every photo you select encoded on our cloud temporarily for image "
                         "processing and editing."),
                       {{L("Agree"), 0, DialogButtonStyle::primary}, {L("Go Back"), 1, DialogButtonStyle::secondary}},
                       std::nullopt};
    if (!state)
        return std::nullopt;
    switch (*state) {
    case ContentSubState::REQUEST_LIMIT:
        // A single button: "Go Back" in the primary action's place.
        return Content{"analyze-incomp-icon",
                       L("Excessive Use"),
                       L("Unfortunately, you've hit our limit of use for now. Please try again later."),
                       {{L("Go Back"), 0, DialogButtonStyle::primary}},
                       56};
    // The first button names what the presenter will open: with the camera action and forReshape
    // off, the result is "Take Photo" with tag 0 and "Go Back" with tag 1. With forReshape on, the
    // first button stands alone and the column is held to 55 points.
    case ContentSubState::NO_FACE_FOUND: {
        Content shown{"analyze-no-face",
                      L("No Face Found"),
                      L("Please select an image where the faces are not too far or too close."),
                      {{L(noFaceFoundAction == EditorVM::NoFaceAction::camera ? "Take Photo" : "Choose Photo"), 0,
                        DialogButtonStyle::primary}},
                      std::nullopt};
        if (forReshape)
            shown.buttonsHeight = 55;
        else
            shown.buttons.push_back({L("Go Back"), 1, DialogButtonStyle::secondary});
        return shown;
    }
    // Being offline reads the same whether the analysis or a filter was cut short; the presenter's
    // handler is what makes the retry differ.
    case ContentSubState::NO_INTERNET:
    case ContentSubState::NO_INTERNET_APPLY:
        return retryContent("analyze-no-internet", "Something went wrong",
                            "Please check your internet connection and try again.");
    case ContentSubState::ANALYSIS_INCOMPLETE:
    case ContentSubState::LAMBDA_ANALYSIS_INCOMPLETE:
        return retryContent("analyze-incomp-icon", "photo_process_failure_title",
                            "A temporary problem occurred in our system. Please give it another try");
    case ContentSubState::LAMBDA_APPLYING_INCOMPLETE:
        return retryContent("analyze-incomp-icon", "Filter Process Incomplete",
                            "A temporary problem occurred with this filter. Please try again or select a different "
                            "one.");
    default:
        return std::nullopt;
    }
}

void ProcessAlertVC::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    loadViewIfNeeded();
    view()->setOverrideUserInterfaceStyle(dialogInterfaceStyle());
    backgroundView->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, isNewEditor ? 0.4 : 0.5}));
    arrangeDialogButtons(*stackButtons);
    containerView->setStyle(dialogBlurStyle(isNewEditor));
    imageView->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView->setTintColor(palette(ThemePalette::OnSurface, 1));
    if (isNewEditor)
        contentBackgroundView->setBackgroundColor(editorColors(EditorColor::buttonBackground));

    const auto shown = content();
    if (!shown)
        return;
    if (shown->picture) {
        // Template rendering keeps just the picture's shape and draws it in the tint set above, so
        // one image serves both themes. If the name finds no image, the view is left as it is.
        if (auto picture = ui::Image::named(*shown->picture))
            imageView->setImage(picture->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    } else {
        // The consent question has no picture, so the image view is flattened to height 0 and the
        // title moves up into its place.
        imageViewHeightContraint->setConstant(0);
    }
    lblTitle->setText(shown->title);
    lblMessage->setText(shown->message);
    for (const auto& b : shown->buttons)
        stackButtons->addArrangedSubview(makeButton(b.title, b.tag, b.style));
    // The height applies to the whole column, not to one button; the contents that set it, at 55
    // or 56 points, have a single button.
    if (shown->buttonsHeight)
        stackButtons->heightAnchor().constraintEqualToConstant(*shown->buttonsHeight)->setActive(true);
}

std::shared_ptr<ui::Button> ProcessAlertVC::makeButton(const std::string& title, int tag, DialogButtonStyle style) {
    return makeTappedDialogButton<ProcessAlertVC>(sharedController(), title, tag, style, isNewEditor);
}

void ProcessAlertVC::buttonTapped(ui::Button& sender) { closeDialogAndAnswer(sharedController(), handler, sender.tag()); }

// The dialog closes only through its buttons.
void ProcessAlertVC::tapGestureHandler(ui::GestureRecognizer&) {}

bool ProcessAlertVC::keyPressed(ui::KeyCode key) {
    // stackButtons is null until the view has loaded and the column is empty when there was
    // nothing to show; in both cases the key goes on to the base class.
    if (key == ui::KeyCode::escape && stackButtons && !stackButtons->arrangedSubviews().empty())
        if (auto back = std::dynamic_pointer_cast<ui::Button>(stackButtons->arrangedSubviews().back())) {
            // Pressing the button itself keeps Escape on the same path as a tap. With "Try Again"
            // and "Go Back" the handler gets 1; with the lone request-limit button it gets 0.
            back->performPrimaryAction();
            return true;
        }
    return ui::ViewController::keyPressed(key);
}

} // namespace Pictora
