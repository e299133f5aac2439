// The one translation unit that sees dlib.
// The face detector and landmark model over dlib, built as a module of its own that the
// application opens when a screen that searches faces comes up, or on the first search:
// dlib brings BLAS and LAPACK, which a launch would otherwise spend tens of milliseconds loading.
#include "vision/plugin/FaceDetectionPlugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms/interpolation.h>
#include <immintrin.h>

#include "gfx/Parallel.hpp"
#include "vision/LandmarkLayout.hpp"

namespace vision {

namespace {

using GrayImage = dlib::array2d<unsigned char>;

VisionError error(VisionError::Code code, std::string message) {
    return VisionError{code, std::move(message)};
}

// The stored pixels as they show upright, read in place: upright pixel (x, y) lies at
// origin + y * stepY + x * stepX, whatever the orientation, so no turned copy is made.
struct UprightPixels {
    const std::uint8_t* origin = nullptr;
    std::ptrdiff_t stepX = 0, stepY = 0;
    long width = 0, height = 0;
    bool gray = false;
    std::array<int, 3> channels{0, 1, 2}; // red, green and blue in each 4-byte pixel
};

UprightPixels uprightPixels(const PixelBufferView& image, int orientation, const std::array<int, 3>& channels) {
    const std::ptrdiff_t bytes = bytesPerPixel(image.format), stride = image.stride;
    const long w = image.width, h = image.height;
    auto at = [&](long x, long y) { return image.data + y * stride + x * bytes; };
    UprightPixels p;
    p.gray = image.format == PixelFormat::Gray8;
    p.channels = channels;
    p.width = w, p.height = h;
    if (orientation >= 5 && orientation <= 8) p.width = h, p.height = w;
    switch (orientation) {
    case 2: p.origin = at(w - 1, 0), p.stepX = -bytes, p.stepY = stride; break;
    case 3: p.origin = at(w - 1, h - 1), p.stepX = -bytes, p.stepY = -stride; break;
    case 4: p.origin = at(0, h - 1), p.stepX = bytes, p.stepY = -stride; break;
    case 5: p.origin = at(0, 0), p.stepX = stride, p.stepY = bytes; break;
    case 6: p.origin = at(0, h - 1), p.stepX = -stride, p.stepY = bytes; break;
    case 7: p.origin = at(w - 1, h - 1), p.stepX = -stride, p.stepY = -bytes; break;
    case 8: p.origin = at(w - 1, 0), p.stepX = stride, p.stepY = -bytes; break;
    default: p.origin = at(0, 0), p.stepX = bytes, p.stepY = stride; break;
    }
    return p;
}

inline unsigned char luma(unsigned r, unsigned g, unsigned b) {
    return static_cast<unsigned char>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// `count` 4-byte pixels from `p` on, side by side, as Rec. 601 luma in fixed point: with the
// channels known here, the compiler does several pixels an instruction.
template <int R, int G, int B>
void lumaOfPacked(const std::uint8_t* p, long count, unsigned char* out) {
    for (long x = 0; x < count; ++x, p += 4) out[x] = luma(p[R], p[G], p[B]);
}

// The rows of the upright pixels as gray, each converted when the search reaches it: a scaled
// copy converts only the rows it samples.
template <bool Gray>
struct LumaRows {
    const UprightPixels& pixels;

    // Columns [from, from + count) of upright row y, as gray, into `out`.
    void convert(long y, long from, long count, unsigned char* out) const {
        const std::uint8_t* p = pixels.origin + y * pixels.stepY + from * pixels.stepX;
        const std::ptrdiff_t step = pixels.stepX;
        if constexpr (Gray) {
            if (step == 1) {
                std::memcpy(out, p, static_cast<std::size_t>(count));
                return;
            }
            for (long x = 0; x < count; ++x) out[x] = p[x * step];
        } else {
            const auto& c = pixels.channels;
            if (step == 4 && c == std::array{0, 1, 2}) return lumaOfPacked<0, 1, 2>(p, count, out);
            if (step == 4 && c == std::array{2, 1, 0}) return lumaOfPacked<2, 1, 0>(p, count, out);
            if (step == 4 && c == std::array{1, 2, 3}) return lumaOfPacked<1, 2, 3>(p, count, out);
            for (long x = 0; x < count; ++x) {
                const std::uint8_t* q = p + x * step;
                out[x] = luma(q[c[0]], q[c[1]], q[c[2]]);
            }
        }
    }

    // Upright row y as gray: in place where the pixels lie so, else converted into `scratch`.
    const unsigned char* operator()(long y, std::vector<unsigned char>& scratch) const {
        if constexpr (Gray)
            if (pixels.stepX == 1) return pixels.origin + y * pixels.stepY;
        scratch.resize(static_cast<std::size_t>(pixels.width));
        convert(y, 0, pixels.width, scratch.data());
        return scratch.data();
    }
};

// The rows of a gray picture.
struct GrayRows {
    const GrayImage& image;
    const unsigned char* operator()(long y, std::vector<unsigned char>&) const { return &image[y][0]; }
};

// The last two source rows a thread of the resize used: a row several output rows sample,
// as when enlarging, is converted once.
template <class Rows>
class RecentRows {
public:
    explicit RecentRows(const Rows& rows) : rows_(rows) {}
    // Row y, keeping row `kept` if it is held.
    const unsigned char* get(long y, long kept) {
        for (int i = 0; i < 2; ++i)
            if (at_[i] == y) return row_[i];
        const int slot = at_[0] == kept ? 1 : at_[1] == kept ? 0 : next_;
        next_ = 1 - slot;
        at_[slot] = y;
        return row_[slot] = rows_(y, scratch_[slot]);
    }

private:
    const Rows& rows_;
    long at_[2] = {-1, -1};
    const unsigned char* row_[2] = {nullptr, nullptr};
    std::vector<unsigned char> scratch_[2];
    int next_ = 0;
};

// Calls `work` with the rows of `pixels` read as luma.
template <class Work>
void withLumaRows(const UprightPixels& pixels, Work&& work) {
    if (pixels.gray)
        work(LumaRows<true>{pixels});
    else
        work(LumaRows<false>{pixels});
}

// The upright part [left, left + out.nc()) x [top, top + out.nr()) of the pixels, as gray.
void grayPart(const UprightPixels& pixels, long left, long top, GrayImage& out) {
    if (out.size() == 0) return;
    withLumaRows(pixels, [&](auto rows) {
        gfx::detail::parallelFor(static_cast<int>(out.nr()), out.nc(), [&](int first, int last) {
            for (long y = first; y < last; ++y) rows.convert(top + y, left, out.nc(), &out[y][0]);
        });
    });
}

// dlib's bilinear resize_image of a gray picture, value for value, with the rows shared out
// on the image threads: dlib's own runs on one thread, works out every column's source and
// weights again on every row, and each pyramid level waits for it. Each step is dlib's own float
// or double operation in its order: its first columns go four at a time in float (each lane
// stepping on from the last), the rest one at a time in double, and the rows step in double.
// `rows(y, scratch)` gives the source's row y, indexed by column.
template <class Rows>
void resizeGray(const Rows& rows, long inWidth, long inHeight, GrayImage& out) {
    const long width = out.nc(), height = out.nr();
    if (width == 0 || height == 0 || inWidth == 0 || inHeight == 0) return;
    const double xScale = (inWidth - 1) / static_cast<double>(std::max<long>(width - 1, 1));
    const double yScale = (inHeight - 1) / static_cast<double>(std::max<long>(height - 1, 1));

    struct Column {
        long left, right;
        float fraction, rest; // the weights of right and left
    };
    std::vector<Column> columns;
    columns.reserve(static_cast<std::size_t>(width));
    {
        const double x = -4 * xScale;
        std::array<float, 4> lanes{static_cast<float>(x), static_cast<float>(x + xScale),
                                   static_cast<float>(x + 2 * xScale), static_cast<float>(x + 3 * xScale)};
        const float step = static_cast<float>(4 * xScale);
        for (;;) {
            std::array<Column, 4> group;
            for (int k = 0; k < 4; ++k) {
                lanes[k] += step;
                const auto left = static_cast<std::int32_t>(lanes[k]); // truncated, as SSE converts
                const float fraction = lanes[k] - static_cast<float>(left);
                group[k] = {left, left + 1, fraction, 1.0f - fraction};
            }
            if (group[3].right >= inWidth) break;
            columns.insert(columns.end(), group.begin(), group.end());
            if (columns.size() >= static_cast<std::size_t>(width)) break;
        }
    }
    // Only the row's own columns of the last group of four.
    if (columns.size() > static_cast<std::size_t>(width)) columns.resize(static_cast<std::size_t>(width));
    const long fourWide = static_cast<long>(columns.size());
    // The same, laid out for four at a time.
    using Float4 = float __attribute__((vector_size(16)));
    std::vector<long> lefts(static_cast<std::size_t>(fourWide));
    std::vector<Float4> rests(static_cast<std::size_t>(fourWide / 4)), fractions(rests.size());
    for (long c = 0; c < fourWide; ++c) {
        lefts[c] = columns[c].left;
        if (c / 4 < static_cast<long>(rests.size())) {
            rests[c / 4][c % 4] = columns[c].rest;
            fractions[c / 4][c % 4] = columns[c].fraction;
        }
    }
    {
        double x = -xScale + fourWide * xScale;
        for (long c = fourWide; c < width; ++c) {
            x += xScale;
            const long left = static_cast<long>(std::floor(x));
            const float fraction = static_cast<float>(x - left);
            columns.push_back({left, std::min(left + 1, inWidth - 1), fraction, 1 - fraction});
        }
    }

    struct Row {
        long top, bottom;
        double fraction;
    };
    std::vector<Row> sourceRows(static_cast<std::size_t>(height));
    double y = -yScale;
    for (long r = 0; r < height; ++r) {
        y += yScale;
        const long top = static_cast<long>(std::floor(y));
        sourceRows[r] = {top, std::min(top + 1, inHeight - 1), y - top};
    }

    gfx::detail::parallelFor(static_cast<int>(height), width, [&](int first, int last) {
        RecentRows<Rows> recent(rows);
        for (long r = first; r < last; ++r) {
            const Row& row = sourceRows[r];
            const unsigned char* top = recent.get(row.top, -1);
            const unsigned char* bottom = recent.get(row.bottom, row.top);
            unsigned char* target = &out[r][0];
            const float below = static_cast<float>(row.fraction), above = static_cast<float>(1 - row.fraction);
            // Four columns an instruction, each lane the same float operations in the same order.
            const Float4 above4 = {above, above, above, above}, below4 = {below, below, below, below};
            long c = 0;
            for (; c + 4 <= fourWide; c += 4) {
                const Float4 rest = rests[c / 4], fraction = fractions[c / 4];
                const Float4 tl = above4 * rest, tr = above4 * fraction, bl = below4 * rest, br = below4 * fraction;
                const long* left = &lefts[c];
                const Float4 topLeft = {float(top[left[0]]), float(top[left[1]]), float(top[left[2]]), float(top[left[3]])};
                const Float4 topRight = {float(top[left[0] + 1]), float(top[left[1] + 1]), float(top[left[2] + 1]),
                                         float(top[left[3] + 1])};
                const Float4 bottomLeft = {float(bottom[left[0]]), float(bottom[left[1]]), float(bottom[left[2]]),
                                           float(bottom[left[3]])};
                const Float4 bottomRight = {float(bottom[left[0] + 1]), float(bottom[left[1] + 1]),
                                            float(bottom[left[2] + 1]), float(bottom[left[3] + 1])};
                const Float4 value = tl * topLeft + tr * topRight + bl * bottomLeft + br * bottomRight;
                for (int k = 0; k < 4; ++k) target[c + k] = static_cast<unsigned char>(value[k] + 0.5);
            }
            for (; c < fourWide; ++c) {
                const Column& col = columns[c];
                const float tl = above * col.rest, tr = above * col.fraction;
                const float bl = below * col.rest, br = below * col.fraction;
                const float value = tl * top[col.left] + tr * top[col.right] + bl * bottom[col.left] +
                                    br * bottom[col.right];
                target[c] = static_cast<unsigned char>(value + 0.5);
            }
            for (long c = fourWide; c < width; ++c) {
                const Column& col = columns[c];
                const float tl = top[col.left], tr = top[col.right], bl = bottom[col.left], br = bottom[col.right];
                const float value = (1 - row.fraction) * ((1 - col.fraction) * tl + col.fraction * tr) +
                                    row.fraction * ((1 - col.fraction) * bl + col.fraction * br);
                dlib::assign_pixel(target[c], value);
            }
        }
    });
}

// The detector's next smaller pyramid picture (dlib's pyramid_down<6>: its size, then the
// bilinear resize), made on the image threads.
void pyramidDown(const GrayImage& in, GrayImage& out) {
    using Pyramid = dlib::frontal_face_detector::image_scanner_type::pyramid_type;
    static_assert(std::is_same_v<Pyramid, dlib::pyramid_down<6>>, "the pyramid this copies");
    out.set_size(static_cast<long>((5 * in.nr()) / 6 + 0.5), static_cast<long>((5 * in.nc()) / 6 + 0.5));
    resizeGray(GrayRows{in}, in.nc(), in.nr(), out);
}

double confidenceOf(double score) { return 1.0 / (1.0 + std::exp(-score)); }

using Scanner = dlib::frontal_face_detector::image_scanner_type;
using FloatImage = dlib::array2d<float>;
using Filter1d = dlib::matrix<float, 0, 1>;

// dlib's float_spatially_filter_image_separable, value for value, eight columns an instruction
// where dlib's simd8f (built without AVX) takes two: each lane the same float operations in the
// same order (three sums a row or column, the same columns left to the one-at-a-time tail).
// Filtering is a good third of a search.
[[gnu::target("avx2")]] dlib::rectangle filterSeparableWide(const FloatImage& in, FloatImage& out, const Filter1d& rowFilter,
                                                          const Filter1d& colFilter, FloatImage& scratch, bool addTo) {
    if (in.size() == 0) {
        out.clear();
        return {};
    }
    out.set_size(in.nr(), in.nc());
    const long rowTaps = rowFilter.size(), colTaps = colFilter.size();
    const long firstRow = colTaps / 2, firstCol = rowTaps / 2;
    const long lastRow = in.nr() - (colTaps - 1) / 2, lastCol = in.nc() - (rowTaps - 1) / 2;
    const dlib::rectangle inside(firstCol, firstRow, lastCol - 1, lastRow - 1);
    if (!addTo) dlib::zero_border_pixels(out, inside);
    scratch.set_size(in.nr(), in.nc());

    for (long r = 0; r < in.nr(); ++r) {
        const float* source = &in[r][0];
        float* target = &scratch[r][0];
        long c = firstCol;
        for (; c < lastCol - 7; c += 8) {
            const float* p = source + c - firstCol;
            __m256 sum = _mm256_setzero_ps(), sum2 = sum, sum3 = sum;
            long n = 0;
            for (; n < rowTaps - 2; n += 3) {
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(p + n), _mm256_set1_ps(rowFilter(n))));
                sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_loadu_ps(p + n + 1), _mm256_set1_ps(rowFilter(n + 1))));
                sum3 = _mm256_add_ps(sum3, _mm256_mul_ps(_mm256_loadu_ps(p + n + 2), _mm256_set1_ps(rowFilter(n + 2))));
            }
            for (; n < rowTaps; ++n)
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(p + n), _mm256_set1_ps(rowFilter(n))));
            _mm256_storeu_ps(target + c, _mm256_add_ps(sum, _mm256_add_ps(sum2, sum3)));
        }
        for (; c < lastCol; ++c) {
            float sum = 0;
            for (long n = 0; n < rowTaps; ++n) sum += source[c - firstCol + n] * rowFilter(n);
            target[c] = sum;
        }
    }

    for (long r = firstRow; r < lastRow; ++r) {
        float* target = &out[r][0];
        long c = firstCol;
        for (; c < lastCol - 7; c += 8) {
            __m256 sum = _mm256_setzero_ps(), sum2 = sum, sum3 = sum;
            long m = 0;
            for (; m < colTaps - 2; m += 3) {
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&scratch[r - firstRow + m][c]),
                                                       _mm256_set1_ps(colFilter(m))));
                sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_loadu_ps(&scratch[r - firstRow + m + 1][c]),
                                                         _mm256_set1_ps(colFilter(m + 1))));
                sum3 = _mm256_add_ps(sum3, _mm256_mul_ps(_mm256_loadu_ps(&scratch[r - firstRow + m + 2][c]),
                                                         _mm256_set1_ps(colFilter(m + 2))));
            }
            for (; m < colTaps; ++m)
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&scratch[r - firstRow + m][c]),
                                                       _mm256_set1_ps(colFilter(m))));
            sum = _mm256_add_ps(sum, _mm256_add_ps(sum2, sum3));
            if (addTo) sum = _mm256_add_ps(sum, _mm256_loadu_ps(target + c));
            _mm256_storeu_ps(target + c, sum);
        }
        for (; c < lastCol; ++c) {
            float sum = 0;
            for (long m = 0; m < colTaps; ++m) sum += scratch[r - firstRow + m][c] * colFilter(m);
            target[c] = addTo ? target[c] + sum : sum;
        }
    }
    return inside;
}

