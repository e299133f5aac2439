/*
 * Builds, lays out and colours the views that the import screens share, and drives the progress
 * panel through an import. The make functions create views and tag them with accessibility
 * identifiers, by which the panel's layout later finds them. takeOutlets then stores weak
 * references, and beginImport, showImportCount, hideImportProgress and cancelImport work through
 * these. A view that has gone is skipped, so late calls do no harm to the rest of the panel.
 */
#include "QuorAITrainedFlow/import/ImportViews.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/import/ImportArt.hpp"
#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroQuorButton;

// The cover holds the box, the title and the cancel button, while the box holds the tick and the
// counter. Colours from the art catalogue and the button's action are not set here;
// styleImportProgressPanel and hookImportButtons add them.
ImportProgressPanel makeImportProgressPanel() {
    ImportProgressPanel p;
    p.cover = ui::View::make();
    p.cover->setAccessibilityIdentifier("viewProgress");
    p.cover->setHidden(true);
    p.box = ui::View::make();
    p.box->setAccessibilityIdentifier("viewProgressSubContainer");
    p.box->layer()->setCornerRadius(20);
    p.applyIcon = ui::View::make<ui::ImageView>();
    p.applyIcon->setAccessibilityIdentifier("imgApplyIcon");
    p.applyIcon->setContentMode(ui::ContentMode::scaleAspectFit);
    p.counter = ui::View::make<ui::Label>();
    p.counter->setAccessibilityIdentifier("lblProgress");
    p.counter->setFont(gfx::Font::system(34, gfx::FontWeight::bold));
    p.counter->setTextColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    p.counter->setTextAlignment(gfx::TextAlignment::center);
    p.title = ui::View::make<ui::Label>();
    p.title->setAccessibilityIdentifier("lblProgressTitle");
    p.title->setFont(gfx::Font::system(16, gfx::FontWeight::medium));
    p.title->setTextAlignment(gfx::TextAlignment::center);
    p.cancel = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    p.cancel->setAccessibilityIdentifier("btnCancelProgress");
    p.cancel->setTitle(QuorVestiroCore::coreLocalized("Cancel"));
    p.cancel->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    p.cancel->layer()->setCornerRadius(20);
    p.cancel->layer()->setBorderWidth(1);
    p.box->addSubview(p.applyIcon);
    p.box->addSubview(p.counter);
    p.cover->addSubview(p.box);
    p.cover->addSubview(p.title);
    p.cover->addSubview(p.cancel);
    return p;
}

// Views are matched by identifier, so renaming one in makeImportProgressPanel without changing it
// here leaves that view without a frame. In bounds of 390 by 844 the box sits at x 125 and y 302
// and ends at 442, the title starts at 458 and the cancel button at 506.
void layoutImportProgressPanel(ui::View& cover, const gfx::Rect& bounds) {
    cover.setFrame(bounds);
    const double w = bounds.width(), h = bounds.height();
    for (const auto& sub : cover.subviews()) {
        const auto& id = sub->accessibilityIdentifier();
        if (id == "viewProgressSubContainer") {
            sub->setFrame({(w - 140) / 2, h / 2 - 120, 140, 140});
            // The 60-point tick is centred in the 140-point box, and the counter fills the box and
            // centres its own text. The two overlap, which is why the reset and complete steps
            // show one and hide the other.
            for (const auto& inner : sub->subviews())
                inner->setFrame(inner->accessibilityIdentifier() == "imgApplyIcon" ? gfx::Rect{40, 40, 60, 60}
                                                                                    : gfx::Rect{0, 0, 140, 140});
        } else if (id == "lblProgressTitle") {
            sub->setFrame({24, h / 2 + 36, w - 48, 24});
        } else if (id == "btnCancelProgress") {
            sub->setFrame({(w - 140) / 2, h / 2 + 84, 140, 40});
        }
    }
}

// The cover is reached as the box's superview, so the box must already be inside it; with a null
// or unattached box the cover keeps its old background. Null arguments are skipped one by one.
void styleImportProgressPanel(ui::View* box, ui::ImageView* applyIcon, ui::Label* title, VestiroQuorButton* cancel) {
    // The page fades under the panel so that its texts read in either appearance.
    if (auto cover = box ? box->superview() : nullptr)
        cover->setBackgroundColor(importColor("VestiroPageBg", 0.94).value_or(gfx::DynamicColor{gfx::Color{0, 0, 0, 0.6}}));
    if (box)
        box->setBackgroundColor(importColor("VestiroMainColor"));
    if (applyIcon)
        applyIcon->setImage(importImage("vestiro_applyIcon").value_or(ui::Image{}));
    if (title)
        title->setTextColor(importColor("VestiroAppText1", gfx::Color::white(0.9)));
    if (cancel) {
        // Without this colour the border keeps the one it has.
        if (auto border = importColor("VestiroAppTitle1", 0.3))
            cancel->layer()->setBorderColor(*border);
        cancel->setTitleColor(importColor("VestiroAppTitle1"));
    }
}

