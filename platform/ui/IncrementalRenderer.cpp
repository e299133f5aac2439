#include "ui/IncrementalRenderer.hpp"

#include <algorithm>
#include <limits>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <typeinfo>
#include <unordered_map>

#include "gfx/Canvas.hpp"
#include "ui/Layer.hpp"
#include "ui/Renderer.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {

// Whole device pixels, [x0, x1) × [y0, y1).
struct Pixels {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool intersects(const Pixels& o) const {
        return !empty() && !o.empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
    bool contains(const Pixels& o) const { return o.empty() || (x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1); }
    Pixels unite(const Pixels& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    Pixels intersect(const Pixels& o) const {
        Pixels r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.empty() ? Pixels{} : r;
    }
    Pixels grown(int by) const { return empty() ? *this : Pixels{x0 - by, y0 - by, x1 + by, y1 + by}; }
    // What is left of the rectangle outside `o`, in at most four pieces.
    void subtract(const Pixels& o, std::vector<Pixels>& out) const {
        const Pixels cut = intersect(o);
        if (cut.empty()) {
            if (!empty()) out.push_back(*this);
            return;
        }
        for (const Pixels& piece : {Pixels{x0, y0, x1, cut.y0}, Pixels{x0, cut.y1, x1, y1}, Pixels{x0, cut.y0, cut.x0, cut.y1},
                                    Pixels{cut.x1, cut.y0, x1, cut.y1}})
            if (!piece.empty()) out.push_back(piece);
    }
    bool operator==(const Pixels&) const = default;
    gfx::Rect rect() const { return {double(x0), double(y0), double(x1 - x0), double(y1 - y0)}; }
};

int clampToInt(double v) { return static_cast<int>(std::clamp(v, double(INT_MIN / 4), double(INT_MAX / 4))); }

// The pixels a rectangle touches.
Pixels pixelsOf(const gfx::Rect& r) {
    if (r.isNull() || r.isEmpty()) return {};
    return {clampToInt(std::floor(r.minX())), clampToInt(std::floor(r.minY())), clampToInt(std::ceil(r.maxX())),
            clampToInt(std::ceil(r.maxY()))};
}

// A few rectangles; overlapping ones merge, and many become their bounding box.
class Region {
public:
    // True when the region grew.
    bool add(Pixels r) {
        if (r.empty()) return false;
        for (const auto& have : rects_)
            if (have.contains(r)) return false;
        for (bool merged = true; merged;) {
            merged = false;
            for (auto it = rects_.begin(); it != rects_.end(); ++it) {
                if (it->intersects(r)) {
                    r = r.unite(*it);
                    rects_.erase(it);
                    merged = true;
                    break;
                }
            }
        }
        rects_.push_back(r);
        if (rects_.size() > 16) {
            Pixels all;
            for (const auto& p : rects_) all = all.unite(p);
            rects_ = {all};
        }
        return true;
    }
    bool intersects(const Pixels& r) const {
        return std::any_of(rects_.begin(), rects_.end(), [&](const Pixels& p) { return p.intersects(r); });
    }
    Pixels bounds() const {
        Pixels all;
        for (const auto& p : rects_) all = all.unite(p);
        return all;
    }
    const std::vector<Pixels>& rects() const { return rects_; }
    bool empty() const { return rects_.empty(); }
    void clear() { rects_.clear(); }

private:
    std::vector<Pixels> rects_;
};

class Hasher {
public:
    void add(std::uint64_t v) { h_ = (h_ ^ v) * 0x100000001b3ull + (h_ >> 29); }
    void add(double v) { add(std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)); }
    void add(const gfx::Rect& r) {
        add(r.origin.x), add(r.origin.y), add(r.size.width), add(r.size.height);
    }
    void add(const gfx::AffineTransform& t) { add(t.a), add(t.b), add(t.c), add(t.d), add(t.tx), add(t.ty); }
    void add(const gfx::Color& c) { add(c.red), add(c.green), add(c.blue), add(c.alpha); }
    void add(const gfx::DynamicColor& c) { add(c.light), add(c.dark); }
    void add(const Pixels& p) {
        add(std::uint64_t(std::uint32_t(p.x0)) << 32 | std::uint32_t(p.y0));
        add(std::uint64_t(std::uint32_t(p.x1)) << 32 | std::uint32_t(p.y1));
    }
    // Where a layer is drawn: its place in device pixels up to rounding noise far
    // below what a drawing resolves, so that views moving against each other
    // (a clip sliding over a picture that stays) leave the picture's place as it was.
    void addPlacement(const gfx::AffineTransform& t) {
        add(t.a), add(t.b), add(t.c), add(t.d);
        constexpr double grid = 1 << 24;
        add(std::uint64_t(std::llround(t.tx * grid))), add(std::uint64_t(std::llround(t.ty * grid)));
    }
    void add(const LayerState& s) {
        add(s.position.x), add(s.position.y), add(s.anchorPoint.x), add(s.anchorPoint.y), add(s.transform);
        addLooks(s);
    }
    // All but the place in the superlayer, which the layer's device transform holds.
    void addLooks(const LayerState& s) {
        add(s.bounds), add(s.opacity), add(std::uint64_t(s.hidden));
        add(std::uint64_t(s.backgroundColor.has_value()));
        if (s.backgroundColor) add(*s.backgroundColor);
        add(s.cornerRadius), add(s.borderWidth), add(s.borderColor), add(s.shadowColor), add(s.shadowOpacity);
        add(s.shadowOffset.width), add(s.shadowOffset.height), add(s.shadowRadius), add(s.strokeStart), add(s.strokeEnd);
        for (const auto& c : s.colors) add(c);
        for (double l : s.locations) add(l);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

double scaleFactorOf(const gfx::AffineTransform& t) { return std::sqrt(std::fabs(t.a * t.d - t.b * t.c)); }

double transitionProgress(const Layer& layer) {
    const auto& transition = layer.transitionSnapshot();
    if (!transition) return 1;
    double elapsed = Layer::animationTime() - transition->begin;
    auto p = transition->animation->progressAt(elapsed);
    return p ? transition->animation->timed(*p) : (elapsed < 0 ? 0 : 1);
}

// A plain layer of a plain view, with nothing filled, stroked or shaded: only its
// sublayers show, so its own place and size change no pixel.
bool drawsNothing(const Layer& layer, const LayerState& st, gfx::Appearance appearance, double progress) {
    if (typeid(layer) != typeid(Layer) || !layer.contents().empty() || layer.backdropBlurRadius() > 0 || progress < 1 ||
        st.shadowOpacity > 0)
        return false;
    if (st.backgroundColor && st.backgroundColor->resolved(appearance).alpha > 0) return false;
    if (st.borderWidth > 0 && st.borderColor.resolved(appearance).alpha > 0) return false;
    const View* view = layer.delegateView();
    return !view || typeid(*view) == typeid(View);
}

// What a mask draws: its versions and animated values, down its tree.
void addTree(Hasher& h, const Layer& layer) {
    h.add(layer.displayVersion());
    if (layer.hasAnimations()) h.add(layer.presentation());
    for (const auto& sub : layer.sublayers()) addTree(h, *sub);
}

}  // namespace

struct IncrementalRenderer::Impl : RedrawScope {
    // What one layer drew: where, and a digest of everything that decided it.
    struct Record {
        Pixels rect;
        std::uint64_t key = 0;
        int order = 0;
        // The clip of its superlayers in exact device coordinates, when they are
        // upright rectangles (one of them rounded at most) and the layer casts no
        // shadow: a clip that moves then changes pixels only along the edges
        // that moved.
        bool edgesOnly = false;
        gfx::Rect clipRect;
        Pixels rounded;
        int radius = 0;
    };
    // A layer that blurs its backdrop, as this frame places it.
    struct BlurSpot {
        std::uint64_t id = 0;
        int order = 0, before = -1;
        Pixels shown, input;
        bool inputChanged = false;
        bool kept = false;
        bool spread = false;
    };
    struct KeptBlur {
        Pixels region;
        double sigma = 0;
        gfx::Bitmap pixels;
        // What was blurred, and whether this frame showed it still lies there: a
        // whole redraw keeps a blur whose backdrop comes out the same.
        gfx::Bitmap input;
        bool verified = true;
    };
    // A changed rectangle and where it lies in the drawing order, of the last
    // frame (`before`, for what was there) or of this one (`now`).
    struct Change {
        Pixels rect;
        int before = -1, now = -1;
    };
    // Whole pixels a layer paints opaque with its background before anything of
    // its own: nothing drawn before it there shows.
    struct Cover {
        Pixels rect;
        int order = 0;
    };
    // What a layer and its sublayers can touch, the last of them in the drawing
    // order, and whether they are drawn apart as part of a group.
    struct Reach {
        Pixels extent;
        int last = 0;
        bool inGroup = false;
    };
    struct Context {
        gfx::AffineTransform ctm;
        Pixels clip;
        // The same clip exact, while every clip above is an upright rectangle and
        // one at most is rounded (`rounded`, its corners `radius` pixels deep).
        bool exactClip = true;
        gfx::Rect clipRect;
        Pixels rounded;
        int radius = 0;
        std::uint64_t group = 0;
        double spread = 0;
        gfx::Appearance appearance = gfx::Appearance::light;
    };

