/*
 * Keeps titles, colours and images in maps keyed by control state and copies the values for the
 * current state into a label and an image view. Content setters, state changes and tint changes go
 * through refreshContent(), which also decides what is hidden; measuring and layout then rely on
 * those hidden flags. The background image is the exception: it has no subview and is looked up
 * again when drawing and sizing. layoutSubviews() places image and title side by side from
 * alignment, insets and layout direction.
 */
#include "ui/controls/Button.hpp"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.hpp"

namespace ui {

Button::Button(ButtonType type) : Button(gfx::Rect{}, type) {}

// The subviews must exist before refreshContent() runs, but they are not added to the tree here;
// install() does that later.
Button::Button(const gfx::Rect& frame, ButtonType type) : Control(frame), type_(type) {
    imageView_ = View::make<ImageView>();
    titleLabel_ = View::make<Label>();
    titleLabel_->setFont(gfx::Font::system(15, type == ButtonType::system ? gfx::FontWeight::medium
                                                                          : gfx::FontWeight::regular));
    titleLabel_->setTextAlignment(gfx::TextAlignment::center);
    refreshContent();
}

// Reached from several places, whichever comes first; the flag is set before the subviews are
// added so that a nested call returns at once.
void Button::install() {
    if (installed_)
        return;
    installed_ = true;
    addSubview(imageView_);
    addSubview(titleLabel_);
}

template <class T> std::optional<T> Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
    // The exact state, then selected alone (selected and highlighted
    // together fall back to selected), then normal.
    state &= ~ControlState::focused;
    // With values for normal and selected only, selected plus highlighted finds selected,
    // highlighted alone finds normal, and selected plus disabled skips the selected step and finds
    // normal.
    if (auto it = table.find(state); it != table.end())
        return it->second;
    if ((state & ControlState::selected) && !(state & ControlState::disabled))
        if (auto it = table.find(ControlState::selected); it != table.end())
            return it->second;
    if (auto it = table.find(ControlState::normal); it != table.end())
        return it->second;
    return std::nullopt;
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    if (title)
        titles_[state] = std::move(*title);
    else
        titles_.erase(state);
    refreshContent();
}

// An attributed title wins even when it was found by falling back: one stored for normal hides a
// plain title stored for highlighted. refreshContent() applies the same order.
std::optional<std::string> Button::title(unsigned state) const {
    if (auto a = lookup(attributedTitles_, state))
        return a->string();
    return lookup(titles_, state);
}

void Button::setAttributedTitle(std::optional<gfx::AttributedString> title, unsigned state) {
    if (title)
        attributedTitles_[state] = std::move(*title);
    else
        attributedTitles_.erase(state);
    refreshContent();
}

std::optional<gfx::AttributedString> Button::attributedTitle(unsigned state) const {
    return lookup(attributedTitles_, state);
}

void Button::setTitleColor(std::optional<gfx::DynamicColor> color, unsigned state) {
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
    refreshContent();
}

gfx::DynamicColor Button::titleColor(unsigned state) const {
    if (auto it = titleColors_.find(state & ~ControlState::focused); it != titleColors_.end())
        return it->second;
    // This test sits between the exact match and the fallback on purpose: a disabled system button
    // turns grey even if a normal colour was set, and only a colour stored for that very state
    // overrides the grey. A custom button goes on to the fallback.
    if (type_ == ButtonType::system && (state & ControlState::disabled))
        return gfx::DynamicColor{gfx::Color::white(0.6), gfx::Color::white(0.4)};
    if (auto c = lookup(titleColors_, state))
        return *c;
    return type_ == ButtonType::system ? tintColor() : gfx::DynamicColor{gfx::Color::whiteColor()};
}

void Button::setImage(std::optional<Image> image, unsigned state) {
    if (image)
        images_[state] = std::move(*image);
    else
        images_.erase(state);
    // refreshContent() marks the intrinsic size stale only when the title text changes, so a new
    // image has to do it here.
    invalidateIntrinsicContentSize();
    refreshContent();
}

std::optional<Image> Button::image(unsigned state) const {
    return lookup(images_, state);
}

