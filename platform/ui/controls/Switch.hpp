#pragma once

#include "ui/controls/Control.hpp"

namespace ui {

// An on/off control of a fixed size. A tap flips it (animated) and sends
// valueChanged and primaryActionTriggered; setOn sends nothing.
class Switch : public Control {
public:
    Switch();
    explicit Switch(const gfx::Rect& frame);
    std::string className() const override { return "UISwitch"; }
    static constexpr double width = 51, height = 31;

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);

    std::optional<gfx::DynamicColor> onTintColor() const { return onTint_; }
    void setOnTintColor(std::optional<gfx::DynamicColor> color) {
        onTint_ = color;
        updateLook(false);
    }
    gfx::DynamicColor thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(gfx::DynamicColor color);

    gfx::Size intrinsicContentSize() const override { return {width, height}; }
    gfx::Size sizeThatFits(gfx::Size) const override { return {width, height}; }
    void layoutSubviews() override;
    // The size is fixed; only the origin of a new frame is taken.
    void setFrame(const gfx::Rect& frame) override { Control::setFrame({frame.origin, {width, height}}); }
    bool beginTracking(const Touch& touch, const Event* event) override;
    // A tap flips the switch; a drag leaves it on the side the finger ends on.
    void endTracking(const Touch* touch, const Event* event) override;

    // The moving knob (for tests and styling).
    const std::shared_ptr<View>& thumb() {
        install();
        return thumb_;
    }
    const std::shared_ptr<View>& track() {
        install();
        return track_;
    }
    void didMoveToSuperview() override { install(); }

private:
    void setUp();
    void install();
    bool installed_ = false;
    void updateLook(bool animated);
    gfx::Rect thumbFrame(bool on) const;
    bool on_ = false;
    double trackingStartX_ = 0;
    std::optional<gfx::DynamicColor> onTint_;
    gfx::DynamicColor thumbTint_{gfx::Color::whiteColor()};
    std::shared_ptr<View> track_, thumb_;
};

} // namespace ui
