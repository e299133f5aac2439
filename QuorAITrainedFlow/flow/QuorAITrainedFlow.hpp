#pragma once
// The host program's way into the AI avatar features: a tapped feed item's
// link starts its feature's flow, and the history button opens the history.

#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include <memory>
#include <optional>

namespace ui {
class ViewController;
}

namespace QuorAITrainedFlow {

class QuorAITrainedFlow {
public:
    static QuorAITrainedFlow& shared();

    virtual ~QuorAITrainedFlow() = default;

    // Main thread. Takes what the link says about the job into the job being
    // prepared and the analytics context, then routes from `presenter`.
    virtual void start(const std::optional<QuorVestiroCore::VestiroDeeplink>& deeplink,
                       const std::shared_ptr<ui::ViewController>& presenter);
    virtual void resetFaceSwapKeeper();
    // The history pushed on `presenter`'s navigation controller.
    virtual void showHistory(const std::shared_ptr<ui::ViewController>& presenter);
};

} // namespace QuorAITrainedFlow
