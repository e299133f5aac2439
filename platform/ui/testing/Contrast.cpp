#include "ui/testing/Contrast.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "ui/Layer.hpp"
#include "ui/Presentation.hpp"
#include "ui/Renderer.hpp"
#include "ui/ViewController.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/PageControl.hpp"
#include "ui/controls/SegmentedControl.hpp"
#include "ui/controls/Slider.hpp"
#include "ui/controls/Switch.hpp"
#include "ui/controls/TextField.hpp"
#include "ui/controls/TextView.hpp"

namespace ui::testing {

namespace {

double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(double r, double g, double b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); }
double ratioOf(double la, double lb) { return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05); }

// Icons larger than this are pictures, not controls.
constexpr double largestIcon = 64;

enum class Kind { text, icon, control };

struct Candidate {
    std::shared_ptr<View> view;
    Kind kind;
    std::size_t order;   // in drawing order
};

// The screenshot draws running animations where they are, so views are
// measured where they are drawn, not where they will come to rest.
double shownAlpha(const View& v) { return v.layer()->presentation().opacity; }
gfx::AffineTransform shownToWindow(const View& v) { return v.layer()->transformToRoot(true); }
gfx::Rect shownRect(const View& v) { return v.layer()->presentation().bounds.applying(shownToWindow(v)); }

bool shows(const View& view) {
    for (const View* v = &view; v; v = v->superview().get())
        if (v->isHidden() || shownAlpha(*v) <= 0.01) return false;
    return view.window() != nullptr;
}

bool insideDisabled(const View& view) {
    for (const View* v = &view; v; v = v->superview().get()) {
        if (auto* c = dynamic_cast<const Control*>(v); c && !c->isEnabled()) return true;
        if (auto* l = dynamic_cast<const Label*>(v); l && !l->isEnabled()) return true;
    }
    return false;
}

double effectiveAlpha(const View& view) {
    double a = 1;
    for (const View* v = &view; v; v = v->superview().get()) a *= shownAlpha(*v);
    return a;
}

// The part of the view the window can show: its frame cut by clipping ancestors.
gfx::Rect visibleRect(const View& view, const Window& window) {
    gfx::Rect r = shownRect(view);
    for (auto v = view.superview(); v; v = v->superview())
        if (v->clipsToBounds()) r = r.intersection(shownRect(*v));
    return r.intersection(window.bounds());
}

bool nonEmpty(const std::string& text) { return text.find_first_not_of(" \t\n") != std::string::npos; }

std::optional<Kind> kindOf(const View& v) {
    if (auto* l = dynamic_cast<const Label*>(&v)) {
        const std::string text = l->attributedText() ? l->attributedText()->string() : l->text().value_or("");
        return nonEmpty(text) ? std::optional(Kind::text) : std::nullopt;
    }
    if (auto* f = dynamic_cast<const TextField*>(&v)) return nonEmpty(f->displayedText()) ? std::optional(Kind::text) : std::nullopt;
    if (auto* t = dynamic_cast<const TextView*>(&v)) return nonEmpty(t->text()) ? std::optional(Kind::text) : std::nullopt;
    if (auto* i = dynamic_cast<const ImageView*>(&v)) {
        const auto& image = i->image();
        if (image.empty()) return std::nullopt;
        if (v.bounds().width() > largestIcon || v.bounds().height() > largestIcon) return std::nullopt;
        return Kind::icon;
    }
    if (dynamic_cast<const Switch*>(&v) || dynamic_cast<const Slider*>(&v) || dynamic_cast<const PageControl*>(&v) ||
        dynamic_cast<const SegmentedControl*>(&v))
        return Kind::control;
    return std::nullopt;
}

// How opaque a wash over content must be to veil it.
constexpr double veil = 0.5;

// Views that hide what lies under them: opaque backgrounds, photos, blurs,
// and veils (an at least half opaque wash over a screen that is busy or
// under a dialog) whose dimmed content is not meant to be read.
bool covers(const View& v) {
    const double alpha = effectiveAlpha(v);
    if (alpha >= 0.95) {
        if (v.layer()->backdropBlurRadius() > 0) return true;
        if (auto* i = dynamic_cast<const ImageView*>(&v); i && !i->image().empty() && !i->image().isVector() && !i->image().isTemplate())
            return true;
    }
    auto bg = v.backgroundColor();
    return bg && alpha * bg->resolved(v.traitCollection().appearance()).alpha >= veil;
}

