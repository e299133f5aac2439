#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <random>
#include <thread>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <sched.h>
#include <unistd.h>

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/Parallel.hpp"
#include "gfx/testing/Oversized.hpp"

using namespace gfx;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/gfx/tests/fixtures";

// Smooth colours with a translucent band, so that alpha and rounding show.
Image sample(int w, int h, bool alpha) {
    Bitmap b(w, h, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = alpha && y < h / 2 ? 0.5 : 1.0;
            if (alpha && x == 0) a = 0;
            b.setColor(x, y, Color::rgba(double(x) / w, double(y) / h, 0.5, a));
        }
    if (!alpha) b.setOpaque(true);
    return Image(std::move(b));
}

double meanAbsDifference(const Bitmap& a, const Bitmap& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = *a.premultipliedAt(x, y), q = *b.premultipliedAt(x, y);
            for (int c = 0; c < 4; ++c) sum += std::fabs(p[c] - q[c]) * 255;
        }
    return sum / (4.0 * a.width() * a.height());
}

// How a test JPEG is stored: the luma's sampling factors (the chroma's being one), the
// colour space, progressive or not, the orientation tag and the quality.
struct Storage {
    int h = 2, v = 2;
    J_COLOR_SPACE space = JCS_YCbCr;
    bool progressive = false;
    Orientation orientation = Orientation::up;
    int chromaH = 1; // the first chroma plane's horizontal factor
    int quality = 92;
    bool restarts = false; // a restart marker after every row of blocks
};

// Colour waves of differing lengths across and down: a colour plane shifted by a fraction of
// a sample, turned the wrong way or stretched shows at once. (Sharp colour edges would not
// do: 4:2:0 loses them on either road, each in its own way.)
Bitmap waves(int w, int h) {
    Bitmap b = Bitmap::uninitialized(w, h, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.04));
            p[1] = std::uint8_t(128 + 90 * std::sin(x * 0.021 + y * 0.033));
            p[2] = std::uint8_t(x * 255 / w);
            p[3] = 255;
        }
    b.setOpaque(true);
    return b;
}

// `bgra` written by libjpeg as `storage` says; in CMYK its four bytes are taken for the inks.
std::vector<std::uint8_t> storedJPEG(const Bitmap& bgra, const Storage& storage) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = unsigned(bgra.width());
    cinfo.image_height = unsigned(bgra.height());
    const bool cmyk = storage.space == JCS_CMYK;
    cinfo.input_components = 4;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, storage.space);
    if (storage.space == JCS_YCbCr) {
        cinfo.comp_info[0].h_samp_factor = storage.h;
        cinfo.comp_info[0].v_samp_factor = storage.v;
        cinfo.comp_info[1].h_samp_factor = storage.chromaH;
    }
    jpeg_set_quality(&cinfo, storage.quality, TRUE);
    cinfo.restart_in_rows = storage.restarts ? 1 : 0;
    if (storage.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0,
                                 0, 0, std::uint8_t(exifValue(storage.orientation)), 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(bgra.row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> file(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return file;
}

// The RGBA road: decoded, resampled and turned upright, then encoded.
std::expected<std::vector<std::uint8_t>, CodecError> throughRGBA(const std::vector<std::uint8_t>& data, int w, int h,
                                                                 const DecodeOptions& options = {}) {
    auto image = decodeJPEGUprightResampled(data, w, h, options);
    if (!image) return std::unexpected(image.error());
    return encodeJPEG(*image, 0.9);
}

// PSNR over the colour channels of two JPEGs of the same size, shown upright.
double psnrBetween(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const auto da = decodeJPEG(a), db = decodeJPEG(b);
    EXPECT_TRUE(da && db);
    if (!da || !db) return 0;
    const Image ua = upright(*da), ub = upright(*db);
    EXPECT_EQ(ua.pixelWidth(), ub.pixelWidth());
    EXPECT_EQ(ua.pixelHeight(), ub.pixelHeight());
    if (ua.pixelWidth() != ub.pixelWidth() || ua.pixelHeight() != ub.pixelHeight()) return 0;
    double sum = 0;
    for (int y = 0; y < ua.pixelHeight(); ++y)
        for (int x = 0; x < ua.pixelWidth() * 4; ++x)
            if (x % 4 != 3) {
                const double d = double(ua.bitmap().row(y)[x]) - ub.bitmap().row(y)[x];
                sum += d * d;
            }
    const double mse = sum / (3.0 * ua.pixelWidth() * ua.pixelHeight());
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

}  // namespace

TEST(GfxCodec, JPEGRoundTripWithinTolerance) {
    Image source = sample(64, 48, false);
    auto data = encodeJPEG(source, 0.9);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(detectFormat(*data), ImageFormat::jpeg);
    auto decoded = decodeJPEG(*data);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_FALSE(decoded->hasAlpha());
    EXPECT_LT(meanAbsDifference(decoded->bitmap(), source.bitmap()), 2.0);
}

TEST(GfxCodec, JPEGOrientationTagIsWrittenAndRead) {
    Image source(sample(40, 20, false).bitmap(), 1, Orientation::right);
    auto tagged = encodeJPEG(source, 0.9, {.writeOrientationTag = true});
    ASSERT_TRUE(tagged);
    auto info = readImageInfo(*tagged);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, Orientation::right);
    EXPECT_EQ(info->width, 40);
    auto decoded = decodeImage(*tagged);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->orientation(), Orientation::right);
    EXPECT_EQ(decoded->bitmap().width(), 40);
    EXPECT_EQ(decoded->size(), (Size{20, 40}));
    // Without the tag the pixels are turned instead.
    auto plain = decodeJPEG(*encodeJPEG(source, 0.9));
    EXPECT_EQ(plain->orientation(), Orientation::up);
    EXPECT_EQ(plain->bitmap().width(), 20);
    EXPECT_EQ(plain->bitmap().height(), 40);
}

