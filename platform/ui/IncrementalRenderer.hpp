#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

namespace ui {

class Layer;

// Keeps a window's picture between frames and redraws only what changed: each
// frame it compares what every layer of the tree draws (its version, place,
// clip, animated values and what its groups apply) with the last frame, and
// redraws the pixels of the layers that differ, those that came and those that
// went. Blurred backdrops are kept until what lies under them changes.
// Main thread only, like the layers.
class IncrementalRenderer {
public:
    IncrementalRenderer();
    ~IncrementalRenderer();
    IncrementalRenderer(const IncrementalRenderer&) = delete;
    IncrementalRenderer& operator=(const IncrementalRenderer&) = delete;

    // Brings `pixels` (the tree at `scale` pixels per point, kept by the caller
    // between frames) up to date; returns the device rectangles redrawn, none
    // when nothing changed. A bitmap of another size is redrawn whole.
    const std::vector<gfx::Rect>& render(gfx::Bitmap& pixels, const Layer& root, double scale,
                                         gfx::Appearance appearance);
    // The next frame redraws everything (the pixels were lost or replaced).
    void invalidate();
    // A layer of the tree drawn last ran an animation: frames must go on.
    bool animating() const;
    // When what those animations show may next change (animation time): the time of the
    // last frame while one moves, later while all hold, infinity when none runs.
    double nextChange() const;
    // Backdrop blurs made so far (those kept from a frame before are not made again).
    std::size_t blursMade() const;
    // Of the last frame: layers left out as hidden under opaque layers drawn
    // after them, and pixels cleared to black where no opaque layer covers.
    std::size_t layersLeftOut() const;
    std::size_t pixelsCleared() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
