#include "QuorVestiroCore/Video/ComparisonFrameComposer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "gfx/Canvas.hpp"

namespace QuorVestiroCore {

namespace {

constexpr auto kBgra = gfx::PixelLayout::bgra8Premultiplied;
constexpr std::uint32_t kOne = 1u << 15; // the composer's fixed point

const gfx::Image* usable(const std::optional<gfx::Image>& image) {
    if (!image || image->empty())
        return nullptr;
    const gfx::Size size = image->size();
    return size.width > 0 && size.height > 0 ? &*image : nullptr;
}

// `image` drawn into `rect` of a clear w × h bitmap, as the renderer's contexts draw.
gfx::Bitmap drawn(int w, int h, const gfx::Image* image, gfx::Rect rect) {
    gfx::Bitmap bitmap(w, h, kBgra);
    if (image) {
        gfx::Canvas canvas(bitmap, 1);
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        canvas.drawImage(*image, rect);
    }
    return bitmap;
}

// `top` over `bottom`, in place.
void over(gfx::Bitmap& bottom, const gfx::Bitmap& top) {
    for (int y = 0; y < bottom.height(); ++y) {
        std::uint8_t* d = bottom.row(y);
        const std::uint8_t* s = top.row(y);
        for (int x = 0; x < 4 * bottom.width(); x += 4) {
            const int keep = 255 - s[x + 3];
            if (keep == 255)
                continue;
            for (int c = 0; c < 4; ++c)
                d[x + c] = static_cast<std::uint8_t>(s[x + c] + (d[x + c] * keep + 127) / 255);
        }
    }
}

// Y'CbCr × 256 of BT.601 video range, with the coefficients the frames convert with.
constexpr int kLuma[3] = {16829, 33039, 6416}, kBlue[3] = {-9714, -19070, 28784}, kRed[3] = {28784, -24103, -4681};
// A (b, g, r) pixel's component plus `offset` (in levels × 65536).
std::uint16_t component(const std::uint8_t* bgr, const int (&k)[3], std::int64_t offset) {
    return static_cast<std::uint16_t>((bgr[2] * k[0] + bgr[1] * k[1] + bgr[0] * k[2] + offset + 128) >> 8);
}
// The offset of a premultiplied pixel's component: the video range's times its alpha.
std::int64_t scaledOffset(int levels, const std::uint8_t* bgra) {
    return (std::int64_t(levels) * bgra[3] * 65536 + 127) / 255;
}

// Clear columns on either side of an overlay's wide rows: a band's samples fit in them.
constexpr int kMargin = 32;

} // namespace

ComparisonFrameComposer::ComparisonFrameComposer(DirectionalBeforeAfterOp& renderer, int width, int height,
                                                 bool withWatermark)
    : renderer_(renderer), width_(width), height_(height), withWatermark_(withWatermark), afterSide_(width, height),
      beforeSide_(width, height) {
    const gfx::Image* after = usable(renderer.afterImg);
    const gfx::Image* line = usable(renderer.lineImg);
    const gfx::Image* edge = usable(renderer.blendImg);
    drawnByRenderer_ = !after || !line || !edge || width <= 0 || height <= 0 ||
                       renderer.direction != BeforeAfterVideoDirection::horizontal;
    if (drawnByRenderer_)
        return;
    const auto [W, H] = after->size();
    scaleX_ = width / W;
    const double scaleY = height / H;
    // Both pictures are laid out at the frame's size, as the renderer draws them,
    // and only then stretched to the video's: another size looks as it always did.
    auto laidOut = [&](const gfx::Image* image) {
        const gfx::Rect video{0, 0, double(width), double(height)};
        if (!image || (W == width && H == height))
            return drawn(width, height, image, video);
        const gfx::Image frame(drawn(static_cast<int>(std::floor(W)), static_cast<int>(std::floor(H)), image, {0, 0, W, H}));
        return drawn(width, height, &frame, video);
    };
    after_ = laidOut(after);
    before_ = laidOut(usable(renderer.beforeImg));
    const gfx::Image* mark = withWatermark ? usable(renderer.filigranImg) : nullptr;
    hasWatermark_ = mark != nullptr;
    if (mark) {
        const double r = mark->size().height / mark->size().width;
        watermark_ = drawn(width, height, mark,
                           {0.04 * W * scaleX_, 0.04 * W * scaleY, 0.3 * W * scaleX_, 0.3 * W * r * scaleY});
    }
    for (auto [overlay, image] : {std::pair{&line_, line}, std::pair{&edge_, edge}}) {
        const gfx::Size size = image->size();
        overlay->extent = size.width * scaleX_;
        overlay->rowsCovered = size.height * scaleY;
        overlay->width = std::max(1, static_cast<int>(std::ceil(overlay->extent)));
        overlay->height = std::max(1, static_cast<int>(std::ceil(overlay->rowsCovered)));
        overlay->pixels =
            drawn(overlay->width, overlay->height, image, {0, 0, overlay->extent, overlay->rowsCovered});
        const std::size_t rowBytes = 4 * static_cast<std::size_t>(overlay->width);
        overlay->padded.assign((rowBytes + 8) * overlay->height, 0);
        for (int y = 0; y < overlay->height; ++y)
            std::memcpy(overlay->padded.data() + (rowBytes + 8) * y + 4, overlay->pixels.row(y), rowBytes);
        overlay->alpha.assign(std::size_t(overlay->width + 2) * overlay->height, 0);
        overlay->inked.assign(overlay->height, {0, 0});
        for (int y = 0; y < overlay->height; ++y) {
            auto& [first, last] = overlay->inked[y];
            for (int x = 0; x < overlay->width; ++x) {
                const std::uint8_t a = overlay->pixels.row(y)[4 * x + 3];
                overlay->alpha[std::size_t(overlay->width + 2) * y + 1 + x] =
                    static_cast<std::uint16_t>((a * kOne + 127) / 255);
                if (a && last == 0)
                    first = x + 1;
                if (a)
                    last = x + 2;
            }
        }
        overlay->wideWidth = overlay->width + 2 * kMargin;
        const std::size_t wide = std::size_t(overlay->wideWidth) * overlay->height;
        for (auto* plane : {&overlay->wideAlpha, &overlay->wideLuma, &overlay->wideBlue, &overlay->wideRed})
            plane->assign(wide, 0);
        for (int y = 0; y < overlay->height; ++y)
            for (int x = 0; x < overlay->width; ++x) {
                const std::uint8_t* p = overlay->pixels.row(y) + 4 * x;
                const std::size_t i = std::size_t(overlay->wideWidth) * y + kMargin + x;
                overlay->wideAlpha[i] = static_cast<std::uint16_t>(p[3] * 257);
                overlay->wideLuma[i] = component(p, kLuma, scaledOffset(16, p));
                overlay->wideBlue[i] = component(p, kBlue, scaledOffset(128, p));
                overlay->wideRed[i] = component(p, kRed, scaledOffset(128, p));
            }
    }

    // Either side of the seam is the same in every frame: laid out and converted once.
    gfx::Bitmap afterSide = before_;
    over(afterSide, after_);
    gfx::Bitmap beforeSide = before_;
    if (hasWatermark_) {
        over(afterSide, watermark_);
        over(beforeSide, watermark_);
    }
    afterSide_ = media::Yuv420Frame::fromBitmap(afterSide);
    beforeSide_ = media::Yuv420Frame::fromBitmap(beforeSide);
    const int w = afterSide_.width(), h = afterSide_.height();
    // Padded for a band's rows rounded up to whole vectors.
    const std::size_t planeSize = std::size_t(w) * h + 64;
    for (auto [planes, bitmap] : {std::pair{&afterPlanes_, &afterSide}, std::pair{&beforePlanes_, &beforeSide}}) {
        planes->luma.assign(planeSize, 0);
        planes->blue.assign(planeSize, 0);
        planes->red.assign(planeSize, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = bitmap->row(std::min(y, height_ - 1)) + 4 * std::min(x, width_ - 1);
                const std::size_t i = std::size_t(w) * y + x;
                planes->luma[i] = component(p, kLuma, 16 << 16);
                planes->blue[i] = component(p, kBlue, 128 << 16);
                planes->red[i] = component(p, kRed, 128 << 16);
            }
    }
    markInked_.assign(hasWatermark_ ? height_ : 0, {0, 0});
    for (int y = 0; y < static_cast<int>(markInked_.size()); ++y) {
        const std::uint8_t* m = watermark_.row(y);
        auto& [first, last] = markInked_[y];
        for (int x = 0; x < width_; ++x)
            if (m[4 * x + 3]) {
                if (last == 0)
                    first = x;
                last = x + 1;
            }
    }

    // Per row, the seam's columns at each end that show one side plainly: the edge
    // clear (or opaque) and no divider on them. Resampled art is rarely exactly
    // clear or opaque; a level or two off is not seen, and narrows the band a lot.
    constexpr int kPlain = 2;
    rowClear_.assign(edge_.height, 0);
    rowCovered_.assign(edge_.height, 0);
    for (int y = 0; y < edge_.height; ++y) {
        const std::uint8_t* e = edge_.pixels.row(y);
        const std::uint8_t* l = y < line_.height ? line_.pixels.row(y) : nullptr;
        auto lineClear = [&](int x) { return !l || x >= line_.width || l[4 * x + 3] <= kPlain; };
        int x = 0;
        while (x < edge_.width && e[4 * x + 3] <= kPlain && lineClear(x))
            ++x;
        rowClear_[y] = x;
        x = edge_.width;
        while (x > rowClear_[y] && e[4 * (x - 1) + 3] >= 255 - kPlain && lineClear(x - 1))
            --x;
        rowCovered_[y] = edge_.width - x;
    }
    // Runs of rows whose overlays and fill are the same: they share their weights.
    runOf_.assign(height_, 0);
    auto sameArt = [](const Overlay& o, int y) {
        if (y >= o.height)
            return y - 1 >= o.height;
        return y - 1 < o.height && std::equal(o.paddedRow(y), o.paddedRow(y + 1), o.paddedRow(y - 1));
    };
    for (int y = 1; y < height_; ++y)
        runOf_[y] = sameArt(edge_, y) && sameArt(line_, y) && fillOf(y) == fillOf(y - 1) ? runOf_[y - 1] : y;
    bandTop_.resize(4 * static_cast<std::size_t>(afterSide_.width()));
    bandBottom_.resize(bandTop_.size());
    for (auto* weights : {&edgeAlpha_, &lineAlpha_, &afterWeight_, &beforeWeight_})
        weights->resize(width);
    lineColour_.resize(4 * static_cast<std::size_t>(width));
    // A band is at most a row, rounded up to whole vectors, and one sample more.
    const std::size_t widest = std::size_t(w) + 32;
    for (auto* row : {&edgeScratch_, &lineScratch_[0], &lineScratch_[1], &lineScratch_[2], &lineScratch_[3], &clear_,
                      &blue_[0], &blue_[1], &red_[0], &red_[1]})
        row->assign(widest, 0);
    luma_.assign(widest, 0);
    chroma_.assign(widest, 0);
    for (RowWeights& weights : weights_)
        for (auto* row : {&weights.after, &weights.before, &weights.luma, &weights.blue, &weights.red})
            row->assign(widest, 0);
}

ComparisonFrameComposer::Placement ComparisonFrameComposer::place(double left) const {
    Placement at;
    // An overlay's column at frame column x is x - left: the same fraction in every column.
    const double t = -left;
    at.shift = static_cast<int>(std::floor(t));
    at.weight = static_cast<std::uint32_t>(std::lround((t - at.shift) * kOne));
    // The opaque fill from 2 points inside the edge's right side onwards, one column in part.
    const double fillFrom = left + edge_.extent - 2 * scaleX_;
    at.fillColumn = static_cast<int>(std::floor(fillFrom));
    at.fillPart = static_cast<std::uint32_t>(std::lround((at.fillColumn + 1 - fillFrom) * kOne));
    return at;
}

namespace {
// Straight loops over a row's columns, each in a function of its own whose rows never
// overlap, so that the compiler makes them vector code.

// Samples between columns j and j + 1 of `from`, j = 0...count - 1 (count × the channels).
// The weights are below 65536 throughout, so that products of two take 16-bit lanes.
template <class In, class Out>
void sampled(const In* __restrict from, Out* __restrict into, int count, int channels, std::uint16_t w0,
             std::uint16_t w1, int shiftBits) {
    for (int k = 0; k < count; ++k)
        into[k] = static_cast<Out>((from[k] * w0 + from[k + channels] * w1) >> shiftBits);
}

// Each side's weight under the mask (the edge, then `fill`) and the line art.
void weighed(const std::uint16_t* __restrict edgeAlpha, const std::uint16_t* __restrict lineAlpha,
             const std::uint8_t* __restrict after, std::uint16_t* __restrict afterWeight,
             std::uint16_t* __restrict beforeWeight, int count, std::uint16_t fill) {
    const std::uint16_t clear = static_cast<std::uint16_t>(kOne - fill);
    for (int i = 0; i < count; ++i) {
        const auto keepAfter = static_cast<std::uint16_t>(clear - ((std::uint32_t(edgeAlpha[i]) * clear) >> 15));
        // after's alpha × keepAfter / 255, rounded
        const auto alpha = static_cast<std::uint16_t>(after[4 * i + 3] * 257);
        const auto keepBefore = static_cast<std::uint16_t>(kOne - ((std::uint32_t(alpha) * keepAfter + kOne) >> 16));
        const auto keepUnderLine = static_cast<std::uint16_t>(kOne - lineAlpha[i]);
        afterWeight[i] = static_cast<std::uint16_t>((std::uint32_t(keepAfter) * keepUnderLine + kOne / 2) >> 15);
        beforeWeight[i] = static_cast<std::uint16_t>((std::uint32_t(keepBefore) * keepUnderLine + kOne / 2) >> 15);
    }
}

void blended(const std::uint32_t* __restrict lineColour, const std::uint8_t* __restrict after,
             const std::uint8_t* __restrict before, const std::uint16_t* __restrict afterWeight,
             const std::uint16_t* __restrict beforeWeight, std::uint8_t* __restrict out, int count) {
    auto level = [](std::uint32_t v) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v + kOne / 2) >> 15)); };
    for (int i = 0; i < count; ++i) {
        const std::uint16_t a = afterWeight[i], b = beforeWeight[i];
        const int k = 4 * i;
        out[k] = level(lineColour[k] + after[k] * a + before[k] * b);
        out[k + 1] = level(lineColour[k + 1] + after[k + 1] * a + before[k + 1] * b);
        out[k + 2] = level(lineColour[k + 2] + after[k + 2] * a + before[k + 2] * b);
        out[k + 3] = level(lineColour[k + 3] + after[k + 3] * a + before[k + 3] * b);
    }
}

