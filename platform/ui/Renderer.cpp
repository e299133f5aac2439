/*
 * Paints a layer tree into a canvas by recursion. draw() settles whether a layer shows, its
 * appearance and its transition; drawBody() paints the layer itself and calls draw() for its
 * sublayers. A layer that is translucent, shadowed, masked or in transition is first drawn into a
 * bitmap of its own in device pixels and then composited as one. Options are copied at each level,
 * so a change for one layer does not reach its siblings. Shadows are kept between frames in a
 * cache that a mutex guards.
 */
#include "ui/Renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dispatch/Clock.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/LruCache.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {

// The smaller ratio fits the image in, the larger fills the bounds, and both are centred. A 200 by
// 100 image in 100 by 100 bounds becomes 100 by 50 at y = 25 when fitted, and stays 200 by 100 at
// x = -50 when filling. The other gravities keep the image's size, so the result can reach past
// the bounds.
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
    // Starts centred on both axes. A single edge below moves one axis and leaves the other
    // centred; a corner sets both.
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
                  const gfx::Bitmap& backdrop, gfx::Point origin, RedrawScope* scope) {
    gfx::AffineTransform ctm = canvas.ctm();
    // The square root of the determinant gives the scale even under rotation. A blur radius of 20
    // at scale 2 makes a sigma of 20 device pixels and a margin of 60.
    double scaleFactor = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    double sigma = layer.backdropBlurRadius() * scaleFactor / 2;
    // The transform leads to the canvas being drawn, which may be a group's offscreen one; the
    // origin carries the result on to the backdrop's own pixels.
    gfx::Rect device = st.bounds.applying(ctm).offsetBy(origin.x, origin.y).integral();
    // Pixels up to three sigma outside the layer still tint its edge, so they are read too. The
    // clamping below keeps the area inside the backdrop.
    int margin = static_cast<int>(std::ceil(sigma * 3));
    int x0 = std::max(0, static_cast<int>(device.minX()) - margin);
    int y0 = std::max(0, static_cast<int>(device.minY()) - margin);
    int x1 = std::min(backdrop.width(), static_cast<int>(device.maxX()) + margin);
    int y1 = std::min(backdrop.height(), static_cast<int>(device.maxY()) + margin);
    if (x1 <= x0 || y1 <= y0) return;
    auto input = [&] { return backdrop.cropped(x0, y0, x1 - x0, y1 - y0).value_or(gfx::Bitmap()); };
    auto blur = [&](const gfx::Bitmap& region) {
        if (region.empty()) return gfx::Bitmap();
        return sigma > 0.1 ? gfx::gaussianBlur(region, sigma) : region;
    };
    // Stands outside the branches because the image drawn at the end points at these pixels
    // without owning them, so they must outlive that call.
    gfx::Bitmap made;
    const gfx::Bitmap* blurred = &made;
    if (scope) {
        // Nothing of it is renewed: leave the pixels (and any kept blur) alone.
        if (!scope->intersects(device)) return;
        blurred = &scope->backdropBlur(layer, {double(x0), double(y0), double(x1 - x0), double(y1 - y0)}, sigma, input, blur);
    } else {
        made = blur(input());
    }
    if (blurred->empty()) return;
    canvas.saveGState();
    canvas.clip(shape);
    // The clip above was set in layer space. From here on the canvas is in device pixels, the
    // space the blur was made in.
    canvas.concatenate(ctm.inverted());
    // Pixel for pixel: no resampling filter.
    canvas.setInterpolationQuality(gfx::InterpolationQuality::low);
    // The blurred pixels replace the sharp ones inside the shape. Blending would let the sharp
    // ones show wherever the blur is not opaque.
    canvas.setBlendMode(gfx::BlendMode::copy);
    // The image shares the pixels: a kept blur is not copied.
    canvas.drawImage(gfx::Image(std::shared_ptr<const gfx::Bitmap>(std::shared_ptr<void>(), blurred), 1, gfx::Orientation::up),
                     {double(x0) - origin.x, double(y0) - origin.y, double(x1 - x0), double(y1 - y0)});
    canvas.restoreGState();
}

