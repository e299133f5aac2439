#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gfx/Text.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

// A range of a UTF-8 text, in bytes.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

enum class ReturnKeyType { defaultKey, go, next, done, search, send, join, route, continueKey };
enum class KeyboardType { defaultType, asciiCapable, numberPad, decimalPad, emailAddress, URL, phonePad };

class TextField;

// Optional hooks of a text field's owner; an unset hook allows.
struct TextFieldDelegate {
    std::function<bool(TextField&)> shouldBeginEditing;
    std::function<void(TextField&)> didBeginEditing;
    std::function<bool(TextField&)> shouldEndEditing;
    std::function<void(TextField&)> didEndEditing;
    // Replacing `range` of the text by `replacement`; false keeps the text (a length limit).
    std::function<bool(TextField&, TextRange range, const std::string& replacement)> shouldChangeCharacters;
    std::function<bool(TextField&)> shouldReturn;
    std::function<bool(TextField&)> shouldClear;
};

// Edits the text at the caret, which is at the end unless moved. The
// text is drawn inside a canvas subview; secure entry shows bullets and
// keeps that canvas (and whatever it hosts) out of screen capture.
class TextField : public Control {
public:
    TextField();
    explicit TextField(const gfx::Rect& frame);
    std::string className() const override { return "UITextField"; }
    // Class name of the subview the text is drawn in.
    static constexpr const char* canvasClassName = "_UITextLayoutCanvasView";

    const std::string& text() const { return text_; }
    // Programmatic changes send no events.
    void setText(std::string text);
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder);
    const gfx::Font& font() const { return font_; }
    void setFont(gfx::Font font);
    gfx::DynamicColor textColor() const { return textColor_; }
    void setTextColor(gfx::DynamicColor color);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    ReturnKeyType returnKeyType = ReturnKeyType::defaultKey;
    KeyboardType keyboardType = KeyboardType::defaultType;
    bool clearsOnBeginEditing = false;
    gfx::EdgeInsets textInsets{0, 0, 0, 0};

    std::shared_ptr<TextFieldDelegate> delegate;

    bool isEditing() const { return editing_; }
    // Caret position in bytes.
    std::size_t caret() const { return caret_; }
    void setCaret(std::size_t position);

    // The subview the text is drawn in.
    const std::shared_ptr<View>& canvas() {
        install();
        return canvas_;
    }
    void didMoveToSuperview() override { install(); }

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool canResignFirstResponder() const override;
    bool insertText(const std::string& text) override;
    bool keyPressed(KeyCode key) override;
    // Replaces a range through the delegate, as typing does; false when refused.
    bool replace(TextRange range, const std::string& replacement);

    gfx::Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void endTracking(const Touch* touch, const Event* event) override;

    // What the canvas draws: the text (bullets when secure) or the placeholder.
    std::string displayedText() const;

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    class Canvas;
    void setUp();
    void install();
    bool installed_ = false;
    std::size_t displayedCaret() const;
    std::string text_;
    std::optional<std::string> placeholder_;
    gfx::Font font_ = gfx::Font::system(17);
    gfx::DynamicColor textColor_{gfx::Color::black(), gfx::Color::whiteColor()};
    gfx::TextAlignment alignment_ = gfx::TextAlignment::natural;
    bool secure_ = false;
    bool editing_ = false;
    std::size_t caret_ = 0;
    std::shared_ptr<View> canvas_;
};

// UTF-8 helpers for editors: the start of the character before `at`, and
// the end of the character that starts at `at`.
std::size_t previousCharacter(const std::string& text, std::size_t at);
std::size_t nextCharacter(const std::string& text, std::size_t at);

// The keys every text editor handles alike: backspace and forward delete
// around the caret, and left, right, home and end moves. False for other keys.
bool handleCaretKey(KeyCode key, const std::string& text, std::size_t caret,
                    const std::function<bool(TextRange, const std::string&)>& replace,
                    const std::function<void(std::size_t)>& setCaret);

} // namespace ui
