/*
 * Encodes pictures into an H.264 MPEG-4 file on a thread of its own. `create` sets up the encoder
 * and opens a temporary file, `startWriting` writes the header and starts the thread, `append`
 * puts pictures on a short queue, and `run` takes them off and writes the packets. Finishing
 * drains the queue and the encoder, then gives the file its final name; cancelling drops the queue
 * and removes the file. The mutex guards the status, the queue and the request flags, and
 * `changed` wakes the threads that wait on them.
 */
#include "media/VideoWriter.hpp"

#include "core/AtomicFile.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Processors.hpp"
#include "media/detail/LibAv.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace media {

using namespace detail;

namespace {
// Pictures that may wait besides the one being encoded; the bound keeps a fast producer from
// filling memory with raw frames.
constexpr std::size_t kQueueDepth = 3;
// Encoder ticks a second: a frame at 30 fps lasts 3000 of them.
constexpr int kTimescale = 90000;
} // namespace

std::optional<gfx::Bitmap> PixelBufferPool::makeBuffer() const {
    // Multiplied as 64-bit, since the product of two ints can overflow. The limit of 2^28 pixels
    // is 1 GiB at four bytes each; 8192 × 8192 is 2^26 and passes.
    if (width_ <= 0 || height_ <= 0 || static_cast<long long>(width_) * height_ > (1ll << 28))
        return std::nullopt;
    return gfx::Bitmap(width_, height_, gfx::PixelLayout::bgra8Premultiplied);
}

// Shared by the writer and its encoder thread. Once the thread runs, the encoder, the files and
// the frames belong to it alone, and others touch the files only after joining it.
struct VideoWriter::Impl {
    // Each file is written under a temporary name beside its own and renamed to it
    // once whole: a writer killed half way leaves nothing under the file's name.
    std::filesystem::path path, pending;
    VideoWriterSettings settings;
    // The asked size rounded up to even numbers.
    int encodedWidth = 0, encodedHeight = 0;

    AVFormatContext* format = nullptr;
    CodecContextPtr codec;
    AVStream* stream = nullptr;
    // The copy of the video's start, when asked for.
    std::filesystem::path startPath, startPending;
    AVFormatContext* startFormat = nullptr;
    AVStream* startStream = nullptr;
    std::int64_t startEnd = 0; // encoder ticks; frames before it are copied
    // Whether the key frame that ends the copy has been asked for already.
    bool startEndKeyed = false;
    SwsContext* sws = nullptr;
    FramePtr yuv{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    PacketPtr copied{av_packet_alloc()};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Status status = Status::unknown;
    std::optional<MediaError> error;
    using Picture = std::variant<gfx::Bitmap, std::shared_ptr<const Yuv420Frame>>;
    // Pictures with their times in encoder ticks, strictly rising.
    std::deque<std::pair<Picture, std::int64_t>> queue;
    // No more pictures are taken; those queued are still encoded.
    bool inputFinished = false;
    // Once the queue is empty the thread completes the file.
    bool finishRequested = false;
    // The thread leaves at its next look, without encoding what is queued.
    bool stopRequested = false;
    bool encoding = false;
    std::function<void(bool)> completion;
    MediaTime sessionStart = MediaTime::zero();
    // The time of the last accepted picture, empty before the first.
    std::optional<std::int64_t> lastPts;
    std::thread thread;

    ~Impl() {
        if (sws)
            sws_freeContext(sws);
        closeFiles();
        for (AVFormatContext* file : {format, startFormat})
            if (file)
                avformat_free_context(file);
    }

    // Closes the files; false when one of them could not be flushed.
    bool closeFiles() {
        // `avio_closep` clears the pointer, so a second call finds nothing to close: cancelling
        // and then destroying the writer goes through here twice. One failure does not keep the
        // other file from being closed.
        bool ok = true;
        for (AVFormatContext* file : {format, startFormat})
            if (file && file->pb && avio_closep(&file->pb) < 0)
                ok = false;
        return ok;
    }

    void removeFiles() const {
        std::error_code ec;
        std::filesystem::remove(pending, ec);
        if (!startPending.empty())
            std::filesystem::remove(startPending, ec);
    }

    // The closed files go to their names, the copy first: the video is whole once
    // its name shows, and a crash after it keeps both.
    bool publish() const {
        // The contents must be on the disk before the names are, or a crash could leave a final
        // name on a file with missing data.
        for (const auto* file : {&startPending, &pending})
            if (!file->empty() && !synced(*file))
                return false;
        std::error_code ec;
        if (!startPending.empty()) {
            std::filesystem::rename(startPending, startPath, ec);
            if (ec)
                return false;
        }
        std::filesystem::rename(pending, path, ec);
        if (ec) {
            // The copy already has its name at this point; it is taken back so that a failed
            // finish does not show a copy without its video.
            if (!startPath.empty())
                std::filesystem::remove(startPath, ec);
            return false;
        }
        // Syncing the folder makes the renames themselves last. The result is not used, as both
        // files already have their names.
        synced(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), O_DIRECTORY);
        return true;
    }