// A gradient wash as opaque as a veil at `inWindow` (content fading out
// under a floating bar): what lies there is faded on purpose.
bool washes(const View& v, gfx::Point inWindow) {
    const gfx::Point p = shownToWindow(v).inverted().apply(inWindow);
    for (const auto& sub : v.layer()->sublayers()) {
        const auto* g = dynamic_cast<const GradientLayer*>(sub.get());
        if (!g || g->isHidden() || g->type() != GradientType::axial || g->colors().empty()) continue;
        const gfx::Rect f = g->frame();
        if (f.width() <= 0 || f.height() <= 0 || !f.contains(p)) continue;
        // Where the spot lies along the gradient's axis, 0 at its start and 1 at its end.
        const gfx::Point a = g->startPoint(), b = g->endPoint();
        const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
        const double ux = (p.x - f.minX()) / f.width(), uy = (p.y - f.minY()) / f.height();
        const double t = length > 0 ? std::clamp(((ux - a.x) * dx + (uy - a.y) * dy) / length, 0.0, 1.0) : 0;
        const auto& colors = g->colors();
        const std::size_t n = colors.size();
        auto at = [&](std::size_t i) {
            return g->locations().size() == n ? g->locations()[i] : n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0;
        };
        double alpha = colors.front().alpha;
        for (std::size_t i = 0; i < n; ++i) {
            if (t <= at(i)) {
                if (i > 0 && at(i) > at(i - 1)) {
                    const double k = (t - at(i - 1)) / (at(i) - at(i - 1));
                    alpha = colors[i - 1].alpha + k * (colors[i].alpha - colors[i - 1].alpha);
                } else {
                    alpha = colors[i].alpha;
                }
                break;
            }
            alpha = colors[i].alpha;
        }
        if (effectiveAlpha(v) * g->opacity() * alpha >= veil) return true;
    }
    return false;
}

std::string describe(const View& v, Kind kind) {
    std::ostringstream out;
    out << (kind == Kind::text ? "text" : kind == Kind::icon ? "icon" : "control");
    if (!v.accessibilityIdentifier().empty()) out << " #" << v.accessibilityIdentifier();
    std::string text;
    if (auto* l = dynamic_cast<const Label*>(&v)) text = l->attributedText() ? l->attributedText()->string() : l->text().value_or("");
    else if (auto* f = dynamic_cast<const TextField*>(&v)) text = f->displayedText();
    else if (auto* t = dynamic_cast<const TextView*>(&v)) text = t->text();
    if (!text.empty()) {
        if (text.size() > 40) text = text.substr(0, 37) + "...";
        out << " \"" << text << "\"";
    }
    // Where it sits: the nearest screen and the classes on the way to it.
    std::vector<std::string> path;
    for (const View* p = &v; p; p = p->superview().get()) {
        path.push_back(p->className());
        if (auto vc = p->viewController()) {
            path.push_back(vc->className());
            break;
        }
        if (path.size() >= 4) break;
    }
    out << " in ";
    for (auto it = path.rbegin(); it != path.rend(); ++it) out << (it == path.rbegin() ? "" : ">") << *it;
    return out.str();
}


// An icon drawn from pixels of its own colours (neither a vector nor a template).
bool ownColours(const View& v) {
    auto* i = dynamic_cast<const ImageView*>(&v);
    return i && !i->image().empty() && !i->image().isVector() && !i->image().isTemplate();
}

double percentile90(std::vector<double>& ratios) {
    if (ratios.size() < 4) return 1;
    // The strong pixels of the glyphs, past their anti-aliased edges.
    auto at = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() * 9 / 10);
    std::nth_element(ratios.begin(), at, ratios.end());
    return *at;
}

double pixelRatio(const std::uint8_t* a, const std::uint8_t* b) {
    return ratioOf(luminance(a[2] / 255.0, a[1] / 255.0, a[0] / 255.0), luminance(b[2] / 255.0, b[1] / 255.0, b[0] / 255.0));
}

