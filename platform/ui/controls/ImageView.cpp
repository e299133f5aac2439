/*
 * Places an image in a view by content mode and draws it. contentRect does the geometry for both
 * draw and drawingExtent, so the reported extent covers the rectangle that is painted. Both use
 * the highlighted image when it is set and the view is highlighted, while the intrinsic and
 * fitting sizes come from the normal image alone. The setters ask for a redraw, and setImage can
 * also invalidate the intrinsic size.
 */
#include "ui/controls/ImageView.hpp"

#include <algorithm>

#include "gfx/Canvas.hpp"
#include "ui/FittedPictures.hpp"

namespace ui {

gfx::Rect contentRect(ContentMode mode, gfx::Size s, const gfx::Rect& b) {
    const double w = b.width(), h = b.height();
    switch (mode) {
    case ContentMode::scaleToFill:
    case ContentMode::redraw:
        return b;
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
        // An image without area would divide by zero below.
        if (s.width <= 0 || s.height <= 0)
            return b;
        const double sx = w / s.width, sy = h / s.height;
        // A 200x100 image in 100x100 bounds has sx 0.5 and sy 1: fit takes 0.5 and gives 100x50 at
        // y 25, fill takes 1 and gives 200x100 at x -50, past both sides.
        const double k = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double iw = s.width * k, ih = s.height * k;
        return {b.minX() + (w - iw) / 2, b.minY() + (h - ih) / 2, iw, ih};
    }
    default:
        break;
    }
    // Unscaled modes start centred and then override just the axes they name, so top keeps the
    // centred x and center keeps both.
    double x = b.minX() + (w - s.width) / 2, y = b.minY() + (h - s.height) / 2;
    switch (mode) {
    case ContentMode::top:
        y = b.minY();
        break;
    case ContentMode::bottom:
        y = b.maxY() - s.height;
        break;
    case ContentMode::left:
        x = b.minX();
        break;
    case ContentMode::right:
        x = b.maxX() - s.width;
        break;
    case ContentMode::topLeft:
        x = b.minX();
        y = b.minY();
        break;
    case ContentMode::topRight:
        x = b.maxX() - s.width;
        y = b.minY();
        break;
    case ContentMode::bottomLeft:
        x = b.minX();
        y = b.maxY() - s.height;
        break;
    case ContentMode::bottomRight:
        x = b.maxX() - s.width;
        y = b.maxY() - s.height;
        break;
    default:
        break;
    }
    return {x, y, s.width, s.height};
}

ImageView::ImageView() {
    setUserInteractionEnabled(false);
}
ImageView::ImageView(const gfx::Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}
ImageView::ImageView(Image image, std::optional<Image> highlighted) : ImageView() {
    image_ = std::move(image);
    highlightedImage_ = std::move(highlighted);
    if (!image_.empty())
        setFrame({{0, 0}, image_.size()});
}

void ImageView::setImage(Image image) {
    const gfx::Size before = image_.size();
    const bool had = !image_.empty();
    image_ = std::move(image);
    // The second test is true when an image appeared or vanished. That swaps noIntrinsicMetric for
    // a real size or back, so layout must hear of it even if the two sizes compare equal.
    if (image_.size() != before || had == image_.empty())
        invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(std::optional<Image> image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    mode_ = mode;
    setNeedsDisplay();
}

gfx::Size ImageView::intrinsicContentSize() const {
    if (image_.empty())
        return {noIntrinsicMetric, noIntrinsicMetric};
    return image_.size();
}

gfx::Size ImageView::sizeThatFits(gfx::Size) const {
    return image_.empty() ? gfx::Size{0, 0} : image_.size();
}

gfx::Rect ImageView::drawingExtent() const {
    const Image& image = shown();
    if (image.empty())
        return bounds();
    return bounds().unionWith(contentRect(mode_, image.size(), bounds()));
}

void ImageView::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const Image& image = shown();
    if (image.empty())
        return;
    // This path is handed a bitmap and a rectangle but no tint or mirroring, so template and
    // flipping images must go on to Image::draw, as does a picture it declines.
    if (!image.isTemplate() && !image.isVector() && !image.flipsForRightToLeftLayoutDirection() &&
        FittedPictures::shared().draw(canvas, image.bitmap(), contentRect(mode_, image.size(), bounds()),
                                      std::static_pointer_cast<View>(weak_from_this().lock())))
        return;
    std::optional<gfx::Color> tint;
    if (image.isTemplate())
        tint = tintColor().resolved(traitCollection().appearance());
    // Overflow (aspect fill, centre) shows unless the view clips to its bounds.
    image.draw(canvas, contentRect(mode_, image.size(), bounds()), tint,
               effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft);
}

} // namespace ui
