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
    // With `ringRows` the plane is a ring of that many rows, source row r in row r % ringRows,
    // which its writer refills as makeRoom() allows; else it holds every row.
    static std::unique_ptr<PlaneResampler> make(const Bitmap& plane, int sourceWidth, int sourceHeight,
                                                Orientation orientation, int width, int height, Placement across,
                                                Placement down, int ringRows = 0);
    // The rows a ring needs for a writer that adds `rowsAtOnce` rows at a time (at most
    // sourceHeight: then the whole plane).
    static int ringRowsFor(int sourceHeight, Placement down, int rowsAtOnce);
    // Gone before finish(): its work is dropped.
    virtual ~PlaneResampler() = default;
    // The plane's first `count` rows are final.
    virtual void rowsArrived(int count) = 0;
    // Returns once rows up to `end` may be written into the ring: the rows they replace are
    // read for the last time. Output rows are made on the caller's thread meanwhile rather
    // than waiting for an image thread.
    virtual void makeRoom(int end) = 0;
    // The upright result, once every row arrived.
    virtual Bitmap finish() = 0;
};

}  // namespace gfx::detail