// One filter of the detector over one level's features: dlib's apply_filters_to_fhog, its
// separable filters run wide where the processor can.
dlib::rectangle applyFilters(const Scanner::fhog_filterbank& bank, const dlib::array<FloatImage>& features,
                             FloatImage& saliency) {
    static const bool wide = __builtin_cpu_supports("avx2");
    const bool separable = bank.num_separable_filters() <=
                           bank.filters.size() * std::min(bank.filters[0].nr(), bank.filters[0].nc()) / 3.0;
    if (!wide || !separable) return dlib::impl::apply_filters_to_fhog(bank, features, saliency);
    saliency.clear();
    FloatImage scratch;
    dlib::rectangle area;
    for (unsigned long i = 0; i < bank.row_filters.size(); ++i)
        for (unsigned long j = 0; j < bank.row_filters[i].size(); ++j)
            area = filterSeparableWide(features[i], saliency, bank.row_filters[i][j], bank.col_filters[i][j], scratch,
                                       saliency.size() != 0);
    if (saliency.size() == 0) {
        saliency.set_size(features[0].nr(), features[0].nc());
        dlib::assign_all_pixels(saliency, 0);
    }
    return area;
}

// The detector with its filters built for the search, made once: building it from its
// serialised form takes a good part of a second. Never destroyed, as a load may still be
// under way on its own thread when the program ends.
struct PreparedDetector {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::vector<Scanner::fhog_filterbank> banks;
    std::vector<double> thresholds;

