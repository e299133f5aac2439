#pragma once

#include <optional>

#include "gfx/Image.hpp"
#include "ui/View.hpp"

namespace ui {

enum class ContentMode {
    scaleToFill, scaleAspectFit, scaleAspectFill, redraw, center, top, bottom, left, right,
    topLeft, topRight, bottomLeft, bottomRight,
};

// How an image's pixels are used: as they are, or (template) as an alpha
// shape filled with the tint colour.
enum class ImageRenderingMode { automatic, alwaysOriginal, alwaysTemplate };

// The rectangle an image of `image` points takes in `bounds` under the mode.
gfx::Rect contentRect(ContentMode mode, gfx::Size image, const gfx::Rect& bounds);
// The image's alpha filled with `color`.
gfx::Image tintedImage(const gfx::Image& image, const gfx::Color& color);

// Shows an image (or its highlighted form) placed by the content mode.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(gfx::Image image, std::optional<gfx::Image> highlighted = std::nullopt);
    explicit ImageView(const gfx::Rect& frame);
    std::string className() const override { return "UIImageView"; }

    const gfx::Image& image() const { return image_; }
    void setImage(gfx::Image image);
    const std::optional<gfx::Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::optional<gfx::Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode mode);
    ImageRenderingMode renderingMode() const { return rendering_; }
    void setRenderingMode(ImageRenderingMode mode);

    // The image's size in points; nothing without an image.
    gfx::Size intrinsicContentSize() const override;
    gfx::Size sizeThatFits(gfx::Size size) const override;
    void tintColorDidChange() override { refresh(); }
    void traitCollectionDidChange(const TraitCollection&) override { refresh(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

private:
    void refresh();
    gfx::Image image_;
    std::optional<gfx::Image> highlightedImage_;
    bool highlighted_ = false;
    ContentMode mode_ = ContentMode::scaleToFill;
    ImageRenderingMode rendering_ = ImageRenderingMode::automatic;
    gfx::Image tinted_;
};

}  // namespace ui
