#pragma once

#include <optional>

#include "ui/Resources.hpp"
#include "ui/View.hpp"

namespace ui {

enum class ContentMode {
    scaleToFill,
    scaleAspectFit,
    scaleAspectFill,
    redraw,
    center,
    top,
    bottom,
    left,
    right,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
};

// The rectangle an image of `image` points takes in `bounds` under the mode.
gfx::Rect contentRect(ContentMode mode, gfx::Size image, const gfx::Rect& bounds);
// Shows an image (or its highlighted form) placed by the content mode;
// template images take the tint colour.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(Image image, std::optional<Image> highlighted = std::nullopt);
    explicit ImageView(const gfx::Rect& frame);
    std::string className() const override { return "UIImageView"; }

    // Empty when none.
    const Image& image() const { return image_; }
    void setImage(Image image);
    const std::optional<Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::optional<Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode mode);

    // The image's size in points; nothing without an image.
    gfx::Size intrinsicContentSize() const override;
    gfx::Size sizeThatFits(gfx::Size size) const override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    gfx::Rect drawingExtent() const override;

private:
    const Image& shown() const { return highlighted_ && highlightedImage_ ? *highlightedImage_ : image_; }
    Image image_;
    std::optional<Image> highlightedImage_;
    bool highlighted_ = false;
    ContentMode mode_ = ContentMode::scaleToFill;
};

} // namespace ui
