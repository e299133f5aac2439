#pragma once

#include "QuorAIEditorFlow/Camera/QuorCameraVC.hpp"

#include "ui/Permissions.hpp"

#include <memory>
#include <vector>

namespace photos {
class PhotoPickerController;
struct PhotoPickerResult;
} // namespace photos

namespace QuorAIEditorFlow {

// Where a photo of the editor comes from: the camera-or-gallery sheet, camera
// permission, the in-flow camera and the system photo picker. The flow's
// entry runs it, and so do the editor screens when the user changes the
// photo; each user says where it presents and what it does with the outcome.
class PhotoSourceSequence : public QuorCameraDelegate, public std::enable_shared_from_this<PhotoSourceSequence> {
public:
    ~PhotoSourceSequence() override;

    // Made on first use, then reused.
    std::shared_ptr<QuorCameraVC> cameraVC;
    // The picker presented last.
    std::shared_ptr<photos::PhotoPickerController> pickerController;

    virtual void presentSourceSheet();
    virtual void openCamera();
    virtual void presentCamera(ui::AuthorizationStatus authorizationStatus);
    virtual void presentPicker();
    virtual std::shared_ptr<photos::PhotoPickerController> makePicker();

    void cameraDidTapGallery() override;

protected:
    // The screen the sheet, camera and picker are presented on; nothing is
    // shown without one.
    virtual std::shared_ptr<ui::ViewController> sourcePresenter() const = 0;
    // Camera access is restricted or denied.
    virtual void cameraNotAllowed() = 0;
    // The picker is on screen (the users log different events).
    virtual void pickerPresented(photos::PhotoPickerController& picker) = 0;
    // The picker has closed; no results when the user cancelled.
    virtual void pickerDidFinish(std::vector<photos::PhotoPickerResult> results) = 0;
};

// The editor's scenes, registered once per process before the first is made.
void registerEditorFlowScenes();
void registerEditorFlowScenesOnce();

} // namespace QuorAIEditorFlow