    std::unordered_map<std::uint64_t, Record> records, current;
    std::unordered_map<std::uint64_t, Reach> extents;
    std::vector<Cover> covers;
    mutable std::size_t leftOut = 0;
    std::size_t cleared = 0;
    std::unordered_map<std::uint64_t, KeptBlur> kept;
    std::vector<BlurSpot> spots;
    Region damage;
    std::vector<gfx::Rect> drawn;
    int nextOrder = 0;
    bool animating = false;
    double nextChange = std::numeric_limits<double>::infinity();
    bool whole = true;
    int width = 0, height = 0;
    double scale = 0;
    std::uint64_t everywhere = 0;

    Pixels walk(const Layer& layer, const Context& parent, bool ownTransform) {
        const LayerState st = layer.presentation();
        if (st.hidden || st.opacity <= 0.001 || layer.isCovered()) return {};
        if (layer.hasRunningAnimations()) {
            animating = true;
            nextChange = std::min(nextChange, layer.nextPresentationChange());
        }
        Context c = parent;
        // A view follows the style of the one above it unless it sets its own.
        if (auto* view = layer.delegateView()) {
            if (auto style = view->chosenUserInterfaceStyle(); style != UserInterfaceStyle::unspecified)
                c.appearance = TraitCollection{style}.appearance();
        }
        if (ownTransform) c.ctm = st.toSuperlayer().concatenating(parent.ctm);
        const double factor = scaleFactorOf(c.ctm);
        const double progress = transitionProgress(layer);
        const bool group = st.opacity < 0.999 || st.shadowOpacity > 0 || layer.mask() || progress < 1;
        if (st.shadowOpacity > 0) {
            // The shadow of the whole group, blurred and moved.
            gfx::Size offset = c.ctm.apply(st.shadowOffset);
            c.spread += std::ceil(st.shadowRadius * factor / 2 * 3) + 2 + std::max(std::fabs(offset.width), std::fabs(offset.height));
        }

        Hasher h;
        h.add(layer.displayVersion());
        h.addPlacement(c.ctm);
        h.add(std::uint64_t(c.appearance));
        h.add(parent.group);
        // An exact clip is compared apart (see Record).
        if (parent.exactClip) h.add(parent.rounded), h.add(std::uint64_t(parent.radius));
        else h.add(parent.clip);
        h.add(c.spread);
        // Animated or not: a layer whose animation ends where its model stands draws the same.
        h.addLooks(st);
        if (progress < 1) h.add(progress);
        // Antialiasing and glyphs reach a little past the geometry.
        const double reach = 2 * std::max(1.0, factor) + c.spread;
        const Pixels own = drawsNothing(layer, st, c.appearance, progress)
                               ? Pixels{}
                               : pixelsOf(layer.drawnExtent(st).applying(c.ctm).insetBy(-reach, -reach)).intersect(parent.clip);
        const int order = nextOrder++;
        current[layer.identifier()] =
            Record{own, h.value(), order, parent.exactClip && c.spread == 0, parent.clipRect, parent.rounded, parent.radius};
        if (!group && parent.group == 0) cover(layer, st, c, parent, order);

        if (group) {
            Hasher g;
            g.add(parent.group);
            g.add(layer.displayVersion());
            g.add(st.opacity);
            g.add(progress);
            if (st.shadowOpacity > 0) g.add(st);
            if (layer.mask()) addTree(g, *layer.mask());
            c.group = g.value();
        }
        if (layer.masksToBounds()) {
            const gfx::Rect box = st.bounds.applying(c.ctm);
            c.clip = parent.clip.intersect(pixelsOf(box));
            c.clipRect = parent.clipRect.intersection(box);
            if (c.ctm.b != 0 || c.ctm.c != 0 || (st.cornerRadius > 0 && parent.radius > 0)) {
                c.exactClip = false;
            } else if (st.cornerRadius > 0) {
                c.rounded = pixelsOf(box);
                c.radius = static_cast<int>(std::ceil(st.cornerRadius * factor)) + 1;
            }
        }
        if (layer.backdropBlurRadius() > 0) spot(layer, st, c.ctm, order);

        Pixels extent = own;
        const auto& sublayers = layer.sublayers();
        const auto byDepth = [](const auto& a, const auto& b) { return a->zPosition() < b->zPosition(); };
        if (std::is_sorted(sublayers.begin(), sublayers.end(), byDepth)) {
            for (const auto& sub : sublayers) extent = extent.unite(walk(*sub, c, true));
        } else {
            auto subs = sublayers;
            std::stable_sort(subs.begin(), subs.end(), byDepth);
            for (const auto& sub : subs) extent = extent.unite(walk(*sub, c, true));
        }
        extents[layer.identifier()] = Reach{extent, nextOrder - 1, parent.group != 0};
        return extent;
    }

