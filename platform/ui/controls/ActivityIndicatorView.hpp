#pragma once

#include "ui/View.hpp"

namespace ui {

enum class ActivityIndicatorStyle { medium = 100, large = 101 };

// A spinner: eight spokes that turn one step at a time on the dispatch
// clock while animating. With hidesWhenStopped (the default) it shows only
// while animating.
class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::medium);
    std::string className() const override { return "UIActivityIndicatorView"; }

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    gfx::DynamicColor color() const { return color_; }
    void setColor(gfx::DynamicColor color) {
        color_ = color;
        setNeedsDisplay();
    }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // Seconds per full turn.
    static constexpr double period = 1.0;
    static constexpr int spokes = 8;

    gfx::Size intrinsicContentSize() const override;
    gfx::Size sizeThatFits(gfx::Size) const override { return intrinsicContentSize(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

private:
    ActivityIndicatorStyle style_;
    gfx::DynamicColor color_{gfx::Color::white(0.55), gfx::Color::white(0.7)};
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

} // namespace ui
