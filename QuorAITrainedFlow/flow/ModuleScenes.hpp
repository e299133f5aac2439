#pragma once

namespace QuorAITrainedFlow {

// The module's storyboards ("Avatar", "AIProfile", "Share", "History") in
// the scene registry.
void registerModuleScenes();
// The same once per process; the entry points call it before instantiating,
// so a scene a test registered earlier is replaced only on the first call.
void registerModuleScenesOnce();

} // namespace QuorAITrainedFlow
