/*
 * Styles views through their layers and reads colours from hexadecimal text. The functions keep no
 * state of their own: what they set lives on the view or layer passed in, and a getter reads it
 * back from there. The four corner properties share one mask on the layer, so their setters go
 * through a helper that changes a single bit. Both colour readers rest on scanHex, but one is
 * lenient with alpha first and the other strict with alpha last, so eight digits mean different
 * colours to them.
 */
#include "Pictora/Views/ViewExtensions.hpp"

#include <cctype>

#include "QuorUtils/UI/ScreenshotInvincibleContainer.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "gfx/Path.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"

namespace Pictora {

// The frame is taken from width and height at the time of the call and is not tied to the view, so
// a caller whose view changes size has to resize the returned layer. Each call inserts a further
// layer; an earlier gradient stays until the caller removes it.
std::shared_ptr<ui::GradientLayer> makeGradientLayer(ui::View& view, const std::vector<gfx::Color>& colors,
                                                     GradientStyle style, unsigned corners, double width,
                                                     double height, double cornerRadius) {
    auto gradient = ui::GradientLayer::make();
    gradient->setFrame({0, 0, width, height});
    gradient->setColors(colors);
    const auto [start, end] = style.points();
    gradient->setStartPoint(start);
    gradient->setEndPoint(end);
    gradient->setCornerRadius(cornerRadius);
    // Zero stands for "not given": written to the layer, it would leave no corner to round and
    // cornerRadius would have no effect.
    if (corners != 0)
        gradient->setMaskedCorners(corners);
    view.layer()->insertSublayer(gradient, 0);
    return gradient;
}

// The blur takes the bounds the view has now, so call this once the view has its size, or set the
// frame of the returned view again after layout.
std::shared_ptr<ui::VisualEffectView> addBlurBackground(const std::shared_ptr<ui::View>& view,
                                                        unsigned corners, double cornerRadius, double alpha) {
    auto blur = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::regular);
    blur->setFrame(view->bounds());
    blur->setAlpha(alpha);
    blur->setBackgroundColor(gfx::Color::clear());
    blur->layer()->setCornerRadius(cornerRadius);
    if (corners != 0)
        blur->layer()->setMaskedCorners(corners);
    // The radius by itself does not cut the blurred content; masking makes the rounded corners
    // show.
    blur->layer()->setMasksToBounds(true);
    view->addSubview(blur);
    // A new subview lands on top, where the blur would cover the view's content, so it is moved
    // behind its siblings.
    view->sendSubviewToBack(blur);
    return blur;
}

// Subviews are picked by type, not by who added them, so an effect view the caller placed directly
// in the view goes as well. Effect views deeper in the tree stay.
void removeBlurBackground(ui::View& view) {
    // Iterates over a copy of the list, because removeFromSuperview changes the view's own list
    // during the loop.
    auto subviews = view.subviews();
    for (const auto& s : subviews)
        if (std::dynamic_pointer_cast<ui::VisualEffectView>(s))
            s->removeFromSuperview();
}

void addShadow(ui::View& view, gfx::Color color, bool clipsToBounds, gfx::Size offset, float opacity,
               double radius) {
    auto& layer = *view.layer();
    layer.setShadowColor(color);
    layer.setShadowOffset(offset);
    layer.setShadowOpacity(opacity);
    layer.setShadowRadius(radius);
    // Written in both cases: false also undoes masking set earlier, for example to clip rounded
    // corners.
    layer.setMasksToBounds(clipsToBounds);
}

// The points are fractions of the width: with the end at 1.5, the right edge lies at 1 / 1.5, two
// thirds of the way from startColor to endColor.
std::shared_ptr<ui::GradientLayer> addGradientBorder(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor, double cornerRadius,
                                                     double lineWidth) {
    // The main module's border runs past the right edge, so its end colour shows only in part.
    return QuorUtils::addGradientBorder(view, startColor, endColor, cornerRadius, lineWidth, {0, 0.5}, {1.5, 0.5});
}

