#include "QuorVestiroCore/Video/ComparisonFrameComposer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/Canvas.hpp"

namespace QuorVestiroCore {

namespace {

constexpr auto kBgra = gfx::PixelLayout::bgra8Premultiplied;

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
    bandTop_.resize(4 * static_cast<std::size_t>(afterSide_.width()));
    bandBottom_.resize(bandTop_.size());
}

namespace {
constexpr std::uint32_t kOne = 1u << 16;

// `v` × `weight` / 65536, for products past 32 bits.
inline std::uint32_t scaled(std::uint32_t v, std::uint32_t weight) {
    return static_cast<std::uint32_t>((std::uint64_t(v) * weight) >> 16);
}
} // namespace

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

void ComparisonFrameComposer::composeRow(int y, int x0, int x1, const Placement& at, std::uint8_t* out) const {
    y = std::min(y, height_ - 1);
    const std::uint8_t* after = after_.row(y);
    const std::uint8_t* before = before_.row(y);
    const std::uint8_t* mark = hasWatermark_ ? watermark_.row(y) : nullptr;
    const std::uint8_t* edge = y < edge_.height ? edge_.paddedRow(y) : nullptr;
    const std::uint8_t* line = y < line_.height ? line_.paddedRow(y) : nullptr;
    // The mask: the edge, then the fill; the last row the edge covers only in part.
    const std::uint32_t rowFill =
        edge ? static_cast<std::uint32_t>(std::lround(std::clamp(edge_.rowsCovered - y, 0.0, 1.0) * kOne)) : 0;
    const std::uint32_t w1 = at.weight, w0 = kOne - w1;
    for (int column = x0; column < x1; ++column) {
        const int x = std::min(column, width_ - 1);
        // The overlays' two columns around this one, in their padded rows: j and j + 1.
        const int j = x + at.shift + 1;
        const std::uint8_t* e = edge && j >= 0 && j <= edge_.width ? edge + 4 * j : nullptr;
        const std::uint8_t* l = line && j >= 0 && j <= line_.width ? line + 4 * j : nullptr;
        const std::uint32_t fill =
            scaled(x < at.fillColumn ? 0 : x == at.fillColumn ? at.fillPart : kOne, rowFill);
        const std::uint32_t edgeAlpha = e ? (e[3] * w0 + e[7] * w1) / 255 : 0;
        const std::uint32_t keepAfter = kOne - (fill + scaled(edgeAlpha, kOne - fill));
        const std::uint8_t* a = after + 4 * x;
        const std::uint8_t* b = before + 4 * x;
        const std::uint32_t keepBefore = kOne - a[3] * keepAfter / 255;
        const std::uint32_t keepUnderLine = kOne - (l ? (l[3] * w0 + l[7] * w1) / 255 : 0);
        const std::uint8_t* w = mark ? mark + 4 * x : nullptr;
        const std::uint32_t keepUnderMark = w ? kOne - w[3] * kOne / 255 : kOne;
        for (int c = 0; c < 4; ++c) {
            // Levels × 65536 throughout.
            std::uint32_t v = a[c] * keepAfter + b[c] * keepBefore;
            v = (l ? l[c] * w0 + l[c + 4] * w1 : 0) + scaled(v, keepUnderLine);
            if (w)
                v = w[c] * kOne + scaled(v, keepUnderMark);
            out[4 * column + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v + kOne / 2) >> 16));
        }
    }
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
        const int to = std::max(static_cast<int>(std::ceil(left + edge_.width - rowCovered_[y])) + 1,
                                static_cast<int>(std::ceil(fillFrom)));
        return {from, to};
    };
    for (int row = 0; row < into.height(); row += 2) {
        auto [a0, a1] = band(row);
        auto [b0, b1] = band(row + 1);
        int from = std::min(a0, b0), to = std::max(a1, b1);
        if (a0 == w && b0 == w) {
            into.copyRows(afterSide_, row, 0, w);
            continue;
        }
        from = std::clamp(from & ~1, 0, w);
        to = std::clamp((to + 1) & ~1, from, w);
        into.copyRows(afterSide_, row, 0, from);
        if (to > from) {
            composeBand(row, from, to, at);
            into.convertRows(row, bandTop_.data(), bandBottom_.data(), from, to);
        }
        into.copyRows(beforeSide_, row, to, w);
    }
}

} // namespace QuorVestiroCore
