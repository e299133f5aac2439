// PNG through libpng's simplified API, which keeps libpng's setjmp error
// handling inside the library and reports failures in `message`.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodecInternal.hpp"
#include "gfx/ImageOps.hpp"

namespace gfx {

using detail::fail;

namespace {

// libpng reports failures as text only, so the kind of error is read from the wording. The message
// readFromMemory raises contains "Not enough" and so gives truncated; whatever matches none of the
// words counts as corrupt.
CodecError::Code classify(const char* message) {
    std::string m(message);
    if (m.find("Not enough") != std::string::npos || m.find("EOF") != std::string::npos ||
        m.find("end") != std::string::npos || m.find("truncat") != std::string::npos)
        return CodecError::Code::truncated;
    return CodecError::Code::corrupt;
}

// libpng's own reads and errors, for the row by row path. Only plain C state lives
// across its setjmp: the functions that set it hold nothing with a destructor.
struct Reader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, offset = 0;
    char message[200] = "";
};

// libpng asks for exact byte counts and has no way to accept a short read, so running out of data
// must raise an error. `offset` never passes `size`, which keeps the subtraction from wrapping,
// whereas offset + length could overflow.
void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->offset) png_error(png, "Not enough data: the file ends early");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

void onError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    // The text is copied because it may sit in a buffer on libpng's stack, which the jump
    // abandons. Longer messages are cut to 199 characters and stay terminated.
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    // An error handler must not return to libpng. The jump lands in the setjmp of readHeader or
    // readRows, whichever is running, and that function then returns false.
    png_longjmp(png, 1);
}

// Warnings are dropped on purpose: given no handler, libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

// Header read and rows asked for 8-bit BGRA with alpha or filler.
bool readHeader(png_structp png, png_infop info, bool* alpha, bool* interlaced) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    *alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    *interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Palettes become RGB, grey below 8 bits becomes 8 bits and a tRNS chunk becomes a real alpha
    // channel, which is why `alpha` above counts tRNS as well.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Pictures without alpha get a fourth byte of 255, so every row has four bytes a pixel and
    // BoxReducer needs only one loop.
    if (!*alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // decodeReduced allocates width * 4 bytes for a row, so any other row size is refused before a
    // row is read. No libpng error is raised in that case, the message stays empty and the caller
    // reports "bad header".
    return png_get_rowbytes(png, info) == png_get_image_width(png, info) * 4;
}

using RowSink = void (*)(void* context, std::uint8_t* row);

bool readRows(png_structp png, std::uint8_t* row, png_uint_32 height, RowSink sink, void* context) {
    // A jump buffer is dead once the function that set it returns, so the one from readHeader
    // cannot serve here and has to be set again.
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        // The same buffer serves for every row. The sink may change it in place, since libpng
        // undoes the row filters against its own copy of the previous row.
        png_read_row(png, row, nullptr);
        sink(context, row);
    }
    return true;
}

// Premultiplied rows averaged into blocks of `factor` × `factor` pixels as they come
// (the blocks at the right and bottom edges may be narrower).
struct BoxReducer {
    int width, height, factor;
    bool alpha;
    Bitmap out;
    // Four running totals for each output pixel of the current block row only; emit() clears them
    // for the next one.
    std::vector<std::uint64_t> sums;
    int row = 0;

    // Sizes round up so that edge pixels get a block too: width 10 with factor 4 gives (10 + 3) /
    // 4 = 3 output pixels. `out` must stay declared before `sums`, whose length is taken from it.
    BoxReducer(int w, int h, int f, bool a)
        : width(w), height(h), factor(f), alpha(a),
          out(Bitmap::uninitialized((w + f - 1) / f, (h + f - 1) / f, PixelLayout::bgra8Premultiplied)),
          sums(std::size_t(out.width()) * 4, 0) {}

