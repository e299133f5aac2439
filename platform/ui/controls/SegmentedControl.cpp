/*
 * Draws a row of equal segments in three layers: the control paints the rounded background, the
 * indicator_ subview marks the selection above it, and a titles view on top calls back into
 * drawSegments(). Inserting or removing segments keeps selected_ on the same segment unless that
 * one goes away. A tap ends in endTracking(), which changes the selection, arms slideIndicator_
 * and sends the actions; the next layoutSubviews() moves the indicator and consumes the flag.
 * Drawing, hit testing and layout all take their geometry from segmentRect(), so they agree in
 * both layout directions.
 */
#include "ui/controls/SegmentedControl.hpp"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.hpp"
#include "ui/Animation.hpp"
#include "ui/Layer.hpp"
#include "ui/controls/ImageView.hpp"

namespace ui {

namespace {
constexpr double segmentHeight = 32, segmentPadding = 12;
const gfx::DynamicColor defaultSelectedTint{gfx::Color::whiteColor(), gfx::Color::white(0.39)};
}

// Puts the titles above the indicator, which the control's own draw() could not do because
// subviews cover their parent's drawing. It takes no touches, leaving them to the control. The
// owner is a raw pointer: the control holds this view by shared_ptr, and a strong pointer back
// would form a cycle.
class SegmentTitlesView : public View {
public:
    explicit SegmentTitlesView(SegmentedControl* owner) : owner_(owner) {
        setUserInteractionEnabled(false);
        setOpaque(false);
    }
    void draw(gfx::Canvas& canvas, const gfx::Rect&) override { owner_->drawSegments(canvas); }

private:
    SegmentedControl* owner_;
};

SegmentedControl::SegmentedControl() : indicator_(std::make_shared<ImageView>()) {
    // endTracking() sends the primary action itself, together with valueChanged.
    sendsPrimaryActionOnTouchUp_ = false;
    indicator_->setUserInteractionEnabled(false);
    indicator_->setContentMode(ContentMode::scaleToFill);
    indicator_->setBackgroundColor(defaultSelectedTint);
    indicator_->layer()->setCornerRadius(7);
    indicator_->setHidden(true);
    titles_ = std::make_shared<SegmentTitlesView>(this);
}

void SegmentedControl::redraw() {
    setNeedsDisplay();
    // The constructor creates titles_ last, so it is null until then.
    if (titles_)
        titles_->setNeedsDisplay();
}

// Only the selected bit counts: a state that contains it, alone or combined, addresses the
// selected set, and every other state addresses the normal one.
void SegmentedControl::setTitleTextAttributes(const TitleTextAttributes& attributes, unsigned state) {
    ((state & ControlState::selected) ? selectedAttributes_ : normalAttributes_) = attributes;
    invalidateIntrinsicContentSize();
    redraw();
}

SegmentedControl::TitleTextAttributes SegmentedControl::titleTextAttributes(unsigned state) const {
    return (state & ControlState::selected) ? selectedAttributes_ : normalAttributes_;
}

void SegmentedControl::setSelectedSegmentTintColor(std::optional<gfx::DynamicColor> c) {
    selectedTint_ = c;
    indicator_->setBackgroundColor(c.value_or(defaultSelectedTint));
    redraw();
}

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) : SegmentedControl() {
    for (const auto& t : titles)
        insertSegment(t, numberOfSegments());
}

// An insertion at or before the selected segment pushes it one place on, so the index must follow.
// With segment 1 selected, inserting at 0 makes it 2, while inserting at 2 leaves it at 1.
// Positions out of range are clamped, so a large one appends.
void SegmentedControl::insert(Segment segment, int at) {
    at = std::clamp(at, 0, numberOfSegments());
    segments_.insert(segments_.begin() + at, std::move(segment));
    if (selected_ != noSegment && selected_ >= at)
        ++selected_;
    invalidateIntrinsicContentSize();
    redraw();
}

void SegmentedControl::insertSegment(const std::string& title, int at, bool) {
    insert({title, std::nullopt, true}, at);
}
void SegmentedControl::insertSegment(const Image& image, int at, bool) {
    insert({std::nullopt, image, true}, at);
}

