#include "gfx/ImageOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <pthread.h>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Parallel.hpp"
#include "RowResampler.hpp"

namespace gfx {

namespace detail {
int workerCount() {
    static const int n = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    return n;
}

namespace {

// A job's chunks go to whoever takes them first: the caller or any helper. Helpers that
// wake after the caller took the last chunk find nothing left and only drop their hold.
struct Job {
    const std::function<void(int)>* chunk = nullptr;
    int chunks = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    void work() {
        for (int k = next++; k < chunks; k = next++) {
            (*chunk)(k);
            if (++done == chunks) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

class Helpers {
public:
    static Helpers& shared() {
        // Never destroyed: its threads may outlive static destruction.
        static Helpers* helpers = new Helpers(workerCount() - 1);
        return *helpers;
    }

    void offer(const std::shared_ptr<Job>& job, int copies) {
        {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < copies; ++i) queue_.push_back(job);
        }
        if (copies == 1) wake_.notify_one();
        else wake_.notify_all();
    }

    int count() const { return count_; }

private:
    explicit Helpers(int count) : count_(std::max(count, 0)) {
        for (int i = 0; i < count_; ++i)
            std::thread([this] {
                pthread_setname_np(pthread_self(), "gfx helper");
                loop();
            }).detach();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job->work();
            job.reset();
            lock.lock();
        }
    }

    const int count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

void runChunks(int chunks, const std::function<void(int)>& chunk) {
    if (chunks <= 0) return;
    Helpers& helpers = Helpers::shared();
    if (chunks == 1 || helpers.count() == 0) {
        for (int k = 0; k < chunks; ++k) chunk(k);
        return;
    }
    auto job = std::make_shared<Job>();
    job->chunk = &chunk;
    job->chunks = chunks;
    helpers.offer(job, std::min(chunks - 1, helpers.count()));
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == chunks; });
}
}  // namespace detail

int imageThreadCount() { return detail::workerCount(); }

namespace {

using detail::parallelFor;

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-8) return 1;
    if (x >= 3) return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Taps of one output position along one axis.
struct Kernel {
    int taps = 0;
    std::vector<int> first;       // first source index per output
    std::vector<int> count;       // taps used per output
    std::vector<double> weights;  // taps per output, normalised
};

Kernel makeKernel(int in, int out) {
    Kernel k;
    const double ratio = static_cast<double>(in) / out;
    const double filterScale = std::max(ratio, 1.0);
    const double support = 3 * filterScale;
    k.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    k.first.resize(out);
    k.count.resize(out);
    k.weights.assign(static_cast<std::size_t>(out) * k.taps, 0);
    for (int i = 0; i < out; ++i) {
        const double center = (i + 0.5) * ratio;
        int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        int hi = std::min(in, static_cast<int>(std::ceil(center + support)));
        hi = std::min(hi, lo + k.taps);
        double* w = &k.weights[static_cast<std::size_t>(i) * k.taps];
        double sum = 0;
        for (int j = lo; j < hi; ++j) sum += w[j - lo] = lanczos3((j + 0.5 - center) / filterScale);
        if (sum == 0) { w[0] = 1; sum = 1; hi = lo + 1; }
        for (int j = 0; j < hi - lo; ++j) w[j] /= sum;
        k.first[i] = lo;
        k.count[i] = hi - lo;
    }
    return k;
}

constexpr int kBits = 22;  // scalar weight precision; 255 × 1.3 × 2^22 fits in int32
constexpr int kBits16 = 14; // SIMD weight precision: weights fit int16, pairs of taps per multiply-add

// Rounded weights whose sum is exactly one, so that flat areas keep their
// value even when a large reduction makes every weight tiny.
std::vector<int> fixedWeights(const Kernel& k, int bits) {
    std::vector<int> w(k.weights.size());
    const std::size_t outputs = k.first.size();
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::size_t base = o * k.taps;
        int sum = 0, largest = 0;
        for (int j = 0; j < k.count[o]; ++j) {
            w[base + j] = static_cast<int>(std::lround(k.weights[base + j] * (1 << bits)));
            sum += w[base + j];
            if (w[base + j] > w[base + largest]) largest = j;
        }
        w[base + largest] += (1 << bits) - sum;
    }
    return w;
}

inline std::uint8_t clamp8(int v) {
    v >>= kBits;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#if defined(__SSE2__)
// Two taps of four channels per _mm_madd_epi16: the pixels' channels are
// interleaved as 16-bit pairs and multiplied by (w0, w1) pairs.
void horizontalRow4(const std::uint8_t* s, std::uint8_t* d, int outW, const Kernel& k, const std::vector<int>& w) {
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < outW; ++x) {
        const int* wx = &w[static_cast<std::size_t>(x) * k.taps];
        const std::uint8_t* p = s + static_cast<std::size_t>(k.first[x]) * 4;
        const int n = k.count[x];
        __m128i acc = _mm_set1_epi32(1 << (kBits16 - 1));
        int j = 0;
        for (; j + 1 < n; j += 2, p += 8) {
            __m128i px;
            std::int64_t two;
            std::memcpy(&two, p, 8);
            px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(two), zero);        // c0..c3 of j, c0..c3 of j+1
            px = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));          // (j, j+1) per channel
            const __m128i wv = _mm_set1_epi32((wx[j + 1] << 16) | (wx[j] & 0xffff));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wv));
        }
        if (j < n) {
            std::int32_t one;
            std::memcpy(&one, p, 4);
            __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(one), zero);
            px = _mm_unpacklo_epi16(px, zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(wx[j] & 0xffff)));
        }
        acc = _mm_srai_epi32(acc, kBits16);
        acc = _mm_packs_epi32(acc, acc);
        acc = _mm_packus_epi16(acc, acc);
        const std::int32_t out = _mm_cvtsi128_si32(acc);
        std::memcpy(d + x * 4, &out, 4);
    }
}

