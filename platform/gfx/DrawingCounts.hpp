#pragma once

#include <cstddef>

namespace gfx {

// Pictures the calling thread's canvases filtered to draw them scaled with a smoothing
// filter (each a pass over the whole picture).
std::size_t scaledPicturesFiltered();

}  // namespace gfx
