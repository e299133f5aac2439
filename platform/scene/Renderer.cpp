#include "scene/Renderer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
// Set-up and damage marking work in SSE2 lanes (part of every x86-64 processor).
#error "the scene renderer needs SSE2"
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Eight pixels at a time where the processor has 256-bit integer registers.
#define SCENE_WIDE_SAMPLING 1
#endif

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Processors.hpp"
#include "scene/Skinner.hpp"

namespace scene {

namespace {

constexpr int kTileSize = 32;    // output pixels per tile side
// Pixels to draw for each thread a frame takes when left to choose.
constexpr std::size_t kPixelsPerThread = 32768;
// Lists a frame builds (its tiles to draw, its runs) have room for this many from the start:
// a small redraw's then take one allocation each, not one per doubling.
constexpr std::size_t kListStart = 64;
constexpr int kBlockSize = 8;    // output pixels per block side; a tile has 4 x 4 blocks
constexpr int kBlocksPerSide = kTileSize / kBlockSize;
constexpr int kSubpixelBits = 8; // fixed-point fraction of a sample step
constexpr int kOne = 1 << kSubpixelBits;
// Sample coordinates beyond this are clipped away, which keeps edge functions in 64 bits.
constexpr double kGuardBand = double(1 << 19);

std::uint32_t premultiplied(const Color& c) {
    auto channel = [](float v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    const float a = std::clamp(c.alpha, 0.0f, 1.0f);
    return channel(c.red * a) | (channel(c.green * a) << 8) | (channel(c.blue * a) << 16) |
           (channel(a) << 24);
}

struct Surface {
    const Texture* texture = nullptr; // null: a flat colour
    std::uint32_t color = 0;
    bool blend = true;
    bool opaque = false; // every fragment it draws hides what lies behind it
};

// A linear function of the output pixel position, relative to the triangle's origin.
struct Gradient {
    double at0 = 0, dx = 0, dy = 0;
    // At x, y pixels from the origin.
    double at(double x, double y) const { return at0 + dx * x + dy * y; }
};

// A triangle as set up and binned: where it lies, and what it is drawn from. Kept small (the
// set-up triangles of a frame are written and read back once each); the rest is worked out
// as it is drawn.
struct PlacedTriangle {
    // Fixed-point sample coordinates, counter-clockwise on screen (inside the guard band, so
    // differences and sums of two fit in 32 bits).
    std::int32_t x[3], y[3];
    int minX, minY, maxX, maxY;  // output pixels touched, inclusive, inside the snapshot
    std::uint32_t item;                  // which drawn geometry it belongs to
    std::uint32_t triangle;              // its place in the geometry's triangle list
    // Bit k: the edge from corner k to k+1 lies inside its mesh; pixels along it go wholly
    // to the triangle that holds their centre.
    std::uint8_t inner = 0;
    // A few pixels across: its partly covered blocks are scanned whole, not split.
    bool small = false;
};

// How what a triangle draws varies over it (the same for every piece a clipped triangle was
// cut into).
struct Shading {
    double originX, originY;    // output pixel position the gradients are relative to
    Gradient u, v, depth;       // u, v in texels (texel centres at whole numbers)
    // The texture is laid out pixel for texel, texel centres on pixel centres: bilinear
    // sampling is then a plain texel read.
    bool texelAligned = false;
};

struct Triangle : PlacedTriangle, Shading {
    const Surface* surface;
};

// Where a triangle's samples lie against a rectangle of output pixels, from its edge
// functions at the rectangle's extreme samples (S samples per pixel side).
enum class Reach { outside, partly, inside };

Reach reachOver(const PlacedTriangle& t, int samplesPerAxis, int px0, int px1, int py0, int py1) {
    const std::int64_t s = samplesPerAxis;
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        const std::int64_t dx = t.x[n] - t.x[k], dy = t.y[n] - t.y[k];
        std::int64_t c = dy * t.x[k] - dx * t.y[k];
        if (!(dy < 0 || (dy == 0 && dx > 0))) c -= 1;
        const std::int64_t e00 = -dy * (std::int64_t(px0) * s * kOne + kOne / 2) + dx * (std::int64_t(py0) * s * kOne + kOne / 2) + c;
        const std::int64_t di = -dy * kOne * (std::int64_t(px1 - px0 + 1) * s - 1);
        const std::int64_t dj = dx * kOne * (std::int64_t(py1 - py0 + 1) * s - 1);
        if (e00 + std::max<std::int64_t>(0, di) + std::max<std::int64_t>(0, dj) < 0) return Reach::outside;
        inside &= e00 + std::min<std::int64_t>(0, di) + std::min<std::int64_t>(0, dj) >= 0;
    }
    return inside ? Reach::inside : Reach::partly;
}

// As a cached frame remembers it: two frames draw a vertex alike when these bits agree.
struct ScreenVertex {
    float x, y; // output pixels, y down
    float depth;
    bool operator==(const ScreenVertex& other) const { return std::memcmp(this, &other, sizeof other) == 0; }
};

// A screen vertex's x and y in the two low lanes (the others zero).
inline __m128 screenXY(const ScreenVertex& s) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&s)));
}

// Whether every lane of the registers is on the number line: a lane less itself is zero only then.
template <class... Lanes>
bool onNumberLine(Lanes... lanes) {
    const __m128 zeroes = (_mm_sub_ps(lanes, lanes) + ...);
    return _mm_movemask_ps(_mm_cmpeq_ps(zeroes, _mm_setzero_ps())) == 15;
}

// Screen vertices are boxed in groups of this many, in order: a small redraw passes over
// the parts of a mesh whose boxes lie away from it without reading their vertices.
constexpr std::size_t kVertexGroup = 64;

// How an item's vertices were put on the screen: the same placement of the same vertices
// gives the same screen vertices.
struct Placement {
    Matrix4 modelView;
    double sx = 0, sy = 0;
    int width = 0, height = 0;
    bool operator==(const Placement& other) const {
        return std::memcmp(&modelView, &other.modelView, sizeof modelView) == 0 && sx == other.sx && sy == other.sy &&
               width == other.width && height == other.height;
    }
};

// An item's triangles as set up in frames before, each kept while its corners stay where they
// were: a small change sets up again only the triangles it moved.
struct KeptSetUps {
    // What a set-up depends on besides its corners.
    int width = 0, height = 0, samplesPerAxis = 0;
    const Texture* texture = nullptr; // held by the item's record while kept
    bool doubleSided = false;
    enum class State : std::uint8_t {
        unknown, // not set up since its corners last moved
        // Moved by the frame's change: set up and shaded for this frame, its records not kept.
        // A dragged tool moves the same vertices frame after frame; what it moved is kept
        // once it holds still for a frame.
        moving,
        nowhere, // refused, or covers no pixel
        placed,  // one record, in `placed`
        pieces,  // clipped into several records, set up each time
    };
    // Per triangle of the geometry's list; shading for those placed or in pieces, and for those
    // moving that the frame set up.
    std::vector<State> state;
    std::vector<PlacedTriangle> placed;
    std::vector<Shading> shading;
    std::vector<std::uint32_t> moving; // the triangles `moving`
    // The moved vertices `moving` was found from: a drag moves the same ones frame after frame.
    std::vector<std::uint32_t> movingFrom;
};

// An item's vertices as placed on the screen, and what from: a frame's items keep them, and
// the cache's records of the frame drawn last.
struct PlacedVertices {
    std::vector<ScreenVertex> vertices;
    // Per group of vertices: min x, min y, max x, max y of those on the number line (a
    // triangle with a corner off it is refused at set-up).
    std::vector<std::array<float, 4>> groupBoxes;
    std::vector<double> groupDepths; // per group, the sum of its vertices' depths
    // Placed from a skinner's vertices (none: `whole` 0), and how.
    SkinnedRead skinned;
    Placement placement;
    KeptSetUps kept; // none (no states) unless placed alike from a frame before
};

struct DrawItem : PlacedVertices {
    std::size_t order; // position in the scene graph, depth first
    std::uint64_t surfaceSignature = 0; // what it draws but the vertices, with the mean depth
    int minX = 0, minY = 0, maxX = -1, maxY = -1; // output pixels it may touch, inclusive
    // Placed again from the same skinner's vertices a frame before, only the vertices it
    // moved since are; these, listed.
    std::optional<std::vector<std::uint32_t>> moved;
    // `kept.moving` lists the triangles of the moved vertices, each once.
    bool movingListed = false;
    const Geometry* geometry;
    std::shared_ptr<const Geometry> geometryHold;
    std::shared_ptr<const Texture> textureHold;
    Surface surface;
    bool doubleSided;
    double meanDepth;
};

// An item as the cache's last frame drew it; its placed vertices are kept once the frame is.
struct ItemRecord : PlacedVertices {
    // Held so that no other geometry or texture can take their addresses while remembered.
    std::shared_ptr<const Geometry> geometryHold;
    std::shared_ptr<const Texture> textureHold;
    const Geometry* geometry;
    std::size_t order;
    std::uint64_t surfaceSignature;
    int minX, minY, maxX, maxY;
    // The screen vertices of the frame before, when this frame's were placed from them: they
    // differ from these only at `spareMoved`. The next frame brings them up to date in place
    // of copying these whole.
    std::vector<ScreenVertex> spare;
    std::vector<std::uint32_t> spareMoved;
    bool spareValid = false;
};

// A run of one item's triangles, as indices into its geometry's index list.
struct Run {
    std::uint32_t item;
    std::size_t firstIndex, endIndex;
    // A small redraw's: the box of the run's vertices.
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
};

// The triangles set up from a run, binned to the tiles to draw. Runs are set up side by side
// on several threads; drawn one after another they keep the order.
struct Chunk {
    std::vector<PlacedTriangle> triangles;
    // The triangles of the tile in slot s, in drawing order:
    // binItems[binStart[s]] ... [binStart[s + 1] - 1].
    std::vector<std::uint32_t> binStart, binItems;
    // While binning: each tile a triangle reaches, as its slot then the triangle's number.
    std::vector<std::uint32_t> reached;
};

// Output pixels, inclusive.
struct PixelRect {
    int x0, y0, x1, y1;
};

struct Frame {
    int width, height;
    int samplesPerAxis;
    float zNear, zFar;
    std::uint32_t background;
    int tilesX, tilesY;
    // The tiles to draw, and per tile the slot of each among them (-1 for the others).
    std::vector<int> drawn;
    int* slot = nullptr;
    // The part of each tile to draw: all of it, or where a cached frame changed (known for
    // the tiles to draw only).
    std::unique_ptr<PixelRect[]> part;
    std::vector<const Chunk*> chunks; // in drawing order: one per run, or one for all on one thread
    const DrawItem* items = nullptr;  // what the triangles' item numbers name
};

// Premultiplied source over destination.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t inv = 255 - (src >> 24);
    std::uint32_t rb = (dst & 0x00FF00FF) * inv;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF) + 0x00800080) >> 8) & 0x00FF00FF;
    std::uint32_t ag = ((dst >> 8) & 0x00FF00FF) * inv;
    ag = (ag + ((ag >> 8) & 0x00FF00FF) + 0x00800080) & 0xFF00FF00;
    return src + (rb | ag);
}

// Blends texels a b (low and high half of `ab`) over c d (of `cd`) with fractions fx, fy out
// of 256: down, then across, each step truncated.
[[gnu::always_inline]] inline std::uint32_t blend4(__m128i ab, __m128i cd, std::uint32_t fx, std::uint32_t fy) {
    const __m128i zero = _mm_setzero_si128();
    // Bytes a0 c0 a1 c1 ... b3 d3, so one multiply-add gives a·(256 - fy) + c·fy per channel.
    const __m128i pairs = _mm_unpacklo_epi8(ab, cd);
    const __m128i wy = _mm_set1_epi32(int((fy << 16) | (256 - fy)));
    const __m128i left = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), wy), 8);
    const __m128i right = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), wy), 8);
    const __m128i wx = _mm_set1_epi32(int((fx << 16) | (256 - fx)));
    const __m128i across = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(left, _mm_slli_epi32(right, 16)), wx), 8);
    const __m128i words = _mm_packs_epi32(across, across);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

[[gnu::always_inline]] inline std::uint32_t blend4(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                   std::uint32_t d, std::uint32_t fx, std::uint32_t fy) {
    return blend4(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b))),
                  _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(c)), _mm_cvtsi32_si128(int(d))), fx, fy);
}

[[gnu::always_inline]] inline std::uint32_t sampleBilinear(const std::uint32_t* texels, int w, int h, float u,
                                                           float v) {
    u = std::clamp(u, -1.0f, float(w));
    v = std::clamp(v, -1.0f, float(h));
    // To the nearest 1/256 texel, so a texel centre met within rounding error samples only it.
    const int fu = static_cast<int>((u + 1.0f) * 256.0f + 0.5f) - 256;
    const int fv = static_cast<int>((v + 1.0f) * 256.0f + 0.5f) - 256;
    const int iu = fu >> 8, iv = fv >> 8;
    if (iu >= 0 && iv >= 0 && iu < w - 1 && iv < h - 1) {
        const std::uint32_t* row0 = texels + static_cast<std::size_t>(iv) * w + iu;
        return blend4(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + w)), fu & 255, fv & 255);
    }
    const int x0 = std::clamp(iu, 0, w - 1), x1 = std::clamp(iu + 1, 0, w - 1);
    const int y0 = std::clamp(iv, 0, h - 1), y1 = std::clamp(iv + 1, 0, h - 1);
    const std::uint32_t* row0 = texels + static_cast<std::size_t>(y0) * w;
    const std::uint32_t* row1 = texels + static_cast<std::size_t>(y1) * w;
    return blend4(row0[x0], row0[x1], row1[x0], row1[x1], fu & 255, fv & 255);
}

[[gnu::always_inline]] inline std::uint32_t sampleBilinear(const Texture& t, float u, float v) {
    return sampleBilinear(t.texels(), t.width(), t.height(), u, v);
}

// Draws the triangles binned to one tile, then writes the tile into the snapshot.
//
// With S x S samples per pixel, coverage and depth are tested per sample but the surface is
// sampled once per pixel, at its centre. A pixel that every fragment so far covered whole
// keeps one colour and one depth (its centre's); only a pixel an edge runs through keeps
// its samples apart, and goes back to one value when an opaque fragment covers it whole.
void completeTriangle(const Frame& frame, const PlacedTriangle& placed, Triangle& t);

template <int S>
class TileRasterizer {
    static constexpr int kSamples = S * S;
    static constexpr int kPixels = kTileSize * kTileSize;
    static constexpr unsigned kAll = (1u << kSamples) - 1;

public:
    explicit TileRasterizer(const Frame& frame) : frame_(&frame), wide_(wideSampling()) {
        if constexpr (S == 2) {
            // Offsets of the 2 x 2 samples from the pixel centre, in pixels.
            const float o[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {-0.25f, 0.25f}, {0.25f, 0.25f}};
            for (int s = 0; s < 4; ++s) offsets_[s][0] = o[s][0], offsets_[s][1] = o[s][1];
        } else {
            offsets_[0][0] = offsets_[0][1] = 0;
        }
    }

    // Reused across frames by the thread that owns it.
    void setFrame(const Frame& frame) { frame_ = &frame; }

    // Texels copied straight into the picture: rows y0...y1 of columns x0...x1, each from the
    // texture's row y + dv at column x + du.
    struct Copy {
        const Texture* texture = nullptr;
        long du = 0, dv = 0;
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;

        // Whether `next` continues this copy to the right: then the two are copied as one.
        bool joins(const Copy& next) const {
            return texture == next.texture && du == next.du && dv == next.dv && y0 == next.y0 && y1 == next.y1 &&
                   x1 + 1 == next.x0;
        }
    };

    // Whether the tile's part is a plain copy of texels, and which (see copyWholePart).
    bool plainCopy(int tile, const Chunk* const* chunks, std::size_t chunkCount, int slot, Copy& copy) {
        enterTile(tile);
        const PlacedTriangle* only = nullptr;
        std::uint32_t count = 0;
        for (std::size_t c = 0; c < chunkCount && count < 2; ++c) {
            const Chunk* chunk = chunks[c];
            const std::uint32_t first = chunk->binStart[slot], end = chunk->binStart[slot + 1];
            if (end > first) only = &chunk->triangles[chunk->binItems[first]];
            count += end - first;
        }
        if (count != 1) return false;
        Triangle t;
        completeTriangle(*frame_, *only, t);
        return wholePartCopy(t, copy);
    }

