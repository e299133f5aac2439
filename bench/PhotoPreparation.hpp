#pragma once

// The photo preparation road as the editor takes it: decode a camera JPEG, turn it upright,
// cap the shorter side at 1600 pixels, encode at quality 0.9.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"

namespace bench {

inline constexpr int kShortSideCap = 1600;

inline std::optional<std::vector<std::uint8_t>> preparePhoto(std::span<const std::uint8_t> jpeg) {
    auto info = gfx::readImageInfo(jpeg);
    if (!info)
        return std::nullopt;
    int w = info->width, h = info->height;
    if (gfx::swapsSides(info->orientation))
        std::swap(w, h);
    const int shorter = std::min(w, h);
    gfx::DecodeOptions options;
    int tw = w, th = h;
    if (shorter > kShortSideCap) {
        const double factor = double(kShortSideCap) / shorter;
        tw = int(std::lround(w * factor));
        th = int(std::lround(h * factor));
        options.minimumPixelSize = gfx::Size{double(tw), double(th)};
    }
    // Rows are resampled as they are decoded and turned upright as they are written, in
    // YCbCr where the JPEG allows.
    auto out = gfx::resampledJPEG(jpeg, tw, th, 0.9, options);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

} // namespace bench
