#pragma once

// Between the graphics library and the filter module it opens on the first blur.
#include <cstddef>
#include <cstdint>

namespace gfx::plugin {

inline constexpr int kFilterInterfaceVersion = 1;

// A picture's pixels: `channels` 8-bit or float samples a pixel, rows `rowBytes` apart.
struct Plane {
    std::uint8_t* data;
    int width, height;
    std::size_t rowBytes;
    int channels;
    bool isFloat;
};

struct Filters {
    int version;
    // Gaussian blur with edges repeated outwards.
    void (*gaussianBlur)(const Plane& source, const Plane& destination, double sigma);
    // Mean over a kernel centred on each pixel, edges mirrored.
    void (*boxFilter)(const Plane& source, const Plane& destination, int kernelWidth, int kernelHeight);
};

// The module's entry, given null: its Filters, or null when it was built for another
// interface.
inline constexpr const char* kFilterEntryName = "pictora_image_filters";

} // namespace gfx::plugin