TEST(GfxCodec, JPEGReducedScaleDecodeCoversTheMinimum) {
    auto data = *encodeJPEG(sample(800, 600, false), 0.9);
    struct Case {
        std::optional<Size> minimum;
        int width, height;
    };
    const Case cases[] = {
        {std::nullopt, 800, 600},
        {Size{100, 75}, 100, 75},    // 1/8
        {Size{101, 75}, 200, 150},   // 2/8
        {Size{401, 1}, 800, 600},    // past 4/8: full size, not 5/8
        {Size{900, 700}, 800, 600},  // never enlarged
    };
    for (const auto& c : cases) {
        auto image = decodeJPEG(data, {.minimumPixelSize = c.minimum});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitmap().width(), c.width);
        EXPECT_EQ(image->bitmap().height(), c.height);
    }
    // The minimum is upright: a turned image swaps it onto the stored sides.
    auto turned = *encodeJPEG(Image(sample(800, 600, false).bitmap(), 1, Orientation::left), 0.9,
                              {.writeOrientationTag = true});
    auto image = decodeJPEG(turned, {.minimumPixelSize = Size{300, 400}});
    EXPECT_EQ(image->bitmap().width(), 400);
    EXPECT_EQ(image->pixelWidth(), 300);
}

// An interlaced PNG of w × h pixels of one colour, written row by row from one buffer.
std::vector<std::uint8_t> interlacedPNG(int w, int h) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    for (int x = 0; x < w; ++x) row[std::size_t(x) * 3] = 200, row[std::size_t(x) * 3 + 2] = 40;
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(GfxCodec, PNGAndWebPShownSmallAreReducedAsTheyAreRead) {
    const Image picture = sample(900, 600, true);
    const auto png = *encodePNG(picture);
    const auto webp = *encodeWebP(picture, 1, true);
    const Image whole = *decodePNG(png);
    struct Case {
        const char* name;
        std::span<const std::uint8_t> data;
        int minWidth, maxWidth;
    };
    // Covering 100 × 100 (150 × 100 when exact): PNG by a whole factor (6: 150 × 100), WebP at that size.
    for (const Case& c : {Case{"png", png, 150, 150}, Case{"webp", webp, 150, 150}}) {
        SCOPED_TRACE(c.name);
        auto reduced = decodeImage(c.data, {.minimumPixelSize = Size{100, 100}});
        ASSERT_TRUE(reduced) << reduced.error().message;
        EXPECT_GE(reduced->bitmap().width(), c.minWidth);
        EXPECT_LE(reduced->bitmap().width(), c.maxWidth);
        EXPECT_EQ(reduced->bitmap().height(), 100);
        EXPECT_FALSE(reduced->bitmap().isOpaque());
        // Each pixel is close to the average of the block it stands for.
        for (auto [x, y] : {std::pair{10, 10}, {75, 25}, {140, 90}}) {
            auto got = *reduced->bitmap().colorAt(x, y);
            auto want = *whole.bitmap().colorAt(x * 6 + 3, y * 6 + 3);
            EXPECT_NEAR(got.red, want.red, 0.03) << x << "," << y;
            EXPECT_NEAR(got.alpha, want.alpha, 0.03) << x << "," << y;
        }
    }
    // A cut file is still an error.
    EXPECT_FALSE(decodePNG(std::span(png).first(png.size() / 2), {.minimumPixelSize = Size{100, 100}}));

    // Interlaced rows come in passes: a small one is read whole and then reduced, a
    // large one is refused rather than held whole.
    auto small = decodePNG(interlacedPNG(400, 300), {.minimumPixelSize = Size{40, 30}});
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small->bitmap().width(), 40);
    EXPECT_NEAR(small->bitmap().colorAt(20, 15)->red, 200 / 255.0, 0.02);
    const auto big = interlacedPNG(5000, 4000);
    auto large = decodePNG(big, {.minimumPixelSize = Size{100, 100}});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, CodecError::Code::unsupported);
    EXPECT_EQ(decodePNG(big)->bitmap().width(), 5000); // whole when asked whole
}