    PreparedDetector() {
        const Scanner& scanner = detector.get_scanner();
        for (unsigned long i = 0; i < detector.num_detectors(); ++i) {
            banks.push_back(scanner.build_fhog_filterbank(detector.get_w(i)));
            thresholds.push_back(detector.get_w(i)(scanner.get_num_dimensions()));
        }
    }
};

const PreparedDetector& preparedDetector() {
    static const PreparedDetector* prepared = new PreparedDetector;
    return *prepared;
}

// The searched gray copy, the pyramid's smaller pictures, every level's features and the
// part around a face the landmarks are read from, kept between searches: made fresh, their
// pages cost about as much as the search itself.
struct SearchBuffers {
    GrayImage searched, facePart;
    std::vector<GrayImage> layers; // layers[0] stays empty: level 0 is the searched picture
    dlib::array<dlib::array<dlib::array2d<float>>> features;
};

class SearchBufferShelf {
public:
    static SearchBufferShelf& shared() {
        static SearchBufferShelf* shelf = new SearchBufferShelf; // used by pool threads until exit
        return *shelf;
    }
    std::unique_ptr<SearchBuffers> take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return std::make_unique<SearchBuffers>();
        auto buffers = std::move(spare_.back());
        spare_.pop_back();
        return buffers;
    }
    // Searches at once each had their own; only a few are kept, so a burst of them does not
    // hold its memory for good.
    void give(std::unique_ptr<SearchBuffers> buffers) {
        std::lock_guard lock(mutex_);
        if (spare_.size() < kKept) spare_.push_back(std::move(buffers));
    }

