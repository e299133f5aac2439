/*
 * Blends two images of equal pixel size through a soft-edged mask. The mask is white inside and
 * black along the borders, and a box filter blurs it into a ramp. Each output channel then mixes
 * filter and source by the mask's value at that pixel.
 */
#include "Pictora/Utilities/Images/OpenCV.hpp"

#include <algorithm>
#include <cmath>

#include "gfx/ImageOps.hpp"

namespace Pictora {

namespace {
constexpr int border = 60;
constexpr int window = 120;
} // namespace

std::optional<gfx::Image> OpenCV::getBlendedImage(const gfx::Image& source, const gfx::Image& filter) {
    if (source.empty() || filter.empty())
        return std::nullopt;
    const gfx::Image o = gfx::upright(source), f = gfx::upright(filter);
    // Measured after turning upright, since a quarter turn swaps width and height.
    const int w = o.bitmap().width(), h = o.bitmap().height();
    // Different sizes would read past the smaller buffer.
    if (f.bitmap().width() != w || f.bitmap().height() != h)
        return std::nullopt;

    const gfx::Bitmap O = o.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const gfx::Bitmap F = f.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);

    // All four channels of the mask are equal, so one grey plane stands for them.
    gfx::Bitmap mask(w, h, gfx::PixelLayout::grey8);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = mask.row(y);
        // With a height of 1000, rows 0 to 59 and 941 to 999 are black. When either side is 119
        // pixels or less the whole mask is black, and the result is the source alone.
        const bool rowOut = y < border || y > h - border;
        for (int x = 0; x < w; ++x)
            row[x] = (rowOut || x < border || x > w - border) ? 0 : 255;
    }
    const gfx::Bitmap M = gfx::boxFilter(mask, window, window);

    gfx::Bitmap out(w, h, gfx::PixelLayout::rgba8PremultipliedLast);
    // 1 / 255, which maps a byte to the range 0 to 1.
    constexpr float k = 0.00392156862745098f;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* m = M.row(y);
        const std::uint8_t* po = O.row(y);
        const std::uint8_t* pf = F.row(y);
        std::uint8_t* pr = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float mv = m[x] * k;
            for (int c = 0; c < 4; ++c) {
                // Mask 128, filter 200 and source 100 give about 100.4 + 49.8, stored as 150.
                // Alpha is mixed like the colours, which suits premultiplied pixels.
                const float fv = mv * (pf[x * 4 + c] * k);
                const float ov = (1.0f - mv) * (po[x * 4 + c] * k);
                const float r = std::nearbyint((fv + ov) * 255.0f);
                // Clamped before the cast, as converting an out-of-range float to a byte is
                // undefined.
                pr[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
            }
        }
    }
    return gfx::Image(std::move(out), 1, gfx::Orientation::up);
}

} // namespace Pictora
