#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/AttributedString.hpp"
#include "gfx/Text.hpp"
#include "ui/View.hpp"

namespace ui {

// Read-only text: plain (one font, colour and alignment) or attributed.
// Its intrinsic size is the measured text; with more than one line allowed
// it wraps to preferredMaxLayoutWidth, or else to its current width.
class Label : public View {
public:
    Label();
    explicit Label(const gfx::Rect& frame);
    std::string className() const override { return "UILabel"; }

    // Nothing when unset; setting plain text drops attributed text and back.
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    const std::optional<gfx::AttributedString>& attributedText() const { return attributed_; }
    void setAttributedText(std::optional<gfx::AttributedString> text);

    const gfx::Font& font() const { return font_; }
    void setFont(gfx::Font font);
    gfx::DynamicColor textColor() const { return textColor_; }
    void setTextColor(gfx::DynamicColor color);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    // 0: as many as the text needs.
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    gfx::LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(gfx::LineBreakMode mode);
    double preferredMaxLayoutWidth() const { return preferredMaxWidth_; }
    void setPreferredMaxLayoutWidth(double width);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Drawn in place of textColor while highlighted, when set.
    std::optional<gfx::DynamicColor> highlightedTextColor() const { return highlightedColor_; }
    void setHighlightedTextColor(std::optional<gfx::DynamicColor> color) {
        highlightedColor_ = color;
        setNeedsDisplay();
    }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) {
        highlighted_ = highlighted;
        setNeedsDisplay();
    }

    // A one-line text wider than the label shrinks its font, down to the
    // minimum scale factor of the set size.
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(double factor);
    // The font the text is drawn with at the label's current width.
    gfx::Font displayedFont() const;
    // The text as drawn in a box of `width` points (infinite: one paragraph per line).
    gfx::Size measure(double width) const;
    // The text style in force (appearance resolves the colour).
    gfx::TextStyle textStyle(gfx::Appearance appearance = gfx::Appearance::light) const;

    gfx::Size intrinsicContentSize() const override;
    gfx::Size sizeThatFits(gfx::Size size) const override;
    void setFrame(const gfx::Rect& frame) override;
    void setBounds(const gfx::Rect& bounds) override;
    // A wrapping label laid out at a new width measures again (a second pass).
    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    gfx::Rect drawingExtent() const override;

private:
    void contentChanged();
    void widthMayChange(double before);
    std::optional<std::string> text_;
    std::optional<gfx::AttributedString> attributed_;
    gfx::Font font_ = gfx::Font::system(17);
    gfx::DynamicColor textColor_{gfx::Color::black(), gfx::Color::whiteColor()};
    std::optional<gfx::DynamicColor> highlightedColor_;
    gfx::TextAlignment alignment_ = gfx::TextAlignment::natural;
    int lines_ = 1;
    gfx::LineBreakMode lineBreak_ = gfx::LineBreakMode::byTruncatingTail;
    double preferredMaxWidth_ = 0;
    double measuredWidth_ = -1;
    // Sizes measured since the text, font or lines last changed, by width.
    mutable std::vector<std::pair<double, gfx::Size>> measured_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool adjustsFontSize_ = false;
    double minimumScale_ = 0;
};

} // namespace ui
