/*
 * Creates, places and colours the common head of the step screens: back button, title, subtitle,
 * step segments and continue button. A screen makes the head with makeStepScreenHead, passes it to
 * placeHead, which adds the views to the root and fills the weak outlets, and then calls
 * layoutHead when its bounds are known. Colours and step progress are applied separately and can
 * be set again later.
 */
#include "QuorAITrainedFlow/selection/StepScreenHead.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include <vector>

namespace QuorAITrainedFlow {

// Returns views that have no parent yet; the returned struct owns them until placeHead adds them
// to a root.
StepScreenHead makeStepScreenHead(const std::string& questionKey, std::function<void()> onBack,
                                  std::function<void()> onContinue) {
    StepScreenHead head;
    head.back = QuorVestiroCore::makeBackButton();
    head.back->addTarget(ui::ControlEvent::touchUpInside, std::move(onBack));
    head.title = makeNamedLabel("lblTitle", 15, gfx::FontWeight::medium, QuorVestiroCore::centredLines());
    head.subtitle = makeNamedLabel("lblSubtitle", 26, gfx::FontWeight::bold, QuorVestiroCore::centredLines());
    head.subtitle->setText(QuorVestiroCore::coreLocalized(questionKey));
    head.segments = makeStepSegments();
    head.next = ui::View::make<QuorVestiroCore::VestiroQuorButton>(ui::ButtonType::custom);
    head.next->setAccessibilityIdentifier("btnContinue");
    head.next->setTitle(QuorVestiroCore::coreLocalized("Continue"));
    head.next->titleLabel()->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    head.next->layer()->setCornerRadius(28);
    // The button starts disabled and closed to touches, so the screen has to enable both once it
    // has an answer.
    head.next->setEnabled(false);
    head.next->setUserInteractionEnabled(false);
    head.next->addTarget(ui::ControlEvent::touchUpInside, std::move(onContinue));
    return head;
}

// Sets frames only and skips views that are gone. top and bottom are the distances to keep clear
// at the edges, and side is the margin at left and right.
void layoutStepScreenHead(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Label>& title,
                          const StepSegments& segments, const std::weak_ptr<ui::Label>& subtitle,
                          const std::weak_ptr<QuorVestiroCore::VestiroQuorButton>& next, const gfx::Rect& bounds,
                          double top, double bottom, double side) {
    const double W = bounds.width();
    if (auto v = back.lock())
        v->setFrame({12, top + 4, 44, 44});
    if (auto v = title.lock())
        v->setFrame({64, top + 4, W - 128, 44});
    // The visible segments share the line's width.
    std::vector<std::shared_ptr<ui::View>> shown;
    for (const auto& s : segments)
        if (auto v = s.lock(); v && !v->isHidden())
            shown.push_back(v);
    const double gap = 6;
    // With a width of 375, a side of 16 and two visible segments, each is (375 - 32 - 6) / 2 =
    // 168.5 wide, at 16 and 190.5. The empty case is split off because size() - 1 would wrap round
    // and the division would be by zero.
    const double width = shown.empty() ? 0 : (W - 2 * side - gap * (shown.size() - 1)) / shown.size();
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i]->setFrame({side + i * (width + gap), top + 56, width, 4});
    if (auto v = subtitle.lock())
        v->setFrame({side, top + 84, W - 2 * side, 72});
    if (auto v = next.lock())
        v->setFrame({side, bounds.height() - bottom - 24 - 56, W - 2 * side, 56});
}

// Segments below doneSegments get the full colour and the others the 0.3 variant: with 2, the
// first two are full. The button always receives its disabled colours, so calling this again on an
// enabled button means its active colours have to be reapplied.
void styleStepScreenHead(ui::View* root, const std::weak_ptr<ui::Button>& back,
                         std::initializer_list<std::weak_ptr<ui::Label>> labels, const StepSegments& segments,
                         int doneSegments, const std::weak_ptr<QuorVestiroCore::VestiroQuorButton>& next) {
    if (root)
        root->setBackgroundColor(flowColor("VestiroPageBg"));
    if (auto v = back.lock())
        showBackArrow(*v);
    for (const auto& label : labels)
        if (auto v = label.lock())
            v->setTextColor(flowColor("VestiroAppTitle1"));
    for (int i = 0; i < static_cast<int>(segments.size()); ++i)
        if (auto v = segments[static_cast<std::size_t>(i)].lock())
            v->setBackgroundColor(i < doneSegments ? flowColor("VestiroMainColor") : flowColor("VestiroMainColor", 0.3));
    if (auto v = next.lock()) {
        v->setBackgroundColor(flowColor("VestiroDisabledBgColor"));
        v->setTitleColor(flowColor("VestiroDisabledTextColor"));
    }
}

// Hiding a segment changes the width of the others, which layoutStepScreenHead shares out among
// the visible ones, so the head needs a new layout afterwards. Indices 2 and 3 are the third and
// fourth segments.
void showStepLine(const StepLine& line, const std::weak_ptr<ui::Label>& title, const StepSegments& segments) {
    if (auto v = title.lock())
        v->setText(line.text);
    if (auto v = segments[2].lock())
        v->setHidden(!line.segment3Visible);
    if (auto v = segments[3].lock())
        v->setHidden(!line.segment4Visible);
}

// The content goes in before the button and the segments, which therefore lie above it where they
// overlap. The outlets are weak, so after head is released the views live on through root.
void StepScreenOutlets::placeHead(ui::View& root, const StepScreenHead& head,
                                  const std::vector<std::shared_ptr<ui::View>>& content) {
    root.addSubview(head.back);
    root.addSubview(head.title);
    root.addSubview(head.subtitle);
    for (const auto& v : content)
        root.addSubview(v);
    root.addSubview(head.next);
    for (const auto& s : head.segments)
        root.addSubview(s);
    btnBack = head.back;
    lblTitle = head.title;
    lblSubtitle = head.subtitle;
    btnContinue = head.next;
    viewStepLine1 = head.segments[0];
    viewStepLine2 = head.segments[1];
    viewStepLine3 = head.segments[2];
    viewStepLine4 = head.segments[3];
}

void StepScreenOutlets::layoutHead(const gfx::Rect& bounds, double top, double bottom, double side) const {
    layoutStepScreenHead(btnBack, lblTitle, stepSegments(), lblSubtitle, btnContinue, bounds, top, bottom, side);
}

} // namespace QuorAITrainedFlow
