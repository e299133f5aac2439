#include "ui/Renderer.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch/Clock.hpp"
#include "gfx/ImageOps.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {

gfx::Rect gravityRect(const gfx::Rect& b, gfx::Size image, ContentsGravity g) {
    double w = image.width, h = image.height;
    switch (g) {
    case ContentsGravity::resize: return b;
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        if (w <= 0 || h <= 0) return b;
        double s = g == ContentsGravity::resizeAspect ? std::min(b.width() / w, b.height() / h)
                                                      : std::max(b.width() / w, b.height() / h);
        return {b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s};
    }
    default: break;
    }
    double x = b.midX() - w / 2, y = b.midY() - h / 2;
    switch (g) {
    case ContentsGravity::top: y = b.minY(); break;
    case ContentsGravity::bottom: y = b.maxY() - h; break;
    case ContentsGravity::left: x = b.minX(); break;
    case ContentsGravity::right: x = b.maxX() - w; break;
    case ContentsGravity::topLeft: x = b.minX(); y = b.minY(); break;
    case ContentsGravity::topRight: x = b.maxX() - w; y = b.minY(); break;
    case ContentsGravity::bottomLeft: x = b.minX(); y = b.maxY() - h; break;
    case ContentsGravity::bottomRight: x = b.maxX() - w; y = b.maxY() - h; break;
    default: break;
    }
    return {x, y, w, h};
}

gfx::Path shapeOf(const LayerState& st, unsigned corners) {
    if (st.cornerRadius > 0) return gfx::Path::roundedRect(st.bounds, st.cornerRadius, corners);
    return gfx::Path::rect(st.bounds);
}

void draw(gfx::Canvas& canvas, const Layer& layer, const Renderer::Options& options, bool ownTransform);

void drawBackdrop(gfx::Canvas& canvas, const Layer& layer, const LayerState& st, const gfx::Path& shape,
                  const gfx::Bitmap& backdrop) {
    gfx::AffineTransform ctm = canvas.ctm();
    double scaleFactor = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    double sigma = layer.backdropBlurRadius() * scaleFactor / 2;
    gfx::Rect device = st.bounds.applying(ctm).integral();
    int margin = static_cast<int>(std::ceil(sigma * 3));
    int x0 = std::max(0, static_cast<int>(device.minX()) - margin);
    int y0 = std::max(0, static_cast<int>(device.minY()) - margin);
    int x1 = std::min(backdrop.width(), static_cast<int>(device.maxX()) + margin);
    int y1 = std::min(backdrop.height(), static_cast<int>(device.maxY()) + margin);
    if (x1 <= x0 || y1 <= y0) return;
    auto region = backdrop.cropped(x0, y0, x1 - x0, y1 - y0);
    if (!region) return;
    gfx::Bitmap blurred = sigma > 0.1 ? gfx::gaussianBlur(*region, sigma) : *region;
    canvas.saveGState();
    canvas.clip(shape);
    canvas.concatenate(ctm.inverted());
    canvas.setBlendMode(gfx::BlendMode::copy);
    canvas.drawImage(gfx::Image(std::move(blurred)), {double(x0), double(y0), double(x1 - x0), double(y1 - y0)});
    canvas.restoreGState();
}

void drawBody(gfx::Canvas& canvas, const Layer& layer, const LayerState& st, const Renderer::Options& o) {
    gfx::Path shape = shapeOf(st, layer.maskedCorners());
    if (layer.backdropBlurRadius() > 0 && o.backdrop) drawBackdrop(canvas, layer, st, shape, *o.backdrop);
    canvas.saveGState();
    if (st.backgroundColor) {
        auto c = st.backgroundColor->resolved(o.appearance);
        if (c.alpha > 0) {
            canvas.setFillColor(c);
            canvas.fillPath(shape);
        }
    }
    if (layer.masksToBounds()) canvas.clip(shape);
    if (!layer.contents().empty()) {
        canvas.drawImage(layer.contents(), gravityRect(st.bounds, layer.contents().size(), layer.contentsGravity()));
    }
    layer.drawContents(canvas, st, o.appearance);
    if (auto* view = layer.delegateView()) {
        canvas.saveGState();
        view->draw(canvas, st.bounds);
        canvas.restoreGState();
    }
    auto subs = layer.sublayers();
    std::stable_sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a->zPosition() < b->zPosition(); });
    for (const auto& sub : subs) draw(canvas, *sub, o, true);
    canvas.restoreGState();
    if (st.borderWidth > 0) {
        auto c = st.borderColor.resolved(o.appearance);
        if (c.alpha > 0) {
            canvas.saveGState();
            double inset = st.borderWidth / 2;
            auto r = st.bounds.insetBy(inset, inset);
            if (!r.isNull()) {
                gfx::Path border = st.cornerRadius > 0
                                       ? gfx::Path::roundedRect(r, std::max(0.0, st.cornerRadius - inset), layer.maskedCorners())
                                       : gfx::Path::rect(r);
                canvas.setStrokeColor(c);
                canvas.setLineWidth(st.borderWidth);
                canvas.strokePath(border);
            }
            canvas.restoreGState();
        }
    }
}

// Scales every pixel of `target` by the alpha of `mask` (same size).
void applyMask(gfx::Bitmap& target, const gfx::Bitmap& mask) {
    for (int y = 0; y < target.height(); ++y) {
        auto* row = target.row(y);
        const auto* m = mask.row(y);
        for (int x = 0; x < target.width(); ++x) {
            unsigned a = m[x * 4 + 3];
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>((row[x * 4 + c] * a + 127) / 255);
        }
    }
}