// Resampling rows as they are decoded gives the pixels of decoding whole, then resampling
// and turning: across first, down first (decoded whole), across only, a reduced scale,
// several bands of rows, a picture large enough to be shared between threads, and a strong
// reduction whose output rows each need many source rows.
TEST(GfxCodec, DecodingResampledMatchesDecodingThenResampling) {
    auto photo = [](int w, int h, Orientation o) {
        Bitmap b(w, h, PixelLayout::bgra8Premultiplied);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> grain(-20, 20);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = b.row(y) + x * 4;
                p[0] = std::uint8_t(std::clamp(x * 255 / w + grain(rng), 0, 255));
                p[1] = std::uint8_t(std::clamp(y * 255 / h + grain(rng), 0, 255));
                p[2] = std::uint8_t(std::clamp((x ^ y) & 0xff, 0, 255));
                p[3] = 255;
            }
        b.setOpaque(true);
        return *encodeJPEG(Image(std::move(b), 1, o), 0.9, {.writeOrientationTag = true});
    };
    struct Case {
        int w, h;              // stored
        Orientation o;
        int uw, uh;            // upright result
        std::optional<Size> minimum;
    };
    const Case cases[] = {
        {400, 300, Orientation::right, 140, 190, Size{140, 190}},  // reduced scale (4/8), across first
        {400, 300, Orientation::up, 300, 100, std::nullopt},       // across first, unturned
        {300, 400, Orientation::left, 400, 120, std::nullopt},     // across only (stored height kept)
        {240, 600, Orientation::down, 230, 90, std::nullopt},      // down first: decoded whole
        {120, 90, Orientation::leftMirrored, 60, 50, std::nullopt},
        {1000, 750, Orientation::right, 600, 800, std::nullopt},   // threads
        {1200, 900, Orientation::up, 130, 97, std::nullopt},       // many rows per output row
    };
    for (const Case& c : cases) {
        const auto data = photo(c.w, c.h, c.o);
        const DecodeOptions options{.minimumPixelSize = c.minimum, .scale = 2};
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.uw) + "x" +
                     std::to_string(c.uh));
        auto whole = decodeJPEG(data, options);
        ASSERT_TRUE(whole);
        const Image expected = uprightResampled(*whole, c.uw, c.uh);
        auto streamed = decodeJPEGUprightResampled(data, c.uw, c.uh, options);
        ASSERT_TRUE(streamed) << streamed.error().message;
        EXPECT_EQ(streamed->orientation(), Orientation::up);
        EXPECT_EQ(streamed->scale(), 2);
        EXPECT_TRUE(streamed->bitmap().isOpaque());
        ASSERT_EQ(streamed->pixelWidth(), c.uw);
        ASSERT_EQ(streamed->pixelHeight(), c.uh);
        EXPECT_TRUE(std::equal(streamed->bitmap().bytes().begin(), streamed->bitmap().bytes().end(),
                               expected.bitmap().bytes().begin()));
    }
    auto data = photo(400, 300, Orientation::right);
    data.resize(data.size() / 2);
    auto cut = decodeJPEGUprightResampled(data, 100, 100);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, CodecError::Code::truncated);
}