int difference(const std::uint8_t* a, const std::uint8_t* b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// How a picture icon stands out, from its own pixels (`own`, drawn alone),
// what the window shows and what lies under it. Its ink is where its own
// pixels are mostly opaque; ink the window does not show as the icon over
// what lies under it is covered by something drawn later. An icon less than
// half in sight gives nothing. An icon that carries its own plate (one colour
// over most of its solid pixels, with a glyph of other colours on it) is read
// against its plate; any other against what lies under it.
std::optional<double> pictureRatio(const gfx::Bitmap& shown, const gfx::Bitmap& under, const gfx::Bitmap& own, int x0,
                                   int y0, double alpha) {
    struct Ink {
        const std::uint8_t* shown;
        const std::uint8_t* under;
        bool solid;
    };
    std::vector<Ink> ink;
    std::size_t hidden = 0;
    int minX = own.width(), minY = own.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < own.height(); ++y) {
        const std::uint8_t* o = own.row(y);
        const std::uint8_t* a = shown.row(y + y0) + x0 * 4;
        const std::uint8_t* b = under.row(y);
        for (int x = 0; x < own.width(); ++x, o += 4, a += 4, b += 4) {
            if (o[3] < 128) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            bool seen = true;
            for (int c = 0; c < 3; ++c)
                seen = seen && std::abs(a[c] - (o[c] * alpha + b[c] * (1 - o[3] / 255.0 * alpha))) <= 24;
            if (!seen) {
                ++hidden;
                continue;
            }
            ink.push_back({a, b, o[3] >= 250 && alpha >= 0.98});
        }
    }
    if (ink.size() < 4 || hidden > ink.size()) return std::nullopt;

    // The plate: the commonest colour of the solid pixels, when it fills
    // most of them and they fill most of the icon.
    std::vector<int> counts(4096, 0);
    std::size_t solid = 0;
    auto bucket = [](const std::uint8_t* p) { return (p[0] >> 4) | (p[1] >> 4) << 4 | (p[2] >> 4) << 8; };
    for (const auto& i : ink)
        if (i.solid) ++counts[bucket(i.shown)], ++solid;
    const auto common = std::max_element(counts.begin(), counts.end());
    const double area = static_cast<double>(maxX - minX + 1) * (maxY - minY + 1);
    if (solid > 0 && *common >= 0.5 * solid && solid >= 0.5 * area) {
        const int key = static_cast<int>(common - counts.begin());
        const std::uint8_t* plate = nullptr;
        for (const auto& i : ink)
            if (i.solid && bucket(i.shown) == key) {
                plate = i.shown;
                break;
            }
        std::vector<double> glyph;
        for (const auto& i : ink)
            if (i.solid && difference(i.shown, plate) >= 6) glyph.push_back(pixelRatio(i.shown, plate));
        if (glyph.size() >= std::max<std::size_t>(4, solid / 100)) return percentile90(glyph);
    }
    std::vector<double> ratios;
    for (const auto& i : ink) ratios.push_back(pixelRatio(i.shown, i.under));
    return percentile90(ratios);
}

}  // namespace

double contrastRatio(gfx::Color a, gfx::Color b) {
    return ratioOf(luminance(a.red, a.green, a.blue), luminance(b.red, b.green, b.blue));
}

