/*
 * Fills a bitmap with one colour pixel by pixel, in the layout asked for; the image form always
 * takes the default premultiplied BGRA.
 */
#pragma once

#include "gfx/Color.hpp"
#include "gfx/Image.hpp"

// Pixel fixtures for tests.
namespace gfx::testing {

inline Bitmap solid(int w, int h, Color c, PixelLayout layout = PixelLayout::bgra8Premultiplied) {
    Bitmap b(w, h, layout);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setColor(x, y, c);
    return b;
}

inline Image solidImage(int w, int h, Color c) { return Image(solid(w, h, c)); }

} // namespace gfx::testing