    void copy(const Copy& c, std::uint8_t* out) const {
        const int tw = c.texture->width(), th = c.texture->height();
        for (int py = c.y0; py <= c.y1; ++py)
            std::memcpy(reinterpret_cast<std::uint32_t*>(out) + std::size_t(py) * frame_->width + c.x0,
                        c.texture->texels() + std::size_t(std::clamp<long>(py + c.dv, 0, th - 1)) * tw + (c.x0 + c.du),
                        std::size_t(c.x1 - c.x0 + 1) * 4);
    }

    // The tile `plainCopy` last found no plain copy, drawn.
    void drawTile(std::uint8_t* out, const Chunk* const* chunks, std::size_t chunkCount, int slot) {
#if defined(SCENE_WIDE_SAMPLING)
        if (wide_) return drawTileWide(out, chunks, chunkCount, slot);
#endif
        drawTileWith<false>(out, chunks, chunkCount, slot);
    }

private:
#if defined(SCENE_WIDE_SAMPLING)
    // Built for AVX2, so that drawing a narrow triangle is part of the loop over them, not a
    // call per triangle.
    [[gnu::target("avx2")]] void drawTileWide(std::uint8_t* out, const Chunk* const* chunks, std::size_t chunkCount,
                                              int slot) {
        drawTileWith<true>(out, chunks, chunkCount, slot);
    }
#endif

    template <bool Wide>
    [[gnu::always_inline]] void drawTileWith(std::uint8_t* out, const Chunk* const* chunks, std::size_t chunkCount,
                                             int slot) {
        // Rows of the tile outside its part are never drawn nor read.
        const int first = (top_ - y0_) * kTileSize, count = (bottom_ - top_ + 1) * kTileSize;
#if defined(SCENE_WIDE_SAMPLING)
        if constexpr (Wide) {
            clearRows(first, count);
        } else
#endif
        {
            std::fill_n(color_.begin() + first, count, frame_->background);
            std::fill_n(depth_.begin() + first, count, std::numeric_limits<float>::infinity());
        }
        std::fill_n(split_.begin() + first, count, 0);
        anySplit_ = false;
        blockFar_.fill(std::numeric_limits<float>::infinity());
        blockEmpty_ = (1u << kBlocksPerSide * kBlocksPerSide) - 1;
        std::uint32_t item = std::numeric_limits<std::uint32_t>::max();
        Triangle t; // wholly written by completeTriangle; built once, not once a triangle
        for (std::size_t c = 0; c < chunkCount; ++c)
            for (std::uint32_t k = chunks[c]->binStart[slot]; k < chunks[c]->binStart[slot + 1]; ++k) {
                const PlacedTriangle& placed = chunks[c]->triangles[chunks[c]->binItems[k]];
                if (placed.item != item) {
                    // A geometry is done: note how far each block's farthest sample now lies,
                    // so what the next ones draw behind it is skipped block by block.
                    if (item != std::numeric_limits<std::uint32_t>::max()) updateBlockFar();
                    item = placed.item;
                }
                // Drawn if it reaches the part (its box alone may be in the tile, not the part).
                if (placed.minX > right_ || placed.maxX < left_ || placed.minY > bottom_ || placed.maxY < top_) continue;
                // A set-up triangle's shading kept from a frame before is read where it lies: most
                // pieces are narrow ones whose samples are put off, drawn from it alone.
                const DrawItem& drawn = frame_->items[placed.item];
                const bool kept = !drawn.kept.state.empty();
                if (!kept) completeTriangle(*frame_, placed, t);
                const Shading& shading = kept ? drawn.kept.shading[placed.triangle] : t;
                if (drawPutOff<Wide>(kept ? placed : t, shading, kept ? drawn.surface : *t.surface)) continue;
                if (kept) completeTriangle(*frame_, placed, t);
                draw(t);
            }
        sampleDeferred();
        resolve(out);
    }

private:
    // A triangle's u, v and depth along a row of the tile, from the tile's first column. A
    // pixel's values are computed from there, never summed along a run: a run's start depends
    // on the part of the tile drawn, and a redraw of part of a tile must match a whole one.
    struct RowPlane {
        float u, v, d, dudx, dvdx, dddx;
        float uAt(float lx) const { return u + dudx * lx; }
        float vAt(float lx) const { return v + dvdx * lx; }
        float dAt(float lx) const { return d + dddx * lx; }
    };

    // The part of a row's values that does not depend on the row: summed first, so a row's
    // values come out the same whether or not it is kept from one row to the next.
    struct ColumnPart {
        double u, v, d;
    };

    ColumnPart columnPart(const Shading& t) const {
        const double cx = x0_ + 0.5 - t.originX;
        return {t.u.at0 + t.u.dx * cx, t.v.at0 + t.v.dx * cx, t.depth.at0 + t.depth.dx * cx};
    }

    // The steps along a row, the same for every row of a triangle.
    struct RowSteps {
        float dudx, dvdx, dddx;
    };

    static RowSteps rowSteps(const Shading& t) { return {float(t.u.dx), float(t.v.dx), float(t.depth.dx)}; }

    RowPlane rowPlane(const Triangle& t, const ColumnPart& c, int py, const RowSteps& steps) const {
        const double cy = py + 0.5 - t.originY;
        return {float(c.u + t.u.dy * cy), float(c.v + t.v.dy * cy), float(c.d + t.depth.dy * cy),
                steps.dudx,               steps.dvdx,               steps.dddx};
    }

    RowPlane rowPlane(const Triangle& t, const ColumnPart& c, int py) const {
        return rowPlane(t, c, py, rowSteps(t));
    }

    RowPlane rowPlane(const Triangle& t, int py) const { return rowPlane(t, columnPart(t), py); }

    struct Edges {
        std::int64_t a[3], b[3], c[3], stepI[3], stepJ[3];
        std::int64_t sampleOffset[3][kSamples];
        std::int64_t at(int k, std::int64_t i, std::int64_t j) const {
            return a[k] * (i * kOne + kOne / 2) + b[k] * (j * kOne + kOne / 2) + c[k];
        }
    };

    // Whether the triangle's depth over a pixel region lies inside the camera's range: the
    // depth is a plane, so its extremes are at the region's corners.
    bool depthInsideRange(const Triangle& t, int px0, int px1, int py0, int py1) const {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (int cy : {py0, py1})
            for (int cx : {px0, px1}) {
                const float z = float(t.depth.at(cx + 0.5 - t.originX, cy + 0.5 - t.originY));
                lo = std::min(lo, z), hi = std::max(hi, z);
            }
        const float margin = 1e-5f * std::max(1.0f, std::abs(hi) + std::abs(lo));
        return lo - margin >= frame_->zNear && hi + margin <= frame_->zFar;
    }

    void enterTile(int tile) {
        const int tx = tile % frame_->tilesX, ty = tile / frame_->tilesX;
        x0_ = tx * kTileSize;
        y0_ = ty * kTileSize;
        const PixelRect& part = frame_->part[tile];
        left_ = part.x0, top_ = part.y0, right_ = part.x1, bottom_ = part.y1;
    }

    // A tile part that one texel-aligned opaque triangle covers whole, with nothing else in it (most
    // of a photo's back plane), is its texels, copied straight into the picture.
    bool wholePartCopy(const Triangle& t, Copy& copy) const {
        const Surface& surface = *t.surface;
        if (!t.texelAligned || !surface.opaque || !surface.texture) return false;
        const int px0 = left_, px1 = right_, py0 = top_, py1 = bottom_;
        if (t.minX > px0 || t.maxX < px1 || t.minY > py0 || t.maxY < py1) return false;
        const Texture& texture = *surface.texture;
        const long du = std::lround(t.u.at0 + 0.5 - t.originX), dv = std::lround(t.v.at0 + 0.5 - t.originY);
        if (px0 + du < 0 || px1 + du >= texture.width()) return false;
        if (reachOver(t, S, px0, px1, py0, py1) != Reach::inside) return false;
        if (!depthInsideRange(t, px0, px1, py0, py1)) return false;
        copy = {&texture, du, dv, px0, py0, px1, py1};
        return true;
    }

    // depth_ holds, for a split pixel, the farthest of its samples.
    // Over the rows of the tile's part only: what a block skips then lies behind every pixel
    // of it that is drawn.
    void updateBlockFar() {
        const int top = top_ - y0_, bottom = bottom_ - y0_;
        for (int by = top / kBlockSize; by <= bottom / kBlockSize; ++by) {
            const int ly0 = std::max(top, by * kBlockSize), ly1 = std::min(bottom, (by + 1) * kBlockSize - 1);
            for (int bx = 0; bx < kBlocksPerSide; ++bx) {
                float far = 0;
                // max_ps(d, far) is d > far ? d : far, lane by lane.
                __m128 lanes = _mm_setzero_ps();
                for (int ly = ly0; ly <= ly1; ++ly) {
                    const float* d = &depth_[ly * kTileSize + bx * kBlockSize];
                    lanes = _mm_max_ps(_mm_loadu_ps(d), _mm_max_ps(_mm_loadu_ps(d + 4), lanes));
                }
                alignas(16) float l[4];
                _mm_store_ps(l, lanes);
                for (float x : l) far = x > far ? x : far;
                blockFar_[by * kBlocksPerSide + bx] = far;
            }
        }
    }

    // How a triangle whose box meets the part is drawn, settled before it is: true where that
    // leaves nothing to do (a narrow one whose samples are put off, drawn here); else `draw`
    // draws it.
    template <bool Wide>
    [[gnu::always_inline]] bool drawPutOff(const PlacedTriangle& t, const Shading& shading, const Surface& surface) {
        const int px0 = std::max(t.minX, left_), px1 = std::min(t.maxX, right_);
        const int py0 = std::max(t.minY, top_), py1 = std::min(t.maxY, bottom_);
        aligned_ = shading.texelAligned;
        // Opaque texture samples of a triangle that covers pixels whole can wait; anything
        // else drawn over them needs them sampled first.
        defer_ = t.inner == 7 && surface.opaque && surface.texture && !aligned_ && !anySplit_;
        if (deferredTexture_ && !(defer_ && surface.texture == deferredTexture_)) sampleDeferred();
        if (defer_) deferredTexture_ = surface.texture;
#if defined(SCENE_WIDE_SAMPLING)
        if constexpr (Wide)
            if (defer_ && px1 - px0 < 16 && deferNarrow(t, shading, px0, px1, py0, py1)) return true;
#endif
        return false;
    }

    void draw(const Triangle& t) {
        const int px0 = std::max(t.minX, left_), px1 = std::min(t.maxX, right_);
        const int py0 = std::max(t.minY, top_), py1 = std::min(t.maxY, bottom_);

        // Edge functions E(i, j) = A·i + B·j + C over fixed-point sample centres; a sample is
        // inside when all three are >= 0, with samples exactly on an edge given to the
        // triangle on its top or left side only, so shared edges are drawn once.
        Edges edges;
        for (int k = 0; k < 3; ++k) {
            const int n = (k + 1) % 3;
            const std::int64_t dx = t.x[n] - t.x[k], dy = t.y[n] - t.y[k];
            edges.a[k] = -dy;
            edges.b[k] = dx;
            edges.c[k] = dy * t.x[k] - dx * t.y[k];
            const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
            if (!topLeft) edges.c[k] -= 1;
            edges.stepI[k] = edges.a[k] * kOne;
            edges.stepJ[k] = edges.b[k] * kOne;
            const bool inner = (t.inner >> k) & 1;
            // Every edge inner: one test per pixel, of its first sample's offset.
            for (int s = 0; s < (t.inner == 7 ? 1 : kSamples); ++s)
                edges.sampleOffset[k][s] = inner ? (S - 1) * (edges.stepI[k] + edges.stepJ[k]) / 2
                                                 : (s & 1) * edges.stepI[k] + ((s >> 1) & 1) * edges.stepJ[k];
        }
        centreOnly_ = t.inner == 7;
        // Samples' depths apart are not needed where samples are put off: no pixel is split.
        float depthOffset[kSamples] = {};
        if (!defer_)
            for (int s = 0; s < kSamples; ++s)
                depthOffset[s] = float(t.depth.dx * offsets_[s][0] + t.depth.dy * offsets_[s][1]);
        if (centreOnly_) {
            drawSpans(t, edges, depthOffset, px0, px1, py0, py1);
            return;
        }

        for (int by = py0; by <= py1; by = (by / kBlockSize + 1) * kBlockSize) {
            const int byEnd = std::min(py1, (by / kBlockSize + 1) * kBlockSize - 1);
            for (int bx = px0; bx <= px1; bx = (bx / kBlockSize + 1) * kBlockSize) {
                const int bxEnd = std::min(px1, (bx / kBlockSize + 1) * kBlockSize - 1);
                // Nearest depth of the triangle's plane over the block.
                const double dx0 = bx - t.originX, dx1 = bxEnd + 1 - t.originX;
                const double dy0 = by - t.originY, dy1 = byEnd + 1 - t.originY;
                const double nearest = t.depth.at0 + std::min(t.depth.dx * dx0, t.depth.dx * dx1) +
                                       std::min(t.depth.dy * dy0, t.depth.dy * dy1);
                const int block = ((by - y0_) / kBlockSize) * kBlocksPerSide + (bx - x0_) / kBlockSize;
                const float far = blockFar_[block];
                if (nearest > far + 1e-6 * std::abs(far)) continue;

                // Nothing drawn in the block yet: every pixel holds the background alone.
                empty_ = (blockEmpty_ >> block & 1) != 0;
                drew_ = false;
                drawRegion(t, edges, depthOffset, bx, bxEnd, by, byEnd);
                if (drew_) blockEmpty_ &= ~(1u << block);
            }
        }
    }