    // An upright square-cornered background of full alpha, drawn straight onto the
    // picture under an upright square clip, replaces every pixel it wholly covers.
    void cover(const Layer& layer, const LayerState& st, const Context& c, const Context& parent, int order) {
        if (!st.backgroundColor || st.backgroundColor->resolved(c.appearance).alpha < 1 || st.cornerRadius > 0 ||
            layer.backdropBlurRadius() > 0 || !parent.exactClip || parent.radius > 0 || c.ctm.b != 0 || c.ctm.c != 0 ||
            c.ctm.a <= 0 || c.ctm.d <= 0)
            return;
        const gfx::Rect box = st.bounds.applying(c.ctm).intersection(parent.clipRect);
        if (box.isNull() || box.isEmpty()) return;
        const Pixels inside = Pixels{clampToInt(std::ceil(box.minX())), clampToInt(std::ceil(box.minY())),
                                     clampToInt(std::floor(box.maxX())), clampToInt(std::floor(box.maxY()))}
                                  .intersect(parent.clip);
        if (!inside.empty()) covers.push_back({inside, order});
    }

    // A blur below a cover reads what lies under it: such a cover hides nothing.
    void keepCoversOverBlurs() {
        std::erase_if(covers, [&](const Cover& c) {
            return std::any_of(spots.begin(), spots.end(),
                               [&](const BlurSpot& b) { return b.order < c.order && b.input.intersects(c.rect); });
        });
    }

