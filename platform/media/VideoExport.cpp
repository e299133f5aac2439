/*
 * Cuts a time range out of a video by decoding it from the beginning, passing over the frames
 * before the range and handing the rest to a `VideoWriter`. The writer encodes on its own thread,
 * so the loop waits for room in its queue before each frame. Leaving early on an error destroys
 * the writer, which removes its unfinished file.
 */
#include "media/VideoExport.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "media/VideoAsset.hpp"
#include "media/VideoWriter.hpp"

namespace media {

std::expected<void, MediaError> exportTrimmed(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              MediaTimeRange range) {
    double start = range.start.seconds();
    double end = range.end().seconds();
    if (!range.start.valid || !range.duration.valid || start < 0 || end <= start)
        return std::unexpected(MediaError{MediaError::Code::invalidArgument, "empty or negative time range"});
    auto reader = VideoReader::open(source);
    if (!reader)
        return std::unexpected(reader.error());
    const auto& info = (*reader)->info();
    VideoWriterSettings settings;
    settings.width = info.width;
    settings.height = info.height;
    settings.expectedFrameRate = info.frameRate > 0 ? info.frameRate : 30;
    std::error_code ec;
    std::filesystem::remove(destination, ec);
    auto writer = VideoWriter::create(destination, settings);
    if (!writer)
        return std::unexpected(writer.error());
    if (!(*writer)->startWriting())
        return std::unexpected(
            (*writer)->error().value_or(MediaError{MediaError::Code::writeFailed, "cannot start"}));
    (*writer)->startSession(MediaTime::zero());
    // Half a frame of slack so that a frame on the boundary is not lost to rounding.
    double slack = info.frameRate > 0 ? 0.5 / info.frameRate : 0.001;
    std::size_t written = 0;
    for (;;) {
        auto frame = (*reader)->nextFrame();
        if (!frame)
            return std::unexpected(frame.error());
        // The end is exclusive: at 30 fps with an end of 2 s the loop stops from 1.983 s on, so
        // the frame at 2 s is left out.
        if (!*frame || (*frame)->time >= end - slack)
            break;
        if ((*frame)->time < start - slack)
            continue;
        if (!(*writer)->waitUntilReadyForMoreMediaData())
            break;
        // The writer counts 90000 ticks a second too, so a frame 0.5 s into the range lands on
        // tick 45000.
        auto time = MediaTime::fromSeconds((*frame)->time - start, 90000);
        gfx::Bitmap bitmap = (*frame)->image.bitmap();
        if ((*writer)->append(std::move(bitmap), time))
            ++written;
    }
    // Cancelled instead of finished, so no video without frames appears under the destination's
    // name.
    if (written == 0) {
        (*writer)->cancelWriting();
        return std::unexpected(
            MediaError{MediaError::Code::invalidArgument, "no frame lies in the time range"});
    }
    if (!(*writer)->finishWritingAndWait())
        return std::unexpected(
            (*writer)->error().value_or(MediaError{MediaError::Code::writeFailed, "writing failed"}));
    return {};
}

void exportTrimmedAsync(std::filesystem::path source, std::filesystem::path destination, MediaTimeRange range,
                        std::function<void(std::expected<void, MediaError>)> completion) {
    // Captured by value, since the caller's arguments are gone by the time the queue runs this.
    dispatch::DispatchQueue::global().async([=] {
        auto result = exportTrimmed(source, destination, range);
        if (completion)
            completion(result);
    });
}

} // namespace media