    // A triangle with no edge on its mesh's outline covers a pixel whole or not at all, by its
    // centre: each row is one run of pixels, found from the edge functions without testing
    // pixel by pixel, so blocks and their splitting are of no use.
    void drawSpans(const Triangle& t, const Edges& edges, const float* depthOffset, int px0, int px1, int py0,
                   int py1) {
        const Surface& surface = *t.surface;
        const int last = px1 - px0;
        std::int64_t rowE[3], stepX[3], stepY[3];
        for (int k = 0; k < 3; ++k) {
            rowE[k] = edges.at(k, std::int64_t(px0) * S, std::int64_t(py0) * S) + edges.sampleOffset[k][0];
            stepX[k] = S * edges.stepI[k];
            stepY[k] = S * edges.stepJ[k];
        }
        bool narrow = false;
        // A run of at most 16 pixels is found by testing them all, four at a time, in 32 bits:
        // each edge's value at the run's start is clamped to ±2^30, and 16 steps of an edge
        // under 2^26 per pixel cannot carry a clamped value across zero, nor overflow.
        constexpr std::int64_t kClamp = std::int64_t(1) << 30;
        narrow = last < 16 && std::max({std::abs(stepX[0]), std::abs(stepX[1]), std::abs(stepX[2])}) <
                                   (std::int64_t(1) << 26);
        __m128i laneSteps[3][4];
        const int quads = (last + 4) / 4;
        if (narrow)
            for (int k = 0; k < 3; ++k) {
                const std::int32_t a = std::int32_t(stepX[k]);
                laneSteps[k][0] = _mm_setr_epi32(0, a, 2 * a, 3 * a);
                for (int q = 1; q < quads; ++q) laneSteps[k][q] = _mm_add_epi32(laneSteps[k][q - 1], _mm_set1_epi32(4 * a));
            }
        // Wider runs' ends are estimated by a multiplication (exact answers follow from a step
        // or two), not a division and a rounding call per edge and row.
        double inverse[3] = {};
        if (!narrow)
            for (int k = 0; k < 3; ++k) inverse[k] = stepX[k] != 0 ? 1.0 / double(stepX[k]) : 0.0;
        auto estimate = [last](double x) { return x <= 0 ? 0 : x >= last ? last : int(x); };
        const ColumnPart columns = columnPart(t);
        const RowSteps steps = rowSteps(t);
        for (int py = py0; py <= py1; ++py) {
            // Pixels px0 + i for i in [lo, hi] have every edge function >= 0 at their centre.
            int lo = 0, hi = last;
            std::int64_t rowStart[3];
            for (int k = 0; k < 3; ++k) rowStart[k] = rowE[k], rowE[k] += stepY[k];
            if (narrow) {
                __m128i start[3];
                for (int k = 0; k < 3; ++k)
                    start[k] = _mm_set1_epi32(std::int32_t(std::clamp(rowStart[k], -kClamp, kClamp)));
                unsigned outside = 0; // a bit per pixel with some edge function below zero
                for (int q = 0; q < quads; ++q) {
                    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_add_epi32(start[0], laneSteps[0][q]),
                                                                  _mm_add_epi32(start[1], laneSteps[1][q])),
                                                     _mm_add_epi32(start[2], laneSteps[2][q]));
                    outside |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(any))) << (4 * q);
                }
                // A row meets a triangle in one run: from the first inside pixel to the last.
                const unsigned inside = ~outside & ((2u << last) - 1);
                if (!inside) continue;
                lo = __builtin_ctz(inside);
                hi = 31 - __builtin_clz(inside);
            }
            for (int k = 0; k < 3 && lo <= hi && !narrow; ++k) {
                const std::int64_t e = rowStart[k], a = stepX[k];
                if (a == 0) {
                    if (e < 0) lo = hi + 1;
                } else if (a > 0) {
                    if (e >= 0) continue;
                    if (e + a * last < 0) {
                        lo = hi + 1;
                        continue;
                    }
                    // The first i with e + a·i >= 0, estimated, then made exact.
                    int i = estimate(double(-e) * inverse[k]);
                    while (i > 0 && e + a * (i - 1) >= 0) --i;
                    while (e + a * i < 0) ++i;
                    lo = std::max(lo, i);
                } else {
                    if (e < 0) {
                        lo = hi + 1;
                        continue;
                    }
                    if (e + a * last >= 0) continue;
                    int i = estimate(-double(e) * inverse[k]);
                    while (i < last && e + a * (i + 1) >= 0) ++i;
                    while (e + a * i < 0) --i;
                    hi = std::min(hi, i);
                }
            }
            if (lo > hi) continue;
            // Columns of the tile, and the tile index of the row's first pixel (all of them
            // counted from the tile's corner, so never below zero).
            const int first = px0 + lo - x0_, end = px0 + hi - x0_;
            const unsigned ly = unsigned(py - y0_);
            const int row = int(ly) * kTileSize;
            const unsigned blockRow = (ly / kBlockSize) * kBlocksPerSide;
            blockEmpty_ &= ~(((2u << unsigned(end) / kBlockSize) - (1u << unsigned(first) / kBlockSize)) << blockRow);
            const RowPlane plane = rowPlane(t, columns, py, steps);
            if (defer_) {
                deferRun(row, first, end, plane);
                continue;
            }
            if (surface.texture && !aligned_) {
                shadeFilteredRun(surface, row, first, end, plane, depthOffset);
                continue;
            }
            for (int lx = first; lx <= end; ++lx) {
                const float u = plane.uAt(float(lx)), v = plane.vAt(float(lx)), d = plane.dAt(float(lx));
                if (!split_[row + lx])
                    shadeWhole(surface, row + lx, u, v, d);
                else
                    shadeSamples(surface, row + lx, kAll, u, v, d, depthOffset);
            }
        }
    }

    // An opaque surface's fragments over a run of whole pixels: depth tested and stored now,
    // sampled by sampleDeferred.
    void deferRun(int row, int first, int end, const RowPlane& plane) {
        const RowPlane r = plane;
        const float zNear = frame_->zNear, zFar = frame_->zFar;
        float* depth = depth_.data() + row;
        float* u = texU_.data() + row;
        float* v = texV_.data() + row;
        std::uint32_t pending = 0;
        for (int lx = first; lx <= end; ++lx) {
            const float d = r.dAt(float(lx));
            if (!(d >= zNear && d <= zFar && d < depth[lx])) continue;
            depth[lx] = d;
            u[lx] = r.uAt(float(lx));
            v[lx] = r.vAt(float(lx));
            pending |= 1u << lx;
        }
        pending_[row / kTileSize] |= pending;
        anyPending_ = true;
    }


    // The texels of every pixel whose sample was put off, read in one pass over whole rows of
    // the tile's part: the reads of many pixels are then in flight at once, where a triangle's
    // runs are a few pixels each.
    void sampleDeferred() {
        if (!deferredTexture_) return;
        const Texture& texture = *deferredTexture_;
        deferredTexture_ = nullptr;
        if (!anyPending_) return;
        anyPending_ = false;
        const std::uint32_t* texels = texture.texels();
        const int w = texture.width(), h = texture.height();
        // sampleEight's texel offsets are built from 16-bit halves.
        [[maybe_unused]] const bool wideTexture = wide_ && w < 32768 && h < 32768;
        for (int py = top_; py <= bottom_; ++py) {
            const int row = (py - y0_) * kTileSize;
            std::uint32_t bits = std::exchange(pending_[py - y0_], 0);
            if (!bits) continue;
#if defined(SCENE_WIDE_SAMPLING)
            if (wideTexture) {
                bits = sampleRowWide(texels, w, h, row, bits);
            } else
#endif
            {
                // Four pixels at a time where all four read inside the texture; the others below.
                std::uint32_t left = 0;
                for (int q = 0; q < kTileSize / 4; ++q)
                    if (const unsigned lanes = (bits >> (4 * q)) & 15;
                        lanes && !sampleFour(texels, w, h, row + 4 * q, lanes))
                        left |= lanes << (4 * q);
                bits = left;
            }
            for (; bits; bits &= bits - 1) {
                const int p = row + __builtin_ctz(bits);
                color_[p] = sampleBilinear(texels, w, h, texU_[p], texV_[p]);
            }
        }
    }

#if defined(SCENE_WIDE_SAMPLING)
    // Whole rows of the tile (32 pixels each) cleared eight pixels a store.
    [[gnu::target("avx2")]] void clearRows(int first, int count) {
        const __m256i background = _mm256_set1_epi32(int(frame_->background));
        const __m256 far = _mm256_set1_ps(std::numeric_limits<float>::infinity());
        for (int p = first; p < first + count; p += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&color_[p]), background);
            _mm256_storeu_ps(&depth_[p], far);
        }
    }
#endif

    static bool wideSampling() {
#if defined(SCENE_WIDE_SAMPLING)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }

#if defined(SCENE_WIDE_SAMPLING)

    // sampleDeferred's work on one row of the tile (its pixels put off, a bit each), eight at a
    // time where all eight read inside the texture (under 32768 texels a side), else four;
    // returns the pixels left.
    [[gnu::target("avx2")]] std::uint32_t sampleRowWide(const std::uint32_t* texels, int w, int h, int row,
                                                        std::uint32_t bits) {
        std::uint32_t left = 0;
        for (int o = 0; o < kTileSize / 8; ++o) {
            const unsigned lanes = (bits >> (8 * o)) & 255;
            if (!lanes || sampleEight(texels, w, h, row + 8 * o, lanes)) continue;
            for (int q = 0; q < 2; ++q)
                if (const unsigned four = (lanes >> (4 * q)) & 15;
                    four && !sampleFour(texels, w, h, row + 8 * o + 4 * q, four))
                    left |= four << (8 * o + 4 * q);
        }
        return left;
    }

    // drawSpans for a triangle of at most 16 pixels across whose samples are put off, eight
    // columns of the tile at a time: false, with nothing drawn, where its edge functions do
    // not stay within 32 bits over those columns and its rows. Each edge function is kept
    // per column and stepped down a row by exact integer additions; u, v and depth are
    // worked out as rowPlane and deferRun work them out, with the same float steps.
    [[gnu::target("avx2")]] bool deferNarrow(const PlacedTriangle& t, const Shading& shading, int px0, int px1, int py0,
                                             int py1) {
        const int first = px0 - x0_, end = px1 - x0_; // tile columns, never below zero
        const int o0 = int(unsigned(first) / 8), octs = int(unsigned(end) / 8) - o0 + 1;
        switch (octs) {
        case 1: return deferOcts<1>(t, shading, first, end, o0, py0, py1);
        case 2: return deferOcts<2>(t, shading, first, end, o0, py0, py1);
        case 3: return deferOcts<3>(t, shading, first, end, o0, py0, py1);
        default: return false;
        }
    }

    template <int Octs>
    [[gnu::target("avx2"), gnu::always_inline]] bool deferOcts(const PlacedTriangle& t, const Shading& shading, int first,
                                                                int end, int o0, int py0, int py1) {
        constexpr std::int64_t kLimit = std::int64_t(1) << 30;
        constexpr std::int32_t kPixelStep = S * kOne;
        // Edge functions at the centres of the first row's pixels (see draw and drawSpans):
        // E(x, y) = A·x + B·y + C over fixed-point sample positions.
        // The three edges side by side, edge k from corner k to corner k + 1 (lane 3 unused).
        // Positions and their differences fit in 32 bits, products in 64.
        const std::int32_t cx = (x0_ + 8 * o0) * kPixelStep + kPixelStep / 2;
        const std::int32_t cy = py0 * kPixelStep + kPixelStep / 2;
        const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.x));
        const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.y));
        const __m128i dx = _mm_sub_epi32(_mm_shuffle_epi32(xs, _MM_SHUFFLE(3, 0, 2, 1)), xs);
        const __m128i dy = _mm_sub_epi32(_mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 0, 2, 1)), ys);
        const __m128i zero = _mm_setzero_si128();
        const __m128i topLeft = _mm_or_si128(_mm_cmplt_epi32(dy, zero),
                                             _mm_and_si128(_mm_cmpeq_epi32(dy, zero), _mm_cmpgt_epi32(dx, zero)));
        // E = dy·(x_k - cx) + dx·(cy - y_k), less one off the top and left edges.
        const __m256i e = _mm256_sub_epi64(
            _mm256_add_epi64(
                _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(dy), _mm256_cvtepi32_epi64(_mm_sub_epi32(xs, _mm_set1_epi32(cx)))),
                                 _mm256_mul_epi32(_mm256_cvtepi32_epi64(dx), _mm256_cvtepi32_epi64(_mm_sub_epi32(_mm_set1_epi32(cy), ys)))),
                _mm256_set1_epi64x(-1)),
            _mm256_cvtepi32_epi64(topLeft));
        // A plane: within the limit at the corners of the columns and rows, within it everywhere
        // between; checked by its largest size there.
        const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), e);
        const __m256i size = _mm256_add_epi64(
            _mm256_sub_epi64(_mm256_xor_si256(e, sign), sign),
            _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm_abs_epi32(dy)), _mm256_set1_epi64x(kPixelStep * (8 * Octs - 1))),
                             _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm_abs_epi32(dx)), _mm256_set1_epi64x(kPixelStep * (py1 - py0)))));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(size, _mm256_set1_epi64x(kLimit)))) & 7)
            return false;
        // Steps a column across and a row down, their low 32 bits; sums wrap at 32 bits and
        // each lane's comes out exact, within the limit.
        const __m256i across = _mm256_castsi128_si256(_mm_mullo_epi32(dy, _mm_set1_epi32(-kPixelStep)));
        const __m256i rowStep = _mm256_castsi128_si256(_mm_mullo_epi32(dx, _mm_set1_epi32(kPixelStep)));
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        __m256i edge[3][Octs], down[3];
        for (int k = 0; k < 3; ++k) {
            const __m256i a = _mm256_permutevar8x32_epi32(across, _mm256_set1_epi32(k));
            const __m256i start = _mm256_permutevar8x32_epi32(e, _mm256_set1_epi32(2 * k));
            for (int o = 0; o < Octs; ++o)
                edge[k][o] = _mm256_add_epi32(start, _mm256_mullo_epi32(a, _mm256_add_epi32(lane, _mm256_set1_epi32(8 * o))));
            down[k] = _mm256_permutevar8x32_epi32(rowStep, _mm256_set1_epi32(k));
        }
        // The columns of the triangle's box (the part of the tile drawn), and their positions.
        __m256 box[Octs], column[Octs];
        for (int o = 0; o < Octs; ++o) {
            const __m256i c = _mm256_add_epi32(lane, _mm256_set1_epi32(8 * (o0 + o)));
            box[o] = _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(first), c),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(end + 1), c)));
            column[o] = _mm256_cvtepi32_ps(c);
        }
        const ColumnPart cp = columnPart(shading);
        const __m256d columns = _mm256_setr_pd(cp.u, cp.v, cp.d, 0);
        const __m256d rows = _mm256_setr_pd(shading.u.dy, shading.v.dy, shading.depth.dy, 0);
        const RowSteps rs = rowSteps(shading);
        const __m256 du = _mm256_set1_ps(rs.dudx), dv = _mm256_set1_ps(rs.dvdx), dd = _mm256_set1_ps(rs.dddx);
        const __m256 zNear = _mm256_set1_ps(frame_->zNear), zFar = _mm256_set1_ps(frame_->zFar);
        // Per block row of the tile, the columns reached, a bit each: a byte per block, in the
        // order of the blocks.
        alignas(16) std::uint32_t seen[kBlocksPerSide] = {};
        for (int py = py0; py <= py1; ++py) {
            // Lanes inside the triangle and its box have the sign bit clear in `outside`.
            __m256 inside[Octs];
            std::uint32_t reached = 0;
            for (int o = 0; o < Octs; ++o) {
                const __m256i any = _mm256_or_si256(_mm256_or_si256(edge[0][o], edge[1][o]), edge[2][o]);
                inside[o] = _mm256_andnot_ps(_mm256_castsi256_ps(any), box[o]);
                reached |= std::uint32_t(_mm256_movemask_ps(inside[o])) << (8 * o);
                for (int k = 0; k < 3; ++k) edge[k][o] = _mm256_add_epi32(edge[k][o], down[k]);
            }
            if (!reached) continue;
            const unsigned ly = unsigned(py - y0_);
            seen[ly / kBlockSize] |= reached << (8 * o0);
            const int row = int(ly) * kTileSize + 8 * o0;
            const __m128 plane =
                _mm256_cvtpd_ps(_mm256_add_pd(columns, _mm256_mul_pd(rows, _mm256_set1_pd(py + 0.5 - shading.originY))));
            const __m256 u0 = _mm256_broadcastss_ps(plane);
            const __m256 v0 = _mm256_broadcastss_ps(_mm_shuffle_ps(plane, plane, 1));
            const __m256 d0 = _mm256_broadcastss_ps(_mm_shuffle_ps(plane, plane, 2));
            std::uint32_t pending = 0;
            for (int o = 0; o < Octs; ++o) {
                if (!(reached >> (8 * o) & 255)) continue;
                float* depth = depth_.data() + row + 8 * o;
                const __m256 d = _mm256_add_ps(d0, _mm256_mul_ps(dd, column[o]));
                const __m256 pass = _mm256_and_ps(
                    _mm256_and_ps(inside[o], _mm256_cmp_ps(d, _mm256_loadu_ps(depth), _CMP_LT_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(d, zNear, _CMP_GE_OQ), _mm256_cmp_ps(d, zFar, _CMP_LE_OQ)));
                const std::uint32_t passed = std::uint32_t(_mm256_movemask_ps(pass));
                if (!passed) continue;
                const __m256i store = _mm256_castps_si256(pass);
                _mm256_maskstore_ps(depth, store, d);
                _mm256_maskstore_ps(texU_.data() + row + 8 * o, store, _mm256_add_ps(u0, _mm256_mul_ps(du, column[o])));
                _mm256_maskstore_ps(texV_.data() + row + 8 * o, store, _mm256_add_ps(v0, _mm256_mul_ps(dv, column[o])));
                pending |= passed << (8 * o);
            }
            pending_[ly] |= pending << (8 * o0);
        }
        static_assert(kBlocksPerSide * kBlocksPerSide == 16, "a byte of `seen` per block");
        const std::uint32_t blocks =
            ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(seen)),
                                                            _mm_setzero_si128()))) &
            0xFFFF;
        blockEmpty_ &= ~blocks;
        anyPending_ |= blocks != 0;
        return true;
    }

    // sampleFour for eight pixels, step for step: each 128-bit half of a register does what
    // one of sampleFour's halves does, for pixels 0 1 and 4 5, or 2 3 and 6 7. Built without
    // fused multiply-adds, which would round the texel positions differently. The texture is
    // under 32768 texels a side.
    [[gnu::target("avx2"), gnu::always_inline]] bool sampleEight(const std::uint32_t* texels, int w, int h, int p,
                                                                 unsigned lanes) {
        const __m256i kBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256 want = _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(lanes)), kBits), kBits));
        // Pixels not wanted read texel (0, 0), which every texture of two texels a side has.
        const __m256 u = _mm256_and_ps(want, _mm256_loadu_ps(&texU_[p]));
        const __m256 v = _mm256_and_ps(want, _mm256_loadu_ps(&texV_[p]));
        const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(256.0f), half = _mm256_set1_ps(0.5f);
        const __m256i bias = _mm256_set1_epi32(256);
        const __m256i fu = _mm256_sub_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(u, one), scale), half)), bias);
        const __m256i fv = _mm256_sub_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(v, one), scale), half)), bias);
        const __m256i below = _mm256_set1_epi32(-1);
        const __m256i inside = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(fu, below), _mm256_cmpgt_epi32(_mm256_set1_epi32((w - 1) << 8), fu)),
            _mm256_and_si256(_mm256_cmpgt_epi32(fv, below), _mm256_cmpgt_epi32(_mm256_set1_epi32((h - 1) << 8), fv)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 255) return false;
        const __m256i offset = _mm256_madd_epi16(
            _mm256_or_si256(_mm256_srai_epi32(fu, 8), _mm256_slli_epi32(_mm256_srai_epi32(fv, 8), 16)),
            _mm256_set1_epi32((w << 16) | 1));
        // The offsets of pixels 0 1 4 5, then 2 3 6 7: the order their texels are blended in.
        const __m256i order = _mm256_permutevar8x32_epi32(offset, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const __m128i pixels[2] = {_mm256_castsi256_si128(order), _mm256_extracti128_si256(order, 1)};
        // Weights as words: `low` [f0 x4, f1 x4 | f4 x4, f5 x4], `high` [f2 x4, f3 x4 | f6 x4, f7 x4],
        // each the low word of its pixel's lane spread by a byte shuffle.
        const __m256i mask = _mm256_set1_epi32(255);
        const __m256i fx = _mm256_and_si256(fu, mask), fy = _mm256_and_si256(fv, mask);
        const __m256i spread[2] = {
            _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5),
            _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12,
                             13, 12, 13, 12, 13)};
        const __m256i whole = _mm256_set1_epi16(256);
        __m256i wx[2], wx0[2], wy[2], wy0[2];
        for (int k = 0; k < 2; ++k) {
            wx[k] = _mm256_shuffle_epi8(fx, spread[k]);
            wy[k] = _mm256_shuffle_epi8(fy, spread[k]);
            wx0[k] = _mm256_sub_epi16(whole, wx[k]);
            wy0[k] = _mm256_sub_epi16(whole, wy[k]);
        }
        const __m256i zero = _mm256_setzero_si256();
        __m256i out[2];
        for (int k = 0; k < 2; ++k) {
            // Pixels a b in the low half, c d in the high one: each pixel's two texels of a row
            // read as one 64-bit word, then interleaved as a0 b0 a1 b1 | c0 d0 c1 d1.
            __m256i rows[2];
            for (int r = 0; r < 2; ++r)
                rows[r] = _mm256_shuffle_epi32(
                    _mm256_i32gather_epi64(reinterpret_cast<const long long*>(texels + r * w), pixels[k], 4),
                    _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i top = rows[0], bottom = rows[1];
            const __m256i left = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(top, zero), wy0[k]),
                                 _mm256_mullo_epi16(_mm256_unpacklo_epi8(bottom, zero), wy[k])),
                8);
            const __m256i right = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(top, zero), wy0[k]),
                                 _mm256_mullo_epi16(_mm256_unpackhi_epi8(bottom, zero), wy[k])),
                8);
            out[k] = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(left, wx0[k]), _mm256_mullo_epi16(right, wx[k])), 8);
        }
        const __m256i colors = _mm256_packus_epi16(out[0], out[1]);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(&color_[p]), _mm256_castps_si256(want), colors);
        return true;
    }
