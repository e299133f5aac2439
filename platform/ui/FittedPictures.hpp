#pragma once

#include <cstddef>
#include <memory>

#include "gfx/Canvas.hpp"
#include "gfx/Image.hpp"

namespace dispatch {
class DispatchQueue;
}

namespace ui {

class View;

// Large pictures shown far smaller than their pixels (a photo on its screen). Smoothing all
// their pixels where they are drawn would hold the main thread, so each is resampled once to
// the device size it is shown at, on a queue of its own, and kept; until its copy comes the
// picture is sampled plainly, and the views that showed it are drawn again when it comes.
// Main thread only, like the views.
class FittedPictures {
public:
    static FittedPictures& shared();
    // Draws `picture` stretched to `rect` through its copy at the size shown and returns true;
    // false for a picture drawn as it is (small, or shown at half its pixels a side or more,
    // or under a turn or a flip, or off the main thread), which the caller draws itself.
    bool draw(gfx::Canvas& canvas, const gfx::Image& picture, const gfx::Rect& rect, const std::shared_ptr<View>& shownBy);
    // Where the copies are made; tests hold it.
    static const dispatch::DispatchQueue& queue();
    // Bytes of the copies kept.
    std::size_t keptBytes() const;

    struct Impl;

private:
    FittedPictures();
    std::unique_ptr<Impl> impl_;
};

} // namespace ui
