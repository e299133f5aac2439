/*
 * Renders a before-and-after video frame by frame and hands it to a video writer. exportVideo
 * checks its arguments, opens the writer, then for each frame index asks the provider for a
 * picture, draws it into a pooled buffer with pixelBuffer and appends it at its time. The pool
 * takes its size from the before picture, and makePixelBufferPool has to run before pixelBuffer
 * can give anything. A frame that fails is skipped, but it turns the final result false.
 */
#include "QuorUtils/Media/DiffVideoExporter.hpp"

#include "gfx/Canvas.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace QuorUtils {

std::optional<gfx::Image> DiffVideoFrameProvider::frame(double) const {
    return std::nullopt;
}

std::optional<gfx::Image> LineDiffVideoFrameProvider::frame(double progress) const {
    double p = progress / 100;
    // The share rises to 1 at half time and falls again: progress 25 gives 0.5, 50 gives 1 and 75
    // gives 0.5.
    double f = p < 0.5 ? 2 * p : 1 - (p - 0.5) * 2;
    gfx::Size s = beforeImage.size();
    if (s.width <= 0 || s.height <= 0)
        return std::nullopt;
    gfx::ImageRenderer renderer(s, 1.0, false);
    return renderer.image([&](gfx::Canvas& canvas) {
        canvas.saveGState();
        // Drawn before the clip is set, so it fills the whole frame; the before picture then
        // covers only the clipped left part.
        canvas.drawImage(afterImage, {0, 0, s.width, s.height});
        canvas.clipToRect({0, 0, s.width * f, s.height});
        canvas.drawImage(beforeImage, {0, 0, s.width, s.height});
        canvas.restoreGState();
    });
}

gfx::Size DiffVideoExporter::videoSize() const {
    return provider ? provider->beforeImage.size() : gfx::Size{};
}

void DiffVideoExporter::makePixelBufferPool() {
    gfx::Size s = videoSize();
    pixelBufferPool.emplace(static_cast<int>(s.width), static_cast<int>(s.height));
}

std::optional<gfx::Bitmap> DiffVideoExporter::pixelBuffer(const gfx::Image& image) {
    if (!pixelBufferPool)
        return std::nullopt;
    auto buffer = pixelBufferPool->makeBuffer();
    if (!buffer || image.empty())
        return buffer;
    double w = image.pixelWidth(), h = image.pixelHeight();
    // Capped at 1 so that a small picture is not enlarged: 200 x 100 pixels in a 100 x 50 buffer
    // give 0.5, while 50 x 25 keeps its size.
    double fit = std::min({1.0, buffer->width() / w, buffer->height() / h});
    gfx::Canvas canvas(*buffer);
    canvas.drawImage(image, {0, 0, w * fit, h * fit});
    return buffer;
}

void DiffVideoExporter::exportVideo(const std::filesystem::path& url, int fps, double duration,
                                    std::function<void(bool)> completion) {
    auto report = [&](bool ok) {
        if (completion)
            completion(ok);
    };
    std::error_code ec;
    if (std::filesystem::exists(url, ec))
        std::filesystem::remove(url, ec);
    makePixelBufferPool();
    gfx::Size s = videoSize();
    if (fps <= 0 || !std::isfinite(duration) || duration < 0 || !provider) {
        report(false);
        return;
    }
    media::VideoWriterSettings settings;
    settings.width = static_cast<int>(s.width);
    settings.height = static_cast<int>(s.height);
    settings.expectedFrameRate = fps;
    auto writer = media::VideoWriter::create(url, settings);
    if (!writer || !(*writer)->startWriting()) {
        report(false);
        return;
    }
    (*writer)->startSession(media::MediaTime::zero());

    // 30 fps for 2.5 seconds gives 75 frames. The product stays a double until it has been
    // compared with the limit, because casting a value too large for the integer would be
    // undefined.
    double frames = std::floor(static_cast<double>(fps) * duration);
    if (frames > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        (*writer)->cancelWriting();
        report(false);
        return;
    }
    auto count = static_cast<std::int64_t>(frames);
    bool everyFrame = true;
    for (std::int64_t i = 0; i < count; ++i) {
        // A duration of 0 gives no frames and skips the loop, so count is not zero in this
        // division.
        auto picture = provider->frame(static_cast<double>(i) / static_cast<double>(count) * 100);
        std::optional<gfx::Bitmap> buffer = picture ? pixelBuffer(*picture) : std::nullopt;
        if (!buffer) {
            everyFrame = false;
            continue;
        }
        media::MediaTime time{i, fps};
        if (!(*writer)->waitUntilReadyForMoreMediaData() || !(*writer)->append(std::move(*buffer), time)) {
            std::fprintf(stderr, "Failed to append pixel buffer at time %s\n", time.description().c_str());
            everyFrame = false;
        }
    }
    (*writer)->markAsFinished();
    // The writer finishes on its own thread; keep it alive until it has.
    std::shared_ptr<media::VideoWriter> keep(std::move(*writer));
    keep->finishWriting([keep, everyFrame, completion](bool whole) {
        if (completion)
            completion(whole && everyFrame);
    });
}

} // namespace QuorUtils
