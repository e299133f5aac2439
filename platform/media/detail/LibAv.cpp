#include "media/detail/LibAv.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

namespace media::detail {

std::string errorString(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

namespace {

std::optional<double> parseCreationTime(AVDictionary* metadata) {
    AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value)
        return std::nullopt;
    std::tm tm{};
    int year, month, day, hour, minute;
    double second;
    if (std::sscanf(entry->value, "%d-%d-%dT%d:%d:%lf", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    std::time_t t = timegm(&tm);
    // Muxers write 1904-01-01 (0 in the file) when no time was set.
    if (year <= 1904)
        return std::nullopt;
    return static_cast<double>(t) + second;
}

} // namespace

VideoTrackInfo trackInfo(AVFormatContext* format, AVStream* stream) {
    VideoTrackInfo info;
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        double counterClockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(counterClockwise)) {
            int clockwise = static_cast<int>(std::lround(-counterClockwise / 90.0)) * 90;
            info.rotation = ((clockwise % 360) + 360) % 360;
        }
    }
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.duration = stream->duration * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        info.frameRate = av_q2d(rate);
    info.frameCount = stream->nb_frames > 0 ? stream->nb_frames : 0;
    info.creationTime = parseCreationTime(stream->metadata);
    if (!info.creationTime)
        info.creationTime = parseCreationTime(format->metadata);
    return info;
}

std::expected<Input, MediaError> adoptInput(AVFormatContext* raw, const std::string& name) {
    Input input;
    input.format.reset(raw);
    std::string_view kind = raw->iformat && raw->iformat->name ? raw->iformat->name : "";
    if (kind == "image2" || kind.ends_with("_pipe"))
        return std::unexpected(
            MediaError{MediaError::Code::noVideoTrack, name + " is a still picture, not a video"});
    int rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0)
        return std::unexpected(MediaError{MediaError::Code::unreadable, name + ": " + errorString(rc)});
    int stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return std::unexpected(MediaError{MediaError::Code::noVideoTrack, name + " has no video track"});
    AVStream* s = raw->streams[stream];
    if (s->codecpar->width <= 0 || s->codecpar->height <= 0)
        return std::unexpected(
            MediaError{MediaError::Code::unreadable, name + ": video track without a size"});
    input.stream = stream;
    input.info = trackInfo(raw, s);
    return input;
}

std::expected<Input, MediaError> openInput(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(MediaError{MediaError::Code::fileNotFound, "no file at " + path.string()});
    if (!videoLibrariesLoaded())
        return std::unexpected(MediaError{MediaError::Code::unreadable, "the video libraries cannot be loaded"});
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0)
        return std::unexpected(
            MediaError{MediaError::Code::unreadable, path.string() + ": " + errorString(rc)});
    return adoptInput(raw, path.string());
}

std::expected<CodecContextPtr, MediaError> openDecoder(const AVCodecParameters* parameters) {
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return std::unexpected(MediaError{MediaError::Code::unreadable, "no decoder for the video track"});
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0)
        return std::unexpected(MediaError{MediaError::Code::unreadable, "cannot set up the decoder"});
    context->thread_count = 2;
    int rc = avcodec_open2(context.get(), decoder, nullptr);
    if (rc < 0)
        return std::unexpected(
            MediaError{MediaError::Code::unreadable, "cannot open the decoder: " + errorString(rc)});
    return context;
}

struct Scaler::Shelf {
    std::mutex mutex;
    int width = 0, height = 0;
    std::vector<std::unique_ptr<gfx::Bitmap>> free;
};

namespace {
// Blocks kept beyond those in use: one shown, one on its way and one being written
// take turns without a fresh one.
constexpr std::size_t kKeptBlocks = 3;

// An opaque BGRA block of the shelf's size; it goes back there when the last
// picture of it is let go (on any thread). Each handing out is a picture of its
// own (its own count), so caches that know a picture by its block see a new one.
std::shared_ptr<gfx::Bitmap> takeBlock(const std::shared_ptr<Scaler::Shelf>& shelf, int width, int height) {
    std::unique_ptr<gfx::Bitmap> block;
    {
        std::lock_guard lock(shelf->mutex);
        if (shelf->width != width || shelf->height != height) {
            shelf->free.clear();
            shelf->width = width;
            shelf->height = height;
        }
        if (!shelf->free.empty()) {
            block = std::move(shelf->free.back());
            shelf->free.pop_back();
        }
    }
    if (!block) {
        block = std::make_unique<gfx::Bitmap>(
            gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::bgra8Premultiplied));
        block->setOpaque(true);
    }
    std::weak_ptr<Scaler::Shelf> weak = shelf;
    return std::shared_ptr<gfx::Bitmap>(block.release(), [weak](gfx::Bitmap* returned) {
        std::unique_ptr<gfx::Bitmap> owned(returned);
        const auto shelf = weak.lock();
        if (!shelf)
            return;
        std::lock_guard lock(shelf->mutex);
        if (owned->width() == shelf->width && owned->height() == shelf->height && shelf->free.size() < kKeptBlocks)
            shelf->free.push_back(std::move(owned));
    });
}
} // namespace

Scaler::Scaler() : shelf_(std::make_shared<Shelf>()) {}

Scaler::~Scaler() {
    for (SwsContext* context : {context_, top_})
        if (context)
            sws_freeContext(context);
}

std::optional<gfx::Image> Scaler::toImage(const AVFrame* frame) {
    const int width = frame->width, height = frame->height;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    auto block = takeBlock(shelf_, width, height);
    // The converter's vector code rounds a row up to whole groups of eight pixels where
    // the pitch has room for them (or else leaves the last ones out), and writes up to a
    // register's width past that. Rows of whole groups are converted straight into the
    // block, the spill of each landing in the next row before that row is written; the
    // last rows, whose spill would leave the block, go through rows padded to 64 bytes
    // with a spare one. Other widths all go that way. BGRA from a picture without alpha
    // comes out opaque: the converter fills it in.
    const std::size_t rowBytes = block->rowBytes();
    const bool wholeGroups = width % 8 == 0 && format == AV_PIX_FMT_YUV420P;
    const int direct = wholeGroups ? std::max(0, (height - 2) & ~1) : 0;
    if (direct > 0) {
        top_ = sws_getCachedContext(top_, width, direct, format, width, direct, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
        std::uint8_t* planes[4] = {block->row(0), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(rowBytes), 0, 0, 0};
        if (!top_ || sws_scale(top_, frame->data, frame->linesize, 0, direct, planes, strides) <= 0)
            return std::nullopt;
    }
    const int rest = height - direct;
    context_ = sws_getCachedContext(context_, width, rest, format, width, rest, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
    if (!context_)
        return std::nullopt;
    const std::size_t stride = (rowBytes + 63) & ~std::size_t(63);
    padded_.resize(stride * (static_cast<std::size_t>(rest) + 1));
    const std::uint8_t* source[4] = {};
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane)
        source[plane] = frame->data[plane] + static_cast<std::ptrdiff_t>(plane == 0 ? direct : direct / 2) * frame->linesize[plane];
    std::uint8_t* planes[4] = {padded_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(context_, source, frame->linesize, 0, rest, planes, strides) <= 0)
        return std::nullopt;
    for (int y = 0; y < rest; ++y)
        std::memcpy(block->row(direct + y), padded_.data() + static_cast<std::size_t>(y) * stride, rowBytes);
    return gfx::Image(std::shared_ptr<const gfx::Bitmap>(std::move(block)), 1, gfx::Orientation::up);
}

} // namespace media::detail
