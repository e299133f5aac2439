#pragma once
// Where the import screens hand the flow on.

#include <memory>

namespace ui {
class ViewController;
}

namespace QuorAITrainedFlow {

// The router's next screen after the photo import step.
void routeAfterImport(const std::shared_ptr<ui::ViewController>& from);
// The creating screen, pushed with a new input record.
void showUploadAfterImport(const std::shared_ptr<ui::ViewController>& from);

} // namespace QuorAITrainedFlow
