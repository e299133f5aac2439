#include "media/VideoAsset.hpp"

#include "gfx/ImageOps.hpp"
#include "media/detail/LibAv.hpp"

#include <cmath>

namespace media {

using namespace detail;

gfx::AffineTransform VideoTrackInfo::preferredTransform() const {
    switch (rotation) {
    case 90:
        return {0, 1, -1, 0, static_cast<double>(height), 0};
    case 180:
        return {-1, 0, 0, -1, static_cast<double>(width), static_cast<double>(height)};
    case 270:
        return {0, -1, 1, 0, 0, static_cast<double>(width)};
    default:
        return gfx::AffineTransform::identity();
    }
}

gfx::Size VideoTrackInfo::transformedSize() const {
    return preferredTransform().apply(gfx::Size{static_cast<double>(width), static_cast<double>(height)});
}

gfx::Size VideoTrackInfo::presentationSize() const {
    if (rotation == 90 || rotation == 270)
        return {static_cast<double>(height), static_cast<double>(width)};
    return {static_cast<double>(width), static_cast<double>(height)};
}

std::expected<VideoTrackInfo, MediaError> readVideoInfo(const std::filesystem::path& path) {
    auto input = openInput(path);
    if (!input)
        return std::unexpected(input.error());
    return input->info;
}

struct VideoReader::Impl {
    Input input;
    CodecContextPtr codec;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    Scaler scaler;
    bool draining = false;
    bool finished = false;
    std::int64_t nextIndex = 0;
};

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;

std::expected<std::unique_ptr<VideoReader>, MediaError> VideoReader::open(const std::filesystem::path& path) {
    auto input = openInput(path);
    if (!input)
        return std::unexpected(input.error());
    auto impl = std::make_unique<Impl>();
    impl->input = std::move(*input);
    auto codec = openDecoder(impl->input.format->streams[impl->input.stream]->codecpar);
    if (!codec)
        return std::unexpected(codec.error());
    impl->codec = std::move(*codec);
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(impl)));
}

const VideoTrackInfo& VideoReader::info() const {
    return impl_->input.info;
}

std::expected<std::optional<VideoFrame>, MediaError> VideoReader::nextFrame() {
    auto& d = *impl_;
    if (d.finished)
        return std::optional<VideoFrame>{};
    AVStream* stream = d.input.format->streams[d.input.stream];
    for (;;) {
        int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (rc == 0) {
            auto bitmap = d.scaler.toBGRA(d.frame.get());
            if (!bitmap)
                return std::unexpected(
                    MediaError{MediaError::Code::decodeFailed, "cannot convert a decoded frame"});
            std::int64_t pts = d.frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                pts = d.frame->pts;
            double start =
                stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
            double time = pts != AV_NOPTS_VALUE
                              ? pts * av_q2d(stream->time_base) - start
                              : (d.input.info.frameRate > 0 ? d.nextIndex / d.input.info.frameRate : 0);
            av_frame_unref(d.frame.get());
            return VideoFrame{gfx::Image(std::move(*bitmap)), time, d.nextIndex++};
        }
        if (rc == AVERROR_EOF) {
            d.finished = true;
            return std::optional<VideoFrame>{};
        }
        if (rc != AVERROR(EAGAIN))
            return std::unexpected(
                MediaError{MediaError::Code::decodeFailed, "decoding failed: " + errorString(rc)});
        if (d.draining)
            return std::unexpected(MediaError{MediaError::Code::decodeFailed, "decoder stalled"});
        // Feed the decoder the next packet of our stream.
        for (;;) {
            rc = av_read_frame(d.input.format.get(), d.packet.get());
            if (rc < 0) {
                d.draining = true;
                avcodec_send_packet(d.codec.get(), nullptr);
                break;
            }
            if (d.packet->stream_index != d.input.stream) {
                av_packet_unref(d.packet.get());
                continue;
            }
            rc = avcodec_send_packet(d.codec.get(), d.packet.get());
            av_packet_unref(d.packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN))
                return std::unexpected(
                    MediaError{MediaError::Code::decodeFailed, "bad packet: " + errorString(rc)});
            break;
        }
    }
}

bool VideoReader::rewind() {
    auto& d = *impl_;
    AVStream* stream = d.input.format->streams[d.input.stream];
    std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (av_seek_frame(d.input.format.get(), d.input.stream, start, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(d.codec.get());
    d.draining = false;
    d.finished = false;
    d.nextIndex = 0;
    return true;
}

std::expected<std::vector<VideoFrame>, MediaError> readAllFrames(const std::filesystem::path& path) {
    auto reader = VideoReader::open(path);
    if (!reader)
        return std::unexpected(reader.error());
    std::vector<VideoFrame> frames;
    for (;;) {
        auto frame = (*reader)->nextFrame();
        if (!frame)
            return std::unexpected(frame.error());
        if (!*frame)
            return frames;
        frames.push_back(std::move(**frame));
    }
}

gfx::Image displayImage(const VideoFrame& frame, int rotation) {
    if (rotation == 0)
        return frame.image;
    return gfx::Image(gfx::rotated90(frame.image.bitmap(), rotation / 90), frame.image.scale());
}

} // namespace media
