#pragma once

#include "gfx/Image.hpp"

#include <cstdint>
#include <vector>

namespace media {

// A picture in the H.264 encoder's own format: 8-bit Y'CbCr 4:2:0, BT.601 video
// range, with even sides and tightly packed planes. Made once, it can be handed
// to several writers without each converting it again.
class Yuv420Frame {
public:
    // Sides are rounded up to even.
    Yuv420Frame(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return width_ / 2; }
    int chromaHeight() const { return height_ / 2; }
    std::uint8_t* y(int row) {
        tag_ = 0;
        return y_.data() + static_cast<std::size_t>(row) * width_;
    }
    std::uint8_t* cb(int row) {
        tag_ = 0;
        return cb_.data() + static_cast<std::size_t>(row) * chromaWidth();
    }
    std::uint8_t* cr(int row) {
        tag_ = 0;
        return cr_.data() + static_cast<std::size_t>(row) * chromaWidth();
    }
    const std::uint8_t* y(int row) const { return y_.data() + static_cast<std::size_t>(row) * width_; }
    const std::uint8_t* cb(int row) const { return cb_.data() + static_cast<std::size_t>(row) * chromaWidth(); }
    const std::uint8_t* cr(int row) const { return cr_.data() + static_cast<std::size_t>(row) * chromaWidth(); }

    // Converts the columns [x0, x1) of rows `row` and `row` + 1 of two BGRA
    // rows (premultiplied colour, alpha ignored, as the encoder sees it); x0 and
    // x1 even, `row` even. A missing second row repeats the first.
    void convertRows(int row, const std::uint8_t* bgraTop, const std::uint8_t* bgraBottom, int x0, int x1);
    // The whole of a BGRA bitmap of this frame's size or one less on odd sides
    // (the last row and column are repeated).
    static Yuv420Frame fromBitmap(const gfx::Bitmap& bgra);
    // Copies the columns [x0, x1) of rows `row` and `row` + 1 from another
    // frame of the same size; x0, x1 and `row` even.
    void copyRows(const Yuv420Frame& from, int row, int x0, int x1);

    // A maker's name for the picture the frame holds, so that it can write the frame
    // again changing only what differs; anything written through the frame's own
    // functions after it is named forgets the name (0).
    std::uint64_t tag() const { return tag_; }
    void setTag(std::uint64_t tag) { tag_ = tag; }

private:
    int width_, height_;
    std::vector<std::uint8_t> y_, cb_, cr_;
    std::uint64_t tag_ = 0;
};

} // namespace media
