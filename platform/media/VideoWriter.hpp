#pragma once

#include "gfx/Image.hpp"
#include "media/MediaError.hpp"
#include "media/MediaTime.hpp"
#include "media/Yuv420Frame.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace media {

struct VideoWriterSettings {
    int width = 0, height = 0;     // pixels; odd sides are rounded up to even for H.264
    double expectedFrameRate = 30; // a rate-control hint; frame times come with each append
    int quality = 20;              // x264 constant rate factor: lower is better and larger
    int rotation = 0;              // clockwise quarter turns for display (0, 90, 180, 270)
    int threads = 0;               // encoder threads; 0: every processor this process may use
};

// Hands out BGRA bitmaps of the writer's size, cleared to transparent black.
class PixelBufferPool {
public:
    PixelBufferPool(int width, int height) : width_(width), height_(height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    // Nothing when the size is empty or too large to allocate.
    std::optional<gfx::Bitmap> makeBuffer() const;

private:
    int width_, height_;
};

// Writes one H.264 video track into an MPEG-4 file. Frames are encoded on a
// thread of the writer's own while the caller makes the next ones; when a few
// are waiting the writer is not ready for more, and callers wait for it
// (waitUntilReadyForMoreMediaData) rather than lose frames. The file is written
// under a temporary name beside its own and takes its name only once whole: a
// file that exists there stays until then, and a writer that is cancelled, fails
// or is killed leaves nothing under the name.
class VideoWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // Opens the output file (to replace one that exists) and the encoder;
    // fails when either cannot be made or the size is empty.
    static std::expected<std::unique_ptr<VideoWriter>, MediaError>
    create(const std::filesystem::path& path, const VideoWriterSettings& settings);
    // Cancels writing that was never finished (the partial files are removed).
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    const std::filesystem::path& outputPath() const;
    int width() const; // as asked
    int height() const;
    Status status() const;
    std::optional<MediaError> error() const;

    // Also writes the video's first `duration` into a second file at `path`: the
    // encoded frames copied as they come, with a key frame where the copy ends so
    // that it needs nothing after it. One encoding makes both files. Before
    // startWriting; the copy is finished, cancelled or removed with the video.
    std::expected<void, MediaError> addStartCopy(const std::filesystem::path& path, MediaTime duration);

    // Writes the file header; false (status failed) when it cannot.
    bool startWriting();
    // Times of appended frames are taken relative to this one.
    void startSession(MediaTime sourceTime);

    PixelBufferPool pixelBufferPool() const;

    bool isReadyForMoreMediaData() const;
    // Blocks until the writer takes more frames; false once it cannot (failed,
    // finished, cancelled) or after `timeout`.
    bool waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Queues a frame with its presentation time. False when the writer is not
    // writing or not ready, the frame's size is not the writer's, or the time
    // does not come after the previous frame's.
    bool append(gfx::Bitmap frame, MediaTime presentationTime);
    // The same for a frame already in the encoder's format, of the encoded
    // size (the asked one rounded up to even); it is only read, so one frame
    // may go to several writers.
    bool append(std::shared_ptr<const Yuv420Frame> frame, MediaTime presentationTime);

    // No more frames will come.
    void markAsFinished();
    // Encodes what is queued, writes the index and closes the file. The
    // completion runs once, on the global queue, with true when the file is
    // whole (status completed).
    void finishWriting(std::function<void(bool whole)> completion);
    // The same, waiting on the calling thread; true when the file is whole.
    bool finishWritingAndWait();
    void cancelWriting();

    struct Impl;

private:
    explicit VideoWriter(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace media
