// JPEG through libjpeg-turbo. libjpeg reports fatal errors through a
// callback that must not return; it longjmps back to the decode call.
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h> // the inverse DCT's methods, to run them on the image threads

#include "CodecInternal.hpp"
#include "core/Memory.hpp"
#include "Parallel.hpp"
#include "RowResampler.hpp"
#include "gfx/ImageOps.hpp"

namespace gfx {

namespace {

using detail::fail;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // libjpeg pads a cut-short file with grey and only warns; treat it as a failure.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void installErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.message[0] = 0;
    err.truncated = false;
}

std::uint16_t read16(const std::uint8_t* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
std::uint32_t read32(const std::uint8_t* p, bool big) {
    return big ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
               : (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// The orientation tag of an APP1 "Exif" payload; up when absent or malformed.
Orientation exifOrientation(const std::uint8_t* data, std::size_t size) {
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return Orientation::up;
    const std::uint8_t* tiff = data + 6;
    std::size_t n = size - 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
    else return Orientation::up;
    if (read16(tiff + 2, big) != 42) return Orientation::up;
    std::uint32_t ifd = read32(tiff + 4, big);
    if (ifd > n || n - ifd < 2) return Orientation::up;
    unsigned count = read16(tiff + ifd, big);
    for (unsigned i = 0; i < count; ++i) {
        std::size_t at = ifd + 2 + std::size_t(i) * 12;
        if (at + 12 > n) break;
        if (read16(tiff + at, big) == 0x0112 && read16(tiff + at + 2, big) == 3) {
            if (auto o = orientationFromExif(read16(tiff + at + 8, big))) return *o;
            return Orientation::up;
        }
    }
    return Orientation::up;
}

Orientation markerOrientation(j_decompress_ptr cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            Orientation o = exifOrientation(m->data, m->data_length);
            if (o != Orientation::up) return o;
        }
    return Orientation::up;
}

// The smallest n/8 whose output still covers the minimum size, n in 1, 2, 4, 8: the other
// scales take libjpeg-turbo's scalar IDCT, slower than a full-size decode.
unsigned scaleNumerator(unsigned w, unsigned h, double minW, double minH) {
    for (unsigned n = 1; n < 8; n *= 2) {
        double sw = std::ceil(w * n / 8.0), sh = std::ceil(h * n / 8.0);
        if (sw >= minW && sh >= minH) return n;
    }
    return 8;
}

void convertCMYK(const std::uint8_t* src, std::uint8_t* dst, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x, src += 4, dst += 4) {
        unsigned c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) { c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k; }
        dst[2] = static_cast<std::uint8_t>(c * k / 255);
        dst[1] = static_cast<std::uint8_t>(m * k / 255);
        dst[0] = static_cast<std::uint8_t>(y * k / 255);
        dst[3] = 255;
    }
}

// Starts a decompress of `data` and reads its header, keeping the EXIF segments; libjpeg's
// errors jump to the caller's handler.
int readHeader(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> data) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&cinfo, TRUE);
}

}  // namespace

namespace detail {

std::expected<ImageInfo, CodecError> jpegInfo(std::span<const std::uint8_t> data) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    installErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::corrupt, std::string("JPEG: ") + err.message);
    }
    if (readHeader(cinfo, data) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::truncated, "JPEG: no image");
    }
    ImageInfo info{ImageFormat::jpeg, int(cinfo.image_width), int(cinfo.image_height), markerOrientation(&cinfo), false};
    jpeg_destroy_decompress(&cinfo);
    return info;
}

}  // namespace detail

namespace {

// Starts a decompress of a strip at scale n/8 and reads its header; libjpeg's errors jump to
// the caller's handler.
void openStrip(jpeg_decompress_struct& cinfo, const std::vector<std::uint8_t>& strip, unsigned scaleNum) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, strip.data(), static_cast<unsigned long>(strip.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = scaleNum;
    cinfo.scale_denom = 8;
}

// Reads a started raw decompress to its end, the rows of plane c of its MCU row m going to
// planeRow(c, (first + m) × rowsPerCall[c] + i), with beforeRow(m) before it is read and
// afterRow(m) after; false when the data ended early. Whole MCU rows: the count passes the
// height where the last is partly beyond it.
template <class PlaneRow, class BeforeRow, class AfterRow>
bool readRawRows(jpeg_decompress_struct& cinfo, const ErrorManager& err, int first, const int* rowsPerCall,
                 const PlaneRow& planeRow, const BeforeRow& beforeRow, const AfterRow& afterRow) {
    const unsigned lines = unsigned(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    for (int row = 0; cinfo.output_scanline < cinfo.output_height; ++row) {
        beforeRow(row);
        JSAMPROW rows[3][2 * DCTSIZE];
        JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < rowsPerCall[c]; ++i) rows[c][i] = planeRow(c, (first + row) * rowsPerCall[c] + i);
        jpeg_read_raw_data(&cinfo, arrays, lines);
        if (err.truncated) return false;
        afterRow(row);
    }
    return true;
}

// A baseline JPEG whose restart intervals each hold whole rows of MCUs (as cameras and our
// own encoder write them) decodes as strips on the image threads at once: each strip is
// the headers, with the height cut to the strip, and the strip's intervals, their restart
// markers numbered from the first. A strip also decodes the MCU row on each side of it and
// drops their pixels, so that chroma is upsampled across strip edges as in one decode: the
// pixels are those of the whole decode.
class StripDecoder {
public:
    // Nothing when the picture does not split (one scan with aligned restarts, large enough).
    static std::optional<StripDecoder> make(std::span<const std::uint8_t> data, const jpeg_decompress_struct& cinfo,
                                            std::size_t scanStart) {
        const int workers = detail::workerCount();
        if (workers < 2 || cinfo.progressive_mode || cinfo.restart_interval == 0 ||
            cinfo.comps_in_scan != cinfo.num_components ||
            std::size_t(cinfo.image_width) * cinfo.image_height < 1'000'000)
            return std::nullopt;
        StripDecoder d;
        d.mcuHeight = cinfo.max_v_samp_factor * DCTSIZE;
        const unsigned mcuWidth = cinfo.max_h_samp_factor * DCTSIZE;
        const unsigned mcusPerRow = (cinfo.image_width + mcuWidth - 1) / mcuWidth;
        d.imageHeight = int(cinfo.image_height);
        d.mcuRows = (d.imageHeight + d.mcuHeight - 1) / d.mcuHeight;
        if (cinfo.restart_interval % mcusPerRow != 0) return std::nullopt;
        d.rowsPerInterval = int(cinfo.restart_interval / mcusPerRow);
        // Where each interval's data starts, and where the scan ends.
        d.intervalStart.push_back(scanStart);
        std::size_t end = 0;
        for (std::size_t i = scanStart; i + 1 < data.size(); ++i) {
            if (data[i] != 0xFF || data[i + 1] == 0x00 || data[i + 1] == 0xFF) continue;
            if (data[i + 1] < 0xD0 || data[i + 1] > 0xD7) {
                end = i;
                break;
            }
            d.restartAt.push_back(i);
            d.intervalStart.push_back(i + 2);
            ++i;
        }
        const int intervals = (d.mcuRows + d.rowsPerInterval - 1) / d.rowsPerInterval;
        if (end == 0 || int(d.intervalStart.size()) != intervals) return std::nullopt;
        d.restartAt.push_back(end);
        // The headers up to the scan, with where the frame's height is.
        d.header.assign(data.begin(), data.begin() + std::ptrdiff_t(scanStart));
        for (std::size_t i = 2; i + 8 < d.header.size();) {
            if (d.header[i] != 0xFF) return std::nullopt;
            const std::uint8_t code = d.header[i + 1];
            if (code == 0xC0 || code == 0xC1) {
                d.heightAt = i + 5;
                break;
            }
            i += 2 + (std::size_t(d.header[i + 2]) << 8 | d.header[i + 3]);
        }
        if (d.heightAt == 0) return std::nullopt;
        // Strips of whole intervals, one a thread, each worth the two rows it adds.
        const int strips = std::min(workers, intervals / std::max(1, 8 / d.rowsPerInterval));
        if (strips < 2) return std::nullopt;
        for (int k = 0; k <= strips; ++k) d.firstInterval.push_back(intervals * k / strips);
        d.data = data;
        return d;
    }