// The device rectangle the layer and its sublayers can cover; `drawn` adds what their
// drawing reaches past their bounds.
gfx::Rect extentOf(const Layer& layer, const LayerState& st, const gfx::AffineTransform& toDevice, bool drawn = false) {
    gfx::Rect r = (drawn ? layer.drawnExtent(st) : st.bounds).applying(toDevice);
    // A layer that clips cannot show its sublayers outside its bounds, so they need no visit.
    if (layer.masksToBounds()) return st.bounds.applying(toDevice);
    for (const auto& sub : layer.sublayers()) {
        LayerState ps = sub->presentation();
        if (ps.hidden) continue;
        r = r.unionWith(extentOf(*sub, ps, ps.toSuperlayer().concatenating(toDevice), drawn));
    }
    return r;
}

void mixHash(std::uint64_t& h, std::uint64_t v) { h = (h ^ v) * 0x100000001b3ull + (h >> 29); }

// What the layer and its sublayers draw, as one number that moves with every change of
// their models or drawing (their versions); 0 while one of them animates.
std::uint64_t versionsOf(const Layer& layer) {
    // A mask is not followed into the number, so a masked layer counts as unknown, just like an
    // animated one.
    if (layer.hasRunningAnimations() || layer.mask()) return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    mixHash(h, layer.identifier());
    mixHash(h, layer.displayVersion());
    for (const auto& sub : layer.sublayers()) {
        const std::uint64_t v = versionsOf(*sub);
        if (v == 0) return 0;
        // The mixing depends on order, so two sublayers that change places give another number.
        mixHash(h, v);
    }
    // Setting the lowest bit keeps a real result from ever being 0, the value for unknown.
    return h | 1;
}