private:
    static constexpr std::size_t kKept = 2;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SearchBuffers>> spare_;
};

// One search's buffers, back on the shelf when it ends.
class BorrowedBuffers {
public:
    BorrowedBuffers() : buffers_(SearchBufferShelf::shared().take()) {}
    ~BorrowedBuffers() { SearchBufferShelf::shared().give(std::move(buffers_)); }
    BorrowedBuffers(const BorrowedBuffers&) = delete;
    BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
    SearchBuffers* operator->() const { return buffers_.get(); }
    SearchBuffers& operator*() const { return *buffers_; }

private:
    std::unique_ptr<SearchBuffers> buffers_;
};

// What the detector's own call does, step for step (the same pyramid, features, filters,
// thresholds, ordering and overlap pruning, so the same faces), with the work shared out
// on the image threads: making the next pyramid picture, each level's features, and each
// filter on each level as soon as that level's features are in. On one thread it is most
// of a face set-up.
std::vector<dlib::rect_detection> scanForFaces(const GrayImage& image, double adjustThreshold,
                                              SearchBuffers& buffers) {
    using Pyramid = Scanner::pyramid_type;
    const PreparedDetector& prepared = preparedDetector();
    const dlib::frontal_face_detector& detector = prepared.detector;
    const Scanner& scanner = detector.get_scanner();
    const auto& extractor = scanner.get_feature_extractor();
    const int cell = static_cast<int>(scanner.get_cell_size());
    // The filter window in feature cells, padding included.
    const long windowWidth = static_cast<long>(scanner.get_fhog_window_width());
    const long windowHeight = static_cast<long>(scanner.get_fhog_window_height());
    const long padding = static_cast<long>(scanner.get_padding());
    const unsigned long filters = detector.num_detectors();
    const auto& banks = prepared.banks;
    const auto& thresholds = prepared.thresholds;

    const Pyramid pyramid;
    unsigned long levels = 0;
    for (dlib::rectangle rect = dlib::get_rect(image);;) {
        rect = pyramid.rect_down(rect);
        ++levels;
        if (rect.width() < scanner.get_min_pyramid_layer_width() ||
            rect.height() < scanner.get_min_pyramid_layer_height() || levels >= scanner.get_max_pyramid_levels())
            break;
    }

    buffers.layers.resize(levels);
    if (buffers.features.max_size() < levels) buffers.features.set_max_size(levels);
    buffers.features.set_size(levels);
    auto level = [&](unsigned long l) -> const GrayImage& { return l == 0 ? image : buffers.layers[l]; };

    // Work on the image threads never waits for other work: a level's features task hands
    // that level's filters out as tasks of their own and returns. Only this thread waits, on
    // its own tasks, and a wait runs a task no thread has taken yet; so any number of
    // searches at once, from any thread (image threads included), all finish.
    std::vector<std::vector<std::pair<double, dlib::rectangle>>> hits(filters * levels); // [l * filters + i]
    std::mutex failedMutex;
    std::exception_ptr failed; // the first step that threw; rethrown once every step is done
    auto guard = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            std::lock_guard lock(failedMutex);
            if (!failed) failed = std::current_exception();
        }
    };
    auto filter = [&](unsigned long l, unsigned long i) {
        FloatImage saliency;
        const dlib::rectangle area = applyFilters(banks[i], buffers.features[l], saliency);
        const double threshold = thresholds[i] + adjustThreshold;
        auto& found = hits[l * filters + i];
        for (long r = area.top(); r <= area.bottom(); ++r)
            for (long c = area.left(); c <= area.right(); ++c)
                if (saliency[r][c] >= threshold) {
                    const dlib::rectangle box = extractor.feats_to_image(
                        dlib::centered_rect(dlib::point(c, r), windowWidth - 2 * padding, windowHeight - 2 * padding),
                        cell, windowHeight, windowWidth);
                    found.emplace_back(saliency[r][c], pyramid.rect_up(box, l));
                }
    };
    // A level's tasks, waited for when dropped (the features task first: it adds to the
    // filters until it is done), so none outlives what it reads, even when this thread throws.
    struct LevelSteps {
        std::vector<std::unique_ptr<gfx::detail::Task>> filters;
        std::unique_ptr<gfx::detail::Task> features;
    };
    auto searchLevel = [&](unsigned long l, LevelSteps& steps) {
        bool extracted = false;
        guard([&] {
            extractor(level(l), buffers.features[l], cell, windowHeight, windowWidth);
            extracted = true;
        });
        if (!extracted) return;
        // A small level's filters cost less than handing them out.
        const bool small = level(l).size() < 100'000;
        for (unsigned long i = 0; i < filters; ++i) {
            guard([&] {
                if (small)
                    filter(l, i);
                else
                    steps.filters.push_back(gfx::detail::runAsync([&guard, &filter, l, i] { guard([&] { filter(l, i); }); }));
            });
        }
    };
    std::vector<LevelSteps> steps(levels);
    for (unsigned long l = 0; l < levels; ++l) {
        if (l > 0) pyramidDown(level(l - 1), buffers.layers[l]);
        steps[l].features = gfx::detail::runAsync([&searchLevel, &mine = steps[l], l] { searchLevel(l, mine); });
    }
    // The smallest levels first: handed out last, they are the likeliest to be left for
    // this thread to run.
    for (unsigned long l = levels; l-- > 0;) {
        steps[l].features->wait();
        for (auto& step : steps[l].filters) step->wait();
    }
    if (failed) std::rethrow_exception(failed);

    std::vector<dlib::rect_detection> all;
    for (unsigned long i = 0; i < filters; ++i) {
        // One filter's hits in level order, sorted as the detector sorts them.
        std::vector<std::pair<double, dlib::rectangle>> found;
        for (unsigned long l = 0; l < levels; ++l)
            found.insert(found.end(), hits[l * filters + i].begin(), hits[l * filters + i].end());
        std::sort(found.rbegin(), found.rend(), dlib::impl::compare_pair_rect);
        for (const auto& [score, box] : found) {
            dlib::rect_detection d;
            d.detection_confidence = score - thresholds[i];
            d.weight_index = i;
            d.rect = box;
            all.push_back(d);
        }
    }
    if (filters > 1) std::sort(all.rbegin(), all.rend());
    std::vector<dlib::rect_detection> kept;
    const dlib::test_box_overlap& overlaps = detector.get_overlap_tester();
    for (const auto& d : all)
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return overlaps(k.rect, d.rect); }))
            kept.push_back(d);
    return kept;
}

