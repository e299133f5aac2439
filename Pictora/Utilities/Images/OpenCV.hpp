#pragma once

#include <optional>

#include "gfx/Image.hpp"

namespace Pictora {

class OpenCV {
public:
    // `filter` in the middle fading to `source` over a band of about 120
    // pixels at every edge. Both are taken upright; nothing when their pixel
    // sizes differ or either is empty. The result is at scale 1.
    static std::optional<gfx::Image> getBlendedImage(const gfx::Image& source, const gfx::Image& filter);
};

} // namespace Pictora
