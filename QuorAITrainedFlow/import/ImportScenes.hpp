#pragma once

namespace QuorAITrainedFlow {

// The selfie import and the per-person import in the "Avatar" storyboard.
void registerImportScenes();

} // namespace QuorAITrainedFlow