    static void add(void* context, std::uint8_t* pixels) {
        auto& self = *static_cast<BoxReducer*>(context);
        // Premultiplying has to come before summing; otherwise the colour of transparent pixels
        // would weigh as much as that of opaque ones and bleed into the edges.
        if (self.alpha) premultiplyBGRA(pixels, std::size_t(self.width));
        const std::uint8_t* p = pixels;
        for (int ox = 0, x = 0; x < self.width; ++ox) {
            std::uint64_t* sum = &self.sums[std::size_t(ox) * 4];
            for (const int end = std::min(self.width, x + self.factor); x < end; ++x, p += 4) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                sum[3] += p[3];
            }
        }
        ++self.row;
        // The second condition writes out the last block row when the height is no multiple of the
        // factor.
        if (self.row % self.factor == 0 || self.row == self.height) self.emit();
    }

    void emit() {
        // Runs after `row` was advanced, hence the row - 1. With height 10 and factor 4 the last
        // call has row = 10: 9 % 4 + 1 = 2 rows were summed, and they go to output row 9 / 4 = 2.
        const int rows = (row - 1) % factor + 1;
        std::uint8_t* target = out.row((row - 1) / factor);
        for (int ox = 0; ox < out.width(); ++ox) {
            // The pixels really summed, not factor * factor: with width 10, factor 4 and 2 rows,
            // block 2 has min(4, 10 - 8) * 2 = 4 pixels. Dividing by the full 16 would darken the
            // edge.
            const std::uint64_t count = std::uint64_t(std::min(factor, width - ox * factor)) * std::uint64_t(rows);
            for (int c = 0; c < 4; ++c) {
                auto& sum = sums[std::size_t(ox) * 4 + c];
                // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 +
                // 2) / 4 = 3.
                target[ox * 4 + c] = std::uint8_t((sum + count / 2) / count);
                sum = 0;
            }
        }
    }
};

// The picture reduced by a whole factor while it is read, so that it still covers
// `reduced`; nothing when it must be read whole (interlaced).
std::optional<std::expected<Image, CodecError>> decodeReduced(std::span<const std::uint8_t> data, Size reduced,
                                                              const DecodeOptions& options) {
    Reader reader{data.data(), data.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &onError, &onWarning);
    if (!png) return fail(CodecError::Code::unsupported, "PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(CodecError::Code::unsupported, "PNG: out of memory");
    }
    png_set_read_fn(png, &reader, &readFromMemory);
    bool alpha = false, interlaced = false;
    // Stays empty for an interlaced picture, which tells decodePNG to take its other path. Errors
    // are put inside it, so they are not mistaken for that case.
    std::optional<std::expected<Image, CodecError>> result;
    if (!readHeader(png, info, &alpha, &interlaced)) {
        result = fail(classify(reader.message), std::string("PNG: ") + (*reader.message ? reader.message : "bad header"));
    } else if (!interlaced) {
        const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
        // The smaller of the two ratios, rounded down, keeps both sides at least as large as
        // asked. For 4000 × 3000 reduced to 300 × 225 both ratios are 13.3, so the factor is 13
        // and the result 308 × 231.
        const int factor = std::max(1, int(std::min(std::floor(w / reduced.width), std::floor(h / reduced.height))));
        // The reducer and the row buffer are created outside the functions that call setjmp, so an
        // error jump lands in readRows below them and their destructors still run.
        BoxReducer reducer(w, h, factor, alpha);
        std::vector<std::uint8_t> row(std::size_t(w) * 4);
        if (!readRows(png, row.data(), png_uint_32(h), &BoxReducer::add, &reducer)) {
            result = fail(classify(reader.message), std::string("PNG: ") + reader.message);
        } else {
            if (!alpha) reducer.out.setOpaque(true);
            result = Image(std::move(reducer.out), options.scale, Orientation::up);
        }
    }
    // Success, failure and interlaced pictures all come through here, so the branches above must
    // not return early or libpng's structures would leak.
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

}  // namespace

namespace detail {

// Only the header is parsed, no pixels are decoded. As no png_image_finish_read follows to release
// libpng's state, a successful begin must be paired with png_image_free.
std::expected<ImageInfo, CodecError> pngInfo(std::span<const std::uint8_t> data) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    ImageInfo info{ImageFormat::png, int(img.width), int(img.height), Orientation::up,
                   (img.format & PNG_FORMAT_FLAG_ALPHA) != 0};
    png_image_free(&img);
    return info;
}

}  // namespace detail