    int strips() const { return int(firstInterval.size()) - 1; }
    // Strip k's first stored row (past the last strip: the height).
    int firstRow(int k) const { return std::min(imageHeight, firstInterval[k] * rowsPerInterval * mcuHeight); }

    // Strip k's rows at scale n/8: [outputRow(k, n), outputRow(k + 1, n)).
    static int scaled(long storedRow, unsigned scaleNum) { return int((storedRow * long(scaleNum) + 7) / 8); }
    int outputRow(int k, unsigned scaleNum) const { return scaled(firstRow(k), scaleNum); }

    // Decodes strip k as BGRA at scale n/8 into `rows(outputRow)` of a picture of the size
    // given. False when libjpeg failed or the strip did not come out as it should.
    template <class Rows>
    bool decode(int k, unsigned outputWidth, int outputHeight, unsigned scaleNum, const Rows& rows) const {
        // One interval more on each side where there is one, for the upsampling's context.
        const int i0 = std::max(0, firstInterval[k] - 1);
        const int i1 = std::min(int(intervalStart.size()), firstInterval[k + 1] + 1);
        unsigned storedRows = 0;
        const std::vector<std::uint8_t> strip = intervals(i0, i1, storedRows);
        return decodeStrip(strip, k, i0, storedRows, outputWidth, outputHeight, scaleNum, rows);
    }

    // Strip k's MCU rows read raw at scale n/8, row i of plane c of MCU row m going to
    // planeRow(c, m × rowsPerCall[c] + i). Raw samples need nothing of the rows around them,
    // so no margin is decoded. False when libjpeg failed or the strip did not come out whole.
    template <class PlaneRow>
    bool decodeRaw(int k, unsigned scaleNum, const int* rowsPerCall, const PlaneRow& planeRow) const {
        const int i0 = firstInterval[k], i1 = firstInterval[k + 1];
        unsigned storedRows = 0;
        const std::vector<std::uint8_t> strip = intervals(i0, i1, storedRows);
        jpeg_decompress_struct cinfo;
        ErrorManager err;
        installErrors(err);
        cinfo.err = &err.pub;
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        openStrip(cinfo, strip, scaleNum);
        cinfo.raw_data_out = TRUE;
        jpeg_start_decompress(&cinfo);
        const bool whole = readRawRows(cinfo, err, i0 * rowsPerInterval, rowsPerCall, planeRow, [](int) {}, [](int) {});
        if (whole) jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return whole;
    }

    // Where strip k's MCU rows start (past the last strip: their count).
    int firstMcuRow(int k) const { return std::min(mcuRows, firstInterval[k] * rowsPerInterval); }

private:
    // A JPEG of intervals [i0, i1): the headers with the height cut to theirs, their data
    // with restart markers numbered from the first.
    std::vector<std::uint8_t> intervals(int i0, int i1, unsigned& storedRows) const {
        std::vector<std::uint8_t> strip = header;
        storedRows =
            unsigned(std::min(imageHeight, i1 * rowsPerInterval * mcuHeight) - i0 * rowsPerInterval * mcuHeight);
        strip[heightAt] = std::uint8_t(storedRows >> 8);
        strip[heightAt + 1] = std::uint8_t(storedRows);
        for (int i = i0; i < i1; ++i) {
            strip.insert(strip.end(), data.begin() + std::ptrdiff_t(intervalStart[i]),
                         data.begin() + std::ptrdiff_t(restartAt[i]));
            if (i + 1 < i1) {
                strip.push_back(0xFF);
                strip.push_back(std::uint8_t(0xD0 + (i - i0) % 8));
            }
        }
        strip.push_back(0xFF);
        strip.push_back(0xD9);
        return strip;
    }

