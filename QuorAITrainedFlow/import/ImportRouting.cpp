/*
 * Writes a line to stderr for each hand-over and does not use the controller passed in, so the
 * screen stays.
 */
#include "QuorAITrainedFlow/import/ImportRouting.hpp"

#include <iostream>

namespace QuorAITrainedFlow {

void routeAfterImport(const std::shared_ptr<ui::ViewController>&) {
    std::cerr << "QuorAITrainedFlow - no router for the import step\n";
}

void showUploadAfterImport(const std::shared_ptr<ui::ViewController>&) {
    std::cerr << "QuorAITrainedFlow - no creating screen\n";
}

} // namespace QuorAITrainedFlow
