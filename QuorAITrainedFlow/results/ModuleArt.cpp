/*
 * Finds images by name across the application, the module and the AI core, and dresses buttons
 * with them. The button helpers go through moduleIcon, which turns what moduleArt found into a
 * template, so the tint they set gives the colour. titleColor falls back on black and white, so
 * there is a tint even without the named colour.
 */
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "ui/controls/Button.hpp"

namespace QuorAITrainedFlow {

std::optional<ui::Image> moduleArt(std::string_view name) {
    if (auto image = ui::Image::named(name))
        return image;
    if (const auto& bundle = moduleBundle())
        if (auto image = ui::Image::named(name, bundle))
            return image;
    // The last bundle's answer is returned as it is, so a name found nowhere gives nothing.
    return ui::Image::named(name, QuorVestiroCore::coreResourceBundle());
}

std::optional<ui::Image> moduleIcon(std::string_view name) {
    auto image = moduleArt(name);
    return image ? std::optional(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate)) : std::nullopt;
}

namespace {
gfx::DynamicColor titleColor() {
    return ui::namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::black(), gfx::Color::whiteColor()));
}
} // namespace

void showBackArrow(ui::Button& button) {
    // The module's own arrow when the application has none.
    auto arrow = moduleIcon("vestiro_left_arrow");
    button.setImage(arrow ? arrow : moduleIcon("PacksVC_back_arrow"));
    button.setTintColor(titleColor());
}

void showResultNavIcons(ui::Button* back, ui::Button* home) {
    if (back)
        showBackArrow(*back);
    if (home) {
        home->setImage(moduleIcon("vestiro_homeIcon"));
        home->setTintColor(titleColor());
    }
}

void showIconOnPlate(ui::Button& button, std::string_view icon, std::optional<gfx::DynamicColor> plate,
                     std::optional<gfx::DynamicColor> tint) {
    auto image = moduleIcon(icon);
    button.setImage(image);
    button.setTintColor(tint.value_or(titleColor()));
    if (!plate) {
        const auto page = ui::namedColor("VestiroPageBg").value_or(gfx::DynamicColor(gfx::Color::whiteColor(), gfx::Color::black()));
        // The alpha is set on the light and the dark colour separately, so the plate still follows
        // the appearance.
        plate = gfx::DynamicColor(page.light.withAlpha(0.9), page.dark.withAlpha(0.9));
    }
    const auto& view = button.imageView();
    view->setBackgroundColor(*plate);
    // Half the shorter side rounds the plate: a 24 by 20 icon gives 10. A missing icon gives 0.
    view->layer()->setCornerRadius(image ? std::min(image->size().width, image->size().height) / 2 : 0);
}

} // namespace QuorAITrainedFlow