void marked(const std::uint8_t* __restrict mark, std::uint8_t* __restrict out, int count) {
    auto level = [](std::uint32_t m, std::uint32_t v, std::uint32_t keep) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, m + ((v * keep + kOne / 2) >> 15)));
    };
    for (int i = 0; i < count; ++i) {
        const int k = 4 * i;
        const std::uint32_t keep = kOne - (mark[k + 3] * kOne + 127) / 255;
        out[k] = level(mark[k], out[k], keep);
        out[k + 1] = level(mark[k + 1], out[k + 1], keep);
        out[k + 2] = level(mark[k + 2], out[k + 2], keep);
        out[k + 3] = level(mark[k + 3], out[k + 3], keep);
    }
}
// The Y'CbCr blend, all in 16-bit lanes: fractions are of 65536 (65535 standing for one),
// levels × 256.
using u16 = std::uint16_t;
inline u16 mulhi(u16 a, u16 b) { return static_cast<u16>((std::uint32_t(a) * b) >> 16); }

// An overlay's samples for a row of the band: column i lies between i and i + 1.
struct Samples {
    const u16 *edge, *lineAlpha, *lineLuma, *lineBlue, *lineRed;
};
struct Side {
    const u16 *luma, *blue, *red;
};

// The weights of a row of the band: of the after and the before side, by the mask (the
// edge over the fill, whose `clear` is the fill's lack) under the line art; and the
// line art's own Y'CbCr.
struct Weights {
    u16 *__restrict after, *__restrict before, *__restrict luma, *__restrict blue, *__restrict red;
};
void weighedRow(Samples s, const u16* __restrict clear, u16 w0, u16 w1, Weights out, int count) {
    const u16 *__restrict edge = s.edge, *__restrict lineAlpha = s.lineAlpha, *__restrict lineLuma = s.lineLuma,
                          *__restrict lineBlue = s.lineBlue, *__restrict lineRed = s.lineRed;
    for (int i = 0; i < count; ++i) {
        const u16 mask = static_cast<u16>(mulhi(edge[i], w0) + mulhi(edge[i + 1], w1));
        const u16 underLine = static_cast<u16>(65535 - mulhi(lineAlpha[i], w0) - mulhi(lineAlpha[i + 1], w1));
        const u16 a = mulhi(mulhi(static_cast<u16>(65535 - mask), clear[i]), underLine);
        out.after[i] = a;
        out.before[i] = static_cast<u16>(underLine - a);
        out.luma[i] = static_cast<u16>(mulhi(lineLuma[i], w0) + mulhi(lineLuma[i + 1], w1));
        out.blue[i] = static_cast<u16>(mulhi(lineBlue[i], w0) + mulhi(lineBlue[i + 1], w1));
        out.red[i] = static_cast<u16>(mulhi(lineRed[i], w0) + mulhi(lineRed[i + 1], w1));
    }
}

