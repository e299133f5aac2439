#include "media/Yuv420Frame.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace media {

namespace {

// BT.601 video range in 16-bit fixed point, as the scaler of the video
// libraries converts by default, so frames read back match either way.
inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>((16829 * r + 33039 * g + 6416 * b + (16 << 16) + 32768) >> 16);
}
inline std::uint8_t blueDifference(int r, int g, int b) {
    return static_cast<std::uint8_t>((-9714 * r - 19070 * g + 28784 * b + (128 << 16) + 32768) >> 16);
}
inline std::uint8_t redDifference(int r, int g, int b) {
    return static_cast<std::uint8_t>((28784 * r - 24103 * g - 4681 * b + (128 << 16) + 32768) >> 16);
}

} // namespace

Yuv420Frame::Yuv420Frame(int width, int height)
    : width_((std::max(width, 0) + 1) & ~1), height_((std::max(height, 0) + 1) & ~1),
      y_(static_cast<std::size_t>(width_) * height_), cb_(y_.size() / 4), cr_(y_.size() / 4) {}

void Yuv420Frame::convertRows(int row, const std::uint8_t* top, const std::uint8_t* bottom, int x0, int x1) {
    if (!bottom)
        bottom = top;
    std::uint8_t* y0 = y(row);
    std::uint8_t* y1 = y(row + 1);
    std::uint8_t* u = cb(row / 2);
    std::uint8_t* v = cr(row / 2);
    for (int x = x0; x < x1; x += 2) {
        const std::uint8_t* a = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        y0[x] = luma(a[2], a[1], a[0]);
        y0[x + 1] = luma(a[6], a[5], a[4]);
        y1[x] = luma(b[2], b[1], b[0]);
        y1[x + 1] = luma(b[6], b[5], b[4]);
        // The block's mean colour, rounded.
        const int r = (a[2] + a[6] + b[2] + b[6] + 2) >> 2;
        const int g = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
        const int bl = (a[0] + a[4] + b[0] + b[4] + 2) >> 2;
        u[x / 2] = blueDifference(r, g, bl);
        v[x / 2] = redDifference(r, g, bl);
    }
}

Yuv420Frame Yuv420Frame::fromBitmap(const gfx::Bitmap& source) {
    std::optional<gfx::Bitmap> converted;
    if (source.layout() != gfx::PixelLayout::bgra8Premultiplied)
        converted = source.converted(gfx::PixelLayout::bgra8Premultiplied);
    const gfx::Bitmap& bgra = converted ? *converted : source;
    Yuv420Frame frame(bgra.width(), bgra.height());
    if (bgra.empty())
        return frame;
    const int w = bgra.width();
    const bool oddWidth = frame.width_ != w;
    std::vector<std::uint8_t> top, bottom;
    if (oddWidth) {
        top.resize(4 * static_cast<std::size_t>(frame.width_));
        bottom.resize(top.size());
    }
    // An odd last column is padded with a copy of the one before it.
    auto padded = [&](int row, std::vector<std::uint8_t>& into) -> const std::uint8_t* {
        const std::uint8_t* p = bgra.row(std::min(row, bgra.height() - 1));
        if (!oddWidth)
            return p;
        std::memcpy(into.data(), p, bgra.rowBytes());
        std::memcpy(into.data() + 4 * w, p + 4 * (w - 1), 4);
        return into.data();
    };
    for (int row = 0; row < frame.height_; row += 2)
        frame.convertRows(row, padded(row, top), padded(row + 1, bottom), 0, frame.width_);
    return frame;
}

void Yuv420Frame::copyRows(const Yuv420Frame& from, int row, int x0, int x1) {
    if (x1 <= x0)
        return;
    std::memcpy(y(row) + x0, from.y(row) + x0, x1 - x0);
    std::memcpy(y(row + 1) + x0, from.y(row + 1) + x0, x1 - x0);
    std::memcpy(cb(row / 2) + x0 / 2, from.cb(row / 2) + x0 / 2, (x1 - x0) / 2);
    std::memcpy(cr(row / 2) + x0 / 2, from.cr(row / 2) + x0 / 2, (x1 - x0) / 2);
}

} // namespace media
