#pragma once

namespace QuorAITrainedFlow {

// The flow's step scenes: "AIProfile" / "AIProfileSelectionVC", "Avatar" /
// "SelectGenderVC" and "Avatar" / "SelectSkinVC".
void registerFlowScenes();

} // namespace QuorAITrainedFlow
