/*
 * Implements a multi-line text view that holds UTF-8 text with a byte-offset caret, edits it and
 * draws it. While the view is first responder, typed text and keys are funnelled into replace(),
 * which asks the delegate, changes the text, moves the caret and reports the change. setText()
 * goes past the delegate. Focus changes switch the editing flag that gates input, and measuring
 * and drawing share one text style.
 */
#include "ui/controls/TextView.hpp"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.hpp"

namespace ui {

TextView::TextView() {
    setBackgroundColor(gfx::DynamicColor{gfx::Color::whiteColor(), gfx::Color::black()});
}
TextView::TextView(const gfx::Rect& frame) : View(frame) {
    setBackgroundColor(gfx::DynamicColor{gfx::Color::whiteColor(), gfx::Color::black()});
}

void TextView::setText(std::string text) {
    text_ = std::move(text);
    caret_ = text_.size();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextView::setPlaceholder(std::optional<std::string> placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}
void TextView::setFont(gfx::Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}
void TextView::setTextColor(gfx::DynamicColor color) {
    textColor_ = color;
    setNeedsDisplay();
}
void TextView::setTextAlignment(gfx::TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextView::setEditable(bool editable) {
    editable_ = editable;
    if (!editable && isFirstResponder())
        resignFirstResponder();
}

// Positions are bytes, so one past the end is clamped and one inside a UTF-8 character steps back
// to its first byte: in "é" (C3 A9) position 1 becomes 0.
void TextView::setCaret(std::size_t position) {
    position = std::min(position, text_.size());
    while (position > 0 && position < text_.size() &&
           (static_cast<unsigned char>(text_[position]) & 0xC0) == 0x80)
        --position;
    caret_ = position;
    setNeedsDisplay();
}

bool TextView::canResignFirstResponder() const {
    // The local copy keeps the delegate alive during the call even if the hook replaces it.
    auto d = delegate;
    // An unset hook allows; the cast is needed because hooks take a mutable view.
    return !(d && d->shouldEndEditing) || d->shouldEndEditing(const_cast<TextView&>(*this));
}

bool TextView::becomeFirstResponder() {
    // Answered before the hook, so a view already in focus does not ask to begin again.
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    if (auto d = delegate; d && d->shouldBeginEditing && !d->shouldBeginEditing(*this))
        return false;
    return View::becomeFirstResponder();
}

void TextView::didBecomeFirstResponder() {
    // Set before the hook runs, so didBeginEditing may already insert text.
    editing_ = true;
    caret_ = text_.size();
    setNeedsDisplay();
    if (auto d = delegate; d && d->didBeginEditing)
        d->didBeginEditing(*this);
}

void TextView::didResignFirstResponder() {
    editing_ = false;
    setNeedsDisplay();
    if (auto d = delegate; d && d->didEndEditing)
        d->didEndEditing(*this);
}

// Returns false only when the delegate refuses; text and caret then stay as they were.
bool TextView::replace(TextRange range, const std::string& replacement) {
    // Location is clamped first so the subtraction below cannot wrap. In a 5-byte text {3, 10}
    // becomes {3, 2} and {9, 1} becomes {5, 0}, an append.
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    // The hook sees the clamped range, before anything has changed.
    if (auto d = delegate; d && d->shouldChangeText && !d->shouldChangeText(*this, range, replacement))
        return false;
    text_.replace(range.location, range.length, replacement);
    caret_ = range.location + replacement.size();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    if (auto d = delegate; d && d->didChange)
        d->didChange(*this);
    return true;
}

// "a\nb" becomes three replacements, "a", "\n" and "b", each starting at the caret the last one
// left. A refused piece is skipped and the rest still go in.
bool TextView::insertText(const std::string& text) {
    if (!editing_)
        return false;
    // Each line break is asked for alone, as the return key would.
    std::size_t start = 0;
    // The bound includes the size, so text ending in a line break takes one last pass with an
    // empty piece and leaves by the break.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string piece =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!piece.empty())
            replace({caret_, 0}, piece);
        if (nl == std::string::npos)
            break;
        replace({caret_, 0}, "\n");
        start = nl + 1;
    }
    return true;
}

bool TextView::keyPressed(KeyCode key) {
    if (!editing_)
        return false;
    switch (key) {
    case KeyCode::returnKey:
        // The key counts as handled even when the delegate refuses the line break.
        replace({caret_, 0}, "\n");
        return true;
    case KeyCode::escape:
        resignFirstResponder();
        return true;
    default:
        // Other keys go to the shared caret handling, whose edits come back through replace() and
        // so still ask the delegate.
        return handleCaretKey(
            key, text_, caret_, [this](TextRange r, const std::string& t) { return replace(r, t); },
            [this](std::size_t c) { setCaret(c); });
    }
}

void TextView::touchesEnded(const Touches& touches, const Event& event) {
    if (editable_ && !touches.empty() && pointInside(touches.front()->location(this), &event))
        becomeFirstResponder();
    else
        View::touchesEnded(touches, event);
}

gfx::TextStyle TextView::style(gfx::Appearance appearance) const {
    gfx::TextStyle s;
    s.font = font_;
    s.color = textColor_.resolved(appearance);
    s.alignment = alignment_;
    // Natural alignment is turned into right only for right-to-left layout.
    if (s.alignment == gfx::TextAlignment::natural &&
        effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        s.alignment = gfx::TextAlignment::right;
    return s;
}

gfx::Size TextView::sizeThatFits(gfx::Size size) const {
    const double inset = textContainerInset.left + textContainerInset.right;
    // No positive width means unlimited: lines then break only where the text does.
    const double width = size.width > 0 ? size.width - inset : std::numeric_limits<double>::infinity();
    gfx::Size s =
        gfx::measureText(text_.empty() ? std::string("Ag") : text_, style(gfx::Appearance::light), width);
    // A given width is returned unchanged; otherwise the measured width is rounded up and the
    // insets added.
    return {size.width > 0 ? size.width : std::ceil(s.width) + inset,
            std::ceil(s.height) + textContainerInset.top + textContainerInset.bottom};
}

void TextView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto appearance = traitCollection().appearance();
    const gfx::Rect b = bounds();
    // Insets larger than the view leave an empty box, not a negative one.
    const gfx::Rect box{b.minX() + textContainerInset.left, b.minY() + textContainerInset.top,
                        std::max(0.0, b.width() - textContainerInset.left - textContainerInset.right),
                        std::max(0.0, b.height() - textContainerInset.top - textContainerInset.bottom)};
    gfx::TextStyle s = style(appearance);
    // The placeholder depends on empty text alone, so it stays while editing until something is
    // typed.
    if (text_.empty() && placeholder_) {
        s.color = gfx::DynamicColor{gfx::Color::white(0.7), gfx::Color::white(0.45)}.resolved(appearance);
        canvas.drawText(*placeholder_, box, s);
    } else {
        canvas.drawText(text_, box, s);
    }
}

} // namespace ui
