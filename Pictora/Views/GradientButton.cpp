/*
 * Keeps a gradient layer at the bottom of a button's layer. setupGradient() builds that layer from
 * the current colours and style, and the constructor calls it once with the defaults. Each layout
 * pass then resizes the layer and reapplies the corner radius, so a new radius takes effect at the
 * next layout.
 */
#include "Pictora/Views/GradientButton.hpp"

#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "ui/Resources.hpp"

namespace Pictora {

std::vector<gfx::Color> GradientButton::defaultColors() {
    // Takes the light variant at full opacity, so the gradient is the same in light and dark
    // appearance.
    auto pick = [](const char* name, const char* fallback) {
        if (auto c = ui::namedColor(name))
            return c->light.withAlpha(1);
        return QuorUtils::makeColor(fallback, 1);
    };
    return {pick("gradient1", "#785CE6"), pick("gradient2", "#5CBDE6")};
}

GradientButton::GradientButton() : GradientButton(gfx::Rect{}) {}

GradientButton::GradientButton(const gfx::Rect& frame)
    : ui::Button(frame, ui::ButtonType::custom), colors(defaultColors()) {
    setupGradient();
}

// Four colours are cut to the first two, and a single colour or none is passed on as it is.
void GradientButton::setupGradient() {
    layer()->setCornerRadius(cornerRadius.value_or(0));
    setClipsToBounds(true);
    std::vector<gfx::Color> used;
    if (colors.size() == 3)
        used = colors;
    else
        used.assign(colors.begin(),
                    colors.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, colors.size())));
    // The previous background would cover the new one.
    if (gradientLayer)
        gradientLayer->removeFromSuperlayer();
    const gfx::Rect b = bounds();
    gradientLayer = makeGradientLayer(*this, used, style, 0, b.width(), b.height(), 0);
}

void GradientButton::layoutSubviews() {
    ui::Button::layoutSubviews();
    layer()->setCornerRadius(cornerRadius.value_or(0));
    setClipsToBounds(true);
    if (gradientLayer) {
        gradientLayer->setFrame(bounds());
        // Reinserting at index 0 puts the gradient back beneath sublayers that were added in the
        // meantime.
        gradientLayer->removeFromSuperlayer();
        layer()->insertSublayer(gradientLayer, 0);
    }
}

} // namespace Pictora
