#pragma once

#include "ui/LayoutConstraint.hpp"
#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class ImageView;
}

namespace Pictora {

// The module's own before-and-after view, for interface files: they lay out
// and connect its two images and drag handle. It does nothing by itself.
class ImageDiffView : public ui::View {
public:
    ImageDiffView() = default;
    explicit ImageDiffView(const gfx::Rect& frame) : ui::View(frame) {}
    std::string className() const override { return "ImageDiffView"; }

    std::weak_ptr<ui::ImageView> beforeImageView;
    std::weak_ptr<ui::ImageView> afterImageView;
    std::weak_ptr<ui::ImageView> handleImageView;
    std::weak_ptr<ui::LayoutConstraint> handleTrailingConstraint;
    std::weak_ptr<ui::LayoutConstraint> handleTopConstraint;
    std::weak_ptr<ui::LayoutConstraint> handleBottomConstraint;
};

} // namespace Pictora