// Sixteen bytes of a row at a time, two source rows per multiply-add.
void verticalRow(const std::uint8_t* const* rows, const int* wy, int n, std::uint8_t* d, std::size_t len) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kBits16 - 1));
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        __m128i a0 = round, a1 = round, a2 = round, a3 = round;
        for (int j = 0; j < n; j += 2) {
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i));
            const __m128i r1 = j + 1 < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + i)) : zero;
            const int w1 = j + 1 < n ? wy[j + 1] : 0;
            const __m128i wv = _mm_set1_epi32((w1 << 16) | (wy[j] & 0xffff));
            const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
        }
        const __m128i p01 = _mm_packs_epi32(_mm_srai_epi32(a0, kBits16), _mm_srai_epi32(a1, kBits16));
        const __m128i p23 = _mm_packs_epi32(_mm_srai_epi32(a2, kBits16), _mm_srai_epi32(a3, kBits16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(p01, p23));
    }
    for (; i < len; ++i) {
        int acc = 1 << (kBits16 - 1);
        for (int j = 0; j < n; ++j) acc += rows[j][i] * wy[j];
        acc >>= kBits16;
        d[i] = static_cast<std::uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
    }
}
#endif

// Where a pass puts its output rows: straight into `dst`, or turned upright into it, so a
// resample that is to be shown upright needs no second pass and no second picture.
struct RowTarget {
    Bitmap* dst = nullptr;
    bool turned = false;
    long long base = 0, stepX = 0, stepY = 0; // pixel index in dst of output pixel (x, y)
};

RowTarget straightInto(Bitmap& dst) { return {&dst}; }

// `width` × `height` output pixels shown with orientation `o`, written upright into `dst`.
RowTarget turnedInto(Bitmap& dst, Orientation o, int width, int height) {
    if (o == Orientation::up) return {&dst};
    // Upright (x, y) reads stored b + A·(x, y); A turns and mirrors, so its inverse is its
    // transpose.
    const auto [bx, by] = sourcePixelForUpright(o, width, height, 0, 0);
    const auto [x1, y1] = sourcePixelForUpright(o, width, height, 1, 0);
    const auto [x2, y2] = sourcePixelForUpright(o, width, height, 0, 1);
    const long long a00 = x1 - bx, a10 = y1 - by, a01 = x2 - bx, a11 = y2 - by;
    const long long uprightWidth = dst.width();
    auto index = [&](long long sx, long long sy) {
        const long long ux = a00 * (sx - bx) + a10 * (sy - by), uy = a01 * (sx - bx) + a11 * (sy - by);
        return uy * uprightWidth + ux;
    };
    const long long base = index(0, 0);
    return {&dst, true, base, index(1, 0) - base, index(0, 1) - base};
}

