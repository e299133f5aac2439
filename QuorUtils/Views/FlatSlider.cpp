/*
 * Turns a horizontal drag into a clamped value and shows that value through the constraint
 * constants of the thumb and the fill. The subviews and the fill's constraints are built on first
 * use, and setupViews joins them once. A drag runs from handlePan through valueForHandleCenterX to
 * setValue, which places thumb and fill with the same points-per-unit scale, and is then reported
 * to the delegate and as a control event. Because the constants are in points, layoutSubviews
 * works them out again when the size changes.
 */
#include "QuorUtils/Views/FlatSlider.hpp"

#include <algorithm>
#include <cmath>

#include "QuorUtils/Environment/Environment.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorUtils {

FlatSlider::FlatSlider() : FlatSlider(gfx::Rect{}) {}
FlatSlider::FlatSlider(const gfx::Rect& frame) : ui::Control(frame) {}

const std::shared_ptr<ui::View>& FlatSlider::bgView() {
    if (!bgView_) {
        bgView_ = std::make_shared<ui::View>();
        bgView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        bgView_->setBackgroundColor(gfx::Color::white(0.83, 0.8));
        bgView_->heightAnchor().constraint(ui::LayoutRelation::equal, 8)->setActive(true);
        // Half the fixed height of 8, so the ends are round.
        bgView_->layer()->setCornerRadius(4);
        bgView_->setClipsToBounds(true);
    }
    return bgView_;
}

const std::shared_ptr<ui::View>& FlatSlider::fillerView() {
    if (!fillerView_) {
        fillerView_ = std::make_shared<ui::View>();
        fillerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        fillerView_->setBackgroundColor(gfx::Color::whiteColor());
        fillerView_->heightAnchor().constraint(ui::LayoutRelation::equal, 8)->setActive(true);
        fillerView_->layer()->setCornerRadius(4);
        fillerView_->setClipsToBounds(true);
    }
    return fillerView_;
}

const std::shared_ptr<ui::ImageView>& FlatSlider::handleView() {
    if (!handleView_) {
        auto image = ui::Image::named("slider_thumb", moduleBundle());
        if (!image) fatalProgrammingError("the image \"slider_thumb\" is missing from the module's resources");
        handleView_ = std::make_shared<ui::ImageView>(*image);
        handleView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        handleView_->setBackgroundColor(gfx::Color::clear());
    }
    return handleView_;
}

// Built and activated once. updateFiller then changes only the constant, so competing constraints
// never pile up on the fill.
const ui::ConstraintPtr& FlatSlider::fillerCenterLeadingConstraint() {
    if (!fillerLeading_) {
        fillerLeading_ = fillerView()->leadingAnchor().constraintEqualTo(centerXAnchor());
        fillerLeading_->setActive(true);
    }
    return fillerLeading_;
}

const ui::ConstraintPtr& FlatSlider::fillerCenterTrailingConstraint() {
    if (!fillerTrailing_) {
        fillerTrailing_ = fillerView()->trailingAnchor().constraintEqualTo(centerXAnchor());
        fillerTrailing_->setActive(true);
    }
    return fillerTrailing_;
}

void FlatSlider::setupViews() {
    // No shared owner exists during construction, so a call from there does nothing and leaves the
    // setup to didMake or didMoveToSuperview.
    if (weak_from_this().expired()) return;
    // Both of those hooks come here; a second pass would add the constraints and the pan
    // recognizer again.
    if (setUp_) return;
    setUp_ = true;
    setBackgroundColor(gfx::Color::clear());
    auto& track = bgView();
    insertSubview(track, subviews().size());
    track->leadingAnchor().constraintEqualTo(leadingAnchor())->setActive(true);
    track->trailingAnchor().constraintEqualTo(trailingAnchor())->setActive(true);
    track->centerYAnchor().constraintEqualTo(centerYAnchor())->setActive(true);
    // Added after the track and before the thumb, so the fill is drawn over the one and under the
    // other.
    addSubview(fillerView());
    fillerView()->centerYAnchor().constraintEqualTo(centerYAnchor())->setActive(true);
    (void)fillerCenterLeadingConstraint();
    (void)fillerCenterTrailingConstraint();
    auto& thumb = handleView();
    addSubview(thumb);
    thumb->centerYAnchor().constraintEqualTo(centerYAnchor())->setActive(true);
    thumb->widthAnchor().constraint(ui::LayoutRelation::equal, 10)->setActive(true);
    thumb->heightAnchor().constraint(ui::LayoutRelation::equal, 22)->setActive(true);
    // The constant is the thumb centre's distance from the leading edge, which is why handlePan
    // mirrors its coordinates in a right-to-left layout.
    handleLeftConstraint_ = thumb->centerXAnchor().constraintEqualTo(leadingAnchor());
    handleLeftConstraint_->setActive(true);
    auto pan = std::make_shared<ui::PanGestureRecognizer>([this](ui::GestureRecognizer& g) { handlePan(static_cast<ui::PanGestureRecognizer&>(g)); });
    pan->maximumNumberOfTouches = 1;
    addGestureRecognizer(pan);
    // The value starts in the middle of the range; one set before setup stays.
    setValue(value_);
    setShadow(*this, gfx::Color::black(), 0.5f, 2, {0, 0});
}

void FlatSlider::setValue(float value) {
    // std::clamp needs a minimum that is not above the maximum, so set both limits before the
    // value.
    value_ = std::clamp(value, minimumValue_, maximumValue_);
    updateHandlePosition(value_);
    updateFiller(value_);
    setNeedsDisplay();
}

void FlatSlider::setColors(gfx::DynamicColor track, gfx::DynamicColor fill) {
    bgView()->setBackgroundColor(track);
    fillerView()->setBackgroundColor(fill);
}