std::vector<ContrastReading> measureContrast(Window& window, const gfx::Image& frame) {
    std::vector<ContrastReading> out;
    if (frame.empty()) return out;
    const double s = frame.scale();
    const gfx::Bitmap& shown = frame.bitmap();

    // The front screen: the top presentation's view when one shows.
    std::shared_ptr<View> area = window.shared();
    std::function<std::shared_ptr<ViewController>(const std::shared_ptr<ViewController>&)> presentedWithin =
        [&](const std::shared_ptr<ViewController>& c) -> std::shared_ptr<ViewController> {
        if (!c) return nullptr;
        if (auto p = c->presentedViewController()) {
            auto deeper = presentedWithin(p);
            return deeper ? deeper : p;
        }
        for (auto it = c->children().rbegin(); it != c->children().rend(); ++it) {
            auto v = (*it)->viewIfLoaded();
            if (!v || !v->window()) continue;
            if (auto p = presentedWithin(*it)) return p;
        }
        return nullptr;
    };
    if (auto top = presentedWithin(window.rootViewController()); top && top->viewIfLoaded() && top->viewIfLoaded()->window())
        area = top->viewIfLoaded();

    // Every view in drawing order; candidates among them.
    std::vector<std::shared_ptr<View>> ordered;
    std::vector<Candidate> candidates;
    std::function<void(const std::shared_ptr<View>&, bool)> walk = [&](const std::shared_ptr<View>& v, bool inArea) {
        if (v->isHidden() || shownAlpha(*v) <= 0.01) return;
        inArea = inArea || v == area;
        ordered.push_back(v);
        if (inArea)
            if (auto kind = kindOf(*v)) candidates.push_back({v, *kind, ordered.size() - 1});
        for (const auto& sub : v->subviews()) walk(sub, inArea);
    };
    walk(window.shared(), false);

    const Renderer::Options base = [&] {
        Renderer::Options o;
        o.appearance = window.traitCollection().appearance();
        return o;
    }();

    for (const auto& c : candidates) {
        const View& v = *c.view;
        if (!shows(v) || insideDisabled(v)) continue;
        const gfx::Rect r = visibleRect(v, window);
        if (r.isNull() || r.width() < 2 || r.height() < 2) continue;
        // Mostly scrolled or clipped out of sight: what shows of it may hold
        // no glyph at all; it is measured where it is brought into view.
        const gfx::Rect whole = shownRect(v);
        if (r.width() * r.height() < 0.5 * whole.width() * whole.height()) continue;
        const gfx::Point centre{r.midX(), r.midY()};
        bool hidden = false;
        for (std::size_t j = c.order + 1; j < ordered.size() && !hidden; ++j) {
            const View& above = *ordered[j];
            if (above.isDescendant(&v)) continue;
            if ((covers(above) || washes(above, centre)) && visibleRect(above, window).contains(centre) && shows(above))
                hidden = true;
        }
        if (hidden) continue;

        const int x0 = std::max(0, static_cast<int>(std::floor(r.minX() * s)));
        const int y0 = std::max(0, static_cast<int>(std::floor(r.minY() * s)));
        const int x1 = std::min(shown.width(), static_cast<int>(std::ceil(r.maxX() * s)));
        const int y1 = std::min(shown.height(), static_cast<int>(std::ceil(r.maxY() * s)));
        if (x1 - x0 < 2 || y1 - y0 < 2) continue;

        // The same spot drawn again without the glyphs (or the control).
        gfx::Bitmap under(x1 - x0, y1 - y0, gfx::PixelLayout::bgra8Premultiplied);
        {
            gfx::Canvas canvas(under, s);
            canvas.translateBy(-x0 / s, -y0 / s);
            canvas.setFillColor(gfx::Color::black());
            canvas.fillRect({x0 / s, y0 / s, (x1 - x0) / s, (y1 - y0) / s});
            Renderer::Options o = base;
            o.backdrop = &under;
            (c.kind == Kind::control ? o.omitted : o.bare) = v.layer().get();
            Renderer::renderContent(canvas, *window.layer(), o);
        }

        double ratio = 1;
        if (ownColours(v) && v.superview()) {
            // The icon alone, where the window draws it.
            gfx::Bitmap own(x1 - x0, y1 - y0, gfx::PixelLayout::bgra8Premultiplied);
            {
                gfx::Canvas canvas(own, s);
                const gfx::Point origin = shownToWindow(*v.superview()).apply(gfx::Point{0, 0});
                canvas.translateBy(origin.x - x0 / s, origin.y - y0 / s);
                Renderer::Options o = base;
                o.ownOpacity = false;
                Renderer::render(canvas, *v.layer(), o);
            }
            auto measured = pictureRatio(shown, under, own, x0, y0, effectiveAlpha(v));
            if (!measured) continue;
            ratio = *measured;
        } else {
            std::vector<double> ratios;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* a = shown.row(y) + x0 * 4;
                const std::uint8_t* b = under.row(y - y0);
                for (int x = 0; x < x1 - x0; ++x, a += 4, b += 4)
                    if (difference(a, b) >= 6) ratios.push_back(pixelRatio(a, b));
            }
            ratio = percentile90(ratios);
        }
        out.push_back({describe(v, c.kind), r, ratio, c.kind == Kind::text ? 4.5 : 3.0});
    }
    return out;
}

}  // namespace ui::testing