// Output rows [y0, y1) of `rowBytes` bytes each, made by row(y, out). Turned output is made
// in bands of rows, so each column written holds a band's pixels side by side.
template <class Row>
void writeRows(const RowTarget& target, int y0, int y1, std::size_t rowBytes, int pixelBytes, Row&& row) {
    if (!target.turned) {
        for (int y = y0; y < y1; ++y) row(y, target.dst->row(y));
        return;
    }
    constexpr int kBand = 16;
    const int width = static_cast<int>(rowBytes / pixelBytes);
    std::vector<std::uint8_t> band(rowBytes * kBand);
    std::uint8_t* out = target.dst->data();
    // The pixel size known when compiled, so each pixel is one move, not a library call.
    auto scatter = [&]<int B>(int b0, int n) {
        for (int x = 0; x < width; ++x) {
            long long at = target.base + target.stepX * x + target.stepY * b0;
            const std::uint8_t* from = band.data() + std::size_t(x) * B;
            for (int r = 0; r < n; ++r, at += target.stepY, from += rowBytes) std::memcpy(out + at * B, from, B);
        }
    };
    for (int b0 = y0; b0 < y1; b0 += kBand) {
        const int n = std::min(kBand, y1 - b0);
        for (int r = 0; r < n; ++r) row(b0 + r, band.data() + rowBytes * r);
        switch (pixelBytes) {
        case 1: scatter.template operator()<1>(b0, n); break;
        case 3: scatter.template operator()<3>(b0, n); break;
        default: scatter.template operator()<4>(b0, n); break;
        }
    }
}

template <int C>
void horizontalPass(const Bitmap& src, const RowTarget& target, int outW, int outH, const Kernel& k) {
    const std::size_t rowBytes = static_cast<std::size_t>(outW) * C;
#if defined(__SSE2__)
    if constexpr (C == 4) {
        const std::vector<int> w = fixedWeights(k, kBits16);
        parallelFor(outH, static_cast<long long>(outW) * k.taps, [&](int y0, int y1) {
            writeRows(target, y0, y1, rowBytes, C,
                      [&](int y, std::uint8_t* d) { horizontalRow4(src.row(y), d, outW, k, w); });
        });
        return;
    }
#endif
    const std::vector<int> w = fixedWeights(k, kBits);
    parallelFor(outH, static_cast<long long>(outW) * k.taps, [&](int y0, int y1) {
        writeRows(target, y0, y1, rowBytes, C, [&](int y, std::uint8_t* d) {
            const std::uint8_t* s = src.row(y);
            for (int x = 0; x < outW; ++x) {
                const int* wx = &w[static_cast<std::size_t>(x) * k.taps];
                const std::uint8_t* p = s + static_cast<std::size_t>(k.first[x]) * C;
                int acc[C];
                for (int c = 0; c < C; ++c) acc[c] = 1 << (kBits - 1);
                const int n = k.count[x];
                for (int j = 0; j < n; ++j, p += C)
                    for (int c = 0; c < C; ++c) acc[c] += p[c] * wx[j];
                for (int c = 0; c < C; ++c) d[x * C + c] = clamp8(acc[c]);
            }
        });
    });
}