// Points per unit of value, in single precision as the geometry is specified.
static float pointsPerUnit(float width, float handle, float minimum, float maximum) {
    // The thumb's centre stays half a thumb away from either end, so its travel is the width less
    // one thumb. With width 210, thumb 10 and range 0 to 100, one unit is 2 points.
    return (width - handle) / (maximum - minimum);
}

void FlatSlider::updateHandlePosition(float v) {
    // The constraint exists only after setupViews, which ends by applying the stored value, so an
    // earlier value is not lost.
    if (!handleLeftConstraint_) return;
    const float h = static_cast<float>(handleView()->bounds().width());
    const float s = pointsPerUnit(static_cast<float>(bounds().width()), h, minimumValue_, maximumValue_);
    handleLeftConstraint_->setConstant(h / 2 + (v - minimumValue_) * s);
}

float FlatSlider::valueForHandleCenterX(double x) const {
    // Reads the member because the lazy getter is not const; without a thumb its width counts as
    // 0.
    const float h = static_cast<float>(handleView_ ? handleView_->bounds().width() : 0);
    const float s = pointsPerUnit(static_cast<float>(bounds().width()), h, minimumValue_, maximumValue_);
    // The inverse of updateHandlePosition: at 2 points per unit and a thumb of 10, value 75 puts
    // the centre at 5 + 150 = 155, and 155 gives back 75. The result is not clamped here.
    return minimumValue_ + (static_cast<float>(x) - h / 2) / s;
}

void FlatSlider::updateFiller(float v) {
    const float h = static_cast<float>(handleView()->bounds().width());
    const float W = static_cast<float>(bounds().width());
    const float s = pointsPerUnit(W, h, minimumValue_, maximumValue_);
    const float mid = (minimumValue_ + maximumValue_) / 2;
    // Signed distance of the thumb's centre from the slider's centre: value 75 in 0 to 100 at 2
    // points per unit gives 50, value 25 gives -50.
    const float c = (v - mid) * s;
    auto& lead = fillerCenterLeadingConstraint();
    auto& trail = fillerCenterTrailingConstraint();
    // In each branch the leading constant is not above the trailing one, so the fill's width never
    // turns negative. Without centre mode it runs from the leading edge, half a width before the
    // centre, to the thumb.
    if (!snapsToCenter_) {
        lead->setConstant(-W / 2);
        trail->setConstant(c);
    } else if (v > mid) {
        lead->setConstant(0);
        trail->setConstant(c);
    } else if (v < mid) {
        lead->setConstant(c);
        trail->setConstant(0);
    } else {
        lead->setConstant(0);
        trail->setConstant(0);
    }
}

void FlatSlider::layoutSubviews() {
    ui::Control::layoutSubviews();
    // A pass with an unchanged size has nothing to recompute, since setValue already updates the
    // constants.
    if (bounds().size != prevSize_) {
        prevSize_ = bounds().size;
        updateHandlePosition(value_);
        updateFiller(value_);
    }
}

void FlatSlider::handlePan(ui::PanGestureRecognizer& pan) {
    const auto state = pan.state();
    const double W = bounds().width();
    const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UserInterfaceLayoutDirection::rightToLeft;
    if (state == ui::GestureState::began) {
        // Remembers where the thumb was, as a distance from the leading edge: in a right-to-left
        // layout of width 210, a centre at 155 becomes 55.
        initialX_ = handleView()->center().x;
        if (rtl) initialX_ = W - initialX_;
    }
    const double tx = pan.translation(this).x;
    const double x = initialX_ + (rtl ? -tx : tx);
    float candidate = std::clamp(valueForHandleCenterX(x), minimumValue_, maximumValue_);
    // Skips moves smaller than 1% of the maximum. The translation counts from the start of the
    // drag, so slow movement still adds up until it passes. Other states go on, so the start and
    // end are reported.
    if (state == ui::GestureState::changed && std::fabs(candidate - value_) < 0.01f * maximumValue_) return;
    if (snapsToCenter_) {
        const float mid = (minimumValue_ + maximumValue_) / 2;
        // The snapping zone is 2% of the range on either side of the middle: 48 to 52, ends
        // excluded, for 0 to 100.
        const bool near = std::fabs(candidate - mid) < 0.02f * (maximumValue_ - minimumValue_);
        // On entering the zone the thumb jumps to the exact middle with one haptic tick;
        // isSnapped_ prevents another tick until the drag has left the zone.
        if (!isSnapped_ && near) {
            feedbackGenerator_.selectionChanged();
            isSnapped_ = true;
            candidate = mid;
        } else if (isSnapped_ && near) {
            // Inside the zone, movement changes and reports nothing, while the end of the drag is
            // still reported with the value kept.
            if (state == ui::GestureState::changed) return;
            candidate = value_;
        } else if (isSnapped_ && !near) {
            isSnapped_ = false;
        }
    }
    setValue(candidate);
    // The state is copied, so a delayed report still carries the state that caused it.
    auto report = [this, state] {
        if (auto d = delegate.lock()) d->flatSliderValueChanged(*this, state);
        sendActions(ui::ControlEvent::valueChanged);
    };
    if (state == ui::GestureState::began || state == ui::GestureState::changed) {
        report();
    } else {
        // The report holds a bare this, so the weak pointer must be locked first in case the
        // slider goes away during the 0.1 seconds.
        std::weak_ptr<ui::View> weak = shared();
        dispatch::DispatchQueue::main().asyncAfter(0.1, [weak, report] {
            if (weak.lock()) report();
        });
    }
}

}  // namespace QuorUtils
