#pragma once

#include <optional>

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace QuorVestiroCore {

// Which way the divider of a comparison moves: along the width (standing
// upright) or along the height (lying flat).
enum class BeforeAfterVideoDirection { horizontal, vertical };

// Draws comparison frames: the after image before the divider, the before
// image beyond it, a seam shaped by the edge image, the divider image on the
// seam and, when asked, a watermark in the top-left corner. Frames are the
// after image's size in points, at scale 1. An image of empty size counts as
// missing. One thread at a time.
class DirectionalBeforeAfterOp {
public:
    // Loads the watermark art and fits the divider and edge images to the
    // after image once; replacing an image later does not fit it again.
    DirectionalBeforeAfterOp(std::optional<BeforeAfterVideoDirection> direction, std::optional<gfx::Image> beforeImg,
                             std::optional<gfx::Image> afterImg, std::optional<gfx::Image> lineImg,
                             std::optional<gfx::Image> blendImg);
    virtual ~DirectionalBeforeAfterOp() = default;

    std::optional<BeforeAfterVideoDirection> direction;
    std::optional<gfx::Image> beforeImg;
    std::optional<gfx::Image> afterImg;
    std::optional<gfx::Image> lineImg;
    std::optional<gfx::Image> blendImg;
    // The divider centre of the last frame drawn.
    gfx::Point center;
    std::optional<gfx::Image> filigranImg;

    // One frame for a progress of 0...100; nothing without the after image,
    // the divider image or a drawing context.
    virtual std::optional<gfx::Image> makeFrame(bool withWatermark, double progress);
    // The after image cut away wherever the mask is opaque.
    virtual std::optional<gfx::Image> makeMaskedAfterImage();
    // Opaque beyond the divider, shaped by the edge image at the seam.
    virtual std::optional<gfx::Image> makeMaskImage();
    // Eased in and out: the near edge at 0 and 100, the far edge at 50.
    virtual gfx::Point dividerCenter(double progress);
    virtual void fitOverlaysToImage();

private:
    gfx::Size frameSize() const;
};

} // namespace QuorVestiroCore
