#pragma once

#include "ui/Resources.hpp"

namespace ui {
class Button;
}

#include <optional>
#include <string_view>

namespace QuorAITrainedFlow {

// An image asset by name: the main bundle's, else the module bundle's, else
// the AI core's.
std::optional<ui::Image> moduleArt(std::string_view name);
// A one-colour icon drawn in its view's tint, so it turns with the appearance.
std::optional<ui::Image> moduleIcon(std::string_view name);
// The screen's back arrow, in the title colour of each appearance.
void showBackArrow(ui::Button& button);
// A result screen's back and home marks, in the title colour of each appearance.
void showResultNavIcons(ui::Button* back, ui::Button* home);
// A one-colour icon in `tint` (the title colour) on a round plate (the page
// colour, nearly opaque, so it reads over photos and the page alike).
void showIconOnPlate(ui::Button& button, std::string_view icon, std::optional<gfx::DynamicColor> plate = std::nullopt,
                     std::optional<gfx::DynamicColor> tint = std::nullopt);

} // namespace QuorAITrainedFlow