// The landmark models by path. Never destroyed, like the detector.
struct LoadedModels {
    std::mutex mutex; // held while a model loads, so a search for it waits rather than loads it again
    std::map<std::string, std::shared_ptr<const dlib::shape_predictor>> byPath;
};

LoadedModels& loadedModels() {
    static LoadedModels* models = new LoadedModels;
    return *models;
}

std::expected<std::shared_ptr<const dlib::shape_predictor>, VisionError> landmarkModel(const std::string& path) {
    LoadedModels& models = loadedModels();
    std::lock_guard lock(models.mutex);
    if (auto it = models.byPath.find(path); it != models.byPath.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(error(VisionError::Code::modelMissing,
                                     "face landmark model not found: " + path));
    auto model = std::make_shared<dlib::shape_predictor>();
    try {
        dlib::deserialize(path) >> *model;
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::modelInvalid,
                                     "cannot read face landmark model " + path + ": " + e.what()));
    }
    if (model->num_parts() != 68)
        return std::unexpected(error(VisionError::Code::modelInvalid,
                                     "face landmark model " + path + " does not have 68 points"));
    models.byPath[path] = model;
    return model;
}

PixelRect pixelRectOf(const NormalizedRect& box, double width, double height) {
    return {box.x * width, height - (box.y + box.height) * height, box.width * width,
            box.height * height};
}