// One row of the band: its Y' levels, and every pixel's Cb and Cr (× 256) for the 2 × 2 means.
void blendedRow(const u16* __restrict afterWeight, const u16* __restrict beforeWeight, const u16* __restrict lineLuma,
                const u16* __restrict lineBlue, const u16* __restrict lineRed, Side after, Side before,
                std::uint8_t* __restrict luma, u16* __restrict blue, u16* __restrict red, int count) {
    const u16 *__restrict afterLuma = after.luma, *__restrict afterBlue = after.blue, *__restrict afterRed = after.red;
    const u16 *__restrict beforeLuma = before.luma, *__restrict beforeBlue = before.blue,
                          *__restrict beforeRed = before.red;
    for (int i = 0; i < count; ++i) {
        const u16 a = afterWeight[i], b = beforeWeight[i];
        luma[i] = static_cast<std::uint8_t>(
            static_cast<u16>(mulhi(a, afterLuma[i]) + mulhi(b, beforeLuma[i]) + lineLuma[i] + 128) >> 8);
        blue[i] = static_cast<u16>(mulhi(a, afterBlue[i]) + mulhi(b, beforeBlue[i]) + lineBlue[i]);
        red[i] = static_cast<u16>(mulhi(a, afterRed[i]) + mulhi(b, beforeRed[i]) + lineRed[i]);
    }
}