// A large photo decoded at a reduced scale and resampled the rest of the way looks like one
// decoded whole and resampled, turned upright alike: squares of differing colour with sharp
// edges show a shift of a pixel or a wrong turn at once.
TEST(GfxCodec, ReducedDecodesMatchAWholeDecodeResampled) {
    struct Case {
        int w, h; // stored
        Orientation o;
        int uw, uh; // upright result
    };
    const Case cases[] = {
        {2400, 1800, Orientation::right, 270, 360},  // 1/8
        {2400, 1800, Orientation::up, 500, 375},     // 2/8
        {2000, 1600, Orientation::left, 620, 800},   // 4/8
        {1800, 2400, Orientation::downMirrored, 700, 940},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.uw) + "x" +
                     std::to_string(c.uh));
        Bitmap b(c.w, c.h, PixelLayout::bgra8Premultiplied);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int sx = x / 96, sy = y / 96;
                std::uint8_t* p = b.row(y) + x * 4;
                p[0] = std::uint8_t((sx * 53 + sy * 17) % 256);
                p[1] = std::uint8_t((sx + sy) % 2 ? 230 : 20);
                p[2] = std::uint8_t(x * 255 / c.w);
                p[3] = 255;
            }
        b.setOpaque(true);
        const auto data = *encodeJPEG(Image(std::move(b), 1, c.o), 0.95, {.writeOrientationTag = true});
        auto reduced = decodeJPEGUprightResampled(data, c.uw, c.uh, {.minimumPixelSize = Size{double(c.uw), double(c.uh)}});
        ASSERT_TRUE(reduced) << reduced.error().message;
        auto whole = decodeJPEG(data);
        ASSERT_TRUE(whole);
        const Image expected = uprightResampled(*whole, c.uw, c.uh);
        ASSERT_EQ(reduced->pixelWidth(), c.uw);
        ASSERT_EQ(reduced->pixelHeight(), c.uh);
        EXPECT_EQ(reduced->orientation(), Orientation::up);
        const auto got = reduced->bitmap().bytes(), want = expected.bitmap().bytes();
        ASSERT_EQ(got.size(), want.size());
        double sum = 0;
        for (std::size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
        EXPECT_LT(sum / double(got.size()), 1.5);
    }
}