std::vector<FaceObservation> findFaces(const UprightPixels& pixels, const DetectionOptions& options,
                                      SearchBuffers& buffers) {
    const long width = pixels.width, height = pixels.height;
    const long longer = std::max(width, height);
    double scale = std::min(2.0, static_cast<double>(std::max(options.detectionSide, 80)) / longer);
    if (options.smallestFoundFace > 0) scale = std::max(scale, std::min(2.0, 80.0 / options.smallestFoundFace));
    const double smallest = options.minimumFaceSize * std::min(width, height);
    // The detector needs faces of about 80 pixels: no need to search larger than that makes
    // the smallest wanted face.
    if (smallest > 0) scale = std::min(scale, std::max(80.0 / smallest, 80.0 / longer));
    // The one gray copy, made at the searched size: scaled, only the pixels it samples are read.
    GrayImage& searched = buffers.searched;
    if (std::abs(scale - 1.0) > 0.02) {
        searched.set_size(std::max(1L, std::lround(height * scale)), std::max(1L, std::lround(width * scale)));
        withLumaRows(pixels, [&](auto rows) { resizeGray(rows, width, height, searched); });
    } else {
        searched.set_size(height, width);
        grayPart(pixels, 0, 0, searched);
    }
    const double sx = static_cast<double>(width) / searched.nc();
    const double sy = static_cast<double>(height) / searched.nr();

    const double minimum = std::clamp(options.minimumConfidence, 1e-6, 1.0 - 1e-6);
    std::vector<dlib::rect_detection> detections = scanForFaces(searched, std::log(minimum / (1.0 - minimum)), buffers);
    std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) {
        return a.detection_confidence > b.detection_confidence;
    });

    std::vector<FaceObservation> faces;
    for (const auto& d : detections) {
        // Clip to the image: the detector may report boxes reaching past the border.
        double left = std::max(0.0, d.rect.left() * sx);
        double top = std::max(0.0, d.rect.top() * sy);
        double right = std::min<double>(width, (d.rect.right() + 1) * sx);
        double bottom = std::min<double>(height, (d.rect.bottom() + 1) * sy);
        if (right <= left || bottom <= top) continue;
        if (smallest > 0 && right - left < smallest && bottom - top < smallest) continue;
        FaceObservation face;
        face.boundingBox = normalizedFaceBox({left, top, right - left, bottom - top}, width, height);
        face.confidence = confidenceOf(d.detection_confidence);
        faces.push_back(face);
    }
    return faces;
}

