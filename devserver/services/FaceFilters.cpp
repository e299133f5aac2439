/*
 * Recolours faces in pictures with simple per-pixel operations and draws sample icons of the
 * result. faceFilterOperation() turns an id into a function on one pixel, and applyWithinFace()
 * runs it over the face's box, blending by the elliptical weight from faceMaskWeight().
 * faceFilterIcon() uses the same path on a small drawn head, so an icon shows the very operation a
 * picture would get. Nothing here keeps state between calls.
 */
#include "devserver/services/FaceFilters.hpp"

#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "gfx/Image.hpp"

#include <algorithm>
#include <cmath>

namespace devserver {

namespace {

// Clamps before rounding, so sums beyond the byte range stick at 0 or 255 and do not wrap round.
std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Inside this share of the ellipse's radius the filter is whole; beyond it,
// it fades smoothly to nothing at the rim.
constexpr double kWholeWithin = 0.7;

}  // namespace

// The channels are references that the operation overwrites, so formulas mixing all three must be
// computed before the first assignment.
std::optional<PixelOp> faceFilterOperation(const std::string& filterId) {
    if (filterId == "grey")
        return PixelOp([](auto& r, auto& g, auto& b) {
            // The three weights add up to 1, so a grey pixel keeps its value.
            auto y = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
            r = g = b = y;
        });
    if (filterId == "sepia" || filterId == "sepia-light") {
        // The light variant goes half the way from the original colour to full sepia.
        double amount = filterId == "sepia" ? 1.0 : 0.5;
        return PixelOp([amount](auto& r, auto& g, auto& b) {
            // White (255, 255, 255) has a blue target of 0.937 * 255 = 238.9, so full sepia gives
            // 239 and the light one 247; red and green exceed the range and stay at 255.
            double sr = 0.393 * r + 0.769 * g + 0.189 * b;
            double sg = 0.349 * r + 0.686 * g + 0.168 * b;
            double sb = 0.272 * r + 0.534 * g + 0.131 * b;
            r = clampByte(r + (sr - r) * amount);
            g = clampByte(g + (sg - g) * amount);
            b = clampByte(b + (sb - b) * amount);
        });
    }
    if (filterId == "invert")
        return PixelOp([](auto& r, auto& g, auto& b) {
            r = 255 - r;
            g = 255 - g;
            b = 255 - b;
        });
    if (filterId == "bright" || filterId == "bright-soft" || filterId == "dark") {
        double shift = filterId == "bright" ? 60 : filterId == "bright-soft" ? 30 : -60;
        return PixelOp([shift](auto& r, auto& g, auto& b) {
            r = clampByte(r + shift);
            g = clampByte(g + shift);
            b = clampByte(b + shift);
        });
    }
    if (filterId == "noir")
        return PixelOp([](auto& r, auto& g, auto& b) {
            auto y = 0.299 * r + 0.587 * g + 0.114 * b;
            // Stretches brightness around 128: 200 becomes 72 * 1.6 + 128 = 243, and 50 becomes 3.
            // Values of 48 or less turn black.
            r = g = b = clampByte((y - 128) * 1.6 + 128);
        });
    if (filterId == "warm" || filterId == "cool") {
        double shift = filterId == "warm" ? 40 : -40;
        return PixelOp([shift](auto& r, auto& g, auto& b) {
            // Red and blue move in opposite directions and green stays, so "cool" is the same step
            // with its sign reversed.
            r = clampByte(r + shift);
            b = clampByte(b - shift);
        });
    }
    return std::nullopt;
}

double faceMaskWeight(const FaceRegion& face, int pictureWidth, int pictureHeight, double x, double y) {
    const double rx = face.width * pictureWidth / 2, ry = face.height * pictureHeight / 2;
    // An empty or negative box gets no filter, and the divisions below need both radii above zero.
    if (rx <= 0 || ry <= 0)
        return 0;
    // Distances are measured in radii from the ellipse's centre, so the rim lies at d = 1 whatever
    // the box's shape.
    const double dx = (x - (face.left * pictureWidth + rx)) / rx, dy = (y - (face.top * pictureHeight + ry)) / ry;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d >= 1)
        return 0;
    if (d <= kWholeWithin)
        return 1;
    // s runs from 1 at the edge of the whole part to 0 at the rim, and the cubic flattens the
    // curve at both ends so no ring shows. At d = 0.85, s is 0.5 and so is the weight.
    const double s = (1 - d) / (1 - kWholeWithin);
    return s * s * (3 - 2 * s);
}

