#pragma once

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "media/MediaError.hpp"
#include "media/MediaTime.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace media {

// What a video file holds, read from its headers.
struct VideoTrackInfo {
    int width = 0, height = 0; // natural size, as encoded
    // Clockwise quarter turns of display (0, 90, 180, 270) from the track's
    // display matrix.
    int rotation = 0;
    double duration = 0;                // seconds (the track's, else the file's)
    double frameRate = 0;               // nominal frames per second, 0 when unknown
    std::int64_t frameCount = 0;        // from the headers, 0 when unknown
    std::optional<double> creationTime; // seconds since 1970 from the file's metadata

    // The natural size with the preferred transform applied, keeping signs as
    // the platform does: a 90° track gives a negative width.
    gfx::Size transformedSize() const;
    gfx::AffineTransform preferredTransform() const;
    // The size as shown (sides swapped for quarter turns), always positive.
    gfx::Size presentationSize() const;
};

// The first video track of the file; noVideoTrack when it has none.
std::expected<VideoTrackInfo, MediaError> readVideoInfo(const std::filesystem::path& path);

// One decoded picture.
struct VideoFrame {
    gfx::Image image; // BGRA, opaque, as encoded (rotation not applied)
    double time = 0;  // presentation time in seconds from the start of the track
    std::int64_t index = 0;
};

// Decodes the first video track of a file frame after frame. Not thread-safe;
// one reader per thread.
class VideoReader {
public:
    static std::expected<std::unique_ptr<VideoReader>, MediaError> open(const std::filesystem::path& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const VideoTrackInfo& info() const;
    // The next frame in presentation order; nothing at the end; an error when
    // the stream is damaged.
    std::expected<std::optional<VideoFrame>, MediaError> nextFrame();
    // The last of the coming frames whose time is at or before `seconds`,
    // converted; the frames before it are decoded and dropped unconverted.
    // Nothing when the next frame is later (or the end is reached).
    std::expected<std::optional<VideoFrame>, MediaError> frameUntil(double seconds);
    // Every frame has been read.
    bool atEnd() const;
    // Back to the first frame.
    bool rewind();

private:
    struct Impl;
    explicit VideoReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Frames decoded so far by every reader of the process, and by those on the calling thread.
std::uint64_t decodedVideoFrames();
std::uint64_t decodedVideoFramesOnThisThread();

// Every frame of a short clip (tests, thumbnails); stops at the first error.
std::expected<std::vector<VideoFrame>, MediaError> readAllFrames(const std::filesystem::path& path);

// The image turned for display by the track's rotation.
gfx::Image displayImage(const VideoFrame& frame, int rotation);

} // namespace media