// The landmark model reads pixels at points placed relative to the face box, all within the
// box or just past its edges (at most about a quarter of the box outside it for the 68-point
// model). Read from a gray copy of the part around the face, this much wider on each side,
// they are the values the whole picture holds, at a fraction of its conversion.
constexpr double kLandmarkMargin = 0.5;

std::expected<std::vector<FaceObservation>, VisionError> addLandmarks(const UprightPixels& pixels,
                                                                    std::vector<FaceObservation> faces,
                                                                    const std::string& modelPath,
                                                                    GrayImage& part) {
    if (faces.empty()) return faces;
    auto model = landmarkModel(modelPath);
    if (!model) return std::unexpected(model.error());
    const double width = pixels.width, height = pixels.height;
    for (FaceObservation& face : faces) {
        PixelRect box = pixelRectOf(face.boundingBox, width, height);
        if (box.width <= 0 || box.height <= 0) continue;
        const dlib::rectangle rect(std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width) - 1,
                                   std::lround(box.y + box.height) - 1);
        const long marginX = std::lround(rect.width() * kLandmarkMargin);
        const long marginY = std::lround(rect.height() * kLandmarkMargin);
        const dlib::rectangle around =
            dlib::grow_rect(rect, marginX, marginY).intersect(dlib::rectangle(0, 0, pixels.width - 1, pixels.height - 1));
        if (around.is_empty()) continue;
        part.set_size(around.height(), around.width());
        grayPart(pixels, around.left(), around.top(), part);
        dlib::full_object_detection shape = (**model)(part, dlib::translate_rect(rect, -around.tl_corner()));
        if (shape.num_parts() != 68) continue;
        Points68 points;
        for (unsigned long i = 0; i < 68; ++i)
            points[i] = {shape.part(i).x() + around.left() + 0.5, shape.part(i).y() + around.top() + 0.5};
        face.landmarks = landmarksFrom68(points, box);
    }
    return faces;
}