void verticalPass(const Bitmap& src, const RowTarget& target, int outH, const Kernel& k) {
    const std::size_t rowLen = src.rowBytes();
    const int pixelBytes = bytesPerPixel(src.layout());
#if defined(__SSE2__)
    const std::vector<int> w = fixedWeights(k, kBits16);
    parallelFor(outH, static_cast<long long>(rowLen) * k.taps / 4, [&](int y0, int y1) {
        std::vector<const std::uint8_t*> rows(k.taps);
        writeRows(target, y0, y1, rowLen, pixelBytes, [&](int y, std::uint8_t* d) {
            for (int j = 0; j < k.count[y]; ++j) rows[j] = src.row(k.first[y] + j);
            verticalRow(rows.data(), &w[static_cast<std::size_t>(y) * k.taps], k.count[y], d, rowLen);
        });
    });
#else
    const std::vector<int> w = fixedWeights(k, kBits);
    parallelFor(outH, static_cast<long long>(rowLen) * k.taps / 4, [&](int y0, int y1) {
        std::vector<int> acc(rowLen);
        writeRows(target, y0, y1, rowLen, pixelBytes, [&](int y, std::uint8_t* d) {
            std::fill(acc.begin(), acc.end(), 1 << (kBits - 1));
            const int* wy = &w[static_cast<std::size_t>(y) * k.taps];
            for (int j = 0; j < k.count[y]; ++j) {
                const std::uint8_t* s = src.row(k.first[y] + j);
                const int wj = wy[j];
                int* a = acc.data();
                for (std::size_t i = 0; i < rowLen; ++i) a[i] += s[i] * wj;
            }
            for (std::size_t i = 0; i < rowLen; ++i) d[i] = clamp8(acc[i]);
        });
    });
#endif
}

// Float layouts: plain double-precision separable passes.
Bitmap resampleFloat(const Bitmap& src, int width, int height) {
    const int C = src.channels();
    const Kernel kx = makeKernel(src.width(), width), ky = makeKernel(src.height(), height);
    std::vector<float> mid(static_cast<std::size_t>(width) * src.height() * C);
    auto in = src.floats();
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < C; ++c) {
                double acc = 0;
                for (int j = 0; j < kx.count[x]; ++j)
                    acc += in[(static_cast<std::size_t>(y) * src.width() + kx.first[x] + j) * C + c] *
                           kx.weights[static_cast<std::size_t>(x) * kx.taps + j];
                mid[(static_cast<std::size_t>(y) * width + x) * C + c] = static_cast<float>(acc);
            }
    Bitmap dst = Bitmap::uninitialized(width, height, src.layout());
    auto out = dst.mutableFloats();
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * C; ++i) {
            double acc = 0;
            for (int j = 0; j < ky.count[y]; ++j)
                acc += mid[static_cast<std::size_t>(ky.first[y] + j) * width * C + i] *
                       ky.weights[static_cast<std::size_t>(y) * ky.taps + j];
            out[static_cast<std::size_t>(y) * width * C + i] = static_cast<float>(acc);
        }
    return dst;
}

// Copies pixels so that dst(x, y) = src(sx, sy) with sx, sy affine in x, y.
template <int B>
void remap(const Bitmap& src, Bitmap& dst, long long base, long long stepX, long long stepY) {
    constexpr int tile = 64;
    const int W = dst.width(), H = dst.height();
    const std::uint8_t* s = src.data();
    const int tilesY = (H + tile - 1) / tile;
    parallelFor(tilesY, static_cast<long long>(W) * tile, [&](int t0, int t1) {
        for (int ty = t0; ty < t1; ++ty) {
            const int yEnd = std::min(H, (ty + 1) * tile);
            for (int tx = 0; tx < W; tx += tile) {
                const int xEnd = std::min(W, tx + tile);
                for (int y = ty * tile; y < yEnd; ++y) {
                    std::uint8_t* d = dst.row(y) + static_cast<std::size_t>(tx) * B;
                    long long at = base + stepY * y + stepX * tx;
                    for (int x = tx; x < xEnd; ++x, d += B, at += stepX) std::memcpy(d, s + at * B, B);
                }
            }
        }
    });
}

void remapAny(const Bitmap& src, Bitmap& dst, long long base, long long stepX, long long stepY) {
    switch (bytesPerPixel(src.layout())) {
    case 1: remap<1>(src, dst, base, stepX, stepY); break;
    case 3: remap<3>(src, dst, base, stepX, stepY); break;
    case 4: remap<4>(src, dst, base, stepX, stepY); break;
    case 12: remap<12>(src, dst, base, stepX, stepY); break;
    default: remap<16>(src, dst, base, stepX, stepY); break;
    }
}

