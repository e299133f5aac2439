#pragma once
// Colours and images of the import screens: named colours of the AI core,
// images of the application first, then of this module's bundle, then the core's.

#include "gfx/Color.hpp"
#include "ui/Resources.hpp"

#include <optional>
#include <string>

namespace QuorAITrainedFlow {

std::optional<ui::Image> importImage(const std::string& name);
// The named colour, at `alpha` when given; nothing when it is missing.
std::optional<gfx::DynamicColor> importColor(const std::string& name, std::optional<double> alpha = std::nullopt);
// The named colour, or `fallback` when it is missing.
gfx::DynamicColor importColor(const std::string& name, gfx::Color fallback);

} // namespace QuorAITrainedFlow
