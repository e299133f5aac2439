#include "gfx/ImageOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <pthread.h>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define PICTORA_GFX_AVX2 1
#endif

#include "Parallel.hpp"
#include "dispatch/Processors.hpp"
#include "RowResampler.hpp"

namespace gfx {

namespace detail {
int workerCount() {
    static const int n = std::clamp(dispatch::usableProcessors(), 1, 8);
    return n;
}

namespace {

// A job's chunks go to whoever takes them first: the caller or any helper. Helpers that
// wake after the caller took the last chunk find nothing left and only drop their hold.
struct Job {
    const std::function<void(int)>* chunk = nullptr;
    std::function<void(int)> owned; // an asynchronous job's own work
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

    bool runOne() {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return false;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job->work();
        return true;
    }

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

bool helpOnce() { return Helpers::shared().runOne(); }

namespace {

class AsyncTask final : public Task {
public:
    explicit AsyncTask(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    ~AsyncTask() override { wait(); }
    void wait() override {
        if (!job_) return;
        job_->work();
        std::unique_lock lock(job_->mutex);
        job_->finished.wait(lock, [&] { return job_->done.load() == job_->chunks; });
        lock.unlock();
        job_.reset();
    }

private:
    std::shared_ptr<Job> job_;
};

}  // namespace

std::unique_ptr<Task> runAsync(std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->owned = [work = std::move(work)](int) { work(); };
    job->chunk = &job->owned;
    job->chunks = 1;
    Helpers& helpers = Helpers::shared();
    if (helpers.count() > 0) helpers.offer(job, 1);
    return std::make_unique<AsyncTask>(std::move(job));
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
    int in = 0;                   // source length
    int taps = 0;
    std::vector<int> first;       // first source index per output
    std::vector<int> count;       // taps used per output
    std::vector<double> weights;  // taps per output, normalised
};

// Output i is centred on source position (i + 0.5) × ratio + offset; ratio in / out unless
// given.
Kernel makeKernel(int in, int out, double ratio = 0, double offset = 0) {
    Kernel k;
    k.in = in;
    if (ratio <= 0) ratio = static_cast<double>(in) / out;
    const double filterScale = std::max(ratio, 1.0);
    const double support = 3 * filterScale;
    k.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    k.first.resize(out);
    k.count.resize(out);
    k.weights.assign(static_cast<std::size_t>(out) * k.taps, 0);
    for (int i = 0; i < out; ++i) {
        const double center = (i + 0.5) * ratio + offset;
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
void verticalRow(const std::uint8_t* const* rows, const int* wy, int n, std::uint8_t* d, std::size_t len,
                 std::size_t i = 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kBits16 - 1));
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

#if defined(PICTORA_GFX_AVX2)
bool hasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The across weights laid out for horizontalRow4Wide: per pair of output pixels and group
// of four taps, (w0, w1) four times for each pixel then (w2, w3) likewise, so each 128-bit
// lane of a register works on one pixel. Taps are padded with zero weights to whole groups,
// and a window that would run past the row starts earlier (its first weights zero).
struct WideAcross {
    int groups = 0;               // the most any pair needs; the weights' stride
    std::vector<int> first;
    std::vector<int> pairGroups;  // groups each pair needs
    std::vector<std::int16_t> weights;
};

WideAcross wideAcross(const Kernel& k, const std::vector<int>& w) {
    WideAcross wide;
    int longest = 0;
    for (int c : k.count) longest = std::max(longest, c);
    wide.groups = (longest + 3) / 4;
    const int span = wide.groups * 4;
    const int outW = static_cast<int>(k.first.size());
    if (span > k.in) return {};
    const int pairs = (outW + 1) / 2;
    wide.first.resize(static_cast<std::size_t>(pairs) * 2);
    wide.pairGroups.assign(pairs, 0);
    wide.weights.assign(static_cast<std::size_t>(pairs) * wide.groups * 32, 0);
    for (int x = 0; x < pairs * 2; ++x) {
        const int src = std::min(x, outW - 1); // an odd width repeats its last pixel
        const int first = std::min(k.first[src], k.in - span);
        wide.first[x] = first;
        const int shift = k.first[src] - first;
        int& needed = wide.pairGroups[x / 2];
        needed = std::max(needed, (shift + k.count[src] + 3) / 4);
        const int* wx = &w[static_cast<std::size_t>(src) * k.taps];
        for (int j = 0; j < k.count[src]; ++j) {
            const int t = j + shift, g = t / 4, pair = (t % 4) / 2, odd = t % 2;
            std::int16_t* at = &wide.weights[((static_cast<std::size_t>(x / 2) * wide.groups + g) * 2 + pair) * 16 +
                                             (x % 2) * 8];
            for (int c = 0; c < 4; ++c) at[c * 2 + odd] = static_cast<std::int16_t>(wx[j]);
        }
    }
    return wide;
}

// Two output pixels per step, one in each 128-bit lane, four taps per multiply-add pair.
// The sums are those of horizontalRow4.
[[gnu::target("avx2")]] void horizontalRow4Wide(const std::uint8_t* s, std::uint8_t* d, int outW,
                                                const WideAcross& wide) {
    // Per lane, pixels p0..p3 → (p0, p1) and (p2, p3) channel pairs.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                           7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (kBits16 - 1));
    const int groups = wide.groups;
    const std::int16_t* w = wide.weights.data();
    for (int x = 0; x < outW; x += 2, w += groups * 32) {
        const std::uint8_t* p0 = s + static_cast<std::size_t>(wide.first[x]) * 4;
        const std::uint8_t* p1 = s + static_cast<std::size_t>(wide.first[x + 1]) * 4;
        __m256i a0 = round, a1 = _mm256_setzero_si256();
        const int used = wide.pairGroups[x / 2];
        for (int g = 0; g < used; ++g, p0 += 16, p1 += 16) {
            __m256i px = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
            px = _mm256_shuffle_epi8(px, order);
            const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 32));
            const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 32 + 16));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), w01));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), w23));
        }
        __m256i acc = _mm256_srai_epi32(_mm256_add_epi32(a0, a1), kBits16);
        acc = _mm256_packs_epi32(acc, acc);
        acc = _mm256_packus_epi16(acc, acc);
        const std::int32_t first = _mm256_extract_epi32(acc, 0), second = _mm256_extract_epi32(acc, 4);
        std::memcpy(d + x * 4, &first, 4);
        if (x + 1 < outW) std::memcpy(d + x * 4 + 4, &second, 4);
    }
}

