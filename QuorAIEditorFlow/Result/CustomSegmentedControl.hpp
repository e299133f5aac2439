#pragma once

#include "gfx/Image.hpp"
#include "ui/controls/SegmentedControl.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorAIEditorFlow {

// The result screen's tabs: a fully rounded outline and, as the selection, a
// smaller fully rounded pill in the main colour that does not slide.
class CustomSegmentedControl : public ui::SegmentedControl {
public:
    CustomSegmentedControl();
    explicit CustomSegmentedControl(const std::vector<std::string>& items);
    std::string className() const override { return "CustomSegmentedControl"; }

    const double segmentInset;
    const std::optional<gfx::Image> segmentImage;

    void layoutSubviews() override;
};

// A 1 × 1 point image filled with the colour, at the screen's scale; nothing
// when no image results.
std::optional<gfx::Image> imageWithColor(gfx::Color color, gfx::Size size);

} // namespace QuorAIEditorFlow
