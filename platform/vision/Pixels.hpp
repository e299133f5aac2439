#pragma once

#include "scene/Pixels.hpp"

// The detector reads the same pixel buffers the renderer writes, so a snapshot can be
// analysed without a conversion.
namespace vision {

using scene::bytesPerPixel;
using scene::Image;
using scene::PixelBufferView;
using scene::PixelFormat;

} // namespace vision