// Two animations of 0.1 s run in a chain, the second started by the end of the first. The closures
// hold the view weakly, so a tap animation does not keep a closed screen's view alive; completion
// is still called when the view has gone.
void animateTap(const std::shared_ptr<ui::View>& view, std::function<void()> completion) {
    view->setUserInteractionEnabled(false);
    std::weak_ptr<ui::View> weak = view;
    ui::View::animate(
        0.1, 0, ui::AnimationOptions::curveLinear,
        [weak] {
            if (auto v = weak.lock())
                v->setTransform(gfx::AffineTransform::makeScale(0.95, 0.95));
        },
        [weak, completion = std::move(completion)](bool) {
            ui::View::animate(
                0.1, 0, ui::AnimationOptions::curveLinear,
                [weak] {
                    if (auto v = weak.lock())
                        v->setTransform(gfx::AffineTransform::makeScale(1, 1));
                },
                [weak, completion](bool) {
                    // Touches return before completion runs, so a completion that disables the
                    // view again has the last word.
                    if (auto v = weak.lock())
                        v->setUserInteractionEnabled(true);
                    if (completion)
                        completion();
                });
        });
}

// A view without a superview is left as it is, so add it to its parent before calling this. The
// parent is read first because the link to it is lost once the view is removed.
void hideFromScreenCapture(const std::shared_ptr<ui::View>& view, bool hidden) {
    auto superview = view->superview();
    if (!superview)
        return;
    view->removeFromSuperview();
    auto container = QuorUtils::ScreenshotInvincibleContainer::make(view);
    container->setSecureTextEntry(hidden);
    QuorUtils::addSubview(*superview, container, QuorUtils::LayoutEdgeInsets::zero());
}

// The closure owns the view for as long as it exists. Storing it in the view itself would make a
// cycle that keeps both alive; the same holds for unhide.
std::function<void()> hide(const std::shared_ptr<ui::View>& view) {
    return [view] { view->setHidden(true); };
}

std::function<void()> unhide(const std::shared_ptr<ui::View>& view) {
    return [view] { view->setHidden(false); };
}

namespace {
bool cornerBit(const ui::View& view, unsigned bit) {
    return (view.layer()->maskedCorners() & bit) != 0;
}
// Reads the mask, changes one bit and writes it back, so the other corners keep their setting.
// With mask 3 and bit 2, off gives 1 and on gives 3.
void setCornerBit(ui::View& view, unsigned bit, bool on) {
    unsigned mask = view.layer()->maskedCorners();
    view.layer()->setMaskedCorners(on ? (mask | bit) : (mask & ~bit));
}
} // namespace

// The y axis runs downwards, so MinY is the top edge and MaxY the bottom one.
bool topLeft(const ui::View& view) {
    return cornerBit(view, ui::layerMinXMinYCorner);
}
void setTopLeft(ui::View& view, bool on) {
    setCornerBit(view, ui::layerMinXMinYCorner, on);
}
bool topRight(const ui::View& view) {
    return cornerBit(view, ui::layerMaxXMinYCorner);
}
void setTopRight(ui::View& view, bool on) {
    setCornerBit(view, ui::layerMaxXMinYCorner, on);
}
bool bottomLeft(const ui::View& view) {
    return cornerBit(view, ui::layerMinXMaxYCorner);
}
void setBottomLeft(ui::View& view, bool on) {
    setCornerBit(view, ui::layerMinXMaxYCorner, on);
}
bool bottomRight(const ui::View& view) {
    return cornerBit(view, ui::layerMaxXMaxYCorner);
}
void setBottomRight(ui::View& view, bool on) {
    setCornerBit(view, ui::layerMaxXMaxYCorner, on);
}

// The colour is resolved for the view's present appearance, so read it again after a switch
// between light and dark instead of keeping the result.
std::optional<gfx::Color> borderUIColor(const ui::View& view) {
    return view.layer()->borderColor().resolved(view.traitCollection().appearance());
}

void setBorderUIColor(ui::View& view, std::optional<gfx::Color> color) {
    if (color)
        view.layer()->setBorderColor(*color);
}

std::optional<gfx::Color> shadowColor(const ui::View& view) {
    return view.layer()->shadowColor().resolved(view.traitCollection().appearance());
}

// An empty value keeps the present shadow colour; it does not clear it.
void setShadowColor(ui::View& view, std::optional<gfx::Color> color) {
    if (color)
        view.layer()->setShadowColor(*color);
}

void setShouldRasterize(ui::View& view, bool rasterize) {
    view.layer()->setShouldRasterize(rasterize);
    // A cached bitmap made at a lower scale than the screen's would be enlarged and look soft.
    view.layer()->setRasterizationScale(ui::Screen::main().scale());
}

