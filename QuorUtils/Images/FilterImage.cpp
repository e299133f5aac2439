/*
 * Places pixels in a working space with y growing upwards and derives cropped, resized, blurred,
 * framed or moved images from them. The bitmap sits behind a shared pointer to const, so a move
 * only changes the origin, while work on pixels builds another bitmap. Bitmap rows count from the
 * top, so code that turns a y range into rows has to flip it with the bitmap's height. Empty
 * images pass through or give an empty result, except in letterboxed, which stops the program.
 */
#include "QuorUtils/Images/FilterImage.hpp"

#include <cmath>
#include <cstring>

#include "QuorUtils/Images/Precondition.hpp"
#include "gfx/ImageOps.hpp"

namespace QuorUtils {

namespace {
// The static object lets bitmap() hand out a reference that stays valid even when an image holds
// no bitmap.
const gfx::Bitmap& emptyBitmap() {
    static const gfx::Bitmap empty;
    return empty;
}
} // namespace

FilterImage::FilterImage(gfx::Bitmap bitmap, gfx::Point origin)
    : bitmap_(std::make_shared<const gfx::Bitmap>(std::move(bitmap))), origin_(origin) {}

FilterImage FilterImage::fromImage(const gfx::Image& image) {
    if (image.empty())
        return {};
    // A FilterImage stores no orientation, so it has to be applied to the pixels here.
    return FilterImage(gfx::upright(image).sharedBitmap(), {});
}

const gfx::Bitmap& FilterImage::bitmap() const {
    return bitmap_ ? *bitmap_ : emptyBitmap();
}

gfx::Rect FilterImage::extent() const {
    if (empty())
        return gfx::Rect::zero();
    return {origin_.x, origin_.y, double(bitmap_->width()), double(bitmap_->height())};
}

FilterImage FilterImage::cropped(const gfx::Rect& rect) const {
    if (empty())
        return {};
    const gfx::Rect e = extent();
    gfx::Rect r = rect.intersection(e);
    if (r.isEmpty())
        return {};
    // Whole pixels of the bitmap, counted from the extent's origin.
    const double x0 = std::floor(r.minX() - e.minX() + 1e-9), x1 = std::ceil(r.maxX() - e.minX() - 1e-9);
    // On both axes the 1e-9 slack keeps floating-point noise from adding a pixel: a minimum of
    // 2.9999999999 floors to 3, not 2, and a maximum of 5.0000000001 is rounded up to 5, not 6.
    const double y0 = std::floor(r.minY() - e.minY() + 1e-9), y1 = std::ceil(r.maxY() - e.minY() - 1e-9);
    const int w = int(x1 - x0), h = int(y1 - y0);
    if (w <= 0 || h <= 0)
        return {};
    // The highest y is the first row to keep: in a bitmap 100 high, y from 10 to 30 gives top 70
    // and 20 rows.
    const int top = bitmap_->height() - int(y1);
    auto b = bitmap_->cropped(int(x0), top, w, h);
    if (!b)
        return {};
    // The origin is that of the whole pixels taken, which can lie before the rectangle's own
    // corner, so the pixels keep their place in the space.
    return FilterImage(std::move(*b), {e.minX() + x0, e.minY() + y0});
}

std::optional<gfx::Bitmap> cgImage(const FilterImage& image, FilterFormat format) {
    if (image.empty())
        return std::nullopt;
    switch (format) {
    case FilterFormat::RGBA8:
        return image.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    case FilterFormat::L8:
        return image.bitmap().converted(gfx::PixelLayout::grey8);
    case FilterFormat::Lf:
        return image.bitmap().converted(gfx::PixelLayout::greyFloat32);
    }
    return std::nullopt;
}

FilterImage resized(const FilterImage& image, gfx::Size size, ResizeMode mode, bool allowUpscaling) {
    if (image.empty())
        return image;
    const gfx::Rect e = image.extent();
    const gfx::Size now{e.width(), e.height()};
    const gfx::Size target = targetSize(mode, now, size);
    if (target == now)
        return image;
    // One side that stays equal or grows is enough to keep the image as it is; both must shrink to
    // get past this.
    if (!allowUpscaling && (target.width >= now.width || target.height >= now.height))
        return image;
    const int w = int(std::lround(target.width)), h = int(std::lround(target.height));
    // Rounding can bring a thin image down to nothing: 1000×1 fitted into 100×100 has a target
    // height of round(0.1) = 0 and stops here.
    QUOR_PRECONDITION(w > 0 && h > 0, "the Lanczos resize gives no output");
    gfx::Bitmap out = gfx::resampled(image.bitmap(), w, h);
    // The origin scales by the same ratios as the sides, so the whole extent scales about (0, 0):
    // halving the width moves an origin at x = 40 to 20.
    return FilterImage(std::move(out),
                       {e.minX() * target.width / now.width, e.minY() * target.height / now.height});
}

std::pair<FilterImage, gfx::Rect> letterboxed(const FilterImage& image, std::optional<gfx::Size> canvas) {
    QUOR_PRECONDITION(!image.empty(), "letterboxing an empty image");
    const gfx::Bitmap& src = image.bitmap();
    const double w = src.width(), h = src.height();
    const gfx::Size c = canvas.value_or(gfx::Size{std::max(w, h), std::max(w, h)});
    QUOR_PRECONDITION(c.width >= w && c.height >= h, "the canvas is smaller than the image");
    const int cw = int(std::ceil(c.width)), ch = int(std::ceil(c.height));
    const double x = std::floor((c.width - w) / 2), y = std::floor((c.height - h) / 2);
    gfx::Bitmap out(cw, ch, gfx::PixelLayout::bgra8Premultiplied);
    // Alpha is the fourth byte of a BGRA pixel, hence the start at 3 and the step of 4.
    for (std::size_t i = 3; i < out.byteCount(); i += 4)
        out.data()[i] = 255;
    // The hole takes the image's pixels as they are, transparency included.
    const gfx::Bitmap pixels = src.converted(gfx::PixelLayout::bgra8Premultiplied);
    // Turns the upward y into a row from the top. For a 100×61 image on a 100×100 canvas, y is
    // floor(19.5) = 19 and top is 100 − 19 − 61 = 20, so the odd row of margin lies above the
    // image.
    const int left = int(x), top = ch - int(y) - src.height();
    for (int row = 0; row < src.height(); ++row)
        std::memcpy(out.row(top + row) + std::size_t(left) * 4, pixels.row(row), pixels.rowBytes());
    return {FilterImage(std::move(out)), gfx::Rect(x, y, w, h)};
}

FilterImage blurred(const FilterImage& image, double radius) {
    if (image.empty())
        return image;
    return FilterImage(gfx::gaussianBlur(image.bitmap(), radius), image.origin());
}

FilterImage croppedToOrigin(const FilterImage& image, const gfx::Rect& rect) {
    const FilterImage c = image.cropped(rect);
    const gfx::Point o = c.origin();
    if (o.x == 0 && o.y == 0)
        return c;
    // The shift comes from the crop's own origin, not from the rectangle's, because cropping may
    // start on an earlier whole pixel: a crop asked for at x = 10.5 starts at 10.
    return translated(c, -o.x, -o.y);
}

FilterImage movedToOrigin(const FilterImage& image) {
    const gfx::Point o = image.origin();
    if (o.x == 0 && o.y == 0)
        return image;
    return translated(image, -o.x, -o.y);
}

FilterImage translated(const FilterImage& image, double x, double y) {
    if (x == 0 && y == 0)
        return image;
    if (image.empty())
        return image;
    // Uses the private constructor to share the bitmap, so no pixels are copied.
    return FilterImage(image.bitmap_, {image.origin_.x + x, image.origin_.y + y});
}

// The function name only goes into the message, and the kind has no effect.
std::expected<Kernel, KernelError> Kernel::fromDefaultLibrary(std::string_view functionName, Kind) {
    return std::unexpected(KernelError{KernelError::Code::unavailable,
                                       "GPU kernels are not available on this platform (function " +
                                           std::string(functionName) + ")"});
}

} // namespace QuorUtils
