#pragma once

#include "ui/Resources.hpp"

#include <optional>
#include <string_view>

namespace QuorAITrainedFlow {

// An image asset by name: the main bundle's, else the module bundle's, else
// the AI core's.
std::optional<ui::Image> moduleArt(std::string_view name);

} // namespace QuorAITrainedFlow
