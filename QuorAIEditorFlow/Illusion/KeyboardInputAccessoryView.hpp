#pragma once

#include "ui/View.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace ui {
class Button;
class Label;
class TextView;
} // namespace ui

namespace QuorAIEditorFlow {

// The screen that shows the prompt bar and receives its text; a view controller.
class KeyboardInputAccessoryViewProtocol {
public:
    virtual ~KeyboardInputAccessoryViewProtocol() = default;
    virtual void keyboardInputDidSend(const std::string& text) = 0;
    // The bar closed without sending (Escape took the focus from its field).
    virtual void keyboardInputDidClose() {}
};

// The prompt bar: a growing text field with a placeholder, a character
// counter and a send button. Its host offers it as the input accessory view
// while it is open, so the window docks it at the bottom.
class KeyboardInputAccessoryView : public ui::View {
public:
    KeyboardInputAccessoryView();
    std::string className() const override { return "KeyboardInputAccessoryView"; }
    void didMake() override;

    std::weak_ptr<ui::TextView> inputTextView;
    std::shared_ptr<ui::Button> sendButton;
    std::weak_ptr<ui::Label> placeholderLabel;
    std::weak_ptr<ui::Label> numberOfLabel;
    // Height of the text field (what a height constraint would hold).
    double inputHeightConstraint = 0;
    // Whether the text field scrolls (it has reached its tallest).
    bool inputScrollEnabled = false;

    std::weak_ptr<KeyboardInputAccessoryViewProtocol> delegate;
    std::weak_ptr<KeyboardInputAccessoryViewProtocol> hostViewController;
    bool firstResponder = true;
    double inputMessageTextViewHeight = 0;
    const int charLimit = 150;

    static constexpr double kMaxInputHeight = 110;
    static constexpr const char* kNibName = "KeyboardInputAccessoryView";
    static constexpr const char* kBundleName = "QuorAIEditorFlow_QuorAIEditorFlow";

    // The bar from its nib; a missing nib is a build fault and stops the program.
    static std::shared_ptr<KeyboardInputAccessoryView> loadFromNib();
    void setupTextView();
    void show();
    void hide();
    void updateCounter();
    // Sends the text unless it is blank; closes the bar either way.
    void send();
    // Enabled exactly while the text holds more than white space.
    void updateSendButton();
    static bool isBlankPrompt(std::string_view text);

    bool canBecomeFirstResponder() const override { return firstResponder; }
    gfx::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

    void textViewDidChange();
    bool shouldChangeText(const std::string& replacement) const;

private:
    std::shared_ptr<ui::Responder> hostResponder() const;
};

void registerKeyboardInputAccessoryNib();

} // namespace QuorAIEditorFlow
