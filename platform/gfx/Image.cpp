/*
 * Stores pixel blocks, converts them between layouts and wraps them as shared images with a scale
 * and an orientation. A Bitmap owns one packed block: small ones come from malloc, large ones from
 * a process-wide shelf that keeps some freed blocks for reuse, and the Bitmap's deleter returns
 * each block to where it came from. Single-pixel access and most layout conversions go through one
 * common form, four premultiplied floats, while conversions between the four-channel byte layouts
 * reorder whole words instead. An Image never turns its pixels; it only reports the displayed
 * size, and sourcePixelForUpright() maps displayed positions back to stored ones.
 */
#include "gfx/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "Parallel.hpp"

namespace gfx {

// The values count stored components, so a grey pixel has 1 even though readPixel() spreads it
// over three.
int channelCount(PixelLayout l) {
    switch (l) {
    case PixelLayout::bgra8Premultiplied:
    case PixelLayout::rgba8PremultipliedLast:
    case PixelLayout::argb8PremultipliedFirst:
    case PixelLayout::rgbaFloat32PremultipliedLast: return 4;
    case PixelLayout::rgb8:
    case PixelLayout::rgbFloat32: return 3;
    case PixelLayout::grey8:
    case PixelLayout::greyFloat32: return 1;
    }
    return 4;
}

bool isFloatLayout(PixelLayout l) {
    return l == PixelLayout::rgbaFloat32PremultipliedLast || l == PixelLayout::rgbFloat32 ||
           l == PixelLayout::greyFloat32;
}
int bytesPerComponent(PixelLayout l) { return isFloatLayout(l) ? 4 : 1; }
int bytesPerPixel(PixelLayout l) { return channelCount(l) * bytesPerComponent(l); }
// Holds only while each four-channel layout carries alpha; a layout with an unused fourth byte
// would need its own case here.
bool layoutHasAlpha(PixelLayout l) { return channelCount(l) == 4; }

namespace {

constexpr std::size_t kHuge = 2u << 20;
// Requests from 4 MiB upwards go to the shelf; below that plain malloc serves them.
constexpr std::size_t kLargeBlock = 2 * kHuge;

// Freed large blocks kept for the next pictures of about their size. On a fresh block each
// first touch of a page is a fault (the kernel zeroes it): for a photo-sized picture that
// costs ten times the work done on its pixels. Bounded, so an idle program holds little.
class BlockShelf {
public:
    static BlockShelf& shared() {
        static BlockShelf* shelf = new BlockShelf; // pictures may be freed during exit
        return *shelf;
    }

    // A large block for `size` bytes: a kept one wasting at most a third of itself, else a
    // fresh one.
    std::uint8_t* take(std::size_t size) {
        {
            // The lock covers only the search, so the system calls for a fresh block further down
            // run without holding up other threads.
            std::lock_guard lock(mutex_);
            // Finds the smallest block that fits. For 20 MiB, a kept block of 30 MiB passes (10
            // wasted, a third is 10) and one of 32 MiB fails (12 wasted). The size test comes
            // first because the unsigned subtraction would wrap for a smaller block.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->second >= size && it->second - size <= it->second / 3 &&
                    (best == kept_.end() || it->second < best->second))
                    best = it;
            if (best != kept_.end()) {
                // Copied before the erase, which invalidates the iterator.
                const auto block = *best;
                held_ -= block.second;
                kept_.erase(best);
                // Recorded with its full capacity, not the size asked for, so that give() later
                // accounts for the real block. Its bytes still hold an earlier picture; the caller
                // must overwrite them.
                inUse_.emplace(block.first, block.second);
                return static_cast<std::uint8_t*>(block.first);
            }
        }
        void* p = nullptr;
        if (posix_memalign(&p, kHuge, size) != 0) throw std::bad_alloc();
        // The length is rounded down to whole 4096-byte pages, so the advice leaves out a partly
        // used last page. It is only a hint: the result is ignored, and a refusal costs speed, not
        // correctness.
        madvise(p, size & ~std::size_t(4095), MADV_HUGEPAGE);
        std::lock_guard lock(mutex_);
        inUse_.emplace(p, size);
        return static_cast<std::uint8_t*>(p);
    }

