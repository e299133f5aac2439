#pragma once

#include <filesystem>

#include "gfx/Canvas.hpp"
#include "gfx/Image.hpp"
#include "ui/Layer.hpp"

namespace ui {

class View;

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
    };
    // Draws `layer` as its superlayer would place it, in the canvas's current space.
    static void render(gfx::Canvas& canvas, const Layer& layer, const Options& options);
    // Draws the layer's content and sublayers in its own bounds space (no own transform).
    static void renderContent(gfx::Canvas& canvas, const Layer& layer, const Options& options);
    // An image of the view's bounds at `scale`.
    static gfx::Image image(const View& view, double scale, bool forCapture);
};

}  // namespace ui
