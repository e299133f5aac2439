/*
 * Resizes, crops, converts and layers images, and takes them to and from pixel buffers and PNG.
 * Sizes and rectangles are in points, while bitmaps count pixels (points times scale) and may be
 * stored in an orientation not yet applied. Code that reaches into a bitmap therefore has to
 * convert units and either make the pixels upright or map coordinates back to the stored ones.
 * Layering instead draws on a canvas, where the order of drawing and of setting blend mode and
 * alpha decides the result.
 */
#include "QuorUtils/Images/ImageHelpers.hpp"

#include <algorithm>
#include <cmath>

#include "QuorUtils/Images/Precondition.hpp"
#include "core/AtomicFile.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"

namespace QuorUtils {

namespace {

using gfx::PixelLayout;

bool isGrey(PixelLayout l) {
    return l == PixelLayout::grey8 || l == PixelLayout::greyFloat32;
}

// Values within floating-point noise of a whole number count as that number,
// so that computed rectangles do not grow by a pixel when made integral.
double snapped(double v) {
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-6 ? r : v;
}

gfx::Rect snapped(const gfx::Rect& r) {
    return {snapped(r.origin.x), snapped(r.origin.y), snapped(r.size.width), snapped(r.size.height)};
}

// The image drawn over a canvas of `size` points at `scale`: the pixel
// extent a renderer of that size has, covered by a Lanczos resample of the
// upright pixels.
gfx::Image drawnAt(const gfx::Image& image, gfx::Size size, double scale) {
    // The renderer is asked for the pixel size so that points and scale are turned into pixels by
    // its rule, not by a second one here.
    const gfx::ImageRenderer renderer(size, scale, false);
    const int w = renderer.pixelWidth(), h = renderer.pixelHeight();
    if (w <= 0 || h <= 0)
        return gfx::Image();
    if (image.empty())
        return renderer.image(nullptr);
    gfx::Image out = gfx::uprightResampled(image, w, h);
    return out.withScale(renderer.scale());
}

} // namespace

bool hasAlpha(const gfx::Image& image) {
    return image.hasAlpha();
}

gfx::Image resized(const gfx::Image& image, gfx::Size size, ResizeMode mode, std::optional<double> scale,
                   bool allowUpscaling) {
    if (image.empty())
        return image;
    const gfx::Size now = image.size();
    gfx::Size target = size;
    if (mode != ResizeMode::scaleToFill)
        target = targetSize(mode, now, size);
    // Sizes are compared in points, so a scale passed along with an unchanged size has no effect.
    if (target == now)
        return image;
    if (!allowUpscaling && !(target.width < now.width && target.height < now.height))
        return image;
    return drawnAt(image, target, scale.value_or(image.scale()));
}

gfx::Image resizedAtUnitScale(const gfx::Image& image, gfx::Size size, ResizeMode mode, bool allowUpscaling) {
    return resized(image, size, mode, 1.0, allowUpscaling);
}

std::optional<gfx::Image> cropped(const gfx::Image& image, const gfx::Rect& rect) {
    if (image.empty() || rect.isNull())
        return std::nullopt;
    const double s = image.scale();
    const gfx::Rect shown(0, 0, image.pixelWidth(), image.pixelHeight());
    // Makes negative sides positive first: a width of −10 at x = 30 becomes a width of 10 at x =
    // 20.
    const gfx::Rect r = rect.standardized();
    // Snapping has to come before integral(), which rounds outwards. At scale 2, x from 10.25 to
    // 20.25 is 20.5 to 40.5 in pixels and becomes 20 to 41; the intersection then drops what lies
    // outside the image.
    const gfx::Rect px = snapped(gfx::Rect(r.minX() * s, r.minY() * s, r.width() * s, r.height() * s))
                             .integral()
                             .intersection(shown);
    if (px.isEmpty())
        return std::nullopt;
    // Map two opposite corner pixels of the shown rectangle to the stored bitmap.
    const gfx::Bitmap& b = image.bitmap();
    const auto o = image.orientation();
    const auto [ax, ay] =
        gfx::sourcePixelForUpright(o, b.width(), b.height(), int(px.minX()), int(px.minY()));
    // The maximum edges are exclusive, so the last pixel inside is one less.
    const auto [bx, by] =
        gfx::sourcePixelForUpright(o, b.width(), b.height(), int(px.maxX()) - 1, int(px.maxY()) - 1);
    // A turned or mirrored orientation can swap which corner is smaller, hence min and max, and
    // the + 1 because both corners are included. With a 100×80 bitmap stored upside down, shown
    // pixels (10, 0) and (29, 19) map to (89, 79) and (70, 60), so the cut starts at (70, 60) and
    // is 20×20.
    const int x0 = std::min(ax, bx), y0 = std::min(ay, by);
    auto cut = b.cropped(x0, y0, std::max(ax, bx) - x0 + 1, std::max(ay, by) - y0 + 1);
    if (!cut)
        return std::nullopt;
    // The cut is still in stored order, so it needs the same orientation to be displayed
    // correctly.
    return gfx::Image(std::move(*cut), s, o);
}

gfx::Image normalizedForDrawing(const gfx::Image& image) {
    if (image.empty())
        return image;
    const bool grey = isGrey(image.bitmap().layout());
    // A float colour image that is already up leaves here unchanged; the float conversion below
    // applies to those that had to be turned.
    if (image.orientation() == gfx::Orientation::up && !grey)
        return image;
    gfx::Image up = gfx::upright(image);
    if (grey || gfx::isFloatLayout(up.bitmap().layout()))
        return gfx::Image(up.bitmap().converted(PixelLayout::bgra8Premultiplied), up.scale(),
                          gfx::Orientation::up);
    return up;
}

std::optional<gfx::Image> convertedToSRGB(const gfx::Image& image) {
    // An empty image comes back as an empty image, not as nullopt; no path here gives nullopt.
    if (image.empty())
        return image;
    const PixelLayout l = image.bitmap().layout();
    if (!isGrey(l))
        return image;
    // Keeps the depth: 8-bit grey becomes 8-bit RGB and float grey becomes float RGB.
    const PixelLayout to = l == PixelLayout::grey8 ? PixelLayout::rgb8 : PixelLayout::rgbFloat32;
    return gfx::Image(image.bitmap().converted(to), image.scale(), image.orientation());
}

gfx::Image resizedToShortSide512(const gfx::Image& image) {
    const gfx::Size size = image.size();
    QUOR_PRECONDITION(!image.empty() && size.width > 0 && size.height > 0, "an image with a size is needed");
    const double r = size.width / size.height;
    gfx::Size target;
    gfx::Rect crop;
    if (r > 1) {
        // Landscape: 1000×600 gives W = trunc(853.3) = 853 and an excess of 853 mod 16 = 5, so the
        // crop starts at round(2.5) = 3 and is 848 wide. 2000×800 gives W = 1280, over the limit,
        // so 256 is cut and 1024 stays.
        const double W = std::trunc(512 * r);
        const double excess = W > 1024 ? W - 1024 : std::fmod(W, 16.0);
        target = {W, 512};
        crop = {std::round(excess / 2), 0, W - excess, 512};
    } else {
        // Portrait or square: H keeps its fraction, and the aspectFit resize below rounds it.
        // 600×1000 gives H = 853.33 and an excess of 5.33, so the crop starts at 3 and is 848
        // high; a square has no excess.
        const double H = 512 / r;
        const double excess = H > 1024 ? H - 1024 : std::fmod(H, 16.0);
        target = {512, H};
        crop = {0, std::round(excess / 2), 512, H - excess};
    }
    // The crop rectangle was worked out for the target size, so the resize must come first.
    // Upscaling is allowed because a short side below 512 has to grow.
    const gfx::Image drawn = resized(normalizedForDrawing(image), target, ResizeMode::aspectFit, 1.0, true);
    auto out = cropped(drawn, crop);
    QUOR_PRECONDITION(out.has_value(), "the short-side crop gave no image");
    return *out;
}

std::pair<gfx::Image, gfx::Rect> letterboxed(const gfx::Image& image, std::optional<gfx::Size> canvas) {
    QUOR_PRECONDITION(!image.empty(), "letterboxing an empty image");
    auto box = gfx::letterboxed(image, canvas, gfx::Color::black(), true);
    QUOR_PRECONDITION(box.has_value(), "the canvas is smaller than the image");
    return {std::move(box->image), box->rect};
}

gfx::Image solidColor(const gfx::Color& color, gfx::Size size) {
    return gfx::ImageRenderer(size, 1, true).image([&](gfx::Canvas& c) {
        c.setFillColor(color);
        c.fillRect({0, 0, size.width, size.height});
    });
}

gfx::Image blended(const gfx::Image& image, const gfx::Image& other, gfx::BlendMode mode) {
    const gfx::Size size = image.size();
    const gfx::Rect rect(0, 0, size.width, size.height);
    return gfx::ImageRenderer(size, other.empty() ? image.scale() : other.scale(), false)
        .image([&](gfx::Canvas& c) {
            // The image goes down in normal mode first, so that the requested mode mixes the other
            // image with its pixels and not with a blank canvas.
            c.setBlendMode(gfx::BlendMode::normal);
            c.setAlpha(1);
            c.drawImage(image, rect);
            c.setBlendMode(mode);
            c.drawImage(other, rect);
        });
}

gfx::Image overlaid(const gfx::Image& image, const gfx::Image& base, const gfx::Rect& rect,
                    gfx::BlendMode mode) {
    const gfx::Size size = base.size();
    return gfx::ImageRenderer(size, base.scale(), false).image([&](gfx::Canvas& c) {
        c.drawImage(base, {0, 0, size.width, size.height});
        // Set only after the base is drawn, so the mode governs just the image laid over it. The
        // rectangle is in the base's points.
        c.setBlendMode(mode);
        c.setAlpha(1);
        c.drawImage(image, rect);
    });
}

gfx::Image composited(const gfx::Image& image, const gfx::Image& background, double alpha) {
    const gfx::Size size = image.size();
    const gfx::Rect rect(0, 0, size.width, size.height);
    return gfx::ImageRenderer(size, image.scale(), false).image([&](gfx::Canvas& c) {
        c.drawImage(background, rect);
        c.setBlendMode(gfx::BlendMode::normal);
        // Set after the background is drawn, so only the image on top is faded.
        c.setAlpha(alpha);
        c.drawImage(image, rect);
    });
}

std::optional<gfx::Image> blurredDot(int side, float scale) {
    const gfx::Image dot = gfx::ImageRenderer({50, 50}, scale, false).image([](gfx::Canvas& c) {
        const double diameter = 2 * 15;
        // (50 − 30) / 2 = 10 centres the disc, which spans 10 to 40 on both axes.
        const double origin = (50 - 30) / 2;
        c.setFillColor(gfx::Color::whiteColor());
        c.fillEllipse({origin, origin, diameter, diameter});
    });
    if (dot.empty())
        return std::nullopt;
    // The blur's radius is 5 points of the canvas whatever the scale.
    const double sigma = 5.0 * static_cast<double>(scale);
    gfx::Image soft(gfx::gaussianBlur(dot.bitmap(), sigma), dot.scale(), gfx::Orientation::up);
    // With no scale given, the dot keeps its own: a side of 100 at scale 2 gives 200×200 pixels.
    gfx::Image out = resized(soft, {double(side), double(side)}, ResizeMode::scaleToFill, std::nullopt, true);
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<gfx::Image> imageFromPixelBuffer(const PixelBuffer& pixelBuffer) {
    auto bitmap = bitmapFromPixelBuffer(pixelBuffer);
    if (!bitmap)
        return std::nullopt;
    return gfx::Image(std::move(*bitmap), 1, gfx::Orientation::up);
}

std::optional<PixelBuffer> pixelBuffer(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    return image.bitmap().converted(PixelLayout::argb8PremultipliedFirst);
}

void writePNG(const gfx::Image& image, const std::filesystem::path& path) {
    auto png = gfx::encodePNG(image);
    // A failed encoding returns before the path is touched, so a file already there stays as it
    // was.
    if (!png)
        return;
    (void)core::writeFileAtomically(path, *png);
}

} // namespace QuorUtils