// Each 2 × 2 block's mean of the pixels' Cb or Cr, in levels.
void chromaMeans(const u16* __restrict top, const u16* __restrict bottom, std::uint8_t* __restrict out, int count) {
    auto mean = [](std::uint32_t a, std::uint32_t b) { return (a + b + 1) >> 1; };
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(
            (mean(mean(top[2 * i], top[2 * i + 1]), mean(bottom[2 * i], bottom[2 * i + 1])) + 128) >> 8);
}

} // namespace

const std::uint16_t* ComparisonFrameComposer::wideRow(const Overlay& o, const std::vector<std::uint16_t>& plane, int y,
                                                      int c0, int count, std::vector<std::uint16_t>& scratch) const {
    if (y < o.height && c0 + kMargin >= 0 && c0 + kMargin + count + 1 <= o.wideWidth)
        return plane.data() + std::size_t(o.wideWidth) * y + kMargin + c0;
    // A band reaching past the margins (a row the edge covers in part) or a row past the art.
    std::fill_n(scratch.data(), count + 1, 0);
    if (y < o.height) {
        const int from = std::clamp(-c0, 0, count + 1), to = std::clamp(o.width - c0, from, count + 1);
        const u16* source = plane.data() + std::size_t(o.wideWidth) * y + kMargin + c0;
        std::copy(source + from, source + to, scratch.data() + from);
    }
    return scratch.data();
}

