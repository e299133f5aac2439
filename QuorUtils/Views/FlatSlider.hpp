#pragma once

#include <memory>

#include "ui/GestureRecognizer.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Control.hpp"
#include "ui/controls/ImageView.hpp"

namespace QuorUtils {

class FlatSlider;

class FlatSliderDelegate {
public:
    virtual ~FlatSliderDelegate() = default;
    virtual void flatSliderValueChanged(FlatSlider& slider, ui::GestureState state) = 0;
};

// A thin slider: an 8-point track, a white fill and an image thumb. In centre
// mode the fill grows from the middle and the thumb clicks into the middle.
// Make it with ui::View::make<FlatSlider>(), which sets it up at once; one made
// otherwise sets itself up when it joins a view, keeping what was set before.
class FlatSlider : public ui::Control {
public:
    FlatSlider();
    explicit FlatSlider(const gfx::Rect& frame);

    float minimumValue() const { return minimumValue_; }
    void setMinimumValue(float v) { minimumValue_ = v; setNeedsDisplay(); }
    float maximumValue() const { return maximumValue_; }
    void setMaximumValue(float v) { maximumValue_ = v; setNeedsDisplay(); }
    float value() const { return value_; }
    // Clamped; no delegate call or control event for a value set in code.
    void setValue(float value);
    bool snapsToCenter() const { return snapsToCenter_; }
    void setSnapsToCenter(bool snaps) { snapsToCenter_ = snaps; setNeedsDisplay(); }
    bool isSnapped() const { return isSnapped_; }
    std::weak_ptr<FlatSliderDelegate> delegate;

    void setColors(gfx::DynamicColor track, gfx::DynamicColor fill);
    void setupViews();
    void prepareForInterfaceBuilder() { setupViews(); }

    void updateHandlePosition(float value);
    float valueForHandleCenterX(double x) const;
    void updateFiller(float value);
    void handlePan(ui::PanGestureRecognizer& pan);

    const std::shared_ptr<ui::View>& bgView();
    const std::shared_ptr<ui::View>& fillerView();
    const std::shared_ptr<ui::ImageView>& handleView();
    const ui::ConstraintPtr& fillerCenterLeadingConstraint();
    const ui::ConstraintPtr& fillerCenterTrailingConstraint();
    const ui::ConstraintPtr& handleLeftConstraint() const { return handleLeftConstraint_; }

    gfx::Size intrinsicContentSize() const override { return {ui::noIntrinsicMetric, 30}; }
    void layoutSubviews() override;
    void didMake() override { setupViews(); }
    void didMoveToSuperview() override { setupViews(); }

private:
    float minimumValue_ = 0, maximumValue_ = 100, value_ = (minimumValue_ + maximumValue_) / 2;
    gfx::Size prevSize_;
    bool snapsToCenter_ = false;
    ui::ConstraintPtr fillerLeading_, fillerTrailing_;
    std::shared_ptr<ui::View> bgView_, fillerView_;
    std::shared_ptr<ui::ImageView> handleView_;
    ui::SelectionFeedbackGenerator feedbackGenerator_;
    ui::ConstraintPtr handleLeftConstraint_;
    bool isSnapped_ = false;
    double initialX_ = 0;
    bool setUp_ = false;
};

}  // namespace QuorUtils
