/*
 * Edits one line of UTF-8 text and draws it in a canvas subview. The caret is a byte position in
 * text_ and has to stay on a character boundary, because edits and drawing cut the string there.
 * Typed text and deleting keys both end in replace(), which asks the delegate, changes the text
 * and sends editingChanged; setText() skips that path. insertText() and keyPressed() work only
 * while editing_ is set, which the two responder callbacks switch on and off.
 */
#include "ui/controls/TextField.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gfx/Canvas.hpp"

namespace ui {

// Steps back one byte, then over UTF-8 continuation bytes (10xxxxxx). In "aé", three bytes, 3 goes
// to 2 and on to 1, where é starts. It counts code points, so a symbol joined from several is
// passed in parts. 0 stays 0.
std::size_t previousCharacter(const std::string& text, std::size_t at) {
    at = std::min(at, text.size());
    if (at == 0)
        return 0;
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The result says whether the key belongs to the editor, not whether something changed: backspace
// at the start, or an edit that replace refuses, still returns true.
bool handleCaretKey(KeyCode key, const std::string& text, std::size_t caret,
                    const std::function<bool(TextRange, const std::string&)>& replace,
                    const std::function<void(std::size_t)>& setCaret) {
    switch (key) {
    case KeyCode::backspace:
        if (caret > 0) {
            const std::size_t from = previousCharacter(text, caret);
            replace({from, caret - from}, "");
        }
        return true;
    case KeyCode::deleteForward:
        if (caret < text.size())
            replace({caret, nextCharacter(text, caret) - caret}, "");
        return true;
    case KeyCode::left:
        setCaret(previousCharacter(text, caret));
        return true;
    case KeyCode::right:
        setCaret(nextCharacter(text, caret));
        return true;
    case KeyCode::home:
        setCaret(0);
        return true;
    case KeyCode::end:
        setCaret(text.size());
        return true;
    default:
        return false;
    }
}

std::size_t nextCharacter(const std::string& text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// Keeps no copy of the field's state but reads it from the superview at draw time, so a change
// shows after the field marks the canvas for display.
class TextField::Canvas : public View {
public:
    Canvas() { setUserInteractionEnabled(false); }
    std::string className() const override { return TextField::canvasClassName; }
    void draw(gfx::Canvas& canvas, const gfx::Rect&) override {
        // Drawn for the field it sits in.
        auto owner = std::dynamic_pointer_cast<TextField>(superview());
        if (!owner)
            return;
        const TextField* field_ = owner.get();
        const auto appearance = traitCollection().appearance();
        const gfx::Rect b = bounds();
        gfx::TextStyle style;
        style.font = field_->font_;
        style.maxLines = 1;
        style.lineBreak = gfx::LineBreakMode::byTruncatingTail;
        style.alignment = field_->alignment_;
        // Natural alignment becomes an explicit right here because the caret code below tests for
        // right.
        if (style.alignment == gfx::TextAlignment::natural &&
            effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
            style.alignment = gfx::TextAlignment::right;
        const bool placeholder = field_->text_.empty();
        const std::string shown = field_->displayedText();
        style.color =
            placeholder
                ? gfx::DynamicColor{gfx::Color::white(0.7), gfx::Color::white(0.45)}.resolved(appearance)
                : field_->textColor_.resolved(appearance);
        // Measured from a fixed sample, so the line keeps its height and place whatever the text,
        // even when empty.
        const double lineHeight = std::ceil(gfx::measureText("Ag", style).height);
        const double y = b.minY() + std::floor((b.height() - lineHeight) / 2);
        canvas.drawText(shown, {b.minX(), y, b.width(), lineHeight}, style);
        if (field_->editing_) {
            // A caret where typing goes (left-aligned text only keeps it exact).
            std::string before = placeholder ? std::string{} : shown.substr(0, field_->displayedCaret());
            // In a field 100 wide with text 40 wide and 10 of it before the caret, x is 10 when
            // left, 10 + 30 = 40 when centred and 10 + 60 = 70 when right. A placeholder counts as
            // width 0.
            double x = b.minX() + gfx::measureText(before, style).width;
            if (style.alignment == gfx::TextAlignment::center)
                x += (b.width() - (placeholder ? 0 : gfx::measureText(shown, style).width)) / 2;
            else if (style.alignment == gfx::TextAlignment::right)
                x += b.width() - (placeholder ? 0 : gfx::measureText(shown, style).width);
            canvas.setFillColor(field_->tintColor().resolved(appearance));
            // An empty right-aligned field 100 wide would put the caret at 100, past the edge; the
            // limit brings it back to 98.
            canvas.fillRect({std::min(x, b.maxX() - 2), y, 2, lineHeight});
        }
    }
};

TextField::TextField() {
    setUp();
}
TextField::TextField(const gfx::Rect& frame) : Control(frame) {
    setUp();
}

void TextField::setUp() {
    // Made at construction and attached later by install(), so setters can use canvas_ before the
    // field has a superview.
    canvas_ = View::make<Canvas>();
}

void TextField::install() {
    if (installed_)
        return;
    installed_ = true;
    addSubview(canvas_);
}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    caret_ = text_.size();
    invalidateIntrinsicContentSize();
    canvas_->setNeedsDisplay();
}

void TextField::setPlaceholder(std::optional<std::string> placeholder) {
    placeholder_ = std::move(placeholder);
    canvas_->setNeedsDisplay();
}
void TextField::setFont(gfx::Font font) {
    font_ = std::move(font);
    invalidateIntrinsicContentSize();
}
void TextField::setTextColor(gfx::DynamicColor color) {
    textColor_ = color;
    canvas_->setNeedsDisplay();
}
void TextField::setTextAlignment(gfx::TextAlignment alignment) {
    alignment_ = alignment;
    canvas_->setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    canvas_->setHiddenFromCapture(secure);
    canvas_->setNeedsDisplay();
}

// With "é" alone, position 1 becomes 0; a position past the end becomes the end.
void TextField::setCaret(std::size_t position) {
    position = std::min(position, text_.size());
    // Never inside a character.
    while (position > 0 && position < text_.size() &&
           (static_cast<unsigned char>(text_[position]) & 0xC0) == 0x80)
        --position;
    caret_ = position;
    canvas_->setNeedsDisplay();
}

std::string TextField::displayedText() const {
    if (text_.empty())
        return placeholder_.value_or("");
    if (!secure_)
        return text_;
    std::string bullets;
    for (std::size_t i = 0; i < text_.size(); i = nextCharacter(text_, i))
        bullets += "\u2022";
    return bullets;
}

// draw() cuts the displayed string, so the caret is converted to bytes of bullets, three each:
// caret 3 in "aé" is two characters, or 6.
std::size_t TextField::displayedCaret() const {
    if (!secure_)
        return caret_;
    std::size_t n = 0;
    for (std::size_t i = 0; i < caret_; i = nextCharacter(text_, i))
        ++n;
    return n * std::string("\u2022").size();
}

bool TextField::canBecomeFirstResponder() const {
    return isEnabled();
}

bool TextField::canResignFirstResponder() const {
    // The local copy keeps the hooks alive if one of them replaces the field's delegate during the
    // call.
    auto d = delegate;
    return !(d && d->shouldEndEditing) || d->shouldEndEditing(const_cast<TextField&>(*this));
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    if (auto d = delegate; d && d->shouldBeginEditing && !d->shouldBeginEditing(*this))
        return false;
    return Control::becomeFirstResponder();
}

void TextField::didBecomeFirstResponder() {
    // Set before the event and the hook, so that handlers can already insert text.
    editing_ = true;
    if (clearsOnBeginEditing)
        text_.clear();
    caret_ = text_.size();
    canvas_->setNeedsDisplay();
    sendActions(ControlEvent::editingDidBegin);
    if (auto d = delegate; d && d->didBeginEditing)
        d->didBeginEditing(*this);
}

void TextField::didResignFirstResponder() {
    editing_ = false;
    canvas_->setNeedsDisplay();
    sendActions(ControlEvent::editingDidEnd);
    if (auto d = delegate; d && d->didEndEditing)
        d->didEndEditing(*this);
}

bool TextField::replace(TextRange range, const std::string& replacement) {
    // Location is limited first, so the subtraction cannot wrap. In a text of 5 bytes, {3, 10}
    // becomes {3, 2}, and that is the range the delegate sees.
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    if (auto d = delegate;
        d && d->shouldChangeCharacters && !d->shouldChangeCharacters(*this, range, replacement))
        return false;
    text_.replace(range.location, range.length, replacement);
    caret_ = range.location + replacement.size();
    invalidateIntrinsicContentSize();
    canvas_->setNeedsDisplay();
    sendActions(ControlEvent::editingChanged);
    return true;
}

bool TextField::insertText(const std::string& text) {
    if (!editing_)
        return false;
    // One line only: a typed line break is the return key.
    std::size_t start = 0;
    // With "ab\ncd", "ab" goes in, the return key runs, and "cd" follows if the field is still
    // editing. A refused piece does not stop the rest.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string piece =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!piece.empty())
            replace({caret_, 0}, piece);
        if (nl == std::string::npos)
            break;
        keyPressed(KeyCode::returnKey);
        if (!editing_)
            break;
        start = nl + 1;
    }
    return true;
}

bool TextField::keyPressed(KeyCode key) {
    if (!editing_)
        return false;
    switch (key) {
    case KeyCode::returnKey: {
        if (auto d = delegate; d && d->shouldReturn && !d->shouldReturn(*this))
            return true;
        // Read before sending, as a handler may change its registrations. Focus is given up only
        // when someone listens for editingDidEndOnExit.
        const bool endsOnExit = allControlEvents() & ControlEvent::editingDidEndOnExit;
        // Holds the field alive should a handler drop the last other reference to it.
        auto keep = shared();
        sendActions(ControlEvent::editingDidEndOnExit | ControlEvent::primaryActionTriggered);
        if (endsOnExit)
            resignFirstResponder();
        return true;
    }
    case KeyCode::up:
        setCaret(0);
        return true;
    case KeyCode::down:
        setCaret(text_.size());
        return true;
    case KeyCode::escape:
        resignFirstResponder();
        return true;
    default:
        return handleCaretKey(
            key, text_, caret_, [this](TextRange r, const std::string& t) { return replace(r, t); },
            [this](std::size_t c) { setCaret(c); });
    }
}

gfx::Size TextField::intrinsicContentSize() const {
    gfx::TextStyle style;
    style.font = font_;
    style.maxLines = 1;
    const std::string shown = displayedText();
    // The extra 2 is the caret's width, so a caret after the last character fits.
    const double w = shown.empty() ? 0 : std::ceil(gfx::measureText(shown, style).width) + 2;
    const double h = std::ceil(gfx::measureText("Ag", style).height);
    return {w + textInsets.left + textInsets.right, h + textInsets.top + textInsets.bottom};
}

void TextField::layoutSubviews() {
    install();
    Control::layoutSubviews();
    const gfx::Rect b = bounds();
    canvas_->setFrame({b.minX() + textInsets.left, b.minY() + textInsets.top,
                       std::max(0.0, b.width() - textInsets.left - textInsets.right),
                       std::max(0.0, b.height() - textInsets.top - textInsets.bottom)});
}

// Focus comes when the finger lifts near the field, and didBecomeFirstResponder() then puts the
// caret at the end wherever the touch was.
void TextField::endTracking(const Touch* touch, const Event*) {
    if (touch && nearBounds(touch->location(this)))
        becomeFirstResponder();
}

} // namespace ui