// The across weights of a one-byte plane for horizontalRow1Wide: per output, its taps padded
// with zero weights to whole groups of sixteen, its window starting earlier where it would
// run past the row; outputs padded to a multiple of eight with copies of the last.
struct WideAcross1 {
    int groups = 0;
    std::vector<int> first;
    std::vector<std::int16_t> weights; // groups × 16 per output
};

WideAcross1 wideAcross1(const Kernel& k, const std::vector<int>& w) {
    WideAcross1 wide;
    int longest = 0;
    for (int c : k.count) longest = std::max(longest, c);
    wide.groups = (longest + 15) / 16;
    const int span = wide.groups * 16;
    const int outW = static_cast<int>(k.first.size());
    if (span > k.in || outW == 0) return {};
    const int padded = (outW + 7) / 8 * 8;
    wide.first.resize(padded);
    wide.weights.assign(static_cast<std::size_t>(padded) * span, 0);
    for (int x = 0; x < padded; ++x) {
        const int src = std::min(x, outW - 1);
        const int first = std::min(k.first[src], k.in - span);
        wide.first[x] = first;
        const int shift = k.first[src] - first;
        for (int j = 0; j < k.count[src]; ++j)
            wide.weights[static_cast<std::size_t>(x) * span + shift + j] =
                static_cast<std::int16_t>(w[static_cast<std::size_t>(src) * k.taps + j]);
    }
    return wide;
}

