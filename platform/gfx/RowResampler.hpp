#pragma once

#include <cstdint>
#include <memory>

#include "gfx/Image.hpp"

namespace gfx::detail {

// A resample that takes its source rows as they come (from a decoder), so the whole source
// picture is never held: each row is resampled across on arrival, the rows are resampled
// down as soon as all their rows came and turned upright as they are written. Its pixels are those of
// uprightResampled() on the whole source.
class RowResampler {
public:
    // Nothing when that resample would not go across first (it needs every row at once).
    static std::unique_ptr<RowResampler> make(int sourceWidth, int sourceHeight, PixelLayout layout,
                                              Orientation orientation, int pixelWidth, int pixelHeight);
    virtual ~RowResampler() = default;
    // Calls whose rows may still be read once a call returns (its own included).
    static constexpr int kHeldBatches = 3;
    // The next `count` source rows, `rowBytes` apart. They are read on other threads while the
    // caller goes on, until kHeldBatches later calls or finish() return, so a caller that
    // rotates through kHeldBatches + 1 buffers can fill the next meanwhile.
    virtual void addRows(const std::uint8_t* rows, std::size_t rowBytes, int count) = 0;
    // The upright result once every row came; opaque when the source was (and has alpha).
    virtual Bitmap finish(bool sourceOpaque) = 0;
};

}  // namespace gfx::detail