    static bool synced(const std::filesystem::path& file, int flags = 0) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return false;
        // Some file systems cannot sync a folder; the files themselves are.
        const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
        ::close(fd);
        return ok;
    }

    // Keeps the first failure: a later one finds the status at failed and changes nothing, and a
    // cancelled or completed writer does not turn into a failed one.
    void fail(MediaError e) {
        // Called with the mutex held.
        if (status == Status::writing || status == Status::unknown) {
            status = Status::failed;
            error = std::move(e);
        }
    }

    // Encoder thread body: frames in, packets out.
    void run() {
        for (;;) {
            std::pair<Picture, std::int64_t> item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || finishRequested || stopRequested; });
                // Checked before the queue, so stopping drops the waiting pictures, while
                // finishing gets past here and encodes them first.
                if (stopRequested)
                    return;
                if (queue.empty()) {
                    // `finish` takes the mutex itself, so it must be free here.
                    lock.unlock();
                    finish();
                    return;
                }
                item = std::move(queue.front());
                queue.pop_front();
                encoding = true;
            }
            // Encoded without the mutex, so `append` and the status calls do not wait for the
            // encoder.
            bool ok = encode(&item.first, item.second);
            std::lock_guard lock(mutex);
            encoding = false;
            if (!ok)
                fail({MediaError::Code::writeFailed, "encoding a frame failed"});
            // The slot was freed when the picture was taken off, but waiting producers hear of it
            // only here, after the encoding.
            changed.notify_all();
        }
    }

    // Sends one picture, or null to flush, then writes every packet that is ready. A picture often
    // yields no packet at first, because the encoder looks ahead, and a later call or the flush
    // brings it out.
    bool encode(const Picture* picture, std::int64_t pts) {
        if (picture) {
            // The encoder may still refer to the buffers of the picture sent before; this gives
            // the frame new ones in that case, so that picture is not overwritten.
            if (av_frame_make_writable(yuv.get()) < 0)
                return false;
            if (const auto* bitmap = std::get_if<gfx::Bitmap>(picture)) {
                const std::uint8_t* src[4] = {bitmap->data(), nullptr, nullptr, nullptr};
                int srcStride[4] = {static_cast<int>(bitmap->rowBytes()), 0, 0, 0};
                // Converts BGRA to planar YUV and stretches an odd size to the even one.
                sws_scale(sws, src, srcStride, 0, bitmap->height(), yuv->data, yuv->linesize);
            } else {
                copyPlanes(*std::get<std::shared_ptr<const Yuv420Frame>>(*picture));
            }
            yuv->pts = pts;
            // The copy of the start ends before a key frame, so it refers to nothing after it.
            yuv->pict_type = AV_PICTURE_TYPE_NONE;
            // The frame object is reused, so the type is reset each time and forced just once, on
            // the first picture at or after `startEnd`.
            if (startFormat && !startEndKeyed && pts >= startEnd) {
                yuv->pict_type = AV_PICTURE_TYPE_I;
                startEndKeyed = true;
            }
        }
        int rc = avcodec_send_frame(codec.get(), picture ? yuv.get() : nullptr);
        if (rc < 0)
            return false;
        for (;;) {
            rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            // The encoder leaves durations out; without them the last frame has
            // none and the track comes out a frame short.
            if (packet->duration <= 0)
                packet->duration = frameTicks();
            // Must come before the rescaling below, which changes the packet's times in place:
            // `startEnd` is in encoder ticks, and `writeCopy` starts from them too.
            if (startFormat && packet->pts < startEnd && !writeCopy(*packet))
                return false;
            // The muxer may choose its own time base when the header is written, so the stream's
            // value is used and not `kTimescale`.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet.get());
            av_packet_unref(packet.get());
            if (rc < 0)
                return false;
        }
    }

    // Works on a second reference to the same data, so the original keeps its times and stream
    // index for the main file.
    bool writeCopy(const AVPacket& original) {
        if (av_packet_ref(copied.get(), &original) < 0)
            return false;
        av_packet_rescale_ts(copied.get(), codec->time_base, startStream->time_base);
        copied->stream_index = startStream->index;
        // The muxer takes the reference and leaves the packet blank.
        return av_interleaved_write_frame(startFormat, copied.get()) >= 0;
    }

    // Copied row by row, since the encoder's rows may be padded beyond the picture's width. The
    // planes match in size because `append` accepts only frames of the encoded size.
    void copyPlanes(const Yuv420Frame& frame) {
        for (int row = 0; row < frame.height(); ++row)
            std::memcpy(yuv->data[0] + static_cast<std::ptrdiff_t>(row) * yuv->linesize[0], frame.y(row), frame.width());
        for (int row = 0; row < frame.chromaHeight(); ++row) {
            std::memcpy(yuv->data[1] + static_cast<std::ptrdiff_t>(row) * yuv->linesize[1], frame.cb(row),
                        frame.chromaWidth());
            std::memcpy(yuv->data[2] + static_cast<std::ptrdiff_t>(row) * yuv->linesize[2], frame.cr(row),
                        frame.chromaWidth());
        }
    }

    // Queues a picture; called with the mutex held.
    bool enqueue(Picture picture, MediaTime presentationTime) {
        if (status != Status::writing || inputFinished || queue.size() >= kQueueDepth)
            return false;
        double seconds = presentationTime.seconds() - sessionStart.seconds();
        std::int64_t pts = static_cast<std::int64_t>(std::llround(seconds * kTimescale));
        // The encoder needs strictly rising times. After rounding, two pictures less than a tick
        // apart can share one, and the second is refused; so is a picture from before the
        // session's start.
        if (pts < 0 || (lastPts && pts <= *lastPts))
            return false;
        // Set only for accepted pictures, so one refused for a full queue can be offered again
        // with the same time.
        lastPts = pts;
        queue.emplace_back(std::move(picture), pts);
        changed.notify_all();
        return true;
    }

    // The nominal length of a frame in encoder ticks, with 30 fps when no rate is given: 25 fps
    // gives 3600 and 29.97 gives 3003. At least 1, so an extreme rate does not give a zero length.
    std::int64_t frameTicks() const {
        double fps = settings.expectedFrameRate > 0 ? settings.expectedFrameRate : 30;
        return std::max<std::int64_t>(1, std::llround(kTimescale / fps));
    }

    // Runs on the encoder thread once the queue is empty. Each step needs the one before: flush
    // the encoder, write the trailers, close, then publish. After a failure the later steps are
    // skipped, except closing, and the temporary files are removed.
    void finish() {
        bool ok;
        {
            std::lock_guard lock(mutex);
            ok = status == Status::writing;
        }
        if (ok)
            ok = encode(nullptr, 0);
        if (ok)
            ok = av_write_trailer(format) == 0;
        if (ok && startFormat)
            ok = av_write_trailer(startFormat) == 0;
        if (!closeFiles())
            ok = false;
        if (ok)
            ok = publish();
        if (!ok)
            removeFiles();
        std::function<void(bool)> done;
        {
            std::lock_guard lock(mutex);
            // Set after `publish`, so whoever sees completed finds the file under its name.
            if (ok && status == Status::writing)
                status = Status::completed;
            else
                fail({MediaError::Code::writeFailed, "finishing the file failed"});
            done = std::move(completion);
            changed.notify_all();
        }
        bool whole = ok;
        // Run on the global queue and not here: a completion that destroys the writer would
        // otherwise make this thread join itself.
        if (done)
            dispatch::DispatchQueue::global().async([done = std::move(done), whole] { done(whole); });
    }
};