// Eight outputs per step: each output's taps multiplied and added in sixteen-bit pairs, the
// eight sums then gathered by horizontal adds. The sums are those of the four-byte kernels.
[[gnu::target("avx2")]] void horizontalRow1Wide(const std::uint8_t* s, std::uint8_t* d, int outW,
                                                const WideAcross1& wide) {
    const int groups = wide.groups, span = groups * 16;
    const __m256i round = _mm256_set1_epi32(1 << (kBits16 - 1));
    for (int x = 0; x < outW; x += 8) {
        __m256i sums[8];
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t* p = s + wide.first[x + i];
            const std::int16_t* w = wide.weights.data() + static_cast<std::size_t>(x + i) * span;
            __m256i acc = _mm256_setzero_si256();
            for (int g = 0; g < groups; ++g) {
                const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g * 16)));
                const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 16));
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, wv));
            }
            sums[i] = acc;
        }
        // Per lane, four outputs' partial sums side by side; the two lanes then added.
        const __m256i a = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
        const __m256i b = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[4], sums[5]), _mm256_hadd_epi32(sums[6], sums[7]));
        __m256i acc = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
        acc = _mm256_srai_epi32(_mm256_add_epi32(acc, round), kBits16);
        acc = _mm256_packs_epi32(acc, acc);
        acc = _mm256_packus_epi16(acc, acc);
        const std::int32_t lo = _mm256_extract_epi32(acc, 0), hi = _mm256_extract_epi32(acc, 4);
        std::uint8_t eight[8];
        std::memcpy(eight, &lo, 4);
        std::memcpy(eight + 4, &hi, 4);
        std::memcpy(d + x, eight, static_cast<std::size_t>(std::min(8, outW - x)));
    }
}

// verticalRow thirty-two bytes at a time.
[[gnu::target("avx2")]] void verticalRowWide(const std::uint8_t* const* rows, const int* wy, int n, std::uint8_t* d,
                                             std::size_t len) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (kBits16 - 1));
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        __m256i a0 = round, a1 = round, a2 = round, a3 = round;
        for (int j = 0; j < n; j += 2) {
            const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + i));
            const __m256i r1 =
                j + 1 < n ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + i)) : zero;
            const int w1 = j + 1 < n ? wy[j + 1] : 0;
            const __m256i wv = _mm256_set1_epi32((w1 << 16) | (wy[j] & 0xffff));
            const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wv));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wv));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wv));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wv));
        }
        // Every step stays within its lane, so the lanes come back in order.
        const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(a0, kBits16), _mm256_srai_epi32(a1, kBits16));
        const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(a2, kBits16), _mm256_srai_epi32(a3, kBits16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(p01, p23));
    }
    if (i < len) verticalRow(rows, wy, n, d, len, i);
}
#endif