void SegmentedControl::removeSegment(int at, bool) {
    if (at < 0 || at >= numberOfSegments())
        return;
    segments_.erase(segments_.begin() + at);
    // Removing the selected segment leaves nothing selected and sends no action. Removing an
    // earlier one shifts the index down: with 2 selected, removing 0 gives 1.
    if (selected_ == at)
        selected_ = noSegment;
    else if (selected_ > at)
        --selected_;
    invalidateIntrinsicContentSize();
    redraw();
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = noSegment;
    invalidateIntrinsicContentSize();
    redraw();
}

std::optional<std::string> SegmentedControl::titleForSegment(int at) const {
    if (at < 0 || at >= numberOfSegments())
        return std::nullopt;
    return segments_[at].title;
}

void SegmentedControl::setTitle(const std::string& title, int at) {
    if (at < 0 || at >= numberOfSegments())
        return;
    segments_[at].title = title;
    // A segment shows either a title or an image. Drawing and measuring look at the title first,
    // so setImage() likewise has to drop the title for its image to appear.
    segments_[at].image.reset();
    invalidateIntrinsicContentSize();
    redraw();
}

std::optional<Image> SegmentedControl::imageForSegment(int at) const {
    if (at < 0 || at >= numberOfSegments())
        return std::nullopt;
    return segments_[at].image;
}

void SegmentedControl::setImage(const Image& image, int at) {
    if (at < 0 || at >= numberOfSegments())
        return;
    segments_[at].image = image;
    segments_[at].title.reset();
    invalidateIntrinsicContentSize();
    redraw();
}

bool SegmentedControl::isEnabledForSegment(int at) const {
    return at >= 0 && at < numberOfSegments() && segments_[at].enabled;
}

void SegmentedControl::setEnabled(bool enabled, int at) {
    if (at < 0 || at >= numberOfSegments())
        return;
    segments_[at].enabled = enabled;
    redraw();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = index >= 0 && index < numberOfSegments() ? index : noSegment;
    redraw();
    // The indicator is placed in layoutSubviews(), so a redraw alone would leave it under the old
    // segment.
    setNeedsLayout();
}

void SegmentedControl::layoutSubviews() {
    Control::layoutSubviews();
    // Added at the first layout (a view has no owner while it is constructed),
    // then kept above anything added since.
    if (indicator_->superview().get() != this)
        addSubview(indicator_);
    if (titles_->superview().get() != this)
        addSubview(titles_);
    bringSubviewToFront(indicator_);
    bringSubviewToFront(titles_);
    titles_->setFrame(bounds());
    titles_->setNeedsDisplay();
    if (selected_ == noSegment) {
        indicator_->setHidden(true);
        slideIndicator_ = false;
        return;
    }
    const gfx::Rect r = segmentRect(selected_);
    const gfx::Rect target{r.minX() + 2, r.minY() + 2, r.width() - 4, r.height() - 4};
    // Read before setFrame() overwrites it, as the slide needs the place the indicator comes from.
    const gfx::Rect old = indicator_->frame();
    indicator_->setHidden(false);
    indicator_->setFrame(target);
    // The frame is already final here; the animation only moves the position from the old centre
    // to the new one. In a control 300 wide with three segments, going from the first to the last
    // slides from x 50 to 250. An empty old frame means the indicator was never placed, so it
    // appears without sliding.
    if (slideIndicator_ && !old.isEmpty() && old != target) {
        auto slide = std::make_shared<BasicAnimation>("position");
        slide->fromValue = gfx::Point{old.midX(), old.midY()};
        slide->toValue = gfx::Point{target.midX(), target.midY()};
        slide->duration = 0.2;
        slide->timingFunction = TimingFunction::easeInEaseOut;
        indicator_->layer()->addAnimation(slide, "SelectionBounds");
    }
    // Cleared on every layout, so a later resize or a selection set by code moves the indicator at
    // once.
    slideIndicator_ = false;
}