Bitmap orientedBitmap(const Bitmap& src, Orientation o) {
    const int w = src.width(), h = src.height();
    const bool swap = swapsSides(o);
    Bitmap dst = Bitmap::uninitialized(swap ? h : w, swap ? w : h, src.layout());
    dst.setOpaque(src.isOpaque() && layoutHasAlpha(src.layout()));
    if (src.empty()) return dst;
    // The source index of (x, y) is affine; read it off three points.
    auto index = [&](int x, int y) {
        auto [sx, sy] = sourcePixelForUpright(o, w, h, x, y);
        return static_cast<long long>(sy) * w + sx;
    };
    const long long base = index(0, 0);
    const long long stepX = dst.width() > 1 ? index(1, 0) - base : 0;
    const long long stepY = dst.height() > 1 ? index(0, 1) - base : 0;
    remapAny(src, dst, base, stepX, stepY);
    return dst;
}

}  // namespace

namespace {

// Eight-bit layouts, both sides changing or one; the last pass writes through `target`.
void resampleInto(const Bitmap& src, int width, int height, const RowTarget& target) {
    const int C = src.channels();
    auto horizontal = [&](const Bitmap& s, const RowTarget& t, int outH, const Kernel& k) {
        if (C == 4) horizontalPass<4>(s, t, width, outH, k);
        else if (C == 3) horizontalPass<3>(s, t, width, outH, k);
        else horizontalPass<1>(s, t, width, outH, k);
    };
    const bool sameW = width == src.width(), sameH = height == src.height();
    if (sameH) {
        horizontal(src, target, height, makeKernel(src.width(), width));
    } else if (sameW) {
        verticalPass(src, target, height, makeKernel(src.height(), height));
    } else {
        // Shrink along the axis that saves the most work first.
        const double costHFirst = double(src.height()) * width + double(width) * height;
        const double costVFirst = double(src.width()) * height + double(width) * height;
        if (costHFirst <= costVFirst * 1.0 || src.width() <= width) {
            Bitmap mid = Bitmap::uninitialized(width, src.height(), src.layout());
            horizontal(src, straightInto(mid), src.height(), makeKernel(src.width(), width));
            verticalPass(mid, target, height, makeKernel(src.height(), height));
        } else {
            Bitmap mid = Bitmap::uninitialized(src.width(), height, src.layout());
            verticalPass(src, straightInto(mid), height, makeKernel(src.height(), height));
            horizontal(mid, target, height, makeKernel(src.width(), width));
        }
    }
}

}  // namespace

namespace detail {

namespace {

class AcrossFirst final : public RowResampler {
public:
    AcrossFirst(int sourceHeight, PixelLayout layout, Orientation orientation, Kernel across, int width, int height)
        : sourceHeight_(sourceHeight), width_(width), height_(height), layout_(layout), orientation_(orientation),
          across_(std::move(across)), mid_(Bitmap::uninitialized(width, sourceHeight, layout)) {}

    void addRows(const std::uint8_t* rows, std::size_t rowBytes, int count) override {
        count = std::min(count, sourceHeight_ - next_);
        if (count <= 0) return;
        switch (channelCount(layout_)) {
        case 4: across<4>(rows, rowBytes, count); break;
        case 3: across<3>(rows, rowBytes, count); break;
        default: across<1>(rows, rowBytes, count); break;
        }
        next_ += count;
    }