#endif

    // sampleBilinear for the pixels p + i of the bits i of `lanes`, when each of them reads
    // four texels inside the texture; false, with nothing written, when one does not. Two
    // pixels share each step, in 16 bits: a texel times a weight of at most 256, plus the
    // other, stays under 2^16, so the result is the same, truncations and all.
    bool sampleFour(const std::uint32_t* texels, int w, int h, int p, unsigned lanes) {
        static const __m128i kBits = _mm_setr_epi32(1, 2, 4, 8);
        const __m128 want = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(lanes)), kBits), kBits));
        // Pixels not wanted read texel (0, 0), which every texture of two texels a side has.
        const __m128 u = _mm_and_ps(want, _mm_loadu_ps(&texU_[p]));
        const __m128 v = _mm_and_ps(want, _mm_loadu_ps(&texV_[p]));
        auto fixed = [](__m128 x) {
            const __m128 scaled = _mm_add_ps(_mm_mul_ps(_mm_add_ps(x, _mm_set1_ps(1.0f)), _mm_set1_ps(256.0f)),
                                             _mm_set1_ps(0.5f));
            return _mm_sub_epi32(_mm_cvttps_epi32(scaled), _mm_set1_epi32(256));
        };
        const __m128i fu = fixed(u), fv = fixed(v);
        const __m128i inside = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(fu, _mm_set1_epi32(-1)), _mm_cmplt_epi32(fu, _mm_set1_epi32((w - 1) << 8))),
            _mm_and_si128(_mm_cmpgt_epi32(fv, _mm_set1_epi32(-1)), _mm_cmplt_epi32(fv, _mm_set1_epi32((h - 1) << 8))));
        if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 15) return false;
        // Each pixel's first texel, as an offset into the texture: column + row · width, in one
        // multiply-add of words where both fit in 15 bits.
        const std::uint32_t* first[4];
        const __m128i iu = _mm_srai_epi32(fu, 8), iv = _mm_srai_epi32(fv, 8);
        if (w < 32768 && h < 32768) {
            alignas(16) std::int32_t offset[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(offset),
                            _mm_madd_epi16(_mm_or_si128(iu, _mm_slli_epi32(iv, 16)), _mm_set1_epi32((w << 16) | 1)));
            for (int i = 0; i < 4; ++i) first[i] = texels + offset[i];
        } else {
            alignas(16) std::int32_t column[4], row[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(column), iu);
            _mm_store_si128(reinterpret_cast<__m128i*>(row), iv);
            for (int i = 0; i < 4; ++i) first[i] = texels + std::size_t(row[i]) * w + column[i];
        }
        // Weights as words, pixel by pixel in halves: [f0 x4, f1 x4] and [f2 x4, f3 x4].
        const __m128i mask = _mm_set1_epi32(255), whole = _mm_set1_epi32(256);
        auto spread = [](__m128i f, __m128i& low, __m128i& high) {
            const __m128i words = _mm_packs_epi32(f, f);
            const __m128i twice = _mm_unpacklo_epi16(words, words);
            low = _mm_unpacklo_epi32(twice, twice);
            high = _mm_unpackhi_epi32(twice, twice);
        };
        const __m128i fx = _mm_and_si128(fu, mask), fy = _mm_and_si128(fv, mask);
        __m128i wx[2], wx0[2], wy[2], wy0[2];
        spread(fx, wx[0], wx[1]);
        spread(_mm_sub_epi32(whole, fx), wx0[0], wx0[1]);
        spread(fy, wy[0], wy[1]);
        spread(_mm_sub_epi32(whole, fy), wy0[0], wy0[1]);
        const __m128i zero = _mm_setzero_si128();
        __m128i out[2];
        for (int half = 0; half < 2; ++half) {
            const int a = 2 * half, b = a + 1;
            const std::uint32_t* ta = first[a];
            const std::uint32_t* tb = first[b];
            // Bytes of the top texels a0 b0 a1 b1 (left, right of each pixel), then the bottom.
            const __m128i top = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ta)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tb)));
            const __m128i bottom = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ta + w)),
                                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tb + w)));
            auto down = [&](__m128i t, __m128i d) {
                return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, wy0[half]), _mm_mullo_epi16(d, wy[half])), 8);
            };
            const __m128i left = down(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
            const __m128i right = down(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
            out[half] = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(left, wx0[half]), _mm_mullo_epi16(right, wx[half])), 8);
        }
        const __m128i colors = _mm_packus_epi16(out[0], out[1]);
        std::uint32_t* color = &color_[p];
        // The four pixels lie in one row of the tile: those not wanted are written back as they were.
        const __m128i keep = _mm_castps_si128(want);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(color),
                         _mm_or_si128(_mm_and_si128(keep, colors),
                                      _mm_andnot_si128(keep, _mm_loadu_si128(reinterpret_cast<const __m128i*>(color)))));
        return true;
    }

    // shadeWhole over a run of pixels of a bilinearly sampled texture (columns `first` to
    // `end` of the row whose first pixel is `row`), with what the loop reads held in locals:
    // stores to the tile could otherwise alias the frame, the surface and the texture, which
    // then would be read again for every pixel.
    void shadeFilteredRun(const Surface& surface, int row, int first, int end, const RowPlane& plane,
                          const float* depthOffset) {
        const Texture& texture = *surface.texture;
        const std::uint32_t* texels = texture.texels();
        const int w = texture.width(), h = texture.height();
        const float zNear = frame_->zNear, zFar = frame_->zFar;
        const bool opaque = surface.opaque, blend = surface.blend;
        const RowPlane r = plane;
        std::uint32_t* color = color_.data() + row;
        float* depth = depth_.data() + row;
        const std::uint8_t* split = split_.data() + row;
        // A run that stays a quarter texel inside the texture's border needs no clamping; an
        // opaque surface's samples are opaque and simply stored.
        const float u0 = r.uAt(float(first)), u1 = r.uAt(float(end));
        const float v0 = r.vAt(float(first)), v1 = r.vAt(float(end));
        if (opaque && std::min(u0, u1) > 0.25f && std::max(u0, u1) < float(w) - 1.75f && std::min(v0, v1) > 0.25f &&
            std::max(v0, v1) < float(h) - 1.75f) {
            for (int lx = first; lx <= end; ++lx) {
                const float u = r.uAt(float(lx)), v = r.vAt(float(lx)), d = r.dAt(float(lx));
                if (split[lx]) {
                    shadeSamples(surface, row + lx, kAll, u, v, d, depthOffset);
                    continue;
                }
                if (!(d >= zNear && d <= zFar && d < depth[lx])) continue;
                const int fu = static_cast<int>((u + 1.0f) * 256.0f + 0.5f) - 256;
                const int fv = static_cast<int>((v + 1.0f) * 256.0f + 0.5f) - 256;
                const std::uint32_t* row0 = texels + static_cast<std::size_t>(fv >> 8) * w + (fu >> 8);
                color[lx] = blend4(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + w)), fu & 255, fv & 255);
                depth[lx] = d;
            }
            return;
        }
        for (int lx = first; lx <= end; ++lx) {
            const float u = r.uAt(float(lx)), v = r.vAt(float(lx)), d = r.dAt(float(lx));
            if (split[lx]) {
                shadeSamples(surface, row + lx, kAll, u, v, d, depthOffset);
                continue;
            }
            const float current = depth[lx];
            if (!(d >= zNear && d <= zFar && (opaque ? d < current : d <= current))) continue;
            const std::uint32_t src = sampleBilinear(texels, w, h, u, v);
            const std::uint32_t alpha = src >> 24;
            if (!blend || alpha == 255) {
                color[lx] = src;
            } else {
                if (alpha == 0) continue;
                color[lx] = over(src, color[lx]);
            }
            depth[lx] = d;
        }
    }

    // Regions wholly inside the triangle skip the per-sample edge tests; regions wholly
    // outside are skipped; others are split in four down to a few pixels.
    void drawRegion(const Triangle& t, const Edges& edges, const float* depthOffset, int px0, int px1,
                    int py0, int py1) {
        bool inside = true, outside = false;
        for (int k = 0; k < 3; ++k) {
            const std::int64_t e00 = edges.at(k, std::int64_t(px0) * S, std::int64_t(py0) * S);
            const std::int64_t di = edges.stepI[k] * (std::int64_t(px1 - px0 + 1) * S - 1);
            const std::int64_t dj = edges.stepJ[k] * (std::int64_t(py1 - py0 + 1) * S - 1);
            const std::int64_t lo = e00 + std::min<std::int64_t>(0, di) + std::min<std::int64_t>(0, dj);
            const std::int64_t hi = e00 + std::max<std::int64_t>(0, di) + std::max<std::int64_t>(0, dj);
            outside |= hi < 0;
            inside &= lo >= 0;
        }
        if (outside) return;
        drew_ = true;
        if (inside && t.texelAligned) {
            drawAlignedBlock(t, depthOffset, px0, px1, py0, py1);
        } else if (inside) {
            drawBlock<true>(t, edges, depthOffset, px0, px1, py0, py1);
        } else if ((px1 - px0 >= 3 || py1 - py0 >= 3) && !t.small) {
            const int mx = (px0 + px1) / 2, my = (py0 + py1) / 2;
            drawRegion(t, edges, depthOffset, px0, mx, py0, my);
            if (mx < px1) drawRegion(t, edges, depthOffset, mx + 1, px1, py0, my);
            if (my < py1) drawRegion(t, edges, depthOffset, px0, mx, my + 1, py1);
            if (mx < px1 && my < py1) drawRegion(t, edges, depthOffset, mx + 1, px1, my + 1, py1);
        } else {
            drawBlock<false>(t, edges, depthOffset, px0, px1, py0, py1);
        }
    }

    template <bool Full>
    void drawBlock(const Triangle& t, const Edges& edges, const float* depthOffset, int px0, int px1,
                   int py0, int py1) {
        const Surface& surface = *t.surface;
        // Row starts step down from the first row's.
        std::int64_t rowE[3] = {};
        if constexpr (!Full)
            for (int k = 0; k < 3; ++k) rowE[k] = edges.at(k, std::int64_t(px0) * S, std::int64_t(py0) * S);
        for (int py = py0; py <= py1; ++py) {
            std::int64_t e[3] = {rowE[0], rowE[1], rowE[2]};
            if constexpr (!Full)
                for (int k = 0; k < 3; ++k) rowE[k] += S * edges.stepJ[k];
            const RowPlane plane = rowPlane(t, py);
            const int row = (py - y0_) * kTileSize;
            for (int lx = px0 - x0_; lx <= px1 - x0_; ++lx) {
                const int p = row + lx;
                const float u = plane.uAt(float(lx)), v = plane.vAt(float(lx)), d = plane.dAt(float(lx));
                unsigned mask = kAll;
                if constexpr (!Full) {
                    if (centreOnly_) {
                        const std::int64_t any = (e[0] + edges.sampleOffset[0][0]) |
                                                 (e[1] + edges.sampleOffset[1][0]) |
                                                 (e[2] + edges.sampleOffset[2][0]);
                        mask = any >= 0 ? kAll : 0;
                    } else {
                        mask = 0;
                        for (int s = 0; s < kSamples; ++s) {
                            const std::int64_t any = (e[0] + edges.sampleOffset[0][s]) |
                                                     (e[1] + edges.sampleOffset[1][s]) |
                                                     (e[2] + edges.sampleOffset[2][s]);
                            mask |= unsigned(any >= 0) << s;
                        }
                    }
                    for (int k = 0; k < 3; ++k) e[k] += S * edges.stepI[k];
                }
                if (mask == kAll && !split_[p])
                    shadeWhole(surface, p, u, v, d);
                else if (mask)
                    shadeSamples(surface, p, mask, u, v, d, depthOffset);
            }
        }
    }

    // A whole block of a texel-aligned textured triangle: texels are copied, not filtered.
    void drawAlignedBlock(const Triangle& t, const float* depthOffset, int px0, int px1, int py0, int py1) {
        const Surface& surface = *t.surface;
        const Texture& texture = *surface.texture;
        const int tw = texture.width(), th = texture.height();
        // Texel column and row of a pixel: its position plus a whole offset.
        const long du = std::lround(t.u.at0 + 0.5 - t.originX), dv = std::lround(t.v.at0 + 0.5 - t.originY);
        if (empty_ && surface.opaque && px0 + du >= 0 && px1 + du < tw) {
            // Over bare background an opaque surface's texels are copied whole rows at a time,
            // when the depth over the region is inside the camera's range.
            if (depthInsideRange(t, px0, px1, py0, py1)) {
                const int n = px1 - px0 + 1;
                for (int py = py0; py <= py1; ++py) {
                    const std::uint32_t* row =
                        texture.texels() + std::size_t(std::clamp<long>(py + dv, 0, th - 1)) * tw + (px0 + du);
                    const int first = px0 - x0_, p = (py - y0_) * kTileSize + first;
                    std::memcpy(&color_[p], row, std::size_t(n) * 4);
                    const RowPlane plane = rowPlane(t, py);
                    for (int i = 0; i < n; ++i) depth_[p + i] = plane.dAt(float(first + i));
                }
                return;
            }
        }
        for (int py = py0; py <= py1; ++py) {
            const std::uint32_t* row =
                texture.texels() + std::size_t(std::clamp<long>(py + dv, 0, th - 1)) * tw;
            const RowPlane plane = rowPlane(t, py);
            int p = (py - y0_) * kTileSize + (px0 - x0_);
            for (int px = px0; px <= px1; ++px, ++p) {
                const float d = plane.dAt(float(px - x0_));
                if (split_[p] || !passes(surface, d, depth_[p])) {
                    if (split_[p]) {
                        const float u = float(px + du), v = float(py + dv);
                        shadeSamples(surface, p, kAll, u, v, d, depthOffset);
                    }
                    continue;
                }
                const std::uint32_t src = row[std::clamp<long>(px + du, 0, tw - 1)];
                const std::uint32_t alpha = src >> 24;
                if (!surface.blend || alpha == 255) {
                    color_[p] = src;
                } else {
                    if (alpha == 0) continue;
                    color_[p] = over(src, color_[p]);
                }
                depth_[p] = d;
            }
        }
    }

    bool passes(const Surface& surface, float z, float current) const {
        // Opaque surfaces come nearest first and must be strictly nearer; translucent ones
        // come farthest first.
        return z >= frame_->zNear && z <= frame_->zFar && (surface.opaque ? z < current : z <= current);
    }

    [[gnu::always_inline]] std::uint32_t fetch(const Surface& surface, float u, float v) const {
        if (!surface.texture) return surface.color;
        if (!aligned_) return sampleBilinear(*surface.texture, u, v);
        const Texture& texture = *surface.texture;
        const int iu = int(std::clamp(u, 0.0f, float(texture.width() - 1)) + 0.5f);
        const int iv = int(std::clamp(v, 0.0f, float(texture.height() - 1)) + 0.5f);
        return texture.texels()[std::size_t(iv) * texture.width() + iu];
    }

    // A fragment covering a pixel that holds one value. Depth comes first, so hidden pixels
    // cost no texture fetch.
    [[gnu::always_inline]] void shadeWhole(const Surface& surface, int p, float u, float v, float d) {
        if (!passes(surface, d, depth_[p])) return;
        const std::uint32_t src = fetch(surface, u, v);
        const std::uint32_t alpha = src >> 24;
        if (!surface.blend || alpha == 255) {
            color_[p] = src;
        } else {
            if (alpha == 0) return;
            color_[p] = over(src, color_[p]);
        }
        depth_[p] = d;
    }

    void shadeSamples(const Surface& surface, int p, unsigned mask, float u, float v, float d,
                      const float* depthOffset) {
        std::uint32_t* color = samples_[p].data();
        float* depth = sampleDepth_[p].data();
        if (!split_[p]) {
            for (int s = 0; s < kSamples; ++s) color[s] = color_[p], depth[s] = depth_[p];
        }
        unsigned pass = 0;
        float z[kSamples];
        for (int s = 0; s < kSamples; ++s) {
            z[s] = d + depthOffset[s];
            pass |= unsigned(passes(surface, z[s], depth[s])) << s;
        }
        pass &= mask;
        if (!pass) return;
        const std::uint32_t src = fetch(surface, u, v);
        const std::uint32_t alpha = src >> 24;
        if (alpha == 0 && surface.blend) return;
        const bool store = !surface.blend || alpha == 255;
        if (store && pass == kAll) {
            // Covered whole again: back to one value.
            split_[p] = 0;
            color_[p] = src;
            depth_[p] = d;
            return;
        }
        float far = 0;
        bool same = true;
        for (int s = 0; s < kSamples; ++s) {
            if (pass >> s & 1u) {
                color[s] = store ? src : over(src, color[s]);
                depth[s] = z[s];
            }
            far = depth[s] > far ? depth[s] : far;
            same &= color[s] == color[0];
        }
        // Samples that agree in colour (two triangles of one mesh meeting inside the pixel)
        // go back to one value, kept at the farthest sample's depth.
        split_[p] = !same;
        anySplit_ |= !same;
        color_[p] = color[0];
        depth_[p] = far;
    }

    // Only the part drawn: the rest of the tile keeps what the picture holds.
    void resolve(std::uint8_t* out) const {
        const int n = right_ - left_ + 1;
        for (int py = top_; py <= bottom_; ++py) {
            std::uint32_t* dst = reinterpret_cast<std::uint32_t*>(out) + static_cast<std::size_t>(py) * frame_->width + left_;
            const int row = (py - y0_) * kTileSize + (left_ - x0_);
            if (!anySplit_) {
                std::memcpy(dst, &color_[row], std::size_t(n) * 4);
                continue;
            }
            for (int lx = 0; lx < n; ++lx) {
                const int p = row + lx;
                if (!split_[p]) {
                    dst[lx] = color_[p];
                    continue;
                }
                std::uint32_t rb = 0, ag = 0;
                for (std::uint32_t c : samples_[p]) {
                    rb += c & 0x00FF00FF;
                    ag += (c >> 8) & 0x00FF00FF;
                }
                rb = ((rb + 0x00010001 * (kSamples / 2)) / kSamples) & 0x00FF00FF;
                ag = ((ag + 0x00010001 * (kSamples / 2)) / kSamples) & 0x00FF00FF;
                dst[lx] = rb | (ag << 8);
            }
        }
    }

    const Frame* frame_;
    const bool wide_; // AVX2 at hand: narrow triangles, deferred samples and clearing use it
    std::array<std::uint32_t, kPixels> color_;
    std::array<float, kPixels> depth_;
    std::array<std::uint8_t, kPixels> split_;
    std::array<std::array<std::uint32_t, kSamples>, kPixels> samples_;
    std::array<std::array<float, kSamples>, kPixels> sampleDepth_;
    std::array<float, kBlocksPerSide * kBlocksPerSide> blockFar_;
    std::uint32_t blockEmpty_ = 0; // a bit per block that holds only the background
    float offsets_[kSamples][2];
    bool aligned_ = false; // the triangle being drawn is texel-aligned
    bool centreOnly_ = false; // all its edges are inner: one coverage test per pixel
    bool empty_ = false; // the block being drawn held only the background before it
    bool drew_ = false; // the triangle being drawn reached the block
    bool anySplit_ = false; // some pixel of the tile keeps its samples apart
    bool defer_ = false; // the triangle being drawn puts its texture samples off
    // The texture of the samples put off, and whether any pixel holds one.
    const Texture* deferredTexture_ = nullptr;
    bool anyPending_ = false;
    std::array<float, kPixels> texU_{}, texV_{};
    std::array<std::uint32_t, kTileSize> pending_{}; // per row, a bit per pixel put off
    int x0_ = 0, y0_ = 0; // the tile's first pixel
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0; // the part of it drawn, inclusive
};

