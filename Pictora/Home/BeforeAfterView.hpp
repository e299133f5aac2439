#pragma once

#include "core/NotificationCenter.hpp"
#include "ui/View.hpp"

#include <memory>

namespace ui {
class ImageView;
}

namespace Pictora {

// The after picture and the before picture laid over each other, split by a
// thin white divider that sweeps across in a repeating five-second cycle.
// Sized from the main screen (width − 32, aspect 343:204), not from its own
// bounds. Main thread.
class BeforeAfterView : public ui::View {
public:
    BeforeAfterView();
    explicit BeforeAfterView(const gfx::Rect& frame);
    ~BeforeAfterView() override;
    std::string className() const override { return "BeforeAfterView"; }

    std::shared_ptr<ui::ImageView> imgViewFront; // before
    std::shared_ptr<ui::ImageView> imgViewBack;  // after
    std::shared_ptr<ui::View> lineContainerView;
    double lineWidth = 0;
    double selfWidth = 0;
    double selfHeight = 0;
    // Set by the user of the view once it called prepareView().
    bool viewPrepared = false;

    void prepareView();
    // Starts the cycle from its first key frame.
    void startRevealAnimation();
    void addRevealKeyframes();
    void didBecomeActive();

private:
    void place(const gfx::Rect& container, const gfx::Rect& front);
    core::ObserverToken foregroundObserver_;
};

} // namespace Pictora
