#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vision {

enum class PixelFormat {
    RGBA8,              // straight alpha
    RGBA8Premultiplied, // colour already multiplied by alpha
    Gray8,
};

constexpr int bytesPerPixel(PixelFormat format) { return format == PixelFormat::Gray8 ? 1 : 4; }

// Pixels owned by someone else; rows run top to bottom, `stride` bytes apart.
struct PixelBufferView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelFormat format = PixelFormat::RGBA8;

    // Data present, positive size, rows long enough for the width.
    bool isValid() const {
        return data != nullptr && width > 0 && height > 0 &&
               stride >= width * bytesPerPixel(format);
    }
};

// An owning, tightly packed image (any of the formats), so work handed to another thread keeps its pixels.
struct Image {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::RGBA8;
    std::vector<std::uint8_t> pixels;

    PixelBufferView view() const {
        return {pixels.data(), width, height, width * bytesPerPixel(format), format};
    }

    // A packed copy of any valid view (same format); empty image for an invalid view.
    static Image copyOf(const PixelBufferView& source);
};

} // namespace vision
