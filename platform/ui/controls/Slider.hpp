#pragma once

#include <map>
#include <optional>

#include "ui/controls/Control.hpp"
#include "ui/controls/ImageView.hpp"

namespace ui {

// A value between minimumValue and maximumValue chosen by dragging the
// thumb. A touch must begin on the thumb; the value follows the finger's
// movement along the track. Continuous sliders send valueChanged while
// dragging, others once when the touch ends (if the value moved).
class Slider : public Control {
public:
    Slider();
    explicit Slider(const gfx::Rect& frame);
    std::string className() const override { return "UISlider"; }

    float value() const { return value_; }
    // Clamped to the range; sends nothing.
    void setValue(float value, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float value);
    float maximumValue() const { return max_; }
    void setMaximumValue(float value);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    // When on, valueChanged is also sent as a touch begins, ends or is
    // cancelled, and trackingPhase() tells which, so one action can follow a
    // whole drag.
    bool reportsTouchPhases = false;
    // The phase of the touch whose valueChanged is being sent; nothing outside a send.
    std::optional<TouchPhase> trackingPhase() const { return phase_; }

    std::optional<gfx::DynamicColor> minimumTrackTintColor() const { return minTint_; }
    void setMinimumTrackTintColor(std::optional<gfx::DynamicColor> c) {
        minTint_ = c;
        setNeedsDisplay();
    }
    std::optional<gfx::DynamicColor> maximumTrackTintColor() const { return maxTint_; }
    void setMaximumTrackTintColor(std::optional<gfx::DynamicColor> c) {
        maxTint_ = c;
        setNeedsDisplay();
    }
    std::optional<gfx::DynamicColor> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::optional<gfx::DynamicColor> c);
    void setThumbImage(std::optional<Image> image, unsigned state = ControlState::normal);
    std::optional<Image> thumbImage(unsigned state) const;

    // Geometry, in bounds coordinates.
    gfx::Rect trackRect() const;
    gfx::Rect thumbRect() const;
    // The value under a point along the track (clamped to the range).
    float valueAt(gfx::Point point) const;

    gfx::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 31}; }
    void layoutSubviews() override;
    void didMoveToSuperview() override { install(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

    bool beginTracking(const Touch& touch, const Event* event) override;
    bool continueTracking(const Touch& touch, const Event* event) override;
    void endTracking(const Touch* touch, const Event* event) override;
    void cancelTracking(const Event* event) override;

private:
    void setUp();
    void install();
    bool installed_ = false;
    gfx::Size thumbSize() const;
    bool rtl() const {
        return effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft;
    }
    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    std::optional<gfx::DynamicColor> minTint_, maxTint_, thumbTint_;
    std::map<unsigned, Image> thumbImages_;
    std::shared_ptr<ImageView> thumb_;
    // Where the finger held the thumb, from the thumb's centre.
    double grabOffset_ = 0;
    float valueAtBegin_ = 0;
    std::optional<TouchPhase> phase_;
    void sendValueChanged(TouchPhase phase);
};

} // namespace ui