const ComparisonFrameComposer::RowWeights& ComparisonFrameComposer::weightsOf(int y, int x0, int count,
                                                                             const Placement& at, int keep) {
    const int run = runOf_[y];
    for (int i = 0; i < 2; ++i) {
        const RowWeights& w = weights_[i];
        if (w.run == run && w.x0 <= x0 && x0 + count <= w.x0 + w.count)
            return w;
    }
    RowWeights& w = weights_[keep == 0 ? 1 : 0];
    w.run = run, w.x0 = x0, w.count = count;
    // The overlays' columns around column x0 + i are c0 + i and the next.
    const int c0 = x0 + at.shift;
    const auto w1 = static_cast<u16>(std::min<std::uint32_t>(65535, 2 * at.weight));
    const auto w0 = static_cast<u16>(std::min<std::uint32_t>(65535, 65536 - 2 * at.weight));
    const Samples samples{wideRow(edge_, edge_.wideAlpha, y, c0, count, edgeScratch_),
                          wideRow(line_, line_.wideAlpha, y, c0, count, lineScratch_[0]),
                          wideRow(line_, line_.wideLuma, y, c0, count, lineScratch_[1]),
                          wideRow(line_, line_.wideBlue, y, c0, count, lineScratch_[2]),
                          wideRow(line_, line_.wideRed, y, c0, count, lineScratch_[3])};
    // The fill is clear before its column, opaque after it; the last row the edge covers only in part.
    const std::uint32_t rowFill = fillOf(y);
    const int fillAt = at.fillColumn - x0;
    const int opaqueFrom = std::clamp(fillAt + 1, 0, count);
    std::fill_n(clear_.data(), std::clamp(fillAt, 0, count), 65535);
    if (fillAt >= 0 && fillAt < count)
        clear_[fillAt] = static_cast<u16>(65535 - ((std::uint64_t(at.fillPart) * rowFill) >> 15));
    std::fill_n(clear_.data() + opaqueFrom, count - opaqueFrom, static_cast<u16>(65535 - rowFill));
    weighedRow(samples, clear_.data(), w0, w1,
               {w.after.data(), w.before.data(), w.luma.data(), w.blue.data(), w.red.data()}, count);
    return w;
}