    // False when `p` is not a large block.
    bool give(void* p) {
        // Blocks to release are gathered here and freed after the lock is dropped, as returning
        // megabytes to the system can be slow.
        std::vector<void*> dropped;
        {
            std::lock_guard lock(mutex_);
            const auto found = inUse_.find(p);
            // The table of handed-out blocks is what tells the two allocators apart: a pointer
            // missing from it came from malloc, and the caller must free it.
            if (found == inUse_.end()) return false;
            const std::size_t capacity = found->second;
            inUse_.erase(found);
            // A block above the whole budget is not shelved, as making room for it would first
            // push out the kept ones.
            if (capacity > kMaxHeld) {
                dropped.push_back(p);
            } else {
                kept_.emplace_back(p, capacity);
                held_ += capacity;
                // The oldest go first.
                while (kept_.size() > kMaxBlocks || held_ > kMaxHeld) {
                    dropped.push_back(kept_.front().first);
                    held_ -= kept_.front().second;
                    kept_.erase(kept_.begin());
                }
            }
        }
        for (void* block : dropped) std::free(block);
        return true;
    }

private:
    static constexpr std::size_t kMaxBlocks = 4;
    static constexpr std::size_t kMaxHeld = 64u << 20;
    // Guards the three members below.
    std::mutex mutex_;
    // Blocks now owned by bitmaps, with their capacities.
    std::unordered_map<void*, std::size_t> inUse_;
    // Free blocks in the order they came back, oldest in front; eviction relies on that order, so
    // erase from it without reordering.
    std::vector<std::pair<void*, std::size_t>> kept_;
    // Sum of the capacities in kept_; it must change with each insertion and removal.
    std::size_t held_ = 0;
};

// Large pixel blocks come from the shelf, with transparent huge pages: first touches of a
// fresh multi-megabyte block otherwise cost thousands of page faults.
std::uint8_t* allocatePixels(std::size_t size) {
    if (size >= kLargeBlock) return BlockShelf::shared().take(size);
    // malloc(0) may return null, which would pass for a failure; asking for one byte gives an
    // empty bitmap a real pointer.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

void Bitmap::Free::operator()(std::uint8_t* p) const {
    // The deleter knows only the address, so small blocks are looked up on the shelf too before
    // they go to free().
    if (p && !BlockShelf::shared().give(p)) std::free(p);
}

Bitmap Bitmap::uninitialized(int width, int height, PixelLayout layout) {
    Bitmap b;
    b.width_ = std::max(width, 0);
    b.height_ = std::max(height, 0);
    // One zero side empties both, so 5 × 0 is stored as 0 × 0.
    if (b.width_ == 0 || b.height_ == 0) b.width_ = b.height_ = 0;
    b.layout_ = layout;
    // rowBytes() reads the width and layout, so both must be set before this.
    b.size_ = b.rowBytes() * static_cast<std::size_t>(b.height_);
    b.bytes_.reset(allocatePixels(b.size_));
    return b;
}

Bitmap::Bitmap(int width, int height, PixelLayout layout) : Bitmap(uninitialized(width, height, layout)) {
    std::memset(bytes_.get(), 0, size_);
}

Bitmap::Bitmap(const Bitmap& o)
    : width_(o.width_), height_(o.height_), layout_(o.layout_), opaque_(o.opaque_), size_(o.size_),
      bytes_(allocatePixels(o.size_)) {
    // A default-constructed source has size 0 and a null block, which memcpy must not be given.
    if (size_) std::memcpy(bytes_.get(), o.bytes_.get(), size_);
}

Bitmap& Bitmap::operator=(const Bitmap& o) {
    // The copy is completed before it is moved in, so if the allocation throws, this bitmap keeps
    // its old pixels.
    if (this != &o) *this = Bitmap(o);
    return *this;
}

bool Bitmap::operator==(const Bitmap& o) const {
    // The opaque flag is not compared. Floats are compared as bytes, so 0.0 and -0.0 differ.
    return width_ == o.width_ && height_ == o.height_ && layout_ == o.layout_ && size_ == o.size_ &&
           (size_ == 0 || std::memcmp(bytes_.get(), o.bytes_.get(), size_) == 0);
}

std::optional<Bitmap> Bitmap::fromBytes(int width, int height, PixelLayout layout,
                                        std::vector<std::uint8_t> bytes) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // The cast comes first so that the product is formed in size_t rather than int. The match must
    // be exact, with no row padding: 2 × 2 in rgb8 needs 12 bytes.
    std::size_t need = static_cast<std::size_t>(width) * height * bytesPerPixel(layout);
    if (bytes.size() != need) return std::nullopt;
    Bitmap b = uninitialized(width, height, layout);
    std::memcpy(b.data(), bytes.data(), need);
    return b;
}

std::optional<Bitmap> Bitmap::fromFloats(int width, int height, PixelLayout layout,
                                         std::span<const float> values) {
    if (!isFloatLayout(layout) || width <= 0 || height <= 0) return std::nullopt;
    // Counts components, not pixels: 2 × 3 in rgbFloat32 needs 18 values.
    if (values.size() != static_cast<std::size_t>(width) * height * channelCount(layout)) return std::nullopt;
    Bitmap b = uninitialized(width, height, layout);
    std::memcpy(b.data(), values.data(), values.size_bytes());
    return b;
}

std::span<const float> Bitmap::floats() const {
    if (!isFloatLayout(layout_)) return {};
    // The length counts floats, four bytes each, over all rows and channels. Both allocators align
    // blocks well enough for float access.
    return {reinterpret_cast<const float*>(bytes_.get()), size_ / 4};
}

std::span<float> Bitmap::mutableFloats() {
    if (!isFloatLayout(layout_)) return {};
    return {reinterpret_cast<float*>(bytes_.get()), size_ / 4};
}

namespace {

using Px = std::array<float, 4>;  // premultiplied r, g, b, a

// Brings a pixel of any layout to r, g, b, a. Bytes are scaled from 0...255 to 0...1, grey is
// repeated in the three colours, and layouts without alpha read as alpha 1. Floats are taken as
// they are, without clamping.
inline Px readPixel(PixelLayout l, const std::uint8_t* p) {
    constexpr float k = 1.0f / 255.0f;
    switch (l) {
    case PixelLayout::bgra8Premultiplied: return {p[2] * k, p[1] * k, p[0] * k, p[3] * k};
    case PixelLayout::rgba8PremultipliedLast: return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
    case PixelLayout::argb8PremultipliedFirst: return {p[1] * k, p[2] * k, p[3] * k, p[0] * k};
    case PixelLayout::rgb8: return {p[0] * k, p[1] * k, p[2] * k, 1};
    case PixelLayout::grey8: return {p[0] * k, p[0] * k, p[0] * k, 1};
    case PixelLayout::rgbaFloat32PremultipliedLast: {
        Px v;
        std::memcpy(v.data(), p, 16);
        return v;
    }
    case PixelLayout::rgbFloat32: {
        Px v{0, 0, 0, 1};
        std::memcpy(v.data(), p, 12);
        return v;
    }
    case PixelLayout::greyFloat32: {
        float g;
        std::memcpy(&g, p, 4);
        return {g, g, g, 1};
    }
    }
    return {};
}

// Clamped before the conversion because a value outside 0...255 would not fit the byte; 0.5 gives
// 127.5, which rounds to 128.
inline std::uint8_t u8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
// The weights add up to 1, so white stays white and a grey keeps its level.
inline float luma(const Px& v) { return 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]; }

// The inverse of readPixel(). Byte layouts clamp through u8(), while float layouts store the
// values unclamped.
inline void writePixel(PixelLayout l, std::uint8_t* p, const Px& v) {
    switch (l) {
    case PixelLayout::bgra8Premultiplied: p[0] = u8(v[2]); p[1] = u8(v[1]); p[2] = u8(v[0]); p[3] = u8(v[3]); break;
    case PixelLayout::rgba8PremultipliedLast: p[0] = u8(v[0]); p[1] = u8(v[1]); p[2] = u8(v[2]); p[3] = u8(v[3]); break;
    case PixelLayout::argb8PremultipliedFirst: p[0] = u8(v[3]); p[1] = u8(v[0]); p[2] = u8(v[1]); p[3] = u8(v[2]); break;
    // Without alpha the premultiplied values are what the pixel shows over black.
    case PixelLayout::rgb8: p[0] = u8(v[0]); p[1] = u8(v[1]); p[2] = u8(v[2]); break;
    case PixelLayout::grey8: p[0] = u8(luma(v)); break;
    case PixelLayout::rgbaFloat32PremultipliedLast: std::memcpy(p, v.data(), 16); break;
    case PixelLayout::rgbFloat32: std::memcpy(p, v.data(), 12); break;
    case PixelLayout::greyFloat32: {
        float g = luma(v);
        std::memcpy(p, &g, 4);
        break;
    }
    }
}

// Byte order of the four 8-bit layouts as indices of R, G, B, A.
std::optional<std::array<int, 4>> order8(PixelLayout l) {
    // Red of a bgra8 pixel lies at byte 2, hence the leading 2. An empty result sends converted()
    // down its per-pixel path.
    switch (l) {
    case PixelLayout::bgra8Premultiplied: return std::array{2, 1, 0, 3};
    case PixelLayout::rgba8PremultipliedLast: return std::array{0, 1, 2, 3};
    case PixelLayout::argb8PremultipliedFirst: return std::array{1, 2, 3, 0};
    default: return std::nullopt;
    }
}

// dest byte k of each word = source byte shift[k] / 8; `alpha` bits are set after.
void reorderWords(const std::uint8_t* source, std::uint8_t* dest, int count, const unsigned (&shift)[4],
                  std::uint32_t alpha) {
    // Writes through the byte pointer could alias the shift array as far as the compiler can tell;
    // local copies spare reloading it for each pixel.
    const unsigned s0 = shift[0], s1 = shift[1], s2 = shift[2], s3 = shift[3];
    for (int i = 0; i < count; ++i) {
        std::uint32_t v;
        // memcpy reads the word without any demand on alignment or type aliasing.
        std::memcpy(&v, source + 4 * static_cast<std::size_t>(i), 4);
        const std::uint32_t w = ((v >> s0) & 0xFFu) | (((v >> s1) & 0xFFu) << 8) | (((v >> s2) & 0xFFu) << 16) |
                                (((v >> s3) & 0xFFu) << 24) | alpha;
        std::memcpy(dest + 4 * static_cast<std::size_t>(i), &w, 4);
    }
}

}  // namespace

