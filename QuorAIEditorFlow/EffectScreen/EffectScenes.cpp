/*
 * Ties two storyboard and scene names to factories, each call of which makes a new screen; run it
 * before either scene is requested by name.
 */
#include "QuorAIEditorFlow/EffectScreen/EffectScenes.hpp"

#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"

#include "ui/Storyboard.hpp"

namespace QuorAIEditorFlow {

void registerEffectScreenScenes() {
    ui::Storyboard::registerScene("AIEffect", "EditEffectVC", [] { return std::make_shared<EditEffectVC>(); });
    ui::Storyboard::registerScene("Share", "ShareEffectVC", [] { return std::make_shared<ShareEffectVC>(); });
}

} // namespace QuorAIEditorFlow