std::uint32_t ComparisonFrameComposer::fillOf(int y) const {
    if (y >= edge_.height)
        return 0;
    return static_cast<std::uint32_t>(std::lround(std::clamp(edge_.rowsCovered - y, 0.0, 1.0) * 65535));
}

void ComparisonFrameComposer::blendBand(int row, int x0, int x1, const Placement& at, media::Yuv420Frame& into) {
    const int n = x1 - x0, whole = (n + 7) & ~7; // whole vectors: no scalar tails
    const int w = into.width();
    int used = -1; // the weights the top row took, kept for the bottom one
    for (int r = 0; r < 2; ++r) {
        const int y = std::min(row + r, height_ - 1);
        const RowWeights& weights = weightsOf(y, x0, whole, at, used);
        used = &weights == &weights_[0] ? 0 : 1;
        const int o = x0 - weights.x0;
        const std::size_t at0 = std::size_t(w) * (row + r) + x0;
        blendedRow(weights.after.data() + o, weights.before.data() + o, weights.luma.data() + o,
                   weights.blue.data() + o, weights.red.data() + o,
                   {afterPlanes_.luma.data() + at0, afterPlanes_.blue.data() + at0, afterPlanes_.red.data() + at0},
                   {beforePlanes_.luma.data() + at0, beforePlanes_.blue.data() + at0, beforePlanes_.red.data() + at0},
                   luma_.data(), blue_[r].data(), red_[r].data(), whole);
        // Only the last column may lie past the video; it repeats the one before it.
        if (x1 > width_) {
            const int last = width_ - x0;
            luma_[last] = luma_[last - 1], blue_[r][last] = blue_[r][last - 1], red_[r][last] = red_[r][last - 1];
        }
        std::memcpy(into.y(row + r) + x0, luma_.data(), n);
    }
    // Whole vectors again: the means past the band read pixels past it, and are not kept.
    const int blocks = (n / 2 + 7) & ~7;
    chromaMeans(blue_[0].data(), blue_[1].data(), chroma_.data(), blocks);
    std::memcpy(into.cb(row / 2) + x0 / 2, chroma_.data(), n / 2);
    chromaMeans(red_[0].data(), red_[1].data(), chroma_.data(), blocks);
    std::memcpy(into.cr(row / 2) + x0 / 2, chroma_.data(), n / 2);
}

