/*
 * Runs the choice between camera and gallery for whichever subclass supplies the presenter and
 * handles the outcome. The sheet leads to openCamera or presentPicker; the camera first settles
 * permission, and its gallery button leads to the picker too. Callbacks that outlast a call hold
 * the sequence weakly and do nothing once it is gone. Because they use weak_from_this and
 * shared_from_this, the sequence must be owned by a shared_ptr before it presents anything.
 */
#include "QuorAIEditorFlow/Flow/PhotoSourceSequence.hpp"

#include "QuorAIEditorFlow/EffectScreen/EffectScenes.hpp"
#include "QuorAIEditorFlow/Illusion/EditIllusionVC.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "media/Capture.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"

#include <mutex>

namespace QuorAIEditorFlow {

using QuorVestiroCore::coreLocalized;
using QuorVestiroCore::EventName;
using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;

void registerEditorFlowScenes() {
    ui::Storyboard::registerScene("QuorCamera", "QuorCameraVC", [] { return std::make_shared<QuorCameraVC>(); });
    registerEffectScreenScenes();
    registerFaceIllusionScenes();
}

// A caller that arrives while another thread is registering waits until that is done; later calls
// do nothing.
void registerEditorFlowScenesOnce() {
    static std::once_flag once;
    std::call_once(once, registerEditorFlowScenes);
}

PhotoSourceSequence::~PhotoSourceSequence() = default;

void PhotoSourceSequence::presentSourceSheet() {
    auto presenter = sourcePresenter();
    if (!presenter)
        return;
    std::weak_ptr<PhotoSourceSequence> weak = weak_from_this();
    auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
    sheet->addAction(ui::AlertAction::make(coreLocalized("camera"), ui::AlertActionStyle::defaultStyle,
                                           [weak](ui::AlertAction&) {
                                               if (auto self = weak.lock())
                                                   self->openCamera();
                                           }));
    sheet->addAction(ui::AlertAction::make(coreLocalized("gallery"), ui::AlertActionStyle::defaultStyle,
                                           [weak](ui::AlertAction&) {
                                               if (auto self = weak.lock())
                                                   self->presentPicker();
                                           }));
    sheet->addAction(ui::AlertAction::make(coreLocalized("Cancel"), ui::AlertActionStyle::cancel));
    // Where sheets are popovers they point at the bottom middle of the presenter.
    if (auto view = presenter->view()) {
        const auto& popover = sheet->popoverPresentationController();
        popover->sourceView = view;
        // A one-point anchor: in a view 390 wide and 844 high with its origin at zero it sits at x
        // 195, y 843.
        popover->sourceRect = {view->bounds().midX(), view->bounds().maxY() - 1, 1, 1};
    }
    ui::present(presenter, sheet, true);
}

void PhotoSourceSequence::presentPicker() {
    auto presenter = sourcePresenter();
    if (!presenter)
        return;
    auto picker = makePicker();
    picker->modalPresentationStyle = ui::ModalPresentationStyle::formSheet;
    ui::present(presenter, picker, true);
    pickerPresented(*picker);
}

std::shared_ptr<photos::PhotoPickerController> PhotoSourceSequence::makePicker() {
    photos::PhotoPickerConfiguration configuration;
    configuration.selectionLimit = 1;
    auto picker = std::make_shared<photos::PhotoPickerController>(configuration);
    std::weak_ptr<PhotoSourceSequence> weak = weak_from_this();
    // The sequence keeps the picker in pickerController, so a strong capture here would make the
    // two own each other.
    picker->didFinishPicking = [weak](photos::PhotoPickerController& picker,
                                      std::vector<photos::PhotoPickerResult> results) {
        // The results travel into the completion of the dismissal, so pickerDidFinish runs after
        // the picker has closed and can present a screen or a warning of its own. The lambda is
        // mutable because the results are moved out of it.
        ui::dismiss(picker.sharedController(), true, [weak, results = std::move(results)]() mutable {
            if (auto self = weak.lock())
                self->pickerDidFinish(std::move(results));
        });
    };
    pickerController = picker;
    return picker;
}

void PhotoSourceSequence::openCamera() {
    auto& events = VestiroEventsKeeper::shared();
    // Only an undecided permission asks the user; the settled states go straight to presentCamera,
    // which sorts out refusals.
    switch (media::CaptureDevice::authorizationStatus()) {
    case ui::AuthorizationStatus::notDetermined: {
        events.logEvent(EventName::camAccessView);
        std::weak_ptr<PhotoSourceSequence> weak = weak_from_this();
        media::CaptureDevice::requestAccess([weak](bool granted) {
            // The answer may come on any thread.
            dispatch::DispatchQueue::main().async([weak, granted] {
                auto self = weak.lock();
                if (!self)
                    return;
                auto& events = VestiroEventsKeeper::shared();
                events.logEvent(EventName::camAccessAnswer, QuorVestiroCore::EventParameters{{"result", granted}});
                // The status is read afresh and decides what happens next; the granted flag is
                // only logged.
                const auto status = media::CaptureDevice::authorizationStatus();
                if (status == ui::AuthorizationStatus::notDetermined) {
                    events.logEvent(EventName::camAccessView);
                    return;
                }
                self->presentCamera(status);
            });
        });
        break;
    }
    case ui::AuthorizationStatus::restricted:
    case ui::AuthorizationStatus::denied:
    case ui::AuthorizationStatus::authorized:
        presentCamera(media::CaptureDevice::authorizationStatus());
        break;
    }
}

void PhotoSourceSequence::presentCamera(ui::AuthorizationStatus authorizationStatus) {
    // Restricted and denied end in cameraNotAllowed, and the camera screen is not made for them.
    if (authorizationStatus != ui::AuthorizationStatus::notDetermined &&
        authorizationStatus != ui::AuthorizationStatus::authorized) {
        cameraNotAllowed();
        return;
    }
    // The scene must be registered before it can be instantiated. When the result is not a
    // QuorCameraVC, cameraVC stays null and the next call tries again.
    if (!cameraVC) {
        registerEditorFlowScenesOnce();
        cameraVC = std::dynamic_pointer_cast<QuorCameraVC>(ui::Storyboard::instantiate("QuorCamera", "QuorCameraVC"));
        if (!cameraVC)
            return;
    }
    cameraVC->delegate = std::static_pointer_cast<QuorCameraDelegate>(shared_from_this());
    // Set at each presentation, since the camera screen is reused and the path may have changed
    // since it was last shown.
    cameraVC->viewModel()->dontCrop = VestiroEventsKeeper::shared().path.get() == VestiroPathType::aiEffect;
    cameraVC->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    if (auto presenter = sourcePresenter())
        ui::present(presenter, cameraVC, true);
}

void PhotoSourceSequence::cameraDidTapGallery() { presentPicker(); }

} // namespace QuorAIEditorFlow