// A corner as set up: in double, so differences of positions lose nothing.
struct Corner3 {
    double x, y, depth;
};

using Corner = std::pair<double, double>;

// Clips a polygon (output pixel coordinates) to the square |x|, |y| <= limit.
std::vector<Corner> clipToGuardBand(std::vector<Corner> poly, double limit) {
    for (int edge = 0; edge < 4; ++edge) {
        const int axis = edge / 2;
        const double sign = (edge % 2) ? -1.0 : 1.0;
        auto value = [&](const Corner& q) { return sign * (axis ? q.second : q.first); };
        std::vector<Corner> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Corner& a = poly[i];
            const Corner& b = poly[(i + 1) % poly.size()];
            const double va = value(a), vb = value(b);
            if (va <= limit) out.push_back(a);
            if ((va <= limit) != (vb <= limit)) {
                const double f = (limit - va) / (vb - va);
                out.push_back({a.first + f * (b.first - a.first), a.second + f * (b.second - a.second)});
            }
        }
        poly = std::move(out);
        if (poly.size() < 3) return {};
    }
    return poly;
}

// Places a triangle set up but for its corners; false when it covers no pixel of the frame.
bool placeCorners(const Frame& frame, PlacedTriangle& t, const Corner* corners) {
    const double scale = double(frame.samplesPerAxis) * kOne;
    // Halves away from zero, as llround does, without a library call per corner (the
    // guard band keeps the values far inside 32 bits).
    auto round = [](double v) { return v >= 0 ? std::int64_t(v + 0.5) : -std::int64_t(0.5 - v); };
    std::int64_t x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = round(corners[k].first * scale);
        y[k] = round(corners[k].second * scale);
    }
    const std::int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0) return false;
    if (area < 0) {
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
        // Corners 0 2 1: the edges run 0-2, 2-1, 1-0.
        t.inner = std::uint8_t(((t.inner >> 2) & 1) | (t.inner & 2) | ((t.inner & 1) << 2));
    }
    // A sample step is a power of two: pixels by an arithmetic shift, which floors.
    const int shift = kSubpixelBits + (frame.samplesPerAxis == 2 ? 1 : 0);
    const std::int64_t minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
    const std::int64_t minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
    const int x0 = int(std::max<std::int64_t>(0, minX >> shift)), y0 = int(std::max<std::int64_t>(0, minY >> shift));
    const int x1 = int(std::min<std::int64_t>(frame.width - 1, maxX >> shift));
    const int y1 = int(std::min<std::int64_t>(frame.height - 1, maxY >> shift));
    if (x0 > x1 || y0 > y1) return false;
    for (int k = 0; k < 3; ++k) t.x[k] = std::int32_t(x[k]), t.y[k] = std::int32_t(y[k]);
    t.minX = x0, t.minY = y0, t.maxX = x1, t.maxY = y1;
    t.small = x1 - x0 < 12 && y1 - y0 < 12;
    return true;
}

// Sets up the triangle of the item's corners a b c, unless it is drawn nowhere.
void setUpTriangle(const Frame& frame, std::vector<PlacedTriangle>& triangles, const DrawItem& item,
                   std::uint32_t itemNumber, std::uint32_t triangle, std::uint16_t a, std::uint16_t b, std::uint16_t c,
                   std::uint8_t inner) {
    const ScreenVertex q[3] = {item.vertices[a], item.vertices[b], item.vertices[c]};
    const __m128 depths = _mm_setr_ps(q[0].depth, q[1].depth, q[2].depth, 0);
    if (!onNumberLine(screenXY(q[0]), screenXY(q[1]), screenXY(q[2]), depths)) return;
    const Corner3 p[3] = {{q[0].x, q[0].y, q[0].depth}, {q[1].x, q[1].y, q[1].depth}, {q[2].x, q[2].y, q[2].depth}};
    const double det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    if (!(std::abs(det) > 1e-12)) return;
    // Counter-clockwise in the camera's y-up view is clockwise on the y-down screen.
    if (!item.doubleSided && det > 0) return;

    // Set up in place: a copy of a record just written field by field stalls on every load.
    PlacedTriangle& t = triangles.emplace_back();
    t.inner = inner;
    t.item = itemNumber;
    t.triangle = triangle;

    const Corner corners[3] = {{p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}};
    // A corner's samples beyond the guard band, with no division (samples a pixel side are a
    // power of two: the product is exact).
    const double samples = frame.samplesPerAxis;
    bool needsClip = false;
    for (const Corner& r : corners)
        needsClip |= std::abs(r.first) * samples > kGuardBand || std::abs(r.second) * samples > kGuardBand;
    if (!needsClip) {
        if (!placeCorners(frame, t, corners)) triangles.pop_back();
        return;
    }
    const PlacedTriangle shared = t;
    triangles.pop_back();
    const double limit = kGuardBand / frame.samplesPerAxis;
    const std::vector<Corner> poly = clipToGuardBand({corners[0], corners[1], corners[2]}, limit);
    for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
        const Corner fan[3] = {poly[0], poly[k], poly[k + 1]};
        triangles.push_back(shared);
        triangles.back().inner = 0; // the clipped pieces' edges are not the mesh's
        if (!placeCorners(frame, triangles.back(), fan)) triangles.pop_back();
    }
}

// How what the item's triangle draws varies over it.
void shade(const DrawItem& item, std::uint32_t triangle, Shading& t) {
    const ScreenVertex* v = item.vertices.data();
    const std::uint16_t* corner = item.geometry->indices().data() + 3 * std::size_t(triangle);
    const ScreenVertex& s0 = v[corner[0]];
    const ScreenVertex& s1 = v[corner[1]];
    const ScreenVertex& s2 = v[corner[2]];
    const double ox = s0.x, oy = s0.y;
    const double x1 = s1.x - ox, y1 = s1.y - oy;
    const double x2 = s2.x - ox, y2 = s2.y - oy;
    const __m128d det = _mm_set1_pd(x1 * y2 - x2 * y1);
    const __m128d across1 = _mm_set_pd(x1, y2), across2 = _mm_set_pd(x2, y1);
    // A value's slopes over the screen, d/dx and d/dy side by side.
    auto gradient = [&](double a0, double a1, double a2) {
        const double d1 = a1 - a0, d2 = a2 - a0;
        const __m128d slopes = _mm_div_pd(
            _mm_sub_pd(_mm_mul_pd(_mm_set_pd(d2, d1), across1), _mm_mul_pd(_mm_set_pd(d1, d2), across2)), det);
        Gradient g;
        g.at0 = a0;
        _mm_storel_pd(&g.dx, slopes);
        _mm_storeh_pd(&g.dy, slopes);
        return g;
    };
    t.originX = ox;
    t.originY = oy;
    t.depth = gradient(s0.depth, s1.depth, s2.depth);
    t.texelAligned = false;
    if (const Texture* texture = item.surface.texture) {
        const auto& uvs = item.geometry->texCoords();
        Vec2 uv[3] = {};
        if (uvs.size() == item.vertices.size()) uv[0] = uvs[corner[0]], uv[1] = uvs[corner[1]], uv[2] = uvs[corner[2]];
        const double w = texture->width(), h = texture->height();
        t.u = gradient(uv[0].x * w - 0.5, uv[1].x * w - 0.5, uv[2].x * w - 0.5);
        t.v = gradient(uv[0].y * h - 0.5, uv[1].y * h - 0.5, uv[2].y * h - 0.5);
        // Across the triangle the sampled position drifts less than the 1/256 texel that
        // sampling resolves, so every pixel meets a texel centre. The drift allowed is at most
        // 1/2048: most triangles fail that first.
        if (!(std::abs(t.u.dx - 1) < 1.0 / 2048)) return;
        const double xs[3] = {ox, s1.x, s2.x}, ys[3] = {oy, s1.y, s2.y};
        const double extent = 1 + std::max(std::max({xs[0], xs[1], xs[2]}) - std::min({xs[0], xs[1], xs[2]}),
                                           std::max({ys[0], ys[1], ys[2]}) - std::min({ys[0], ys[1], ys[2]}));
        const double drift = 1.0 / (2048.0 * extent);
        auto whole = [](double value) { return std::abs(value - std::round(value)) < 1.0 / 1024; };
        t.texelAligned = std::abs(t.u.dx - 1) < drift && std::abs(t.u.dy) < drift &&
                         std::abs(t.v.dx) < drift && std::abs(t.v.dy - 1) < drift &&
                         whole(t.u.at0 + 0.5 - t.originX) && whole(t.v.at0 + 0.5 - t.originY);
    } else {
        t.u = t.v = {};
    }
}

// The rest of a set-up triangle, from its item: what it draws and how that varies over it.
void completeTriangle(const Frame& frame, const PlacedTriangle& placed, Triangle& t) {
    static_cast<PlacedTriangle&>(t) = placed;
    const DrawItem& item = frame.items[placed.item];
    t.surface = &item.surface;
    if (!item.kept.state.empty())
        static_cast<Shading&>(t) = item.kept.shading[placed.triangle];
    else
        shade(item, placed.triangle, t);
}

// Each thread's chunks, kept from frame to frame: a thread sets up its triangles where it
// wrote them last, in memory its own cache holds, not in lines other threads last wrote.
// A chunk is free again once its thread takes part in a later frame: a frame's chunks are
// read only while its job runs, and a thread takes part in one job at a time.
class ChunkPool {
public:
    static Chunk& take(std::uint64_t frame) {
        thread_local ChunkPool pool;
        if (pool.frame_ != frame) pool.frame_ = frame, pool.used_ = 0;
        if (pool.used_ == pool.chunks_.size()) pool.chunks_.push_back(std::make_unique<Chunk>());
        Chunk& chunk = *pool.chunks_[pool.used_++];
        chunk.triangles.clear();
        return chunk;
    }

private:
    std::uint64_t frame_ = 0;
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<Chunk>> chunks_;
};

