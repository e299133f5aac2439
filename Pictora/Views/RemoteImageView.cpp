/*
 * Adapts the image view to the interface of the remote image loader by converting its image,
 * colour and content mode types to those of the ui classes.
 */
#include "Pictora/Views/RemoteImageView.hpp"

namespace Pictora {

// No image clears the view by setting an empty one.
void RemoteImageView::setImage(std::optional<gfx::Image> image) {
    ui::ImageView::setImage(image ? ui::Image(std::move(*image)) : ui::Image());
}

void RemoteImageView::setBackgroundColor(const gfx::Color& color) {
    ui::View::setBackgroundColor(gfx::DynamicColor(color));
}

void RemoteImageView::setContentMode(ImageContentMode mode) {
    // Every mode other than center becomes aspect fill.
    ui::ImageView::setContentMode(mode == ImageContentMode::center ? ui::ContentMode::center
                                                                   : ui::ContentMode::scaleAspectFill);
}

void RemoteImageView::animate(double duration, const std::function<void()>& changes) {
    ui::View::animate(duration, changes);
}

} // namespace Pictora