// Decodes that resample as they go, run from every image thread at once (as work the image
// threads were given): each must finish, though none is left free to take the others' work.
TEST(GfxCodec, ResampledDecodesOnEveryImageThreadAtOnceAllFinish) {
    // Wide and short: resampled across first, in fewer bands than the resampler holds.
    const auto data = *encodeJPEG(sample(1024, 40, false), 0.9);
    const auto expected = decodeJPEGUprightResampled(data, 64, 20);
    ASSERT_TRUE(expected);
    const int decodes = 2 * detail::workerCount();
    std::vector<int> same(decodes, 0);
    // A deadlock must fail the test, not hang it: the decodes run behind a real-time bound.
    auto run = std::async(std::launch::async, [&] {
        detail::runChunks(decodes, [&](int k) {
            auto got = decodeJPEGUprightResampled(data, 64, 20);
            same[k] = got && std::equal(got->bitmap().bytes().begin(), got->bitmap().bytes().end(),
                                        expected->bitmap().bytes().begin());
        });
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the decodes did not finish: deadlocked";
        std::quick_exit(1); // the stuck threads cannot be joined
    }
    EXPECT_EQ(std::count(same.begin(), same.end(), 1), decodes);
}

TEST(GfxCodec, GreyAndCMYKJPEGsDecodeToColour) {
    Bitmap grey(8, 8, PixelLayout::grey8);
    std::fill(grey.data(), grey.data() + 64, std::uint8_t(200));
    auto fromGrey = decodeJPEG(*encodeJPEG(Image(grey), 0.95));
    ASSERT_TRUE(fromGrey);
    EXPECT_NEAR(fromGrey->bitmap().colorAt(3, 3)->red, 200 / 255.0, 2 / 255.0);

    // An Adobe-style CMYK file (inverted values): full cyan ink and nothing else.
    Bitmap ink = Bitmap::uninitialized(8, 8, PixelLayout::bgra8Premultiplied);
    for (int i = 0; i < 64; ++i) std::memcpy(ink.data() + i * 4, "\x00\xff\xff\xff", 4);
    const auto cmyk = storedJPEG(ink, {.space = JCS_CMYK});
    auto decoded = decodeJPEG(cmyk);
    ASSERT_TRUE(decoded) << decoded.error().message;
    auto c = *decoded->bitmap().colorAt(4, 4);
    EXPECT_LT(c.red, 0.05);
    EXPECT_GT(c.green, 0.95);
    EXPECT_GT(c.blue, 0.95);
}

// Large pictures are encoded in strips on several threads and joined with restart markers;
// the file must decode to the very pixels of a whole encode by libjpeg at the same quality,
// for heights that end in a partial row of blocks or not.
TEST(GfxCodec, JPEGEncodedInStripsDecodesLikeAWholeEncode) {
    for (const auto& [w, h] : {std::pair{1200, 1100}, std::pair{1024, 4096}}) {
        Bitmap b = Bitmap::uninitialized(w, h, PixelLayout::bgra8Premultiplied);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> grain(-30, 30);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = b.row(y) + x * 4;
                p[0] = std::uint8_t(std::clamp(x * 255 / w + grain(rng), 0, 255));
                p[1] = std::uint8_t(std::clamp(y * 255 / h + grain(rng), 0, 255));
                p[2] = std::uint8_t((x * y) & 0xff);
                p[3] = 255;
            }
        b.setOpaque(true);
        const std::vector<std::uint8_t> whole = storedJPEG(b, {.quality = 90});

        auto ours = encodeJPEG(Image(b), 0.9);
        ASSERT_TRUE(ours);
        auto fromOurs = decodeJPEG(*ours);
        auto fromWhole = decodeJPEG(whole);
        ASSERT_TRUE(fromOurs) << fromOurs.error().message;
        ASSERT_TRUE(fromWhole);
        ASSERT_EQ(fromOurs->pixelWidth(), w);
        ASSERT_EQ(fromOurs->pixelHeight(), h);
        EXPECT_TRUE(std::equal(fromOurs->bitmap().bytes().begin(), fromOurs->bitmap().bytes().end(),
                               fromWhole->bitmap().bytes().begin()))
            << w << "x" << h;
        // Its restart markers let it decode in strips at once, at a reduced scale and
        // resampled as it decodes too: the same pixels.
        const DecodeOptions half{.minimumPixelSize = Size{w / 2.0, h / 2.0}};
        auto sameAs = [](const std::expected<Image, CodecError>& a, const std::expected<Image, CodecError>& b) {
            return a && b && a->pixelWidth() == b->pixelWidth() && a->pixelHeight() == b->pixelHeight() &&
                   std::ranges::equal(a->bitmap().bytes(), b->bitmap().bytes());
        };
        EXPECT_TRUE(sameAs(decodeJPEG(*ours, half), decodeJPEG(whole, half))) << w << "x" << h << " at half";
        EXPECT_TRUE(sameAs(decodeJPEGUprightResampled(*ours, w / 3, h / 3, half),
                           decodeJPEGUprightResampled(whole, w / 3, h / 3, half)))
            << w << "x" << h << " resampled";
    }
}

