#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Canvas.hpp"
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
}

void QuorVideoOutPut::createVideo(bool withWatermark, Completion completion) {
    if (!videoOutputURL || !videoSaveURL) {
        fail(completion, VideoOutputError::noOutputLocation);
        return;
    }
    const int width = static_cast<int>(std::floor(outputSize.width));
    const int height = static_cast<int>(std::floor(outputSize.height));
    media::VideoWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.expectedFrameRate = kFramesPerSecond;
    settings.quality = 18;
    auto created = media::VideoWriter::create(videoOutputURL->path(), settings);
    if (!created) {
        std::fprintf(stderr, "QuorVestiroCore - Can't apply the Output settings: %s\n",
                     created.error().message.c_str());
        fail(completion, VideoOutputError::writerUnavailable);
        return;
    }
    std::shared_ptr<media::VideoWriter> writer = std::move(*created);
    auto renderer = std::make_shared<DirectionalBeforeAfterOp>(BeforeAfterVideoDirection::horizontal, beforeImg,
                                                               afterImg, imageNamed("vestiro_2"),
                                                               imageNamed("vestiro_2m"));
    if (!writer->startWriting()) {
        fail(completion, VideoOutputError::writerUnavailable);
        return;
    }
    writer->startSession(media::MediaTime::zero());

    const gfx::Size size = outputSize;
    const media::MediaTimeRange range{media::MediaTime::zero(),
                                      media::MediaTime::fromSeconds(kExportedSeconds, kTimescale)};
    dispatch::DispatchQueue("mediaInputQueue")
        .async([writer, renderer, size, withWatermark, range, completion, raw = videoOutputURL,
                save = videoSaveURL] {
            const media::PixelBufferPool pool = writer->pixelBufferPool();
            bool ok = true;
            for (int i = 0; i <= kLastFrame && ok; ++i) {
                // Frames wait for the encoder rather than being dropped.
                if (!writer->waitUntilReadyForMoreMediaData()) {
                    ok = false;
                    break;
                }
                auto buffer = pool.makeBuffer();
                if (!buffer) {
                    std::fprintf(stderr, "QuorVestiroCore - Failed to allocate pixel buffer\n");
                    ok = false;
                    break;
                }
                {
                    gfx::Canvas canvas(*buffer, 1);
                    canvas.clearRect({0, 0, size.width, size.height});
                    if (auto frame = renderer->makeFrame(withWatermark, progressOfFrame(i))) {
                        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
                        canvas.drawImage(*frame, {0, 0, size.width, size.height});
                    }
                }
                ok = writer->append(std::move(*buffer),
                                    media::MediaTime::fromSeconds(static_cast<double>(i) / kFramesPerSecond,
                                                                  kTimescale));
            }
            writer->markAsFinished();
            writer->finishWriting([writer, range, completion, raw, save](bool whole) {
                if (!whole) {
                    completion(std::unexpected(VideoOutputError::writingFailed));
                    return;
                }
                runExport(raw, save, range, completion);
            });
        });
}

void QuorVideoOutPut::exportTrimmed(media::MediaTimeRange range, Completion completion) {
    runExport(videoOutputURL, videoSaveURL, range, std::move(completion));
}

} // namespace QuorVestiroCore
