#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/URL.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "media/MediaTime.hpp"

namespace QuorVestiroCore {

// Where a caller's comparison video stands.
enum class VideoOutputState { start, creating, ready };

// Both files of a finished comparison video.
struct ComparisonVideoFiles {
    core::URL videoOutputURL; // the 12-second raw video, to preview
    core::URL videoSaveURL;   // its first 9 seconds, to save or share
};

enum class VideoOutputError {
    noOutputLocation, // the documents folder or an old file could not be cleared
    writerUnavailable, // the writer could not be made, refused the size or did not start
    writingFailed,
    exportFailed,
    cancelled, // given up on before its end; no file is left
};

// Writes a before/after video in which a divider sweeps across the picture:
// 721 frames at 60 per second (12 s) into "OutputVideo.mp4", then its first
// 9 seconds into "EffectSaveVideo.mp4", both in the documents directory.
class QuorVideoOutPut {
public:
    using Result = std::expected<ComparisonVideoFiles, VideoOutputError>;
    using Completion = std::function<void(Result)>;

    // The video takes the before image's size in points; old files are deleted.
    QuorVideoOutPut(std::optional<gfx::Image> beforeImg, std::optional<gfx::Image> afterImg);
    virtual ~QuorVideoOutPut() = default;

    std::optional<gfx::Image> beforeImg;
    std::optional<gfx::Image> afterImg;
    std::optional<core::URL> videoOutputURL;
    std::optional<core::URL> videoSaveURL;
    gfx::Size outputSize;

    // Both locations, each set only once no file is left there.
    virtual void prepareOutputURLs();
    // Returns at once; frames are made and encoded on the queue
    // "mediaInputQueue", the raw video and its first seconds in one pass. The
    // completion runs exactly once, off the main queue, with both files or
    // what failed. The writer's own state is copied, so it may go away meanwhile.
    virtual void createVideo(bool withWatermark, Completion completion);
    // Stops a video being made at its next frame: its files are removed and it
    // reports `cancelled`. Safe from any thread.
    void cancel();
    // The raw file's `range` re-encoded into the export location.
    virtual void exportTrimmed(media::MediaTimeRange range, Completion completion);

    static constexpr int kFramesPerSecond = 60;
    static constexpr int kLastFrame = 720;
    static constexpr int kTimescale = 100000;
    static constexpr double kExportedSeconds = 9;
    // The divider's progress (0...100) of frame i: two sweeps of 360 frames.
    static double progressOfFrame(int i);
    // The threads the encoder runs on.
    static int encoderThreads();

private:
    static Result writeVideo(int width, int height, bool withWatermark, std::optional<gfx::Image> before,
                             std::optional<gfx::Image> after, const core::URL& raw, const core::URL& save,
                             const std::atomic<bool>& cancelled);
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace QuorVestiroCore