    template <class Rows>
    bool decodeStrip(const std::vector<std::uint8_t>& strip, int k, int i0, unsigned storedRows, unsigned outputWidth,
                     int outputHeight, unsigned scaleNum, const Rows& rows) const {
        jpeg_decompress_struct cinfo;
        ErrorManager err;
        installErrors(err);
        cinfo.err = &err.pub;
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        openStrip(cinfo, strip, scaleNum);
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        // Output rows of this strip's own stored rows, the margin's dropped.
        const int base = scaled(long(i0) * rowsPerInterval * mcuHeight, scaleNum);
        const int from = outputRow(k, scaleNum) - base, to = outputRow(k + 1, scaleNum) - base;
        const bool fits = cinfo.output_width == outputWidth &&
                          int(cinfo.output_height) == scaled(long(storedRows), scaleNum) && base + to <= outputHeight;
        std::vector<std::uint8_t> dropped(fits ? std::size_t(cinfo.output_width) * 4 : 0);
        while (fits && cinfo.output_scanline < cinfo.output_height && !err.truncated) {
            const int row = int(cinfo.output_scanline);
            JSAMPROW target = row >= from && row < to ? rows(base + row) : dropped.data();
            jpeg_read_scanlines(&cinfo, &target, 1);
        }
        const bool whole = fits && !err.truncated && cinfo.output_scanline == cinfo.output_height;
        if (whole) jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return whole;
    }

    std::span<const std::uint8_t> data;
    std::vector<std::uint8_t> header;
    std::size_t heightAt = 0;
    std::vector<std::size_t> intervalStart, restartAt; // restartAt[i]: where interval i's data ends
    std::vector<int> firstInterval;                    // strip k: intervals [firstInterval[k], firstInterval[k + 1])
    int imageHeight = 0, mcuHeight = 8, mcuRows = 0, rowsPerInterval = 1;
};

// Where decoded rows go. `start` learns the output size and orientation before any row;
// `rows(first)` gives room for rows first, first + 1, ... (at least `chunk` of them, or up
// to the end), `rowBytes` apart; `decoded(first, count)` says they are filled.
struct RowSink {
    virtual ~RowSink() = default;
    virtual void start(int width, int height, Orientation orientation) = 0;
    virtual std::uint8_t* rows(int first) = 0;
    virtual std::size_t rowBytes() const = 0;
    virtual void decoded(int first, int count) = 0;
    // Strips decoded at once write anywhere in a whole picture, made on the first call;
    // stripDone(first, count) says rows [first, first + count) are final, in order.
    virtual std::uint8_t* rowAt(int row) = 0;
    virtual void stripDone(int first, int count) = 0;
};

// The reduced scale `options` allow, set before the output size is worked out.
void chooseScale(jpeg_decompress_struct& cinfo, const DecodeOptions& options, Orientation orientation) {
    if (!options.minimumPixelSize) return;
    double mw = options.minimumPixelSize->width, mh = options.minimumPixelSize->height;
    if (swapsSides(orientation)) std::swap(mw, mh);
    cinfo.scale_num = scaleNumerator(cinfo.image_width, cinfo.image_height, mw, mh);
    cinfo.scale_denom = 8;
}

std::unexpected<CodecError> decodeFailure(const ErrorManager& err) {
    const bool early = err.truncated || std::strstr(err.message, "end of") != nullptr;
    return fail(early ? CodecError::Code::truncated : CodecError::Code::corrupt, std::string("JPEG: ") + err.message);
}

// Every strip decoded on the image threads, each handed on in order as soon as it and those
// before it are done; false when one failed.
bool decodeInStrips(const StripDecoder& strips, unsigned width, int height, unsigned scaleNum, Orientation orientation,
                    RowSink& sink) {
    sink.start(int(width), height, orientation);
    sink.rowAt(0); // the whole picture made here, not on the threads
    const int count = strips.strips();
    std::vector<char> done(std::size_t(count), 0);
    std::vector<std::unique_ptr<detail::Task>> tasks;
    for (int k = 0; k < count; ++k)
        tasks.push_back(detail::runAsync([&, k] {
            done[std::size_t(k)] = strips.decode(k, width, height, scaleNum, [&](int row) { return sink.rowAt(row); });
        }));
    bool ok = true;
    for (int k = 0; k < count; ++k) {
        tasks[std::size_t(k)]->wait();
        ok = ok && done[std::size_t(k)];
        const int first = strips.outputRow(k, scaleNum);
        if (ok) sink.stripDone(first, strips.outputRow(k + 1, scaleNum) - first);
    }
    return ok;
}

std::expected<void, CodecError> decodeJPEGRows(std::span<const std::uint8_t> data, const DecodeOptions& options,
                                               RowSink& sink, bool inStrips = true) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    installErrors(err);
    cinfo.err = &err.pub;
    std::vector<std::uint8_t> scratch;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return decodeFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    if (data.size() < 3) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::truncated, "JPEG: no data");
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Scaled decoding still reads every stored pixel: the stored size counts.
    if (detail::tooLarge(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::unsupported, "JPEG: image too large");
    }
    const Orientation orientation = markerOrientation(&cinfo);

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    chooseScale(cinfo, options, orientation);
    jpeg_calc_output_dimensions(&cinfo);
    if (detail::tooLarge(cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::unsupported, "JPEG: image too large");
    }
    if (!cmyk && inStrips) {
        const std::size_t scanStart = data.size() - cinfo.src->bytes_in_buffer;
        if (auto strips = StripDecoder::make(data, cinfo, scanStart)) {
            const unsigned width = cinfo.output_width, scaleNum = cinfo.scale_num * 8 / cinfo.scale_denom;
            const int height = int(cinfo.output_height);
            jpeg_destroy_decompress(&cinfo);
            if (decodeInStrips(*strips, width, height, scaleNum, orientation, sink)) return {};
            // A strip that failed: the whole decode says why.
            return decodeJPEGRows(data, options, sink, false);
        }
    }
    jpeg_start_decompress(&cinfo);
    sink.start(int(cinfo.output_width), int(cinfo.output_height), orientation);
    if (cmyk) scratch.resize(std::size_t(cinfo.output_width) * 4);
    // An Adobe APP14 marker means the CMYK values are stored inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    const std::size_t stride = sink.rowBytes();
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[8];
        const unsigned first = cinfo.output_scanline;
        std::uint8_t* room = sink.rows(int(first));
        unsigned n = 1;
        if (cmyk) {
            rows[0] = scratch.data();
            jpeg_read_scanlines(&cinfo, rows, 1);
            convertCMYK(scratch.data(), room, cinfo.output_width, inverted);
        } else {
            n = std::min(8u, cinfo.output_height - first);
            for (unsigned i = 0; i < n; ++i) rows[i] = room + stride * i;
            n = jpeg_read_scanlines(&cinfo, rows, n);
        }
        if (err.truncated) break;
        sink.decoded(int(first), int(n));
    }
    if (err.truncated) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::truncated, "JPEG: the data ends early");
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {};
}

