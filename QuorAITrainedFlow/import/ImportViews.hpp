#pragma once
// Views both import screens show alike: the back arrow, the step segments,
// the continue button and the import's progress panel; the outlets both keep
// and what they do alike with a pick.

#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "gfx/Geometry.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/controls/Control.hpp"
#include "ui/Presentation.hpp"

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

class PhotoImportVM;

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

// The panel as an import starts or the screen comes back: the counter, no
// tick, "Importing Photos...".
void resetImportProgress(const std::weak_ptr<ui::Label>& counter, const std::weak_ptr<ui::ImageView>& applyIcon,
                         const std::weak_ptr<ui::Label>& title);
// The panel once the import is through: the tick in place of the counter and
// "Import Complete", as the cover goes.
void completeImportProgress(const std::weak_ptr<ui::View>& cover, const std::weak_ptr<ui::Label>& counter,
                            const std::weak_ptr<ui::ImageView>& applyIcon, const std::weak_ptr<ui::Label>& title);
// The counter's text: photos done of those picked.
std::string importProgressText(int done, int total);

// What the picker picks goes to the screen's picker(); its dismissal to the
// screen as the presentation's delegate.
template <class Screen>
void hookImportPicker(photos::PhotoPickerController& picker, const std::weak_ptr<Screen>& screen) {
    picker.didFinishPicking = [screen](photos::PhotoPickerController& p, std::vector<photos::PhotoPickerResult> r) {
        if (auto self = screen.lock())
            self->picker(p, std::move(r));
    };
    ui::presentationController(picker).delegate =
        std::static_pointer_cast<ui::AdaptivePresentationControllerDelegate>(screen.lock());
}

// Back, continue and the panel's cancel to the screen's actions.
template <class Screen>
void hookImportButtons(ui::Control& back, ui::Control& next, ui::Control& cancel, const std::weak_ptr<Screen>& screen) {
    back.addTarget(ui::ControlEvent::touchUpInside, [screen] {
        if (auto self = screen.lock())
            self->btnCancelTapped();
    });
    next.addTarget(ui::ControlEvent::touchUpInside, QuorVestiroCore::weakAction(screen, &Screen::btnContinueTapped));
    cancel.addTarget(ui::ControlEvent::touchUpInside, [screen] {
        if (auto self = screen.lock())
            self->btnImportingCancelTapped();
    });
}

// The outlets both import screens keep, and the progress of a pick.
struct ImportScreenOutlets {
    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::View> viewProgress;
    std::weak_ptr<ui::View> viewProgressSubContainer;
    std::weak_ptr<ui::ImageView> imgApplyIcon;
    std::weak_ptr<ui::Label> lblProgress;
    std::weak_ptr<ui::Label> lblProgressTitle;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnCancelProgress;
    std::weak_ptr<ui::Label> lblBottomText;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnContinue;

    // Photos of the pick checked so far.
    int currProgressIndex = 0;

    void takeOutlets(const std::shared_ptr<ui::Button>& back, const std::shared_ptr<ui::Label>& title,
                     const std::shared_ptr<ui::Label>& bottom, const std::shared_ptr<QuorVestiroCore::VestiroQuorButton>& next,
                     const ImportProgressPanel& panel);
    // The counter: photos checked of `total`.
    void showImportCount(int total);
    void hideImportProgress();
    // The panel shown from nought and the picked photos handed to the model.
    void beginImport(PhotoImportVM& vm, std::vector<photos::PhotoPickerResult> results);
    // The import running on is dropped when it finishes; the panel goes now.
    void cancelImport(PhotoImportVM& vm);
};

std::shared_ptr<ui::Button> makeImportBackButton();
std::shared_ptr<QuorVestiroCore::VestiroQuorButton> makeImportContinueButton();
std::vector<std::shared_ptr<ui::View>> makeImportStepLines(int count);
// The shown segments side by side across `frame`.
void layoutImportStepLines(const std::vector<std::shared_ptr<ui::View>>& lines, const gfx::Rect& frame);

} // namespace QuorAITrainedFlow