// Bins each triangle of a chunk to the tiles it reaches, for a whole frame.
void binTriangles(const Frame& frame, Chunk& chunk, std::size_t slots) {
    chunk.binStart.assign(slots + 1, 0);
    auto forEachTile = [&](const PlacedTriangle& t, auto&& f) {
        // A set-up triangle's box lies inside the snapshot: no negative column or row.
        const int tx0 = int(unsigned(t.minX) / kTileSize), tx1 = int(unsigned(t.maxX) / kTileSize);
        const int ty0 = int(unsigned(t.minY) / kTileSize), ty1 = int(unsigned(t.maxY) / kTileSize);
        // Whether it may cover a pixel of a tile's part: its box meets the part, and a large
        // one's edges do not leave the part outside (a large box holds many tiles its
        // triangle misses: half of them, for a quad's halves).
        const bool large = tx1 - tx0 >= 2 && ty1 - ty0 >= 2;
        auto reaches = [&](const PixelRect& part) {
            if (t.maxX < part.x0 || t.minX > part.x1 || t.maxY < part.y0 || t.minY > part.y1) return false;
            return !large || reachOver(t, frame.samplesPerAxis, part.x0, part.x1, part.y0, part.y1) != Reach::outside;
        };
        if (std::size_t(tx1 - tx0 + 1) * std::size_t(ty1 - ty0 + 1) > slots) {
            // A triangle over more tiles than are drawn (a back plane under a small redraw):
            // the tiles drawn are looked at, not every tile under it.
            for (std::size_t k = 0; k < slots; ++k) {
                const int tile = frame.drawn[k], tx = tile % frame.tilesX, ty = tile / frame.tilesX;
                if (tx >= tx0 && tx <= tx1 && ty >= ty0 && ty <= ty1 && reaches(frame.part[tile])) f(k);
            }
            return;
        }
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx) {
                const int tile = ty * frame.tilesX + tx;
                if (const int k = frame.slot[tile]; k >= 0 && reaches(frame.part[tile])) f(std::size_t(k));
            }
    };
    // The tiles each triangle reaches are found once, then filed bin by bin in the same order.
    std::vector<std::uint32_t>& reached = chunk.reached;
    reached.clear();
    for (std::uint32_t n = 0; n < chunk.triangles.size(); ++n)
        forEachTile(chunk.triangles[n], [&](std::size_t k) {
            ++chunk.binStart[k + 1];
            reached.push_back(std::uint32_t(k));
            reached.push_back(n);
        });
    for (std::size_t k = 0; k < slots; ++k) chunk.binStart[k + 1] += chunk.binStart[k];
    chunk.binItems.resize(chunk.binStart[slots]);
    // Each start serves as its bin's fill point, ending as the next one's start.
    for (std::size_t r = 0; r < reached.size(); r += 2) chunk.binItems[chunk.binStart[reached[r]]++] = reached[r + 1];
    for (std::size_t k = slots; k > 0; --k) chunk.binStart[k] = chunk.binStart[k - 1];
    chunk.binStart[0] = 0;
}

// A hash of the bytes that decide what an item draws, eight at a time (multiply and fold,
// as wyhash's mixer does).
struct Hasher {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 m = (unsigned __int128)(a ^ 0xA0761D6478BD642Full) * (b ^ 0xE7037ED1A0B428DBull);
        return std::uint64_t(m) ^ std::uint64_t(m >> 64);
    }
    void add(const void* data, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, b + i, 8);
            h = mix(h, word);
        }
        if (i < n) {
            std::uint64_t word = 0;
            std::memcpy(&word, b + i, n - i);
            h = mix(h, word ^ (std::uint64_t(n - i) << 56));
        }
    }
    template <class T>
    void add(const T& value) { add(&value, sizeof value); }
};

void sign(DrawItem& item) {
    Hasher surface;
    surface.add(item.geometry);
    surface.add(item.surface.texture);
    surface.add(item.surface.color);
    surface.add(item.surface.blend);
    surface.add(item.doubleSided);
    surface.add(item.meanDepth);
    item.surfaceSignature = surface.h;
}

// Takes the set-ups an item placed alike from the one of the frame before kept, less those of
// the triangles its moved vertices touch (all of them when anything else they depend on changed).
void keepSetUps(const Frame& frame, ItemRecord& was, DrawItem& item) {
    KeptSetUps& kept = item.kept;
    kept = std::move(was.kept);
    const Geometry& geometry = *item.geometry;
    const std::size_t triangles = geometry.indices().size() / 3;
    const auto& start = geometry.vertexTriangleStart();
    const bool alike = kept.width == frame.width && kept.height == frame.height &&
                       kept.samplesPerAxis == frame.samplesPerAxis && kept.texture == item.surface.texture &&
                       kept.doubleSided == item.doubleSided && kept.state.size() == triangles &&
                       start.size() == item.vertices.size() + 1;
    if (!alike) {
        kept.width = frame.width, kept.height = frame.height, kept.samplesPerAxis = frame.samplesPerAxis;
        kept.texture = item.surface.texture;
        kept.doubleSided = item.doubleSided;
        kept.state.assign(triangles, KeptSetUps::State::unknown);
        kept.placed.resize(triangles);
        kept.shading.resize(triangles);
        kept.moving.clear();
        kept.movingFrom.clear();
        return;
    }
    item.movingListed = true;
    // The same vertices moved again: their triangles are the ones moving already.
    if (kept.movingFrom == *item.moved) return;
    for (const std::uint32_t t : kept.moving) kept.state[t] = KeptSetUps::State::unknown;
    kept.moving.clear();
    kept.movingFrom = *item.moved;
    const auto& around = geometry.vertexTriangles();
    for (const std::uint32_t v : *item.moved)
        for (std::uint32_t k = start[v]; k < start[v + 1]; ++k)
            if (const std::uint32_t t = around[k]; kept.state[t] != KeptSetUps::State::moving) {
                kept.state[t] = KeptSetUps::State::moving;
                kept.moving.push_back(t);
            }
}

// `before`: the items of the frame before, as drawn, or null.
void collect(const Node& node, const Matrix4& parentWorld, const Matrix4& view, const Frame& frame,
             double halfWidth, double halfHeight, std::vector<ItemRecord>* before, std::vector<DrawItem>& items,
             std::size_t& order) {
    const Geometry* geometry = node.geometry.get();
    const bool drawn = geometry && !geometry->indices().empty();
    // A leaf with nothing to draw (a bone, mostly) needs no world transform.
    if (!drawn && node.childNodes().empty()) return;
    const Matrix4 world = multiply(node.transform(), parentWorld);
    if (drawn) {
        static const Material kDefaultMaterial;
        const std::shared_ptr<Material> material = geometry->firstMaterial();
        const Material& m = material ? *material : kDefaultMaterial;
        DrawItem item;
        item.order = order++;
        item.geometry = geometry;
        item.geometryHold = node.geometry;
        if (const auto* texture = std::get_if<std::shared_ptr<const Texture>>(&m.diffuse); texture && *texture) {
            item.surface.texture = texture->get();
            item.textureHold = *texture;
        }
        else if (const auto* color = std::get_if<Color>(&m.diffuse))
            item.surface.color = premultiplied(*color);
        item.surface.blend = m.blendMode == BlendMode::alpha;
        item.surface.opaque = !item.surface.blend ||
                              (item.surface.texture ? item.surface.texture->isOpaque()
                                                    : (item.surface.color >> 24) == 255);
        item.doubleSided = m.isDoubleSided;
        // A clear colour blended over anything leaves it as it was.
        const bool invisible = item.surface.blend && !item.surface.texture && item.surface.color == 0;
        if (!invisible) {
            const Matrix4 modelView = multiply(world, view);
            const double sx = frame.width / (2 * halfWidth), sy = frame.height / (2 * halfHeight);
            item.placement = {modelView, sx, sy, frame.width, frame.height};
            // As transformPoint, lane by lane in the same order of operations, then scaled as
            // x * sx + width / 2 and height / 2 - y * sy (the same in doubles either way).
            const __m128 row1 = _mm_loadu_ps(&modelView.m11), row2 = _mm_loadu_ps(&modelView.m21);
            const __m128 row3 = _mm_loadu_ps(&modelView.m31), row4 = _mm_loadu_ps(&modelView.m41);
            const __m128d scale = _mm_setr_pd(sx, -sy), centre = _mm_setr_pd(frame.width * 0.5, frame.height * 0.5);
            auto screenOf = [&](const Vec3& p) {
                __m128 q = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p.x), row1), _mm_mul_ps(_mm_set1_ps(p.y), row2)),
                                                 _mm_mul_ps(_mm_set1_ps(p.z), row3)),
                                      row4);
                const float w = _mm_cvtss_f32(_mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3)));
                if (w != 1 && w != 0) q = _mm_div_ps(q, _mm_set1_ps(w));
                ScreenVertex s;
                _mm_storel_pi(reinterpret_cast<__m64*>(&s.x), _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(q), scale), centre)));
                s.depth = -_mm_cvtss_f32(_mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 2, 2)));
                return s;
            };
            // A group's box, and the sum of its depths unless known to be as it was.
            auto boxGroup = [&](std::size_t g, bool depths) {
                const std::size_t first = g * kVertexGroup, end = std::min(item.vertices.size(), first + kVertexGroup);
                // A new value is the first operand: one off the number line never wins.
                constexpr float inf = std::numeric_limits<float>::infinity();
                __m128 low = _mm_set1_ps(inf), high = _mm_set1_ps(-inf);
                for (std::size_t k = first; k < end; ++k) {
                    const __m128 p = screenXY(item.vertices[k]);
                    low = _mm_min_ps(p, low), high = _mm_max_ps(p, high);
                }
                _mm_storeu_ps(item.groupBoxes[g].data(), _mm_movelh_ps(low, high));
                if (!depths) return;
                double depth = 0;
                for (std::size_t k = first; k < end; ++k) depth += item.vertices[k].depth;
                item.groupDepths[g] = depth;
            };
            auto place = [&](const std::vector<Vec3>& positions) {
                const std::size_t n = positions.size();
                const std::size_t groups = (n + kVertexGroup - 1) / kVertexGroup;
                item.vertices.reserve(n); // filled in order: no clearing first
                item.groupBoxes.resize(groups);
                item.groupDepths.resize(groups);
                for (std::size_t g = 0; g < groups; ++g) {
                    for (std::size_t k = g * kVertexGroup; k < std::min(n, (g + 1) * kVertexGroup); ++k)
                        item.vertices.push_back(screenOf(positions[k]));
                    boxGroup(g, true);
                }
            };
            // The same item of the frame before, placed alike from the same skinner: its
            // screen vertices are this frame's but for those the skinner moved since.
            const std::size_t n = geometry->vertices().size();
            ItemRecord* was = nullptr;
            if (before && items.size() < before->size()) {
                ItemRecord& r = (*before)[items.size()];
                if (r.geometry == geometry && r.order == item.order && r.placement == item.placement &&
                    r.skinned.whole != 0 && r.vertices.size() == n && r.groupBoxes.size() == r.groupDepths.size() &&
                    r.groupBoxes.size() == (n + kVertexGroup - 1) / kVertexGroup)
                    was = &r;
            }
            auto placeSkinned = [&](const SkinnedVertices& skinned) {
                if (!was || skinned.positions.size() != n) {
                    place(skinned.positions);
                    item.skinned = skinned.read;
                    return;
                }
                // Placed alike: the placement is the same, and so are the vertices the skinner
                // has not moved since.
                if (was->spareValid && was->spare.size() == n) {
                    item.vertices = std::move(was->spare);
                    was->spareValid = false;
                    for (const std::uint32_t v : was->spareMoved) item.vertices[v] = was->vertices[v];
                } else {
                    item.vertices = was->vertices;
                }
                // The record is done with once this frame's items are collected.
                item.groupBoxes = std::move(was->groupBoxes);
                item.groupDepths = std::move(was->groupDepths);
                item.placement = was->placement;
                item.skinned = skinned.read;
                // Into the storage of the record's list of the vertices moved the frame before,
                // done with now: a drag moves as many each frame, and a list grown from empty
                // allocates a step at a time, in lines no cache holds.
                std::vector<std::uint32_t>& moved = item.moved.emplace(std::move(was->spareMoved));
                moved.clear();
                // Per group: 1 when a vertex of it moved, 2 as well when one's depth changed.
                std::vector<std::uint8_t> movedGroups(item.groupBoxes.size());
                skinned.forEachMovedSince(was->skinned, [&](std::size_t v) {
                    const ScreenVertex s = screenOf(skinned.positions[v]);
                    ScreenVertex& is = item.vertices[v];
                    if (s == is) return;
                    movedGroups[v / kVertexGroup] |= std::memcmp(&s.depth, &is.depth, sizeof s.depth) ? 3 : 1;
                    is = s;
                    moved.push_back(std::uint32_t(v));
                });
                for (std::size_t g = 0; g < movedGroups.size(); ++g)
                    if (movedGroups[g]) boxGroup(g, movedGroups[g] & 2);
                keepSetUps(frame, *was, item);
            };
            // Skinned vertices are read where the skinner keeps them.
            if (node.skinner && node.skinner->baseGeometry() &&
                node.skinner->baseGeometry()->vertices().size() == n)
                node.skinner->useSkinnedVertices(node, std::ref(placeSkinned)); // no copy of the closure to the heap
            else
                place(geometry->vertices());
            double depthSum = 0;
            float minX = std::numeric_limits<float>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
            for (std::size_t g = 0; g < item.groupBoxes.size(); ++g) {
                depthSum += item.groupDepths[g];
                minX = std::min(minX, item.groupBoxes[g][0]), minY = std::min(minY, item.groupBoxes[g][1]);
                maxX = std::max(maxX, item.groupBoxes[g][2]), maxY = std::max(maxY, item.groupBoxes[g][3]);
            }
            item.meanDepth = item.vertices.empty() ? 0 : depthSum / double(item.vertices.size());
            if (!(minX <= maxX && minY <= maxY) || !std::isfinite(minX + maxX + minY + maxY)) {
                item.minX = item.minY = 0; // unknown reach: the whole frame
                item.maxX = frame.width - 1, item.maxY = frame.height - 1;
            } else {
                item.minX = int(std::clamp(std::floor(double(minX)) - 1, -1.0, double(frame.width)));
                item.minY = int(std::clamp(std::floor(double(minY)) - 1, -1.0, double(frame.height)));
                item.maxX = int(std::clamp(std::ceil(double(maxX)) + 1, -1.0, double(frame.width)));
                item.maxY = int(std::clamp(std::ceil(double(maxY)) + 1, -1.0, double(frame.height)));
            }
            sign(item);
            items.push_back(std::move(item));
        }
    }
    for (const auto& child : node.childNodes())
        collect(*child, world, view, frame, halfWidth, halfHeight, before, items, order);
}

// One turn of a wait for other threads: a pause at first, then the processor is given up.
void backOff(int spins) {
    if (spins < 64) {
        _mm_pause();
    } else {
        std::this_thread::yield();
    }
}

// Threads that stay between snapshots, so a redraw does not pay for starting them. One job at
// a time; the caller's thread takes part in it.
//
// A helper sleeps whenever it has no work: it never waits for a job that has not come, as a
// dragged tool's frames come a frame apart and a helper up between them would burn far more
// than it draws. Waking a thread takes tens of microseconds on a virtual machine, so the
// caller wakes one helper, which wakes the others asked for; the work is shared out as it is
// taken, so the caller never waits for a helper that has not joined.
class WorkerPool {
public:
    static WorkerPool& shared() {
        // Never destroyed: its threads may outlive static destruction.
        static WorkerPool* pool = [] {
            auto* made = new WorkerPool(dispatch::usableProcessors() - 1);
            if (dispatch::isMainThread()) startedOnMain_ = made->workerCount();
            started_ = true;
            return made;
        }();
        return *pool;
    }
    static bool started() { return started_.load(); }
    static int startedOnMain() { return startedOnMain_.load(); }

    int workerCount() const { return int(threads_.size()); }
    // Helpers not asleep: at work, or on their way to a job or back to sleep.
    int helpersUp() const { return workerCount() - asleep_.load(); }
    std::uint64_t wakeUps() const { return wakeUps_.load(); }