    Bitmap finish(bool sourceOpaque) override {
        const bool swap = swapsSides(orientation_);
        Bitmap out = Bitmap::uninitialized(swap ? height_ : width_, swap ? width_ : height_, layout_);
        out.setOpaque(sourceOpaque && layoutHasAlpha(layout_));
        const RowTarget target = turnedInto(out, orientation_, width_, height_);
        if (height_ == sourceHeight_) {
            // Across was all there was to do: the middle picture is the result, to be turned.
            const std::size_t rowBytes = mid_.rowBytes();
            parallelFor(height_, static_cast<long long>(rowBytes), [&](int y0, int y1) {
                writeRows(target, y0, y1, rowBytes, bytesPerPixel(layout_),
                          [&](int y, std::uint8_t* d) { std::memcpy(d, mid_.row(y), rowBytes); });
            });
        } else {
            verticalPass(mid_, target, height_, makeKernel(sourceHeight_, height_));
        }
        mid_ = Bitmap();
        return out;
    }

private:
    template <int C>
    void across(const std::uint8_t* rows, std::size_t rowBytes, int count) {
        const int first = next_;
#if defined(__SSE2__)
        if constexpr (C == 4) {
            if (weights_.empty()) weights_ = fixedWeights(across_, kBits16);
            parallelFor(count, static_cast<long long>(width_) * across_.taps, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    horizontalRow4(rows + rowBytes * y, mid_.row(first + y), width_, across_, weights_);
            });
            return;
        }
#endif
        if (weights_.empty()) weights_ = fixedWeights(across_, kBits);
        parallelFor(count, static_cast<long long>(width_) * across_.taps, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* s = rows + rowBytes * y;
                std::uint8_t* d = mid_.row(first + y);
                for (int x = 0; x < width_; ++x) {
                    const int* wx = &weights_[static_cast<std::size_t>(x) * across_.taps];
                    const std::uint8_t* p = s + static_cast<std::size_t>(across_.first[x]) * C;
                    int acc[C];
                    for (int c = 0; c < C; ++c) acc[c] = 1 << (kBits - 1);
                    const int n = across_.count[x];
                    for (int j = 0; j < n; ++j, p += C)
                        for (int c = 0; c < C; ++c) acc[c] += p[c] * wx[j];
                    for (int c = 0; c < C; ++c) d[x * C + c] = clamp8(acc[c]);
                }
            }
        });
    }

    int sourceHeight_, width_, height_;
    PixelLayout layout_;
    Orientation orientation_;
    Kernel across_;
    Bitmap mid_;
    std::vector<int> weights_;
    int next_ = 0;
};

}  // namespace

std::unique_ptr<RowResampler> RowResampler::make(int sourceWidth, int sourceHeight, PixelLayout layout,
                                                 Orientation orientation, int pixelWidth, int pixelHeight) {
    const bool swap = swapsSides(orientation);
    const int width = swap ? pixelHeight : pixelWidth, height = swap ? pixelWidth : pixelHeight;
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0 || isFloatLayout(layout) ||
        width == sourceWidth)
        return nullptr;
    // Only where resampleInto goes across first.
    const bool sameH = height == sourceHeight;
    const double costHFirst = double(sourceHeight) * width + double(width) * height;
    const double costVFirst = double(sourceWidth) * height + double(width) * height;
    if (!sameH && !(costHFirst <= costVFirst * 1.0 || sourceWidth <= width)) return nullptr;
    return std::make_unique<AcrossFirst>(sourceHeight, layout, orientation, makeKernel(sourceWidth, width), width,
                                         height);
}

}  // namespace detail

Bitmap resampled(const Bitmap& src, int width, int height) {
    if (width <= 0 || height <= 0 || src.empty()) return Bitmap();
    if (width == src.width() && height == src.height()) return src;
    if (isFloatLayout(src.layout())) return resampleFloat(src, width, height);
    Bitmap out = Bitmap::uninitialized(width, height, src.layout());
    out.setOpaque(src.isOpaque() && layoutHasAlpha(src.layout()));
    resampleInto(src, width, height, straightInto(out));
    return out;
}

Image uprightResampled(const Image& image, int pixelWidth, int pixelHeight) {
    if (image.empty()) return image;
    const Orientation o = image.orientation();
    const bool swap = swapsSides(o);
    const Bitmap& src = image.bitmap();
    const int width = swap ? pixelHeight : pixelWidth, height = swap ? pixelWidth : pixelHeight;
    if (o == Orientation::up || width <= 0 || height <= 0 || isFloatLayout(src.layout()) ||
        (width == src.width() && height == src.height()))
        return upright(resampled(image, pixelWidth, pixelHeight));
    Bitmap out = Bitmap::uninitialized(pixelWidth, pixelHeight, src.layout());
    out.setOpaque(src.isOpaque() && layoutHasAlpha(src.layout()));
    resampleInto(src, width, height, turnedInto(out, o, width, height));
    return Image(std::move(out), image.scale(), Orientation::up);
}

