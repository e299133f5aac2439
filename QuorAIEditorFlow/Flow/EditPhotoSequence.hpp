#pragma once

#include "QuorAIEditorFlow/Flow/PhotoSourceSequence.hpp"

#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include <functional>
#include <memory>

namespace QuorAIEditorFlow {

// The change-photo sequence of the editor screens: the entry's sheet, camera
// and picker, presented by the screen, with its warnings answered by the
// screen and the gallery events of an edit. The AI effect screen caps a new
// photo and restarts its job; the face-illusion screen checks the face and
// opens the crop. A screen keeps its sequence for its life.
class EditPhotoSequence : public PhotoSourceSequence {
public:
    enum class Road { aiEffect, faceIllusion };

    // The screen is held weakly and answers the warnings shown for it.
    EditPhotoSequence(Road road, std::weak_ptr<QuorVestiroCore::VestiroBaseViewController> screen);

    const Road road;
    // The count sent with the gallery events of an edit.
    int numOfGalleryImage = 0;
    // Effect road: the new photo is in the edit keeper; the screen starts its job again.
    std::function<void()> restartProcess;
    // Face-illusion road: the photo passed the face check and goes to the crop.
    std::function<void(const gfx::Image&)> openCrop;

    void cameraDidCapture(const gfx::Image& photo) override;

protected:
    std::shared_ptr<ui::ViewController> sourcePresenter() const override;
    void cameraNotAllowed() override;
    void pickerPresented(photos::PhotoPickerController& picker) override;
    void pickerDidFinish(std::vector<photos::PhotoPickerResult> results) override;

private:
    std::shared_ptr<QuorVestiroCore::QuorWarningDelegate> screenAsDelegate() const;
    void showFaceWarning(QuorVestiroCore::QuorWarning warning) const;
    // Keeps a new photo of the effect road: capped, with a new image id.
    void keepEffectPhoto(const gfx::Image& photo, const char* source) const;

    std::weak_ptr<QuorVestiroCore::VestiroBaseViewController> screen_;
};

} // namespace QuorAIEditorFlow
