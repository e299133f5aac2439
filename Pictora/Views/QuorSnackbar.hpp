#pragma once

#include <functional>
#include <memory>

#include "ui/ViewController.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/VisualEffectView.hpp"

namespace Pictora {

// Base of transient panels shown over a screen inside a container view that
// fades in and out.
class QuorSnackbar : public ui::View {
public:
    using ui::View::View;

    // Runs when the panel closes.
    std::function<void()> handler;
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator();
    const std::shared_ptr<ui::VisualEffectView>& blurView();

    // For a close button: hides the panel 0.1 s later, then runs the handler.
    void closeAction();
    // Shows or hides the container (the superview) at once and fades its alpha
    // over 0.2 s; `completion` runs as the fade starts.
    void setVisible(bool visible, std::function<void()> completion = nullptr);

    static void runAfterDelay(std::function<void()> action);
    // User interaction of the top-most screen's view.
    static void setScreenInteraction(bool enabled);

private:
    std::shared_ptr<ui::ActivityIndicatorView> indicator_;
    std::shared_ptr<ui::VisualEffectView> blurView_;
};

// Base of alert screens.
class Alert : public ui::ViewController {
public:
    Alert() = default;
};

}  // namespace Pictora