std::optional<std::array<float, 4>> Bitmap::premultipliedAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
    Px v = readPixel(layout_, row(y) + static_cast<std::size_t>(x) * bytesPerPixel(layout_));
    // Once the bitmap is declared opaque, its stored alpha may hold anything, so it is overridden.
    if (opaque_) v[3] = 1;
    return v;
}

std::optional<Color> Bitmap::colorAt(int x, int y) const {
    auto v = premultipliedAt(x, y);
    if (!v) return std::nullopt;
    float a = (*v)[3];
    // Fully transparent pixels have no colour to recover, and this also avoids dividing by zero.
    if (a <= 0) return Color{0, 0, 0, 0};
    // Undoes the premultiplication: red byte 64 under alpha byte 128 gives 0.5. The minimum
    // catches a component stored larger than its alpha.
    return Color{std::min(1.0, (*v)[0] / static_cast<double>(a)), std::min(1.0, (*v)[1] / static_cast<double>(a)),
                 std::min(1.0, (*v)[2] / static_cast<double>(a)), a};
}

bool Bitmap::setColor(int x, int y, const Color& c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    float a = static_cast<float>(std::clamp(c.alpha, 0.0, 1.0));
    // Premultiplied here for every layout, so where alpha cannot be stored the colour ends up
    // blended over black: red at alpha 0.5 in rgb8 is stored as 128, 0, 0.
    Px v{static_cast<float>(c.red) * a, static_cast<float>(c.green) * a, static_cast<float>(c.blue) * a, a};
    writePixel(layout_, row(y) + static_cast<std::size_t>(x) * bytesPerPixel(layout_), v);
    return true;
}

