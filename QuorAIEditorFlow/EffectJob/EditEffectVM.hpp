#pragma once
// The AI effect screen's view model: one AI effect job for a picked or
// captured photo, published as EditEffectViewState.

#include "QuorAIEditorFlow/EffectJob/AIEffectJobVM.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Image.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {
class ItemProvider;
}

namespace QuorAIEditorFlow {

enum class EditEffectViewState {
    vpnError,
    restrictionError,
    imageLoaded,
    imageLoadError,
    noInternet,
    gotEffects,
    gotEffectedImage,
    dailyLimitFull,
    noFaceFound,
    error,
    invalidAuth,
};

const char* toString(EditEffectViewState state);

class EditEffectVM : public AIEffectJobVM {
public:
    EditEffectVM();

    std::optional<std::string> selectedSkin;
    std::vector<std::string> skinTypes{"porcelain skin", "porcelain skin", "caucasian skin", "moderate brown skin",
                                       "black skin"};

    // Loads the picked photo, caps it at one megapixel and keeps it as the
    // edit's photo; nothing to load gives imageLoadError.
    void loadImage(const std::shared_ptr<photos::ItemProvider>& itemProvider);
    // The picture `itemProvider` loaded (main queue): capped on `imageWork`, then kept.
    void takeLoadedImage(std::optional<gfx::Image> image, const std::shared_ptr<photos::ItemProvider>& itemProvider);
    // Picked photos are resampled here, so the main loop never waits on them.
    dispatch::DispatchQueue imageWork{"effect.images"};
    // Why the last photo could not be loaded, in words for the person.
    std::string imageLoadFailure;

protected:
    void publish(EffectJobOutcome outcome) override;
    QuorVestiroCore::AIEffectApplyParams applyParams(const QuorVestiroCore::VestiroEffect& effect,
                                                     const std::string& effectId,
                                                     const std::string& variantId) const override;
    void handleApplyReply(const ApplyOutcome& outcome, std::uint64_t run) override;
    bool pollsFromApply() const override { return true; }
    bool logsFailedPoll() const override { return true; }
};

}  // namespace QuorAIEditorFlow
