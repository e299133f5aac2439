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

// The first sourceWidth × sourceHeight pixels of a one-byte plane (of a YCbCr picture)
// resampled to width × height as stored and turned upright, output i along each axis centred
// on source position (i + 0.5) × ratio + offset, so that subsampled planes stay aligned with
// the others. It works on an image thread while the plane is still being filled, following
// the rows said to have arrived, so a decoder need not wait for it.
class PlaneResampler {
public:
    struct Placement {
        double ratio, offset = 0;
    };
    // Nothing for a plane that is not grey8 or sizes out of range. `plane` must outlive it.
    static std::unique_ptr<PlaneResampler> make(const Bitmap& plane, int sourceWidth, int sourceHeight,
                                                Orientation orientation, int width, int height, Placement across,
                                                Placement down);
    // Gone before finish(): its work is dropped.
    virtual ~PlaneResampler() = default;
    // The plane's first `count` rows are final.
    virtual void rowsArrived(int count) = 0;
    // The upright result, once every row arrived.
    virtual Bitmap finish() = 0;
};

}  // namespace gfx::detail