void applyWithinFace(gfx::Bitmap& rgba, const FaceRegion& face, const PixelOp& op) {
    const int w = rgba.width(), h = rgba.height();
    // Rounds the box outwards, then clamps it to the picture, so a face partly outside is filtered
    // where it is visible and no row or pixel beyond the bitmap is touched.
    const int x0 = std::clamp(static_cast<int>(std::floor(face.left * w)), 0, w);
    const int y0 = std::clamp(static_cast<int>(std::floor(face.top * h)), 0, h);
    const int x1 = std::clamp(static_cast<int>(std::ceil((face.left + face.width) * w)), 0, w);
    const int y1 = std::clamp(static_cast<int>(std::ceil((face.top + face.height) * h)), 0, h);
    for (int y = y0; y < y1; ++y) {
        auto* row = rgba.row(y);
        for (int x = x0; x < x1; ++x) {
            // The half offsets sample the mask at the pixel's centre.
            const double weight = faceMaskWeight(face, w, h, x + 0.5, y + 0.5);
            if (weight <= 0)
                continue;
            auto* p = row + x * 4;
            // The operation works on copies, because the blend below still needs the original
            // bytes. With 100 in the picture, 200 from the operation and weight 0.5, the result is
            // 150. The fourth byte is left alone.
            std::uint8_t r = p[0], g = p[1], b = p[2];
            op(r, g, b);
            p[0] = clampByte(p[0] + (r - p[0]) * weight);
            p[1] = clampByte(p[1] + (g - p[1]) * weight);
            p[2] = clampByte(p[2] + (b - p[2]) * weight);
        }
    }
}

std::optional<std::string> faceFilterIcon(const std::string& gender, const std::optional<std::string>& filterId) {
    if (gender != "female" && gender != "male")
        return std::nullopt;
    std::optional<PixelOp> op;
    // Assigns and tests in one step: an unknown id ends here, while an absent one leaves `op`
    // empty and the face unfiltered.
    if (filterId && !(op = faceFilterOperation(*filterId)))
        return std::nullopt;
    constexpr int side = 96;
    const bool female = gender == "female";
    gfx::Bitmap bitmap(side, side, gfx::PixelLayout::bgra8Premultiplied);
    const gfx::Rect faceRect{30, 24, 36, 44};
    {
        gfx::Canvas canvas(bitmap, 1);
        canvas.setFillColor({0.86, 0.88, 0.93, 1});
        // The background covers the whole square, so later shapes always lie on opaque pixels.
        canvas.fillRect({0, 0, side, side});
        const gfx::Color hair = female ? gfx::Color{0.36, 0.2, 0.12, 1} : gfx::Color{0.18, 0.14, 0.12, 1};
        canvas.setFillColor(hair);
        if (female) {
            // Shapes are painted back to front: hair, shoulders, neck, face, then eyes and mouth.
            // Changing the order would hide parts of the head.
            canvas.fillEllipse({22, 14, 52, 58});
            canvas.fillRect({22, 44, 52, 36});
        } else {
            canvas.fillEllipse({28, 16, 40, 30});
        }
        canvas.setFillColor({0.3, 0.42, 0.62, 1});
        canvas.fillEllipse({14, 74, 68, 44});
        canvas.setFillColor({0.93, 0.74, 0.6, 1});
        canvas.fillRect({42, 62, 12, 14});
        canvas.fillEllipse(faceRect);
        canvas.setFillColor({0.2, 0.14, 0.12, 1});
        canvas.fillEllipse({39, 42, 5, 5});
        canvas.fillEllipse({52, 42, 5, 5});
        canvas.setFillColor({0.8, 0.32, 0.36, 1});
        canvas.fillEllipse({42, 56, 12, 4});
    }
    // The mask code reads bytes in R, G, B, A order, while the canvas drew in BGRA.
    auto rgba = bitmap.converted(gfx::PixelLayout::rgba8PremultipliedLast);
    if (op) {
        // The mask's whole part covers the drawn face; its rim fades into the hair.
        const double grow = 1 / kWholeWithin;
        const double w = faceRect.width() * grow, h = faceRect.height() * grow;
        applyWithinFace(rgba, {(faceRect.midX() - w / 2) / side, (faceRect.midY() - h / 2) / side, w / side, h / side}, *op);
    }
    rgba.setOpaque(true);
    auto png = gfx::encodePNG(gfx::Image(std::move(rgba)));
    if (!png)
        return std::nullopt;
    return std::string(png->begin(), png->end());
}

}  // namespace devserver
