/*
 * Draws a segmented control as a rounded outline with an inset pill as its selection. The pill's
 * one-colour image is made once at construction and applied again in each layout pass with a
 * visible indicator.
 */
#include "QuorAIEditorFlow/Result/CustomSegmentedControl.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "gfx/Canvas.hpp"
#include "ui/Layer.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/ImageView.hpp"

#include <cmath>

namespace QuorAIEditorFlow {

namespace {
// The light variant is taken whatever the current appearance; black stands in for a missing
// colour.
std::optional<gfx::Image> mainColorImage() {
    const auto color = QuorVestiroCore::namedColor("VestiroMainColor", gfx::Appearance::light);
    return imageWithColor(color.value_or(gfx::Color::black()), {1, 1});
}
} // namespace

// Points become pixels, rounded up: 1 × 1 at scale 3 gives a 3 × 3 bitmap.
std::optional<gfx::Image> imageWithColor(gfx::Color color, gfx::Size size) {
    const double scale = ui::Screen::main().scale();
    const int w = static_cast<int>(std::ceil(size.width * scale));
    const int h = static_cast<int>(std::ceil(size.height * scale));
    if (w <= 0 || h <= 0)
        return std::nullopt;
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The canvas draws into the bitmap, so its scope closes before the bitmap is moved.
        gfx::Canvas canvas(bitmap);
        canvas.setFillColor(color);
        canvas.fillRect({0, 0, double(w), double(h)});
    }
    return gfx::Image(std::move(bitmap), scale);
}

CustomSegmentedControl::CustomSegmentedControl() : segmentInset(5), segmentImage(mainColorImage()) {}

CustomSegmentedControl::CustomSegmentedControl(const std::vector<std::string>& items)
    : ui::SegmentedControl(items), segmentInset(5), segmentImage(mainColorImage()) {}

// The base pass comes first because its indicator frame is what gets inset: 110 × 40 becomes 100 ×
// 30, with radius 15.
void CustomSegmentedControl::layoutSubviews() {
    ui::SegmentedControl::layoutSubviews();
    layer()->setCornerRadius(bounds().height() / 2);
    const auto& indicator = selectionIndicator();
    if (!indicator || indicator->isHidden())
        return;
    const auto frame = indicator->frame();
    indicator->setFrame(frame.insetBy(segmentInset, segmentInset));
    indicator->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    indicator->setImage(segmentImage ? ui::Image(*segmentImage) : ui::Image());
    // Without this the pill would slide to its new segment.
    indicator->layer()->removeAnimation("SelectionBounds");
    indicator->layer()->setMasksToBounds(true);
    indicator->layer()->setCornerRadius(indicator->bounds().height() / 2);
}

} // namespace QuorAIEditorFlow
