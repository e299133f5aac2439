#pragma once

namespace QuorVestiroCore {

// The core's storyboards, "QuorWarning" and "Feedback", in the scene registry.
void registerCoreScenes();
// The same once per process; the entry points call it before instantiating,
// so a scene registered later (a test's) is left in place.
void registerCoreScenesOnce();

} // namespace QuorVestiroCore
