/*
 * Takes a photo chosen while an editor screen is open, from the camera or the gallery, and sends
 * it down one of two roads. On the effect road the photo is capped and stored in the edit keeper,
 * and then the job is asked to restart. On the face-illusion road it stays at full size, must pass
 * the face check and then goes to the crop callback. The screen is held weakly, and an unset
 * callback is skipped, so the owner has to set restartProcess or openCrop before a photo arrives.
 */
#include "QuorAIEditorFlow/Flow/EditPhotoSequence.hpp"

#include "QuorAIEditorFlow/Common/ImageCap.hpp"
#include "QuorAIEditorFlow/FaceCheck/FaceDetectOperation.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "photos/ImagePickerController.hpp"

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

EditPhotoSequence::EditPhotoSequence(Road road, std::weak_ptr<VestiroBaseViewController> screen)
    : road(road), screen_(std::move(screen)) {}

std::shared_ptr<ui::ViewController> EditPhotoSequence::sourcePresenter() const { return screen_.lock(); }

// Null when the screen is gone or does not implement the delegate protocol.
std::shared_ptr<QuorWarningDelegate> EditPhotoSequence::screenAsDelegate() const {
    return std::dynamic_pointer_cast<QuorWarningDelegate>(screen_.lock());
}

void EditPhotoSequence::cameraNotAllowed() {
    if (auto screen = screen_.lock())
        screen->showWarning(QuorWarning::cameraNotAllowed, screenAsDelegate());
}

void EditPhotoSequence::showFaceWarning(QuorWarning warning) const {
    ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(std::string(rawValue(warning)), screenAsDelegate());
}

void EditPhotoSequence::pickerPresented(photos::PhotoPickerController& picker) {
    QuorAnalytics::occludeFromSessionRecording(picker.view().get());
    VestiroEventsKeeper::shared().logEvent(EventName::openEditGallery,
                                           EventParameters{{"numImage", numOfGalleryImage}});
}

// Both keeper fields get the same capped image. This has to finish before restartProcess runs,
// because the restarted job finds its photo in the keeper.
void EditPhotoSequence::keepEffectPhoto(const gfx::Image& photo, const char* source) const {
    const auto capped = cappedToOneMegapixel(photo);
    VestiroSessionKeeper::shared().renewImageId();
    auto& edit = VestiroEditKeeper::shared();
    edit.image_source.set(source);
    edit.firstSelected.set(capped);
    edit.editOrgImg.set(capped);
}

void EditPhotoSequence::cameraDidCapture(const gfx::Image& photo) {
    if (road == Road::aiEffect) {
        // Whatever the path, a camera photo of this screen is capped.
        keepEffectPhoto(photo, "cam");
        if (restartProcess && !screen_.expired())
            restartProcess();
        return;
    }
    // A warning means the photo is refused, so image_source is written only after the check and
    // keeps its old value for a refused photo.
    FaceDetectOperation check;
    if (auto warning = check.detectFaces(photo)) {
        showFaceWarning(*warning);
        return;
    }
    VestiroEditKeeper::shared().image_source.set("cam");
    if (openCrop)
        openCrop(photo);
}

void EditPhotoSequence::pickerDidFinish(std::vector<photos::PhotoPickerResult> results) {
    auto& events = VestiroEventsKeeper::shared();
    const EventParameters count{{"numImage", numOfGalleryImage}};
    if (results.empty() || !results.front().itemProvider) {
        events.logEvent(EventName::cancelEditGallery, count);
        return;
    }
    auto provider = results.front().itemProvider;
    if (provider->canLoadImage()) {
        std::weak_ptr<EditPhotoSequence> weak = std::static_pointer_cast<EditPhotoSequence>(shared_from_this());
        // The face count of a check outlives a photo, so each load gets its own. The effect road
        // has no check; its branch in the callback returns before the pointer would be used.
        auto check = road == Road::faceIllusion ? std::make_shared<FaceDetectOperation>() : nullptr;
        provider->loadImage([weak, check](std::optional<gfx::Image> image) {
            auto self = weak.lock();
            // A load that fails or gives an empty image ends here without a warning, and the
            // current photo stays.
            if (!self || !image || image->empty())
                return;
            if (self->road == Road::aiEffect) {
                self->keepEffectPhoto(*image, "gallery");
                if (self->restartProcess && !self->screen_.expired())
                    self->restartProcess();
                return;
            }
            // Full size on this road: the crop works on the whole photo.
            if (auto warning = check->detectFaces(*image)) {
                self->showFaceWarning(*warning);
                return;
            }
            VestiroEditKeeper::shared().image_source.set("gallery");
            if (self->openCrop && !self->screen_.expired())
                self->openCrop(*image);
        });
    }
    // Logged once an item was picked, without waiting for the image to load or pass the check.
    events.logEvent(EventName::continueEditGallery, count);
}

} // namespace QuorAIEditorFlow