// The whole picture, as stored.
struct BitmapSink final : RowSink {
    Bitmap bitmap;
    Orientation orientation = Orientation::up;
    void start(int width, int height, Orientation o) override {
        bitmap = Bitmap::uninitialized(width, height, PixelLayout::bgra8Premultiplied);
        orientation = o;
    }
    std::uint8_t* rows(int first) override { return bitmap.row(first); }
    std::size_t rowBytes() const override { return bitmap.rowBytes(); }
    void decoded(int, int) override {}
    std::uint8_t* rowAt(int row) override { return bitmap.row(row); }
    void stripDone(int, int) override {}
};

// Rows resampled across as they come, a band at a time, decoded into one band while the
// resampler reads the ones before; the whole picture when the resample would not go across
// first.
struct ResamplingSink final : RowSink {
    static constexpr int kBand = 32;
    static constexpr int kBands = detail::RowResampler::kHeldBatches + 1;
    int pixelWidth, pixelHeight;
    BitmapSink whole;
    std::unique_ptr<std::uint8_t[]> bands[kBands]; // not cleared: every row is decoded before it is read
    Bitmap held;                                     // strips decoded at once go here whole
    std::unique_ptr<detail::RowResampler> resampler; // after the bands: it reads them until it goes
    std::size_t stride = 0;
    int bandFirst = 0, filled = 0, width = 0, height = 0, current = 0;
    Orientation orientation = Orientation::up;

    ResamplingSink(int w, int h) : pixelWidth(w), pixelHeight(h) {}
    void start(int w, int h, Orientation o) override {
        orientation = o;
        width = w;
        height = h;
        resampler = detail::RowResampler::make(w, h, PixelLayout::bgra8Premultiplied, o, pixelWidth, pixelHeight);
        if (!resampler) return whole.start(w, h, o);
        stride = std::size_t(w) * 4;
        // Room for a band and for the up to eight rows one read may add past it.
        for (auto& band : bands) band = std::make_unique_for_overwrite<std::uint8_t[]>(stride * (kBand + 8));
    }
    std::uint8_t* rows(int first) override {
        return resampler ? bands[current].get() + stride * std::size_t(first - bandFirst) : whole.rows(first);
    }
    std::size_t rowBytes() const override { return resampler ? stride : whole.rowBytes(); }
    void decoded(int first, int count) override {
        if (!resampler) return;
        filled = first + count - bandFirst;
        if (filled >= kBand || first + count >= height) flush();
    }
    std::uint8_t* rowAt(int row) override {
        if (!resampler) return whole.rowAt(row);
        if (held.empty()) held = Bitmap::uninitialized(width, height, PixelLayout::bgra8Premultiplied);
        return held.row(row);
    }
    void stripDone(int first, int count) override {
        if (resampler) resampler->addRows(held.row(first), held.rowBytes(), count);
    }
    void flush() {
        if (filled > 0) {
            resampler->addRows(bands[current].get(), stride, filled);
            current = (current + 1) % kBands;
        }
        bandFirst += filled;
        filled = 0;
    }
};

}  // namespace

std::expected<Image, CodecError> decodeJPEG(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    BitmapSink sink;
    if (auto done = decodeJPEGRows(data, options, sink); !done) return std::unexpected(done.error());
    sink.bitmap.setOpaque(true);
    return Image(std::move(sink.bitmap), options.scale, sink.orientation);
}

std::expected<Image, CodecError> decodeJPEGUprightResampled(std::span<const std::uint8_t> data, int pixelWidth,
                                                            int pixelHeight, const DecodeOptions& options) {
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return fail(CodecError::Code::unsupported, "JPEG: no size to resample to");
    ResamplingSink sink(pixelWidth, pixelHeight);
    if (auto done = decodeJPEGRows(data, options, sink); !done) return std::unexpected(done.error());
    if (!sink.resampler) {
        sink.whole.bitmap.setOpaque(true);
        return uprightResampled(Image(std::move(sink.whole.bitmap), options.scale, sink.orientation), pixelWidth,
                                pixelHeight);
    }
    sink.flush();
    return Image(sink.resampler->finish(true), options.scale, Orientation::up);
}