    void run(int threads, const std::function<void()>& body) {
        const int helpers = std::clamp(threads - 1, 0, workerCount());
        if (helpers == 0) {
            body();
            return;
        }
        std::lock_guard lock(jobMutex_);
        wakeUps_ += std::uint64_t(helpers);
        body_.store(&body);
        const std::uint64_t generation = (job_.load() >> 32) + 1;
        job_.store(generation << 32 | std::uint64_t(helpers));
        wake(helpers);
        // Helpers that have not joined by the time the caller is done would find no work
        // left, so the job is closed to them and only those inside are waited for (also when
        // the caller's part throws).
        struct Close {
            WorkerPool& pool;
            std::uint64_t generation;
            ~Close() {
                pool.job_.store(generation << 32);
                pool.toWake_.store(0);
                for (int spins = 0; pool.running_.load() != 0; ++spins) backOff(spins);
                pool.body_.store(nullptr);
            }
        } close{*this, generation};
        body();
    }

private:
    // The wake word is waited on and woken through the futex call itself, so that a waker
    // can wake a given number of sleepers.
    long futex(int op, std::uint32_t value) {
        return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeEpoch_), op, value, nullptr, nullptr, 0);
    }

    explicit WorkerPool(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "scene worker");
                loop();
            });
        for (auto& t : threads_) t.detach();
    }

    // Each wake-up holds its waker up for tens of microseconds: the caller wakes one helper,
    // which wakes the rest.
    void wake(int helpers) {
        ++wakeEpoch_;
        toWake_.store(helpers - 1);
        futex(FUTEX_WAKE_PRIVATE, 1);
    }

    void loop() {
        std::uint32_t seenWake = wakeEpoch_.load();
        std::uint64_t seenJob = job_.load() >> 32;
        for (;;) {
            // Counted asleep before looking, so that once a job is closed, a count of helpers
            // asleep is never short of those that are.
            ++asleep_;
            while (wakeEpoch_.load() == seenWake) futex(FUTEX_WAIT_PRIVATE, seenWake);
            --asleep_;
            seenWake = wakeEpoch_.load();
            if (const int more = toWake_.exchange(0); more > 0) futex(FUTEX_WAKE_PRIVATE, std::uint32_t(more));
            if (const std::uint64_t job = job_.load(); job >> 32 != seenJob) {
                seenJob = job >> 32;
                join(job);
            }
        }
    }

    // Takes a place in the job, if one is left. Counted as inside first, so a caller closing
    // the job either sees the helper inside or has closed it before the helper took a place.
    void join(std::uint64_t job) {
        ++running_;
        const std::uint64_t generation = job >> 32;
        while ((job & 0xFFFFFFFFu) != 0 && job >> 32 == generation)
            if (job_.compare_exchange_weak(job, job - 1)) {
                (*body_.load())();
                break;
            }
        --running_;
    }

    std::mutex jobMutex_;
    // Helpers sleep on the word itself: woken together, none waits for a lock on waking.
    std::atomic<std::uint32_t> wakeEpoch_{0};
    // Helpers the first one woken for a job wakes in turn.
    std::atomic<int> toWake_{0};
    std::atomic<int> asleep_{0};
    std::atomic<const std::function<void()>*> body_{nullptr};
    // The job's number (high half) and the places left in it for helpers (low half), as one
    // word so that a place is always taken in the job it was counted for.
    std::atomic<std::uint64_t> job_{0};
    std::atomic<int> running_{0};
    std::atomic<std::uint64_t> wakeUps_{0};
    std::vector<std::thread> threads_;
    static inline std::atomic<bool> started_{false};
    static inline std::atomic<int> startedOnMain_{0};
};

// The parts of the tiles a small redraw draws. Each tile's is the box of the boxes of what
// changed that meet it, cut to the tile once all are marked: the box of their parts in the
// tile is the part of their box. Boxes are held as min x, min y, -max x, -max y in the lanes of
// one register, so that the box of two is their lane-wise least.
class Damage {
public:
    Damage(Frame& frame, int* slots)
        : frame_(frame), slots_(slots), outside_(_mm_setr_ps(float(frame.width + 1), float(frame.height + 1), 2, 2)),
          inside_(_mm_setr_ps(1, 1, float(2 - frame.width), float(2 - frame.height))) {
        frame_.drawn.reserve(kListStart);
        parts_.reserve(kListStart);
    }

    // Output pixels minX...maxX, minY...maxY.
    void mark(int minX, int minY, int maxX, int maxY) {
        if (maxX < 0 || maxY < 0 || minX >= frame_.width || minY >= frame_.height) return;
        add(_mm_setr_epi32(std::max(minX, 0), std::max(minY, 0), -std::min(maxX, frame_.width - 1),
                           -std::min(maxY, frame_.height - 1)));
    }

    // For a change whose place is not known.
    void markEverywhere() {
        mark(std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::min() / 2,
             std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
    }

    // The pixels a box of screen positions (lanes as held, each at least -1e8) reaches, and a
    // pixel more each way.
    void markAround(__m128 box) {
        // Wholly a pixel or more out of the picture: nothing of it shows.
        if (_mm_movemask_ps(_mm_cmpge_ps(box, outside_))) return;
        // Cut to the picture before rounding, which keeps the order of either; then each lane's
        // floor (by truncation, one less where that rounded up), less one.
        const __m128 cut = _mm_max_ps(box, inside_);
        const __m128i whole = _mm_cvttps_epi32(cut);
        const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), cut));
        add(_mm_add_epi32(_mm_add_epi32(whole, up), _mm_set1_epi32(-1)));
    }

    // Done marking: each marked tile's part, cut to the tile.
    void finish() {
        flush();
        for (std::size_t k = 0; k < frame_.drawn.size(); ++k) {
            alignas(16) int box[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(box), parts_[k].box);
            const int tile = frame_.drawn[k]; // a few tiles: a division each is cheap
            const int x0 = (tile % frame_.tilesX) * kTileSize, y0 = (tile / frame_.tilesX) * kTileSize;
            frame_.part[tile] = {std::max(box[0], x0), std::max(box[1], y0), std::min(-box[2], x0 + kTileSize - 1),
                                 std::min(-box[3], y0 + kTileSize - 1)};
        }
    }

private:
    static_assert(kTileSize == 32, "tiles are found by a shift");

    static __m128i least(__m128i a, __m128i b) {
        const __m128i less = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
    }

    // A box inside the picture. It is held back while the next ones span the same tiles (each
    // meets all of them), and marked as their box: the triangles of a moved vertex mostly span
    // the same few tiles.
    void add(__m128i box) {
        const __m128i highs = _mm_setr_epi32(0, 0, -1, -1);
        const __m128i tiles = _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(box, highs), highs), 5);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(tiles, pendingTiles_)) == 0xFFFF) {
            pending_ = least(pending_, box);
            return;
        }
        flush();
        pending_ = box;
        pendingTiles_ = tiles;
    }

    // While marking, a marked tile's slot is its place in the frame's tiles to draw, and its
    // part the box of the boxes that meet it, in `parts_` at that place.
    [[gnu::noinline]] void flush() {
        alignas(16) int tiles[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(tiles), pendingTiles_);
        for (int ty = tiles[1]; ty <= tiles[3]; ++ty)
            for (int tx = tiles[0]; tx <= tiles[2]; ++tx) {
                const int tile = ty * frame_.tilesX + tx;
                if (const int k = slots_[tile]; k >= 0) {
                    parts_[k].box = least(parts_[k].box, pending_);
                } else {
                    slots_[tile] = int(frame_.drawn.size());
                    frame_.drawn.push_back(tile);
                    parts_.push_back({pending_});
                }
            }
    }

    Frame& frame_;
    int* slots_;
    struct Part {
        __m128i box;
    };
    std::vector<Part> parts_;
    const __m128 outside_, inside_;
    __m128i pending_ = _mm_setzero_si128();
    __m128i pendingTiles_ = _mm_setr_epi32(0, 0, -1, -1); // none: spans no tile
};

// Marks where a triangle was and where it is: as one box when the two overlap, as they
// nearly always do (a moved vertex mostly moves by less than a pixel).
[[gnu::always_inline]] inline void markTriangle(const ScreenVertex* was, const ScreenVertex* is, std::uint16_t a,
                                                std::uint16_t b, std::uint16_t c, Damage& damage) {
    const __m128 wa = screenXY(was[a]), wb = screenXY(was[b]), wc = screenXY(was[c]);
    const __m128 ia = screenXY(is[a]), ib = screenXY(is[b]), ic = screenXY(is[c]);
    const __m128 flip = _mm_setr_ps(1, 1, -1, -1);
    const __m128 p = _mm_mul_ps(_mm_movelh_ps(_mm_min_ps(_mm_min_ps(wa, wb), wc), _mm_max_ps(_mm_max_ps(wa, wb), wc)), flip);
    const __m128 q = _mm_mul_ps(_mm_movelh_ps(_mm_min_ps(_mm_min_ps(ia, ib), ic), _mm_max_ps(_mm_max_ps(ia, ib), ic)), flip);
    const __m128 both = _mm_min_ps(p, q);
    // Off the number line (a corner not finite), or too far out to convert: everywhere.
    if (!onNumberLine(wa, wb, wc, ia, ib, ic) || _mm_movemask_ps(_mm_cmpge_ps(both, _mm_set1_ps(-1e8f))) != 15) {
        damage.markEverywhere();
        return;
    }
    // Overlapping: each one's low corner at most the other's high one.
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_add_ps(p, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 3, 2))), _mm_setzero_ps())) == 15) {
        damage.markAround(both);
    } else {
        damage.markAround(p);
        damage.markAround(q);
    }
}

// Marks where the triangles with a moved vertex were and are. Only the moved vertices'
// triangles are visited: a small change to a large mesh costs what it moved. `moved`, when
// known, lists every vertex that differs between the two; `movedTriangles`, when known, their
// triangles.
void markMovedTriangles(const std::vector<ScreenVertex>& was, const std::vector<ScreenVertex>& is,
                        const std::optional<std::vector<std::uint32_t>>& moved,
                        const std::vector<std::uint32_t>* movedTriangles, const Geometry& geometry, Damage& damage) {
    const std::size_t n = is.size();
    const auto& start = geometry.vertexTriangleStart();
    const auto& around = geometry.vertexTriangles();
    const auto& indices = geometry.indices();
    if (start.size() != n + 1) { // not this geometry's vertices: all of it may have changed
        damage.markEverywhere();
        return;
    }
    if (movedTriangles) {
        for (const std::uint32_t t : *movedTriangles) {
            const std::uint16_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
            if (a < n && b < n && c < n) markTriangle(was.data(), is.data(), a, b, c, damage);
        }
        return;
    }
    std::vector<std::uint8_t> seen;
    auto markAround = [&](std::size_t v) {
        if (seen.empty()) seen.resize(indices.size() / 3);
        for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
            const std::uint32_t t = around[k];
            if (seen[t]) continue;
            seen[t] = 1;
            const std::uint16_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
            if (a < n && b < n && c < n) markTriangle(was.data(), is.data(), a, b, c, damage);
        }
    };
    if (moved)
        for (const std::uint32_t v : *moved) markAround(v);
    else
        forEachChangedVertex(was.data(), is.data(), n, markAround);
}

// Loads the lines of texels that the tile in `slot` will sample, as the texture mapping of the
// first triangle drawn there places them (with a margin for the others'), and returns what it
// read. Drawn a tile ahead, this hides the misses of a small redraw's texture reads behind the
// tile before: the samples' gathers take them one after another. Loads, not prefetch
// instructions: those are dropped when they miss the TLB, as they do after other work.
std::uint32_t loadTexelsAhead(const Frame& frame, int slot) {
    const PixelRect& part = frame.part[frame.drawn[slot]];
    for (const Chunk* chunk : frame.chunks) {
        const std::uint32_t first = chunk->binStart[slot];
        if (first == chunk->binStart[slot + 1]) continue;
        const PlacedTriangle& placed = chunk->triangles[chunk->binItems[first]];
        const DrawItem& item = frame.items[placed.item];
        const Texture* texture = item.surface.texture;
        if (!texture || item.kept.state.empty()) return 0;
        const Shading& s = item.kept.shading[placed.triangle];
        double u0 = std::numeric_limits<double>::infinity(), v0 = u0, u1 = -u0, v1 = -u0;
        for (const int px : {part.x0, part.x1})
            for (const int py : {part.y0, part.y1}) {
                const double cx = px + 0.5 - s.originX, cy = py + 0.5 - s.originY;
                const double u = s.u.at(cx, cy), v = s.v.at(cx, cy);
                u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
            }
        // Bilinear samples read a texel on, and a warped mesh bends the mapping a little.
        constexpr double kMargin = 2;
        const int w = texture->width(), h = texture->height();
        if (!(u1 >= -kMargin && v1 >= -kMargin && u0 <= w + kMargin && v0 <= h + kMargin)) return 0;
        const int x0 = int(std::max(0.0, u0 - kMargin)), x1 = int(std::min(w - 1.0, u1 + kMargin));
        const int y0 = int(std::max(0.0, v0 - kMargin)), y1 = int(std::min(h - 1.0, v1 + kMargin));
        constexpr int kTexelsPerLine = 16; // steps of a line from x0 meet every line up to x1
        std::uint32_t sum = 0;
        for (int y = y0; y <= y1; ++y) {
            const std::uint32_t* row = texture->texels() + std::size_t(y) * w;
            for (int x = x0; x < x1; x += kTexelsPerLine) sum += row[x];
            sum += row[x1];
        }
        return sum;
    }
    return 0;
}

} // namespace

struct RenderCache::State {
    bool valid = false;
    int width = 0, height = 0, samplesPerAxis = 0;
    std::uint32_t background = 0;
    float zNear = 0, zFar = 0;
    std::vector<ItemRecord> items;
    int drawnTiles = 0, tileCount = 0;
    // A frame's tile slots, all -1 between frames: a small redraw sets and resets its few tiles'
    // in place of clearing them all.
    std::vector<int> slots;
};

// Whether the cache's last frame was drawn alike: then only what changed is drawn again.
bool drawnAlike(const RenderCache::State& r, const Frame& frame) {
    return r.valid && r.width == frame.width && r.height == frame.height && r.samplesPerAxis == frame.samplesPerAxis &&
           r.background == frame.background && r.zNear == frame.zNear && r.zFar == frame.zFar;
}

RenderCache::RenderCache() : state(std::make_unique<State>()) {}
RenderCache::~RenderCache() = default;
RenderCache::RenderCache(RenderCache&&) noexcept = default;
RenderCache& RenderCache::operator=(RenderCache&&) noexcept = default;
RenderCache::RenderCache(const RenderCache& other) : state(std::make_unique<State>(*other.state)) {}
RenderCache& RenderCache::operator=(const RenderCache& other) {
    if (this != &other) state = std::make_unique<State>(*other.state);
    return *this;
}
void RenderCache::invalidate() { state->valid = false; }
int RenderCache::lastDrawnTiles() const { return state->drawnTiles; }
int RenderCache::lastTileCount() const { return state->tileCount; }

int Renderer::helperThreadCount() { return WorkerPool::shared().workerCount(); }
int Renderer::helperThreadsUp() { return WorkerPool::shared().helpersUp(); }
std::uint64_t Renderer::helperWakeUps() { return WorkerPool::shared().wakeUps(); }
void Renderer::startHelpersInBackground() {
    if (!WorkerPool::started()) dispatch::DispatchQueue::global().async([] { WorkerPool::shared(); });
}
bool Renderer::helpersStarted() { return WorkerPool::started(); }
int Renderer::helpersStartedOnMainThread() { return WorkerPool::startedOnMain(); }

std::expected<Image, RenderError> Renderer::snapshot(int width, int height) const {
    if (width < 1 || height < 1 || width > maximumSnapshotSide || height > maximumSnapshotSide)
        return std::unexpected(RenderError{"snapshot size out of range"});
    Image image;
    image.width = width;
    image.height = height;
    image.format = PixelFormat::RGBA8Premultiplied;
    image.pixels.resize(std::size_t(width) * height * 4);
    if (auto drawn = render(width, height, image.pixels.data()); !drawn) return std::unexpected(drawn.error());
    return image;
}