void Button::setBackgroundImage(std::optional<Image> image, unsigned state) {
    if (image)
        backgrounds_[state] = std::move(*image);
    else
        backgrounds_.erase(state);
    invalidateIntrinsicContentSize();
    // The background is painted by draw() and not by a subview, so a redraw is enough and
    // refreshContent() is not needed.
    setNeedsDisplay();
}

std::optional<Image> Button::backgroundImage(unsigned state) const {
    return lookup(backgrounds_, state);
}

void Button::setContentEdgeInsets(gfx::EdgeInsets insets) {
    contentInsets_ = insets;
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}
// Title and image insets only move their part during layout and do not enter the intrinsic size,
// unlike the content insets.
void Button::setTitleEdgeInsets(gfx::EdgeInsets insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}
void Button::setImageEdgeInsets(gfx::EdgeInsets insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::stateDidChange() {
    refreshContent();
    Control::stateDidChange();
}

void Button::refreshContent() {
    // The label is created after the image view, so a label that is set means both exist.
    if (!titleLabel_)
        return;
    const unsigned s = state();
    const auto attributed = attributedTitle(s);
    const auto plain = attributed ? std::nullopt : lookup(titles_, s);
    // Read before the label is overwritten, to tell at the end whether the text, and with it the
    // intrinsic size, changed.
    const std::optional<std::string> oldText = titleLabel_->text();
    if (attributed)
        titleLabel_->setAttributedText(*attributed);
    else
        titleLabel_->setText(plain);
    titleLabel_->setTextColor(titleColor(s));
    titleLabel_->setHidden(!attributed && !plain);
    auto img = image(s);
    // Only the copy handed to the image view becomes a template; the stored image keeps its mode,
    // and an image with an explicit mode is left alone.
    if (img && type_ == ButtonType::system && img->renderingMode() == ImageRenderingMode::automatic)
        img = img->withRenderingMode(ImageRenderingMode::alwaysTemplate);
    imageView_->setImage(img.value_or(Image{}));
    // On a system button the image takes the title's colour, so it greys out together with the
    // title when disabled.
    imageView_->setTintColor(type_ == ButtonType::system ? std::optional<gfx::DynamicColor>(titleColor(s))
                                                         : std::nullopt);
    imageView_->setHidden(!img);
    // Pressed feedback when the state has no look of its own.
    const bool highlighted = s & ControlState::highlighted;
    double contentAlpha = 1;
    // Only a colour stored under exactly highlighted turns the dimming off. Pressing a system
    // button without one puts title and image at 0.2; pressing a custom button leaves the title at
    // 1 and puts the image at 0.6, unless it has its own highlighted image or the adjustment is
    // switched off.
    if (highlighted && type_ == ButtonType::system && !titleColors_.count(ControlState::highlighted))
        contentAlpha = 0.2;
    titleLabel_->setAlpha(contentAlpha);
    imageView_->setAlpha(highlighted && type_ == ButtonType::custom && adjustsImageWhenHighlighted &&
                                 !images_.count(ControlState::highlighted)
                             ? 0.6
                             : contentAlpha);
    if (titleLabel_->text() != oldText)
        invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

// Natural size of the visible parts in a row: widths add up and the taller one sets the height.
// Hidden parts count as zero, so refreshContent() must have run for the current state.
gfx::Size Button::contentSize() const {
    gfx::Size image{0, 0}, title{0, 0};
    if (!imageView_->isHidden())
        image = imageView_->image().size();
    if (!titleLabel_->isHidden())
        title = titleLabel_->measure(std::numeric_limits<double>::infinity());
    return {image.width + title.width, std::max(image.height, title.height)};
}

gfx::Size Button::intrinsicContentSize() const {
    gfx::Size c = contentSize();
    gfx::Size s{c.width + contentInsets_.left + contentInsets_.right,
                c.height + contentInsets_.top + contentInsets_.bottom};
    // The background sets a minimum and adds nothing: content of 80 by 20 over a 100 by 30
    // background gives 100 by 30.
    if (auto bg = backgroundImage(state())) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

gfx::Size Button::sizeThatFits(gfx::Size) const {
    return intrinsicContentSize();
}

void Button::layoutSubviews() {
    // Layout may come before any other call that installs the subviews.
    install();
    Control::layoutSubviews();
    const gfx::Rect b = bounds();
    const gfx::Rect content{b.minX() + contentInsets_.left, b.minY() + contentInsets_.top,
                            std::max(0.0, b.width() - contentInsets_.left - contentInsets_.right),
                            std::max(0.0, b.height() - contentInsets_.top - contentInsets_.bottom)};
    gfx::Size imageSize{0, 0}, titleSize{0, 0};
    if (!imageView_->isHidden())
        imageSize = imageView_->image().size();
    if (!titleLabel_->isHidden()) {
        titleSize = titleLabel_->measure(std::numeric_limits<double>::infinity());
        // The image keeps its full width and the title gives way: with 100 points of content, a 30
        // point image and a 90 point title, the title gets 70.
        titleSize.width = std::min(titleSize.width, std::max(0.0, content.width() - imageSize.width));
    }
    const auto align = effectiveContentHorizontalAlignment();
    // Fill stretches only the title, over all the width the image leaves.
    if (align == ContentHorizontalAlignment::fill)
        titleSize.width = std::max(0.0, content.width() - imageSize.width);
    const double total = imageSize.width + titleSize.width;
    // Centred by default: 200 points of content with a 20 point image and a 60 point title leave
    // 120, so the pair starts 60 in.
    double x = content.minX() + (content.width() - total) / 2;
    if (align == ContentHorizontalAlignment::left || align == ContentHorizontalAlignment::fill)
        x = content.minX();
    else if (align == ContentHorizontalAlignment::right)
        x = content.maxX() - total;

    auto vertical = [&](double h) {
        switch (contentVerticalAlignment()) {
        case ContentVerticalAlignment::top:
            return content.minY();
        case ContentVerticalAlignment::bottom:
            return content.maxY() - h;
        default:
            return content.minY() + (content.height() - h) / 2;
        }
    };
    // Insets move each part as they would move its box under the alignment.
    auto shift = [&](const gfx::EdgeInsets& in) {
        // Centred parts move by half the difference, since an inset on one side shifts the middle
        // of the box by half. A left inset of 10 moves a centred part by 5, a left-aligned one by
        // 10 and a right-aligned one not at all. The part's size never changes.
        double dx = (in.left - in.right) / 2, dy = (in.top - in.bottom) / 2;
        if (align == ContentHorizontalAlignment::left || align == ContentHorizontalAlignment::fill)
            dx = in.left;
        else if (align == ContentHorizontalAlignment::right)
            dx = -in.right;
        if (contentVerticalAlignment() == ContentVerticalAlignment::top)
            dy = in.top;
        else if (contentVerticalAlignment() == ContentVerticalAlignment::bottom)
            dy = -in.bottom;
        return gfx::Point{dx, dy};
    };
    // The image leads the title: on the left, or on the right in right-to-left layouts.
    const bool rtl = effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft;
    // Only the order within the pair flips. With the pair starting at 60, image 20 and title 60
    // wide, left to right gives image 60 and title 80; right to left gives title 60 and image 120.
    const double imageX = rtl ? x + titleSize.width : x;
    const double titleX = rtl ? x : x + imageSize.width;
    const auto is = shift(imageInsets_), ts = shift(titleInsets_);
    // Origins are rounded to whole points after the insets are applied; sizes are passed on
    // unrounded.
    imageView_->setFrame({std::round(imageX + is.x), std::round(vertical(imageSize.height) + is.y),
                          imageSize.width, imageSize.height});
    titleLabel_->setFrame({std::round(titleX + ts.x), std::round(vertical(titleSize.height) + ts.y),
                           titleSize.width, titleSize.height});
}

void Button::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    // The background fills the whole bounds, ignoring the content insets, and a template takes the
    // tint colour, not the title colour.
    if (auto bg = backgroundImage(state()))
        bg->draw(canvas, bounds(),
                 bg->isTemplate() ? std::optional(tintColor().resolved(traitCollection().appearance()))
                                  : std::nullopt);
}

} // namespace ui