// A YCbCr JPEG resampled in its own planes (chroma at its stored size, written at 4:2:0)
// gives the picture of decoding to RGBA, resampling and encoding: each subsampling read,
// each orientation, output sizes that end in partial blocks, a reduced-scale decode (whose
// chroma comes out at the luma's size), a picture large enough to be encoded in strips and
// pictures whose restart markers let them be decoded in strips.
TEST(GfxCodec, ResampledJPEGInItsPlanesLooksLikeTheRGBARoad) {
    struct Case {
        int w, h; // stored
        Storage storage;
        int uw, uh; // upright result
        std::optional<Size> minimum = std::nullopt;
    };
    const Case cases[] = {
        {640, 480, {.orientation = Orientation::right}, 300, 400},
        {640, 480, {}, 401, 301},
        {600, 400, {.h = 2, .v = 1, .orientation = Orientation::left}, 250, 375},
        {600, 400, {.h = 1, .v = 2, .orientation = Orientation::down}, 330, 221},
        {500, 360, {.h = 1, .v = 1, .orientation = Orientation::upMirrored}, 250, 181},
        {480, 640, {.h = 2, .v = 1, .orientation = Orientation::rightMirrored}, 303, 227},
        {480, 640, {.h = 1, .v = 1, .orientation = Orientation::leftMirrored}, 200, 150},
        {480, 640, {.orientation = Orientation::downMirrored}, 170, 227},
        {1600, 1200, {.orientation = Orientation::right}, 300, 400, Size{300, 400}}, // decoded at 2/8
        {2400, 1800, {}, 1601, 1203}, // encoded in strips
        // Restarts: decoded in strips on the image threads, also at a reduced scale.
        {1200, 1000, {.orientation = Orientation::rightMirrored, .restarts = true}, 501, 601},
        {1600, 1200, {.orientation = Orientation::left, .restarts = true}, 300, 400, Size{300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.storage.h) + "x" +
                     std::to_string(c.storage.v) + " orientation " + std::to_string(exifValue(c.storage.orientation)) +
                     " -> " + std::to_string(c.uw) + "x" + std::to_string(c.uh));
        const auto data = storedJPEG(waves(c.w, c.h), c.storage);
        const DecodeOptions options{.minimumPixelSize = c.minimum};
        const auto planar = resampledJPEG(data, c.uw, c.uh, 0.9, options);
        ASSERT_TRUE(planar) << planar.error().message;
        const auto rgba = throughRGBA(data, c.uw, c.uh, options);
        ASSERT_TRUE(rgba);
        EXPECT_NE(*planar, *rgba); // not the RGBA road itself
        // 45 to 48 dB; a chroma plane half a sample off or stretched by one falls to about 40.
        EXPECT_GT(psnrBetween(*planar, *rgba), 44.0);
    }
}

// Without restarts the planes are decoded in order into rings of rows that the resamplers
// free as they go, with restarts whole on the image threads: the same pixels either way, for
// reductions small and large (a large one reads many rows for each output row), each
// subsampling and orientation.
TEST(GfxCodec, ResampledJPEGDecodedInOrderMatchesTheStripDecode) {
    struct Case {
        Storage storage;
        int uw, uh;
        std::optional<Size> minimum = std::nullopt;
    };
    const Case cases[] = {
        {{.orientation = Orientation::right}, 1000, 1333},
        {{.orientation = Orientation::right}, 600, 800, Size{600, 800}},        // decoded at 4/8
        {{.orientation = Orientation::left}, 45, 60, Size{45, 60}},             // 1/8, then a third
        {{.h = 1, .v = 1, .orientation = Orientation::down}, 1111, 833},
        {{.h = 2, .v = 1, .orientation = Orientation::upMirrored}, 300, 225},
        {{.h = 1, .v = 2, .orientation = Orientation::leftMirrored}, 451, 601},
    };
    const Bitmap picture = waves(1600, 1200);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storage.h) + "x" + std::to_string(c.storage.v) + " orientation " +
                     std::to_string(exifValue(c.storage.orientation)) + " -> " + std::to_string(c.uw) + "x" +
                     std::to_string(c.uh));
        Storage withRestarts = c.storage;
        withRestarts.restarts = true;
        const DecodeOptions options{.minimumPixelSize = c.minimum};
        const auto inOrder = resampledJPEG(storedJPEG(picture, c.storage), c.uw, c.uh, 0.9, options);
        const auto inStrips = resampledJPEG(storedJPEG(picture, withRestarts), c.uw, c.uh, 0.9, options);
        ASSERT_TRUE(inOrder) << inOrder.error().message;
        ASSERT_TRUE(inStrips) << inStrips.error().message;
        EXPECT_TRUE(*inOrder == *inStrips) << "the pictures differ";
    }
}

