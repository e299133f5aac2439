/*
 * Gives the shared effect job its photo and its apply request, and turns the job's outcomes into
 * the states of one screen. A picked photo goes from its provider to a work queue, where it is
 * capped, and then to the main queue, where the edit keeper takes it before imageLoaded is
 * published. An apply reply either ends polling with a failure state or leaves the image id for
 * the polling that is already running.
 */
#include "QuorAIEditorFlow/EffectJob/EditEffectVM.hpp"

#include "QuorAIEditorFlow/Common/ImageCap.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "photos/ImagePickerController.hpp"

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

const char* toString(EditEffectViewState state) {
    switch (state) {
    case EditEffectViewState::vpnError: return "vpnError";
    case EditEffectViewState::restrictionError: return "restrictionError";
    case EditEffectViewState::imageLoaded: return "imageLoaded";
    case EditEffectViewState::imageLoadError: return "imageLoadError";
    case EditEffectViewState::noInternet: return "noInternet";
    case EditEffectViewState::gotEffects: return "gotEffects";
    case EditEffectViewState::gotEffectedImage: return "gotEffectedImage";
    case EditEffectViewState::dailyLimitFull: return "dailyLimitFull";
    case EditEffectViewState::noFaceFound: return "noFaceFound";
    case EditEffectViewState::error: return "error";
    case EditEffectViewState::invalidAuth: return "invalidAuth";
    }
    return "";
}

EditEffectVM::EditEffectVM() : AIEffectJobVM("sd-inference", "vestiro_ai_effects") {}

void EditEffectVM::publish(EffectJobOutcome outcome) {
    using S = EditEffectViewState;
    switch (outcome) {
    case EffectJobOutcome::vpnError: setState(S::vpnError); return;
    case EffectJobOutcome::restrictionError: setState(S::restrictionError); return;
    case EffectJobOutcome::noInternet: setState(S::noInternet); return;
    case EffectJobOutcome::gotEffects: setState(S::gotEffects); return;
    case EffectJobOutcome::gotEffectedImage: setState(S::gotEffectedImage); return;
    case EffectJobOutcome::dailyLimitFull: setState(S::dailyLimitFull); return;
    case EffectJobOutcome::noFaceFound: setState(S::noFaceFound); return;
    case EffectJobOutcome::invalidAuth: setState(S::invalidAuth); return;
    // This screen has no state for a prompt violation, so it is shown as the general error.
    case EffectJobOutcome::promptViolation:
    case EffectJobOutcome::error: setState(S::error); return;
    }
}

void EditEffectVM::loadImage(const std::shared_ptr<photos::ItemProvider>& itemProvider) {
    // A pick that gives no picture says so, rather than leave the screen waiting.
    if (!itemProvider || !itemProvider->canLoadImage()) {
        imageLoadFailure = itemProvider ? itemProvider->unreadableReason() : std::string();
        setState(EditEffectViewState::imageLoadError);
        return;
    }
    std::weak_ptr<EditEffectVM> weak = weakSelf<EditEffectVM>();
    // The provider is captured too, so it can still be asked for its reason when the load fails.
    // The view model is held weakly, and a load that ends after the screen is gone is dropped.
    itemProvider->loadImage([weak, itemProvider](std::optional<gfx::Image> image) {
        if (auto self = weak.lock())
            self->takeLoadedImage(std::move(image), itemProvider);
    });
}

void EditEffectVM::takeLoadedImage(std::optional<gfx::Image> image,
                                   const std::shared_ptr<photos::ItemProvider>& itemProvider) {
    // A missing image and one without pixels fail alike, before any resampling is queued.
    if (!image || image->empty()) {
        imageLoadFailure = itemProvider ? itemProvider->unreadableReason() : std::string();
        setState(EditEffectViewState::imageLoadError);
        return;
    }
    std::weak_ptr<EditEffectVM> weak = weakSelf<EditEffectVM>();
    imageWork.async([weak, image = std::move(*image)] {
        onMain([weak, capped = cappedToOneMegapixel(image)] {
            auto self = weak.lock();
            if (!self)
                return;
            // The keeper is set first because the screen reads the photo from there as soon as it
            // hears imageLoaded.
            VestiroEditKeeper::shared().editOrgImg.set(capped);
            self->setState(EditEffectViewState::imageLoaded);
        });
    });
}

AIEffectApplyParams EditEffectVM::applyParams(const VestiroEffect&, const std::string& effectId,
                                              const std::string& variantId) const {
    // The correlation id comes from the upload-URL reply, so aiEffectResponse must be set before
    // an apply is built.
    return AIEffectApplyParams(std::nullopt, std::nullopt, aiEffectResponse->data.correlation_id, std::nullopt,
                               effectId, variantId, selectedSkin, operationType());
}

void EditEffectVM::handleApplyReply(const ApplyOutcome& outcome, std::uint64_t) {
    // Without a response the status is 0, which matches neither limit and falls through to the
    // result's own error. Codes 429 and 403 are tested first because each has its own state,
    // whatever the result holds.
    const int status = outcome.response ? outcome.response->statusCode : 0;
    if (status == 429 || status == 403) {
        endPolling();
        setState(status == 429 ? EditEffectViewState::dailyLimitFull : EditEffectViewState::restrictionError);
        return;
    }
    if (!outcome.result) {
        endPolling();
        publish(failureOutcome(outcome.result.error()));
        return;
    }
    // Success publishes no state: the picture comes later, by event or by polling. A reply without
    // data clears the id.
    lastImageId = outcome.result->data ? outcome.result->data->image_id : std::nullopt;
}

}  // namespace QuorAIEditorFlow
