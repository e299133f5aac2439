/*
 * Copies a borrowed pixel view into an image that owns its bytes, without the padding between
 * rows.
 */
#include "scene/Pixels.hpp"

#include <cstring>

namespace scene {

Image Image::copyOf(const PixelBufferView& source) {
    Image image;
    if (!source.isValid()) return image;
    const int rowBytes = source.width * bytesPerPixel(source.format);
    image.width = source.width;
    image.height = source.height;
    image.format = source.format;
    image.pixels.resize(static_cast<std::size_t>(rowBytes) * source.height);
    // Row by row, as the strides may differ: 10 RGBA pixels stored 64 bytes apart pack to 40.
    for (int y = 0; y < source.height; ++y)
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                    source.data + static_cast<std::size_t>(y) * source.stride, rowBytes);
    return image;
}

} // namespace scene