    bool covered(const Pixels& piece, int after) const {
        return std::any_of(covers.begin(), covers.end(),
                           [&](const Cover& c) { return c.order > after && c.rect.contains(piece); });
    }

    // The same pixels the renderer blurs for the layer.
    void spot(const Layer& layer, const LayerState& st, const gfx::AffineTransform& ctm, int order) {
        const double sigma = layer.backdropBlurRadius() * scaleFactorOf(ctm) / 2;
        const gfx::Rect device = st.bounds.applying(ctm).integral();
        const int margin = static_cast<int>(std::ceil(sigma * 3));
        const Pixels canvas{0, 0, width, height};
        BlurSpot b;
        b.id = layer.identifier();
        b.order = order;
        b.shown = pixelsOf(device).intersect(canvas);
        b.input = pixelsOf(device).grown(margin).intersect(canvas);
        if (b.shown.empty() || b.input.empty()) return;
        auto k = kept.find(b.id);
        b.kept = k != kept.end() && k->second.region == b.input && k->second.sigma == sigma;
        spots.push_back(b);
    }

    // A layer drawn the same but for its clip: the pixels between the old and new
    // place of each clip edge that moved. Where a strip meets the corners of a
    // rounded clip, whose curves are not drawn alike in every part of the window,
    // the layer is redrawn whole.
    static void edgesMoved(const Record& was, const Record& now, std::vector<Change>& changes) {
        const Pixels area = was.rect.unite(now.rect);
        const gfx::Rect &a = was.clipRect, &b = now.clipRect;
        auto low = [](double u, double v) { return clampToInt(std::floor(std::min(u, v))); };
        auto high = [](double u, double v) { return clampToInt(std::ceil(std::max(u, v))) + 1; };
        std::vector<Pixels> strips;
        if (a.minX() != b.minX()) strips.push_back({low(a.minX(), b.minX()), area.y0, high(a.minX(), b.minX()), area.y1});
        if (a.maxX() != b.maxX()) strips.push_back({low(a.maxX(), b.maxX()) - 1, area.y0, high(a.maxX(), b.maxX()), area.y1});
        if (a.minY() != b.minY()) strips.push_back({area.x0, low(a.minY(), b.minY()), area.x1, high(a.minY(), b.minY())});
        if (a.maxY() != b.maxY()) strips.push_back({area.x0, low(a.maxY(), b.maxY()) - 1, area.x1, high(a.maxY(), b.maxY())});
        const Pixels& box = now.rounded;
        const int r = now.radius;
        const Pixels corners[] = {{box.x0, box.y0, box.x0 + r, box.y0 + r}, {box.x1 - r, box.y0, box.x1, box.y0 + r},
                                  {box.x0, box.y1 - r, box.x0 + r, box.y1}, {box.x1 - r, box.y1 - r, box.x1, box.y1}};
        const bool whole = was.rect.empty() || now.rect.empty() || a.isNull() || b.isNull() ||
                           (r > 0 && std::any_of(strips.begin(), strips.end(), [&](const Pixels& strip) {
                                return std::any_of(std::begin(corners), std::end(corners),
                                                   [&](const Pixels& corner) { return corner.intersects(strip.intersect(area)); });
                            }));
        if (whole) {
            changes.push_back({was.rect, was.order, -1});
            changes.push_back({now.rect, -1, now.order});
            return;
        }
        for (const auto& strip : strips) changes.push_back({strip.intersect(area), was.order, now.order});
    }