// JPEGs whose planes this road does not take go through RGBA, byte for byte; failures are
// reported whichever road the JPEG would take.
TEST(GfxCodec, ResampledJPEGTakesTheRGBARoadForOtherJPEGs) {
    const Bitmap picture = waves(320, 240);
    const Storage others[] = {
        {.progressive = true, .orientation = Orientation::right},
        {.space = JCS_GRAYSCALE},
        {.space = JCS_CMYK, .orientation = Orientation::left},
        {.h = 4, .v = 1},      // 4:1:1
        {.h = 2, .chromaH = 2}, // chroma planes of different sizes
    };
    for (const Storage& storage : others) {
        SCOPED_TRACE("space " + std::to_string(int(storage.space)) + " " + std::to_string(storage.h) + "x" +
                     std::to_string(storage.v) + (storage.progressive ? " progressive" : ""));
        const auto data = storedJPEG(picture, storage);
        const auto got = resampledJPEG(data, 150, 110, 0.9);
        ASSERT_TRUE(got) << got.error().message;
        const auto rgba = throughRGBA(data, 150, 110);
        ASSERT_TRUE(rgba);
        EXPECT_EQ(*got, *rgba);
    }

    auto data = storedJPEG(picture, {});
    EXPECT_EQ(resampledJPEG(data, 0, 100, 0.9).error().code, CodecError::Code::unsupported);
    auto cut = data;
    cut.resize(cut.size() / 2);
    auto truncated = resampledJPEG(cut, 150, 110, 0.9);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().code, CodecError::Code::truncated);
    auto corrupt = data;
    for (std::size_t i = 2; i + 4 < corrupt.size(); ++i)
        if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xC0) {
            corrupt[i + 4] = 3; // three bits a sample
            break;
        }
    auto refused = resampledJPEG(corrupt, 150, 110, 0.9);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, CodecError::Code::corrupt);
    EXPECT_FALSE(resampledJPEG(std::vector<std::uint8_t>{0xFF, 0xD8}, 150, 110, 0.9));
}

