#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Pictora/Views/GradientStyle.hpp"
#include "ui/controls/Button.hpp"

namespace Pictora {

// A button over a gradient background layer kept behind its title and image.
class GradientButton : public ui::Button {
public:
    GradientButton();
    explicit GradientButton(const gfx::Rect& frame);
    std::string className() const override { return "GradientButton"; }

    std::optional<double> cornerRadius;
    GradientStyle style = GradientStyle::horizontal();
    // Three colours are all used; otherwise the first two.
    std::vector<gfx::Color> colors;
    std::shared_ptr<ui::GradientLayer> gradientLayer;

    // The palette's "gradient1" and "gradient2" colours (violet to blue when
    // the colour tables are not loaded).
    static std::vector<gfx::Color> defaultColors();

    // Makes a new background layer from colors and style (replacing the
    // previous one); call again after changing them.
    void setupGradient();
    void layoutSubviews() override;
};

} // namespace Pictora
