#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"

namespace gfx {

// How the pixels of a bitmap lie in memory. Colour components are sRGB; where
// there is alpha, colours are premultiplied by it.
enum class PixelLayout {
    bgra8Premultiplied,       // 32-bit little-endian ARGB (bytes B G R A): the drawing format
    rgba8PremultipliedLast,   // bytes R G B A
    argb8PremultipliedFirst,  // bytes A R G B
    rgb8,                     // bytes R G B, no alpha
    grey8,                    // one byte, no alpha
    rgbaFloat32PremultipliedLast,  // four floats in 0...1
    rgbFloat32,
    greyFloat32,
};

int channelCount(PixelLayout layout);
int bytesPerComponent(PixelLayout layout);
int bytesPerPixel(PixelLayout layout);
bool layoutHasAlpha(PixelLayout layout);
bool isFloatLayout(PixelLayout layout);

// A mutable block of pixels; rows are packed (rowBytes = width × bytes per pixel).
class Bitmap {
public:
    Bitmap() = default;
    // Zero-filled (transparent black).
    Bitmap(int width, int height, PixelLayout layout);
    // Contents left undefined, for producers that write every pixel (saves
    // touching large blocks twice).
    static Bitmap uninitialized(int width, int height, PixelLayout layout);
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;
    // Takes `bytes` as the pixels; nothing when the size does not match.
    static std::optional<Bitmap> fromBytes(int width, int height, PixelLayout layout,
                                           std::vector<std::uint8_t> bytes);
    // Floats per component; the layout must be a float layout.
    static std::optional<Bitmap> fromFloats(int width, int height, PixelLayout layout,
                                            std::span<const float> values);

    bool empty() const { return width_ == 0 || height_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    int channels() const { return channelCount(layout_); }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * bytesPerPixel(layout_); }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* row(int y) { return bytes_.get() + rowBytes() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return bytes_.get() + rowBytes() * static_cast<std::size_t>(y); }
    std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
    std::size_t byteCount() const { return size_; }
    std::span<const float> floats() const;   // empty unless a float layout
    std::span<float> mutableFloats();

    // True when the layout carries alpha and it has not been declared unused.
    bool hasAlpha() const { return layoutHasAlpha(layout_) && !opaque_; }
    // Declares every alpha value 1 (an opaque context's bitmap, a JPEG).
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isOpaque() const { return !hasAlpha(); }

    // The straight colour of one pixel; nothing outside the bitmap.
    std::optional<Color> colorAt(int x, int y) const;
    // Premultiplied components (r, g, b, a) in 0...1; nothing outside the bitmap.
    std::optional<std::array<float, 4>> premultipliedAt(int x, int y) const;
    // Writes a straight colour; false outside the bitmap.
    bool setColor(int x, int y, const Color& color);

    Bitmap converted(PixelLayout layout) const;
    // A copy of the pixels in (x, y, w, h), cut to the bitmap; nothing when that is empty.
    std::optional<Bitmap> cropped(int x, int y, int w, int h) const;

    // Same size, layout and bytes.
    bool operator==(const Bitmap& o) const;

private:
    int width_ = 0, height_ = 0;
    PixelLayout layout_ = PixelLayout::bgra8Premultiplied;
    bool opaque_ = false;
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::size_t size_ = 0;
    std::unique_ptr<std::uint8_t[], Free> bytes_;
};

// The platform's image orientations, in its order. The pixels are stored as
// the camera wrote them; the orientation says how to turn them for display.
enum class Orientation { up, down, left, right, upMirrored, downMirrored, leftMirrored, rightMirrored };

int exifValue(Orientation o);                                 // 1...8
std::optional<Orientation> orientationFromExif(int value);    // nothing outside 1...8
bool swapsSides(Orientation o);                               // left and right, mirrored or not
// The pixel of a w × h bitmap shown at (x, y) of its upright form.
std::pair<int, int> sourcePixelForUpright(Orientation o, int w, int h, int x, int y);

// Immutable pixels shared between copies, with a scale (pixels per point)
// and an orientation.
class Image {
public:
    Image() = default;
    explicit Image(Bitmap bitmap, double scale = 1, Orientation orientation = Orientation::up);
    Image(std::shared_ptr<const Bitmap> bitmap, double scale, Orientation orientation);

    bool empty() const { return !bitmap_ || bitmap_->empty(); }
    explicit operator bool() const { return !empty(); }

    const Bitmap& bitmap() const;
    const std::shared_ptr<const Bitmap>& sharedBitmap() const { return bitmap_; }
    double scale() const { return scale_; }
    Orientation orientation() const { return orientation_; }
    // Size in points, as displayed (sides swapped for left and right).
    Size size() const;
    // Pixel size as displayed.
    int pixelWidth() const;
    int pixelHeight() const;
    bool hasAlpha() const { return bitmap_ && bitmap_->hasAlpha(); }

    Image withScale(double scale) const { return Image(bitmap_, scale, orientation_); }
    Image withOrientation(Orientation o) const { return Image(bitmap_, scale_, o); }
    // True when both share one pixel block.
    bool sharesPixelsWith(const Image& other) const { return bitmap_ && bitmap_ == other.bitmap_; }

private:
    std::shared_ptr<const Bitmap> bitmap_;
    double scale_ = 1;
    Orientation orientation_ = Orientation::up;
};

}  // namespace gfx
