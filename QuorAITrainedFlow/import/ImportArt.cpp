/*
 * Looks up the import screens' colours and images, with each lookup trying its sources in a fixed
 * order.
 */
#include "QuorAITrainedFlow/import/ImportArt.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

namespace QuorAITrainedFlow {

std::optional<ui::Image> importImage(const std::string& name) {
    if (auto image = ui::Image::named(name))
        return image;
    // The module's image hides a core image of the same name; flowImage asks these two in the
    // opposite order.
    if (const auto& bundle = moduleBundle())
        if (auto image = ui::Image::named(name, *bundle))
            return image;
    return ui::Image::named(name, QuorVestiroCore::coreResourceBundle());
}

std::optional<gfx::DynamicColor> importColor(const std::string& name, std::optional<double> alpha) {
    auto color = QuorVestiroCore::namedColor(name);
    // An unknown name stays empty even when an alpha is given, so the caller can tell it is
    // missing.
    if (color && alpha)
        return gfx::DynamicColor{color->light.withAlpha(*alpha), color->dark.withAlpha(*alpha)};
    return color;
}

gfx::DynamicColor importColor(const std::string& name, gfx::Color fallback) {
    return QuorVestiroCore::namedColor(name).value_or(gfx::DynamicColor{fallback});
}

} // namespace QuorAITrainedFlow
