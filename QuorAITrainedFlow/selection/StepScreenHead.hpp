#pragma once
// What the gender and skin steps share: the back arrow, the step text, the
// segments under it, the question and the continue button at the foot.

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class Button;
class Label;
class View;
} // namespace ui
namespace QuorVestiroCore {
class VestiroQuorButton;
}

namespace QuorAITrainedFlow {

struct StepScreenHead {
    std::shared_ptr<ui::Button> back;                  // "btnBack"
    std::shared_ptr<ui::Label> title;                  // "lblTitle", the step text
    std::shared_ptr<ui::Label> subtitle;               // "lblSubtitle", the question
    std::array<std::shared_ptr<ui::View>, 4> segments;
    std::shared_ptr<QuorVestiroCore::VestiroQuorButton> next;  // "btnContinue", off until a choice
};
StepScreenHead makeStepScreenHead(const std::string& questionKey, std::function<void()> onBack,
                                  std::function<void()> onContinue);

using StepSegments = std::array<std::weak_ptr<ui::View>, 4>;

// The head's places on a screen of `bounds` whose safe area is `top` and
// `bottom` in from its edges, `side` in from either side.
void layoutStepScreenHead(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Label>& title,
                          const StepSegments& segments, const std::weak_ptr<ui::Label>& subtitle,
                          const std::weak_ptr<QuorVestiroCore::VestiroQuorButton>& next, const gfx::Rect& bounds,
                          double top, double bottom, double side);
// The page's colours: the first `doneSegments` segments in full colour, the
// rest faint, the labels in the title colour and the continue button off.
void styleStepScreenHead(ui::View* root, const std::weak_ptr<ui::Button>& back,
                         std::initializer_list<std::weak_ptr<ui::Label>> labels, const StepSegments& segments,
                         int doneSegments, const std::weak_ptr<QuorVestiroCore::VestiroQuorButton>& next);
// The step text and the segments it shows.
void showStepLine(const StepLine& line, const std::weak_ptr<ui::Label>& title, const StepSegments& segments);

// The head's outlets, as both steps keep them.
struct StepScreenOutlets {
    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblSubtitle;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnContinue;
    std::weak_ptr<ui::View> viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4;

    StepSegments stepSegments() const { return {viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4}; }
    // The head's views into `root`, the step's own `content` between the
    // question and the button, and their outlets kept.
    void placeHead(ui::View& root, const StepScreenHead& head, const std::vector<std::shared_ptr<ui::View>>& content);
    void layoutHead(const gfx::Rect& bounds, double top, double bottom, double side) const;
};

} // namespace QuorAITrainedFlow