std::expected<void, RenderError> Renderer::render(int width, int height, std::uint8_t* pixels,
                                                  RenderCache* cache) const {
    if (!pixels) return std::unexpected(RenderError{"no pixels to draw into"});
    if (width < 1 || height < 1 || width > maximumSnapshotSide || height > maximumSnapshotSide)
        return std::unexpected(RenderError{"snapshot size out of range"});
    if (!scene) return std::unexpected(RenderError{"no scene to render"});
    if (!pointOfView || !pointOfView->camera)
        return std::unexpected(RenderError{"the point of view has no camera"});
    const Camera& camera = *pointOfView->camera;
    if (!(camera.orthographicScale > 0))
        return std::unexpected(RenderError{"the camera's orthographic scale must be positive"});
    const auto view = invert(pointOfView->worldTransform());
    if (!view) return std::unexpected(RenderError{"the camera's transform cannot be inverted"});

    WorkerPool& pool = WorkerPool::shared();
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.samplesPerAxis = antialiasingMode == AntialiasingMode::multisampling4X ? 2 : 1;
    const float tolerance = 1e-5f * std::max(1.0f, std::abs(camera.zFar));
    frame.zNear = camera.zNear - tolerance;
    frame.zFar = camera.zFar + tolerance;
    frame.background = premultiplied(scene->background);
    frame.tilesX = (width + kTileSize - 1) / kTileSize;
    frame.tilesY = (height + kTileSize - 1) / kTileSize;

    const double aspect = double(width) / height;
    const bool horizontal = camera.projectionDirection == ProjectionDirection::horizontal;
    const double halfWidth = horizontal ? camera.orthographicScale : camera.orthographicScale * aspect;
    const double halfHeight = horizontal ? camera.orthographicScale / aspect : camera.orthographicScale;

    std::vector<DrawItem> items;
    std::size_t order = 0;
    collect(*scene->rootNode(), Matrix4::identity(), *view, frame, halfWidth, halfHeight,
            cache ? &cache->state->items : nullptr, items, order);

    // Tiles to draw: all of them, or with a cache of these pixels, those that an item
    // added, removed or changed since the last frame touches (where it was and where it is).
    const int tileCount = frame.tilesX * frame.tilesY;
    frame.part.reset(new PixelRect[std::size_t(tileCount)]); // a small redraw sets the few it draws
    RenderCache::State* remembered = cache ? cache->state.get() : nullptr;
    const bool redraw = remembered && drawnAlike(*remembered, frame);
    std::vector<int> ownSlots;
    std::vector<int>& slots = remembered ? remembered->slots : ownSlots;
    if (slots.size() != std::size_t(tileCount)) slots.assign(tileCount, -1);
    frame.slot = slots.data();
    // However the frame ends, the slots it set are -1 again.
    struct SlotsReset {
        std::vector<int>& slots;
        const std::vector<int>& drawn;
        ~SlotsReset() {
            for (const int tile : drawn) slots[tile] = -1;
        }
    } slotsReset{slots, frame.drawn};
    if (!redraw)
        for (int ty = 0, k = 0; ty < frame.tilesY; ++ty)
            for (int tx = 0; tx < frame.tilesX; ++tx, ++k) {
                const int x0 = tx * kTileSize, y0 = ty * kTileSize;
                frame.part[k] = {x0, y0, std::min(width, x0 + kTileSize) - 1, std::min(height, y0 + kTileSize) - 1};
            }
    if (redraw) {
        Damage damage(frame, slots.data());
        auto markReach = [&](const auto& r) { damage.mark(r.minX, r.minY, r.maxX, r.maxY); };
        // Items of the two frames are matched by their geometry and place in the graph.
        auto key = [](const auto* r) { return std::pair{r->geometry, r->order}; };
        auto byKey = [&](const auto* a, const auto* b) { return key(a) < key(b); };
        std::vector<const ItemRecord*> before;
        before.reserve(remembered->items.size());
        for (const ItemRecord& r : remembered->items) before.push_back(&r);
        std::vector<const DrawItem*> now;
        now.reserve(items.size());
        for (const DrawItem& item : items) now.push_back(&item);
        std::sort(before.begin(), before.end(), byKey);
        std::sort(now.begin(), now.end(), byKey);
        std::size_t i = 0, j = 0;
        while (i < before.size() || j < now.size()) {
            if (j == now.size() || (i < before.size() && key(before[i]) < key(now[j]))) {
                markReach(*before[i++]);
            } else if (i == before.size() || key(now[j]) < key(before[i])) {
                markReach(*now[j++]);
            } else {
                const ItemRecord& was = *before[i];
                const DrawItem& is = *now[j];
                if (was.surfaceSignature == is.surfaceSignature && was.vertices.size() == is.vertices.size()) {
                    // At most the mesh moved: redraw where its moved triangles were and are.
                    markMovedTriangles(was.vertices, is.vertices, is.moved, is.movingListed ? &is.kept.moving : nullptr,
                                       *is.geometry, damage);
                } else {
                    markReach(was);
                    markReach(is);
                }
                ++i, ++j;
            }
        }
        damage.finish();
    }
    // In the order of the tiles (a small redraw's few, as first marked).
    if (redraw)
        std::sort(frame.drawn.begin(), frame.drawn.end());
    else
        for (int k = 0; k < tileCount; ++k) frame.drawn.push_back(k);
    // Per item placed from the one of the frame before, that one's vertices, kept as a spare.
    std::vector<std::vector<ScreenVertex>> previousVertices(items.size());
    if (remembered) {
        remembered->valid = true;
        remembered->width = width, remembered->height = height;
        remembered->samplesPerAxis = frame.samplesPerAxis;
        remembered->background = frame.background;
        remembered->zNear = frame.zNear, remembered->zFar = frame.zFar;
        for (std::size_t k = 0; k < remembered->items.size() && k < items.size(); ++k)
            if (items[k].moved) previousVertices[k] = std::move(remembered->items[k].vertices);
        remembered->items.clear();
        for (const DrawItem& item : items)
            remembered->items.push_back({{}, item.geometryHold, item.textureHold, item.geometry, item.order,
                                         item.surfaceSignature, item.minX, item.minY, item.maxX, item.maxY, {}, {}, false});
        remembered->drawnTiles = int(frame.drawn.size());
        remembered->tileCount = tileCount;
    }
    // The frame's screen vertices go to the cache once drawn (the items keep the graph's order
    // until then). Should drawing fail, the records keep none and the next frame redraws the
    // items' reach.
    auto keepVertices = [&] {
        if (remembered)
            for (std::size_t k = 0; k < items.size(); ++k) {
                ItemRecord& record = remembered->items[k];
                static_cast<PlacedVertices&>(record) = std::move(static_cast<PlacedVertices&>(items[k]));
                if (items[k].moved && previousVertices[k].size() == record.vertices.size()) {
                    record.spare = std::move(previousVertices[k]);
                    record.spareMoved = std::move(*items[k].moved);
                    record.spareValid = true;
                }
            }
    };
    if (frame.drawn.empty()) {
        keepVertices();
        return {};
    }
    // The reach of the drawn tiles; items wholly outside it need no triangles.
    int reachX0 = width, reachY0 = height, reachX1 = -1, reachY1 = -1;
    std::size_t drawnPixels = 0;
    for (int k : frame.drawn) {
        const PixelRect& part = frame.part[k];
        drawnPixels += std::size_t(part.x1 - part.x0 + 1) * std::size_t(part.y1 - part.y0 + 1);
        reachX0 = std::min(reachX0, part.x0), reachY0 = std::min(reachY0, part.y0);
        reachX1 = std::max(reachX1, part.x1), reachY1 = std::max(reachY1, part.y1);
    }
    // Opaque surfaces first, nearest first, so the depth test spares hidden pixels their
    // texture fetches (on equal depth the later one in the graph wins, as when painting);
    // then translucent ones from the farthest, each blending over what lies behind it.
    std::vector<std::uint32_t> drawOrder(items.size());
    for (std::uint32_t k = 0; k < drawOrder.size(); ++k) drawOrder[k] = k;
    std::sort(drawOrder.begin(), drawOrder.end(), [&](std::uint32_t ka, std::uint32_t kb) {
        const DrawItem& a = items[ka];
        const DrawItem& b = items[kb];
        if (a.surface.opaque != b.surface.opaque) return a.surface.opaque;
        if (a.meanDepth != b.meanDepth)
            return a.surface.opaque ? a.meanDepth < b.meanDepth : a.meanDepth > b.meanDepth;
        return a.surface.opaque ? a.order > b.order : a.order < b.order;
    });
    // Triangles are set up once and binned to the tiles to draw; a triangle over several
    // tiles is set up once for all of them.
    const bool partial = int(frame.drawn.size()) < tileCount;
    constexpr std::size_t kBlock = Geometry::kTriangleBlock;
    // A small redraw looks at each block's reach, then sets up those kept a few together.
    constexpr std::size_t kBlocksPerRun = 4;
    const std::size_t blocksPerRun = partial ? 1 : kBlocksPerRun;
    std::vector<Run> runs;
    runs.reserve(kListStart);
    for (const std::uint32_t number : drawOrder) {
        const DrawItem& item = items[number];
        if (item.maxX < reachX0 || item.minX > reachX1 || item.maxY < reachY0 || item.minY > reachY1) continue;
        const std::size_t triangles = item.geometry->indices().size() / 3;
        const auto& bands = item.geometry->blockVertexRanges();
        const std::size_t n = item.vertices.size();
        for (std::size_t block = 0; block * kBlock < triangles; block += blocksPerRun) {
            Run run{number, 3 * block * kBlock, 3 * std::min(triangles, (block + blocksPerRun) * kBlock)};
            if (partial && bands[block][0] < n) { // else it names missing vertices only
                // The box of the groups of vertices the block's band spans (those on the
                // number line: a triangle with a corner off it is refused at set-up).
                const std::size_t first = bands[block][0] / kVertexGroup;
                const std::size_t last = std::min<std::size_t>(bands[block][1], n - 1) / kVertexGroup;
                for (std::size_t g = first; g <= last; ++g) {
                    const auto& box = item.groupBoxes[g];
                    run.x0 = std::min(run.x0, box[0]), run.y0 = std::min(run.y0, box[1]);
                    run.x1 = std::max(run.x1, box[2]), run.y1 = std::max(run.y1, box[3]);
                }
                if (run.x1 < reachX0 - 1 || run.x0 > reachX1 + 1 || run.y1 < reachY0 - 1 || run.y0 > reachY1 + 1)
                    continue;
                // Each run costs its chunk, and each tile looks at every chunk.
                if (!runs.empty() && runs.back().item == number && runs.back().endIndex == run.firstIndex &&
                    runs.back().endIndex - runs.back().firstIndex < 3 * kBlocksPerRun * kBlock) {
                    runs.back().endIndex = run.endIndex;
                    continue;
                }
            }
            runs.push_back(run);
        }
    }
    // A run's triangles whose box reaches `x0`...`y1` (output pixels), set up into `triangles`.
    auto setUpRun = [&](const Run& run, std::vector<PlacedTriangle>& triangles, float x0, float y0, float x1, float y1) {
        DrawItem& item = items[run.item];
        const auto& indices = item.geometry->indices();
        const auto& inner = item.geometry->innerEdges();
        const std::size_t n = item.vertices.size();
        const ScreenVertex* v = item.vertices.data();
        // Runs set up side by side hold other triangles: each writes only its own here.
        KeptSetUps* kept = item.kept.state.empty() ? nullptr : &item.kept;
        const __m128 reachLow = _mm_setr_ps(x0, y0, 0, 0), reachHigh = _mm_setr_ps(x1, y1, 0, 0);
        for (std::size_t i = run.firstIndex; i < run.endIndex; i += 3) {
            const std::uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a >= n || b >= n || c >= n) continue;
            // x and y of the corners in two lanes. A triangle with a corner off the number line
            // fails the test or is refused at set-up; the box of any other is exact.
            const __m128 pa = screenXY(v[a]), pb = screenXY(v[b]), pc = screenXY(v[c]);
            const __m128 low = _mm_min_ps(_mm_min_ps(pa, pb), pc), high = _mm_max_ps(_mm_max_ps(pa, pb), pc);
            if ((_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(high, reachLow), _mm_cmple_ps(low, reachHigh))) & 3) != 3)
                continue;
            const std::uint32_t triangle = std::uint32_t(i / 3);
            const KeptSetUps::State state = kept ? kept->state[triangle] : KeptSetUps::State::unknown;
            if (state == KeptSetUps::State::nowhere) continue;
            if (state == KeptSetUps::State::placed) {
                triangles.push_back(kept->placed[triangle]);
                triangles.back().item = run.item;
                continue;
            }
            const std::size_t before = triangles.size();
            setUpTriangle(frame, triangles, item, run.item, triangle, a, b, c,
                          inner.size() * 3 == indices.size() ? inner[triangle] : 0);
            if (!kept) continue;
            const std::size_t pieces = triangles.size() - before;
            if (state == KeptSetUps::State::moving) {
                if (pieces > 0) shade(item, triangle, kept->shading[triangle]);
                continue;
            }
            if (pieces == 1) kept->placed[triangle] = triangles.back();
            if (pieces > 0 && state == KeptSetUps::State::unknown) shade(item, triangle, kept->shading[triangle]);
            kept->state[triangle] = pieces == 0 ? KeptSetUps::State::nowhere : pieces == 1 ? KeptSetUps::State::placed : KeptSetUps::State::pieces;
        }
    };
    frame.items = items.data();
    for (std::size_t k = 0; k < frame.drawn.size(); ++k) frame.slot[frame.drawn[k]] = int(k);
    // Each frame gets a number, so that a thread knows when its chunks are free again.
    static std::atomic<std::uint64_t> frames{0};
    const std::uint64_t frameNumber = ++frames;
    // A small redraw sets up only the triangles whose box reaches the drawn tiles' parts.
    const float inf = std::numeric_limits<float>::infinity();
    const float boxX0 = partial ? float(reachX0 - 1) : -inf, boxY0 = partial ? float(reachY0 - 1) : -inf;
    const float boxX1 = partial ? float(reachX1 + 1) : inf, boxY1 = partial ? float(reachY1 + 1) : inf;
    const int drawCount = int(frame.drawn.size());
    // The pool's size, not the processor count asked again: that reads a file each time.
    int threads = threadCount > 0 ? threadCount : pool.workerCount() + 1;
    // Left to choose, a few tiles and a good many pixels each at least, or waking helpers costs
    // more than it saves: a woken helper starts with cold caches, and every thread waits for
    // the last triangles set up before drawing. A dragged tool's redraw of some ten thousand
    // pixels is drawn no sooner on two threads or eight than on the caller's alone.
    if (threadCount > 0)
        threads = std::min(threads, drawCount);
    else
        threads = int(std::min<std::size_t>({std::size_t(threads), std::size_t(drawCount + 2) / 3,
                                             1 + drawnPixels / kPixelsPerThread}));
    threads = std::max(1, threads);
    // Runs are set up side by side into chunks of their own. On one thread they all go into one:
    // each tile then walks one bin, not one per run.
    const bool oneChunk = threads == 1;
    const int chunkCount = oneChunk ? std::min<int>(1, int(runs.size())) : int(runs.size());
    frame.chunks.assign(std::size_t(chunkCount), nullptr);
    auto setUpChunk = [&](int k) {
        Chunk& chunk = ChunkPool::take(frameNumber);
        const std::span<const Run> taken = oneChunk ? std::span<const Run>(runs) : std::span<const Run>(&runs[k], 1);
        for (const Run& run : taken) setUpRun(run, chunk.triangles, boxX0, boxY0, boxX1, boxY1);
        binTriangles(frame, chunk, frame.drawn.size());
        return &chunk;
    };
    // A frame is one job in two steps: runs are set up and binned, then tiles drawn once
    // every run is done. A thread that finds no run left waits only for runs other threads
    // are working on.
    std::atomic<int> nextChunk{0}, chunksDone{0}, next{0};
    // Tiles are taken a few at a time: a bare tile is a copy of a few kilobytes, and threads
    // taking them one at a time spend more on the shared counter than on the tiles.
    const int batch = partial ? 1 : std::max(1, drawCount / (threads * 16));
    const std::function<void()> work = [&] {
        for (int k = nextChunk++; k < chunkCount; k = nextChunk++) {
            frame.chunks[k] = setUpChunk(k);
            chunksDone.fetch_add(1, std::memory_order_release);
        }
        for (int spins = 0; chunksDone.load(std::memory_order_acquire) < chunkCount; ++spins) backOff(spins);
        auto run = [&](auto& rasterizer) {
            rasterizer.setFrame(frame);
            // Neighbouring tiles that are plain copies of one texture are copied together, a
            // row of them at a time: a tile's rows alone are too short to copy quickly.
            using Copy = typename std::remove_reference_t<decltype(rasterizer)>::Copy;
            Copy pending;
            const auto chunks = frame.chunks.data();
            for (int k = next.fetch_add(batch); k < drawCount; k = next.fetch_add(batch))
                for (int end = std::min(drawCount, k + batch); k < end; ++k) {
                    const int tile = frame.drawn[k];
                    if (partial && k + 1 < drawCount) {
                        const std::uint32_t loaded = loadTexelsAhead(frame, k + 1);
                        asm volatile("" : : "r"(loaded)); // the loads are the point
                    }
                    if (Copy c; rasterizer.plainCopy(tile, chunks, frame.chunks.size(), k, c)) {
                        if (pending.texture && pending.joins(c)) {
                            pending.x1 = c.x1;
                        } else {
                            if (pending.texture) rasterizer.copy(pending, pixels);
                            pending = c;
                        }
                        continue;
                    }
                    rasterizer.drawTile(pixels, chunks, frame.chunks.size(), k);
                }
            if (pending.texture) rasterizer.copy(pending, pixels);
        };
        // Each thread keeps its tile buffers from frame to frame.
        if (frame.samplesPerAxis == 2) {
            thread_local std::unique_ptr<TileRasterizer<2>> rasterizer;
            if (!rasterizer) rasterizer = std::make_unique<TileRasterizer<2>>(frame);
            run(*rasterizer);
        } else {
            thread_local std::unique_ptr<TileRasterizer<1>> rasterizer;
            if (!rasterizer) rasterizer = std::make_unique<TileRasterizer<1>>(frame);
            run(*rasterizer);
        }
    };
    pool.run(threads, work);
    keepVertices();
    return {};
}

} // namespace scene
