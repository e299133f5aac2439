#pragma once

#include "QuorVestiroCore/UI/GradientStyle.hpp"

namespace Pictora {

// The AI core owns the gradient directions; the main module's views share them.
using QuorVestiroCore::GradientStyle;

} // namespace Pictora