Bitmap Bitmap::converted(PixelLayout target) const {
    if (target == layout_) return *this;
    Bitmap out = uninitialized(width_, height_, target);
    out.opaque_ = opaque_;
    if (empty()) return out;
    const std::size_t n = static_cast<std::size_t>(width_) * height_;
    auto from = order8(layout_), to = order8(target);
    if (from && to) {
        // Four bytes reordered as one word (little-endian): whole rows vectorise, and a big
        // picture's rows, fresh pages included, are shared out between the image threads.
        const auto f = *from, t = *to;
        unsigned shift[4];
        // From bgra8 to rgba8, red sits at source byte 2 and goes to byte 0, so shift[0] = 16;
        // green gives shift[1] = 8, blue shift[2] = 0 and alpha shift[3] = 24.
        for (int c = 0; c < 4; ++c) shift[t[c]] = 8u * static_cast<unsigned>(f[c]);
        // For an opaque bitmap the target's alpha byte is forced to 255 whatever the source holds;
        // otherwise 0 leaves the copied alpha alone.
        const std::uint32_t alpha = opaque_ ? 0xFFu << (8 * t[3]) : 0;
        const std::uint8_t* source = data();
        std::uint8_t* dest = out.data();
        const int width = width_;
        // Each call handles rows first up to, but not including, last. Rows do not overlap in the
        // output, so no locking is needed. The locals are captured by reference, so all calls must
        // end before this function returns.
        detail::parallelFor(height_, width_, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                const std::size_t offset = static_cast<std::size_t>(y) * width * 4;
                reorderWords(source + offset, dest + offset, width, shift, alpha);
            }
        });
        return out;
    }
    // The general path, for layouts with one or three channels or with floats, goes pixel by pixel
    // through Px: grey8 200 becomes 200, 200, 200, 255 in bgra8.
    const int sb = bytesPerPixel(layout_), db = bytesPerPixel(target);
    const std::uint8_t* s = data();
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < n; ++i, s += sb, d += db) {
        Px v = readPixel(layout_, s);
        if (opaque_) v[3] = 1;
        writePixel(target, d, v);
    }
    return out;
}