std::expected<Image, CodecError> decodePNG(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    // Sixteen-bit files without gamma information are sRGB in practice.
    img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Grey with alpha is not kept as grey: it is decoded as BGRA, so that it can be premultiplied.
    const bool grey = (img.format & PNG_FORMAT_FLAG_COLOR) == 0 && !alpha;
    if (detail::tooLarge(img.width, img.height)) {
        png_image_free(&img);
        return fail(CodecError::Code::unsupported, "PNG: image too large");
    }
    if (auto reduced = detail::reducedSize(img.width, img.height, options)) {
        // Only an interlaced picture is read whole for that, and then only up to a bound.
        const bool bounded = std::uint64_t(img.width) * img.height <= detail::kMaxWholeThumbnailPixels;
        // decodeReduced opens its own reader on the same bytes, so this one is released first; the
        // width and height already read are no longer needed from it.
        png_image_free(&img);
        if (auto image = decodeReduced(data, *reduced, options)) return std::move(*image);
        if (!bounded) return fail(CodecError::Code::unsupported, "PNG: interlaced image too large to reduce");
        // Passing no size makes the nested call decode the whole picture instead of coming back to
        // this branch.
        auto whole = decodePNG(data, DecodeOptions{std::nullopt, options.scale});
        if (!whole) return whole;
        return uprightResampled(*whole, int(reduced->width), int(reduced->height));
    }
    Bitmap bitmap = Bitmap::uninitialized(int(img.width), int(img.height), grey ? PixelLayout::grey8 : PixelLayout::bgra8Premultiplied);
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGRA;
    // Releases libpng's state whether it succeeds or fails, so no png_image_free is needed from
    // here on. No background colour is given, as alpha is kept wherever the file has it.
    if (!png_image_finish_read(&img, nullptr, bitmap.data(), png_int_32(bitmap.rowBytes()), nullptr))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    if (!grey) {
        if (alpha) premultiplyBGRA(bitmap.data(), std::size_t(bitmap.width()) * bitmap.height());
        else bitmap.setOpaque(true);
    }
    return Image(std::move(bitmap), options.scale, Orientation::up);
}

std::expected<std::vector<std::uint8_t>, CodecError> encodePNG(const Image& image) {
    if (image.empty()) return fail(CodecError::Code::encodeFailed, "PNG: empty image");
    // The file gets no orientation entry, so the pixels themselves have to be turned first.
    Image source = upright(image);
    const Bitmap& b = source.bitmap();
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(b.width());
    img.height = png_uint_32(b.height());
    std::vector<std::uint8_t> pixels;
    if (b.layout() == PixelLayout::grey8 || b.layout() == PixelLayout::greyFloat32) {
        img.format = PNG_FORMAT_GRAY;
        Bitmap g = b.converted(PixelLayout::grey8);
        pixels.assign(g.bytes().begin(), g.bytes().end());
    } else if (!b.hasAlpha()) {
        img.format = PNG_FORMAT_RGB;
        Bitmap rgb = b.converted(PixelLayout::rgb8);
        pixels.assign(rgb.bytes().begin(), rgb.bytes().end());
    } else {
        img.format = PNG_FORMAT_BGRA;
        // PNG stores straight alpha, so the premultiplication is undone before writing.
        pixels = unpremultipliedBGRA(b.layout() == PixelLayout::bgra8Premultiplied
                                         ? b
                                         : b.converted(PixelLayout::bgra8Premultiplied));
    }
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size needed; the second call does the writing. A
    // row stride of 0 means tightly packed rows, which `pixels` must therefore hold.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return fail(CodecError::Code::encodeFailed, std::string("PNG: ") + img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return fail(CodecError::Code::encodeFailed, std::string("PNG: ") + img.message);
    // The second call sets `size` to the bytes it really wrote.
    out.resize(size);
    return out;
}

}  // namespace gfx
