#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Video/ComparisonFrameComposer.hpp"
#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"
#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Processors.hpp"
#include "media/VideoExport.hpp"
#include "media/VideoWriter.hpp"

namespace QuorVestiroCore {

namespace {

// Clears the location; nothing when an old file stays there.
std::optional<core::URL> clearedLocation(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::remove(path, ec))
        return std::nullopt;
    if (ec)
        return std::nullopt;
    return core::URL::fileURL(path);
}

void fail(const QuorVideoOutPut::Completion& completion, VideoOutputError error) {
    dispatch::DispatchQueue::global().async([completion, error] { completion(std::unexpected(error)); });
}

void runExport(std::optional<core::URL> raw, std::optional<core::URL> save, media::MediaTimeRange range,
               QuorVideoOutPut::Completion completion) {
    if (!raw || !save) {
        fail(completion, VideoOutputError::noOutputLocation);
        return;
    }
    media::exportTrimmedAsync(raw->path(), save->path(), range,
                              [raw = *raw, save = *save, completion](std::expected<void, media::MediaError> done) {
                                  if (!done) {
                                      std::fprintf(stderr, "QuorVestiroCore - Video export failed: %s\n",
                                                   done.error().message.c_str());
                                      completion(std::unexpected(VideoOutputError::exportFailed));
                                      return;
                                  }
                                  completion(ComparisonVideoFiles{raw, save});
                              });
}

} // namespace

double QuorVideoOutPut::progressOfFrame(int i) {
    return static_cast<double>(i > 360 ? i - 360 : i) * 100 / 360;
}

int QuorVideoOutPut::encoderThreads() {
    // The processors this process may use, up to four: the encoder's serial look-ahead
    // sets the pace beyond that, and every further thread holds frames of its own
    // (about 12 MB each at a megapixel).
    return std::min(4, dispatch::usableProcessors());
}

QuorVideoOutPut::QuorVideoOutPut(std::optional<gfx::Image> before, std::optional<gfx::Image> after)
    : beforeImg(std::move(before)), afterImg(std::move(after)) {
    outputSize = beforeImg ? beforeImg->size() : gfx::Size{0, 0};
    prepareOutputURLs();
}

void QuorVideoOutPut::prepareOutputURLs() {
    const std::filesystem::path dir = core::documentsDirectory();
    // A documents folder that went missing is made again rather than given up on.
    if (!core::createDirectoryIfNeeded(dir) || !std::filesystem::is_directory(dir))
        return;
    videoOutputURL = clearedLocation(dir / "OutputVideo.mp4");
    videoSaveURL = clearedLocation(dir / "EffectSaveVideo.mp4");
    // What a writer killed half way left under temporary names: writers of these
    // files run one at a time, so none is still busy with them.
    for (const char* name : {"OutputVideo.mp4", "EffectSaveVideo.mp4"})
        core::removeTemporariesBeside(dir / name, std::chrono::seconds(0));
}

void QuorVideoOutPut::createVideo(bool withWatermark, Completion completion) {
    if (!videoOutputURL || !videoSaveURL) {
        fail(completion, VideoOutputError::noOutputLocation);
        return;
    }
    const int width = static_cast<int>(std::floor(outputSize.width));
    const int height = static_cast<int>(std::floor(outputSize.height));
    // Everything from the encoders' setup on runs off the caller's thread, which
    // is the main one: a frame of the screen never waits for the video.
    dispatch::DispatchQueue("mediaInputQueue")
        .async([width, height, withWatermark, completion, before = beforeImg, after = afterImg,
                raw = *videoOutputURL, save = *videoSaveURL, cancelled = cancelled_] {
            // At the caller's priority, not below it: beside busy processes a video made ten steps
            // down waited minutes for a processor, and the main thread waited with it for what its
            // threads held (the window's loop stood still for seconds); at the same priority it
            // came ten times sooner and the loop's longest turn was shorter.
            completion(writeVideo(width, height, withWatermark, before, after, raw, save, *cancelled));
        });
}

void QuorVideoOutPut::cancel() {
    cancelled_->store(true);
}

QuorVideoOutPut::Result QuorVideoOutPut::writeVideo(int width, int height, bool withWatermark,
                                                    std::optional<gfx::Image> before,
                                                    std::optional<gfx::Image> after, const core::URL& raw,
                                                    const core::URL& save, const std::atomic<bool>& cancelled) {
    media::VideoWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.expectedFrameRate = kFramesPerSecond;
    settings.quality = 18;
    settings.threads = encoderThreads();
    auto writer = media::VideoWriter::create(raw.path(), settings);
    if (!writer) {
        std::fprintf(stderr, "QuorVestiroCore - Can't apply the Output settings: %s\n", writer.error().message.c_str());
        return std::unexpected(VideoOutputError::writerUnavailable);
    }
    // The saved video is the first seconds of the same encoding, copied as they are
    // made: no second encoder, and nothing decoded back afterwards.
    if (auto copy = (*writer)->addStartCopy(save.path(), media::MediaTime::fromSeconds(kExportedSeconds, kTimescale));
        !copy) {
        std::fprintf(stderr, "QuorVestiroCore - Video export failed: %s\n", copy.error().message.c_str());
        return std::unexpected(VideoOutputError::exportFailed);
    }
    media::VideoWriter& whole = **writer;
    if (!whole.startWriting())
        return std::unexpected(VideoOutputError::writerUnavailable);
    whole.startSession(media::MediaTime::zero());

    DirectionalBeforeAfterOp renderer(BeforeAfterVideoDirection::horizontal, std::move(before), std::move(after),
                                      imageNamed("vestiro_2"), imageNamed("vestiro_2m"));
    ComparisonFrameComposer composer(renderer, width, height, withWatermark);
    // Frames the encoder is done with are written again: a fresh one costs more
    // to map and clear than to compose.
    std::vector<std::shared_ptr<media::Yuv420Frame>> frames;
    auto freeFrame = [&] {
        for (const auto& frame : frames)
            if (frame.use_count() == 1)
                return frame;
        return frames.emplace_back(std::make_shared<media::Yuv420Frame>(width, height));
    };
    for (int i = 0; i <= kLastFrame; ++i) {
        if (cancelled.load())
            break;
        auto frame = freeFrame();
        composer.compose(progressOfFrame(i), *frame);
        const double seconds = static_cast<double>(i) / kFramesPerSecond;
        const auto time = media::MediaTime::fromSeconds(seconds, kTimescale);
        // Frames wait for the encoder rather than being dropped.
        if (!whole.waitUntilReadyForMoreMediaData() || !whole.append(frame, time))
            break;
    }
    if (cancelled.load()) {
        whole.cancelWriting();
        return std::unexpected(VideoOutputError::cancelled);
    }
    whole.markAsFinished();
    if (!whole.finishWritingAndWait()) {
        std::fprintf(stderr, "QuorVestiroCore - Writing the video failed: %s\n",
                     whole.error() ? whole.error()->message.c_str() : "");
        return std::unexpected(VideoOutputError::writingFailed);
    }
    return ComparisonVideoFiles{raw, save};
}

void QuorVideoOutPut::exportTrimmed(media::MediaTimeRange range, Completion completion) {
    runExport(videoOutputURL, videoSaveURL, range, std::move(completion));
}

} // namespace QuorVestiroCore
