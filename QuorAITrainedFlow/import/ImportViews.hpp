#pragma once
// Views both import screens show alike: the back arrow, the step segments,
// the continue button and the import's progress panel.

#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "gfx/Geometry.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ui {
class ImageView;
class Label;
class View;
class Button;
} // namespace ui

namespace QuorAITrainedFlow {

// The progress panel: a cover over the screen with a box of the counter,
// its title, the tick shown once the import is complete and a cancel button.
struct ImportProgressPanel {
    std::shared_ptr<ui::View> cover;
    std::shared_ptr<ui::View> box;
    std::shared_ptr<ui::ImageView> applyIcon;
    std::shared_ptr<ui::Label> counter;
    std::shared_ptr<ui::Label> title;
    std::shared_ptr<QuorVestiroCore::VestiroQuorButton> cancel;
};

// Hidden until an import shows it.
ImportProgressPanel makeImportProgressPanel();
void layoutImportProgressPanel(ui::View& cover, const gfx::Rect& bounds);
// The colours both screens give the panel.
void styleImportProgressPanel(ui::View* box, ui::ImageView* applyIcon, ui::Label* title,
                              QuorVestiroCore::VestiroQuorButton* cancel);

std::shared_ptr<ui::Button> makeImportBackButton();
std::shared_ptr<QuorVestiroCore::VestiroQuorButton> makeImportContinueButton();
std::vector<std::shared_ptr<ui::View>> makeImportStepLines(int count);
// The shown segments side by side across `frame`.
void layoutImportStepLines(const std::vector<std::shared_ptr<ui::View>>& lines, const gfx::Rect& frame);

} // namespace QuorAITrainedFlow
