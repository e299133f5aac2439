#include "ui/controls/Label.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {

Label::Label() {
    setUserInteractionEnabled(false);
}
Label::Label(const gfx::Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

void Label::contentChanged() {
    measured_.clear();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setText(std::optional<std::string> text) {
    text_ = std::move(text);
    attributed_.reset();
    contentChanged();
}

void Label::setAttributedText(std::optional<gfx::AttributedString> text) {
    attributed_ = std::move(text);
    if (attributed_)
        text_ = attributed_->string();
    else
        text_.reset();
    contentChanged();
}

void Label::setFont(gfx::Font font) {
    font_ = std::move(font);
    contentChanged();
}
void Label::setTextColor(gfx::DynamicColor color) {
    textColor_ = color;
    setNeedsDisplay();
}
void Label::setTextAlignment(gfx::TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void Label::setNumberOfLines(int lines) {
    lines_ = std::max(0, lines);
    contentChanged();
}
void Label::setLineBreakMode(gfx::LineBreakMode mode) {
    lineBreak_ = mode;
    contentChanged();
}
void Label::setPreferredMaxLayoutWidth(double width) {
    preferredMaxWidth_ = std::max(0.0, width);
    contentChanged();
}
void Label::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}

gfx::TextStyle Label::textStyle(gfx::Appearance appearance) const {
    gfx::TextStyle style;
    style.font = font_;
    style.color = (highlighted_ && highlightedColor_ ? *highlightedColor_ : textColor_).resolved(appearance);
    if (!enabled_)
        style.color = style.color.withAlpha(style.color.alpha * 0.4);
    style.alignment = alignment_;
    style.lineBreak = lineBreak_;
    // Unlimited lines wrap by words; truncation applies to a last line only.
    if (lines_ == 0 && lineBreak_ != gfx::LineBreakMode::byCharWrapping)
        style.lineBreak = gfx::LineBreakMode::byWordWrapping;
    style.maxLines = lines_;
    return style;
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
    adjustsFontSize_ = adjusts;
    setNeedsDisplay();
}

void Label::setMinimumScaleFactor(double factor) {
    minimumScale_ = std::clamp(factor, 0.0, 1.0);
    setNeedsDisplay();
}

gfx::Font Label::displayedFont() const {
    gfx::Font font = font_;
    const double width = bounds().width();
    if (!adjustsFontSize_ || lines_ != 1 || minimumScale_ <= 0 || minimumScale_ >= 1 || width <= 0)
        return font;
    const double natural = measure(std::numeric_limits<double>::infinity()).width;
    if (natural <= width)
        return font;
    font.size = font_.size * std::max(minimumScale_, width / natural);
    return font;
}

gfx::Size Label::measure(double width) const {
    if (!text_ || text_->empty())
        return {0, 0};
    // One line never wraps; it is cut or truncated where it ends.
    if (lines_ == 1)
        width = std::numeric_limits<double>::infinity();
    for (const auto& [w, size] : measured_)
        if (w == width)
            return size;
    gfx::TextStyle style = textStyle();
    gfx::Size s = attributed_ ? gfx::measureAttributedText(*attributed_, style, width)
                              : gfx::measureText(*text_, style, width);
    s = {std::ceil(s.width), std::ceil(s.height)};
    // A few widths: the natural one, the current one and a layout's trial.
    if (measured_.size() >= 4)
        measured_.erase(measured_.begin());
    measured_.emplace_back(width, s);
    return s;
}

gfx::Size Label::intrinsicContentSize() const {
    double width = std::numeric_limits<double>::infinity();
    if (lines_ != 1) {
        if (preferredMaxWidth_ > 0)
            width = preferredMaxWidth_;
        else if (bounds().width() > 0)
            width = bounds().width();
    }
    const_cast<Label*>(this)->measuredWidth_ = bounds().width();
    return measure(width);
}

gfx::Size Label::sizeThatFits(gfx::Size size) const {
    const double width = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
    gfx::Size s = measure(width);
    if (lines_ == 1 && size.width > 0)
        s.width = std::min(s.width, size.width);
    return s;
}

void Label::widthMayChange(double before) {
    // A wrapping label without a preferred width measures against its width.
    if (lines_ != 1 && preferredMaxWidth_ == 0 && std::abs(bounds().width() - before) > 0.5)
        invalidateIntrinsicContentSize();
}

void Label::layoutSubviews() {
    View::layoutSubviews();
    if (lines_ != 1 && preferredMaxWidth_ == 0 && measuredWidth_ >= 0 &&
        std::abs(bounds().width() - measuredWidth_) > 0.5)
        invalidateIntrinsicContentSize();
}

void Label::setFrame(const gfx::Rect& frame) {
    const double before = bounds().width();
    View::setFrame(frame);
    widthMayChange(before);
}

void Label::setBounds(const gfx::Rect& b) {
    const double before = bounds().width();
    View::setBounds(b);
    widthMayChange(before);
}

void Label::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    if (!text_ || text_->empty())
        return;
    const gfx::Rect b = bounds();
    gfx::TextStyle style = textStyle(TraitCollection{effectiveUserInterfaceStyle()}.appearance());
    style.font = displayedFont();
    if (style.alignment == gfx::TextAlignment::natural &&
        effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        style.alignment = gfx::TextAlignment::right;
    gfx::Size used = measure(b.width());
    used.height = std::min(used.height, b.height());
    // Text sits in the vertical middle of the label.
    gfx::Rect box{b.minX(), b.minY() + std::floor((b.height() - used.height) / 2), b.width(), used.height};
    if (attributed_)
        canvas.drawAttributedText(*attributed_, box, style);
    else
        canvas.drawText(*text_, box, style);
}

gfx::Rect Label::drawingExtent() const {
    const gfx::Rect b = bounds();
    if (!text_ || text_->empty())
        return b;
    // Lines that do not fit run on below the box the text is centred in.
    const gfx::Size full = measure(b.width());
    const double top = b.minY() + std::floor((b.height() - std::min(full.height, b.height())) / 2);
    // A box narrower than a letter (or its ellipsis) lets that run past its sides, and a
    // box of no width lays the text out on one line; the alignment decides which side.
    // One line is cut or truncated at the box, so only about a letter passes it then.
    double over = full.width - b.width();
    if (lines_ == 1 && b.width() > 0)
        over = std::min(over, 1.5 * full.height);
    over = std::max(0.0, over);
    return b.unionWith({b.minX() - over, top, b.width() + 2 * over, full.height});
}

} // namespace ui