namespace {
// The video track of `file`, as the encoder makes it, turned for display.
AVStream* addVideoTrack(AVFormatContext* file, const AVCodecContext* codec, int rotation) {
    AVStream* stream = avformat_new_stream(file, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
        return nullptr;
    stream->time_base = codec->time_base;
    // Brings the angle into 0 to 359 first, so -90 becomes 270 and 450 becomes 90. An angle that
    // is not a quarter turn adds no matrix.
    if (int turn = ((rotation % 360) + 360) % 360; turn % 90 == 0 && turn != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9));
        if (matrix)
            av_display_rotation_set(matrix, turn);
    }
    return stream;
}

// Opens `pending`, the file that becomes `path` once whole.
std::expected<void, MediaError> openForWriting(AVFormatContext* file, const std::filesystem::path& path,
                                               const std::filesystem::path& pending) {
    std::error_code ec;
    // Found out now, since otherwise only the rename at the very end would fail, after all the
    // encoding.
    if (std::filesystem::is_directory(path, ec))
        return std::unexpected(MediaError{MediaError::Code::writeFailed, path.string() + " is a directory"});
    if (int rc = avio_open(&file->pb, pending.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return std::unexpected(MediaError{MediaError::Code::writeFailed,
                                          "cannot write " + path.string() + ": " + errorString(rc)});
    return {};
}
} // namespace

VideoWriter::VideoWriter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<VideoWriter>, MediaError>
VideoWriter::create(const std::filesystem::path& path, const VideoWriterSettings& settings) {
    if (settings.width <= 0 || settings.height <= 0 || settings.width > 8192 || settings.height > 8192)
        return std::unexpected(
            MediaError{MediaError::Code::invalidArgument, "the video size must be 1 to 8192 pixels"});
    if (!detail::videoLibrariesLoaded())
        return std::unexpected(
            MediaError{MediaError::Code::encoderUnavailable, "the video libraries cannot be loaded"});
    // Sets the level for the whole process, not just for this writer.
    av_log_set_level(AV_LOG_FATAL);
    auto impl = std::make_shared<Impl>();
    impl->path = path;
    impl->pending = core::temporaryPathBeside(path);
    impl->settings = settings;
    // 4:2:0 video halves both sides for its colour planes, so they must be even: 1921 becomes 1922
    // and 1920 stays.
    impl->encodedWidth = (settings.width + 1) & ~1;
    impl->encodedHeight = (settings.height + 1) & ~1;

    if (avformat_alloc_output_context2(&impl->format, nullptr, "mp4", path.c_str()) < 0 || !impl->format)
        return std::unexpected(MediaError{MediaError::Code::writeFailed, "cannot make an MPEG-4 writer"});
    // Preferred by name because the preset, quality and IDR options below are its own. Their
    // results are not checked, so another encoder without them opens all the same.
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder)
        return std::unexpected(
            MediaError{MediaError::Code::encoderUnavailable, "no H.264 encoder in this build"});
    impl->codec.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* c = impl->codec.get();
    c->width = impl->encodedWidth;
    c->height = impl->encodedHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kTimescale};
    double fps = settings.expectedFrameRate > 0 ? settings.expectedFrameRate : 30;
    c->framerate = av_d2q(fps, 1000);
    // Every processor this process may run on: the encoder is most of a video's work.
    c->thread_count = settings.threads > 0 ? settings.threads : dispatch::usableProcessors();
    // MPEG-4 keeps the stream's parameter sets in the file header and not in the packets; the
    // encoder has to know this before it is opened.
    if (impl->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set_int(c->priv_data, "crf", settings.quality, 0);
    // A frame asked to be a key frame starts afresh (IDR): nothing before it refers past it.
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    int rc = avcodec_open2(c, encoder, nullptr);
    if (rc < 0)
        return std::unexpected(
            MediaError{MediaError::Code::encoderUnavailable, "cannot open the encoder: " + errorString(rc)});
    impl->stream = addVideoTrack(impl->format, c, settings.rotation);
    if (!impl->stream)
        return std::unexpected(MediaError{MediaError::Code::writeFailed, "cannot add the video track"});

    // The format and size must be set before the buffers are asked for, as they decide the layout.
    impl->yuv->format = c->pix_fmt;
    impl->yuv->width = c->width;
    impl->yuv->height = c->height;
    if (av_frame_get_buffer(impl->yuv.get(), 0) < 0)
        return std::unexpected(MediaError{MediaError::Code::writeFailed, "cannot allocate a frame"});
    impl->sws = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, c->width, c->height,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!impl->sws)
        return std::unexpected(
            MediaError{MediaError::Code::writeFailed, "cannot set up the colour conversion"});

    // Opened last, so a failure in the steps above leaves no temporary file on the disk.
    if (auto opened = openForWriting(impl->format, path, impl->pending); !opened)
        return std::unexpected(opened.error());
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(impl)));
}