    // Layers drawn in both frames whose order against each other changed (a container
    // brought to the front moves what it holds over its siblings without a pixel of its
    // own): the longest run of them that kept its order stays, the rest are redrawn
    // where they were and are, which covers every pair that swapped.
    void reordered(std::vector<Change>& changes) const {
        std::vector<std::pair<const Record*, const Record*>> both;
        for (const auto& [id, now] : current) {
            auto was = records.find(id);
            if (was != records.end() && (!now.rect.empty() || !was->second.rect.empty()))
                both.emplace_back(&was->second, &now);
        }
        std::sort(both.begin(), both.end(), [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
        // Longest increasing run of the new orders: `tails[k]` ends the best run of k + 1.
        std::vector<std::size_t> tails, previous(both.size(), SIZE_MAX);
        for (std::size_t i = 0; i < both.size(); ++i) {
            const auto at = std::partition_point(tails.begin(), tails.end(), [&](std::size_t t) {
                return both[t].second->order < both[i].second->order;
            });
            if (at != tails.begin()) previous[i] = *(at - 1);
            if (at == tails.end()) tails.push_back(i);
            else *at = i;
        }
        std::vector<bool> kept(both.size(), false);
        for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) kept[i] = true;
        for (std::size_t i = 0; i < both.size(); ++i) {
            if (kept[i]) continue;
            changes.push_back({both[i].first->rect, both[i].first->order, -1});
            changes.push_back({both[i].second->rect, -1, both[i].second->order});
        }
    }

    // Compares this frame's records with the last; fills `damage`.
    void compare() {
        std::vector<Change> changes;
        for (const auto& [id, now] : current) {
            auto was = records.find(id);
            if (was == records.end()) {
                changes.push_back({now.rect, -1, now.order});
            } else if (was->second.key != now.key) {
                changes.push_back({was->second.rect, was->second.order, -1});
                changes.push_back({now.rect, -1, now.order});
            } else if (was->second.edgesOnly && now.edgesOnly && !(was->second.clipRect == now.clipRect)) {
                edgesMoved(was->second, now, changes);
            } else if (!(was->second.rect == now.rect)) {
                changes.push_back({was->second.rect, was->second.order, -1});
                changes.push_back({now.rect, -1, now.order});
            }
        }
        for (const auto& [id, was] : records)
            if (!current.contains(id)) changes.push_back({was.rect, was.order, -1});
        reordered(changes);
        const Pixels canvas{0, 0, width, height};
        for (const auto& change : changes) damage.add(change.rect.intersect(canvas));

        for (auto& b : spots) {
            auto was = records.find(b.id);
            b.before = was == records.end() ? -1 : was->second.order;
            auto now = current.find(b.id);
            const bool self = b.before < 0 || was->second.key != now->second.key;
            b.inputChanged = self || std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
                if (!c.rect.intersects(b.input)) return false;
                return (c.before >= 0 && b.before >= 0 && c.before < b.before) || (c.now >= 0 && c.now < b.order);
            });
        }
        // A blur made again needs every pixel under it drawn afresh first; what
        // it shows then changes for the blurs above it.
        for (bool grew = true; grew;) {
            grew = false;
            for (auto& b : spots) {
                const bool remake = b.inputChanged || (!b.kept && damage.intersects(b.shown));
                if (!remake) continue;
                if (damage.add(b.input)) grew = true;
                if (b.inputChanged && !b.spread) {
                    b.spread = true;
                    for (auto& above : spots)
                        if (above.order > b.order && !above.inputChanged && above.input.intersects(b.shown)) {
                            above.inputChanged = true;
                            grew = true;
                        }
                }
            }
        }
        for (const auto& b : spots)
            if (b.inputChanged) kept.erase(b.id);
    }

