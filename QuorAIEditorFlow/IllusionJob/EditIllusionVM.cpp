/*
 * Adapts the shared effect job to the illusion screen. It puts a custom-prompt entry at the head
 * of the effect list, adds the typed prompt to the apply request and turns job outcomes into view
 * states. The apply reply either ends the job with a published outcome or leaves an image id and a
 * delayed start of polling.
 */
#include "QuorAIEditorFlow/IllusionJob/EditIllusionVM.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

// The switch has no default label, so a compiler can warn when a new state is left out; a value
// outside the enum gives an empty string.
const char* toString(EditIllusionViewState state) {
    switch (state) {
    case EditIllusionViewState::vpnError: return "vpnError";
    case EditIllusionViewState::restrictionError: return "restrictionError";
    case EditIllusionViewState::noInternet: return "noInternet";
    case EditIllusionViewState::gotEffects: return "gotEffects";
    case EditIllusionViewState::gotEffectedImage: return "gotEffectedImage";
    case EditIllusionViewState::dailyLimitFull: return "dailyLimitFull";
    case EditIllusionViewState::noFaceFound: return "noFaceFound";
    case EditIllusionViewState::promptViolation: return "promptViolation";
    case EditIllusionViewState::error: return "error";
    case EditIllusionViewState::invalidAuth: return "invalidAuth";
    }
    return "";
}

EditIllusionVM::EditIllusionVM() : AIEffectJobVM("sd-inference-qrcode", "vestiro_qr_effects") {}

void EditIllusionVM::publish(EffectJobOutcome outcome) {
    using S = EditIllusionViewState;
    switch (outcome) {
    case EffectJobOutcome::vpnError: setState(S::vpnError); return;
    case EffectJobOutcome::restrictionError: setState(S::restrictionError); return;
    case EffectJobOutcome::noInternet: setState(S::noInternet); return;
    case EffectJobOutcome::gotEffects: setState(S::gotEffects); return;
    case EffectJobOutcome::gotEffectedImage: setState(S::gotEffectedImage); return;
    case EffectJobOutcome::dailyLimitFull: setState(S::dailyLimitFull); return;
    case EffectJobOutcome::noFaceFound: setState(S::noFaceFound); return;
    case EffectJobOutcome::promptViolation: setState(S::promptViolation); return;
    case EffectJobOutcome::error: setState(S::error); return;
    case EffectJobOutcome::invalidAuth: setState(S::invalidAuth); return;
    }
}

// The entry is added when there is no configuration, then without ids, or when the configuration
// is visible. It goes in front, so it has index 0 and the other effects move up by one.
void EditIllusionVM::effectsTaken() {
    auto config = VestiroSessionKeeper::shared().custom_prompt_config.get();
    if (config && !config->visible)
        return;
    VestiroEffect custom;
    custom.id = config ? config->effect_id : std::nullopt;
    custom.name = "Custom";
    custom.thumbnail = kCustomEffectThumbnail;
    VestiroEffectVariant variant;
    variant.id = config ? config->variant_id : std::nullopt;
    custom.variants = std::vector<VestiroEffectVariant>{variant};
    effects.insert(effects.begin(), std::move(custom));
}

// Returns true when the sub-state was dealt with here. Once opContinues is false nothing is
// published and the caller gets false.
bool EditIllusionVM::handleOwnSubState(VestiroLambdaSubState subState) {
    if (subState != VestiroLambdaSubState::VIOLATING_CONTENT_ERROR || !opContinues)
        return false;
    endPolling();
    publish(EffectJobOutcome::promptViolation);
    return true;
}

// The prompt goes along only with the custom effect, so text left from an earlier try does not
// reach another effect. Needs aiEffectResponse to be set, as the correlation id comes from it.
AIEffectApplyParams EditIllusionVM::applyParams(const VestiroEffect&, const std::string& effectId,
                                                const std::string& variantId) const {
    auto prompt = effectId == kCustomPromptEffectId ? customPrompt : std::nullopt;
    return AIEffectApplyParams(std::nullopt, std::nullopt, aiEffectResponse->data.correlation_id, prompt, effectId,
                               variantId, std::nullopt, operationType());
}

// Checks run from the most specific: status 429 first, then a reply without a result, then a
// result that reports FAILURE. What remains counts as accepted and leads to polling. A reply
// without a response has status 0.
void EditIllusionVM::handleApplyReply(const ApplyOutcome& outcome, std::uint64_t run) {
    const int status = outcome.response ? outcome.response->statusCode : 0;
    if (status == 429) {
        endPolling();
        publish(EffectJobOutcome::dailyLimitFull);
        return;
    }
    if (!outcome.result) {
        logCreationFailed();
        endPolling();
        publish(EffectJobOutcome::error);
        return;
    }
    const auto& data = outcome.result->data;
    if (data && data->state == "FAILURE") {
        endPolling();
        publish(data->sub_state == "VIOLATING_CONTENT_ERROR" ? EffectJobOutcome::promptViolation
                                                             : EffectJobOutcome::error);
        return;
    }
    // Stored before the timer is scheduled, so it is in place when polling starts.
    lastImageId = data ? data->image_id : std::nullopt;
    std::weak_ptr<EditIllusionVM> weak = weakSelf<EditIllusionVM>();
    dispatch::DispatchQueue::main().asyncAfter(pollingDelay, [weak, run] {
        // A cancel or a newer apply in the meantime drops this start.
        auto self = weak.lock();
        if (self && self->isCurrentRun(run) && self->opContinues)
            self->startFetchTimer();
    });
}

}  // namespace QuorAIEditorFlow