// A writer still in use is cancelled. One that was asked to finish is waited for instead, so this
// can block until the file is complete.
VideoWriter::~VideoWriter() {
    cancelWriting();
    {
        std::lock_guard lock(impl_->mutex);
        // Reached after a failed encoding too: `cancelWriting` does nothing then, and the thread
        // would wait for ever without this.
        if (!impl_->finishRequested)
            impl_->stopRequested = true;
        impl_->changed.notify_all();
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
    // Nothing that did not come out whole is left behind (a header that could not be written).
    if (status() != Status::completed) {
        impl_->closeFiles();
        impl_->removeFiles();
    }
}

const std::filesystem::path& VideoWriter::outputPath() const {
    return impl_->path;
}
// The size asked for, which bitmaps must have; the encoded size can be one pixel larger.
int VideoWriter::width() const {
    return impl_->settings.width;
}
int VideoWriter::height() const {
    return impl_->settings.height;
}

VideoWriter::Status VideoWriter::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

std::optional<MediaError> VideoWriter::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

// Possible only before `startWriting`, which writes the headers of both files together. The copy
// gets the same packets as the video, so it costs no second encoding.
std::expected<void, MediaError> VideoWriter::addStartCopy(const std::filesystem::path& path, MediaTime duration) {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    if (d.status != Status::unknown || d.startFormat || !duration.valid || duration.seconds() <= 0)
        return std::unexpected(
            MediaError{MediaError::Code::invalidArgument, "a start copy is asked once, of some time, before writing"});
    if (path == d.path)
        return std::unexpected(MediaError{MediaError::Code::invalidArgument, "the copy needs a file of its own"});
    // Kept only once whole, so a refused copy leaves the writer as it was.
    AVFormatContext* file = nullptr;
    if (avformat_alloc_output_context2(&file, nullptr, "mp4", path.c_str()) < 0 || !file)
        return std::unexpected(MediaError{MediaError::Code::writeFailed, "cannot make an MPEG-4 writer"});
    // Frees the context on the early returns below, until the writer takes it over.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(file, avformat_free_context);
    AVStream* stream = addVideoTrack(file, d.codec.get(), d.settings.rotation);
    if (!stream)
        return std::unexpected(MediaError{MediaError::Code::writeFailed, "cannot add the copy's video track"});
    const auto pending = core::temporaryPathBeside(path);
    if (auto opened = openForWriting(file, path, pending); !opened)
        return std::unexpected(opened.error());
    d.startFormat = owned.release();
    d.startStream = stream;
    d.startPath = path;
    d.startPending = pending;
    // Half a frame of slack: a frame on the end, give or take rounding, is the first one left out.
    d.startEnd = std::llround(duration.seconds() * kTimescale) - d.frameTicks() / 2;
    return {};
}

// Works once: a failed header leaves the status at failed, so a second call is refused like any
// other after the first.
bool VideoWriter::startWriting() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->status != Status::unknown)
        return false;
    for (AVFormatContext* file : {impl_->format, impl_->startFormat}) {
        if (!file)
            continue;
        if (int rc = avformat_write_header(file, nullptr); rc < 0) {
            impl_->fail({MediaError::Code::writeFailed, "cannot write the file header: " + errorString(rc)});
            return false;
        }
    }
    impl_->status = Status::writing;
    // The thread holds its own share of the state, so the state lives at least as long as `run`.
    auto impl = impl_;
    impl_->thread = std::thread([impl] { impl->run(); });
    return true;
}

