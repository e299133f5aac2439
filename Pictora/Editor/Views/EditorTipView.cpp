/*
 * Draws a text bubble with an arrow and places it beside another view. Creation builds the label;
 * show() then measures the text, sets the frame, works out where the arrow goes and joins the
 * container. draw() relies on what show() left behind: the bounds, plus arrowX_ for the arrow's
 * horizontal place. The label's frame and the drawn bubble both shift by the arrow's height when
 * the arrow is on top, so those two offsets must change together.
 */
#include "Pictora/Editor/Views/EditorTipView.hpp"

#include "gfx/Canvas.hpp"
#include "gfx/Path.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>

namespace Pictora {

// Built on the first call and handed out by reference, so edits reach later readers. A tip keeps
// the copy passed to its constructor, and changes made here afterwards don't restyle it.
EditorTipView::Appearance& EditorTipView::globalAppearance() {
    static Appearance appearance;
    return appearance;
}

EditorTipView::EditorTipView(std::string text, Appearance appearance)
    : text_(std::move(text)), appearance_(std::move(appearance)) {}

void EditorTipView::didMake() {
    ui::View::didMake();
    setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    label_ = ui::View::make<ui::Label>();
    label_->setText(text_);
    label_->setFont(ui::fontNamed(appearance_.fontName, appearance_.fontSize));
    label_->setTextColor(appearance_.textColor);
    label_->setTextAlignment(gfx::TextAlignment::center);
    label_->setNumberOfLines(0);
    addSubview(label_);
    setAccessibilityLabel(text_);
    setAccessibilityIdentifier("editorTip");
}

void EditorTipView::show(bool animated, const std::shared_ptr<ui::View>& anchor,
                         const std::shared_ptr<ui::View>& container) {
    if (!anchor || !container)
        return;
    anchor_ = anchor;
    const auto& a = appearance_;
    // The label's width is what remains after both sets of side insets: a maxWidth of 200 with
    // content insets of 10 and bubble insets of 20 on either side leaves 140. The floor of zero
    // covers insets wider than maxWidth.
    const double maxText = std::max(0.0, a.maxWidth - a.contentInsets.left - a.contentInsets.right -
                                             a.bubbleInsets.left - a.bubbleInsets.right);
    auto textSize = label_->measure(maxText);
    const double bubbleW = textSize.width + a.contentInsets.left + a.contentInsets.right;
    const double bubbleH = textSize.height + a.contentInsets.top + a.contentInsets.bottom;
    const double height = bubbleH + a.arrowHeight;
    auto target = anchor->convert(anchor->bounds(), container.get());
    const double midX = target.origin.x + target.width() / 2;
    // Centred on the anchor, then pushed inside the container. With a container 320 wide, side
    // insets of 20 and a bubble 100 wide, x stays within 20 to 200, so an anchor centred at 300
    // gets 200 instead of 250. The inner max keeps the upper limit from dropping below the lower
    // one, which std::clamp requires; a bubble too wide for the container starts at the left
    // inset.
    double x = std::clamp(midX - bubbleW / 2, a.bubbleInsets.left,
                          std::max(a.bubbleInsets.left, container->bounds().width() - a.bubbleInsets.right - bubbleW));
    const bool up = a.arrowPosition == ArrowPosition::top;
    double y = up ? target.origin.y + target.height() : target.origin.y - height;
    setFrame({x, y, bubbleW, height});
    // Relative to the bubble, hence the subtraction of x. The arrow keeps aiming at the anchor
    // after the bubble was pushed aside, short of the rounded corners: in the case above midX - x
    // is 100, and a radius of 12 with an arrow 12 wide limits it to 82.
    arrowX_ = std::clamp(midX - x, a.cornerRadius + a.arrowWidth / 2, bubbleW - a.cornerRadius - a.arrowWidth / 2);
    label_->setFrame({a.contentInsets.left, (up ? a.arrowHeight : 0) + a.contentInsets.top, textSize.width,
                      textSize.height});
    container->addSubview(shared());
    // arrowX_ can change while the frame's size stays the same, so a redraw is asked for
    // explicitly.
    setNeedsDisplay();
    if (!animated)
        return;
    // The starting state has to be in place before the animation block sets the final one. A scale
    // of 0.01 instead of 0 keeps the transform invertible.
    setAlpha(0);
    setTransform(gfx::AffineTransform::identity().scaledBy(0.01, 0.01));
    ui::View::animate(a.animationDuration, 0, a.springDamping, a.springVelocity, 0, [this] {
        setAlpha(1);
        setTransform(gfx::AffineTransform::identity());
    });
}

void EditorTipView::dismiss(bool animated) {
    if (!animated) {
        removeFromSuperview();
        return;
    }
    // Held weakly: an animation that never ends must not keep the bubble alive.
    std::weak_ptr<ui::View> weak = shared();
    // The bubble stays in its container until the completion runs, which removes it whatever the
    // flag says.
    ui::View::animate(
        appearance_.animationDuration, 0, appearance_.springDamping, appearance_.springVelocity, 0,
        [this] {
            setAlpha(0);
            setTransform(gfx::AffineTransform::identity().scaledBy(0.1, 0.1));
        },
        [weak](bool) {
            if (auto self = weak.lock())
                self->removeFromSuperview();
        });
}

void EditorTipView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto& a = appearance_;
    const bool up = a.arrowPosition == ArrowPosition::top;
    auto b = bounds();
    // The bubble takes the full height less the arrow's strip. At a height of 40 with an arrow of
    // 8 pointing down, it covers 0 to 32, the arrow's base sits at 32 and its tip at 40.
    gfx::Rect bubble{0, up ? a.arrowHeight : 0, b.width(), b.height() - a.arrowHeight};
    auto path = gfx::Path::roundedRect(bubble, a.cornerRadius);
    const double tipY = up ? 0 : b.height();
    const double baseY = up ? a.arrowHeight : b.height() - a.arrowHeight;
    path.moveTo({arrowX_ - a.arrowWidth / 2, baseY});
    path.lineTo({arrowX_, tipY});
    path.lineTo({arrowX_ + a.arrowWidth / 2, baseY});
    path.closeSubpath();
    canvas.setFillColor(a.bubbleColor.resolved(traitCollection().appearance()));
    canvas.fillPath(path);
}

// Touches anywhere on the bubble fall through to what lies beneath it.
bool EditorTipView::pointInside(gfx::Point, const ui::Event*) const { return false; }

} // namespace Pictora