namespace {

struct CompressSettings {
    int quality;              // 1 to 100
    bool grey = false;        // one-byte rows; else four-byte BGRA
    bool asStrip = false;     // fixed tables and a restart marker after each row of MCUs, so strips join
    std::span<const std::uint8_t> exif = {};  // an APP1 segment's body when not empty
};

// What an encode reads: a bitmap's rows, or the Y, Cb and Cr planes of a 4:2:0 picture
// (the chroma planes half the size, rounded up).
struct EncodeSource {
    const Bitmap* bitmap = nullptr;
    std::array<const Bitmap*, 3> planes = {};
    int width() const { return bitmap ? bitmap->width() : planes[0]->width(); }
    int height() const { return bitmap ? bitmap->height() : planes[0]->height(); }
};

// Hands libjpeg rows [y0, y1) of the planes an MCU row at a time, each plane's rows widened
// to whole blocks and the picture's last row repeated below it, as libjpeg pads its own input.
void writePlanes(jpeg_compress_struct& cinfo, const EncodeSource& source, int y0) {
    constexpr int kLumaRows = 2 * DCTSIZE;
    std::vector<std::uint8_t> padded[3];
    JSAMPROW rows[3][kLumaRows];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int c = 0; c < 3; ++c) {
            const Bitmap& plane = *source.planes[std::size_t(c)];
            const int factor = c == 0 ? 1 : 2, count = kLumaRows / factor;
            const int first = (y0 + int(cinfo.next_scanline)) / factor, width = plane.width();
            const std::size_t blockWidth = std::size_t(cinfo.comp_info[c].width_in_blocks) * DCTSIZE;
            if (blockWidth > std::size_t(width) && padded[c].empty()) padded[c].resize(blockWidth * count);
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* row = plane.row(std::min(first + i, plane.height() - 1));
                if (padded[c].empty()) {
                    rows[c][i] = const_cast<JSAMPROW>(row);
                    continue;
                }
                std::uint8_t* wide = padded[c].data() + blockWidth * std::size_t(i);
                std::memcpy(wide, row, std::size_t(width));
                std::memset(wide + width, row[width - 1], blockWidth - std::size_t(width));
                rows[c][i] = wide;
            }
        }
        jpeg_write_raw_data(&cinfo, arrays, kLumaRows);
    }
}

// One JPEG of rows [y0, y1) of `source`; libjpeg's message on failure.
std::expected<std::vector<std::uint8_t>, std::string> compressRows(const EncodeSource& source, int y0, int y1,
                                                                   const CompressSettings& settings) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    installErrors(err);
    cinfo.err = &err.pub;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return std::unexpected(std::string(err.message));
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = unsigned(source.width());
    cinfo.image_height = unsigned(y1 - y0);
    const bool planar = source.bitmap == nullptr;
    cinfo.input_components = planar ? 3 : settings.grey ? 1 : 4;
    cinfo.in_color_space = planar ? JCS_YCbCr : settings.grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    jpeg_set_defaults(&cinfo); // YCbCr at 4:2:0
    cinfo.raw_data_in = planar;
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    if (settings.asStrip) {
        cinfo.optimize_coding = FALSE; // every strip with the same tables
        cinfo.restart_in_rows = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!settings.exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, settings.exif.data(), unsigned(settings.exif.size()));
    if (planar) writePlanes(cinfo, source, y0);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        unsigned n = std::min(16u, cinfo.image_height - cinfo.next_scanline);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(source.bitmap->row(y0 + int(cinfo.next_scanline + i)));
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> result(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return result;
}

// Where marker `code` starts in `data`, from `from`; npos when absent.
std::size_t findMarker(const std::vector<std::uint8_t>& data, std::uint8_t code, std::size_t from = 2) {
    for (std::size_t i = from; i + 3 < data.size();) {
        if (data[i] != 0xFF) return std::string::npos;
        if (data[i + 1] == code) return i;
        i += 2 + (std::size_t(data[i + 2]) << 8 | data[i + 3]);
    }
    return std::string::npos;
}