#if defined(PICTORA_GFX_AVX2)
// Sixteen rows of sixteen bytes (`stride` apart) written as sixteen columns: column i, the
// rows' byte i in order (or the reverse), sixteen bytes at `to` + i × step. Bytes, then
// pairs, fours and eights of rows are interleaved in turn.
[[gnu::target("avx2")]] void transposeBytes16(const std::uint8_t* from, std::size_t stride, std::uint8_t* to,
                                              long long step, bool reversed) {
    __m128i a[16], b[16];
    for (int r = 0; r < 16; ++r) a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + stride * r));
    for (int k = 0; k < 8; ++k) { // rows 2k, 2k + 1: bytes 0-7, then 8-15
        b[2 * k] = _mm_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
    }
    for (int m = 0; m < 4; ++m) // rows 4m to 4m + 3: bytes 4q to 4q + 3 in a[4m + q]
        for (int h = 0; h < 2; ++h) {
            a[4 * m + 2 * h] = _mm_unpacklo_epi16(b[4 * m + h], b[4 * m + 2 + h]);
            a[4 * m + 2 * h + 1] = _mm_unpackhi_epi16(b[4 * m + h], b[4 * m + 2 + h]);
        }
    for (int o = 0; o < 2; ++o) // rows 8o to 8o + 7: bytes 2e, 2e + 1 in b[8o + e]
        for (int q = 0; q < 4; ++q) {
            b[8 * o + 2 * q] = _mm_unpacklo_epi32(a[8 * o + q], a[8 * o + 4 + q]);
            b[8 * o + 2 * q + 1] = _mm_unpackhi_epi32(a[8 * o + q], a[8 * o + 4 + q]);
        }
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (int e = 0; e < 8; ++e) {
        __m128i columns[2] = {_mm_unpacklo_epi64(b[e], b[8 + e]), _mm_unpackhi_epi64(b[e], b[8 + e])};
        for (int i = 0; i < 2; ++i) {
            std::uint8_t* at = to + step * (2 * e + i);
            if (reversed) {
                columns[i] = _mm_shuffle_epi8(columns[i], reverse);
                at -= 15;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), columns[i]);
        }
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
    // Kept by each thread: a band of a photo's rows is past malloc's mmap threshold, so a fresh
    // one per call would be zeroed, mapped and unmapped every 16 rows.
    thread_local std::vector<std::uint8_t> band;
    if (band.size() < rowBytes * kBand) band.resize(rowBytes * kBand);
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
#if defined(__SSE2__)
        // A quarter turn: a full band's rows land side by side in each column written, so
        // blocks of four by four pixels are transposed in registers and stored sixteen bytes
        // at a time.
        if (pixelBytes == 4 && n == kBand && (target.stepY == 1 || target.stepY == -1)) {
            int x = 0;
            for (; x + 4 <= width; x += 4)
                for (int g = 0; g < kBand; g += 4) {
                    const std::uint8_t* from = band.data() + rowBytes * g + std::size_t(x) * 4;
                    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + rowBytes));
                    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + rowBytes * 2));
                    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + rowBytes * 3));
                    const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
                    const __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
                    __m128i columns[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                          _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                    for (int i = 0; i < 4; ++i) {
                        long long at = target.base + target.stepX * (x + i) + target.stepY * (b0 + g);
                        if (target.stepY < 0) {
                            at -= 3;
                            columns[i] = _mm_shuffle_epi32(columns[i], _MM_SHUFFLE(0, 1, 2, 3));
                        }
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at * 4), columns[i]);
                    }
                }
            for (; x < width; ++x) {
                long long at = target.base + target.stepX * x + target.stepY * b0;
                const std::uint8_t* from = band.data() + std::size_t(x) * 4;
                for (int r = 0; r < n; ++r, at += target.stepY, from += rowBytes) std::memcpy(out + at * 4, from, 4);
            }
            continue;
        }
#endif
#if defined(PICTORA_GFX_AVX2)
        // Likewise one byte a pixel, sixteen by sixteen.
        if (pixelBytes == 1 && n == kBand && (target.stepY == 1 || target.stepY == -1) && hasAVX2()) {
            const int blocks = width / 16 * 16;
            for (int x = 0; x < blocks; x += 16)
                transposeBytes16(band.data() + x, rowBytes,
                                 out + target.base + target.stepX * x + target.stepY * b0, target.stepX,
                                 target.stepY < 0);
            for (int x = blocks; x < width; ++x) {
                long long at = target.base + target.stepX * x + target.stepY * b0;
                for (int r = 0; r < n; ++r, at += target.stepY) out[at] = band[rowBytes * r + std::size_t(x)];
            }
            continue;
        }
#endif
        switch (pixelBytes) {
        case 1: scatter.template operator()<1>(b0, n); break;
        case 3: scatter.template operator()<3>(b0, n); break;
        default: scatter.template operator()<4>(b0, n); break;
        }
    }
}

// One row across: outW pixels from source row `s`, with weights from acrossWeights<C>(k).
struct AcrossWeights {
    std::vector<int> fixed; // k.taps per output
#if defined(PICTORA_GFX_AVX2)
    WideAcross wide;        // empty unless the wide kernel runs
    WideAcross1 wide1;      // likewise, one byte a pixel
#endif
};

template <int C>
AcrossWeights acrossWeights(const Kernel& k) {
    AcrossWeights w;
#if defined(__SSE2__)
    if constexpr (C == 4) {
        w.fixed = fixedWeights(k, kBits16);
#if defined(PICTORA_GFX_AVX2)
        if (hasAVX2()) w.wide = wideAcross(k, w.fixed);
#endif
        return w;
    }
#endif
#if defined(PICTORA_GFX_AVX2)
    if constexpr (C == 1) {
        if (hasAVX2()) {
            w.wide1 = wideAcross1(k, fixedWeights(k, kBits16));
            if (w.wide1.groups > 0) return w;
        }
    }
#endif
    w.fixed = fixedWeights(k, kBits);
    return w;
}

