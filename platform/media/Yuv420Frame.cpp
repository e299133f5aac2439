#include "media/Yuv420Frame.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace media {

namespace {

// BT.601 video range in 16-bit fixed point, as the scaler of the video
// libraries converts by default, so frames read back match either way. Each
// product is of two 16-bit numbers, which vector code multiplies best; the
// offsets keep the sums positive.
using u16 = std::uint16_t;
inline std::uint32_t product(u16 a, u16 b) { return std::uint32_t(a) * b; }
inline std::uint8_t luma(u16 r, u16 g, u16 b) {
    return static_cast<std::uint8_t>((product(r, 16829) + product(g, 33039) + product(b, 6416) + (16u << 16) + 32768) >> 16);
}
inline std::uint8_t blueDifference(u16 r, u16 g, u16 b) {
    return static_cast<std::uint8_t>((product(b, 28784) + (128u << 16) + 32768 - product(r, 9714) - product(g, 19070)) >> 16);
}
inline std::uint8_t redDifference(u16 r, u16 g, u16 b) {
    return static_cast<std::uint8_t>((product(r, 28784) + (128u << 16) + 32768 - product(g, 24103) - product(b, 4681)) >> 16);
}

// Straight loops over a row's pixels, each in a function of its own whose rows never
// overlap, so that the compiler makes them vector code.

void lumaRow(const std::uint8_t* __restrict bgra, std::uint8_t* __restrict out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = luma(bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]);
}

// Each 2 × 2 block's mean colour, rounded, in Cb and Cr.
void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict cb,
               std::uint8_t* __restrict cr, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* a = top + 8 * i;
        const std::uint8_t* b = bottom + 8 * i;
        const auto r = static_cast<u16>((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
        const auto g = static_cast<u16>((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
        const auto bl = static_cast<u16>((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
        cb[i] = blueDifference(r, g, bl);
        cr[i] = redDifference(r, g, bl);
    }
}

} // namespace

Yuv420Frame::Yuv420Frame(int width, int height)
    : width_((std::max(width, 0) + 1) & ~1), height_((std::max(height, 0) + 1) & ~1),
      y_(static_cast<std::size_t>(width_) * height_), cb_(y_.size() / 4), cr_(y_.size() / 4) {}

void Yuv420Frame::convertRows(int row, const std::uint8_t* top, const std::uint8_t* bottom, int x0, int x1) {
    if (!bottom)
        bottom = top;
    if (x1 <= x0)
        return;
    top += 4 * x0;
    bottom += 4 * x0;
    lumaRow(top, y(row) + x0, x1 - x0);
    lumaRow(bottom, y(row + 1) + x0, x1 - x0);
    chromaRow(top, bottom, cb(row / 2) + x0 / 2, cr(row / 2) + x0 / 2, (x1 - x0) / 2);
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
