#pragma once

#include <memory>
#include <optional>

#include "ui/Resources.hpp"
#include "ui/controls/ImageView.hpp"

namespace QuorUtils {

// Before and after images over each other, split at a vertical handle: the
// before image shows on the leading side, the after image on the trailing one.
class ImageDiffView : public ui::View {
    struct NibTag {};

public:
    // The only way to make one: from the module's nib "ImageDiffView".
    static std::shared_ptr<ImageDiffView> create();
    // Stops the program: use create().
    explicit ImageDiffView(const gfx::Rect& frame);
    // Used by the nib.
    explicit ImageDiffView(NibTag) {}

    std::weak_ptr<ui::ImageView> beforeImageView, afterImageView, handleImageView;
    std::weak_ptr<ui::LayoutConstraint> handleTrailingConstraint, handleTopConstraint, handleBottomConstraint;

    void setImages(const ui::Image& before, const std::optional<ui::Image>& after);
    // `x`: the handle's position as a fraction of the width from the leading edge.
    void setSplit(double x);
    void setContentMode(ui::ContentMode mode);
    void setHandleInsets(double top, double bottom);

private:
    static std::shared_ptr<ui::View> loadNib();
};

}  // namespace QuorUtils
