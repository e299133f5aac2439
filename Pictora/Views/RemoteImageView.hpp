#pragma once

#include "Pictora/Utilities/Images/RemoteImage.hpp"
#include "ui/controls/ImageView.hpp"

namespace Pictora {

// An image view that remote images can be loaded into (setRemoteImage).
class RemoteImageView : public ui::ImageView, public RemoteImageTarget {
public:
    using ui::ImageView::ImageView;

    void setImage(std::optional<gfx::Image> image) override;
    void setBackgroundColor(const gfx::Color& color) override;
    void setContentMode(ImageContentMode mode) override;
    void animate(double duration, const std::function<void()>& changes) override;
};

} // namespace Pictora