template <int C>
void acrossRow(const std::uint8_t* s, std::uint8_t* d, int outW, const Kernel& k, const AcrossWeights& weights) {
#if defined(__SSE2__)
    if constexpr (C == 4) {
#if defined(PICTORA_GFX_AVX2)
        if (weights.wide.groups > 0) return horizontalRow4Wide(s, d, outW, weights.wide);
#endif
        horizontalRow4(s, d, outW, k, weights.fixed);
        return;
    }
#endif
#if defined(PICTORA_GFX_AVX2)
    if constexpr (C == 1)
        if (weights.wide1.groups > 0) return horizontalRow1Wide(s, d, outW, weights.wide1);
#endif
    const std::vector<int>& w = weights.fixed;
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
}

// One row down: `len` bytes from the n rows `rows` with weights `wy` (from downWeights).
std::vector<int> downWeights(const Kernel& k) {
#if defined(__SSE2__)
    return fixedWeights(k, kBits16);
#else
    return fixedWeights(k, kBits);
#endif
}

void downRow(const std::uint8_t* const* rows, const int* wy, int n, std::uint8_t* d, std::size_t len) {
#if defined(PICTORA_GFX_AVX2)
    if (hasAVX2()) return verticalRowWide(rows, wy, n, d, len);
#endif
#if defined(__SSE2__)
    verticalRow(rows, wy, n, d, len);
#else
    for (std::size_t i = 0; i < len; ++i) {
        int acc = 1 << (kBits - 1);
        for (int j = 0; j < n; ++j) acc += rows[j][i] * wy[j];
        d[i] = clamp8(acc);
    }
#endif
}

template <int C>
void horizontalPass(const Bitmap& src, const RowTarget& target, int outW, int outH, const Kernel& k) {
    const std::size_t rowBytes = static_cast<std::size_t>(outW) * C;
    const AcrossWeights w = acrossWeights<C>(k);
    parallelFor(outH, static_cast<long long>(outW) * k.taps, [&](int y0, int y1) {
        writeRows(target, y0, y1, rowBytes, C, [&](int y, std::uint8_t* d) { acrossRow<C>(src.row(y), d, outW, k, w); });
    });
}

