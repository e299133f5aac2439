#pragma once
// The face-illusion screen's view model: the effect job for the cropped
// photo with the illusion list, a prompt of the user's own for the custom
// effect and prompts refused for their content, published as
// EditIllusionViewState.

#include "QuorAIEditorFlow/EffectJob/AIEffectJobVM.hpp"

#include <optional>
#include <string>

namespace QuorAIEditorFlow {

enum class EditIllusionViewState {
    vpnError,
    restrictionError,
    noInternet,
    gotEffects,
    gotEffectedImage,
    dailyLimitFull,
    noFaceFound,
    promptViolation,
    error,
    invalidAuth,
};

const char* toString(EditIllusionViewState state);

class EditIllusionVM : public AIEffectJobVM {
public:
    EditIllusionVM();

    // The prompt the user typed, sent with the custom effect.
    std::optional<std::string> customPrompt;

    static constexpr const char* kCustomPromptEffectId = "custom_prompt";
    static constexpr const char* kCustomEffectThumbnail = "thumbs_editor/dream_shaper_custom_prompt_thumb.png";
    // Seconds between the apply reply and the polling timer's start.
    double pollingDelay = 10.0;

protected:
    void publish(EffectJobOutcome outcome) override;
    QuorVestiroCore::AIEffectApplyParams applyParams(const QuorVestiroCore::VestiroEffect& effect,
                                                     const std::string& effectId,
                                                     const std::string& variantId) const override;
    void handleApplyReply(const ApplyOutcome& outcome, std::uint64_t run) override;
    bool pollsFromApply() const override { return false; }
    bool logsFailedPoll() const override { return false; }
    void effectsTaken() override;
    bool handleOwnSubState(QuorVestiroCore::VestiroLambdaSubState subState) override;
};

}  // namespace QuorAIEditorFlow
