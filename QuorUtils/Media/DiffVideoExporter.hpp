#pragma once

#include "gfx/Image.hpp"
#include "media/VideoWriter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace QuorUtils {

// Gives the picture of a before-and-after video at a progress; the base gives none.
class DiffVideoFrameProvider {
public:
    DiffVideoFrameProvider(gfx::Image beforeImage, gfx::Image afterImage)
        : beforeImage(std::move(beforeImage)), afterImage(std::move(afterImage)) {}
    virtual ~DiffVideoFrameProvider() = default;
    // progress in percent, 0 to below 100.
    virtual std::optional<gfx::Image> frame(double progress) const;

    const gfx::Image beforeImage;
    const gfx::Image afterImage;
};

// A wipe: the before picture covers a growing share of the width from the
// left, the whole of it at half time, and goes back again.
class LineDiffVideoFrameProvider : public DiffVideoFrameProvider {
public:
    LineDiffVideoFrameProvider(gfx::Image beforeImage, gfx::Image afterImage, gfx::Image maskImage,
                               gfx::Image frontImage)
        : DiffVideoFrameProvider(std::move(beforeImage), std::move(afterImage)),
          maskImage(std::move(maskImage)), frontImage(std::move(frontImage)) {}
    std::optional<gfx::Image> frame(double progress) const override;

    const gfx::Image maskImage;
    const gfx::Image frontImage;
};

// Writes an H.264 MPEG-4 video of the provider's frames at the size of its
// before picture (points taken as pixels).
class DiffVideoExporter {
public:
    explicit DiffVideoExporter(std::shared_ptr<DiffVideoFrameProvider> provider)
        : provider(std::move(provider)) {}
    virtual ~DiffVideoExporter() = default;

    // Blocks the calling thread while the frames are made, waiting for the
    // writer when it is busy so that no frame is lost. The completion runs
    // once: on the calling thread when nothing could be written, otherwise on
    // the global queue after the file is closed; true only when the file is
    // whole and every frame made it in.
    virtual void exportVideo(const std::filesystem::path& url, int fps, double duration,
                             std::function<void(bool)> completion);
    virtual void makePixelBufferPool();
    // The picture drawn into a buffer of the pool at its top left, scaled
    // down to fit when it is larger; nothing without a pool.
    virtual std::optional<gfx::Bitmap> pixelBuffer(const gfx::Image& image);

    std::shared_ptr<DiffVideoFrameProvider> provider;
    std::optional<media::PixelBufferPool> pixelBufferPool;

protected:
    gfx::Size videoSize() const;
};

} // namespace QuorUtils
