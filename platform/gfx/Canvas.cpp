// Drawing over cairo, text over pango, SVG over librsvg. Nothing of these
// libraries leaves this file.
#include "gfx/Canvas.hpp"
#include "gfx/DrawingCounts.hpp"
#include "gfx/FontLoading.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "dispatch/DispatchQueue.hpp"
#include "gfx/AttributedString.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/LruCache.hpp"
#include "gfx/RuntimeModule.hpp"

namespace gfx {

namespace {

cairo_operator_t cairoOperator(BlendMode m) {
    switch (m) {
    case BlendMode::normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::colorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::colorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::softLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::hardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::sourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::sourceOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::sourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::destinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::destinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::destinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::destinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::xorMode: return CAIRO_OPERATOR_XOR;
    case BlendMode::plusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

cairo_filter_t cairoFilter(InterpolationQuality q) {
    switch (q) {
    case InterpolationQuality::none: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::low: return CAIRO_FILTER_BILINEAR;
    case InterpolationQuality::medium: return CAIRO_FILTER_GOOD;
    case InterpolationQuality::high: return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_GOOD;
}

void appendPath(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& e : path.elements()) {
        switch (e.op) {
        case Path::Op::move: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Op::line: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Op::curve:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        case Path::Op::close: cairo_close_path(cr); break;
        }
    }
}

void addStops(cairo_pattern_t* p, const Gradient& g) {
    const std::size_t n = g.colors.size();
    for (std::size_t i = 0; i < n; ++i) {
        double at = i < g.locations.size() ? g.locations[i] : (n > 1 ? double(i) / double(n - 1) : 0.0);
        const Color& c = g.colors[i];
        cairo_pattern_add_color_stop_rgba(p, at, c.red, c.green, c.blue, c.alpha);
    }
}

// A cairo surface over a bitmap's pixels (no copy); the bitmap must outlive it.
cairo_surface_t* surfaceOver(const Bitmap& b) {
    return cairo_image_surface_create_for_data(const_cast<unsigned char*>(b.data()),
                                               b.isOpaque() ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, b.width(),
                                               b.height(), int(b.rowBytes()));
}

cairo_font_options_t* textFontOptions() {
    // Unhinted metrics keep measurements independent of the drawing scale.
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    return o;
}

bool truncates(LineBreakMode m) {
    return m == LineBreakMode::byTruncatingHead || m == LineBreakMode::byTruncatingTail ||
           m == LineBreakMode::byTruncatingMiddle;
}

// Configures a layout for the text and style. A finite `height` limits the
// lines of a truncating style to those that fit.
void configureLayout(PangoLayout* layout, std::string_view text, const TextStyle& style, double width, double height) {
    cairo_font_options_t* options = textFontOptions();
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);

    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.font.family.c_str());
    pango_font_description_set_absolute_size(font, style.font.size * PANGO_SCALE);
    pango_font_description_set_weight(font, PangoWeight(std::clamp(style.font.weight, 100, 1000)));
    pango_font_description_set_style(font, style.font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);

    // Text from outside may be malformed; pango would cut it at the first bad byte.
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    if (std::isfinite(width) && width > 0) pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, style.lineBreak == LineBreakMode::byCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    pango_layout_set_spacing(layout, int(style.lineSpacing * PANGO_SCALE));

    const bool rtl = pango_layout_get_direction(layout, 0) == PANGO_DIRECTION_RTL;
    // With automatic direction pango mirrors the alignment of right-to-left
    // paragraphs, which is what "natural" means; explicit sides undo that.
    PangoAlignment align = PANGO_ALIGN_LEFT;
    switch (style.alignment) {
    case TextAlignment::natural: align = PANGO_ALIGN_LEFT; break;
    case TextAlignment::left: align = rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT; break;
    case TextAlignment::right: align = rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT; break;
    case TextAlignment::center: align = PANGO_ALIGN_CENTER; break;
    case TextAlignment::justified: align = PANGO_ALIGN_LEFT; pango_layout_set_justify(layout, TRUE); break;
    }
    pango_layout_set_alignment(layout, align);

    if (truncates(style.lineBreak)) {
        pango_layout_set_ellipsize(layout, style.lineBreak == LineBreakMode::byTruncatingHead     ? PANGO_ELLIPSIZE_START
                                           : style.lineBreak == LineBreakMode::byTruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                                  : PANGO_ELLIPSIZE_END);
        if (style.maxLines > 0) pango_layout_set_height(layout, -style.maxLines);
        else if (std::isfinite(height) && height > 0) pango_layout_set_height(layout, int(height * PANGO_SCALE));
    }
}

// Logical size of the first `maxLines` lines (all when 0), in points.
Size layoutSize(PangoLayout* layout, int maxLines) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int lines = 0;
    double width = 0, bottom = 0;
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        width = std::max(width, double(logical.width) / PANGO_SCALE);
        bottom = double(logical.y + logical.height) / PANGO_SCALE;
        ++lines;
    } while ((maxLines <= 0 || lines < maxLines) && pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return {width, bottom};
}

// Pango attributes of the runs; offsets are the string's bytes (valid UTF-8 keeps them).
void applyRuns(PangoLayout* layout, const AttributedString& text) {
    PangoAttrList* list = pango_attr_list_new();
    for (const auto& run : text.runs()) {
        auto add = [&](PangoAttribute* a) {
            a->start_index = guint(run.begin);
            a->end_index = guint(run.end);
            pango_attr_list_insert(list, a);
        };
        const TextAttributes& at = run.attributes;
        if (at.font) {
            PangoFontDescription* d = pango_font_description_new();
            pango_font_description_set_family(d, at.font->family.c_str());
            pango_font_description_set_absolute_size(d, at.font->size * PANGO_SCALE);
            pango_font_description_set_weight(d, PangoWeight(std::clamp(at.font->weight, 100, 1000)));
            pango_font_description_set_style(d, at.font->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
            add(pango_attr_font_desc_new(d));
            pango_font_description_free(d);
        }
        if (at.foregroundColor) {
            const Color& c = *at.foregroundColor;
            auto ch = [](double v) { return guint16(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
            add(pango_attr_foreground_new(ch(c.red), ch(c.green), ch(c.blue)));
            if (c.alpha < 1) add(pango_attr_foreground_alpha_new(ch(c.alpha)));
        }
        if (at.underlineStyle && *at.underlineStyle != 0) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (at.strikethroughStyle && *at.strikethroughStyle != 0) add(pango_attr_strikethrough_new(TRUE));
    }
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
}

// What decides a layout: the text, its runs and the style's shaping parts
// (not the colour, which is the source it is shown with), and the box.
std::string layoutKey(std::string_view text, const AttributedString* attributed, const TextStyle& style, double width,
                      double height) {
    std::string key;
    auto number = [&](double v) {
        auto bits = std::bit_cast<std::uint64_t>(v);
        key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    };
    auto font = [&](const Font& f) {
        key += f.family;
        key += '\0';
        number(f.size);
        number(f.weight);
        number(f.italic);
    };
    font(style.font);
    number(double(style.alignment));
    number(double(style.lineBreak));
    number(style.maxLines);
    number(style.lineSpacing);
    number(width);
    number(height);
    if (attributed) {
        for (const auto& run : attributed->runs()) {
            const TextAttributes& at = run.attributes;
            number(double(run.begin));
            number(double(run.end));
            if (at.font) font(*at.font);
            if (at.foregroundColor) {
                number(at.foregroundColor->red), number(at.foregroundColor->green);
                number(at.foregroundColor->blue), number(at.foregroundColor->alpha);
            }
            number(at.underlineStyle.value_or(-1));
            number(at.strikethroughStyle.value_or(-1));
        }
    }
    key += '\1';
    key.append(text);
    return key;
}

struct LayoutRelease {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutRelease>;

// Layouts and sizes kept between draws and measurements: shaping text costs far
// more than showing it. Per thread, as pango objects are not shared.
LruCache<std::string, LayoutPtr>& keptLayouts() {
    thread_local LruCache<std::string, LayoutPtr> cache(256);
    return cache;
}
// Layouts made or laid out again by the calling thread's drawings.
thread_local std::size_t layoutsShaped = 0;
LruCache<std::string, Size>& keptSizes() {
    thread_local LruCache<std::string, Size> cache(2048);
    return cache;
}

// Fonts the calling thread has laid text out in, by font and drawing transform (none
// for measuring): pango loads each anew per thread, its first use costing a fontconfig
// search and two threads.
thread_local std::unordered_set<std::string> fontsSeen;
thread_local std::size_t fontsFirstUsed = 0;

void noteFont(const Font& font, const cairo_matrix_t* m) {
    std::string key = font.family;
    for (double v : {font.size, double(font.weight), double(font.italic)}) key.append(reinterpret_cast<const char*>(&v), sizeof v);
    if (m)
        for (double v : {m->xx, m->yx, m->xy, m->yy}) key.append(reinterpret_cast<const char*>(&v), sizeof v);
    if (fontsSeen.insert(std::move(key)).second) ++fontsFirstUsed;
}

void noteFonts(const AttributedString* attributed, const TextStyle& style, const cairo_matrix_t* m) {
    noteFont(style.font, m);
    if (attributed)
        for (const auto& run : attributed->runs())
            if (run.attributes.font) noteFont(*run.attributes.font, m);
}

Size measured(std::string_view text, const AttributedString* attributed, const TextStyle& style, double maxWidth) {
    const double height = std::numeric_limits<double>::infinity();
    std::string key = layoutKey(text, attributed, style, maxWidth, height);
    if (Size* size = keptSizes().find(key)) return *size;
    noteFonts(attributed, style, nullptr);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    configureLayout(layout, text, style, maxWidth, height);
    if (attributed) applyRuns(layout, *attributed);
    Size s = layoutSize(layout, style.maxLines);
    g_object_unref(layout);
    g_object_unref(context);
    keptSizes().insert(std::move(key), s);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- text

bool fontFamilyAvailable(std::string_view family) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(map, &families, &n);
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
        const char* name = pango_font_family_get_name(families[i]);
        found = name && std::string_view(name).size() == family.size() &&
                g_ascii_strncasecmp(name, family.data(), family.size()) == 0;
    }
    g_free(families);
    return found;
}

void prepareFonts() {
    dispatch::DispatchQueue::global().async([] { FcInit(); });
}

void openFontsAhead(std::string text, TextStyle style) {
    dispatch::DispatchQueue::global().async([text = std::move(text), style] {
        const Size size = measureText(text, style);
        Bitmap pixels(std::max(1, int(std::ceil(size.width))), std::max(1, int(std::ceil(size.height))),
                      PixelLayout::bgra8Premultiplied);
        Canvas canvas(pixels, 1);
        canvas.drawText(text, {0, 0, size.width, size.height}, style);
    });
}

Size measureText(std::string_view text, const TextStyle& style, double maxWidth) {
    if (text.empty()) return {0, 0};
    return measured(text, nullptr, style, maxWidth);
}

Size measureAttributedText(const AttributedString& text, const TextStyle& style, double maxWidth) {
    if (text.empty()) return {0, 0};
    return measured(text.string(), &text, style, maxWidth);
}

// ---------------------------------------------------------------- SVG

namespace {
std::atomic<std::uint64_t> nextDocument{1};
}

namespace {

// librsvg brings libxml2, gdk-pixbuf and ICU, which a launch would spend milliseconds loading
// before it shows any icon: it is opened by name when the first SVG document is read.
struct Rsvg {
    decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsicSizeInPixels = nullptr;
    decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsicDimensions = nullptr;
    decltype(&rsvg_handle_render_document) renderDocument = nullptr;
};

// Null (and said once) when the library cannot be loaded.
const Rsvg* rsvg() {
    static const Rsvg* loaded = []() -> const Rsvg* {
        void* handle = dlopen(PICTORA_RSVG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        static Rsvg functions;
        if (handle) {
            auto bind = [&](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
                return function != nullptr;
            };
            if (bind(functions.newFromData, "rsvg_handle_new_from_data") &&
                bind(functions.intrinsicSizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels") &&
                bind(functions.intrinsicDimensions, "rsvg_handle_get_intrinsic_dimensions") &&
                bind(functions.renderDocument, "rsvg_handle_render_document"))
                return &functions;
        }
        std::fprintf(stderr, "gfx: the SVG library %s cannot be loaded\n", PICTORA_RSVG_LIBRARY);
        return nullptr;
    }();
    return loaded;
}

}  // namespace

bool detail::openSvgLibrary() { return rsvg() != nullptr; }

struct SVGDocument::Impl {
    RsvgHandle* handle = nullptr;
    // Names the document in raster caches (addresses are reused).
    const std::uint64_t id = nextDocument.fetch_add(1, std::memory_order_relaxed);
    Size size;   // read once: the document does not change
    mutable std::mutex mutex;   // a handle is not safe to share between threads
    ~Impl() {
        if (handle) g_object_unref(handle);
    }
};

namespace {
Size intrinsicSizeOf(RsvgHandle* handle) {
    double w = 0, h = 0;
    if (rsvg()->intrinsicSizeInPixels(handle, &w, &h)) return {w, h};
    gboolean hasW, hasH, hasViewBox;
    RsvgLength lw, lh;
    RsvgRectangle viewBox;
    rsvg()->intrinsicDimensions(handle, &hasW, &lw, &hasH, &lh, &hasViewBox, &viewBox);
    if (hasViewBox) return {viewBox.width, viewBox.height};
    return {0, 0};
}
}  // namespace

std::expected<SVGDocument, CodecError> SVGDocument::fromData(std::span<const std::uint8_t> data) {
    if (!rsvg()) return std::unexpected(CodecError{CodecError::Code::unsupported, "SVG: the SVG library cannot be loaded"});
    GError* error = nullptr;
    RsvgHandle* handle = rsvg()->newFromData(data.data(), data.size(), &error);
    if (!handle) {
        std::string message = error ? error->message : "not an SVG document";
        if (error) g_error_free(error);
        return std::unexpected(CodecError{CodecError::Code::corrupt, "SVG: " + message});
    }
    SVGDocument doc;
    doc.impl_ = std::make_shared<Impl>();
    doc.impl_->handle = handle;
    doc.impl_->size = intrinsicSizeOf(handle);
    return doc;
}

std::expected<SVGDocument, CodecError> SVGDocument::fromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(CodecError{CodecError::Code::io, "cannot open " + path.string()});
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromData(bytes);
}

std::uint64_t SVGDocument::identifier() const { return impl_->id; }

Size SVGDocument::intrinsicSize() const { return impl_->size; }

// ---------------------------------------------------------------- canvas

struct Canvas::Impl {
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double alpha = 1;
        BlendMode blend = BlendMode::normal;
        InterpolationQuality interpolation = InterpolationQuality::medium;
    };
    Bitmap* target;
    double scale;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    State state;
    std::vector<State> saved;
    // False for the canvas that makes a kept scaled picture: it draws directly, over
    // all its pixels; the kept picture is clipped to its rectangle where it is drawn,
    // so a part-covered edge is covered once, with the clip already there.
    bool keepsScaled = true;

    // Fills the current clip intersected with the path with the current source,
    // so that every blend mode acts only inside the shape.
    void paintInside(const Path* path, FillRule rule) {
        cairo_save(cr);
        if (path) {
            appendPath(cr, *path);
            cairo_set_fill_rule(cr, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        cairo_set_operator(cr, cairoOperator(state.blend));
        cairo_paint_with_alpha(cr, state.alpha);
        cairo_restore(cr);
    }
};

Canvas::Canvas(Bitmap& target, double scale) : impl_(std::make_unique<Impl>()) {
    if (target.layout() != PixelLayout::bgra8Premultiplied) target = target.converted(PixelLayout::bgra8Premultiplied);
    impl_->target = &target;
    impl_->scale = scale > 0 ? scale : 1;
    impl_->surface = cairo_image_surface_create_for_data(target.data(), CAIRO_FORMAT_ARGB32, target.width(),
                                                         target.height(), int(target.rowBytes()));
    impl_->cr = cairo_create(impl_->surface);
    cairo_scale(impl_->cr, impl_->scale, impl_->scale);
}

Canvas::~Canvas() {
    cairo_surface_flush(impl_->surface);
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

Size Canvas::size() const { return {impl_->target->width() / impl_->scale, impl_->target->height() / impl_->scale}; }
double Canvas::scale() const { return impl_->scale; }

void Canvas::saveGState() {
    cairo_save(impl_->cr);
    impl_->saved.push_back(impl_->state);
}

void Canvas::restoreGState() {
    if (impl_->saved.empty()) return;
    cairo_restore(impl_->cr);
    impl_->state = impl_->saved.back();
    impl_->saved.pop_back();
}

void Canvas::translateBy(double dx, double dy) { cairo_translate(impl_->cr, dx, dy); }
void Canvas::scaleBy(double sx, double sy) {
    if (sx != 0 && sy != 0) cairo_scale(impl_->cr, sx, sy);
}
void Canvas::rotateBy(double radians) { cairo_rotate(impl_->cr, radians); }

void Canvas::concatenate(const AffineTransform& t) {
    if (!t.isInvertible()) return;   // cairo refuses singular matrices
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(impl_->cr, &m);
}

AffineTransform Canvas::ctm() const {
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Canvas::setFillColor(const Color& c) { impl_->state.fill = c; }
void Canvas::setStrokeColor(const Color& c) { impl_->state.stroke = c; }
void Canvas::setLineWidth(double w) { cairo_set_line_width(impl_->cr, std::max(0.0, w)); }
void Canvas::setLineCap(LineCap cap) {
    cairo_set_line_cap(impl_->cr, cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                                  : cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
}
void Canvas::setLineJoin(LineJoin join) {
    cairo_set_line_join(impl_->cr, join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                                   : join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
}
void Canvas::setMiterLimit(double limit) { cairo_set_miter_limit(impl_->cr, limit); }
void Canvas::setLineDash(double phase, std::vector<double> lengths) {
    // cairo turns the whole context into an error state for a bad pattern; draw solid instead.
    const bool valid = std::all_of(lengths.begin(), lengths.end(), [](double l) { return l >= 0 && std::isfinite(l); }) &&
                       std::any_of(lengths.begin(), lengths.end(), [](double l) { return l > 0; });
    if (!valid) lengths.clear();
    cairo_set_dash(impl_->cr, lengths.data(), int(lengths.size()), phase);
}
void Canvas::setAlpha(double alpha) { impl_->state.alpha = std::clamp(alpha, 0.0, 1.0); }
void Canvas::setBlendMode(BlendMode mode) { impl_->state.blend = mode; }
void Canvas::setInterpolationQuality(InterpolationQuality q) { impl_->state.interpolation = q; }
void Canvas::setShouldAntialias(bool aa) { cairo_set_antialias(impl_->cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE); }

void Canvas::fillPath(const Path& path, FillRule rule) {
    if (path.empty()) return;
    const Color& c = impl_->state.fill;
    cairo_save(impl_->cr);
    cairo_set_source_rgba(impl_->cr, c.red, c.green, c.blue, c.alpha);
    impl_->paintInside(&path, rule);
    cairo_restore(impl_->cr);
}

void Canvas::strokePath(const Path& path) {
    if (path.empty()) return;
    cairo_t* cr = impl_->cr;
    const Color& c = impl_->state.stroke;
    cairo_save(cr);
    appendPath(cr, path);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * impl_->state.alpha);
    cairo_set_operator(cr, cairoOperator(impl_->state.blend));
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Canvas::fillRect(const Rect& r) { fillPath(Path::rect(r)); }
void Canvas::strokeRect(const Rect& r) { strokePath(Path::rect(r)); }
void Canvas::fillEllipse(const Rect& r) { fillPath(Path::ellipse(r)); }

void Canvas::clearRect(const Rect& r) {
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    appendPath(cr, Path::rect(r));
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Canvas::clip(const Path& path, FillRule rule) {
    cairo_t* cr = impl_->cr;
    appendPath(cr, path);
    cairo_set_fill_rule(cr, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
}

void Canvas::clipToRect(const Rect& r) { clip(Path::rect(r)); }

void Canvas::clipToDeviceRects(std::span<const Rect> rects) {
    cairo_t* cr = impl_->cr;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    for (const Rect& r : rects) {
        const Rect s = r.standardized();
        if (!s.isNull()) cairo_rectangle(cr, s.minX(), s.minY(), s.width(), s.height());
    }
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
}

void Canvas::drawLinearGradient(const Gradient& g, Point start, Point end, GradientOptions options) {
    if (g.colors.empty()) return;
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* p = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(p, g);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_save(cr);
    cairo_set_source(cr, p);
    // Outside the start and end lines the gradient draws only when asked:
    // clip to the band between them (open on the sides that extend).
    double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
    Path band;
    if (len > 0) {
        dx /= len;
        dy /= len;
        const double far = 1e7;
        double t0 = options.drawsBeforeStart ? -far : 0, t1 = options.drawsAfterEnd ? len + far : len;
        auto at = [&](double t, double s) { return Point{start.x + dx * t - dy * s, start.y + dy * t + dx * s}; };
        band.moveTo(at(t0, -far));
        band.lineTo(at(t1, -far));
        band.lineTo(at(t1, far));
        band.lineTo(at(t0, far));
        band.closeSubpath();
    }
    impl_->paintInside(len > 0 ? &band : nullptr, FillRule::nonZero);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
}

void Canvas::drawRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientOptions options) {
    if (g.colors.empty()) return;
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* p = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(p, g);
    cairo_pattern_set_extend(p, options.drawsBeforeStart || options.drawsAfterEnd ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    cairo_set_source(cr, p);
    impl_->paintInside(nullptr, FillRule::nonZero);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
}

namespace {
// Pictures drawn scaled with a smoothing filter, kept as drawn (device size and
// sub-pixel place): a picture that stays where it is is filtered once, not every
// frame. Kept on a second drawing of the same picture only, so that a video's frames
// (new pictures in the same few blocks) are not. A picture that moves (a screen
// sliding in) is filtered once at its size into a copy kept by size alone, placed at
// each new place with a plain filter; at rest it is drawn exactly again. Per thread,
// as canvases are.
struct ScaledKey {
    const void* pixels;
    int orientation, filter;
    double width, height;   // device pixels
    long fx, fy;            // sub-pixel place, in cairo's 1/256; -1 for the copy of a moving one
    bool operator==(const ScaledKey&) const = default;
};
struct ScaledKeyHash {
    std::size_t operator()(const ScaledKey& k) const {
        std::size_t h = std::hash<const void*>()(k.pixels);
        for (double v : {double(k.orientation * 8 + k.filter), k.width, k.height, double(k.fx), double(k.fy)})
            h = h * 1000003u ^ std::hash<double>()(v);
        return h;
    }
};
struct Scaled {
    std::weak_ptr<const Bitmap> source;   // a new picture at a freed address is not this one
    Bitmap pixels;
};
LruCache<ScaledKey, Scaled, ScaledKeyHash>& keptScaled() {
    thread_local LruCache<ScaledKey, Scaled, ScaledKeyHash> cache(32u << 20);
    return cache;
}
LruCache<ScaledKey, std::weak_ptr<const Bitmap>, ScaledKeyHash>& seenScaled() {
    thread_local LruCache<ScaledKey, std::weak_ptr<const Bitmap>, ScaledKeyHash> seen(256);
    return seen;
}
// Where a picture was last drawn at one size, and whether it had moved there.
struct Places {
    std::weak_ptr<const Bitmap> source;
    Point last;
    bool moved = false;
};
LruCache<ScaledKey, Places, ScaledKeyHash>& placesScaled() {
    thread_local LruCache<ScaledKey, Places, ScaledKeyHash> places(256);
    return places;
}
// Whether a picture drawn at `at` is moving: it moved here from a place its rectangle
// overlaps, as it did on its drawing before (one jump is a layout's change, and the same
// icon side by side in a row does not overlap itself).
bool movesTo(const ScaledKey& sized, const std::shared_ptr<const Bitmap>& source, Point at) {
    Places* places = placesScaled().find(sized);
    if (!places || places->source.lock() != source) {
        placesScaled().insert(sized, Places{source, at, false});
        return false;
    }
    const double ox = std::fabs(places->last.x - at.x), oy = std::fabs(places->last.y - at.y);
    if (ox < 1.0 / 512 && oy < 1.0 / 512) {
        places->moved = false;
        return false;
    }
    const bool near = ox < sized.width && oy < sized.height, moving = near && places->moved;
    places->last = at;
    places->moved = near;
    return moving;
}
thread_local std::size_t picturesFiltered = 0;
}  // namespace

std::size_t scaledPicturesFiltered() { return picturesFiltered; }

void Canvas::drawImage(const Image& image, const Rect& rect) {
    if (image.empty() || rect.isEmpty()) return;
    bool streamed = false;
    cairo_matrix_t ctm;
    cairo_get_matrix(impl_->cr, &ctm);
    const Rect rs = rect.standardized();
    const cairo_filter_t filter = cairoFilter(impl_->state.interpolation);
    const bool smoothing = filter == CAIRO_FILTER_GOOD || filter == CAIRO_FILTER_BEST;
    const double dx = ctm.xx * rs.minX() + ctm.x0, dy = ctm.yy * rs.minY() + ctm.y0;
    const double dw = ctm.xx * rs.width(), dh = ctm.yy * rs.height();
    if (impl_->keepsScaled && smoothing && impl_->state.blend == BlendMode::normal &&
        ctm.xy == 0 && ctm.yx == 0 && ctm.xx > 0 && ctm.yy > 0 && dw * dh <= 4096.0 * 4096.0 && std::isfinite(dx) &&
        std::isfinite(dy) && image.sharedBitmap() &&
        (std::fabs(dw - image.pixelWidth()) > 1e-6 || std::fabs(dh - image.pixelHeight()) > 1e-6)) {
        const double fx = dx - std::floor(dx), fy = dy - std::floor(dy);
        const ScaledKey key{image.sharedBitmap().get(), int(image.orientation()), int(filter), dw, dh,
                            std::lround(fx * 256), std::lround(fy * 256)};
        const ScaledKey sized{key.pixels, key.orientation, key.filter, dw, dh, -1, -1};
        const bool moving = movesTo(sized, image.sharedBitmap(), {dx, dy});
        const ScaledKey& which = moving ? sized : key;
        Scaled* kept = keptScaled().find(which);
        if (kept && kept->source.lock() != image.sharedBitmap()) {
            keptScaled().erase(which);
            kept = nullptr;
        }
        const std::weak_ptr<const Bitmap>* seen = kept || moving ? nullptr : seenScaled().find(key);
        const bool again = seen && seen->lock() == image.sharedBitmap();
        // Another picture in the pixels of one drawn here just before, at the same size: the
        // next frame of a video, shown once. Smoothing it would cost several times what
        // decoding it did; it is sampled plainly, as video is shown.
        streamed = seen && !again;
        if (!kept && (again || moving)) {
            // The same drawing as below, into pixels of its own: at the same place in the pixel
            // grid, or for a moving picture from a whole-pixel corner (padded past a fractional
            // edge, for the placing below).
            const double ox = moving ? 0 : fx, oy = moving ? 0 : fy;
            Bitmap pixels(int(std::ceil(ox + dw)), int(std::ceil(oy + dh)), PixelLayout::bgra8Premultiplied);
            if (!pixels.empty()) {
                Bitmap target = std::move(pixels);
                {
                    Canvas off(target, 1);
                    off.impl_->keepsScaled = false;
                    off.setInterpolationQuality(impl_->state.interpolation);
                    off.drawImage(image, {ox, oy, dw, dh});   // counted there
                }
                const std::size_t cost = target.rowBytes() * std::size_t(target.height()) + 64;
                // Those of pictures gone since can never be drawn again: they go first.
                keptScaled().eraseIf([](const ScaledKey&, const Scaled& s) { return s.source.expired(); });
                kept = keptScaled().insert(which, Scaled{image.sharedBitmap(), std::move(target)}, cost);
            }
        }
        if (kept) {
            // Clipped to its rectangle so that a part-covered edge is covered once.
            cairo_t* cr = impl_->cr;
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_surface_t* surface = surfaceOver(kept->pixels);
            cairo_pattern_t* p = cairo_pattern_create_for_surface(surface);
            cairo_matrix_t m;
            // A moving picture's copy is placed at its sub-pixel place, a still one's as it is.
            cairo_matrix_init_translate(&m, moving ? -dx : -std::floor(dx), moving ? -dy : -std::floor(dy));
            cairo_pattern_set_matrix(p, &m);
            if (moving) {
                cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
                cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
            }
            cairo_set_source(cr, p);
            const Path edges = Path::rect({dx, dy, dw, dh});
            impl_->paintInside(&edges, FillRule::nonZero);
            cairo_pattern_destroy(p);
            cairo_surface_destroy(surface);
            cairo_restore(cr);
            return;
        }
        if (!moving) seenScaled().insert(key, std::weak_ptr<const Bitmap>(image.sharedBitmap()));
    }
    const Image up = upright(image);
    Bitmap converted;
    const Bitmap* b = &up.bitmap();
    if (b->layout() != PixelLayout::bgra8Premultiplied) {
        converted = b->converted(PixelLayout::bgra8Premultiplied);
        b = &converted;
    }
    if (smoothing && !streamed && (std::fabs(dw - b->width()) > 1e-6 || std::fabs(dh - b->height()) > 1e-6))
        ++picturesFiltered;
    cairo_t* cr = impl_->cr;
    const Rect r = rect.standardized();
    cairo_surface_t* s = surfaceOver(*b);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, b->width() / r.width(), b->height() / r.height());
    cairo_matrix_translate(&m, -r.minX(), -r.minY());
    cairo_pattern_set_matrix(p, &m);
    // Padding plus a clip to the rect keeps the edges sharp when scaling.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(p, streamed ? CAIRO_FILTER_BILINEAR : cairoFilter(impl_->state.interpolation));
    cairo_save(cr);
    cairo_set_source(cr, p);
    Path clipPath = Path::rect(r);
    impl_->paintInside(impl_->keepsScaled ? &clipPath : nullptr, FillRule::nonZero);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(s);
}

void Canvas::drawText(std::string_view text, const Rect& rect, const TextStyle& style) {
    if (text.empty()) return;
    showText(text, nullptr, rect, style);
}

void Canvas::drawAttributedText(const AttributedString& text, const Rect& rect, const TextStyle& style) {
    if (text.empty()) return;
    showText(text.string(), &text, rect, style);
}

void Canvas::showText(std::string_view text, const AttributedString* attributed, const Rect& rect, const TextStyle& style) {
    cairo_t* cr = impl_->cr;
    const Rect r = rect.standardized();
    // Kept per drawing scale (the context follows the canvas's transform, not its place).
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    std::string key = layoutKey(text, attributed, style, r.width(), r.height());
    for (double v : {m.xx, m.yx, m.xy, m.yy}) {
        auto bits = std::bit_cast<std::uint64_t>(v);
        key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    }
    LayoutPtr* kept = keptLayouts().find(key);
    if (!kept) {
        noteFonts(attributed, style, &m);
        LayoutPtr made(pango_cairo_create_layout(cr));
        configureLayout(made.get(), text, style, r.width(), r.height());
        if (attributed) applyRuns(made.get(), *attributed);
        kept = keptLayouts().insert(std::move(key), std::move(made));
        if (!kept) return;
        ++layoutsShaped;
    }
    // A kept layout already matches this transform (it is part of the key) and its
    // metrics are unhinted: updating it from the context would only set the same
    // matrix again, which pango takes as a change and shapes the text anew.
    PangoLayout* layout = kept->get();
    const guint serial = pango_layout_get_serial(layout);
    cairo_save(cr);
    if (style.maxLines > 0 && !truncates(style.lineBreak)) {
        Size shown = layoutSize(layout, style.maxLines);
        cairo_rectangle(cr, r.minX() - 1e4, r.minY(), r.width() + 2e4, shown.height);
        cairo_clip(cr);
    }
    const Color& c = style.color;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * impl_->state.alpha);
    cairo_set_operator(cr, cairoOperator(impl_->state.blend));
    cairo_move_to(cr, r.minX(), r.minY());
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    if (pango_layout_get_serial(layout) != serial) ++layoutsShaped;
}

std::size_t textLayoutsShaped() { return layoutsShaped; }

std::size_t fontsLoaded() { return fontsFirstUsed; }

void loadFont(const Font& font, double scale) {
    TextStyle style;
    style.font = font;
    // Letters, digits and a space: the runs most labels hold.
    const std::string_view sample = "Aa 09";
    (void)measureText(sample, style);
    Bitmap target(8, 8, PixelLayout::bgra8Premultiplied);
    Canvas canvas(target, scale);
    canvas.drawText(sample, {0, 0, 4, 4}, style);
}

namespace {
// Rasters kept by document, device size and sub-pixel offset; per thread, as
// canvases are. Icons are drawn every frame at a handful of sizes.
LruCache<std::string, Bitmap>& keptRasters() {
    thread_local LruCache<std::string, Bitmap> cache(32u << 20);
    return cache;
}

}  // namespace

std::size_t keptDrawingBytes() { return keptScaled().cost() + keptRasters().cost(); }

namespace {
void renderDocument(const SVGDocument& svg, cairo_t* cr, const Rect& r) {
    RsvgRectangle viewport{r.minX(), r.minY(), r.width(), r.height()};
    GError* error = nullptr;
    rsvg()->renderDocument(svg.impl().handle, cr, &viewport, &error);
    if (error) g_error_free(error);
}
}  // namespace

void Canvas::drawSVG(const SVGDocument& svg, const Rect& rect) {
    if (rect.isEmpty()) return;
    cairo_t* cr = impl_->cr;
    const Rect r = rect.standardized();
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Upright and unflipped, the document is rasterized once per size and place in the pixel grid.
    const double dx = m.xx * r.minX() + m.x0, dy = m.yy * r.minY() + m.y0;
    const double dw = m.xx * r.width(), dh = m.yy * r.height();
    if (m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0 && dw * dh <= 4096.0 * 4096.0 && std::isfinite(dx) && std::isfinite(dy)) {
        const double fx = dx - std::floor(dx), fy = dy - std::floor(dy);
        std::string key(sizeof(double) * 6 + sizeof(std::uint64_t), '\0');
        const double parts[] = {m.xx, m.yy, r.width(), r.height(), std::round(fx * 256), std::round(fy * 256)};
        std::memcpy(key.data(), parts, sizeof parts);
        std::memcpy(key.data() + sizeof parts, &svg.impl().id, sizeof(std::uint64_t));
        Bitmap* raster = keptRasters().find(key);
        if (!raster) {
            Bitmap made(int(std::ceil(fx + dw)), int(std::ceil(fy + dh)), PixelLayout::bgra8Premultiplied);
            if (!made.empty()) {
                cairo_surface_t* surface = surfaceOver(made);
                cairo_t* off = cairo_create(surface);
                cairo_translate(off, fx, fy);
                cairo_scale(off, m.xx, m.yy);
                {
                    std::lock_guard lock(svg.impl().mutex);
                    renderDocument(svg, off, {0, 0, r.width(), r.height()});
                }
                cairo_destroy(off);
                cairo_surface_flush(surface);
                cairo_surface_destroy(surface);
            }
            const std::size_t cost = made.rowBytes() * std::size_t(made.height()) + 64;
            raster = keptRasters().insert(key, std::move(made), cost);
            if (!raster) return;
        }
        if (raster->empty()) return;
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_surface_t* surface = surfaceOver(*raster);
        cairo_set_source_surface(cr, surface, std::floor(dx), std::floor(dy));
        impl_->paintInside(nullptr, FillRule::nonZero);
        cairo_surface_destroy(surface);
        cairo_restore(cr);
        return;
    }
    std::lock_guard lock(svg.impl().mutex);
    cairo_save(cr);
    cairo_push_group(cr);
    renderDocument(svg, cr, r);
    cairo_pop_group_to_source(cr);
    impl_->paintInside(nullptr, FillRule::nonZero);
    cairo_restore(cr);
}

// ---------------------------------------------------------------- renderer

namespace {
int pixelExtent(double points, double scale) {
    double px = points * scale;
    double rounded = std::round(px);
    return std::max(0, int(std::fabs(px - rounded) < 1e-6 ? rounded : std::ceil(px)));
}
}  // namespace

ImageRenderer::ImageRenderer(Size size, double scale, bool opaque)
    : size_(size), scale_(scale > 0 ? scale : 1), opaque_(opaque) {}

int ImageRenderer::pixelWidth() const { return pixelExtent(size_.width, scale_); }
int ImageRenderer::pixelHeight() const { return pixelExtent(size_.height, scale_); }

Image ImageRenderer::image(const std::function<void(Canvas&)>& draw) const {
    Bitmap bitmap(pixelWidth(), pixelHeight(), PixelLayout::bgra8Premultiplied);
    if (bitmap.empty()) return Image();
    const std::size_t count = std::size_t(bitmap.width()) * bitmap.height();
    if (opaque_)
        for (std::size_t i = 0; i < count; ++i) bitmap.data()[i * 4 + 3] = 255;
    {
        Canvas canvas(bitmap, scale_);
        if (draw) draw(canvas);
    }
    if (opaque_) {
        // No alpha channel: whatever was left translucent shows over black.
        for (std::size_t i = 0; i < count; ++i) bitmap.data()[i * 4 + 3] = 255;
        bitmap.setOpaque(true);
    }
    return Image(std::move(bitmap), scale_, Orientation::up);
}

Image renderSVG(const SVGDocument& svg, Size size, double scale) {
    return ImageRenderer(size, scale).image([&](Canvas& c) { c.drawSVG(svg, Rect{0, 0, size.width, size.height}); });
}

Image rotated(const Image& image, double radians, Color fill) {
    if (image.empty()) return image;
    const Image up = upright(image);
    const double w = up.bitmap().width(), h = up.bitmap().height();
    const double cs = std::fabs(std::cos(radians)), sn = std::fabs(std::sin(radians));
    const int W = std::max(1, int(std::ceil(w * cs + h * sn - 1e-6)));
    const int H = std::max(1, int(std::ceil(w * sn + h * cs - 1e-6)));
    Bitmap out(W, H, PixelLayout::bgra8Premultiplied);
    {
        Canvas canvas(out, 1);
        canvas.setFillColor(fill);
        canvas.fillRect({0, 0, double(W), double(H)});
        canvas.translateBy(W / 2.0, H / 2.0);
        canvas.rotateBy(radians);
        canvas.setInterpolationQuality(InterpolationQuality::high);
        canvas.drawImage(up.withScale(1), {-w / 2, -h / 2, w, h});
    }
    if (!up.hasAlpha() && fill.alpha >= 1) out.setOpaque(true);
    return Image(std::move(out), up.scale(), Orientation::up);
}

}  // namespace gfx
