#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/Codec.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "gfx/Path.hpp"
#include "gfx/Text.hpp"

namespace gfx {

class AttributedString;

enum class FillRule { nonZero, evenOdd };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class InterpolationQuality { none, low, medium, high };

enum class BlendMode {
    normal, multiply, screen, overlay, darken, lighten, colorDodge, colorBurn, softLight, hardLight,
    difference, exclusion, hue, saturation, color, luminosity,
    clear, copy, sourceIn, sourceOut, sourceAtop, destinationOver, destinationIn, destinationOut,
    destinationAtop, xorMode, plusLighter,
};

struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;   // 0...1 per colour; empty: spread evenly
};

struct GradientOptions {
    bool drawsBeforeStart = false;
    bool drawsAfterEnd = false;
};

// An SVG document parsed once, drawn at any size.
class SVGDocument {
public:
    static std::expected<SVGDocument, CodecError> fromData(std::span<const std::uint8_t> data);
    static std::expected<SVGDocument, CodecError> fromFile(const std::filesystem::path& path);
    // The document's own size in points (from width/height or the view box).
    Size intrinsicSize() const;
    // Unique for the process's life: names the document in caches.
    std::uint64_t identifier() const;
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// Drawing into a bgra8Premultiplied bitmap (another layout is converted in
// place first). User space is in points, y downwards; `scale` pixels per point.
// Blend modes act only inside what is drawn, as on the platform.
class Canvas {
public:
    explicit Canvas(Bitmap& target, double scale = 1);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Size size() const;      // in points
    double scale() const;

    void saveGState();
    void restoreGState();

    void translateBy(double dx, double dy);
    void scaleBy(double sx, double sy);
    void rotateBy(double radians);
    void concatenate(const AffineTransform& t);
    AffineTransform ctm() const;   // user space to device pixels

    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setMiterLimit(double limit);
    void setLineDash(double phase, std::vector<double> lengths);   // empty: solid
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode);
    void setInterpolationQuality(InterpolationQuality quality);
    void setShouldAntialias(bool antialias);

    void fillPath(const Path& path, FillRule rule = FillRule::nonZero);
    void strokePath(const Path& path);
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void fillEllipse(const Rect& r);
    // Makes the rect transparent whatever the blend mode.
    void clearRect(const Rect& r);
    // Intersects the clip with the path.
    void clip(const Path& path, FillRule rule = FillRule::nonZero);
    void clipToRect(const Rect& r);
    // Intersects the clip with the union of rectangles given in device pixels.
    void clipToDeviceRects(std::span<const Rect> rects);

    // Fills the current clip with the gradient between two points.
    void drawLinearGradient(const Gradient& g, Point start, Point end, GradientOptions options = {});
    void drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                            double endRadius, GradientOptions options = {});

    // The image shown upright (its orientation applied), stretched to the rect.
    void drawImage(const Image& image, const Rect& rect);
    // Text wrapped to the rect's width from its top; see TextStyle.
    void drawText(std::string_view text, const Rect& rect, const TextStyle& style);
    // The same with the string's runs over `style` (font, colour, lines).
    void drawAttributedText(const AttributedString& text, const Rect& rect, const TextStyle& style);
    // The document scaled to fit the rect, keeping its aspect ratio, centred.
    void drawSVG(const SVGDocument& svg, const Rect& rect);

    struct Impl;

private:
    void showText(std::string_view text, const AttributedString* attributed, const Rect& rect, const TextStyle& style);
    std::unique_ptr<Impl> impl_;
};

// Offscreen drawing that yields an image of `size` points at `scale`. An
// opaque renderer starts black and its image has no alpha (what was drawn
// with transparency shows over black).
class ImageRenderer {
public:
    ImageRenderer(Size size, double scale = 1, bool opaque = false);
    Image image(const std::function<void(Canvas&)>& draw) const;
    Size size() const { return size_; }
    double scale() const { return scale_; }
    bool opaque() const { return opaque_; }
    int pixelWidth() const;
    int pixelHeight() const;

private:
    Size size_;
    double scale_;
    bool opaque_;
};

// The document rendered at `size` points and `scale`.
Image renderSVG(const SVGDocument& svg, Size size, double scale = 1);

// Bytes of scaled pictures and icon rasters the calling thread's canvases keep
// between draws.
std::size_t keptDrawingBytes();
// Text layouts the calling thread's canvases made or laid out again to draw text.
std::size_t textLayoutsShaped();

}  // namespace gfx