Image resampled(const Image& image, int pixelWidth, int pixelHeight) {
    if (image.empty()) return image;
    const bool swap = swapsSides(image.orientation());
    return Image(resampled(image.bitmap(), swap ? pixelHeight : pixelWidth, swap ? pixelWidth : pixelHeight),
                 image.scale(), image.orientation());
}

Image upright(const Image& image) {
    if (image.empty() || image.orientation() == Orientation::up) return image;
    return Image(orientedBitmap(image.bitmap(), image.orientation()), image.scale(), Orientation::up);
}

Bitmap rotated90(const Bitmap& bitmap, int quarterTurns) {
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return orientedBitmap(bitmap, Orientation::right);
    case 2: return orientedBitmap(bitmap, Orientation::down);
    case 3: return orientedBitmap(bitmap, Orientation::left);
    default: return bitmap;
    }
}

Bitmap flipped(const Bitmap& bitmap, bool horizontally, bool vertically) {
    if (horizontally && vertically) return orientedBitmap(bitmap, Orientation::down);
    if (horizontally) return orientedBitmap(bitmap, Orientation::upMirrored);
    if (vertically) return orientedBitmap(bitmap, Orientation::downMirrored);
    return bitmap;
}

std::optional<Image> croppedPixels(const Image& image, const Rect& rect) {
    if (image.empty() || rect.isNull()) return std::nullopt;
    Rect r = rect.integral();
    auto b = image.bitmap().cropped(static_cast<int>(r.minX()), static_cast<int>(r.minY()),
                                    static_cast<int>(r.width()), static_cast<int>(r.height()));
    if (!b) return std::nullopt;
    return Image(std::move(*b), image.scale(), image.orientation());
}

std::optional<Letterbox> letterboxed(const Image& source, std::optional<Size> canvas, Color fill, bool opaque) {
    if (source.empty()) return std::nullopt;
    const Image image = upright(source);
    const Size size = image.size();
    const Size c = canvas.value_or(Size{std::max(size.width, size.height), std::max(size.width, size.height)});
    if (c.width < size.width || c.height < size.height) return std::nullopt;
    const double x = std::floor((c.width - size.width) / 2), y = std::floor((c.height - size.height) / 2);
    const double scale = image.scale();
    const int cw = static_cast<int>(std::ceil(c.width * scale - 1e-9)), ch = static_cast<int>(std::ceil(c.height * scale - 1e-9));
    Bitmap out = Bitmap::uninitialized(cw, ch, PixelLayout::bgra8Premultiplied);
    const double a = opaque ? 1.0 : std::clamp(fill.alpha, 0.0, 1.0);
    const std::uint8_t f[4] = {static_cast<std::uint8_t>(std::lround(fill.blue * a * 255)),
                               static_cast<std::uint8_t>(std::lround(fill.green * a * 255)),
                               static_cast<std::uint8_t>(std::lround(fill.red * a * 255)),
                               static_cast<std::uint8_t>(std::lround(a * 255))};
    for (std::size_t i = 0; i < out.bytes().size(); i += 4) std::memcpy(out.data() + i, f, 4);
    const Bitmap src = image.bitmap().layout() == PixelLayout::bgra8Premultiplied
                           ? image.bitmap()
                           : image.bitmap().converted(PixelLayout::bgra8Premultiplied);
    const int px = static_cast<int>(std::lround(x * scale)), py = static_cast<int>(std::lround(y * scale));
    for (int row = 0; row < src.height() && py + row < ch; ++row) {
        const int n = std::min(src.width(), cw - px);
        std::uint8_t* d = out.row(py + row) + static_cast<std::size_t>(px) * 4;
        std::memcpy(d, src.row(row), static_cast<std::size_t>(n) * 4);
        if (opaque)
            for (int i = 0; i < n; ++i) d[i * 4 + 3] = 255;
    }
    if (opaque) out.setOpaque(true);
    return Letterbox{Image(std::move(out), scale, Orientation::up), Rect{x, y, size.width, size.height}};
}

}  // namespace gfx