void verticalPass(const Bitmap& src, const RowTarget& target, int outH, const Kernel& k) {
    const std::size_t rowLen = src.rowBytes();
    const int pixelBytes = bytesPerPixel(src.layout());
    const std::vector<int> w = downWeights(k);
    parallelFor(outH, static_cast<long long>(rowLen) * k.taps / 4, [&](int y0, int y1) {
        std::vector<const std::uint8_t*> rows(k.taps);
        writeRows(target, y0, y1, rowLen, pixelBytes, [&](int y, std::uint8_t* d) {
            for (int j = 0; j < k.count[y]; ++j) rows[j] = src.row(k.first[y] + j);
            downRow(rows.data(), &w[static_cast<std::size_t>(y) * k.taps], k.count[y], d, rowLen);
        });
    });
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

// Each batch of rows is resampled across on the pool while the decoder makes the next; the
// rows across are kept in a ring just deep enough for the output rows not yet made, which
// are made down (and turned) as soon as all their rows are in.
class Streaming final : public RowResampler {
public:
    static constexpr int kBatch = 64; // output rows made down at once, so turned writes fill cache lines

    Streaming(int sourceHeight, PixelLayout layout, Orientation orientation, Kernel across, int width, int height)
        : sourceHeight_(sourceHeight), width_(width), height_(height), channels_(channelCount(layout)),
          layout_(layout), orientation_(orientation), across_(std::move(across)),
          rowBytes_(static_cast<std::size_t>(width) * bytesPerPixel(layout)) {
        switch (channels_) {
        case 4: acrossW_ = acrossWeights<4>(across_); break;
        case 3: acrossW_ = acrossWeights<3>(across_); break;
        default: acrossW_ = acrossWeights<1>(across_); break;
        }
        const bool swap = swapsSides(orientation_);
        out_ = Bitmap::uninitialized(swap ? height_ : width_, swap ? width_ : height_, layout_);
        target_ = turnedInto(out_, orientation_, width_, height_);
        // Rows needed at once: those of a batch of output rows not yet made, plus the rows
        // one call may add.
        int span = kBatch + 2;
        if (height_ != sourceHeight_) {
            down_ = makeKernel(sourceHeight_, height_);
            downW_ = downWeights(down_);
            span = static_cast<int>(std::ceil(double(sourceHeight_) / height_ * kBatch)) + down_.taps + 2;
        }
        ringRows_ = span + kMaxRowsPerCall;
        ring_ = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes_ * static_cast<std::size_t>(ringRows_));
    }

    ~Streaming() override { drain(); }

    void addRows(const std::uint8_t* rows, std::size_t rowBytes, int count) override {
        count = std::min(count, sourceHeight_ - next_);
        if (count <= 0) return;
        if (count > kMaxRowsPerCall) {
            addRows(rows, rowBytes, kMaxRowsPerCall);
            addRows(rows + rowBytes * kMaxRowsPerCall, rowBytes, count - kMaxRowsPerCall);
            return;
        }
        bool start = false;
        {
            std::unique_lock lock(mutex_);
            // A full queue means the pool is behind: lend it this thread before waiting.
            while (static_cast<int>(queue_.size()) >= kHeldBatches) {
                lock.unlock();
                const bool helped = helpOnce();
                lock.lock();
                if (helped) continue;
                if (workerCount() == 1) {
                    // No helper thread exists to take the consumer: it runs here, on waiting.
                    lock.unlock();
                    consumer_->wait();
                    consumer_.reset();
                    lock.lock();
                    continue;
                }
                changed_.wait(lock, [&] { return static_cast<int>(queue_.size()) < kHeldBatches; });
            }
            queue_.push_back({rows, rowBytes, next_, count});
            start = !consuming_;
            consuming_ = true;
        }
        next_ += count;
        if (start) {
            if (consumer_) consumer_->wait(); // it has seen the queue empty and is leaving
            consumer_ = runAsync([this] { consume(); });
        }
    }

    Bitmap finish(bool sourceOpaque) override {
        drain();
        makeReadyRows(true);
        out_.setOpaque(sourceOpaque && layoutHasAlpha(layout_));
        ring_.reset();
        return std::move(out_);
    }

private:
    // A decoder hands over at most a band and one read past it.
    static constexpr int kMaxRowsPerCall = 128;

    struct Batch {
        const std::uint8_t* rows;
        std::size_t rowBytes;
        int first, count;
    };

    // Batches in order, one at a time; a batch leaves the queue once its rows are read.
    void consume() {
        for (;;) {
            Batch batch;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    consuming_ = false;
                    return;
                }
                batch = queue_.front();
            }
            across(batch.rows, batch.rowBytes, batch.first, batch.count);
            arrived_ = batch.first + batch.count;
            makeReadyRows(false);
            {
                std::lock_guard lock(mutex_);
                queue_.pop_front();
            }
            changed_.notify_all();
        }
    }

    // Every queued batch has a consumer, the last one started, which leaves only once the
    // queue is empty. Waiting for it runs it here if no image thread took it yet: they may
    // all be waiting on calls like this one.
    void drain() {
        if (consumer_) consumer_->wait();
        consumer_.reset();
    }

    std::uint8_t* ringRow(int y) { return ring_.get() + rowBytes_ * static_cast<std::size_t>(y % ringRows_); }

    void across(const std::uint8_t* rows, std::size_t rowBytes, int first, int count) {
        parallelFor(count, static_cast<long long>(width_) * across_.taps, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* s = rows + rowBytes * y;
                std::uint8_t* d = ringRow(first + y);
                switch (channels_) {
                case 4: acrossRow<4>(s, d, width_, across_, acrossW_); break;
                case 3: acrossRow<3>(s, d, width_, across_, acrossW_); break;
                default: acrossRow<1>(s, d, width_, across_, acrossW_); break;
                }
            }
        });
    }

    // The output rows whose source rows are all in, a batch at a time unless `all`.
    void makeReadyRows(bool all) {
        const bool same = height_ == sourceHeight_;
        int ready = made_;
        while (ready < height_ && (same ? ready < arrived_ : down_.first[ready] + down_.count[ready] <= arrived_))
            ++ready;
        if (ready - made_ < (all || ready == height_ ? 1 : kBatch)) return;
        const int pixelBytes = bytesPerPixel(layout_);
        // Chunks of whole bands of 16 rows, so no two threads write into one cache line.
        const int start = made_, chunkRows = 16, chunks = (ready - start + chunkRows - 1) / chunkRows;
        runChunks(chunks, [&](int k) {
            const int y0 = start + k * chunkRows, y1 = std::min(ready, y0 + chunkRows);
            std::vector<const std::uint8_t*> rows(same ? 0 : down_.taps);
            writeRows(target_, y0, y1, rowBytes_, pixelBytes, [&](int y, std::uint8_t* d) {
                if (same) {
                    std::memcpy(d, ringRow(y), rowBytes_);
                    return;
                }
                for (int j = 0; j < down_.count[y]; ++j) rows[j] = ringRow(down_.first[y] + j);
                downRow(rows.data(), &downW_[static_cast<std::size_t>(y) * down_.taps], down_.count[y], d, rowBytes_);
            });
        });
        made_ = ready;
    }

    int sourceHeight_, width_, height_, channels_;
    PixelLayout layout_;
    Orientation orientation_;
    Kernel across_, down_;
    AcrossWeights acrossW_;
    std::vector<int> downW_;
    std::size_t rowBytes_;
    Bitmap out_;
    RowTarget target_;
    std::unique_ptr<std::uint8_t[]> ring_; // rows across, row y at y % ringRows_
    int ringRows_ = 0;
    int next_ = 0;            // rows handed over (the caller's thread)
    int arrived_ = 0, made_ = 0; // rows across, output rows made (one batch's work at a time)
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    bool consuming_ = false;
    std::unique_ptr<Task> consumer_;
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
    return std::make_unique<Streaming>(sourceHeight, layout, orientation, makeKernel(sourceWidth, width), width,
                                       height);
}

