/*
 * Reads a video track's properties and decodes its frames one at a time with the LibAv libraries.
 * `open` pairs the demuxed input with a decoder; `hold` then feeds packets until one decoded frame
 * waits in `held`, and `nextFrame` and `frameUntil` take it from there and pass it to `convert`
 * for an image. Keeping decoding apart from conversion lets `frameUntil` skip frames without
 * converting them and leave a frame that comes too late for the next call. `rewind` seeks back and
 * resets that state, and two counters tally the frames decoded.
 */
#include "media/VideoAsset.hpp"

#include "gfx/ImageOps.hpp"
#include "media/detail/LibAv.hpp"

#include <atomic>
#include <cmath>

namespace media {

using namespace detail;

// Maps encoded positions to displayed ones, with a translation that moves the turned picture back
// to positive coordinates. For 90 and 1920 × 1080, the corner (0, 0) goes to (1080, 0) and (0,
// 1080) goes to (0, 0). A rotation other than 90, 180 or 270 gives the identity.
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

// A size is not translated, which is why the signs stay: 1920 × 1080 at 90 becomes -1080 × 1920.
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

namespace {
// Relaxed order is enough, since no other data is published through the count.
std::atomic<std::uint64_t> decodedFrames{0};
thread_local std::uint64_t decodedHere = 0;
}

std::uint64_t decodedVideoFrames() {
    return decodedFrames.load(std::memory_order_relaxed);
}

std::uint64_t decodedVideoFramesOnThisThread() {
    return decodedHere;
}

struct VideoReader::Impl {
    Input input;
    CodecContextPtr codec;
    // The next frame, decoded but not yet converted, and its time.
    FramePtr held{av_frame_alloc()};
    bool hasHeld = false;
    double heldTime = 0;
    // The frame `frameUntil` keeps while it looks past it.
    FramePtr due{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    Scaler scaler;
    // Set once the decoder has been told that no packets remain; it may still hand out frames it
    // kept back.
    bool draining = false;
    // Set when the decoder reports its end, which comes after the last drained frame.
    bool finished = false;
    // The index of the frame in `held`, or of the next one to be held: it moves on when a frame is
    // taken, not when it is decoded.
    std::int64_t nextIndex = 0;

    std::expected<bool, MediaError> hold();
    std::expected<VideoFrame, MediaError> convert(AVFrame* frame, double time, std::int64_t index);
    double timeOf(const AVFrame* frame) const;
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

// Seconds from the track's own start: a frame stamped 1.5 s in a stream that starts at 1.5 s gets
// 0. Without a timestamp the index gives the time, so frame 45 at 30 fps is at 1.5 s; this relies
// on `nextIndex` not having moved past the frame yet.
double VideoReader::Impl::timeOf(const AVFrame* frame) const {
    AVStream* stream = input.format->streams[input.stream];
    std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame->pts;
    double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
    return pts != AV_NOPTS_VALUE ? pts * av_q2d(stream->time_base) - start
                                 : (input.info.frameRate > 0 ? nextIndex / input.info.frameRate : 0);
}

// Decodes the next frame into `held` without converting it; false at the end.
std::expected<bool, MediaError> VideoReader::Impl::hold() {
    // A frame nobody has taken stays, so repeated calls decode nothing more.
    if (hasHeld)
        return true;
    if (finished)
        return false;
    // One packet may yield no frame or several, so the decoder is asked first and fed only when it
    // answers EAGAIN.
    for (;;) {
        int rc = avcodec_receive_frame(codec.get(), held.get());
        if (rc == 0) {
            decodedFrames.fetch_add(1, std::memory_order_relaxed);
            ++decodedHere;
            heldTime = timeOf(held.get());
            hasHeld = true;
            return true;
        }
        if (rc == AVERROR_EOF) {
            finished = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN))
            return std::unexpected(
                MediaError{MediaError::Code::decodeFailed, "decoding failed: " + errorString(rc)});
        // After the null packet there is nothing left to feed, so a request for more input would
        // otherwise loop for ever.
        if (draining)
            return std::unexpected(MediaError{MediaError::Code::decodeFailed, "decoder stalled"});
        // Feed the decoder the next packet of our stream.
        for (;;) {
            rc = av_read_frame(input.format.get(), packet.get());
            if (rc < 0) {
                draining = true;
                // The null packet starts the drain, which brings out the frames held back for
                // reordering.
                avcodec_send_packet(codec.get(), nullptr);
                break;
            }
            if (packet->stream_index != input.stream) {
                av_packet_unref(packet.get());
                continue;
            }
            rc = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (rc < 0 && rc != AVERROR(EAGAIN))
                return std::unexpected(
                    MediaError{MediaError::Code::decodeFailed, "bad packet: " + errorString(rc)});
            break;
        }
    }
}

// Releases `frame` whether or not the conversion succeeds, so its holder can be filled again.
std::expected<VideoFrame, MediaError> VideoReader::Impl::convert(AVFrame* frame, double time, std::int64_t index) {
    auto image = scaler.toImage(frame);
    av_frame_unref(frame);
    if (!image)
        return std::unexpected(MediaError{MediaError::Code::decodeFailed, "cannot convert a decoded frame"});
    return VideoFrame{std::move(*image), time, index};
}

std::expected<std::optional<VideoFrame>, MediaError> VideoReader::nextFrame() {
    auto& d = *impl_;
    auto held = d.hold();
    if (!held)
        return std::unexpected(held.error());
    if (!*held)
        return std::optional<VideoFrame>{};
    // Marked as taken before the conversion, so a frame that cannot be converted is not tried
    // again by the next call.
    d.hasHeld = false;
    return d.convert(d.held.get(), d.heldTime, d.nextIndex++);
}

std::expected<std::optional<VideoFrame>, MediaError> VideoReader::frameUntil(double seconds) {
    auto& d = *impl_;
    bool haveDue = false;
    double dueTime = 0;
    std::int64_t dueIndex = 0;
    for (;;) {
        auto held = d.hold();
        if (!held)
            return std::unexpected(held.error());
        // A later frame stays in `held` for the next call. With frames at 0, 0.04 and 0.08 s and
        // `seconds` at 0.05, the one at 0.04 is returned and the one at 0.08 waits.
        if (!*held || d.heldTime > seconds)
            break;
        // Moving a reference does not release what the destination holds, so the earlier candidate
        // is let go first.
        if (haveDue)
            av_frame_unref(d.due.get());
        av_frame_move_ref(d.due.get(), d.held.get());
        dueTime = d.heldTime;
        dueIndex = d.nextIndex++;
        haveDue = true;
        d.hasHeld = false;
    }
    if (!haveDue)
        return std::optional<VideoFrame>{};
    return d.convert(d.due.get(), dueTime, dueIndex);
}

// The end is noticed only by a read that runs into it, so this can still be false just after the
// last frame was returned.
bool VideoReader::atEnd() const {
    return impl_->finished && !impl_->hasHeld;
}

bool VideoReader::rewind() {
    auto& d = *impl_;
    AVStream* stream = d.input.format->streams[d.input.stream];
    std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (av_seek_frame(d.input.format.get(), d.input.stream, start, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // The decoder must drop what it kept from the old position; the flush also lets it take
    // packets again after a drain.
    avcodec_flush_buffers(d.codec.get());
    av_frame_unref(d.held.get());
    d.hasHeld = false;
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
