/*
 * Declares a progress view made of a coloured track and one child view, the bar, which exists from
 * construction but joins the view tree only through install().
 */
#pragma once

#include <optional>

#include "ui/View.hpp"

namespace ui {

// A horizontal bar filled from the leading edge to `progress` (0...1).
class ProgressView : public View {
public:
    ProgressView();
    explicit ProgressView(const gfx::Rect& frame);
    std::string className() const override { return "UIProgressView"; }

    float progress() const { return progress_; }
    // Clamped to 0...1; animated changes move the bar on the dispatch clock.
    void setProgress(float progress, bool animated = false);
    std::optional<gfx::DynamicColor> progressTintColor() const { return progressTint_; }
    void setProgressTintColor(std::optional<gfx::DynamicColor> c);
    std::optional<gfx::DynamicColor> trackTintColor() const { return trackTint_; }
    void setTrackTintColor(std::optional<gfx::DynamicColor> c);

    // Attaches the bar first, so a caller can get it as a real subview even before the first
    // layout.
    const std::shared_ptr<View>& bar() {
        install();
        return bar_;
    }
    void didMoveToSuperview() override { install(); }
    gfx::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 4}; }
    void layoutSubviews() override;
    // An unset progressTint_ falls back to the view's tint, so the bar must be recoloured when
    // that changes.
    void tintColorDidChange() override { refreshColors(); }

private:
    void setUp();
    void install();
    // Keeps the bar from being added twice, as several entry points call install().
    bool installed_ = false;
    void refreshColors();
    gfx::Rect barFrame() const;
    float progress_ = 0;
    std::optional<gfx::DynamicColor> progressTint_, trackTint_;
    std::shared_ptr<View> bar_;
};

} // namespace ui
