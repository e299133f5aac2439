#pragma once

#include <filesystem>
#include <functional>

#include "gfx/Canvas.hpp"
#include "gfx/Image.hpp"
#include "ui/Layer.hpp"

namespace ui {

class View;

// Limits a drawing to the pixels a redraw renews (see IncrementalRenderer).
// Rectangles are in the backdrop's pixels.
class RedrawScope {
public:
    virtual ~RedrawScope() = default;
    // False when nothing of the layer or its sublayers reaches the renewed pixels.
    virtual bool reaches(const Layer& layer) const = 0;
    virtual bool intersects(const gfx::Rect& rect) const = 0;
    // The renewed pixels' bounding box.
    virtual gfx::Rect area() const = 0;
    // The layer's backdrop over `region` blurred at `sigma`: kept from an
    // earlier frame when what lies under it is the same, else made by `blur`
    // from the backdrop's pixels there, which `input` gives.
    virtual const gfx::Bitmap& backdropBlur(const Layer& layer, const gfx::Rect& region, double sigma,
                                            const std::function<gfx::Bitmap()>& input,
                                            const std::function<gfx::Bitmap(const gfx::Bitmap&)>& blur) = 0;
};

// Draws layer trees (presentation values) onto a canvas.
class Renderer {
public:
    struct Options {
        // Leave out layers hidden from capture (screenshots, sharing, recording).
        bool forCapture = false;
        gfx::Appearance appearance = gfx::Appearance::light;
        // The pixels the canvas draws into, for layers that blur their backdrop.
        const gfx::Bitmap* backdrop = nullptr;
        // Where the canvas's pixel (0, 0) lies in `backdrop`.
        gfx::Point backdropOrigin;
        // False: the layer itself is drawn opaque (its sublayers keep their opacity),
        // for pictures that are composited with the layer's opacity later.
        bool ownOpacity = true;
        // Left out whole, or drawn bare (background and border only, without its
        // contents, own drawing and sublayers): what a control, a label's glyphs or
        // an icon are drawn on, for measuring contrast.
        const Layer* omitted = nullptr;
        const Layer* bare = nullptr;
        // Only these pixels are drawn (the canvas is clipped to them); nothing: all.
        RedrawScope* scope = nullptr;
    };
    // Draws `layer` as its superlayer would place it, in the canvas's current space.
    static void render(gfx::Canvas& canvas, const Layer& layer, const Options& options);
    // Draws the layer's content and sublayers in its own bounds space (no own transform).
    static void renderContent(gfx::Canvas& canvas, const Layer& layer, const Options& options);
    // Where contents of `image` size are drawn in `bounds` by the gravity.
    static gfx::Rect contentsRect(const gfx::Rect& bounds, gfx::Size image, ContentsGravity gravity);
    // Shadows blurred so far (a layer's shadow over the same alpha is kept, not made again).
    static std::size_t shadowsMade();
    // An image of the view's bounds at `scale`.
    static gfx::Image image(const View& view, double scale, bool forCapture);
};

}  // namespace ui