std::optional<Bitmap> Bitmap::cropped(int x, int y, int w, int h) const {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Added in 64 bits so that a huge width means "to the edge" instead of overflowing. The sum
    // uses the uncut x: x = -5 with w = 20 covers columns 0 to 14, not 0 to 19.
    int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(x) + w, width_));
    int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(y) + h, height_));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    Bitmap out = uninitialized(x1 - x0, y1 - y0, layout_);
    out.opaque_ = opaque_;
    const int bpp = bytesPerPixel(layout_);
    // Copied row by row because the rows of the crop are not contiguous in the source.
    for (int r = y0; r < y1; ++r)
        std::memcpy(out.row(r - y0), row(r) + static_cast<std::size_t>(x0) * bpp, out.rowBytes());
    return out;
}

// The enum's own order differs from EXIF numbering, so a cast would not do. The table in
// orientationFromExif() is the inverse and must change together with this.
int exifValue(Orientation o) {
    switch (o) {
    case Orientation::up: return 1;
    case Orientation::upMirrored: return 2;
    case Orientation::down: return 3;
    case Orientation::downMirrored: return 4;
    case Orientation::leftMirrored: return 5;
    case Orientation::right: return 6;
    case Orientation::rightMirrored: return 7;
    case Orientation::left: return 8;
    }
    return 1;
}

std::optional<Orientation> orientationFromExif(int v) {
    static constexpr Orientation table[] = {Orientation::up,           Orientation::upMirrored,
                                            Orientation::down,         Orientation::downMirrored,
                                            Orientation::leftMirrored, Orientation::right,
                                            Orientation::rightMirrored, Orientation::left};
    if (v < 1 || v > 8) return std::nullopt;
    return table[v - 1];
}

bool swapsSides(Orientation o) {
    return o == Orientation::left || o == Orientation::right || o == Orientation::leftMirrored ||
           o == Orientation::rightMirrored;
}

// Here w and h are the stored sides, while x and y run over the displayed ones, swapped where
// swapsSides() says so. For right with 4 × 3 stored pixels the upright form is 3 × 4, and its (0,
// 0) comes from (0, 2), the stored bottom left.
std::pair<int, int> sourcePixelForUpright(Orientation o, int w, int h, int x, int y) {
    switch (o) {
    case Orientation::up: return {x, y};
    case Orientation::upMirrored: return {w - 1 - x, y};
    case Orientation::down: return {w - 1 - x, h - 1 - y};
    case Orientation::downMirrored: return {x, h - 1 - y};
    case Orientation::right: return {y, h - 1 - x};           // shown turned 90° clockwise
    case Orientation::left: return {w - 1 - y, x};            // shown turned 90° counter-clockwise
    case Orientation::leftMirrored: return {y, x};            // transposed
    case Orientation::rightMirrored: return {w - 1 - y, h - 1 - x};  // transversed
    }
    return {x, y};
}

// The pixels are moved, not copied, and are const from then on, which lets image copies share
// them. A scale that is zero, negative or NaN becomes 1, so size() can divide by it.
Image::Image(Bitmap bitmap, double scale, Orientation orientation)
    : bitmap_(std::make_shared<const Bitmap>(std::move(bitmap))),
      scale_(scale > 0 ? scale : 1),
      orientation_(orientation) {}

// Shares the given block; a null pointer makes an empty image.
Image::Image(std::shared_ptr<const Bitmap> bitmap, double scale, Orientation orientation)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1), orientation_(orientation) {}

const Bitmap& Image::bitmap() const {
    // Gives an image without pixels a lasting empty bitmap to refer to, so callers need no null
    // test.
    static const Bitmap none;
    return bitmap_ ? *bitmap_ : none;
}

int Image::pixelWidth() const {
    if (!bitmap_) return 0;
    return swapsSides(orientation_) ? bitmap_->height() : bitmap_->width();
}

int Image::pixelHeight() const {
    if (!bitmap_) return 0;
    return swapsSides(orientation_) ? bitmap_->width() : bitmap_->height();
}

// 300 displayed pixels at scale 2 make 150 points; the division is in double, so fractions are
// kept.
Size Image::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }

}  // namespace gfx
