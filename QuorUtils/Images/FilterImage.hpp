#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorUtils/Images/ResizeMode.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace QuorUtils {

// An image placed in a filter chain's working space: its pixels cover
// `extent()`, one pixel per unit, with y growing upwards (the row at the top
// of the bitmap lies at the extent's maximum y).
class FilterImage {
public:
    FilterImage() = default;
    explicit FilterImage(gfx::Bitmap bitmap, gfx::Point origin = {});
    // The upright pixels of an image at the origin.
    static FilterImage fromImage(const gfx::Image& image);

    bool empty() const { return !bitmap_ || bitmap_->empty(); }
    const gfx::Bitmap& bitmap() const;
    gfx::Point origin() const { return origin_; }
    gfx::Rect extent() const;

    // The pixels inside `rect`, cut to whole pixels; empty when it misses the extent.
    FilterImage cropped(const gfx::Rect& rect) const;

private:
    friend FilterImage translated(const FilterImage& image, double x, double y);
    FilterImage(std::shared_ptr<const gfx::Bitmap> bitmap, gfx::Point origin)
        : bitmap_(std::move(bitmap)), origin_(origin) {}
    std::shared_ptr<const gfx::Bitmap> bitmap_;
    gfx::Point origin_;
};

// Render formats of filter output.
enum class FilterFormat {
    RGBA8, // premultiplied RGBA of 8 bits, RGB working space
    L8,    // grey of 8 bits, grey working space
    Lf,    // grey floats, grey working space
};

// The extent rendered into a bitmap of that format; nothing for an empty image.
std::optional<gfx::Bitmap> cgImage(const FilterImage& image, FilterFormat format);
// Lanczos resize to ResizeMode's target size; the image itself when that is
// its size, or when it would grow and upscaling is not allowed.
FilterImage resized(const FilterImage& image, gfx::Size size, ResizeMode mode, bool allowUpscaling);
// Centred on a black canvas (default: a square of the longer side) at
// x = floor((cw − w) / 2), y = floor((ch − h) / 2), y counted upwards; where
// the image is transparent the canvas is too. The canvas must not be smaller
// than the image. Gives the canvas and where the image sits in it.
std::pair<FilterImage, gfx::Rect> letterboxed(const FilterImage& image,
                                              std::optional<gfx::Size> canvas = std::nullopt);
// Gaussian blur of standard deviation `radius` over edges clamped to the
// extent, cut back to the extent.
FilterImage blurred(const FilterImage& image, double radius);
// Cropped to the rectangle, then moved so the extent starts at (0, 0).
FilterImage croppedToOrigin(const FilterImage& image, const gfx::Rect& rect);
FilterImage movedToOrigin(const FilterImage& image);
FilterImage translated(const FilterImage& image, double x, double y);

struct KernelError {
    enum class Code { unavailable };
    Code code = Code::unavailable;
    std::string message;
};

// A GPU image kernel from the application's compiled shader library.
class Kernel {
public:
    enum class Kind { general, color, warp };
    // This platform has no GPU shader library, so loading always reports
    // that kernels are unavailable.
    static std::expected<Kernel, KernelError> fromDefaultLibrary(std::string_view functionName,
                                                                 Kind kind = Kind::general);
    const std::string& functionName() const { return functionName_; }
    Kind kind() const { return kind_; }

private:
    Kernel() = default;
    std::string functionName_;
    Kind kind_ = Kind::general;
};

} // namespace QuorUtils