template <class F>
auto guarded(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::internal, e.what()));
    }
}

DetectionResult detectFaces(const PixelBufferView& image, const DetectionOptions& options) {
    return guarded([&]() -> DetectionResult {
        BorrowedBuffers buffers;
        return findFaces(uprightPixels(image, options.orientation, options.channelOffsets), options, *buffers);
    });
}

DetectionResult detectLandmarks(const PixelBufferView& image, std::vector<FaceObservation> faces,
                                const std::string& modelPath) {
    return guarded([&] {
        BorrowedBuffers buffers;
        return addLandmarks(uprightPixels(image, 1, {0, 1, 2}), std::move(faces), modelPath, buffers->facePart);
    });
}

DetectionResult detectFaceLandmarks(const PixelBufferView& image, const DetectionOptions& options,
                                    const std::string& modelPath) {
    return guarded([&] {
        BorrowedBuffers buffers;
        const UprightPixels pixels = uprightPixels(image, options.orientation, options.channelOffsets);
        return addLandmarks(pixels, findFaces(pixels, options, *buffers), modelPath, buffers->facePart);
    });
}

std::expected<void, VisionError> prepareDetector() {
    try {
        preparedDetector();
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::internal, e.what()));
    }
    return {};
}

std::expected<void, VisionError> loadLandmarkModel(const std::string& modelPath) {
    auto model = landmarkModel(modelPath);
    if (!model) return std::unexpected(model.error());
    return {};
}

const plugin::Host* gHost = nullptr;

constexpr plugin::FaceDetection kDetection{
    plugin::kInterfaceVersion, detectFaces, detectLandmarks, detectFaceLandmarks, prepareDetector, loadLandmarkModel,
};

} // namespace

} // namespace vision

// The image threads are the application's, lent through the host: one pool for both.
namespace gfx::detail {

int workerCount() { return vision::gHost->workerCount(); }
void runChunks(int chunks, const std::function<void(int)>& chunk) { vision::gHost->runChunks(chunks, chunk); }
std::unique_ptr<Task> runAsync(std::function<void()> work) { return vision::gHost->runAsync(std::move(work)); }
bool helpOnce() { return vision::gHost->helpOnce(); }

} // namespace gfx::detail

extern "C" [[gnu::visibility("default")]] const void* pictora_face_detection(const void* lent) {
    const auto* host = static_cast<const vision::plugin::Host*>(lent);
    if (!host || host->version != vision::plugin::kInterfaceVersion) return nullptr;
    vision::gHost = host;
    return &vision::kDetection;
}