// Index 0 is the leading segment, so right to left the slots are mirrored: with three segments in
// 300 points, segment 0 starts at x 200. Counting at least one segment avoids dividing by zero
// when the control is empty.
gfx::Rect SegmentedControl::segmentRect(int at) const {
    const gfx::Rect b = bounds();
    const int n = std::max(1, numberOfSegments());
    const double w = b.width() / n;
    int slot = at;
    if (effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        slot = n - 1 - at;
    return {b.minX() + slot * w, b.minY(), w, b.height()};
}

int SegmentedControl::segmentAt(gfx::Point p) const {
    for (int i = 0; i < numberOfSegments(); ++i) {
        const gfx::Rect r = segmentRect(i);
        // The far edges are excluded, so a point on a shared border belongs to one segment only:
        // with segments 100 wide, x 100 falls in the second slot.
        if (p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY())
            return i;
    }
    return noSegment;
}

// Since all segments are equally wide, the widest content sets the width of each. Two titles
// measuring 30.2 and 51 give (51 + 24) * 2 = 150. With no segments the width is 0.
gfx::Size SegmentedControl::intrinsicContentSize() const {
    gfx::TextStyle style;
    style.font = font;
    double widest = 0;
    for (const auto& s : segments_) {
        double w = 0;
        if (s.title)
            w = gfx::measureText(*s.title, style).width;
        else if (s.image)
            w = s.image->size().width;
        widest = std::max(widest, std::ceil(w));
    }
    return {(widest + 2 * segmentPadding) * numberOfSegments(), segmentHeight};
}

void SegmentedControl::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto appearance = traitCollection().appearance();
    canvas.setFillColor(
        gfx::DynamicColor{gfx::Color::white(0.46, 0.12), gfx::Color::white(0.46, 0.24)}.resolved(appearance));
    canvas.fillPath(gfx::Path::roundedRect(bounds(), 8));
}

void SegmentedControl::drawSegments(gfx::Canvas& canvas) {
    const auto appearance = traitCollection().appearance();
    const gfx::Color textColor =
        gfx::DynamicColor{gfx::Color::black(), gfx::Color::whiteColor()}.resolved(appearance);
    for (int i = 0; i < numberOfSegments(); ++i) {
        const gfx::Rect r = segmentRect(i);
        const auto& s = segments_[i];
        const double alpha = s.enabled && isEnabled() ? 1.0 : 0.35;
        if (s.title) {
            const auto& attributes = i == selected_ ? selectedAttributes_ : normalAttributes_;
            gfx::TextStyle style;
            style.font = attributes.font.value_or(font);
            style.color = (attributes.color ? attributes.color->resolved(appearance) : textColor).withAlpha(alpha);
            style.alignment = gfx::TextAlignment::center;
            style.maxLines = 1;
            style.lineBreak = gfx::LineBreakMode::byTruncatingTail;
            // Rounded up to whole points, then centred: a text 15.6 high takes 16 and starts 8
            // below the top of a segment 32 high.
            const double h = std::ceil(gfx::measureText(*s.title, style).height);
            canvas.drawText(*s.title, {r.minX() + 4, r.minY() + (r.height() - h) / 2, r.width() - 8, h},
                            style);
        } else if (s.image) {
            // The alpha applies to the canvas, unlike a title's, which is part of its colour, so
            // it must be undone before the next segment.
            canvas.saveGState();
            canvas.setAlpha(alpha);
            // Images take the text colour unless they ask to keep their own.
            const bool keep = s.image->renderingMode() == ImageRenderingMode::alwaysOriginal;
            s.image->draw(canvas, contentRect(ContentMode::center, s.image->size(), r),
                          keep ? std::nullopt : std::optional(textColor));
            canvas.restoreGState();
        }
    }
}

// The segment under the lifted finger counts, wherever the touch began. Lifting outside the
// segments, on a disabled one or on the one already selected changes and sends nothing.
void SegmentedControl::endTracking(const Touch* touch, const Event*) {
    if (!touch)
        return;
    const int i = segmentAt(touch->location(this));
    if (i == noSegment || !segments_[i].enabled || i == selected_)
        return;
    setSelectedSegmentIndex(i);
    // Set before the actions go out, so that the slide still happens if a handler forces a layout.
    // The new index is in place by then too, ready for handlers to read.
    slideIndicator_ = true;
    sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
}

} // namespace ui
