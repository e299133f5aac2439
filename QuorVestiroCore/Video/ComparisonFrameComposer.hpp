#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"
#include "gfx/Image.hpp"
#include "media/Yuv420Frame.hpp"

namespace QuorVestiroCore {

// Writes the frames of a renderer whose divider stands upright straight into
// the encoder's format at the video's size. The pictures are placed and
// converted once; a frame is then two copied spans a row, one on each side of
// the seam, and only the seam's band is blended, straight from both sides'
// Y'CbCr (which is affine in the colour, so this equals converting the blended
// colour but for rounding). A frame it wrote before has only what lies between
// the old band and the new one copied again. Its frames look like the
// renderer's own, stretched to the video's size.
class ComparisonFrameComposer {
public:
    // The renderer's images as they are now; it is kept only for its divider's course.
    ComparisonFrameComposer(DirectionalBeforeAfterOp& renderer, int width, int height, bool withWatermark);

    // The frame for a progress of 0...100; cleared (black) when the renderer
    // gives none. A renderer without all of its pictures, or whose divider lies
    // flat, draws each frame itself.
    void compose(double progress, media::Yuv420Frame& into);
    // The same frame with its band blended in colour and then converted: slower,
    // and what the Y'CbCr blend is held to.
    void composeThroughColour(double progress, media::Yuv420Frame& into);

private:
    struct Overlay {
        int width = 0, height = 0;          // pixels drawn, the fitted size rounded up
        double extent = 0, rowsCovered = 0; // the fitted size at the video's scale
        gfx::Bitmap pixels;                 // premultiplied BGRA
        // The same rows with a clear pixel on either side, so that the two columns a
        // sample falls between are always there.
        std::vector<std::uint8_t> padded;
        // Their alphas alone, padded alike, in 15-bit fixed point.
        std::vector<std::uint16_t> alpha;
        // Per row, the padded columns [first, last) that are not clear.
        std::vector<std::pair<int, int>> inked;
        // Again with kMargin clear columns on either side, in 16-bit fixed point: the
        // alpha (65535 is opaque) and the premultiplied colour's Y'CbCr × 256.
        int wideWidth = 0;
        std::vector<std::uint16_t> wideAlpha, wideLuma, wideBlue, wideRed;
        const std::uint8_t* paddedRow(int y) const { return padded.data() + std::size_t(y) * 4 * (width + 2); }
        const std::uint16_t* alphaRow(int y) const { return alpha.data() + std::size_t(y) * (width + 2); }
    };
    // Where the overlays stand in one frame, in 15-bit fixed point (32768 is one).
    struct Placement {
        int shift = 0;           // an overlay's column i0 at frame column x is x + shift
        std::uint32_t weight = 0; // of column i0 + 1 (that of i0 is 32768 less it)
        int fillColumn = 0;      // the fill is clear before this column, opaque after it
        std::uint32_t fillPart = 0;
    };
    Placement place(double left) const;
    void composeBand(int row, int x0, int x1, const Placement& at);
    // The frame's BGRA pixels of row y, columns [x0, x1), into `out` (a whole row).
    void composeRow(int y, int x0, int x1, const Placement& at, std::uint8_t* out);
    // Rows `row` and `row` + 1, columns [x0, x1), blended in Y'CbCr into `into`.
    void blendBand(int row, int x0, int x1, const Placement& at, media::Yuv420Frame& into);
    // A row's weights of the after and before sides and the line art's Y'CbCr, of its
    // columns [x0, x0 + count), made for a run of rows.
    struct RowWeights {
        int run = -1, x0 = 0, count = 0;
        std::vector<std::uint16_t> after, before, luma, blue, red;
    };
    // Row y's weights from column x0 on: those made for a row of its run in this frame
    // if they cover the columns, else made again in place of any but weights_[keep].
    const RowWeights& weightsOf(int y, int x0, int count, const Placement& at, int keep);
    // The fill's part of row y (65535 for all of it).
    std::uint32_t fillOf(int y) const;
    // `count` + 1 samples of `plane`'s row y (Overlay::wide*) from the overlay's column c0 on.
    const std::uint16_t* wideRow(const Overlay& o, const std::vector<std::uint16_t>& plane, int y, int c0, int count,
                                 std::vector<std::uint16_t>& scratch) const;

    DirectionalBeforeAfterOp& renderer_;
    int width_, height_;
    double scaleX_ = 1;
    bool drawnByRenderer_ = false;
    bool withWatermark_;
    gfx::Bitmap after_, before_, watermark_;
    bool hasWatermark_ = false;
    Overlay line_, edge_;
    // Per row of the edge, its columns at each end that show one side plainly.
    std::vector<int> rowClear_, rowCovered_;
    media::Yuv420Frame afterSide_, beforeSide_;
    // Both sides again, every pixel's Y', Cb and Cr × 256 at the frame's (even) size.
    struct Planes {
        std::vector<std::uint16_t> luma, blue, red;
    };
    Planes afterPlanes_, beforePlanes_;
    // Per row, the watermark's columns [first, last) that are not clear: a band that meets
    // them is blended in colour, as the line art over the watermark is no mix of the sides.
    std::vector<std::pair<int, int>> markInked_;
    bool throughColour_ = false;
    std::vector<std::uint8_t> bandTop_, bandBottom_;
    // A row's weights of the after and before pixels, and the line art's colour, column by column.
    std::vector<std::uint16_t> edgeAlpha_, lineAlpha_, afterWeight_, beforeWeight_;
    std::vector<std::uint32_t> lineColour_;
    // A band row's work: the overlays' samples, the fill, and the blended Y' and per pixel chroma.
    std::vector<std::uint16_t> edgeScratch_, lineScratch_[4], clear_, blue_[2], red_[2];
    std::vector<std::uint8_t> luma_, chroma_;
    // Per row, the first of its run of rows whose overlays and fill are the same.
    std::vector<int> runOf_;
    RowWeights weights_[2];
    // The frames written last, by their tags, with the band of each of their row pairs:
    // a frame written again changes only from one band to the other.
    struct Written {
        std::uint64_t tag = 0;
        std::vector<std::pair<int, int>> bands;
    };
    std::vector<Written> written_;
};

} // namespace QuorVestiroCore