// Leaves the cover's visibility alone, so a screen can reset the panel as it appears without
// showing it; beginImport does the showing.
void resetImportProgress(const std::weak_ptr<ui::Label>& counter, const std::weak_ptr<ui::ImageView>& applyIcon,
                         const std::weak_ptr<ui::Label>& title) {
    if (auto label = counter.lock())
        label->setHidden(false);
    if (auto icon = applyIcon.lock())
        icon->setHidden(true);
    if (auto label = title.lock())
        label->setText(QuorVestiroCore::coreLocalized("Importing Photos..."));
}

// Leaves the counter hidden and the tick visible under the hidden cover, so resetImportProgress
// has to run before the panel is shown again.
void completeImportProgress(const std::weak_ptr<ui::View>& cover, const std::weak_ptr<ui::Label>& counter,
                            const std::weak_ptr<ui::ImageView>& applyIcon, const std::weak_ptr<ui::Label>& title) {
    if (auto label = counter.lock())
        label->setHidden(true);
    if (auto icon = applyIcon.lock())
        icon->setHidden(false);
    if (auto label = title.lock())
        label->setText(QuorVestiroCore::coreLocalized("Import Complete"));
    if (auto view = cover.lock())
        view->setHidden(true);
}

std::string importProgressText(int done, int total) { return std::to_string(done) + "/" + std::to_string(total); }

// The outlets are weak, so something else, such as the view tree, must own the views by the time
// the caller's pointers go; otherwise the outlets expire and later updates do nothing.
void ImportScreenOutlets::takeOutlets(const std::shared_ptr<ui::Button>& back, const std::shared_ptr<ui::Label>& title,
                                      const std::shared_ptr<ui::Label>& bottom,
                                      const std::shared_ptr<VestiroQuorButton>& next, const ImportProgressPanel& panel) {
    btnBack = back;
    lblTitle = title;
    viewProgress = panel.cover;
    viewProgressSubContainer = panel.box;
    imgApplyIcon = panel.applyIcon;
    lblProgress = panel.counter;
    lblProgressTitle = panel.title;
    btnCancelProgress = panel.cancel;
    lblBottomText = bottom;
    btnContinue = next;
}

// Reads currProgressIndex when it runs. onImportOutcome raises the index at once but queues the
// update, so after two quick photos both updates may show 2.
void ImportScreenOutlets::showImportCount(int total) {
    if (auto counter = lblProgress.lock())
        counter->setText(importProgressText(currProgressIndex, total));
}

void ImportScreenOutlets::hideImportProgress() {
    if (auto cover = viewProgress.lock())
        cover->setHidden(true);
}

void ImportScreenOutlets::beginImport(PhotoImportVM& vm, std::vector<photos::PhotoPickerResult> results) {
    // Set to zero before importPhotos starts, since each progress state adds one to it; a leftover
    // 5 would make the next pick start counting at 6.
    currProgressIndex = 0;
    resetImportProgress(lblProgress, imgApplyIcon, lblProgressTitle);
    if (auto cover = viewProgress.lock())
        cover->setHidden(false);
    // The size has to be read before results is moved into importPhotos below.
    vm.selectedPhotoCount = static_cast<int>(results.size());
    showImportCount(vm.selectedPhotoCount);
    vm.importPhotos(std::move(results));
}

// Sets a flag and does not stop the work itself. When the import succeeds, onImportOutcome sees
// the flag, clears it and skips the completion step.
void ImportScreenOutlets::cancelImport(PhotoImportVM& vm) {
    vm.processCancelled = true;
    hideImportProgress();
}

std::shared_ptr<ui::Button> makeImportBackButton() {
    auto back = QuorVestiroCore::makeBackButton("btnBack");
    showBackArrow(*back);
    return back;
}

// The button comes without a title or an action, which the caller has to supply.
std::shared_ptr<VestiroQuorButton> makeImportContinueButton() {
    auto button = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    button->setAccessibilityIdentifier("btnContinue");
    button->titleLabel()->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    button->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    button->layer()->setCornerRadius(26);
    return button;
}

std::vector<std::shared_ptr<ui::View>> makeImportStepLines(int count) {
    std::vector<std::shared_ptr<ui::View>> lines;
    // Numbering starts at 1, so a count of 3 gives viewStepLine1 to viewStepLine3; zero or less
    // gives an empty list.
    for (int i = 1; i <= count; ++i) {
        auto line = ui::View::make();
        line->setAccessibilityIdentifier("viewStepLine" + std::to_string(i));
        line->layer()->setCornerRadius(2);
        lines.push_back(line);
    }
    return lines;
}

// Hidden segments take no space, and the shown ones widen to fill the frame. In a width of 300,
// three segments are 96 wide at offsets 0, 102 and 204; with one hidden, the other two are 147
// wide at 0 and 153. Hiding or showing a segment therefore calls for a new layout.
void layoutImportStepLines(const std::vector<std::shared_ptr<ui::View>>& lines, const gfx::Rect& frame) {
    std::vector<std::shared_ptr<ui::View>> shown;
    for (const auto& line : lines)
        if (!line->isHidden())
            shown.push_back(line);
    // With nothing shown, the width below would be divided by zero.
    if (shown.empty())
        return;
    const double gap = 6, n = static_cast<double>(shown.size());
    const double w = (frame.width() - gap * (n - 1)) / n;
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i]->setFrame({frame.minX() + static_cast<double>(i) * (w + gap), frame.minY(), w, frame.height()});
}

} // namespace QuorAITrainedFlow