// Picture times count from here: with a start of 5 s, a picture at 5.5 s gets tick 45000.
void VideoWriter::startSession(MediaTime sourceTime) {
    std::lock_guard lock(impl_->mutex);
    impl_->sessionStart = sourceTime;
}

PixelBufferPool VideoWriter::pixelBufferPool() const {
    return PixelBufferPool(impl_->settings.width, impl_->settings.height);
}

bool VideoWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status == Status::writing && !impl_->inputFinished && impl_->queue.size() < kQueueDepth;
}

// Also wakes when the writer stops taking pictures, so a producer does not sit out the timeout
// after a failure or a cancel. False means a timeout with a full queue, or that no more pictures
// are accepted.
bool VideoWriter::waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, timeout, [&] {
        return impl_->status != Status::writing || impl_->inputFinished || impl_->queue.size() < kQueueDepth;
    });
    return impl_->status == Status::writing && !impl_->inputFinished && impl_->queue.size() < kQueueDepth;
}

// Does not block: a full queue, a wrong size, an invalid time or one that does not rise gives
// false, and the picture is dropped.
bool VideoWriter::append(gfx::Bitmap frame, MediaTime presentationTime) {
    if (frame.width() != impl_->settings.width || frame.height() != impl_->settings.height ||
        !presentationTime.valid)
        return false;
    // Converted before taking the mutex, so the encoder thread is not held up meanwhile.
    if (frame.layout() != gfx::PixelLayout::bgra8Premultiplied)
        frame = frame.converted(gfx::PixelLayout::bgra8Premultiplied);
    std::lock_guard lock(impl_->mutex);
    return impl_->enqueue(std::move(frame), presentationTime);
}