// Paints from back to front: blurred backdrop, background, contents, the layer's and its view's
// own drawing, sublayers, border. The caller has already set the layer's transform; opacity,
// shadow and mask are left to draw().
void drawBody(gfx::Canvas& canvas, const Layer& layer, const LayerState& st, const Renderer::Options& o) {
    gfx::Path shape = shapeOf(st, layer.maskedCorners());
    if (layer.backdropBlurRadius() > 0 && o.backdrop)
        drawBackdrop(canvas, layer, st, shape, *o.backdrop, o.backdropOrigin, o.scope);
    canvas.saveGState();
    if (st.backgroundColor) {
        auto c = st.backgroundColor->resolved(o.appearance);
        if (c.alpha > 0) {
            canvas.setFillColor(c);
            canvas.fillPath(shape);
        }
    }
    // The clip holds for contents and sublayers and ends with the restore before the border, which
    // is therefore neither cut by it nor hidden by them.
    if (layer.masksToBounds()) canvas.clip(shape);
    // The layer named as bare keeps its background and border but shows no contents, drawing or
    // sublayers.
    if (o.bare != &layer) {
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
        // Sorts a copy, so the layer's own order stays as it is. The sort is stable: sublayers
        // with the same zPosition keep their order in the list, later ones on top.
        std::stable_sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a->zPosition() < b->zPosition(); });
        for (const auto& sub : subs) draw(canvas, *sub, o, true);
    }
    canvas.restoreGState();
    if (st.borderWidth > 0) {
        auto c = st.borderColor.resolved(o.appearance);
        if (c.alpha > 0) {
            canvas.saveGState();
            // A stroke lies half on each side of its path, so the path moves in by half the width
            // to keep the border inside the bounds. With width 4 and radius 10 it is inset by 2
            // with radius 8, and the outer edge still curves at 10.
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
    // All four channels are scaled, as the colours are premultiplied by alpha. Adding 127 rounds
    // to the nearest value: 201 under a mask alpha of 128 gives (25728 + 127) / 255 = 101, where
    // plain division would give 100.
    for (int y = 0; y < target.height(); ++y) {
        auto* row = target.row(y);
        const auto* m = mask.row(y);
        for (int x = 0; x < target.width(); ++x) {
            unsigned a = m[x * 4 + 3];
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>((row[x * 4 + c] * a + 127) / 255);
        }
    }
}

// The body's alpha blurred in the shadow colour.
gfx::Bitmap shadowFrom(const gfx::Bitmap& alpha, const gfx::Color& color, double opacity, double sigma) {
    // The input holds one byte of alpha for each pixel. Up to a sigma of 0.3 the blur is skipped
    // and the alpha is used as it is.
    const int w = alpha.width(), h = alpha.height();
    const gfx::Bitmap blurred = sigma > 0.3 ? gfx::gaussianBlur(alpha, sigma) : gfx::Bitmap();
    const gfx::Bitmap& spread = sigma > 0.3 ? blurred : alpha;
    // Each of the 256 alphas in the colour, looked up.
    std::uint32_t shade[256];
    const double k = color.alpha * opacity;
    for (int v = 0; v < 256; ++v) {
        // For opaque black at opacity 0.5, an alpha of 128 gives about 0.251, stored as alpha 64
        // with zero colour. The colour is multiplied by the same alpha, as the premultiplied
        // output needs.
        const double a = std::clamp(v / 255.0 * k, 0.0, 1.0);
        const auto channel = [&](double c) { return std::uint32_t(c * a * 255 + 0.5); };
        // Blue sits in the lowest byte, so on a little-endian machine copying the whole number
        // writes blue, green, red, alpha.
        shade[v] = channel(color.blue) | channel(color.green) << 8 | channel(color.red) << 16 | std::uint32_t(a * 255 + 0.5) << 24;
    }
    gfx::Bitmap out = gfx::Bitmap::uninitialized(w, h, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y) {
        const auto* src = spread.row(y);
        auto* dst = out.row(y);
        for (int x = 0; x < w; ++x) std::memcpy(dst + x * 4, &shade[src[x]], 4);
    }
    return out;
}

// A layer's last shadow and the alpha it was made from. The blur is the costliest part
// of a shadowed group: a whole frame redraws the group, but its alpha rarely changes.
struct KeptShadow {
    gfx::Bitmap alpha;
    gfx::Color color;
    double opacity = 0, sigma = 0;
    std::shared_ptr<const gfx::Bitmap> shadow;
    // The group as it was drawn (see draw()); 0 when unknown.
    std::uint64_t drawing = 0;
};
// Guards both the count and the cache below; entries found in the cache are read and changed only
// while it is held.
std::mutex shadowMutex;
std::size_t shadowCount = 0;
gfx::LruCache<std::uint64_t, KeptShadow>& keptShadows() {
    // Never freed, so no destructor can pull the cache away from a thread still drawing at exit.
    // The limit of 16 << 20 is in bytes, the measure shadowOf() gives as each entry's cost.
    static auto* kept = new gfx::LruCache<std::uint64_t, KeptShadow>(16u << 20);
    return *kept;
}

// The shadow of `body` for `layer`: the kept one when the alpha, colour, opacity and
// blur are the same, compared pixel for pixel.
// Whether `alpha` (grey8) holds the alpha of every pixel of `body`, compared in
// place: a whole frame redraws each shadowed group, and its alpha rarely changes.
bool sameAlpha(const gfx::Bitmap& body, const gfx::Bitmap& alpha) {
    if (body.width() != alpha.width() || body.height() != alpha.height()) return false;
    const int w = body.width();
    for (int y = 0; y < body.height(); ++y) {
        const std::uint8_t* src = body.row(y);
        const std::uint8_t* a = alpha.row(y);
        // Differences gather over a whole row and are tested once at its end, which keeps the
        // inner loop free of branches.
        unsigned differ = 0;
        for (int x = 0; x < w; ++x) differ |= unsigned(src[x * 4 + 3] ^ a[x]);
        if (differ) return false;
    }
    return true;
}

std::shared_ptr<const gfx::Bitmap> shadowOf(const Layer& layer, const gfx::Bitmap& body, const gfx::Color& color,
                                            double opacity, double sigma, std::uint64_t drawing) {
    {
        // The lock is held for the lookup and the comparison, then let go while the shadow is
        // blurred, so that one costly blur does not hold up other threads.
        std::lock_guard lock(shadowMutex);
        if (auto* kept = keptShadows().find(layer.identifier()); kept && kept->color == color &&
                                                                  kept->opacity == opacity && kept->sigma == sigma &&
                                                                  sameAlpha(body, kept->alpha)) {
            // The same alpha can come from a group drawn differently, so the entry takes over the
            // number of this drawing, or 0 when the caller has none.
            kept->drawing = drawing;
            return kept->shadow;
        }
    }
    gfx::Bitmap alpha = gfx::Bitmap::uninitialized(body.width(), body.height(), gfx::PixelLayout::grey8);
    const int w = body.width();
    for (int y = 0; y < body.height(); ++y) {
        const std::uint8_t* src = body.row(y);
        std::uint8_t* dst = alpha.row(y);
        for (int x = 0; x < w; ++x) dst[x] = src[x * 4 + 3];
    }
    auto shadow = std::make_shared<const gfx::Bitmap>(shadowFrom(alpha, color, opacity, sigma));
    const std::size_t cost = alpha.byteCount() + shadow->byteCount() + 64;
    std::lock_guard lock(shadowMutex);
    // Counts shadows actually made, not those found in the cache; shadowsMade() reports it.
    ++shadowCount;
    keptShadows().insert(layer.identifier(), KeptShadow{std::move(alpha), color, opacity, sigma, shadow, drawing}, cost);
    return shadow;
}

// The kept shadow of the group drawn as `drawing` describes, if it is the one to show.
std::shared_ptr<const gfx::Bitmap> keptShadowOf(const Layer& layer, std::uint64_t drawing, const gfx::Color& color,
                                                double opacity, double sigma) {
    // Goes by the drawing number instead of comparing pixels, so the group's body need not exist
    // yet. A number of 0 matches nothing.
    std::lock_guard lock(shadowMutex);
    const auto* kept = keptShadows().find(layer.identifier());
    if (kept && drawing != 0 && kept->drawing == drawing && kept->color == color && kept->opacity == opacity &&
        kept->sigma == sigma)
        return kept->shadow;
    return nullptr;
}

// Push, move-in and reveal: the old picture and the new content slide within
// the layer's shape, drawn opaque; the caller applies the layer's opacity to
// the result. The canvas is in device space; `ctm` maps layer space to it.
void drawSlide(gfx::Canvas& canvas, const Transition& t, const gfx::Image& old, gfx::Bitmap body, const gfx::Rect& region,
               const LayerState& st, unsigned corners, const gfx::AffineTransform& ctm, double progress) {
    // The way the content moves; without a subtype it comes from the left.
    gfx::Size way{1, 0};
    switch (t.subtype.value_or(TransitionSubtype::fromLeft)) {
    case TransitionSubtype::fromLeft: way = {1, 0}; break;
    case TransitionSubtype::fromRight: way = {-1, 0}; break;
    case TransitionSubtype::fromTop: way = {0, 1}; break;
    case TransitionSubtype::fromBottom: way = {0, -1}; break;
    }
    // The shift is a fraction of the layer's width or height. In a push from the left over 200
    // points, at progress 0.25 the new content stands at -150 and the old picture at 50, so their
    // edges meet.
    double span = way.width != 0 ? st.bounds.width() : st.bounds.height();
    auto shift = [&](double fraction) { return gfx::Size{way.width * span * fraction, way.height * span * fraction}; };
    // Where the old picture and the new content stand, in layer space.
    gfx::Size oldShift{}, newShift = shift(progress - 1);
    if (t.type == TransitionType::push) oldShift = shift(progress);
    // In a reveal the new content stands still and the old picture moves off it.
    if (t.type == TransitionType::reveal) {
        oldShift = shift(progress);
        newShift = {};
    }
    // The new content is already in device pixels, so its shift goes through the transform first.
    // The old picture is drawn in layer space with its shift as it is.
    gfx::Size newDevice = ctm.apply(newShift);
    canvas.saveGState();
    canvas.concatenate(ctm);
    canvas.clip(shapeOf(st, corners));
    auto drawOld = [&] { canvas.drawImage(old, st.bounds.offsetBy(oldShift.width, oldShift.height)); };
    // Moves the body into the image, so it may run only once.
    auto drawNew = [&] {
        canvas.saveGState();
        canvas.concatenate(ctm.inverted());
        canvas.drawImage(gfx::Image(std::move(body)), region.offsetBy(newDevice.width, newDevice.height));
        canvas.restoreGState();
    };
    // Moving in covers the old picture; revealing uncovers the new content.
    if (t.type == TransitionType::reveal) {
        drawNew();
        drawOld();
    } else {
        drawOld();
        drawNew();
    }
    canvas.restoreGState();
}

void draw(gfx::Canvas& canvas, const Layer& layer, const Renderer::Options& options, bool ownTransform) {
    LayerState st = layer.presentation();
    // Turning ownOpacity off treats this layer as opaque; the copy of the options below turns it
    // on again for the sublayers.
    if (!options.ownOpacity) st.opacity = 1;
    if (st.hidden || st.opacity <= 0.001 || options.omitted == &layer || layer.isCovered()) return;
    if (options.forCapture && layer.isHiddenFromCapture()) return;
    if (options.scope && !options.scope->reaches(layer)) return;
    Renderer::Options o = options;
    o.ownOpacity = true;
    // A layer that belongs to a view takes the view's light or dark style. One without a view
    // keeps what it was handed from above.
    if (auto* view = layer.delegateView())
        o.appearance = view->effectiveUserInterfaceStyle() == UserInterfaceStyle::dark ? gfx::Appearance::dark
                                                                                          : gfx::Appearance::light;

    canvas.saveGState();
    if (ownTransform) canvas.concatenate(st.toSuperlayer());

    double transitionProgress = 1;
    const auto& transition = layer.transitionSnapshot();
    if (transition) {
        // When the animation has no progress to give, the clock decides: before its start the old
        // picture shows in full (0), otherwise the new content (1).
        double elapsed = Layer::animationTime() - transition->begin;
        auto p = transition->animation->progressAt(elapsed);
        transitionProgress = p ? transition->animation->timed(*p) : (elapsed < 0 ? 0 : 1);
    }
    // Drawn one by one at half opacity, overlapping sublayers would show through each other; as a
    // group they are flattened first and faded once. A plain layer skips the extra bitmap.
    bool group = st.opacity < 0.999 || st.shadowOpacity > 0 || layer.mask() || transitionProgress < 1;
    if (!group) {
        drawBody(canvas, layer, st, o);
        canvas.restoreGState();
        return;
    }

    // Offscreen in device pixels over what the layer can cover, composited as one.
    gfx::AffineTransform ctm = canvas.ctm();
    double scaleFactor = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    double sigma = st.shadowOpacity > 0 ? st.shadowRadius * scaleFactor / 2 : 0;
    gfx::Size offset = st.shadowOpacity > 0 ? ctm.apply(st.shadowOffset) : gfx::Size{};
    // Three sigma take in practically the whole blur, and 2 more pixels leave room for soft edges.
    // A sigma of 4 gives 14.
    double margin = std::ceil(sigma * 3) + 2;
    gfx::Rect canvasRect{0, 0, std::ceil(canvas.size().width * canvas.scale()), std::ceil(canvas.size().height * canvas.scale())};
    gfx::Rect region = extentOf(layer, st, ctm).insetBy(-margin, -margin);
    // Content outside the canvas can still cast its shadow into it, so the canvas is widened
    // before the cut. With a shadow offset of 8 upwards and a margin of 14, content up to 22
    // pixels above or below still counts.
    region = region.intersection(canvasRect.insetBy(-(std::fabs(offset.width) + margin), -(std::fabs(offset.height) + margin)));
    // Antialiasing reaches a little past what the layers draw.
    const double reach = 2 * std::max(1.0, scaleFactor);
    // Where the group's own drawing can reach the canvas. When this is empty, at most its shadow
    // is visible, which the shortcut further down relies on.
    gfx::Rect shown = extentOf(layer, st, ctm, true).insetBy(-reach, -reach).intersection(canvasRect);
    if (o.scope && !(transition && transitionProgress < 1)) {
        // Only what reaches the renewed pixels (a slide moves content from anywhere in the layer).
        gfx::Rect renewed = o.scope->area().offsetBy(-o.backdropOrigin.x, -o.backdropOrigin.y);
        // Widened for the same reason as the canvas: content beside the renewed pixels may cast a
        // shadow on them.
        region = region.intersection(renewed.insetBy(-(std::fabs(offset.width) + margin), -(std::fabs(offset.height) + margin)));
        shown = shown.intersection(renewed);
    }
    if (region.isNull() || region.isEmpty()) {
        canvas.restoreGState();
        return;
    }
    // Whole pixels let the finished bitmap be copied back without resampling.
    region = region.integral();
    int pw = static_cast<int>(region.width()), ph = static_cast<int>(region.height());
    // A group of more than 100 million pixels is not drawn at all, which bounds the memory its
    // bitmaps can take.
    if (pw <= 0 || ph <= 0 || double(pw) * ph > 1e8) {
        canvas.restoreGState();
        return;
    }
    // Makes a canvas on a region-sized bitmap that takes layer coordinates: they go through the
    // transform to device pixels, then the region's corner is moved to 0, 0.
    auto offscreen = [&](gfx::Bitmap& target) {
        auto off = std::make_unique<gfx::Canvas>(target, 1);
        off->translateBy(-region.minX(), -region.minY());
        off->concatenate(ctm);
        return off;
    };
    const gfx::Color shadowColor = st.shadowColor.resolved(o.appearance);
    // Expects the canvas to be in device space already. Shadow and body are drawn separately, so
    // each is given the layer's opacity.
    auto drawShadow = [&](std::shared_ptr<const gfx::Bitmap> shadow) {
        canvas.saveGState();
        canvas.setAlpha(st.opacity);
        canvas.drawImage(gfx::Image(std::move(shadow), 1, gfx::Orientation::up), region.offsetBy(offset.width, offset.height));
        canvas.restoreGState();
    };
    // A group of which only the shadow reaches the pixels drawn (a panel parked below the
    // screen) shows its kept shadow while nothing in it changed, without drawing its body.
    std::uint64_t drawing = 0;
    if (st.shadowOpacity > 0 && !transition && (shown.isNull() || shown.isEmpty())) {
        if (const std::uint64_t versions = versionsOf(layer)) {
            drawing = 0xcbf29ce484222325ull;
            // The translation is taken relative to the region, so a group that moves together with
            // its region keeps its number and its shadow.
            for (double v : {ctm.a, ctm.b, ctm.c, ctm.d, ctm.tx - region.minX(), ctm.ty - region.minY()})
                mixHash(drawing, std::bit_cast<std::uint64_t>(v));
            for (std::uint64_t v : {versions, std::uint64_t(pw), std::uint64_t(ph), std::uint64_t(o.appearance),
                                    Layer::everywhereGeneration()})
                mixHash(drawing, v);
            drawing |= 1;
        }
        // With a number of 0 this finds nothing, and the group is drawn in full.
        if (auto kept = keptShadowOf(layer, drawing, shadowColor, st.shadowOpacity, sigma)) {
            canvas.concatenate(ctm.inverted());
            canvas.setInterpolationQuality(gfx::InterpolationQuality::low);
            drawShadow(std::move(kept));
            canvas.restoreGState();
            return;
        }
    }
    Renderer::Options inner = o;
    // Pixel 0, 0 of the new bitmap lies at the region's corner. Adding it lets a blurred backdrop
    // deeper in the group still find its place in the whole picture.
    inner.backdropOrigin = {o.backdropOrigin.x + region.minX(), o.backdropOrigin.y + region.minY()};
    gfx::Bitmap body(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
    drawBody(*offscreen(body), layer, st, inner);
    if (layer.mask()) {
        gfx::Bitmap mask(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
        Renderer::Options mo = inner;
        // A mask is not shown itself, so being hidden from capture does not count inside it;
        // leaving it out would empty the mask and take the masked content with it.
        mo.forCapture = false;
        draw(*offscreen(mask), *layer.mask(), mo, true);
        applyMask(body, mask);
    }
    canvas.concatenate(ctm.inverted());
    // Pixel for pixel: no resampling filter.
    canvas.setInterpolationQuality(gfx::InterpolationQuality::low);
    // Comes after the mask, so without a shadow path the shadow follows the masked outline. It is
    // drawn before the body and so lies beneath it.
    if (st.shadowOpacity > 0) {
        gfx::Bitmap path;
        if (layer.shadowPath()) {
            path = gfx::Bitmap(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
            auto off = offscreen(path);
            // Just the alpha of this bitmap is used, so the fill colour matters only in being
            // opaque.
            off->setFillColor(gfx::Color::black());
            off->fillPath(*layer.shadowPath());
        }
        drawShadow(shadowOf(layer, layer.shadowPath() ? path : body, shadowColor, st.shadowOpacity, sigma, drawing));
    }
    bool transitioning = transition && transitionProgress < 1;
    // Null when the running animation is not a Transition, which is then shown as a fade.
    const auto* kind = transitioning ? dynamic_cast<const Transition*>(transition->animation.get()) : nullptr;
    if (transitioning) {
        // Old and new are mixed on their own first, so a see-through layer shows
        // neither through the other nor brightens what lies behind it.
        gfx::Bitmap mixed(pw, ph, gfx::PixelLayout::bgra8Premultiplied);
        {
            gfx::Canvas mix(mixed, 1);
            mix.translateBy(-region.minX(), -region.minY());
            mix.setInterpolationQuality(gfx::InterpolationQuality::low);
            if (kind && kind->type != TransitionType::fade) {
                drawSlide(mix, *kind, transition->image, std::move(body), region, st, layer.maskedCorners(), ctm,
                          transitionProgress);
            } else {
                // Old and new add up, so opaque content stays opaque through the fade.
                mix.saveGState();
                mix.concatenate(ctm);
                mix.setAlpha(1 - transitionProgress);
                mix.drawImage(transition->image, st.bounds);
                mix.restoreGState();
                mix.setAlpha(transitionProgress);
                // Adding keeps opaque content opaque: at progress 0.25 the alphas sum to 0.75 +
                // 0.25 = 1. Drawing the new over the old normally would give 0.25 + 0.75 * 0.75,
                // about 0.81, and the background would shine through.
                mix.setBlendMode(gfx::BlendMode::plusLighter);
                mix.drawImage(gfx::Image(std::move(body)), region);
            }
        }
        // The mix takes the body's place at full strength; the layer's opacity is applied once,
        // below.
        body = std::move(mixed);
    }
    canvas.saveGState();
    canvas.setAlpha(st.opacity);
    canvas.drawImage(gfx::Image(std::move(body)), region);
    canvas.restoreGState();
    // Matches the save at the start of draw(). Each early return after that save restores the
    // canvas itself.
    canvas.restoreGState();
}

}  // namespace

void Renderer::render(gfx::Canvas& canvas, const Layer& layer, const Options& options) { draw(canvas, layer, options, true); }

std::size_t Renderer::shadowsMade() {
    std::lock_guard lock(shadowMutex);
    return shadowCount;
}

gfx::Rect Renderer::contentsRect(const gfx::Rect& bounds, gfx::Size image, ContentsGravity gravity) {
    return gravityRect(bounds, image, gravity);
}

// Unlike render(), leaves out the layer's own transform, so the content lands in the layer's own
// coordinates. Sublayers keep theirs.
void Renderer::renderContent(gfx::Canvas& canvas, const Layer& layer, const Options& options) {
    draw(canvas, layer, options, false);
}

gfx::Image Renderer::image(const View& view, double scale, bool forCapture) {
    auto b = view.layer()->presentation().bounds;
    // Less than one pixel in either direction gives an empty image.
    if (b.width() * scale < 1 || b.height() * scale < 1) return {};
    // Used just for its pixel size, so that the bitmap is rounded as any other rendered image is.
    gfx::ImageRenderer sizing(b.size, scale);
    gfx::Bitmap pixels(sizing.pixelWidth(), sizing.pixelHeight(), gfx::PixelLayout::bgra8Premultiplied);
    {
        gfx::Canvas canvas(pixels, scale);
        // Bounds need not start at 0, 0, as in a scrolled view; this brings their corner to the
        // corner of the bitmap.
        canvas.translateBy(-b.origin.x, -b.origin.y);
        Options o;
        o.forCapture = forCapture;
        o.appearance = view.traitCollection().appearance();
        // The backdrop is the very bitmap being drawn, so a blur sees what was painted beneath it
        // so far. The inner block ends the canvas before the pixels are moved into the image.
        o.backdrop = &pixels;
        renderContent(canvas, *view.layer(), o);
    }
    return gfx::Image(std::move(pixels), scale);
}

}  // namespace ui