// A large picture encoded as strips of whole MCU rows on the pool, joined into one baseline
// JPEG: each strip's scan is cut after its header and the strips are joined by restart
// markers, numbered on across strips. Restarts reset what a scan carries from one row to
// the next, so the pixels decoded are those of encoding it whole. Nothing when it is not
// worth it or a strip failed.
std::optional<std::vector<std::uint8_t>> encodeInStrips(const EncodeSource& source, int quality) {
    constexpr int kMcuRows = 16; // 4:2:0
    const int height = source.height();
    const int strips = std::min(detail::workerCount(), height / (kMcuRows * 16));
    if (strips < 2 || (source.bitmap && source.bitmap->layout() != PixelLayout::bgra8Premultiplied) ||
        std::size_t(source.width()) * std::size_t(height) < 1'000'000)
        return std::nullopt;
    const int mcuRows = (height + kMcuRows - 1) / kMcuRows;
    std::vector<int> firstRow(strips + 1); // in MCU rows
    for (int k = 0; k <= strips; ++k) firstRow[k] = mcuRows * k / strips;
    std::vector<std::vector<std::uint8_t>> parts(strips);
    detail::runChunks(strips, [&](int k) {
        parts[k] = compressRows(source, firstRow[k] * kMcuRows, std::min(height, firstRow[k + 1] * kMcuRows),
                                {.quality = quality, .asStrip = true})
                       .value_or(std::vector<std::uint8_t>{});
    });
    std::size_t total = 2;
    for (const auto& part : parts) total += part.size() + 2;
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (int k = 0; k < strips; ++k) {
        const std::vector<std::uint8_t>& part = parts[k];
        const std::size_t sos = findMarker(part, 0xDA);
        if (sos == std::string::npos || part.size() < sos + 6 || part[part.size() - 2] != 0xFF ||
            part[part.size() - 1] != 0xD9)
            return std::nullopt;
        const std::size_t scan = sos + 2 + (std::size_t(part[sos + 2]) << 8 | part[sos + 3]);
        const std::size_t end = part.size() - 2;
        if (k == 0) {
            out.assign(part.begin(), part.begin() + std::ptrdiff_t(end));
            const std::size_t sof = findMarker(part, 0xC0);
            if (sof == std::string::npos) return std::nullopt;
            out[sof + 5] = std::uint8_t(height >> 8);
            out[sof + 6] = std::uint8_t(height);
            continue;
        }
        // The restart closing the strip before, then this strip's scan renumbered.
        out.push_back(0xFF);
        out.push_back(std::uint8_t(0xD0 + (firstRow[k] - 1) % 8));
        const std::size_t at = out.size();
        out.insert(out.end(), part.begin() + std::ptrdiff_t(scan), part.begin() + std::ptrdiff_t(end));
        std::uint8_t* const last = out.data() + out.size() - 1;
        for (auto* p = out.data() + at; p < last;) {
            p = static_cast<std::uint8_t*>(std::memchr(p, 0xFF, std::size_t(last - p)));
            if (!p) break;
            const bool restart = p[1] >= 0xD0 && p[1] <= 0xD7;
            if (restart) p[1] = std::uint8_t(0xD0 + (p[1] - 0xD0 + firstRow[k]) % 8);
            p += restart ? 2 : 1;
        }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

int qualityPercent(double quality) { return std::clamp(int(std::lround(quality * 100)), 1, 100); }

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encodeJPEG(const Image& image, double quality,
                                                                const JPEGEncodeOptions& options) {
    if (image.empty()) return fail(CodecError::Code::encodeFailed, "JPEG: empty image");
    Image source = options.writeOrientationTag ? image : upright(image);
    const Bitmap* bitmap = &source.bitmap();
    Bitmap convertedBitmap;
    const bool grey = bitmap->layout() == PixelLayout::grey8;
    if (!grey && bitmap->layout() != PixelLayout::bgra8Premultiplied) {
        convertedBitmap = bitmap->converted(PixelLayout::bgra8Premultiplied);
        bitmap = &convertedBitmap;
    }
    const bool tagged = options.writeOrientationTag && source.orientation() != Orientation::up;
    const int percent = qualityPercent(quality);
    if (!grey && !tagged)
        if (auto joined = encodeInStrips({.bitmap = bitmap}, percent))
            return std::move(*joined);
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,  // TIFF header
                                 0, 1,                                                 // one entry
                                 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(exifValue(source.orientation())), 0, 0,
                                 0, 0, 0, 0};                                          // no next IFD
    auto encoded = compressRows({.bitmap = bitmap}, 0, bitmap->height(),
                                {.quality = percent,
                                 .grey = grey,
                                 .exif = tagged ? std::span<const std::uint8_t>(exif) : std::span<const std::uint8_t>()});
    if (!encoded)
        return fail(CodecError::Code::encodeFailed, "JPEG: " + encoded.error());
    return std::move(*encoded);
}

namespace {

// A picture this road takes: one scan of Y, Cb and Cr, chroma at full size or half across,
// down or both. The rest (progressive, grey, CMYK, other subsamplings) goes through RGBA.
bool planarInput(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.num_components != 3 || cinfo.jpeg_color_space != JCS_YCbCr) return false;
    const jpeg_component_info* comp = cinfo.comp_info;
    for (int c = 1; c < 3; ++c)
        if (comp[c].h_samp_factor != 1 || comp[c].v_samp_factor != 1) return false;
    return comp[0].h_samp_factor <= 2 && comp[0].v_samp_factor <= 2;
}

using Planes = std::array<Bitmap, 3>;

// libjpeg calls a component's inverse DCT for each block as its coefficient controller
// decodes it, on the decoding thread. Here the calls of a few MCU rows are kept (the
// blocks' coefficients copied, libjpeg reusing its buffer) and made on an image thread while
// this thread goes on with the entropy decoding, the one part that cannot be split. The IDCT
// methods only read the decompressor's tables, which stay as they are until the decode ends.
class DeferredIDCT {
public:
    // MCU rows a task transforms: waking an image thread costs the decoder more than a row.
    static constexpr int kRowsPerTask = 4;
    static constexpr int kTasks = 2; // under way at once
    // MCU rows decoded but perhaps not written yet, at most.
    static constexpr int kRowsInFlight = kRowsPerTask * kTasks;

    // `arrived(count)`: the first `count` MCU rows are written, in any order of calls.
    DeferredIDCT(jpeg_decompress_struct& cinfo, int mcuRows, std::function<void(int)> arrived)
        : cinfo_(cinfo), done_(std::size_t(mcuRows), 0), arrived_(std::move(arrived)) {
        const std::size_t blocks = std::size_t(cinfo.MCUs_per_row) * std::size_t(cinfo.blocks_in_MCU) * kRowsPerTask;
        for (Slot& slot : slots_) {
            slot.coefficients.resize(blocks);
            slot.targets.resize(blocks);
        }
        for (int c = 0; c < cinfo.num_components; ++c) {
            original_[c] = cinfo.idct->inverse_DCT[c];
            cinfo.idct->inverse_DCT[c] = &record;
        }
        cinfo.client_data = this;
    }

    ~DeferredIDCT() { waitAll(); }

    // Before MCU row m is decoded: the rows kRowsInFlight before it are written.
    void beforeRow(int m) {
        Slot& slot = slots_[std::size_t(m / kRowsPerTask % kTasks)];
        if (m % kRowsPerTask == 0) {
            if (slot.task) slot.task->wait();
            slot.task.reset();
            slot.count = 0;
            slot.rowSets.clear();
            slot.first = m;
        }
        slot.outputs.clear(); // libjpeg's row arrays hold this row's rows now
        slot.outputsFrom = slot.rowSets.size();
        current_ = &slot;
    }

    // After MCU row m is decoded: the transforms of its task's rows go to the image threads
    // once they are all decoded.
    void afterRow(int m) {
        Slot* slot = current_;
        current_ = nullptr;
        if ((m + 1) % kRowsPerTask != 0 && m + 1 < int(done_.size())) return;
        slot->task = detail::runAsync([this, slot, m] {
            for (std::size_t i = 0; i < slot->count; ++i) {
                const Target& t = slot->targets[i];
                original_[t.component->component_index](&cinfo_, t.component, slot->coefficients[i].data(),
                                                        slot->rowSets[t.rows].data(), t.column);
            }
            rowsDone(slot->first, m + 1);
        });
    }

    void waitAll() {
        for (Slot& slot : slots_)
            if (slot.task) slot.task->wait();
    }

private:
    // Scaled chroma may take up to twice the block size.
    using Rows = std::array<JSAMPROW, 2 * DCTSIZE>;
    struct Target {
        jpeg_component_info* component;
        std::uint32_t rows; // in the slot's row sets
        JDIMENSION column;
    };
    struct Slot {
        std::vector<std::array<JCOEF, DCTSIZE2>> coefficients;
        std::vector<Target> targets;
        std::size_t count = 0;
        std::vector<Rows> rowSets;
        std::vector<JSAMPARRAY> outputs; // libjpeg's row arrays in the current MCU row, in order
        std::size_t outputsFrom = 0;     // their row sets' first
        int first = 0;                   // MCU row
        std::unique_ptr<detail::Task> task;
    };

    static void record(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR coefficients,
                       JSAMPARRAY output, JDIMENSION column) {
        auto& self = *static_cast<DeferredIDCT*>(cinfo->client_data);
        Slot* slot = self.current_;
        if (!slot || slot->count == slot->targets.size() || component->DCT_scaled_size > 2 * DCTSIZE) { // done at once
            self.original_[component->component_index](cinfo, component, coefficients, output, column);
            return;
        }
        // libjpeg hands every block of a component's row of blocks the same row array: an
        // MCU row has a few.
        const auto known = std::find(slot->outputs.begin(), slot->outputs.end(), output);
        const auto set = std::uint32_t(slot->outputsFrom + std::size_t(known - slot->outputs.begin()));
        if (known == slot->outputs.end()) {
            slot->outputs.push_back(output);
            std::copy_n(output, component->DCT_scaled_size, slot->rowSets.emplace_back().begin());
        }
        std::memcpy(slot->coefficients[slot->count].data(), coefficients, sizeof(JBLOCK));
        slot->targets[slot->count++] = {component, set, column};
    }

    void rowsDone(int first, int end) {
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            std::fill(done_.begin() + first, done_.begin() + end, 1);
            while (written_ < int(done_.size()) && done_[std::size_t(written_)]) ++written_;
            count = written_;
        }
        arrived_(count);
    }

    jpeg_decompress_struct& cinfo_;
    inverse_DCT_method_ptr original_[MAX_COMPONENTS] = {};
    std::array<Slot, kTasks> slots_;
    Slot* current_ = nullptr;
    std::mutex mutex_;
    std::vector<char> done_;
    int written_ = 0;
    std::function<void(int)> arrived_;
};