    void draw(gfx::Bitmap& pixels, const Layer& root, gfx::Appearance appearance) {
        gfx::Canvas canvas(pixels, scale);
        std::vector<gfx::Rect> rects;
        for (const auto& p : damage.rects()) rects.push_back(p.rect());
        canvas.clipToDeviceRects(rects);
        // Black where no opaque layer is drawn over it.
        std::vector<Pixels> bare, rest;
        for (const auto& p : damage.rects()) {
            bare = {p};
            for (const auto& c : covers) {
                rest.clear();
                for (const auto& piece : bare) piece.subtract(c.rect, rest);
                bare.swap(rest);
            }
            for (const auto& piece : bare) {
                cleared += std::size_t(piece.x1 - piece.x0) * std::size_t(piece.y1 - piece.y0);
                canvas.setFillColor(gfx::Color::black());
                canvas.fillRect(piece.rect().applying(gfx::AffineTransform::makeScale(1 / scale, 1 / scale)));
            }
        }
        Renderer::Options o;
        o.appearance = appearance;
        o.backdrop = &pixels;
        o.scope = this;
        Renderer::renderContent(canvas, root, o);
        drawn = std::move(rects);
    }

    bool reaches(const Layer& layer) const override {
        auto it = extents.find(layer.identifier());
        if (it == extents.end()) return true;
        const Reach& r = it->second;
        if (!damage.intersects(r.extent)) return false;
        // Left out where an opaque layer drawn after all of it covers every renewed
        // pixel it touches; not within a group, whose shadow and mask see it whole.
        if (r.inGroup) return true;
        for (const auto& p : damage.rects()) {
            const Pixels piece = p.intersect(r.extent);
            if (!piece.empty() && !covered(piece, r.last)) return true;
        }
        ++leftOut;
        return false;
    }
    bool intersects(const gfx::Rect& rect) const override { return damage.intersects(pixelsOf(rect)); }
    gfx::Rect area() const override { return damage.bounds().rect(); }
    const gfx::Bitmap& backdropBlur(const Layer& layer, const gfx::Rect& region, double sigma,
                                    const std::function<gfx::Bitmap()>& input,
                                    const std::function<gfx::Bitmap(const gfx::Bitmap&)>& blur) override {
        const Pixels where = pixelsOf(region);
        auto it = kept.find(layer.identifier());
        const bool same = it != kept.end() && it->second.region == where && it->second.sigma == sigma;
        if (same && it->second.verified) return it->second.pixels;
        gfx::Bitmap under = input();
        if (same && it->second.input == under) {
            it->second.verified = true;
            return it->second.pixels;
        }
        const bool known = std::any_of(spots.begin(), spots.end(), [&](const BlurSpot& b) { return b.id == layer.identifier(); });
        KeptBlur made{where, sigma, blur(under), std::move(under)};
        ++blursMade;
        if (!known) {
            // Not in the tree this frame compared (a mask's layer): made for this drawing only.
            scratch = std::move(made.pixels);
            return scratch;
        }
        return kept.insert_or_assign(layer.identifier(), std::move(made)).first->second.pixels;
    }
    gfx::Bitmap scratch;
    std::size_t blursMade = 0;
};

IncrementalRenderer::IncrementalRenderer() : impl_(std::make_unique<Impl>()) {}
IncrementalRenderer::~IncrementalRenderer() = default;

void IncrementalRenderer::invalidate() { impl_->whole = true; }

bool IncrementalRenderer::animating() const { return impl_->animating; }

double IncrementalRenderer::nextChange() const { return impl_->nextChange; }

std::size_t IncrementalRenderer::blursMade() const { return impl_->blursMade; }

std::size_t IncrementalRenderer::layersLeftOut() const { return impl_->leftOut; }

std::size_t IncrementalRenderer::pixelsCleared() const { return impl_->cleared; }

const std::vector<gfx::Rect>& IncrementalRenderer::render(gfx::Bitmap& pixels, const Layer& root, double scale,
                                                          gfx::Appearance appearance) {
    Impl& d = *impl_;
    Layer::FrozenTime frame;
    d.drawn.clear();
    d.damage.clear();
    d.current.clear();
    d.extents.clear();
    d.spots.clear();
    d.covers.clear();
    d.leftOut = d.cleared = 0;
    d.nextOrder = 0;
    d.animating = false;
    d.nextChange = std::numeric_limits<double>::infinity();
    const auto everywhere = Layer::everywhereGeneration();
    if (pixels.width() != d.width || pixels.height() != d.height || scale != d.scale || everywhere != d.everywhere)
        d.whole = true;
    d.width = pixels.width();
    d.height = pixels.height();
    d.scale = scale;
    d.everywhere = everywhere;
    // Drawn whole, a kept blur stays only if what lies under it comes out the same.
    if (d.whole)
        for (auto& [id, blur] : d.kept) blur.verified = false;

    Impl::Context top;
    top.ctm = gfx::AffineTransform::makeScale(scale, scale);
    top.clip = {0, 0, d.width, d.height};
    top.clipRect = top.clip.rect();
    top.appearance = appearance;
    d.walk(root, top, false);
    if (d.whole) {
        d.damage.add(top.clip);
        d.whole = false;
    } else {
        d.compare();
    }
    d.records.swap(d.current);
    d.keepCoversOverBlurs();
    if (!d.damage.empty()) d.draw(pixels, root, appearance);
    // Kept blurs of layers no longer drawn go, and those a whole redraw did not confirm.
    std::erase_if(d.kept, [&](const auto& entry) { return !d.records.contains(entry.first) || !entry.second.verified; });
    return d.drawn;
}

}  // namespace ui