// On a machine (or a processor set) of one processor the image threads are the caller's
// alone: work handed to them runs when waited for, and nothing may wait on it first.
TEST(GfxCodec, ResampledJPEGsFinishWithOneUsableProcessor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(3);
            ::alarm(20); // a deadlock ends the child instead of the run
            if (detail::workerCount() != 1) std::_Exit(4);
            // Tall enough, and reduced little enough, for rows to queue up past what is held.
            const Bitmap picture = waves(160, 2400);
            for (const Storage& storage :
                 {Storage{.progressive = true}, Storage{}, Storage{.restarts = true}}) {
                const auto got = resampledJPEG(storedJPEG(picture, storage), 150, 2250, 0.9);
                if (!got || got->empty()) std::_Exit(2);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Planes resample on image threads that follow the decoder; with every image thread
// running a decode of its own none is left free to follow, and each must still finish.
TEST(GfxCodec, ResampledJPEGsOnEveryImageThreadAtOnceAllFinish) {
    const auto data = storedJPEG(waves(400, 300), {.orientation = Orientation::right});
    const auto expected = resampledJPEG(data, 120, 160, 0.9);
    ASSERT_TRUE(expected);
    const int decodes = 2 * detail::workerCount();
    std::vector<int> same(decodes, 0);
    auto run = std::async(std::launch::async, [&] {
        detail::runChunks(decodes, [&](int k) {
            const auto got = resampledJPEG(data, 120, 160, 0.9);
            same[k] = got && *got == *expected;
        });
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the decodes did not finish: deadlocked";
        std::quick_exit(1);
    }
    EXPECT_EQ(std::count(same.begin(), same.end(), 1), decodes);
}

TEST(GfxCodec, PNGAndLosslessWebPRoundTripExactly) {
    for (bool alpha : {false, true}) {
        Image source = sample(33, 17, alpha);
        auto png = encodePNG(source);
        ASSERT_TRUE(png);
        auto fromPng = decodePNG(*png);
        ASSERT_TRUE(fromPng);
        EXPECT_EQ(fromPng->hasAlpha(), alpha);
        EXPECT_EQ(meanAbsDifference(fromPng->bitmap(), source.bitmap()), 0) << "PNG alpha " << alpha;

        auto webp = encodeWebP(source, 1, true);
        ASSERT_TRUE(webp);
        auto fromWebp = decodeWebP(*webp);
        ASSERT_TRUE(fromWebp) << fromWebp.error().message;
        EXPECT_EQ(meanAbsDifference(fromWebp->bitmap(), source.bitmap()), 0) << "WebP alpha " << alpha;
    }
}

TEST(GfxCodec, LossyWebPStaysClose) {
    Image source = sample(64, 64, false);
    auto webp = encodeWebP(source, 0.9, false);
    ASSERT_TRUE(webp);
    auto decoded = decodeImage(*webp);
    ASSERT_TRUE(decoded);
    EXPECT_LT(meanAbsDifference(decoded->bitmap(), source.bitmap()), 3.0);
}

TEST(GfxCodec, PNGFixtureAndGreyImages) {
    auto cat = loadImage(kFixtures / "chelsea.png");
    ASSERT_TRUE(cat) << cat.error().message;
    EXPECT_EQ(cat->pixelWidth(), 451);
    EXPECT_EQ(cat->pixelHeight(), 300);
    Bitmap grey(5, 3, PixelLayout::grey8);
    grey.data()[7] = 200;
    auto png = encodePNG(Image(grey));
    auto back = decodePNG(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bitmap().layout(), PixelLayout::grey8);
    EXPECT_EQ(back->bitmap(), grey);
}

TEST(GfxCodec, SixteenBitAndPalettePNGDecode) {
    auto sixteen = loadImage(kFixtures / "rgb16.png");
    ASSERT_TRUE(sixteen) << sixteen.error().message;
    EXPECT_EQ(sixteen->bitmap().colorAt(0, 0)->rgbValue(), 0xFF0000u);
    auto palette = loadImage(kFixtures / "palette.png");
    ASSERT_TRUE(palette) << palette.error().message;
    EXPECT_EQ(palette->bitmap().colorAt(1, 0)->rgbValue(), 0x00FF00u);
}

TEST(GfxCodec, NotAnImageCorruptAndTruncatedFail) {
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    auto notImage = decodeImage(text);
    ASSERT_FALSE(notImage);
    EXPECT_EQ(notImage.error().code, CodecError::Code::notAnImage);
    EXPECT_FALSE(decodeImage({}));

    Image source = sample(64, 64, true);
    const std::vector<std::uint8_t> files[] = {*encodeJPEG(source, 0.8), *encodePNG(source),
                                               *encodeWebP(source, 0.8, false), *encodeWebP(source, 1, true)};
    for (const auto& file : files) {
        const auto kind = *detectFormat(file);
        for (double keep : {0.1, 0.5, 0.9}) {
            std::vector<std::uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * keep));
            auto r = decodeImage(cut);
            ASSERT_FALSE(r) << int(kind) << " cut at " << keep;
            EXPECT_FALSE(r.error().message.empty());
        }
        // Garbage after a valid header.
        std::vector<std::uint8_t> corrupt = file;
        std::mt19937 rng(1);
        for (std::size_t i = 40; i < corrupt.size(); ++i) corrupt[i] = std::uint8_t(rng());
        auto r = decodeImage(corrupt);
        if (kind != ImageFormat::jpeg) {
            EXPECT_FALSE(r) << int(kind);   // JPEG may decode the noise, but must not crash
        }
        std::vector<std::uint8_t> headerOnly(file.begin(), file.begin() + 12);
        EXPECT_FALSE(decodeImage(headerOnly)) << int(kind);
    }
    EXPECT_EQ(loadImage("/nonexistent/x.png").error().code, CodecError::Code::io);
}

TEST(GfxCodec, HugeDimensionsAreRefusedNotAllocated) {
    auto jpeg = *encodeJPEG(sample(16, 16, false), 0.8);
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {   // start of frame: height and width follow
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;
            jpeg[i + 6] = jpeg[i + 8] = 0x60;           // 60000 × 60000
            break;
        }
    auto r = decodeJPEG(jpeg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, CodecError::Code::unsupported);
    EXPECT_EQ(readImageInfo(jpeg)->width, 60000);
}

// A small file whose header claims a huge picture is refused from the header,
// before a pixel is allocated or decoded.
TEST(GfxCodec, DecompressionBombsAreRefusedFromTheHeader) {
    Image source = sample(16, 16, false);
    const std::vector<std::uint8_t> files[] = {*encodeJPEG(source, 0.8), *encodePNG(source),
                                               *encodeWebP(source, 1, true)};
    for (const auto& file : files) {
        const auto kind = int(*detectFormat(file));
        auto bomb = gfx::testing::claimingSize(file, 16384, 16384);
        auto info = readImageInfo(bomb);
        ASSERT_TRUE(info) << kind;
        EXPECT_EQ(info->width, 16384) << kind;
        EXPECT_EQ(info->height, 16384) << kind;
        for (const auto& options : {DecodeOptions{}, DecodeOptions{Size{64, 64}}}) {
            auto r = decodeImage(bomb, options);
            ASSERT_FALSE(r) << kind;
            EXPECT_EQ(r.error().code, CodecError::Code::unsupported) << kind << ": " << r.error().message;
        }
        // Just past the limit in one row.
        auto wide = gfx::testing::claimingSize(file, 16384, kMaxImagePixels / 16384 + 1);
        EXPECT_EQ(decodeImage(wide).error().code, CodecError::Code::unsupported) << kind;
    }
}