void ComparisonFrameComposer::composeRow(int y, int x0, int x1, const Placement& at, std::uint8_t* out) {
    y = std::min(y, height_ - 1);
    // x0 is even and the frame's width the video's rounded up to even: only the
    // last column may lie past the video, and it repeats the one before it.
    const int n = std::min(x1, width_) - x0;
    if (n <= 0)
        return;
    const std::uint8_t* after = after_.row(y) + 4 * x0;
    const auto w1 = static_cast<std::uint16_t>(at.weight), w0 = static_cast<std::uint16_t>(kOne - at.weight);
    // The overlays' two columns around column x0 + i, in their padded rows, are j0 + i and the next.
    const int j0 = x0 + at.shift + 1;
    auto sampledColumns = [&](const Overlay& o) { // those i where either is inked
        const auto [inkedFrom, inkedTo] = o.inked[y];
        if (inkedTo == 0)
            return std::pair{0, 0};
        const int first = std::clamp(inkedFrom - 1 - j0, 0, n);
        return std::pair{first, std::clamp(inkedTo - j0, first, n)};
    };
    std::fill_n(edgeAlpha_.data(), n, 0);
    std::fill_n(lineAlpha_.data(), n, 0);
    std::fill_n(lineColour_.data(), 4 * n, 0);
    if (y < edge_.height) {
        const auto [first, last] = sampledColumns(edge_);
        sampled(edge_.alphaRow(y) + j0 + first, edgeAlpha_.data() + first, last - first, 1, w0, w1, 15);
    }
    if (y < line_.height) {
        const auto [first, last] = sampledColumns(line_);
        sampled(line_.alphaRow(y) + j0 + first, lineAlpha_.data() + first, last - first, 1, w0, w1, 15);
        sampled(line_.paddedRow(y) + 4 * (j0 + first), lineColour_.data() + 4 * first, 4 * (last - first), 4, w0, w1, 0);
    }
    // The fill is clear before its column, opaque after it; the last row the edge covers only in part.
    const std::uint32_t rowFill =
        y < edge_.height ? static_cast<std::uint32_t>(std::lround(std::clamp(edge_.rowsCovered - y, 0.0, 1.0) * kOne)) : 0;
    const int fillAt = at.fillColumn - x0;
    auto weigh = [&](int from, int to, std::uint16_t fill) {
        if (to > from)
            weighed(edgeAlpha_.data() + from, lineAlpha_.data() + from, after + 4 * from, afterWeight_.data() + from,
                    beforeWeight_.data() + from, to - from, fill);
    };
    weigh(0, std::clamp(fillAt, 0, n), 0);
    if (fillAt >= 0 && fillAt < n)
        weigh(fillAt, fillAt + 1, static_cast<std::uint16_t>((at.fillPart * rowFill) >> 15));
    weigh(std::clamp(fillAt + 1, 0, n), n, static_cast<std::uint16_t>(rowFill));

    blended(lineColour_.data(), after, before_.row(y) + 4 * x0, afterWeight_.data(), beforeWeight_.data(), out + 4 * x0, n);
    if (hasWatermark_)
        marked(watermark_.row(y) + 4 * x0, out + 4 * x0, n);
    if (x1 > width_)
        std::memcpy(out + 4 * width_, out + 4 * (width_ - 1), 4);
}