namespace {

// Output rows are made a band at a time on one image thread, each as soon as the plane rows
// it reads have arrived: down into a row of the plane's width, then across and turned. A
// writer short of room in a ring makes the next bands itself.
class FollowingPlane final : public PlaneResampler {
public:
    static constexpr int kBand = 16; // output rows, as writeRows turns them

    FollowingPlane(const Bitmap& plane, int sourceWidth, int sourceHeight, Orientation orientation, int width,
                   int height, Placement across, Placement down, int ringRows)
        : plane_(plane), sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height),
          ringRows_(ringRows > 0 ? ringRows : plane.height()), acrossPlace_(across), downPlace_(down) {
        const bool swap = swapsSides(orientation);
        out_ = Bitmap::uninitialized(swap ? height : width, swap ? width : height, PixelLayout::grey8);
        target_ = turnedInto(out_, orientation, width, height);
        task_ = runAsync([this] { run(); });
    }

    ~FollowingPlane() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        task_.reset();
    }

    void rowsArrived(int count) override {
        {
            std::lock_guard lock(mutex_);
            rows_ = std::max(rows_, count);
            // Waking the follower costs the decoder more than a row: only for its band.
            if (rows_ < awaited_) return;
            awaited_ = std::numeric_limits<int>::max();
        }
        changed_.notify_all();
    }

    void makeRoom(int end) override {
        const int below = end - ringRows_;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (freed_ >= below || cancelled_) return;
            }
            // In a ring of ringRowsFor() rows the next band's rows are in whenever room is
            // short; in a smaller one nothing more can be made until the writer goes on.
            if (!makeBand()) return;
        }
    }

    Bitmap finish() override {
        rowsArrived(sourceHeight_);
        task_->wait();
        return std::move(out_);
    }