// A missing key clears the text, unlike the colour setters above, where a missing value changes
// nothing.
void setXibLocalizedKey(ui::Label& label, const std::optional<std::string>& key) {
    label.setText(key ? std::optional<std::string>(ui::localized(*key)) : std::nullopt);
}

void setXibLocalizedKey(ui::Button& button, const std::optional<std::string>& key) {
    button.setTitle(key ? std::optional<std::string>(ui::localized(*key)) : std::nullopt,
                    ui::ControlState::normal);
}

namespace {

// The hexadecimal number at the start of the text (0 without one), as a
// scanner reads it: optional "0x", then digits.
std::uint64_t scanHex(std::string_view text, bool* any = nullptr) {
    std::size_t i = 0;
    // The prefix is skipped only when a digit follows it. In "0x" alone or "0xg" the leading 0 is
    // itself read as the number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[2])))
        i = 2;
    std::uint64_t v = 0;
    bool found = false;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int ch = std::tolower(static_cast<unsigned char>(text[i]));
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 16 | 15 = 31. Beyond
        // 16 digits the first ones are shifted out.
        v = (v << 4) | static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
        found = true;
    }
    if (any)
        *any = found;
    return v;
}

// Counts UTF-8 code points by skipping continuation bytes (binary 10xxxxxx): a two-byte "é" counts
// as one.
std::size_t characterCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

gfx::Color colorWithHex(std::string_view hex) {
    // Bytes from 0x80 up belong to non-ASCII characters; they are kept at the ends and so count
    // towards the length that picks the format.
    auto alnum = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || (static_cast<unsigned char>(c) & 0x80);
    };
    while (!hex.empty() && !alnum(hex.front()))
        hex.remove_prefix(1);
    while (!hex.empty() && !alnum(hex.back()))
        hex.remove_suffix(1);
    const std::uint64_t v = scanHex(hex);
    std::uint64_t a = 255, r = 0, g = 0, b = 0;
    // The length of the text picks the layout, not its value, so leading zeros matter: "0000FF" is
    // blue, while "FF" falls to the default.
    switch (characterCount(hex)) {
    case 8:
        // Alpha comes first here: "80FF0000" is red at 128 / 255.
        a = v >> 24 & 0xFF;
        r = v >> 16 & 0xFF;
        g = v >> 8 & 0xFF;
        b = v & 0xFF;
        break;
    case 6:
        r = v >> 16 & 0xFF;
        g = v >> 8 & 0xFF;
        b = v & 0xFF;
        break;
    case 3:
        // Times 17 doubles a digit: 0xF becomes 255 and 0x8 becomes 136 (0x88), so "F80" equals
        // "FF8800".
        r = (v >> 8 & 0xF) * 17;
        g = (v >> 4 & 0xF) * 17;
        b = (v & 0xF) * 17;
        break;
    default:
        break;
    }
    return gfx::Color::rgba(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// Alpha comes last here, as in CSS: "#FF000080" is red at 128 / 255, whereas colorWithHex reads
// the same text as an opaque dark blue.
std::optional<gfx::Color> colorWithHexString(std::string_view text) {
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Every character must be a digit: partly readable text is malformed too.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    // The loop has let through hexadecimal digits only, so scanHex finds no "0x" prefix and reads
    // the text to its end.
    const std::uint64_t v = scanHex(text);
    if (text.size() == 6)
        return gfx::Color::rgba((v >> 16 & 0xFF) / 255.0, (v >> 8 & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1);
    return gfx::Color::rgba((v >> 24 & 0xFF) / 255.0, (v >> 16 & 0xFF) / 255.0, (v >> 8 & 0xFF) / 255.0,
                            (v & 0xFF) / 255.0);
}

// Builds a new constraint and leaves the given one as it is, active or not. To replace it, the
// caller deactivates the old one and activates the result; with both active, the two would
// compete.
ui::ConstraintPtr withMultiplier(const ui::LayoutConstraint& c, double multiplier) {
    return std::make_shared<ui::LayoutConstraint>(c.firstItem(), c.firstAttribute(), c.relation(),
                                                  c.secondItem(), c.secondAttribute(), multiplier,
                                                  c.constant());
}

} // namespace Pictora
