#pragma once

namespace QuorAIEditorFlow {

// Registers the scenes "AIEffect" / "EditEffectVC" and "Share" / "ShareEffectVC".
void registerEffectScreenScenes();

} // namespace QuorAIEditorFlow
