#pragma once

#include <string>

namespace QuorAIEditorFlow {

// One of the waiting texts shown under the generation overlay, picked at
// random, with the product's title in place of the core's name.
std::string randomGenerationText();

}  // namespace QuorAIEditorFlow