// These planes go to the encoder unscaled, so they need the encoded size: for a video of 1921 ×
// 1080 that is 1922 × 1080, where a bitmap must be 1921 wide.
bool VideoWriter::append(std::shared_ptr<const Yuv420Frame> frame, MediaTime presentationTime) {
    if (!frame || frame->width() != impl_->encodedWidth || frame->height() != impl_->encodedHeight ||
        !presentationTime.valid)
        return false;
    std::lock_guard lock(impl_->mutex);
    return impl_->enqueue(std::move(frame), presentationTime);
}

// Closes the input but does not complete the file; `finishWriting` is still needed for that.
void VideoWriter::markAsFinished() {
    std::lock_guard lock(impl_->mutex);
    impl_->inputFinished = true;
    impl_->changed.notify_all();
}

void VideoWriter::finishWriting(std::function<void(bool whole)> completion) {
    {
        std::lock_guard lock(impl_->mutex);
        // Only the first call on a running writer is accepted. In the other cases `completion` has
        // not been moved from and is told false below.
        if (impl_->status == Status::writing && !impl_->finishRequested) {
            impl_->inputFinished = true;
            impl_->finishRequested = true;
            impl_->completion = std::move(completion);
            impl_->changed.notify_all();
            return;
        }
    }
    if (completion)
        dispatch::DispatchQueue::global().async([completion = std::move(completion)] { completion(false); });
}

bool VideoWriter::finishWritingAndWait() {
    finishWriting(nullptr);
    std::unique_lock lock(impl_->mutex);
    // Returns at once when writing never started or has already failed. If a finish is under way
    // already, this waits for that one.
    impl_->changed.wait(lock, [&] { return impl_->status != Status::writing; });
    return impl_->status == Status::completed;
}

// Does nothing once finishing was asked for, so a finish cannot be undone half way. On return the
// thread has ended and the temporary files are removed.
void VideoWriter::cancelWriting() {
    bool remove = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status == Status::writing && !impl_->finishRequested) {
            impl_->status = Status::cancelled;
            impl_->stopRequested = true;
            impl_->changed.notify_all();
            remove = true;
        } else if (impl_->status == Status::unknown) {
            impl_->status = Status::cancelled;
            remove = true;
        }
    }
    if (remove) {
        // Joined without the mutex, which the thread needs in order to see the request, and before
        // closing, since it may still be writing a packet.
        if (impl_->thread.joinable())
            impl_->thread.join();
        impl_->closeFiles();
        impl_->removeFiles();
    }
}

} // namespace media