void ComparisonFrameComposer::composeBand(int row, int x0, int x1, const Placement& at) {
    composeRow(row, x0, x1, at, bandTop_.data());
    composeRow(row + 1, x0, x1, at, bandBottom_.data());
}

void ComparisonFrameComposer::compose(double progress, media::Yuv420Frame& into) {
    if (drawnByRenderer_) {
        auto frame = renderer_.makeFrame(withWatermark_, progress);
        into = media::Yuv420Frame::fromBitmap(drawn(std::max(width_, 1), std::max(height_, 1), frame ? &*frame : nullptr,
                                                    {0, 0, double(width_), double(height_)}));
        return;
    }
    renderer_.center = renderer_.dividerCenter(progress);
    for (RowWeights& weights : weights_) // they were for another place
        weights.run = -1;
    const int w = into.width();
    const double left = renderer_.center.x * scaleX_ - edge_.extent / 2;
    const double fillFrom = left + edge_.extent - 2 * scaleX_;
    const Placement at = place(left);
    // The columns [from, to) of row y that must be blended; the whole row when the
    // overlays end inside it.
    auto band = [&](int y) -> std::pair<int, int> {
        if (y >= height_ || y >= std::max(edge_.height, line_.height))
            return {w, w}; // all after side
        if (y + 1 > edge_.rowsCovered)
            return {0, w};
        const int from = std::min(static_cast<int>(std::floor(left + rowClear_[y])) - 1,
                                  static_cast<int>(std::floor(fillFrom)));
        // The edge shows the before side plainly from `covered` on: where that starts
        // before the fill does, the fill's edge falls on the plain before side.
        const double covered = left + edge_.width - rowCovered_[y];
        int to = static_cast<int>(std::ceil(covered)) + 1;
        if (covered > fillFrom)
            to = std::max(to, static_cast<int>(std::ceil(fillFrom)));
        return {from, to};
    };
    // The frame's bands when this composer wrote it last; unknown, as if all of it were band.
    const int rowPairs = into.height() / 2;
    auto known = std::find_if(written_.begin(), written_.end(), [&](const Written& w) {
        return into.tag() != 0 && w.tag == into.tag() && static_cast<int>(w.bands.size()) == rowPairs;
    });
    if (known == written_.end()) {
        constexpr std::size_t kRemembered = 8; // more than the writer keeps frames in flight
        if (written_.size() < kRemembered)
            known = written_.emplace(written_.end());
        else // the one written longest ago: tags only grow
            known = std::min_element(written_.begin(), written_.end(),
                                     [](const Written& a, const Written& b) { return a.tag < b.tag; });
        known->bands.assign(rowPairs, {0, w});
    }
    for (int row = 0; row < into.height(); row += 2) {
        auto [a0, a1] = band(row);
        auto [b0, b1] = band(row + 1);
        int from = w, to = w;
        if (a0 != w || b0 != w) {
            from = std::clamp(std::min(a0, b0) & ~1, 0, w);
            to = std::clamp((std::max(a1, b1) + 1) & ~1, from, w);
        }
        // Left of the old band the after side is there already, right of it the before side.
        auto& [was0, was1] = known->bands[row / 2];
        into.copyRows(afterSide_, row, was0, from);
        into.copyRows(beforeSide_, row, to, was1);
        auto onMark = [&](int y) {
            if (!hasWatermark_)
                return false;
            const auto [first, last] = markInked_[std::min(y, height_ - 1)];
            return first < to && last > from;
        };
        if (to > from && (throughColour_ || onMark(row) || onMark(row + 1))) {
            composeBand(row, from, to, at);
            into.convertRows(row, bandTop_.data(), bandBottom_.data(), from, to);
        } else if (to > from) {
            blendBand(row, from, to, at, into);
        }
        was0 = from, was1 = to;
    }
    static std::atomic<std::uint64_t> tags{0};
    known->tag = ++tags;
    into.setTag(known->tag);
}

void ComparisonFrameComposer::composeThroughColour(double progress, media::Yuv420Frame& into) {
    throughColour_ = true;
    compose(progress, into);
    throughColour_ = false;
}

} // namespace QuorVestiroCore