private:
    // Bands whose rows are in, then waits for more, until every band is made.
    void run() {
        for (;;) {
            if (makeBand()) continue;
            std::unique_lock lock(mutex_);
            if (made_ >= height_ || cancelled_) return;
            const int needed = awaited_ = bandEnd(made_);
            changed_.wait(lock, [&] { return cancelled_ || rows_ >= needed; });
        }
    }

    // The plane rows band y0 reads end here.
    int bandEnd(int y0) const {
        const int y = std::min(height_, y0 + kBand) - 1;
        return down_.first[y] + down_.count[y];
    }

    // Makes the next band if its rows are in; false when there is none to make now.
    bool makeBand() {
        std::lock_guard band(bandMutex_);
        if (down_.first.empty()) { // the kernels, on the first thread that gets here
            down_ = makeKernel(sourceHeight_, height_, downPlace_.ratio, downPlace_.offset);
            across_ = makeKernel(sourceWidth_, width_, acrossPlace_.ratio, acrossPlace_.offset);
            downW_ = downWeights(down_);
            acrossW_ = acrossWeights<1>(across_);
            rowPointers_.resize(std::size_t(down_.taps));
            mid_.resize(std::size_t(sourceWidth_));
        }
        int y0 = 0;
        {
            std::lock_guard lock(mutex_);
            y0 = made_;
            if (cancelled_ || y0 >= height_ || rows_ < bandEnd(y0)) return false;
        }
        const int y1 = std::min(height_, y0 + kBand);
        writeRows(target_, y0, y1, static_cast<std::size_t>(width_), 1, [&](int y, std::uint8_t* d) {
            for (int j = 0; j < down_.count[y]; ++j) rowPointers_[j] = plane_.row((down_.first[y] + j) % ringRows_);
            downRow(rowPointers_.data(), &downW_[static_cast<std::size_t>(y) * down_.taps], down_.count[y],
                    mid_.data(), mid_.size());
            acrossRow<1>(mid_.data(), d, width_, across_, acrossW_);
        });
        std::lock_guard lock(mutex_);
        made_ = y1;
        freed_ = y1 < height_ ? down_.first[y1] : sourceHeight_;
        return true;
    }

    const Bitmap& plane_;
    const int sourceWidth_, sourceHeight_, width_, height_, ringRows_;
    const Placement acrossPlace_, downPlace_;
    Bitmap out_;
    RowTarget target_;
    // The band maker's, under bandMutex_.
    std::mutex bandMutex_;
    Kernel down_, across_;
    std::vector<int> downW_;
    AcrossWeights acrossW_;
    std::vector<const std::uint8_t*> rowPointers_;
    std::vector<std::uint8_t> mid_;
    // Under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_; // the rows awaited arrived, or cancelled
    int rows_ = 0;   // plane rows arrived
    int awaited_ = std::numeric_limits<int>::max(); // the rows the follower sleeps for
    int made_ = 0;   // output rows made
    int freed_ = 0;  // plane rows below this are read for the last time
    bool cancelled_ = false;
    std::unique_ptr<Task> task_; // last: it runs on the members above until it goes
};

}  // namespace

int PlaneResampler::ringRowsFor(int sourceHeight, Placement down, int rowsAtOnce) {
    // A band's rows span at most its centres' distance and a filter's support each side
    // (makeKernel), a row more each side for rounding; the writer's rows come on top.
    const double support = 3 * std::max(down.ratio, 1.0);
    const int span = static_cast<int>(std::ceil((FollowingPlane::kBand - 1) * down.ratio + 2 * support)) + 2;
    return std::min(sourceHeight, span + rowsAtOnce);
}

std::unique_ptr<PlaneResampler> PlaneResampler::make(const Bitmap& plane, int sourceWidth, int sourceHeight,
                                                     Orientation orientation, int width, int height, Placement across,
                                                     Placement down, int ringRows) {
    if (plane.layout() != PixelLayout::grey8 || sourceWidth <= 0 || sourceHeight <= 0 ||
        sourceWidth > plane.width() || width <= 0 || height <= 0 || across.ratio <= 0 || down.ratio <= 0 ||
        (ringRows > 0 ? ringRows > plane.height() || ringRows < ringRowsFor(sourceHeight, down, 1)
                      : sourceHeight > plane.height()))
        return nullptr;
    return std::make_unique<FollowingPlane>(plane, sourceWidth, sourceHeight, orientation, width, height, across,
                                            down, ringRows);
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
