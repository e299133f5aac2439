#pragma once

namespace QuorAITrainedFlow {

// Registers "Avatar" / "PacksVC".
void registerPacksScenes();

} // namespace QuorAITrainedFlow
