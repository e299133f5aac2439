/*
 * Declares the text view and the set of hooks through which its owner steers and follows editing.
 * The should hooks are asked before a step and can refuse it by returning false; the did hooks are
 * told afterwards. The view holds text, caret and editing state privately, so changes pass through
 * its methods, which ask for the redraw.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/controls/TextField.hpp"

namespace ui {

// Declared ahead because the hook signatures below name it.
class TextView;

// Optional hooks of a text view's owner; an unset hook allows.
struct TextViewDelegate {
    std::function<bool(TextView&)> shouldBeginEditing;
    std::function<void(TextView&)> didBeginEditing;
    std::function<bool(TextView&)> shouldEndEditing;
    std::function<void(TextView&)> didEndEditing;
    // Replacing `range` (bytes) by `replacement`; the return key asks with "\n".
    std::function<bool(TextView&, TextRange range, const std::string& replacement)> shouldChangeText;
    // Runs after a change made by replace(), typing included, but not after setText().
    std::function<void(TextView&)> didChange;
};

// Multi-line editable (or read-only) text, wrapped to its width from the top.
class TextView : public View {
public:
    TextView();
    explicit TextView(const gfx::Rect& frame);
    std::string className() const override { return "UITextView"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder);
    const gfx::Font& font() const { return font_; }
    void setFont(gfx::Font font);
    gfx::DynamicColor textColor() const { return textColor_; }
    void setTextColor(gfx::DynamicColor color);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    // Space kept between the bounds and the text, counted in both drawing and measuring. Assigning
    // it does not ask for a redraw.
    gfx::EdgeInsets textContainerInset{8, 5, 8, 5};
    ReturnKeyType returnKeyType = ReturnKeyType::defaultKey;

    // Shared ownership: a hook that captures a shared_ptr to its own view would keep both alive.
    std::shared_ptr<TextViewDelegate> delegate;

    bool isEditing() const { return editing_; }
    std::size_t caret() const { return caret_; }
    void setCaret(std::size_t position);
    bool replace(TextRange range, const std::string& replacement);

    // Read-only text never takes focus, so it never starts editing.
    bool canBecomeFirstResponder() const override { return editable_; }
    bool canResignFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool insertText(const std::string& text) override;
    bool keyPressed(KeyCode key) override;
    void touchesEnded(const Touches& touches, const Event& event) override;

    gfx::Size sizeThatFits(gfx::Size size) const override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    gfx::TextStyle style(gfx::Appearance appearance) const;
    std::string text_;
    std::optional<std::string> placeholder_;
    gfx::Font font_ = gfx::Font::system(17);
    // The reverse of the background pair the constructors set, so text stands out in either
    // appearance.
    gfx::DynamicColor textColor_{gfx::Color::black(), gfx::Color::whiteColor()};
    gfx::TextAlignment alignment_ = gfx::TextAlignment::natural;
    bool editable_ = true;
    // True from gaining to losing first responder; insertText() and keyPressed() decline while it
    // is false.
    bool editing_ = false;
    // Byte offset into text_, from 0 to its size; setText() and gaining focus put it at the end.
    std::size_t caret_ = 0;
};

} // namespace ui
