#pragma once

#include "Pictora/Editor/Dialogs/DialogPanel.hpp"
#include "Pictora/Editor/EditorVM.hpp"
#include "Pictora/ImageProcess/Models/ContentSubState.hpp"
#include "ui/ViewController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
class GestureRecognizer;
} // namespace ui

namespace Pictora {

// Tells why the face-filter job cannot go on (request limit, no face, offline,
// failed analysis or filter), or asks for consent to cloud processing. The
// presenter's handler gets the tag of the pressed button; the dialog closes
// only through its buttons. Made by ScreenCoordinator::makeProcessAlertVC.
class ProcessAlertVC : public ui::ViewController {
public:
    std::string className() const override { return "ProcessAlertVC"; }

    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblMessage;
    std::shared_ptr<ui::StackView> stackButtons;
    std::shared_ptr<ui::VisualEffectView> containerView;
    std::shared_ptr<ui::ImageView> imageView;
    ui::ConstraintPtr imageViewHeightContraint;
    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::View> contentBackgroundView;

    std::optional<ContentSubState> state;
    bool onApplying = false;
    std::function<void(int tag)> handler;
    bool forReshape = false;
    bool isNewEditor = false;
    bool cloudPermissionCheck = false;
    EditorVM::NoFaceAction noFaceFoundAction = EditorVM::NoFaceAction::none;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    virtual std::shared_ptr<ui::Button> makeButton(const std::string& title, int tag, DialogButtonStyle style);
    virtual void buttonTapped(ui::Button& sender);
    void tapGestureHandler(ui::GestureRecognizer& recognizer);
    // Escape answers with the way back: the last button ("Go Back", or the only
    // one, which leaves too).
    bool keyPressed(ui::KeyCode key) override;

    struct ButtonSpec {
        std::string title;
        int tag;
        DialogButtonStyle style;
    };
    // What the dialog shows: picture name, texts, buttons and the height the
    // button row is held to. Nothing for a sub-state no presenter asks for.
    struct Content {
        std::optional<std::string> picture;
        std::string title, message;
        std::vector<ButtonSpec> buttons;
        std::optional<double> buttonsHeight;
    };
    std::optional<Content> content() const;
};

} // namespace Pictora
