/*
 * Draws a number from 1 to 22, both ends included, and puts the product's title into the core text
 * of that number; each thread seeds its own generator once.
 */
#include "QuorAIEditorFlow/Common/GenerationText.hpp"

#include "QuorVestiroCore/Base/ProductTitle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"

#include <random>

namespace QuorAIEditorFlow {

std::string randomGenerationText() {
    static thread_local std::mt19937 random{std::random_device{}()};
    const int n = std::uniform_int_distribution<int>(1, 22)(random);
    return QuorVestiroCore::withProductTitle(
        QuorVestiroCore::coreLocalized("AIEffect.Generation.RandomText." + std::to_string(n)));
}

}  // namespace QuorAIEditorFlow