gfx::Bitmap shadowFrom(const gfx::Bitmap& body, const gfx::Color& color, double opacity, double sigma) {
    gfx::Bitmap out(body.width(), body.height(), gfx::PixelLayout::bgra8Premultiplied);
    double alpha = color.alpha * opacity;
    for (int y = 0; y < body.height(); ++y) {
        const auto* src = body.row(y);
        auto* dst = out.row(y);
        for (int x = 0; x < body.width(); ++x) {
            double a = src[x * 4 + 3] / 255.0 * alpha;
            dst[x * 4 + 0] = static_cast<std::uint8_t>(std::lround(color.blue * a * 255));
            dst[x * 4 + 1] = static_cast<std::uint8_t>(std::lround(color.green * a * 255));
            dst[x * 4 + 2] = static_cast<std::uint8_t>(std::lround(color.red * a * 255));
            dst[x * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    if (sigma > 0.1) return gfx::gaussianBlur(out, sigma);
    return out;
}

void draw(gfx::Canvas& canvas, const Layer& layer, const Renderer::Options& options, bool ownTransform) {
    LayerState st = layer.presentation();
    if (st.hidden || st.opacity <= 0.001) return;
    if (options.forCapture && layer.isHiddenFromCapture()) return;
    Renderer::Options o = options;
    if (auto* view = layer.delegateView()) o.appearance = view->traitCollection().appearance();

    canvas.saveGState();
    if (ownTransform) canvas.concatenate(st.toSuperlayer());

    double transitionProgress = 1;
    const auto& transition = layer.transitionSnapshot();
    if (transition) {
        double elapsed = dispatch::uptime() - transition->begin;
        auto p = transition->animation->progressAt(elapsed);
        transitionProgress = p ? transition->animation->timed(*p) : (elapsed < 0 ? 0 : 1);
    }
    bool group = st.opacity < 0.999 || st.shadowOpacity > 0 || layer.mask() || transitionProgress < 1;
    if (!group) {
        drawBody(canvas, layer, st, o);
        canvas.restoreGState();
        return;
    }

    // Offscreen in device pixels, composited as one.
    gfx::AffineTransform ctm = canvas.ctm();
    int pw = static_cast<int>(std::ceil(canvas.size().width * canvas.scale()));
    int ph = static_cast<int>(std::ceil(canvas.size().height * canvas.scale()));
    if (pw <= 0 || ph <= 0) {
        canvas.restoreGState();
        return;
    }
    gfx::Bitmap body(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
    {
        gfx::Canvas off(body, 1);
        off.concatenate(ctm);
        drawBody(off, layer, st, o);
    }
    if (layer.mask()) {
        gfx::Bitmap mask(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
        {
            gfx::Canvas off(mask, 1);
            off.concatenate(ctm);
            Renderer::Options mo = o;
            mo.forCapture = false;
            draw(off, *layer.mask(), mo, true);
        }
        applyMask(body, mask);
    }
    double scaleFactor = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    canvas.concatenate(ctm.inverted());
    gfx::Rect full{0, 0, double(pw), double(ph)};
    if (st.shadowOpacity > 0) {
        gfx::Bitmap source = body;
        if (layer.shadowPath()) {
            source = gfx::Bitmap(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
            gfx::Canvas off(source, 1);
            off.concatenate(ctm);
            off.setFillColor(gfx::Color::black());
            off.fillPath(*layer.shadowPath());
        }
        auto shadow = shadowFrom(source, st.shadowColor.resolved(o.appearance), st.shadowOpacity,
                                 st.shadowRadius * scaleFactor / 2);
        gfx::Size offset = ctm.apply(st.shadowOffset);
        canvas.saveGState();
        canvas.setAlpha(st.opacity);
        canvas.drawImage(gfx::Image(std::move(shadow)), full.offsetBy(offset.width, offset.height));
        canvas.restoreGState();
    }
    bool dissolving = transition && transitionProgress < 1;
    if (dissolving) {
        // Old and new add up, so opaque content stays opaque through the fade.
        canvas.saveGState();
        canvas.concatenate(ctm);
        canvas.setAlpha(st.opacity * (1 - transitionProgress));
        canvas.drawImage(transition->image, st.bounds);
        canvas.restoreGState();
    }
    canvas.saveGState();
    canvas.setAlpha(st.opacity * transitionProgress);
    if (dissolving) canvas.setBlendMode(gfx::BlendMode::plusLighter);
    canvas.drawImage(gfx::Image(std::move(body)), full);
    canvas.restoreGState();
    canvas.restoreGState();
}

}  // namespace

void Renderer::render(gfx::Canvas& canvas, const Layer& layer, const Options& options) { draw(canvas, layer, options, true); }

void Renderer::renderContent(gfx::Canvas& canvas, const Layer& layer, const Options& options) {
    draw(canvas, layer, options, false);
}

gfx::Image Renderer::image(const View& view, double scale, bool forCapture) {
    auto b = view.layer()->presentation().bounds;
    if (b.width() * scale < 1 || b.height() * scale < 1) return {};
    gfx::ImageRenderer sizing(b.size, scale);
    gfx::Bitmap pixels(sizing.pixelWidth(), sizing.pixelHeight(), gfx::PixelLayout::bgra8Premultiplied);
    {
        gfx::Canvas canvas(pixels, scale);
        canvas.translateBy(-b.origin.x, -b.origin.y);
        Options o;
        o.forCapture = forCapture;
        o.appearance = view.traitCollection().appearance();
        o.backdrop = &pixels;
        renderContent(canvas, *view.layer(), o);
    }
    return gfx::Image(std::move(pixels), scale);
}

}  // namespace ui