// A JPEG's Y, Cb and Cr planes read raw (neither upsampled nor converted to RGB) and
// resampled as they are read: luma to `width` × `height` upright, chroma half that (rounded
// up), sampled where 4:2:0 puts it.
struct RawPlanes {
    int width = 0, height = 0;
    Planes decoded;                        // in blocks: whole, or a ring of rows as the resampler allows
    std::unique_ptr<detail::Task> mapping; // after the planes: these read or map them until they go
    std::unique_ptr<detail::PlaneResampler> resamplers[3];
    std::unique_ptr<DeferredIDCT> idct; // last: it writes the planes and tells the resamplers
};

// Nothing when the JPEG is not one this road takes. Kept apart from the caller, which owns
// what outlives a failure: libjpeg's errors return here by a long jump.
std::optional<std::expected<void, CodecError>> decodeRaw(std::span<const std::uint8_t> data,
                                                         const DecodeOptions& options, RawPlanes& raw) {
    if (data.size() < 3) return std::nullopt;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    installErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        if (raw.idct) raw.idct->waitAll(); // they read the decompressor's tables
        jpeg_destroy_decompress(&cinfo);
        return decodeFailure(err);
    }
    readHeader(cinfo, data);
    if (detail::tooLarge(cinfo.image_width, cinfo.image_height) || !planarInput(cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    // Restarts may let it decode in strips on every image thread at once.
    const auto strips = StripDecoder::make(data, cinfo, data.size() - cinfo.src->bytes_in_buffer);
    const Orientation orientation = markerOrientation(&cinfo);
    chooseScale(cinfo, options, orientation);
    cinfo.raw_data_out = TRUE;
    if (strips) jpeg_calc_output_dimensions(&cinfo);
    else jpeg_start_decompress(&cinfo);
    // Sizes as stored.
    const bool swap = swapsSides(orientation);
    const int width = swap ? raw.height : raw.width, height = swap ? raw.width : raw.height;
    const double ratioX = double(cinfo.output_width) / width, ratioY = double(cinfo.output_height) / height;
    const unsigned lines = unsigned(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    const int mcuRows = int((cinfo.output_height + lines - 1) / lines);
    // Written chroma sample j covers upright pixels 2j and 2j + 1. Along a stored side the
    // upright picture runs backwards on, with an odd count of pixels, that puts the stored
    // order's samples a pixel before where they fall counted from the stored start.
    const auto [bx, by] = sourcePixelForUpright(orientation, width, height, 0, 0);
    const auto [x1, y1] = sourcePixelForUpright(orientation, width, height, 1, 0);
    const auto [x2, y2] = sourcePixelForUpright(orientation, width, height, 0, 1);
    const bool shiftX = (x1 - bx) + (x2 - bx) < 0 && width % 2 == 1;
    const bool shiftY = (y1 - by) + (y2 - by) < 0 && height % 2 == 1;
    int rowsPerCall[3], ringRows[3];
    detail::PlaneResampler::Placement across[3], down[3];
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        rowsPerCall[c] = comp.v_samp_factor * comp.DCT_scaled_size;
        // Decoded pixels a sample covers each way.
        const double factorX = double(cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size) /
                               (comp.h_samp_factor * comp.DCT_scaled_size);
        const double factorY = double(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size) /
                               (comp.v_samp_factor * comp.DCT_scaled_size);
        const int out = c == 0 ? 1 : 2; // 4:2:0 written
        const double stepX = ratioX / factorX, stepY = ratioY / factorY; // plane samples an output pixel spans
        across[c] = {stepX * out, c > 0 && shiftX ? -stepX : 0};
        down[c] = {stepY * out, c > 0 && shiftY ? -stepY : 0};
        // Decoded in order, a plane needs only the rows its resampler still reads: fresh
        // pages for a whole one cost more than its decode.
        const int rows = mcuRows * rowsPerCall[c];
        ringRows[c] = strips ? 0
                             : detail::PlaneResampler::ringRowsFor(rows, down[c],
                                                                   DeferredIDCT::kRowsInFlight * rowsPerCall[c]);
        if (ringRows[c] >= rows) ringRows[c] = 0;
        raw.decoded[std::size_t(c)] = Bitmap::uninitialized(int(comp.width_in_blocks) * comp.DCT_scaled_size,
                                                            ringRows[c] ? ringRows[c] : rows, PixelLayout::grey8);
    }
    // Strips go to the image threads first, ahead of the work that follows them (their tasks
    // last here, so that they go first).
    std::vector<char> stripsDone(strips ? std::size_t(strips->strips()) : 0, 0);
    const unsigned scaleNum = cinfo.scale_num * 8 / cinfo.scale_denom;
    std::vector<std::unique_ptr<detail::Task>> stripTasks;
    for (int k = 0; k < int(stripsDone.size()); ++k)
        stripTasks.push_back(detail::runAsync([&, k] {
            stripsDone[std::size_t(k)] = strips->decodeRaw(
                k, scaleNum, rowsPerCall, [&](int c, int row) { return raw.decoded[std::size_t(c)].row(row); });
        }));
    // A fresh page costs its zeroing where it is first written: an image thread maps whole
    // planes' pages ahead of the decoders, which would otherwise pay for them one by one.
    if (strips)
        raw.mapping = detail::runAsync([&decoded = raw.decoded] {
            for (Bitmap& plane : decoded) core::faultInPages(plane.data(), plane.bytes().size());
        });
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const int out = c == 0 ? 1 : 2;
        raw.resamplers[c] = detail::PlaneResampler::make(
            raw.decoded[std::size_t(c)], int(comp.downsampled_width), int(comp.downsampled_height), orientation,
            (width + out - 1) / out, (height + out - 1) / out, across[c], down[c], ringRows[c]);
        if (!raw.resamplers[c]) {
            jpeg_destroy_decompress(&cinfo);
            return std::nullopt;
        }
    }
    if (strips) {
        jpeg_destroy_decompress(&cinfo);
        for (int k = 0; k < int(stripTasks.size()); ++k) {
            stripTasks[std::size_t(k)]->wait();
            // A strip that failed: the RGBA road's whole decode says why.
            if (!stripsDone[std::size_t(k)]) return std::nullopt;
            for (int c = 0; c < 3; ++c) raw.resamplers[c]->rowsArrived(strips->firstMcuRow(k + 1) * rowsPerCall[c]);
        }
        return std::expected<void, CodecError>();
    }
    // Each MCU row's rows arrive once its inverse DCTs ran, on the image threads where there
    // are some, else here as it is decoded.
    auto arrived = [&raw, rowsPerCall](int mcuRows) {
        for (int c = 0; c < 3; ++c) raw.resamplers[c]->rowsArrived(mcuRows * rowsPerCall[c]);
    };
    if (detail::workerCount() > 1) raw.idct = std::make_unique<DeferredIDCT>(cinfo, mcuRows, arrived);
    const bool ring = ringRows[0] || ringRows[1] || ringRows[2];
    const bool whole = readRawRows(
        cinfo, err, 0, rowsPerCall,
        [&](int c, int row) {
            Bitmap& plane = raw.decoded[std::size_t(c)];
            return plane.row(row % plane.height());
        },
        [&](int row) {
            if (raw.idct) raw.idct->beforeRow(row);
            for (int c = 0; c < 3; ++c)
                if (ringRows[c]) raw.resamplers[c]->makeRoom((row + 1) * rowsPerCall[c]);
        },
        [&](int row) {
            // In a ring every row counts; whole planes are followed a few rows at a time.
            if (raw.idct) raw.idct->afterRow(row);
            else if (ring || row % 4 == 3) arrived(row + 1);
        });
    if (raw.idct) raw.idct->waitAll();
    if (!whole) {
        jpeg_destroy_decompress(&cinfo);
        return fail(CodecError::Code::truncated, "JPEG: the data ends early");
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return std::expected<void, CodecError>();
}

// The planes of a JPEG decoded raw and resampled; nothing when the JPEG is not one this
// road takes.
std::optional<std::expected<Planes, CodecError>> decodePlanesResampled(std::span<const std::uint8_t> data,
                                                                       int pixelWidth, int pixelHeight,
                                                                       const DecodeOptions& options) {
    RawPlanes raw;
    raw.width = pixelWidth;
    raw.height = pixelHeight;
    const auto decoded = decodeRaw(data, options, raw);
    if (!decoded) return std::nullopt;
    if (!*decoded) return std::unexpected(decoded->error());
    Planes planes;
    for (int c = 0; c < 3; ++c) planes[std::size_t(c)] = raw.resamplers[c]->finish();
    return planes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> resampledJPEG(std::span<const std::uint8_t> data, int pixelWidth,
                                                                   int pixelHeight, double quality,
                                                                   const DecodeOptions& options) {
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return fail(CodecError::Code::unsupported, "JPEG: no size to resample to");
    if (auto planes = decodePlanesResampled(data, pixelWidth, pixelHeight, options)) {
        if (!*planes) return std::unexpected(planes->error());
        const EncodeSource source{.planes = {&(**planes)[0], &(**planes)[1], &(**planes)[2]}};
        const int percent = qualityPercent(quality);
        if (auto joined = encodeInStrips(source, percent)) return std::move(*joined);
        auto encoded = compressRows(source, 0, source.height(), {.quality = percent});
        if (!encoded) return fail(CodecError::Code::encodeFailed, "JPEG: " + encoded.error());
        return std::move(*encoded);
    }
    auto image = decodeJPEGUprightResampled(data, pixelWidth, pixelHeight, options);
    if (!image) return std::unexpected(image.error());
    return encodeJPEG(*image, quality);
}

}  // namespace gfx
